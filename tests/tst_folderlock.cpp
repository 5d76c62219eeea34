// The lock that keeps two runs out of one local folder: who it shuts out, where its file lives,
// and that a run which dies leaves nothing that shuts out the next.

#include "FtpServers.h"
#include "MirrorRun.h"
#include "mirror/FolderLock.h"
#include "model/ProgramIdentity.h"

#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const QDateTime serverTime(QDate(2024, 3, 1), QTime(12, 0, 0), Qt::UTC);
} // namespace

class FolderLockTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void shutsOutOtherHolders_data();
    void shutsOutOtherHolders();
    void lockFileLivesBesideTheSettings();
    void diesWithItsProcess();
};

void FolderLockTest::shutsOutOtherHolders_data()
{
    // How the second holder names the folder, relative to the base that holds it.
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("shutOut");
    QTest::addRow("same path") << QStringLiteral("folder") << true;
    QTest::addRow("trailing slash and dots") << QStringLiteral("./folder/.") << true;
    QTest::addRow("through a link") << QStringLiteral("link") << true;
    QTest::addRow("a folder inside") << QStringLiteral("folder/inner") << false;
    QTest::addRow("a sibling") << QStringLiteral("sibling") << false;
}

void FolderLockTest::shutsOutOtherHolders()
{
    QFETCH(QString, second);
    QFETCH(bool, shutOut);
    QTemporaryDir base;
    const QDir dir(base.path());
    for (const char *name : {"folder/inner", "sibling"})
        QVERIFY(dir.mkpath(QString::fromLatin1(name)));
    QVERIFY(
        QFile::link(dir.filePath(QStringLiteral("folder")), dir.filePath(QStringLiteral("link"))));

    QString why;
    auto first = std::make_unique<FolderLock>();
    QVERIFY2(first->acquire(dir.filePath(QStringLiteral("folder")), &why), qPrintable(why));
    FolderLock other;
    const QString otherPath = dir.filePath(second);
    QCOMPARE(other.acquire(otherPath, &why), !shutOut);
    if (!shutOut)
        return;
    QCOMPARE(why, QStringLiteral("Another run is already mirroring into '%1'.").arg(otherPath));
    QVERIFY(!other.isHeld());

    // Released by its owner's end, the lock is free for the next.
    first.reset();
    QVERIFY2(other.acquire(otherPath, &why), qPrintable(why));
    other.release();
    FolderLock third;
    QVERIFY2(third.acquire(dir.filePath(QStringLiteral("folder")), &why), qPrintable(why));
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
    const QStringList arguments{QStringLiteral("--port"),
                                QString::number(ftp.port()),
                                QStringLiteral("--user"),
                                ftp.user(),
                                QStringLiteral("--password-file"),
                                password,
                                ftp.host(),
                                QStringLiteral("/"),
                                mirror};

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

QTEST_GUILESS_MAIN(FolderLockTest)
#include "tst_folderlock.moc"
