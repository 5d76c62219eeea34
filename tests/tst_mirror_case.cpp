// Pruning on local folders whose file system treats names that differ by case as one name, such
// as FAT and exFAT: real images on loop devices, beside an ordinary case-sensitive folder.

#include "FtpServers.h"
#include "MirrorRun.h"
#include "mirror/MirrorWorker.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <unistd.h>

namespace {
const QDateTime serverTime(QDate(2024, 3, 1), QTime(12, 0, 0), Qt::UTC);

// A small file system image mounted through a loop device for as long as the object lives.
class ImageMount
{
public:
    ImageMount() = default;
    ImageMount(const ImageMount &) = delete;
    ImageMount &operator=(const ImageMount &) = delete;
    ~ImageMount()
    {
        // A lazy unmount still detaches a mount that something holds open.
        if (mounted && !run(QStringLiteral("umount"), {dir.filePath(QStringLiteral("mnt"))}))
            run(QStringLiteral("umount"),
                {QStringLiteral("-l"), dir.filePath(QStringLiteral("mnt"))});
    }

    // Makes an image with mkfs and mounts it as type; false, with *why, when this machine cannot.
    bool mount(const QString &mkfs, const QString &type, QString *why)
    {
        const QString image = dir.filePath(QStringLiteral("image"));
        QFile file(image);
        if (!dir.isValid() || !file.open(QIODevice::WriteOnly) || !file.resize(8 * 1024 * 1024)) {
            *why = QStringLiteral("cannot make the image file");
            return false;
        }
        file.close();
        if (!QDir().mkpath(path()) || !run(mkfs, {image}, why))
            return false;
        mounted = run(QStringLiteral("mount"),
                      {QStringLiteral("-o"), QStringLiteral("loop"), QStringLiteral("-t"), type,
                       image, path()},
                      why);
        return mounted;
    }

    QString path() const { return dir.filePath(QStringLiteral("mnt")); }

private:
    static bool run(const QString &name, const QStringList &arguments, QString *why = nullptr)
    {
        const QString program = QStandardPaths::findExecutable(
            name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin"),
                   QStringLiteral("/bin")});
        if (program.isEmpty()) {
            if (why)
                *why = QStringLiteral("%1 is not installed").arg(name);
            return false;
        }
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        const bool ok = process.waitForFinished(30000) &&
                        process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        if (!ok && why)
            *why = QStringLiteral("%1 failed: %2")
                       .arg(name, QString::fromLocal8Bit(process.readAll()).trimmed());
        return ok;
    }

    QTemporaryDir dir;
    bool mounted = false;
};
} // namespace

class MirrorCaseTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void prunesAsTheFolderCompares_data();
    void prunesAsTheFolderCompares();
};

void MirrorCaseTest::prunesAsTheFolderCompares_data()
{
    QTest::addColumn<QString>("mkfs"); // empty: an ordinary folder
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<int>("deleted");
    // The server renamed photo.jpg to Photo.JPG. Where both spellings are one file, the local
    // copy is the server's file under its old spelling; elsewhere it is a leftover.
    const QStringList oneFile{QStringLiteral("kept.txt"), QStringLiteral("photo.jpg")};
    QTest::addRow("vfat") << QStringLiteral("mkfs.vfat") << QStringLiteral("vfat") << oneFile << 1;
    QTest::addRow("exFAT through FUSE")
        << QStringLiteral("mkfs.exfat") << QStringLiteral("exfat-fuse") << oneFile << 1;
    QTest::addRow("case-sensitive folder")
        << QString() << QString()
        << QStringList{QStringLiteral("Photo.JPG"), QStringLiteral("kept.txt")} << 2;
}

void MirrorCaseTest::prunesAsTheFolderCompares()
{
    QFETCH(QString, mkfs);
    QFETCH(QString, type);
    QFETCH(QStringList, left);
    QFETCH(int, deleted);

    QTemporaryDir plain;
    ImageMount image;
    QString mirror = plain.path();
    if (!mkfs.isEmpty()) {
        if (::geteuid() != 0)
            QSKIP("Mounting an image needs root.");
        QString why;
        if (!image.mount(mkfs, type, &why))
            QSKIP(qPrintable(QStringLiteral("Cannot mount %1 here: %2").arg(type, why)));
        mirror = image.path() + QStringLiteral("/mirror");
    }

    QTemporaryDir served;
    const QByteArray photo("the only copy of the photo");
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("Photo.JPG")), photo, serverTime));
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("kept.txt")), "kept", serverTime));
    QVERIFY(MirrorFiles::write(mirror + QStringLiteral("/photo.jpg"), photo, serverTime));
    QVERIFY(MirrorFiles::write(mirror + QStringLiteral("/stale.txt"), "stale"));

    PyFtpServer ftp(servingRoot(served.path()));
    QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
    MirrorConfig config = mirrorConfig(ftp, mirror);
    config.deleteExtraneous = true;
    MirrorRun run;
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    const MirrorResult &result = capture.results.constFirst();
    QVERIFY2(result.ok,
             qPrintable(result.message + capture.logsAt(LogLevel::Error).join(QLatin1Char('\n'))));
    QCOMPARE(result.deleted, deleted);
    QCOMPARE(MirrorFiles::tree(mirror), left);
    QCOMPARE(MirrorFiles::read(mirror + QStringLiteral("/Photo.JPG")), photo);
}

QTEST_GUILESS_MAIN(MirrorCaseTest)
#include "tst_mirror_case.moc"
