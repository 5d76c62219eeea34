// Large downloads that fail part-way keep what arrived, and a later attempt asks only for the
// rest, of the same file and nothing else.

#include "FtpServers.h"
#include "MirrorRun.h"
#include "ScriptedFtpServer.h"
#include "ServedTree.h"
#include "mirror/MirrorWorker.h"

#include <QCryptographicHash>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {
const QDateTime serverTime(QDate(2024, 3, 1), QTime(12, 0, 0), Qt::UTC);
const QDateTime laterTime(QDate(2024, 3, 2), QTime(12, 0, 0), Qt::UTC);
constexpr qint64 fileBytes = 6 << 20;
constexpr qint64 cutAt = 5 << 20;

// Bytes that tell their place: data resumed at a wrong offset never compares equal.
QByteArray numbered(qint64 size, int seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char((i * 7 + i / 4093 + seed) % 251);
    return data;
}

// Where a resume of a partial of kept bytes asks the server to start: its last 64 KiB are sent
// again and compared.
qint64 overlapStart(qint64 kept)
{
    return kept - qMin<qint64>(kept, 65536);
}

// The offset of the REST the run sent, or -1 without one.
qint64 restOffset(const MirrorCapture &capture)
{
    for (const auto &[line, level] : capture.logs) {
        const qsizetype at = line.indexOf(QLatin1String("> REST "));
        if (level == LogLevel::Detail && at >= 0)
            return line.mid(at + 7).toLongLong();
    }
    return -1;
}

// How a job names big.bin on the server: FTP serves the folder as "/", SFTP by its path.
QString remoteBig(const MirrorConfig &config)
{
    return QDir::cleanPath(config.remoteDir + QStringLiteral("/big.bin"));
}

const MirrorResult &onlyResult(const MirrorCapture &capture)
{
    return capture.results.constFirst();
}

// Where the key that signs the stamps lives: beside the settings file.
QString keyFile()
{
    const QSettings store(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Velantic"),
                          QStringLiteral("Quorvane"));
    return QFileInfo(store.fileName()).absolutePath() + QStringLiteral("/Quorvane-partials.key");
}

// The CRC-32 of XCRC, bit by bit.
QByteArray crc32(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFU;
    for (const char byte : data) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320U : crc >> 1;
    }
    return QByteArray::number(crc ^ 0xFFFFFFFFU, 16).rightJustified(8, '0');
}

// The answer of a server to a checksum request for data: "HASH" answers as the draft standard
// says, the older commands with the bare checksum; `algorithm` "refused" is a 550.
QByteArray checksumReply(const QByteArray &command, const QString &algorithm,
                         const QByteArray &data)
{
    QByteArray hex;
    QByteArray name;
    if (algorithm == QLatin1String("sha256")) {
        hex = QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
        name = "SHA-256";
    } else if (algorithm == QLatin1String("sha1")) {
        hex = QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
        name = "SHA-1";
    } else if (algorithm == QLatin1String("md5")) {
        hex = QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
        name = "MD5";
    } else if (algorithm == QLatin1String("crc")) {
        hex = crc32(data).toUpper();
    } else {
        return "550 Checksum not available.\r\n";
    }
    if (command == "HASH")
        return "213 " + name + " 0-" + QByteArray::number(data.size() - 1) + ' ' + hex +
               " /big.bin\r\n";
    return "250 " + hex + "\r\n";
}

// A job that mirrors "/" of a scripted server into localDir over one connection, which is all
// such a server takes.
MirrorConfig scriptedConfig(const ScriptedFtpServer &server, const QString &localDir, int timeout)
{
    MirrorConfig config;
    config.host = QStringLiteral("127.0.0.1");
    config.port = server.port();
    config.user = QStringLiteral("u");
    config.password = QStringLiteral("p");
    config.timeout = timeout;
    config.remoteDir = QStringLiteral("/");
    config.localDir = localDir;
    config.transfers = 1;
    return config;
}
} // namespace

class MirrorResumeTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void resumesOnlyTheSameFile_data();
    void resumesOnlyTheSameFile();
    void retryGoesOnFromTheFailedAttempt();
    void partialOfAGoneFileIsRemoved_data();
    void partialOfAGoneFileIsRemoved();
    void plantedPartialIsNotFollowed_data();
    void plantedPartialIsNotFollowed();
    void resumedDataIsConfirmed_data();
    void resumedDataIsConfirmed();
    void serverFilesAreNeverTakenForOurs_data();
    void serverFilesAreNeverTakenForOurs();
    void withoutAKeyNothingResumes_data();
    void withoutAKeyNothingResumes();

private:
    // The settings location of this process alone: the suite runs this program twice at once,
    // and the key beside the settings is the one each run signs its stamps with.
    QTemporaryDir settingsHome;
    // Runs the job against a server that cuts (or is stopped during) the download of big.bin,
    // leaving its partial; returns the partial's size, or -1 after a failed check.
    qint64 leavePartial(const QString &served, const QString &local, bool stop);
    // The same over a protocol; a run of its own cut short: over SFTP stopped, or the server
    // ended mid-file, so that the stamp names the file as that protocol does.
    qint64 leavePartial(ServedTree::Protocol protocol, const QString &served, const QString &local,
                        bool stop);
};

void MirrorResumeTest::initTestCase()
{
    QVERIFY(settingsHome.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsHome.path());
}

qint64 MirrorResumeTest::leavePartial(const QString &served, const QString &local, bool stop)
{
    FtpServerOptions options = servingRoot(served);
    if (stop)
        options.throttle = 1 << 20;
    else
        options.dataCloseAfter = cutAt;
    PyFtpServer ftp(options);
    if (!ftp.start()) {
        qWarning("%s", qPrintable(ftp.errorString()));
        return -1;
    }
    MirrorConfig config = mirrorConfig(ftp, local);
    config.deleteExtraneous = true;
    MirrorRun run;
    bool stopped = false;
    run.onProgress = [&](MirrorWorker *worker, const QString &file, qint64 done) {
        if (stop && !stopped && file.isEmpty() && done >= (256 << 10)) {
            stopped = true;
            worker->requestStop();
        }
    };
    const MirrorCapture capture = run.sync(config);
    if (capture.results.size() != 1 || onlyResult(capture).ok)
        return -1;
    const QString part = QDir(local).filePath(QStringLiteral("big.bin.part"));
    if (!QFileInfo::exists(part + QStringLiteral(".quorvane")))
        return -1;
    return QFileInfo(part).size();
}

qint64 MirrorResumeTest::leavePartial(ServedTree::Protocol protocol, const QString &served,
                                      const QString &local, bool stop)
{
    if (protocol == ServedTree::Protocol::Ftp)
        return leavePartial(served, local, stop);
    ServedTree server(protocol, served);
    if (!server.start()) {
        qWarning("%s", qPrintable(server.errorString()));
        return -1;
    }
    MirrorConfig config = server.config(local);
    config.deleteExtraneous = true;
    config.transfers = 1;
    // Slow enough that the run is surely cut before the end.
    config.rateLimitKBps = 2048;
    MirrorRun run;
    bool cut = false;
    run.onProgress = [&](MirrorWorker *worker, const QString &file, qint64 done) {
        if (cut || !file.isEmpty() || done < (stop ? (256 << 10) : cutAt))
            return;
        cut = true;
        if (stop)
            worker->requestStop();
        else
            server.stop();
    };
    const MirrorCapture capture = run.sync(config);
    if (!cut || capture.results.size() != 1 || onlyResult(capture).ok)
        return -1;
    const QString part = QDir(local).filePath(QStringLiteral("big.bin.part"));
    if (!QFileInfo::exists(part + QStringLiteral(".quorvane")))
        return -1;
    return QFileInfo(part).size();
}

