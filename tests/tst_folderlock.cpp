// The lock that keeps two runs out of one local folder, and out of a folder and one inside it:
// who it shuts out however the folder is reached and wherever the settings live, where its file
// lives, and that a run which dies leaves nothing that shuts out the next.

#include "FtpServers.h"
#include "MirrorRun.h"
#include "mirror/FolderLock.h"
#include "model/ProgramIdentity.h"

#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

namespace {
const QDateTime serverTime(QDate(2024, 3, 1), QTime(12, 0, 0), Qt::UTC);
const char holdOption[] = "--hold";

// A lock held by another process, as another run holds it: this test program started with
// "--hold FOLDER" takes the lock, says "held" or why not, and keeps it until its input closes.
class LockHolder
{
public:
    LockHolder(const QString &folder, const QString &configHome)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!configHome.isEmpty())
            environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
        process.setProcessEnvironment(environment);
        process.start(QCoreApplication::applicationFilePath(),
                      {QString::fromLatin1(holdOption), folder});
        while (!process.canReadLine() && process.waitForReadyRead(30000)) {
        }
        answer = QString::fromUtf8(process.readLine()).trimmed();
    }
    ~LockHolder()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(10000))
            process.kill();
        process.waitForFinished();
    }
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;

    QString answer;

private:
    QProcess process;
};

int holdUntilInputCloses(const QString &folder)
{
    FolderLock lock;
    QString why;
    QFile out;
    if (!out.open(stdout, QIODevice::WriteOnly))
        return 2;
    const bool held = lock.acquire(folder, &why);
    out.write((held ? QStringLiteral("held") : why).toUtf8() + '\n');
    out.flush();
    QFile in;
    if (in.open(stdin, QIODevice::ReadOnly))
        in.readAll();
    return held ? 0 : 1;
}

// A bind mount of source at target, undone however the test ends.
class BindMount
{
public:
    BindMount(const QString &source, const QString &target) : where(QFile::encodeName(target))
    {
        if (::mount(QFile::encodeName(source).constData(), where.constData(), nullptr, MS_BIND,
                    nullptr) == 0)
            mounted = true;
        else
            failure = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~BindMount()
    {
        if (mounted)
            ::umount2(where.constData(), MNT_DETACH);
    }
    BindMount(const BindMount &) = delete;
    BindMount &operator=(const BindMount &) = delete;

    bool mounted = false;
    QString failure;

private:
    QByteArray where;
};

// The folders the rows name, below base: folder (with inner, inner/deep and other inside it),
// sibling, bound (empty, for a bind mount) and link, a link to folder.
bool makeFolders(const QString &base)
{
    const QDir dir(base);
    for (const char *name : {"folder/inner/deep", "folder/other", "sibling", "bound"})
        if (!dir.mkpath(QString::fromLatin1(name)))
            return false;
    return QFile::link(dir.filePath(QStringLiteral("folder")),
                       dir.filePath(QStringLiteral("link")));
}

// The runner's command line for a run of the served root into local.
QStringList runnerArguments(const PyFtpServer &ftp, const QString &passwordFile,
                            const QString &local)
{
    return {QStringLiteral("--port"),
            QString::number(ftp.port()),
            QStringLiteral("--user"),
            ftp.user(),
            QStringLiteral("--password-file"),
            passwordFile,
            ftp.host(),
            QStringLiteral("/"),
            local};
}

QString inBase(QString text, const QString &base)
{
    return text.replace(QStringLiteral("{base}"), base);
}
} // namespace

class FolderLockTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void shutsOutOtherHolders_data();
    void shutsOutOtherHolders();
    void shutsOutOtherProcesses_data();
    void shutsOutOtherProcesses();
    void refusedRunsLeaveTheFolderAlone_data();
    void refusedRunsLeaveTheFolderAlone();
    void lockFileLivesBesideTheSettings();
    void diesWithItsProcess();
};

