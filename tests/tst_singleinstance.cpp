#include "model/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

// Real window programs on the offscreen platform, each in a home of the test's making, so that
// they meet only each other and the test.
class SingleInstanceTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void twoStartsAtOnceLeaveOneWindow();
    void laterStartBringsFirstForward();
    void crashedInstanceLeavesNothingInTheWay();
    void lockNamingThisProcessIsStale();
    void heldLockIsNeverTakenOver();
    void blockedSocketNameStillStarts();

private:
    QString settingsFile() const;
    QProcess *startWindow(const QStringList &arguments = {});
    bool answers() const;

    std::unique_ptr<QTemporaryDir> home;
    std::vector<std::unique_ptr<QProcess>> windows;
};

void SingleInstanceTest::init()
{
    home = std::make_unique<QTemporaryDir>();
    QVERIFY(home->isValid());
    // No window of a test may reach beyond loopback for its automatic update check.
    QSettings seed(settingsFile(), QSettings::IniFormat);
    seed.setValue(QStringLiteral("checkForUpdates"), false);
    seed.setValue(QStringLiteral("updateEndpoint"),
                  QStringLiteral("https://127.0.0.1:9/api/latest.json"));
}

void SingleInstanceTest::cleanup()
{
    for (const auto &window : windows) {
        window->kill();
        window->waitForFinished(10000);
    }
    windows.clear();
    home.reset();
}

// Where the window program keeps its settings under the test's home.
QString SingleInstanceTest::settingsFile() const
{
    return home->filePath(QStringLiteral(".config/Velantic/Quorvane.ini"));
}

QProcess *SingleInstanceTest::startWindow(const QStringList &arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), home->path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                       home->filePath(QStringLiteral(".config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"),
                       home->filePath(QStringLiteral(".local/share")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home->filePath(QStringLiteral(".cache")));
    auto window = std::make_unique<QProcess>();
    window->setProcessEnvironment(environment);
    window->setProcessChannelMode(QProcess::MergedChannels);
    window->start(QStringLiteral(QUORVANE_WINDOW_BIN), arguments);
    windows.push_back(std::move(window));
    return windows.back().get();
}

// True when an instance listens for the test's settings file. It only connects, which the
// instance takes for no request.
bool SingleInstanceTest::answers() const
{
    QLocalSocket socket;
    socket.connectToServer(SingleInstance::serverName(settingsFile()));
    return socket.waitForConnected(1000);
}

// Both would run AUTO on the same jobs and save over each other's edits.
void SingleInstanceTest::twoStartsAtOnceLeaveOneWindow()
{
    QProcess *first = startWindow();
    QProcess *second = startWindow({QStringLiteral("--minimised")});
    QTRY_VERIFY_WITH_TIMEOUT(
        first->state() == QProcess::NotRunning || second->state() == QProcess::NotRunning, 15000);
    QProcess *ended = first->state() == QProcess::NotRunning ? first : second;
    QProcess *kept = ended == first ? second : first;
    QCOMPARE(ended->exitStatus(), QProcess::NormalExit);
    QVERIFY2(ended->exitCode() == 0, ended->readAll().constData());
    QVERIFY(!kept->waitForFinished(1000));
    QVERIFY(answers());

    // A start after them all comes to the same window.
    QProcess *third = startWindow();
    QVERIFY(third->waitForFinished(10000));
    QCOMPARE(third->exitCode(), 0);
    QCOMPARE(kept->state(), QProcess::Running);
}

void SingleInstanceTest::laterStartBringsFirstForward()
{
    SingleInstance instance(settingsFile());
    QString why;
    QCOMPARE(instance.claim(&why), SingleInstance::Claim::First);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QSignalSpy forward(&instance, &SingleInstance::activationRequested);

    // The test answers while it waits, so the program is watched, not waited for.
    QProcess *later = startWindow({QStringLiteral("--minimised")});
    QTRY_COMPARE_WITH_TIMEOUT(later->state(), QProcess::NotRunning, 10000);
    QCOMPARE(later->exitStatus(), QProcess::NormalExit);
    QVERIFY2(later->exitCode() == 0, later->readAll().constData());
    QCOMPARE(forward.count(), 1);
}