void MirrorResumeTest::resumesOnlyTheSameFile_data()
{
    QTest::addColumn<ServedTree::Protocol>("protocol");
    QTest::addColumn<bool>("stop");      // the first run is stopped, else its data cut short
    QTest::addColumn<QString>("change"); // "", "size" or "time": the file changes in between
    QTest::addColumn<bool>("rest");      // the second server takes REST
    QTest::addColumn<bool>("resumed");
    // The cases that would splice two different files together come first.
    for (const auto &[protocol, name] : servedProtocols()) {
        QTest::addRow("size changed, %s", name)
            << protocol << false << QStringLiteral("size") << true << false;
        QTest::addRow("time changed, same size, %s", name)
            << protocol << false << QStringLiteral("time") << true << false;
        if (protocol == ServedTree::Protocol::Ftp)
            QTest::addRow("server without REST, %s", name)
                << protocol << false << QString() << false << false;
        QTest::addRow("cut short, %s", name) << protocol << false << QString() << true << true;
        QTest::addRow("stopped, %s", name) << protocol << true << QString() << true << true;
    }
}

// The local copy is replaced only by the whole file as listed, however it was put together;
// pruning in between leaves the partial alone.
void MirrorResumeTest::resumesOnlyTheSameFile()
{
    QFETCH(ServedTree::Protocol, protocol);
    QFETCH(bool, stop);
    QFETCH(QString, change);
    QFETCH(bool, rest);
    QFETCH(bool, resumed);

    QTemporaryDir served;
    QTemporaryDir local;
    const QString remote = served.filePath(QStringLiteral("big.bin"));
    const QString target = local.filePath(QStringLiteral("big.bin"));
    QVERIFY(MirrorFiles::write(remote, numbered(fileBytes, 1), serverTime));
    QVERIFY(MirrorFiles::write(target, "the old copy", serverTime.addDays(-1)));

    const bool ftp = protocol == ServedTree::Protocol::Ftp;
    const qint64 kept = leavePartial(protocol, served.path(), local.path(), stop);
    QVERIFY2(kept > 0 && kept < fileBytes, qPrintable(QString::number(kept)));
    if (!stop && ftp)
        QCOMPARE(kept, cutAt);
    QCOMPARE(MirrorFiles::read(target), QByteArray("the old copy"));

    QByteArray current = numbered(fileBytes, 1);
    if (change == QLatin1String("size"))
        current = numbered(fileBytes + 1000, 2);
    if (change == QLatin1String("time"))
        current = numbered(fileBytes, 3);
    if (!change.isEmpty()) {
        QVERIFY(MirrorFiles::write(remote, current,
                                   change == QLatin1String("time") ? laterTime : serverTime));
    }
    std::unique_ptr<PyFtpServer> withoutRest;
    std::unique_ptr<ServedTree> server;
    MirrorConfig config;
    if (rest) {
        server = std::make_unique<ServedTree>(protocol, served.path());
        QVERIFY2(server->start(), qPrintable(server->errorString()));
        config = server->config(local.path());
    } else {
        FtpServerOptions options = servingRoot(served.path());
        options.rest = false;
        withoutRest = std::make_unique<PyFtpServer>(options);
        QVERIFY2(withoutRest->start(), qPrintable(withoutRest->errorString()));
        config = mirrorConfig(*withoutRest, local.path());
    }
    config.deleteExtraneous = true;
    MirrorRun run;
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    QVERIFY2(onlyResult(capture).ok, qPrintable(onlyResult(capture).message));

    QVERIFY(MirrorFiles::read(target) == current);
    QCOMPARE(QFileInfo(target).lastModified().toUTC(),
             change == QLatin1String("time") ? laterTime : serverTime);
    QCOMPARE(MirrorFiles::tree(local.path()), QStringList{QStringLiteral("big.bin")});
    // A server without REST is still asked, and its refusal means the whole file.
    if (ftp)
        QCOMPARE(restOffset(capture), resumed || !rest ? overlapStart(kept) : qint64(-1));
    QCOMPARE(capture.hasLog(
                 QStringLiteral("Resuming %1 at %2").arg(remoteBig(config), transferSizeText(kept)),
                 LogLevel::Info),
             resumed);
}