void FolderLockTest::shutsOutOtherHolders_data()
{
    // Where the first and the second holder take the lock, and the second's refusal, empty when
    // both may hold at once; {base} stands for the real path of the folder that holds them all.
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("refusal");
    const QString same = QStringLiteral("Another run is already mirroring into '%1'.");
    QTest::addRow("same path") << QStringLiteral("folder") << QStringLiteral("folder")
                               << same.arg(QStringLiteral("{base}/folder"));
    QTest::addRow("trailing slash and dots")
        << QStringLiteral("folder") << QStringLiteral("./folder/.")
        << same.arg(QStringLiteral("{base}/./folder/."));
    QTest::addRow("through a link") << QStringLiteral("folder") << QStringLiteral("link")
                                    << same.arg(QStringLiteral("{base}/link"));
    const QString above =
        QStringLiteral("Another run is already mirroring into '{base}/folder', which holds '%1'.");
    QTest::addRow("a folder inside") << QStringLiteral("folder") << QStringLiteral("folder/inner")
                                     << above.arg(QStringLiteral("{base}/folder/inner"));
    QTest::addRow("a folder deeper inside")
        << QStringLiteral("folder") << QStringLiteral("folder/inner/deep")
        << above.arg(QStringLiteral("{base}/folder/inner/deep"));
    QTest::addRow("a folder inside, through a link")
        << QStringLiteral("folder") << QStringLiteral("link/inner")
        << above.arg(QStringLiteral("{base}/link/inner"));
    const QString inside =
        QStringLiteral("Another run is already mirroring into '%1', inside '%2'.");
    QTest::addRow("the folder around, the inner one held")
        << QStringLiteral("folder/inner") << QStringLiteral("folder")
        << inside.arg(QStringLiteral("{base}/folder/inner"), QStringLiteral("{base}/folder"));
    QTest::addRow("the folder around, through a link")
        << QStringLiteral("folder/inner/deep") << QStringLiteral("link")
        << inside.arg(QStringLiteral("{base}/folder/inner/deep"), QStringLiteral("{base}/link"));
    QTest::addRow("a sibling") << QStringLiteral("folder") << QStringLiteral("sibling")
                               << QString();
    QTest::addRow("siblings inside one folder")
        << QStringLiteral("folder/inner") << QStringLiteral("folder/other") << QString();
}

// Two holders in one process shut each other out as two processes do: the window's run and a
// preview never share a lock by accident.
void FolderLockTest::shutsOutOtherHolders()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, refusal);
    QTemporaryDir temporary;
    const QString base = QFileInfo(temporary.path()).canonicalFilePath();
    QVERIFY(makeFolders(base));
    const QString firstPath = base + QLatin1Char('/') + first;
    const QString secondPath = base + QLatin1Char('/') + second;

    QString why;
    auto firstLock = std::make_unique<FolderLock>();
    QVERIFY2(firstLock->acquire(firstPath, &why), qPrintable(why));
    FolderLock other;
    const bool held = other.acquire(secondPath, &why);
    QCOMPARE(held, refusal.isEmpty());
    if (held)
        return;
    QCOMPARE(why, inBase(refusal, base));
    QVERIFY(!other.isHeld());

    // Released by its owner's end, the lock is free for the next.
    firstLock.reset();
    QVERIFY2(other.acquire(secondPath, &why), qPrintable(why));
    other.release();
    FolderLock third;
    QVERIFY2(third.acquire(firstPath, &why), qPrintable(why));
}

void FolderLockTest::shutsOutOtherProcesses_data()
{
    // As above, with the first holder another process, its settings perhaps elsewhere, and
    // "bound" perhaps a bind mount of the folder named in boundFrom.
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("otherSettings");
    QTest::addColumn<QString>("boundFrom");
    QTest::addColumn<QString>("refusal");
    const QString same = QStringLiteral("Another run is already mirroring into '%1'.");
    QTest::addRow("same folder") << QStringLiteral("folder") << QStringLiteral("folder") << false
                                 << QString() << same.arg(QStringLiteral("{base}/folder"));
    QTest::addRow("same folder, another settings location")
        << QStringLiteral("folder") << QStringLiteral("folder") << true << QString()
        << same.arg(QStringLiteral("{base}/folder"));
    QTest::addRow("through a link, another settings location")
        << QStringLiteral("folder") << QStringLiteral("link") << true << QString()
        << same.arg(QStringLiteral("{base}/link"));
    QTest::addRow("a bind mount of the folder")
        << QStringLiteral("folder") << QStringLiteral("bound") << false << QStringLiteral("folder")
        << same.arg(QStringLiteral("{base}/bound"));
    QTest::addRow("a bind mount, another settings location")
        << QStringLiteral("folder") << QStringLiteral("bound") << true << QStringLiteral("folder")
        << same.arg(QStringLiteral("{base}/bound"));
    QTest::addRow("inside a bind mount of the folder")
        << QStringLiteral("folder") << QStringLiteral("bound/inner") << true
        << QStringLiteral("folder")
        << QStringLiteral("Another run is already mirroring into '{base}/bound', which holds "
                          "'{base}/bound/inner'.");
    QTest::addRow("a bind mount of a folder inside")
        << QStringLiteral("folder") << QStringLiteral("bound") << true
        << QStringLiteral("folder/inner")
        << QStringLiteral("Another run is already mirroring into '{base}/folder', which holds "
                          "'{base}/bound'.");
    // That run reached its folder by a path from outside, which is all the system shows of it.
    QTest::addRow("the folder around a bind mount")
        << QStringLiteral("bound") << QStringLiteral("folder") << true
        << QStringLiteral("folder/inner")
        << QStringLiteral("Another run is already mirroring into a folder inside '{base}/folder'.");
    QTest::addRow("a folder inside, another settings location")
        << QStringLiteral("folder") << QStringLiteral("folder/inner") << true << QString()
        << QStringLiteral("Another run is already mirroring into '{base}/folder', which holds "
                          "'{base}/folder/inner'.");
    QTest::addRow("a folder inside, through a link, another settings location")
        << QStringLiteral("folder") << QStringLiteral("link/inner") << true << QString()
        << QStringLiteral("Another run is already mirroring into '{base}/folder', which holds "
                          "'{base}/link/inner'.");
    QTest::addRow("the folder around")
        << QStringLiteral("folder/inner") << QStringLiteral("folder") << false << QString()
        << QStringLiteral("Another run is already mirroring into '{base}/folder/inner', inside "
                          "'{base}/folder'.");
    // That run's lock files lie elsewhere; the system's table of locks names its folder.
    QTest::addRow("the folder around, another settings location")
        << QStringLiteral("folder/inner") << QStringLiteral("folder") << true << QString()
        << QStringLiteral("Another run is already mirroring into '{base}/folder/inner', inside "
                          "'{base}/folder'.");
    QTest::addRow("siblings, another settings location")
        << QStringLiteral("folder/inner") << QStringLiteral("folder/other") << true << QString()
        << QString();
}