// A killed window leaves its lock file and socket file behind; neither may keep the next start
// out or send it to a window that is gone.
void SingleInstanceTest::crashedInstanceLeavesNothingInTheWay()
{
    QProcess *crashed = startWindow();
    QTRY_VERIFY_WITH_TIMEOUT(answers(), 15000);
    crashed->kill();
    QVERIFY(crashed->waitForFinished(10000));
    QVERIFY(QFile::exists(SingleInstance::lockFileName(settingsFile())));
#ifndef Q_OS_WIN
    QVERIFY(QFile::exists(QDir::tempPath() + QLatin1Char('/') +
                          SingleInstance::serverName(settingsFile())));
#endif
    QVERIFY(!answers());

    SingleInstance instance(settingsFile());
    QString why;
    QCOMPARE(instance.claim(&why), SingleInstance::Claim::First);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QSignalSpy forward(&instance, &SingleInstance::activationRequested);
    QProcess *later = startWindow();
    QTRY_COMPARE_WITH_TIMEOUT(later->state(), QProcess::NotRunning, 10000);
    QCOMPARE(later->exitCode(), 0);
    QCOMPARE(forward.count(), 1);
}

// An instance that holds the lock but does not answer (hung, or stuck ending) still owns the
// settings: a later start gives up with a reason rather than open a second window.
// An earlier process that had this one's id left its lock behind.
void SingleInstanceTest::lockNamingThisProcessIsStale()
{
    const QString lockFile = SingleInstance::lockFileName(settingsFile());
    QVERIFY(QDir().mkpath(QFileInfo(lockFile).absolutePath()));
    QByteArray left;
    {
        QLockFile earlier(lockFile);
        QVERIFY(earlier.tryLock(0));
        QFile text(lockFile);
        QVERIFY(text.open(QIODevice::ReadOnly));
        left = text.readAll();
    }
    QFile file(lockFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(left), left.size());
    file.close();

    SingleInstance instance(settingsFile());
    QString why;
    QCOMPARE(instance.claim(&why), SingleInstance::Claim::First);
    QVERIFY2(why.isEmpty(), qPrintable(why));
}

void SingleInstanceTest::heldLockIsNeverTakenOver()
{
    QVERIFY(QDir().mkpath(QFileInfo(settingsFile()).absolutePath()));
    QLockFile held(SingleInstance::lockFileName(settingsFile()));
    QVERIFY(held.tryLock(0));

    SingleInstance later(settingsFile());
    QString why;
    QCOMPARE(later.claim(&why), SingleInstance::Claim::NoAnswer);
    QVERIFY2(why.contains(QStringLiteral("(process %1)").arg(QCoreApplication::applicationPid())),
             qPrintable(why));
    QVERIFY(!answers());
}

// Something that is no socket where the socket should be (another user's file in a shared
// temporary folder, say) costs the guard, not the program.
void SingleInstanceTest::blockedSocketNameStillStarts()
{
#ifdef Q_OS_WIN
    QSKIP("Named pipes have no file to stand in their way.");
#else
    const QString socketPath =
        QDir::tempPath() + QLatin1Char('/') + SingleInstance::serverName(settingsFile());
    QVERIFY(QDir().mkpath(socketPath + QStringLiteral("/inside")));
    SingleInstance instance(settingsFile());
    QString why;
    const SingleInstance::Claim claim = instance.claim(&why);
    QVERIFY(QDir(socketPath).removeRecursively());
    QCOMPARE(claim, SingleInstance::Claim::First);
    QVERIFY2(why.startsWith(QStringLiteral("Cannot listen on the local socket")), qPrintable(why));
#endif
}

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "tst_singleinstance.moc"