// A connection lost part-way is made again, and the retry asks only for what is missing.
void MirrorResumeTest::retryGoesOnFromTheFailedAttempt()
{
    QTemporaryDir served;
    QTemporaryDir local;
    const QByteArray data = numbered(fileBytes, 4);
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("big.bin")), data, serverTime));
    FtpServerOptions options = servingRoot(served.path());
    options.stallAfter = cutAt;
    options.stallMs = 2500;
    PyFtpServer ftp(options);
    QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
    MirrorConfig config = mirrorConfig(ftp, local.path());
    config.timeout = 1000;
    MirrorRun run;
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    QVERIFY2(onlyResult(capture).ok, qPrintable(onlyResult(capture).message));
    QVERIFY(!capture.findLog(QStringLiteral("Connection lost")).isEmpty());
    QCOMPARE(restOffset(capture), overlapStart(cutAt));
    QVERIFY(MirrorFiles::read(local.filePath(QStringLiteral("big.bin"))) == data);
    QCOMPARE(MirrorFiles::tree(local.path()), QStringList{QStringLiteral("big.bin")});
}

void MirrorResumeTest::partialOfAGoneFileIsRemoved_data()
{
    QTest::addColumn<ServedTree::Protocol>("protocol");
    QTest::addColumn<bool>("deleteExtraneous");
    for (const auto &[protocol, name] : servedProtocols()) {
        QTest::addRow("deletion on, %s", name) << protocol << true;
        QTest::addRow("deletion off, %s", name) << protocol << false;
    }
}

// Only a partial of ours goes, once its file is no longer listed; a ".part" file that is not
// ours stays, with or without a stamp-like file beside it.
void MirrorResumeTest::partialOfAGoneFileIsRemoved()
{
    QFETCH(ServedTree::Protocol, protocol);
    QFETCH(bool, deleteExtraneous);
    QTemporaryDir served;
    QTemporaryDir local;
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("big.bin")), numbered(fileBytes, 5),
                               serverTime));
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("keep.txt")), "keep", serverTime));
    QVERIFY(MirrorFiles::write(local.filePath(QStringLiteral("big.bin")), "the old copy"));
    QVERIFY(leavePartial(protocol, served.path(), local.path(), false) > 0);
    const QDir dir(local.path());
    QVERIFY(MirrorFiles::write(dir.filePath(QStringLiteral("foo.part")), "the user's"));
    QVERIFY(MirrorFiles::write(dir.filePath(QStringLiteral("bar.bin.part")), "the user's too"));
    QVERIFY(MirrorFiles::write(dir.filePath(QStringLiteral("bar.bin.part.quorvane")), "{}"));
    QVERIFY(QFile::remove(served.filePath(QStringLiteral("big.bin"))));

    ServedTree server(protocol, served.path());
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    MirrorConfig config = server.config(local.path());
    config.deleteExtraneous = deleteExtraneous;
    MirrorRun run;
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    QVERIFY2(onlyResult(capture).ok, qPrintable(onlyResult(capture).message));
    QStringList left{QStringLiteral("bar.bin.part"), QStringLiteral("bar.bin.part.quorvane"),
                     QStringLiteral("foo.part"), QStringLiteral("keep.txt")};
    if (!deleteExtraneous)
        left.insert(2, QStringLiteral("big.bin"));
    QCOMPARE(MirrorFiles::tree(local.path()), left);
    QVERIFY(capture.hasLog(QStringLiteral("Removed the partial download of %1: the server no "
                                          "longer has it.")
                               .arg(remoteBig(config)),
                           LogLevel::Info));
}

void MirrorResumeTest::plantedPartialIsNotFollowed_data()
{
    QTest::addColumn<ServedTree::Protocol>("protocol");
    QTest::addColumn<bool>("symbolic");
    for (const auto &[protocol, name] : servedProtocols()) {
        QTest::addRow("symbolic link, %s", name) << protocol << true;
        QTest::addRow("hard link, %s", name) << protocol << false;
    }
}