void FolderLockTest::shutsOutOtherProcesses()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, otherSettings);
    QFETCH(QString, boundFrom);
    QFETCH(QString, refusal);
    QTemporaryDir temporary;
    const QString base = QFileInfo(temporary.path()).canonicalFilePath();
    QVERIFY(makeFolders(base));
    QTemporaryDir otherConfig;
    std::unique_ptr<BindMount> bound;
    if (!boundFrom.isEmpty()) {
        if (::geteuid() != 0)
            QSKIP("Only root can make a bind mount.");
        bound = std::make_unique<BindMount>(base + QLatin1Char('/') + boundFrom,
                                            base + QStringLiteral("/bound"));
        if (!bound->mounted)
            QSKIP(qPrintable(QStringLiteral("No bind mount here: ") + bound->failure));
    }
    const QString secondPath = base + QLatin1Char('/') + second;

    QString why;
    {
        LockHolder holder(base + QLatin1Char('/') + first,
                          otherSettings ? otherConfig.path() : QString());
        QCOMPARE(holder.answer, QStringLiteral("held"));
        FolderLock other;
        const bool held = other.acquire(secondPath, &why);
        QCOMPARE(held, refusal.isEmpty());
        if (!held)
            QCOMPARE(why, inBase(refusal, base));
    }
    // The holder's end frees the folder.
    FolderLock after;
    QVERIFY2(after.acquire(secondPath, &why), qPrintable(why));
}

void FolderLockTest::refusedRunsLeaveTheFolderAlone_data()
{
    // The folder another run holds, from another settings location, and the folder of the
    // refused run, both below base.
    QTest::addColumn<QString>("held");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("refusal");
    QTest::addRow("a new folder inside the held one")
        << QStringLiteral("mirror") << QStringLiteral("mirror/sub")
        << QStringLiteral("Another run is already mirroring into '{base}/mirror', which holds "
                          "'{base}/mirror/sub'.");
    QTest::addRow("the folder around the held one")
        << QStringLiteral("mirror/sub") << QStringLiteral("mirror")
        << QStringLiteral("Another run is already mirroring into '{base}/mirror/sub', inside "
                          "'{base}/mirror'.");
}