// A stamped partial swapped for a link, even to a file of the very size the stamp names, is
// not written through: the download starts afresh in a file of its own.
void MirrorResumeTest::plantedPartialIsNotFollowed()
{
    QFETCH(ServedTree::Protocol, protocol);
    QFETCH(bool, symbolic);
    QTemporaryDir served;
    QTemporaryDir local;
    QTemporaryDir elsewhere;
    const QByteArray data = numbered(fileBytes, 6);
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("big.bin")), data, serverTime));
    const qint64 kept = leavePartial(protocol, served.path(), local.path(), false);
    QVERIFY(kept > 0);
    const QString part = local.filePath(QStringLiteral("big.bin.part"));
    const QString precious = elsewhere.filePath(QStringLiteral("precious.bin"));
    const QByteArray preciousData = numbered(kept, 7);
    QVERIFY(MirrorFiles::write(precious, preciousData));
    QVERIFY(QFile::remove(part));
    if (symbolic)
        QVERIFY(QFile::link(precious, part));
    else
        QCOMPARE(
            ::link(QFile::encodeName(precious).constData(), QFile::encodeName(part).constData()),
            0);

    ServedTree server(protocol, served.path());
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    MirrorRun run;
    const MirrorCapture capture = run.sync(server.config(local.path()));
    QCOMPARE(capture.results.size(), 1);
    QVERIFY2(onlyResult(capture).ok, qPrintable(onlyResult(capture).message));
    QVERIFY(MirrorFiles::read(precious) == preciousData);
    QVERIFY(MirrorFiles::read(local.filePath(QStringLiteral("big.bin"))) == data);
    QCOMPARE(restOffset(capture), qint64(-1));
    QVERIFY(capture.findLog(QStringLiteral("Resuming ")).isEmpty());
    QCOMPARE(MirrorFiles::tree(local.path()), QStringList{QStringLiteral("big.bin")});
}

void MirrorResumeTest::resumedDataIsConfirmed_data()
{
    // How the server's file differs from the one the partial was cut from, with the same size
    // and time: "" not at all, "end" within the partial's last 64 KiB, "start" before them.
    QTest::addColumn<QString>("change");
    // What the server sends after agreeing to REST: "" what was asked, "start" the file from its
    // first byte, "later" the file from 4 KiB beyond the place asked for.
    QTest::addColumn<QString>("lie");
    QTest::addColumn<int>("holdMs");         // the data connection then stalls this long
    QTest::addColumn<QByteArray>("feature"); // a FEAT line offering a checksum, or none
    QTest::addColumn<QByteArray>("command"); // the checksum command the client must use
    QTest::addColumn<QString>("algorithm");  // and the server's answer to it
    QTest::addColumn<bool>("resumed");       // kept the partial, else fetched the whole file

    // The cases that would splice a file together come first.
    QTest::addRow("sends from the start") << QString() << QStringLiteral("start") << 0
                                          << QByteArray() << QByteArray() << QString() << false;
    QTest::addRow("sends from the start, then the connection is lost")
        << QString() << QStringLiteral("start") << 2500 << QByteArray() << QByteArray() << QString()
        << false;
    QTest::addRow("sends from a later offset")
        << QString() << QStringLiteral("later") << 0 << QByteArray() << QByteArray() << QString()
        << false;
    QTest::addRow("changed near the partial's end")
        << QStringLiteral("end") << QString() << 0 << QByteArray() << QByteArray() << QString()
        << false;
    QTest::addRow("changed before the overlap, XSHA256")
        << QStringLiteral("start") << QString() << 0 << QByteArray(" XSHA256\r\n")
        << QByteArray("XSHA256") << QStringLiteral("sha256") << false;
    QTest::addRow("changed before the overlap, HASH SHA-256")
        << QStringLiteral("start") << QString() << 0 << QByteArray(" HASH SHA-256*;MD5\r\n")
        << QByteArray("HASH") << QStringLiteral("sha256") << false;
    QTest::addRow("changed before the overlap, HASH chosen by OPTS")
        << QStringLiteral("start") << QString() << 0 << QByteArray(" HASH SHA-1*;SHA-256\r\n")
        << QByteArray("HASH") << QStringLiteral("sha256") << false;
    QTest::addRow("checksum refused")
        << QString() << QString() << 0 << QByteArray(" XSHA256\r\n") << QByteArray("XSHA256")
        << QStringLiteral("refused") << false;
    QTest::addRow("XSHA1 agrees") << QString() << QString() << 0 << QByteArray(" XSHA1\r\n")
                                  << QByteArray("XSHA1") << QStringLiteral("sha1") << true;
    QTest::addRow("XMD5 agrees") << QString() << QString() << 0 << QByteArray(" XCRC\r\n XMD5\r\n")
                                 << QByteArray("XMD5") << QStringLiteral("md5") << true;
    QTest::addRow("XCRC agrees") << QString() << QString() << 0 << QByteArray(" XCRC\r\n")
                                 << QByteArray("XCRC") << QStringLiteral("crc") << true;
    QTest::addRow("HASH SHA-256 agrees")
        << QString() << QString() << 0 << QByteArray(" HASH SHA-256*\r\n") << QByteArray("HASH")
        << QStringLiteral("sha256") << true;
    QTest::addRow("no checksum") << QString() << QString() << 0 << QByteArray() << QByteArray()
                                 << QString() << true;
}

// Resumed bytes are kept only once the server has sent the partial's last bytes again, equal;
// where it offers a checksum, the whole file must match it as well. Otherwise the partial goes
// and the whole file is fetched, in the same run.
void MirrorResumeTest::resumedDataIsConfirmed()
{
    QFETCH(QString, change);
    QFETCH(QString, lie);
    QFETCH(int, holdMs);
    QFETCH(QByteArray, feature);
    QFETCH(QByteArray, command);
    QFETCH(QString, algorithm);
    QFETCH(bool, resumed);

    QTemporaryDir served;
    QTemporaryDir local;
    const QByteArray original = numbered(fileBytes, 11);
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("big.bin")), original, serverTime));
    QCOMPARE(leavePartial(served.path(), local.path(), false), cutAt);

    QByteArray current = original;
    if (change == QLatin1String("end"))
        current.replace(cutAt - 1000, 100, QByteArray(100, 'x'));
    if (change == QLatin1String("start"))
        current.replace(1000, 100, QByteArray(100, 'x'));
    ScriptedExchange first("RETR", "150 Here\r\n", current, "226 Done.\r\n", holdMs);
    first.restartable = lie != QLatin1String("start");
    // Short of the whole: the partial and these bytes together stay below the listed size.
    if (lie == QLatin1String("start"))
        first.data = current.left(1 << 19);
    if (lie == QLatin1String("later"))
        first.restSkew = 4096;
    ScriptedExchange whole("RETR", "150 Here\r\n", current, "226 Done.\r\n");
    whole.restartable = true;
    const QByteArray listing =
        "type=file;size=" + QByteArray::number(fileBytes) + ";modify=20240301120000; big.bin\r\n";
    QList<ScriptedExchange> steps{
        {"USER", "331 Password required\r\n"},
        {"PASS", "230 Logged in\r\n"},
        {"FEAT", "211-Features:\r\n MLSD\r\n REST STREAM\r\n" + feature + "211 End\r\n"},
        {"TYPE I", "200 Binary\r\n"},
        {"CWD", "250 OK\r\n"},
        {"EPSV", "229 Extended (|||%EPSV%|)\r\n"},
        {"MLSD", "150 Here\r\n", listing, "226 Done.\r\n"},
        {"REST", "350 Restarting.\r\n"},
        first,
        whole,
        {"OPTS HASH", "200 SHA-256\r\n"}};
    if (!command.isEmpty())
        steps.append(ScriptedExchange(command, checksumReply(command, algorithm, current)));
    ScriptedFtpServer server("220 Ready\r\n", steps);
    QVERIFY(server.start());
    MirrorRun run;
    const MirrorCapture capture =
        run.sync(scriptedConfig(server, local.path(), holdMs > 0 ? 1000 : 10000));
    QCOMPARE(capture.results.size(), 1);
    QVERIFY2(onlyResult(capture).ok, qPrintable(onlyResult(capture).message));

    QVERIFY(MirrorFiles::read(local.filePath(QStringLiteral("big.bin"))) == current);
    QCOMPARE(MirrorFiles::tree(local.path()), QStringList{QStringLiteral("big.bin")});
    const QList<QByteArray> commands = server.commands();
    QVERIFY(commands.contains("REST " + QByteArray::number(overlapStart(cutAt))));
    QCOMPARE(commands.count("RETR /big.bin"), resumed ? 1 : 2);
    if (!command.isEmpty())
        QVERIFY(commands.contains(command + " /big.bin"));
    QCOMPARE(commands.contains("OPTS HASH SHA-256"), feature.contains("SHA-1*"));
    QCOMPARE(!capture.findLog(QStringLiteral("Not resuming /big.bin: ")).isEmpty(), !resumed);
}