// A cron run that meets another run's folder ends at once, before connecting, and writes
// nothing, not even its own missing folder inside the other's.
void FolderLockTest::refusedRunsLeaveTheFolderAlone()
{
    QFETCH(QString, held);
    QFETCH(QString, target);
    QFETCH(QString, refusal);
    QTemporaryDir served;
    QTemporaryDir temporary;
    QTemporaryDir otherConfig;
    const QString base = QFileInfo(temporary.path()).canonicalFilePath();
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("file.txt")), "served", serverTime));
    QVERIFY(QDir(base).mkpath(held));
    const QString password = served.filePath(QStringLiteral("password"));
    QVERIFY(MirrorFiles::write(password, "secret\n"));
    PyFtpServer ftp(servingRoot(served.path()));
    QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));

    LockHolder holder(base + QLatin1Char('/') + held, otherConfig.path());
    QCOMPARE(holder.answer, QStringLiteral("held"));
    const QStringList before = MirrorFiles::tree(base);
    const QStringList arguments = runnerArguments(ftp, password, base + QLatin1Char('/') + target);
    QProcess run;
    run.start(QStringLiteral(QUORVANE_MIRROR_BIN), arguments);
    QVERIFY(run.waitForFinished(30000));
    const QString err = QString::fromUtf8(run.readAllStandardError());
    QCOMPARE(run.exitCode(), 1);
    QVERIFY2(err.contains(inBase(refusal, base)), qPrintable(err));
    QVERIFY2(!err.contains(QStringLiteral("Mirroring")), qPrintable(err));
    QCOMPARE(MirrorFiles::tree(base), before);

    // A preview writes nothing, so it takes no lock and goes ahead.
    QProcess preview;
    preview.start(QStringLiteral(QUORVANE_MIRROR_BIN),
                  QStringList{QStringLiteral("--dry-run")} + arguments);
    QVERIFY(preview.waitForFinished(30000));
    QVERIFY2(preview.exitCode() == 0, preview.readAllStandardError().constData());
    QCOMPARE(MirrorFiles::tree(base), before);
}

void FolderLockTest::lockFileLivesBesideTheSettings()
{
    QTemporaryDir base;
    const QString folder = base.filePath(QStringLiteral("mirror"));
    QVERIFY(QDir().mkpath(folder));
    const QSettings settings(QSettings::IniFormat, QSettings::UserScope,
                             ProgramIdentity::organisation(), ProgramIdentity::application());
    const QDir locks(QFileInfo(settings.fileName()).absolutePath() + QStringLiteral("/locks"));

    QString why;
    {
        FolderLock lock;
        QVERIFY2(lock.acquire(folder, &why), qPrintable(why));
        const QString file = FolderLock::lockFilePath(folder);
        QCOMPARE(QFileInfo(file).absolutePath(), locks.absolutePath());
        QCOMPARE(MirrorFiles::read(file),
                 QFileInfo(folder).canonicalFilePath().toUtf8() + QByteArray("\n"));
    }
    // The file stays once released: deleting it could split one folder's lock in two.
    QVERIFY(QFileInfo::exists(FolderLock::lockFilePath(folder)));
    QVERIFY(MirrorFiles::tree(folder).isEmpty());
}

// A cron run killed in the middle of a download must not keep the window's runs out.
void FolderLockTest::diesWithItsProcess()
{
    QTemporaryDir served;
    QTemporaryDir base;
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("big.bin")),
                               QByteArray(2 * 1024 * 1024, 'b'), serverTime));
    const QString mirror = base.filePath(QStringLiteral("mirror"));
    const QString password = base.filePath(QStringLiteral("password"));
    QVERIFY(MirrorFiles::write(password, "secret\n"));
    FtpServerOptions options = servingRoot(served.path());
    options.throttle = 100000;
    PyFtpServer ftp(options);
    QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
    const QStringList arguments = runnerArguments(ftp, password, mirror);

    QProcess holder;
    holder.start(QStringLiteral(QUORVANE_MIRROR_BIN), arguments);
    QVERIFY(holder.waitForStarted());
    QByteArray holderErr;
    QTRY_VERIFY_WITH_TIMEOUT((holderErr += holder.readAllStandardError()).contains("Downloading"),
                             30000);

    const QString message =
        QStringLiteral("Another run is already mirroring into '%1'.").arg(mirror);
    MirrorRun run;
    const MirrorCapture refused = run.sync(mirrorConfig(ftp, mirror));
    QCOMPARE(refused.results.size(), 1);
    QVERIFY(!refused.results.constFirst().ok);
    QCOMPARE(refused.results.constFirst().message, message);

    QProcess second;
    second.start(QStringLiteral(QUORVANE_MIRROR_BIN), arguments);
    QVERIFY(second.waitForFinished(30000));
    QCOMPARE(second.exitCode(), 1);
    QVERIFY2(QString::fromUtf8(second.readAllStandardError()).contains(message),
             second.readAllStandardError().constData());

    holder.kill();
    QVERIFY(holder.waitForFinished(10000));
    // The throttled file is left out: the run only has to show that the folder is free.
    MirrorConfig config = mirrorConfig(ftp, mirror);
    config.excludes = {QStringLiteral("big.bin")};
    const MirrorCapture after = run.sync(config);
    QCOMPARE(after.results.size(), 1);
    QVERIFY2(after.results.constFirst().ok, qPrintable(after.results.constFirst().message));
}

// Started as "--hold FOLDER", the program is the other run of the tests above.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], holdOption) == 0)
        return holdUntilInputCloses(QFile::decodeName(argv[2]));
    FolderLockTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_folderlock.moc"