void MirrorResumeTest::serverFilesAreNeverTakenForOurs_data()
{
    // What the server lists beside big.bin for one run in which big.bin cannot be fetched.
    QTest::addColumn<bool>("partial");  // big.bin.part, as long as our partial
    QTest::addColumn<QString>("stamp"); // big.bin.part.quorvane: "", "copy" of ours, "forged"
    QTest::addRow("partial's name") << true << QString();
    QTest::addRow("partial's name and a copy of our stamp") << true << QStringLiteral("copy");
    QTest::addRow("partial's name and a stamp of its own") << true << QStringLiteral("forged");
    QTest::addRow("stamp's name") << false << QStringLiteral("forged");
}

// A file of the server that has the name of our partial or of its stamp is mirrored like any
// other; our partial gives way, and the next run, when the server no longer lists those, takes
// neither the mirrored files nor a stamp the server wrote for ours: it fetches the whole file.
void MirrorResumeTest::serverFilesAreNeverTakenForOurs()
{
    QFETCH(bool, partial);
    QFETCH(QString, stamp);
    QTemporaryDir served;
    QTemporaryDir local;
    const QByteArray data = numbered(fileBytes, 12);
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("big.bin")), data, serverTime));
    QCOMPARE(leavePartial(served.path(), local.path(), false), cutAt);
    const QString ourStamp = local.filePath(QStringLiteral("big.bin.part.quorvane"));
    const QString servedPart = served.filePath(QStringLiteral("big.bin.part"));
    const QString servedStamp = served.filePath(QStringLiteral("big.bin.part.quorvane"));
    const QByteArray theirs = numbered(cutAt, 13);
    if (partial)
        QVERIFY(MirrorFiles::write(servedPart, theirs, serverTime));
    QByteArray stampText = MirrorFiles::read(ourStamp);
    if (stamp == QLatin1String("forged"))
        stampText.replace("\"mac\"", "\"signature\"");
    if (!stamp.isEmpty())
        QVERIFY(MirrorFiles::write(servedStamp, stampText, serverTime));

    FtpServerOptions options = servingRoot(served.path());
    options.failRetr = QStringLiteral("big.bin");
    bool gaveUp = false;
    {
        PyFtpServer ftp(options);
        QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
        MirrorRun run;
        const MirrorCapture capture = run.sync(mirrorConfig(ftp, local.path()));
        QCOMPARE(capture.results.size(), 1);
        QVERIFY(!onlyResult(capture).ok);
        gaveUp = capture.hasLog(QStringLiteral("Removed the partial download of /big.bin: the "
                                               "server has a file of its name."),
                                LogLevel::Info);
    }
    if (partial)
        QVERIFY(MirrorFiles::read(local.filePath(QStringLiteral("big.bin.part"))) == theirs);
    if (!stamp.isEmpty())
        QVERIFY(MirrorFiles::read(ourStamp) == stampText);
    QVERIFY(QFile::remove(servedPart) || !partial);
    QVERIFY(QFile::remove(servedStamp) || stamp.isEmpty());

    PyFtpServer ftp(servingRoot(served.path()));
    QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
    MirrorRun run;
    const MirrorCapture capture = run.sync(mirrorConfig(ftp, local.path()));
    QCOMPARE(capture.results.size(), 1);
    QVERIFY2(onlyResult(capture).ok, qPrintable(onlyResult(capture).message));
    QVERIFY(MirrorFiles::read(local.filePath(QStringLiteral("big.bin"))) == data);
    QCOMPARE(restOffset(capture), qint64(-1));
    // A file named like a stamp that is not ours is the user's: it stays, and the download took
    // another temporary name.
    if (stamp == QLatin1String("forged"))
        QVERIFY(MirrorFiles::read(ourStamp) == stampText);
    QVERIFY(gaveUp);
}

void MirrorResumeTest::withoutAKeyNothingResumes_data()
{
    QTest::addColumn<ServedTree::Protocol>("protocol");
    QTest::addColumn<QString>("obstacle");
    for (const auto &[protocol, name] : servedProtocols()) {
        QTest::addRow("key file is a folder, %s", name) << protocol << QStringLiteral("folder");
        QTest::addRow("key would lie in the mirrored folder, %s", name)
            << protocol << QStringLiteral("inside");
        QTest::addRow("key made on first use, %s", name) << protocol << QString();
    }
}

// The key is the user's alone, made beside the settings with mode 0600. Where it cannot be
// read or made, or would lie where a server's file could replace it, a run resumes nothing and
// keeps no partial, and is no worse for it.
void MirrorResumeTest::withoutAKeyNothingResumes()
{
    QFETCH(ServedTree::Protocol, protocol);
    QFETCH(QString, obstacle);
    const QString key = keyFile();
    QFile::remove(key);
    QDir(key).removeRecursively();
    QTemporaryDir served;
    QTemporaryDir home;
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("big.bin")), numbered(fileBytes, 14),
                               serverTime));
    // Mirroring the folder above the settings puts the key inside the mirrored tree.
    const QString local = obstacle == QLatin1String("inside")
                              ? QFileInfo(QFileInfo(key).absolutePath()).absolutePath()
                              : home.path();
    if (obstacle == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(key));

    // The download is cut: by the FTP server after cutAt bytes, or by the SFTP server's end.
    std::unique_ptr<PyFtpServer> ftp;
    std::unique_ptr<ServedTree> sftp;
    MirrorConfig config;
    MirrorRun run;
    bool cut = false;
    if (protocol == ServedTree::Protocol::Ftp) {
        FtpServerOptions options = servingRoot(served.path());
        options.dataCloseAfter = cutAt;
        ftp = std::make_unique<PyFtpServer>(options);
        QVERIFY2(ftp->start(), qPrintable(ftp->errorString()));
        config = mirrorConfig(*ftp, local);
    } else {
        sftp = std::make_unique<ServedTree>(protocol, served.path());
        QVERIFY2(sftp->start(), qPrintable(sftp->errorString()));
        config = sftp->config(local);
        config.transfers = 1;
        config.rateLimitKBps = 2048;
        run.onProgress = [&](MirrorWorker *, const QString &file, qint64 done) {
            if (!cut && file.isEmpty() && done >= cutAt) {
                cut = true;
                sftp->stop();
            }
        };
    }
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    QVERIFY(!onlyResult(capture).ok);
    const bool keyed = obstacle.isEmpty();
    QCOMPARE(QFileInfo::exists(local + QStringLiteral("/big.bin.part.quorvane")), keyed);
    QCOMPARE(QFileInfo::exists(local + QStringLiteral("/big.bin.part")), keyed);
    QCOMPARE(capture.findLog(QStringLiteral("Interrupted downloads will not resume: ")).isEmpty(),
             keyed);
    struct stat status = {};
    QCOMPARE(::lstat(QFile::encodeName(key).constData(), &status) == 0 && S_ISREG(status.st_mode),
             keyed);
    if (keyed) {
        QCOMPARE(status.st_mode & 0777, mode_t(0600));
        QCOMPARE(status.st_size, off_t(32));
    }
    QDir(key).removeRecursively();
}

QTEST_GUILESS_MAIN(MirrorResumeTest)
#include "tst_mirror_resume.moc"
