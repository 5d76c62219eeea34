// The FTP client against real servers on loopback: pyftpdlib and vsftpd, plain FTP and FTPS,
// explicit and implicit.
#include "CuttingRelay.h"
#include "FtpServers.h"
#include "TestCertificates.h"
#include "ftp/FtpClient.h"
#include "ftp/TlsTrust.h"
#include "mirror/LocalDownload.h"
#include "mirror/PartialDownload.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <thread>
#include <unistd.h>

namespace {
// Runs a real FTP server process for each case, drives FtpClient and LocalDownload against it, and
// checks the listings, the files on disk, the error texts and the log lines that come out.
// FtpServerOptions describes how the server should behave or misbehave; makeServer turns it into a
// process and tlsModeFor into the matching client mode. Many tests go through startAndLogIn, which
// starts the server, sets up the client and clears the shared log before connecting; tests that
// need a mismatched client or a relay in between do these steps by hand. The served folder and its
// contents are made once in initTestCase, so tests read from it and write their downloads to
// temporary folders of their own.
enum class Server
{
    Pyftpdlib,
    Vsftpd
};

// Both times are in UTC and in whole seconds, because the tests compare them exactly. They differ
// from each other so that a test can tell which one a file ended up with: an old copy stamped
// textTime must not come out with the binTime passed to the download.
const QDateTime textTime(QDate(2023, 5, 6), QTime(7, 8, 9), Qt::UTC);
const QDateTime binTime(QDate(2021, 12, 31), QTime(23, 59, 58), Qt::UTC);

// Only builds the server object, with its own copy of the settings or not as its class decides;
// nothing runs until the caller calls start() and checks the result.
std::unique_ptr<FtpServerProcess> makeServer(Server kind, const FtpServerOptions &options)
{
    if (kind == Server::Vsftpd)
        return std::make_unique<VsftpdServer>(options);
    return std::make_unique<PyFtpServer>(options);
}

FtpClient::TlsMode tlsModeFor(const FtpServerOptions &options)
{
    // Implicit is tested first because the tests for implicit FTPS set both tls and implicitTls.
    // With both true the result is Implicit; with tls alone it is Explicit; with neither it is
    // None.
    if (options.implicitTls)
        return FtpClient::TlsMode::Implicit;
    return options.tls ? FtpClient::TlsMode::Explicit : FtpClient::TlsMode::None;
}

// Creates the parent folders as needed and replaces an existing file. A folder that could not be
// made shows up as the open failing, so callers need to check just the one result.
bool writeFile(const QString &path, const QByteArray &content, const QDateTime &time)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // The flush has to come before the time is set: bytes still in QFile's buffer would otherwise
    // be written on closing and move the modification time to the present.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.flush())
        return false;
    return file.setFileTime(time, QFileDevice::FileModificationTime);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened yields a marker text rather than an empty array, so a missing
    // file cannot pass for an empty one in a comparison.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QStringList names(const QList<RemoteEntry> &entries)
{
    QStringList result;
    for (const RemoteEntry &entry : entries)
        result << entry.name;
    result.sort();
    return result;
}

// Returns the first entry of that name, or a default-constructed one if there is none, so callers
// that must tell the two apart compare the names first.
RemoteEntry entryNamed(const QList<RemoteEntry> &entries, const QString &name)
{
    for (const RemoteEntry &entry : entries) {
        if (entry.name == name)
            return entry;
    }
    return RemoteEntry();
}
} // namespace

// Lets Qt Test keep a Server in a QVariant, which addColumn and QFETCH need. The macro specialises
// a Qt template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Server)

class FtpClientTest : public QObject
{
    Q_OBJECT

private:
    // Root of the servers for tests that name no other. initTestCase fills it once, and the sizes
    // and times that the tests expect are those written there.
    QTemporaryDir served;
    QByteArray big;
    QByteArray thousand;
    // Lines logged by the client last passed to startAndLogIn. They stay readable after a failed
    // login, which the certificate tests rely on.
    QStringList log;

    // Starts the server and logs a fresh client in; the client's log lands in `log`.
    bool startAndLogIn(FtpClient *client, Server kind, FtpServerOptions options,
                       std::unique_ptr<FtpServerProcess> *server, int timeoutMs = 5000)
    {
        // options is a copy, so filling in the root leaves the caller's settings as they were. An
        // empty root means the shared folder.
        if (options.root.isEmpty())
            options.root = served.path();
        *server = makeServer(kind, options);
        // The server is handed to the caller's pointer before it is started, so it lives on after
        // this function returns, and its error text and output can still be read when something
        // fails.
        if (!(*server)->start()) {
            qWarning("%s", qPrintable((*server)->errorString()));
            return false;
        }
        // Time-out, TLS mode and the log connection are all in place before connecting, so they
        // cover the greeting and the handshake too.
        client->setTimeout(timeoutMs);
        client->setTlsMode(tlsModeFor(options));
        log.clear();
        // The client must be a fresh one: a second call with the same client would add a second
        // connection and log each line twice.
        QObject::connect(client, &FtpClient::logMessage, this,
                         [this](const QString &line) { log << line; });
        const bool in = client->connectAndLogin((*server)->host(), (*server)->port(),
                                                (*server)->user(), (*server)->password());
        // Tests that expect the login to fail come through here as well, so this warning in the
        // output does not by itself mean a failed test.
        if (!in)
            qWarning("%s\n%s", qPrintable(client->lastError()), qPrintable((*server)->output()));
        return in;
    }
    // The protocol of the control connection, the client's child socket named "control".
    static QSsl::SslProtocol negotiated(const FtpClient &client)
    {
        // A plain FTP client has no such child, and then the answer is UnknownProtocol rather than
        // a null dereference.
        const auto *control = client.findChild<QSslSocket *>(QStringLiteral("control"));
        return control ? control->sessionProtocol() : QSsl::UnknownProtocol;
    }

private Q_SLOTS:
    // Qt Test calls initTestCase once before the tests. A slot ending in _data is not a test
    // itself: it supplies the rows for the slot of the same name, which then runs once for each
    // row.
    void initTestCase();
    void lists_data();
    void lists();
    void downloads_data();
    void downloads();
    void shortTransferKeepsTheOldFile_data();
    void shortTransferKeepsTheOldFile();
    void refusedDownloadKeepsTheOldFile();
    void refusesToReplaceAFolder();
    void resumesAStampedPartial_data();
    void resumesAStampedPartial();
    void cancelLeavesNoPartFile_data();
    void cancelLeavesNoPartFile();
    void stalledDownloadTimesOut();
    void goesOnInTheClearWhenProtectionIsRefused();
    void rejectsWrongCertificateName_data();
    void rejectsWrongCertificateName();
    void trustsGivenCertificatesBesideTheStore_data();
    void trustsGivenCertificatesBesideTheStore();
    void implicitTlsToAServerWithoutItFails_data();
    void implicitTlsToAServerWithoutItFails();
    void refusesLoginWhenServerDemandsTls_data();
    void refusesLoginWhenServerDemandsTls();
    void resumesTlsSessionOnEveryDataConnection_data();
    void resumesTlsSessionOnEveryDataConnection();
    void readsMultiLineGreeting();
    void ignoresTheAddressInPassiveReplies();
    void listsUnsafeNamesAsData();
    void cutTlsDataIsNoEnd_data();
    void cutTlsDataIsNoEnd();
    void fullDiskSaysSo();
};

void FtpClientTest::initTestCase()
{
    QVERIFY(served.isValid());
    const TestCertificates &certificates = TestCertificates::shared();
    QVERIFY2(certificates.isValid(), qPrintable(certificates.error()));
    QVERIFY(certificates.trustInThisProcess());
    // The fixed seed gives the same bytes on each run, so a failure can be repeated, while random
    // content makes a lost or misplaced block show up in a comparison.
    QRandomGenerator random(42);
    // 3 << 20 is 3145728 bytes. fillRange counts in quint32 units, 786432 of them here; the size
    // has to stay a multiple of four or the last bytes would not be filled.
    big.resize(3 << 20);
    random.fillRange(reinterpret_cast<quint32 *>(big.data()), big.size() / 4);
    thousand = big.left(1000);
    // The text is 14 bytes long, newline included. Several tests pass or expect that number, so a
    // change here has to be made there too.
    QVERIFY(writeFile(served.filePath(QStringLiteral("a.txt")), "hello, mirror\n", textTime));
    QVERIFY(writeFile(served.filePath(QStringLiteral("empty.dat")), QByteArray(), textTime));
    // The space and the two non-ASCII letters check that a name survives both the splitting of
    // listing lines and the character encoding.
    QVERIFY(
        writeFile(served.filePath(QStringLiteral("\u00fcn\u00efcode name.txt")), "u", textTime));
    QVERIFY(writeFile(served.filePath(QStringLiteral("sub/big.bin")), big, binTime));
    QVERIFY(writeFile(served.filePath(QStringLiteral("sub/thousand.bin")), thousand, binTime));
}

// The mlsd and mdtm columns serve twice: as what the server is told to offer and as what the
// client must report after login. The vsftpd rows say false for MLSD because that server does not
// have the command.
void FtpClientTest::lists_data()
{
    QTest::addColumn<Server>("kind");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("mlsd");
    QTest::addColumn<bool>("mdtm");

    QTest::addRow("pyftpdlib MLSD") << Server::Pyftpdlib << false << true << true;
    QTest::addRow("pyftpdlib LIST and MDTM") << Server::Pyftpdlib << false << false << true;
    QTest::addRow("pyftpdlib LIST alone") << Server::Pyftpdlib << false << false << false;
    QTest::addRow("pyftpdlib MLSD over TLS") << Server::Pyftpdlib << true << true << true;
    QTest::addRow("pyftpdlib LIST over TLS") << Server::Pyftpdlib << true << false << true;
    QTest::addRow("vsftpd") << Server::Vsftpd << false << false << true;
    QTest::addRow("vsftpd over TLS") << Server::Vsftpd << true << false << true;
}

void FtpClientTest::lists()
{
    QFETCH(Server, kind);
    QFETCH(bool, tls);
    QFETCH(bool, mlsd);
    QFETCH(bool, mdtm);
    FtpServerOptions options;
    options.tls = tls;
    options.mlsd = mlsd;
    options.mdtm = mdtm;
    std::unique_ptr<FtpServerProcess> server;
    FtpClient client;
    QVERIFY(startAndLogIn(&client, kind, options, &server));
    QCOMPARE(client.hasMlsd(), mlsd);
    QCOMPARE(client.hasMdtm(), mdtm);

    // The same list is passed to all three calls below, so each of them also shows that results of
    // the call before do not linger.
    QList<RemoteEntry> entries;
    QVERIFY2(client.list(QStringLiteral("/"), &entries), qPrintable(client.lastError()));
    QCOMPARE(names(entries),
             (QStringList{QStringLiteral("a.txt"), QStringLiteral("empty.dat"),
                          QStringLiteral("sub"), QStringLiteral("\u00fcn\u00efcode name.txt")}));
    const RemoteEntry text = entryNamed(entries, QStringLiteral("a.txt"));
    QCOMPARE(text.size, qint64(14));
    QVERIFY(!text.isDir);
    // The condition reads as (mdtm || mlsd). A LIST line carries no exact time, so with neither
    // command the entry must have a null time instead of a guessed one.
    QCOMPARE(text.modified, mdtm || mlsd ? textTime : QDateTime());
    QVERIFY(entryNamed(entries, QStringLiteral("sub")).isDir);

    QVERIFY2(client.list(QStringLiteral("/sub"), &entries), qPrintable(client.lastError()));
    QCOMPARE(names(entries),
             (QStringList{QStringLiteral("big.bin"), QStringLiteral("thousand.bin")}));
    QCOMPARE(entryNamed(entries, QStringLiteral("big.bin")).size, qint64(big.size()));
    QCOMPARE(entryNamed(entries, QStringLiteral("thousand.bin")).modified,
             mdtm || mlsd ? binTime : QDateTime());

    // entries still holds the two files of /sub at this point, so the emptiness check below proves
    // that a failed listing clears the list.
    QVERIFY(!client.list(QStringLiteral("/missing"), &entries));
    QCOMPARE(client.lastError(), QStringLiteral("Cannot change to remote directory '/missing'"));
    QVERIFY(entries.isEmpty());
}

void FtpClientTest::downloads_data()
{
    QTest::addColumn<Server>("kind");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("sizeKnown");

    // Two forms by two size cases by two servers make eight rows. "Unknown size" becomes -1 in the
    // test, and the end of the data connection must then be enough to finish the file.
    for (const bool tls : {false, true}) {
        for (const bool known : {true, false}) {
            const char *form = tls ? "FTPS" : "FTP";
            const char *size = known ? "known size" : "unknown size";
            QTest::addRow("pyftpdlib %s %s", form, size) << Server::Pyftpdlib << tls << known;
            QTest::addRow("vsftpd %s %s", form, size) << Server::Vsftpd << tls << known;
        }
    }
}

void FtpClientTest::downloads()
{
    QFETCH(Server, kind);
    QFETCH(bool, tls);
    QFETCH(bool, sizeKnown);
    FtpServerOptions options;
    options.tls = tls;
    std::unique_ptr<FtpServerProcess> server;
    FtpClient client;
    // Declared after the client whose pointer it is given, so it is destroyed first; the client in
    // turn goes before the server process.
    LocalDownload download(&client);
    QVERIFY(startAndLogIn(&client, kind, options, &server));
    // Plain FTP never needs the TLS library, which costs a short run much of its time to load.
    QCOMPARE(client.findChild<QSslSocket *>() != nullptr, tls);
    qint64 lastProgress = 0;
    QObject::connect(&download, &LocalDownload::transferProgress,
                     [&lastProgress](qint64 received, qint64) { lastProgress = received; });

    QTemporaryDir local;
    // The folders new/folders do not exist yet, so the download has to create them.
    const QString target = local.filePath(QStringLiteral("new/folders/big.bin"));
    // Differs from the server's own time for the file, binTime, which shows that the time passed
    // to fetch is the one applied.
    const QDateTime stamp(QDate(2020, 2, 29), QTime(12, 34, 56), Qt::UTC);
    QVERIFY2(
        download.fetch(QStringLiteral("/sub/big.bin"), target, sizeKnown ? big.size() : -1, stamp),
        qPrintable(download.lastError()));
    QVERIFY(readFile(target) == big);
    QCOMPARE(QFileInfo(target).lastModified().toUTC(), stamp);
    QVERIFY(lastProgress > 0);
    QVERIFY(!QFile::exists(target + QStringLiteral(".part")));

    // An existing copy is replaced; an empty file is a file too.
    QVERIFY(writeFile(target, "stale", stamp));
    // The path has no leading slash this time and must still be found. The new content, 1000
    // bytes, is far shorter than the 3 MiB copy that stood here at first, and the null time means
    // that no stamp is asked for.
    QVERIFY2(download.fetch(QStringLiteral("sub/thousand.bin"), target,
                            sizeKnown ? thousand.size() : -1, QDateTime()),
             qPrintable(download.lastError()));
    QVERIFY(readFile(target) == thousand);
    const QString empty = local.filePath(QStringLiteral("empty.dat"));
    // Zero is a known size and -1 an unknown one; the empty file must come out the same with both.
    QVERIFY2(download.fetch(QStringLiteral("/empty.dat"), empty, sizeKnown ? 0 : -1, QDateTime()),
             qPrintable(download.lastError()));
    QCOMPARE(QFileInfo(empty).size(), qint64(0));
    // The listing covers the top folder alone, where big.bin is not, since it lies in new/folders.
    // A leftover part file beside empty.dat would appear here.
    QCOMPARE(QDir(local.path()).entryList(QDir::Files), QStringList{QStringLiteral("empty.dat")});
}

void FtpClientTest::shortTransferKeepsTheOldFile_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addRow("FTP") << false;
    QTest::addRow("FTPS") << true;
}

void FtpClientTest::shortTransferKeepsTheOldFile()
{
    QFETCH(bool, tls);
    FtpServerOptions options;
    options.tls = tls;
    // The server ends the data connection after 600 of the 1000 bytes. The size given to fetch is
    // what exposes the loss, hence "expected 1000 bytes, got 600" below.
    options.dataCloseAfter = 600;
    std::unique_ptr<FtpServerProcess> server;
    FtpClient client;
    LocalDownload download(&client);
    QVERIFY(startAndLogIn(&client, Server::Pyftpdlib, options, &server));
    QTemporaryDir local;
    const QString target = local.filePath(QStringLiteral("thousand.bin"));
    QVERIFY(writeFile(target, "old copy", textTime));

    QVERIFY(!download.fetch(QStringLiteral("/sub/thousand.bin"), target, 1000, binTime));
    QCOMPARE(download.lastError(),
             QStringLiteral("Size mismatch for '/sub/thousand.bin': expected 1000 bytes, got 600"));
    QCOMPARE(readFile(target), QByteArray("old copy"));
    // The old time must survive along with the old content. Had the new stamp been applied to the
    // old copy, it would read binTime here.
    QCOMPARE(QFileInfo(target).lastModified().toUTC(), textTime);
    QVERIFY(!QFile::exists(target + QStringLiteral(".part")));
}

void FtpClientTest::refusedDownloadKeepsTheOldFile()
{
    FtpServerOptions options;
    // A 4xx reply is a temporary refusal in FTP. The error text expected below names the file and
    // leaves out the server's words, unlike the login errors, which quote them.
    options.retrError = QStringLiteral("450 File busy, try later");
    std::unique_ptr<FtpServerProcess> server;
    FtpClient client;
    LocalDownload download(&client);
    QVERIFY(startAndLogIn(&client, Server::Pyftpdlib, options, &server));
    QTemporaryDir local;
    const QString target = local.filePath(QStringLiteral("a.txt"));
    QVERIFY(writeFile(target, "old copy", textTime));

    QVERIFY(!download.fetch(QStringLiteral("/a.txt"), target, 14, textTime));
    QCOMPARE(download.lastError(), QStringLiteral("Server refused to send '/a.txt'"));
    QCOMPARE(readFile(target), QByteArray("old copy"));
    QVERIFY(!QFile::exists(target + QStringLiteral(".part")));
    // The refusal owed no further reply: the next exchange is in step.
    QList<RemoteEntry> entries;
    QVERIFY2(client.list(QStringLiteral("/sub"), &entries), qPrintable(client.lastError()));
    QCOMPARE(entries.size(), 2);
}

void FtpClientTest::refusesToReplaceAFolder()
{
    std::unique_ptr<FtpServerProcess> server;
    FtpClient client;
    LocalDownload download(&client);
    QVERIFY(startAndLogIn(&client, Server::Pyftpdlib, FtpServerOptions(), &server));
    QTemporaryDir local;
    const QString target = local.filePath(QStringLiteral("a.txt"));
    // Writing a file below the target path makes a.txt a folder, and one with content, so a
    // finished download cannot simply be renamed over it.
    QVERIFY(writeFile(target + QStringLiteral("/kept.txt"), "kept", textTime));

    QVERIFY(!download.fetch(QStringLiteral("/a.txt"), target, 14, textTime));
    QCOMPARE(download.lastError(), QStringLiteral("Cannot replace '%1'").arg(target));
    QCOMPARE(readFile(target + QStringLiteral("/kept.txt")), QByteArray("kept"));
    QVERIFY(!QFile::exists(target + QStringLiteral(".part")));
}

void FtpClientTest::resumesAStampedPartial_data()
{
    QTest::addColumn<Server>("kind");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("shortened"); // the partial lost bytes after its stamp was written
    QTest::addRow("partial shorter than its stamp") << Server::Pyftpdlib << false << true;
    QTest::addRow("pyftpdlib") << Server::Pyftpdlib << false << false;
    QTest::addRow("pyftpdlib over TLS") << Server::Pyftpdlib << true << false;
    QTest::addRow("vsftpd") << Server::Vsftpd << false << false;
    QTest::addRow("vsftpd over TLS") << Server::Vsftpd << true << false;
}

// A stamped partial of the very file listed is continued where it ends (REST), and the whole
// file replaces the local copy; one that does not hold what its stamp says is fetched again.
void FtpClientTest::resumesAStampedPartial()
{
    QFETCH(Server, kind);
    QFETCH(bool, tls);
    QFETCH(bool, shortened);
    QTemporaryDir root;
    // 6 MiB, that is 6291456 bytes, so that the partial of a little over 4 MiB made below leaves a
    // good part still to fetch.
    const QByteArray large = big + big;
    QVERIFY(writeFile(root.filePath(QStringLiteral("large.bin")), large, binTime));
    FtpServerOptions options;
    options.root = root.path();
    options.tls = tls;
    std::unique_ptr<FtpServerProcess> server;
    FtpClient client;
    LocalDownload download(&client);
    // The stamp below is written with the same key that the download is given here.
    const QByteArray key(32, 'k');
    download.setResumeKey(key);
    QVERIFY(startAndLogIn(&client, kind, options, &server));
    // Stays at -1 unless the resuming signal arrives, which tells "never resumed" apart from any
    // real offset.
    qint64 resumedAt = -1;
    QObject::connect(&download, &LocalDownload::resuming,
                     [&resumedAt](const QString &, qint64 offset) { resumedAt = offset; });

    QTemporaryDir local;
    const QString target = local.filePath(QStringLiteral("large.bin"));
    const QString part = target + QStringLiteral(".part");
    PartialDownload stamp;
    stamp.remotePath = QStringLiteral("/large.bin");
    stamp.size = large.size();
    stamp.modified = binTime;
    // 4194304 + 1234 = 4195538 bytes, an odd position on purpose of the test data: it falls on no
    // round block boundary. In the shortened row the part file holds 4195537 bytes, one fewer than
    // its stamp claims.
    stamp.received = (4 << 20) + 1234;
    // The part file's own time is textTime, not the binTime in the stamp, and the download must be
    // resumed all the same.
    QVERIFY(writeFile(part, large.left(stamp.received - (shortened ? 1 : 0)), textTime));
    QVERIFY(stamp.write(part, key));

    QVERIFY2(download.fetch(stamp.remotePath, target, large.size(), binTime),
             qPrintable(download.lastError()));
    QVERIFY(readFile(target) == large);
    QVERIFY(!QFileInfo::exists(part));
    QVERIFY(!QFileInfo::exists(PartialDownload::stampPath(part)));
    // The partial's last 64 KiB come again, to be compared.
    const QString rest = QStringLiteral("> REST %1").arg(QString::number(stamp.received - 65536));
    QCOMPARE(log.contains(rest), !shortened);
    // The signal reports the full 4195538 bytes already held, whereas REST asks for 4195538 -
    // 65536 = 4130002. In the shortened row neither appears, and the file must still come out
    // whole.
    QCOMPARE(resumedAt, shortened ? qint64(-1) : stamp.received);
}

void FtpClientTest::cancelLeavesNoPartFile_data()
{
    QTest::addColumn<bool>("fromAnotherThread");
    QTest::addRow("between two chunks") << false;
    // The server stalls past the time-out: only a wait that looks at the flag while it waits
    // ends with the stop rather than the time-out.
    QTest::addRow("during a stalled wait") << true;
}

void FtpClientTest::cancelLeavesNoPartFile()
{
    QFETCH(bool, fromAnotherThread);
    FtpServerOptions options;
    options.stallAfter = 65536;
    // The order of the three times matters in the threaded row: the stop comes after about 300 ms,
    // the client's time-out is 2000 ms and the server's pause lasts 3000 ms. Were the time-out
    // shorter than the stop, the error would be the time-out's.
    options.stallMs = 3000;
    std::unique_ptr<FtpServerProcess> server;
    // Atomic because the second thread may set it while the client reads it. It is declared before
    // the client, which holds a pointer to it, so it outlives the client.
    std::atomic<bool> stop{false};
    FtpClient client;
    LocalDownload download(&client);
    client.setCancelFlag(&stop);
    QVERIFY(startAndLogIn(&client, Server::Pyftpdlib, options, &server, 2000));
    std::thread stopper;
    if (fromAnotherThread) {
        stopper = std::thread([&stop] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stop = true;
        });
    } else {
        // Runs inside the signal, so the stop is set at the first progress report, between one
        // chunk and the next.
        QObject::connect(&download, &LocalDownload::transferProgress, [&stop] { stop = true; });
    }
    QTemporaryDir local;
    const QString target = local.filePath(QStringLiteral("big.bin"));
    QVERIFY(writeFile(target, "old copy", textTime));

    const bool downloaded =
        download.fetch(QStringLiteral("/sub/big.bin"), target, big.size(), binTime);
    // Joined before the outcome is checked: a failing QVERIFY returns from the function at once,
    // and destroying a thread that is still joinable terminates the program.
    if (stopper.joinable())
        stopper.join();
    QVERIFY(!downloaded);
    QCOMPARE(download.lastError(), QStringLiteral("Cancelled"));
    QCOMPARE(readFile(target), QByteArray("old copy"));
    QVERIFY(!QFile::exists(target + QStringLiteral(".part")));
}

void FtpClientTest::stalledDownloadTimesOut()
{
    FtpServerOptions options;
    options.stallAfter = 65536;
    // The pause of 2500 ms is well over the 600 ms time-out given to startAndLogIn. That time-out
    // also covers the login, so it cannot be made arbitrarily small.
    options.stallMs = 2500;
    std::unique_ptr<FtpServerProcess> server;
    FtpClient client;
    LocalDownload download(&client);
    QVERIFY(startAndLogIn(&client, Server::Pyftpdlib, options, &server, 600));
    QTemporaryDir local;
    const QString target = local.filePath(QStringLiteral("big.bin"));

    QVERIFY(!download.fetch(QStringLiteral("/sub/big.bin"), target, big.size(), binTime));
    QCOMPARE(download.lastError(), QStringLiteral("Timed out receiving '/sub/big.bin'"));
    // There was no old copy this time, so the failure must leave nothing at all under the target
    // name.
    QVERIFY(!QFile::exists(target));
    QVERIFY(!QFile::exists(target + QStringLiteral(".part")));
}

void FtpClientTest::goesOnInTheClearWhenProtectionIsRefused()
{
    FtpServerOptions options;
    options.tls = true;
    // The server speaks TLS but turns down the request to protect the data channel. Login must
    // still succeed, with the warning in the log as the sign of it, and transfers must work
    // unencrypted.
    options.refuseProt = true;
    std::unique_ptr<FtpServerProcess> server;
    FtpClient client;
    LocalDownload download(&client);
    QVERIFY(startAndLogIn(&client, Server::Pyftpdlib, options, &server));
    QVERIFY(log.contains(QStringLiteral("WARNING: server would not protect the data channel; "
                                        "transfers will be in the clear.")));
    QTemporaryDir local;
    const QString target = local.filePath(QStringLiteral("a.txt"));
    QVERIFY2(download.fetch(QStringLiteral("/a.txt"), target, 14, textTime),
             qPrintable(download.lastError()));
    QCOMPARE(readFile(target), QByteArray("hello, mirror\n"));
}

void FtpClientTest::rejectsWrongCertificateName_data()
{
    QTest::addColumn<Server>("kind");
    QTest::addColumn<bool>("implicitTls");
    QTest::addRow("pyftpdlib") << Server::Pyftpdlib << false;
    QTest::addRow("vsftpd") << Server::Vsftpd << false;
    QTest::addRow("vsftpd, implicit FTPS") << Server::Vsftpd << true;
}

void FtpClientTest::rejectsWrongCertificateName()
{
    QFETCH(Server, kind);
    QFETCH(bool, implicitTls);
    FtpServerOptions options;
    options.tls = true;
    options.implicitTls = implicitTls;
    options.otherNameCertificate = true;
    std::unique_ptr<FtpServerProcess> server;
    FtpClient client;
    // startAndLogIn also returns false when the server does not start. The exact error text
    // checked next separates that case from the rejected certificate.
    QVERIFY(!startAndLogIn(&client, kind, options, &server));
    QCOMPARE(client.lastError(),
             QStringLiteral("TLS handshake failed: The host name did not match any of the valid "
                            "hosts for this certificate"));
    QVERIFY(!log.contains(QStringLiteral("Control channel secured with TLS.")));
    // With implicit TLS not even the greeting is read from a server that is not verified.
    QCOMPARE(log.join(QLatin1Char('\n')).contains(QLatin1String("< 220")), !implicitTls);
}

// The outcome follows the name alone: both rows with a matching certificate log in, whichever
// certificate is given, and both with another name fail. The last row gives the certificate of the
// other name itself, and even that does not excuse the mismatch.
void FtpClientTest::trustsGivenCertificatesBesideTheStore_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<bool>("otherName");
    QTest::addColumn<bool>("loggedIn");
    const TestCertificates &certificates = TestCertificates::shared();
    QTest::addRow("the given authority vouches") << certificates.caFile() << false << true;
    QTest::addRow("the store vouches, the given certificate does not")
        << certificates.otherNameCertFile() << false << true;
    QTest::addRow("the given authority vouches for a certificate of another name")
        << certificates.caFile() << true << false;
    QTest::addRow("nothing vouches for a certificate of another name")
        << certificates.otherNameCertFile() << true << false;
}

void FtpClientTest::trustsGivenCertificatesBesideTheStore()
{
    QFETCH(QString, given);
    QFETCH(bool, otherName);
    QFETCH(bool, loggedIn);
    // This setting belongs to the whole process, not to one client, so it is made before the login
    // and the guard below takes it back however the test ends. Otherwise later tests would run
    // with the extra certificates.
    TlsTrust::trustAlso(QSslCertificate::fromPath(given));
    const auto trustStoreAlone = qScopeGuard([] { TlsTrust::trustAlso({}); });
    FtpServerOptions options;
    options.tls = true;
    options.otherNameCertificate = otherName;
    std::unique_ptr<FtpServerProcess> server;
    FtpClient client;
    QCOMPARE(startAndLogIn(&client, Server::Vsftpd, options, &server), loggedIn);
    QCOMPARE(log.contains(QStringLiteral("Control channel secured with TLS.")), loggedIn);
    if (!loggedIn)
        QCOMPARE(client.lastError(),
                 QStringLiteral("TLS handshake failed: The host name did not match any of the "
                                "valid hosts for this certificate"));
}

void FtpClientTest::implicitTlsToAServerWithoutItFails_data()
{
    QTest::addColumn<Server>("kind");
    QTest::addColumn<bool>("explicitTls");
    QTest::addRow("pyftpdlib, plain FTP") << Server::Pyftpdlib << false;
    QTest::addRow("vsftpd, plain FTP") << Server::Vsftpd << false;
    QTest::addRow("vsftpd, explicit FTPS") << Server::Vsftpd << true;
}

void FtpClientTest::implicitTlsToAServerWithoutItFails()
{
    QFETCH(Server, kind);
    QFETCH(bool, explicitTls);
    FtpServerOptions options;
    options.tls = explicitTls;
    options.root = served.path();
    // Started by hand because startAndLogIn would choose the mode that suits the server, and this
    // test needs a client set to implicit TLS against a server without it. The root must then be
    // filled in here too.
    std::unique_ptr<FtpServerProcess> server = makeServer(kind, options);
    QVERIFY2(server->start(), qPrintable(server->errorString()));
    FtpClient client;
    // Should the server say nothing at all, the time-out ends the wait.
    client.setTimeout(2000);
    client.setTlsMode(FtpClient::TlsMode::Implicit);
    QStringList lines;
    QObject::connect(&client, &FtpClient::logMessage, this,
                     [&lines](const QString &line) { lines << line; });
    QVERIFY(!client.connectAndLogin(server->host(), server->port(), server->user(),
                                    server->password()));
    const QString error = client.lastError();
    // Start and end of the message are checked separately, since the middle is the reason for the
    // failed handshake, which need not be the same for each server.
    QVERIFY2(error.startsWith(QLatin1String("TLS handshake failed: ")), qPrintable(error));
    QVERIFY2(error.endsWith(QLatin1String(" (the server may not speak implicit FTPS on this port; "
                                          "plain FTP and explicit FTPS usually listen on port "
                                          "21)")),
             qPrintable(error));
    // The greeting the server sent in the clear is never taken for a reply.
    QVERIFY2(!lines.join(QLatin1Char('\n')).contains(QLatin1String("< 220")),
             qPrintable(lines.join(QLatin1Char('\n'))));
    QVERIFY(!client.isConnected());
}

void FtpClientTest::refusesLoginWhenServerDemandsTls_data()
{
    QTest::addColumn<Server>("kind");
    QTest::addColumn<QString>("error"); // with the server's own words
    QTest::addRow("pyftpdlib") << Server::Pyftpdlib
                               << "Login refused: 550 SSL/TLS required on the control channel.";
    // The 530 reply brings the client's added hint about the user name and password, while the 550
    // reply above is passed on without it.
    QTest::addRow("vsftpd") << Server::Vsftpd
                            << "Login refused: 530 Anonymous sessions must use encryption. Check "
                               "the job's user name and password.";
}

void FtpClientTest::refusesLoginWhenServerDemandsTls()
{
    QFETCH(Server, kind);
    QFETCH(QString, error);
    FtpServerOptions options;
    options.tls = true;
    options.requireTls = true;
    options.root = served.path();
    std::unique_ptr<FtpServerProcess> server = makeServer(kind, options);
    QVERIFY2(server->start(), qPrintable(server->errorString()));
    // No TLS mode is set, so the client logs in as plain FTP. startAndLogIn would have picked
    // explicit TLS here because the server's tls option is on.
    FtpClient client;
    client.setTimeout(5000);
    QVERIFY(!client.connectAndLogin(server->host(), server->port(), server->user(),
                                    server->password()));
    QCOMPARE(client.lastError(), error);
}

void FtpClientTest::resumesTlsSessionOnEveryDataConnection_data()
{
    QTest::addColumn<Server>("kind");
    QTest::addColumn<bool>("tls12");
    QTest::addColumn<bool>("implicitTls");
    QTest::addRow("vsftpd, TLS 1.3") << Server::Vsftpd << false << false;
    QTest::addRow("vsftpd, TLS 1.2") << Server::Vsftpd << true << false;
    QTest::addRow("vsftpd, implicit FTPS, TLS 1.3") << Server::Vsftpd << false << true;
    QTest::addRow("pyftpdlib, TLS 1.3") << Server::Pyftpdlib << false << false;
    QTest::addRow("pyftpdlib, TLS 1.2") << Server::Pyftpdlib << true << false;
}

void FtpClientTest::resumesTlsSessionOnEveryDataConnection()
{
    QFETCH(Server, kind);
    QFETCH(bool, tls12);
    QFETCH(bool, implicitTls);
    // The client keeps a protocol pinned in the process-wide configuration.
    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    // Restores the configuration on each way out, including a failed check, so that a pinned TLS
    // 1.2 does not carry over into later tests. The guard refers to original, which is declared
    // earlier and so is still alive when it runs.
    const auto restore = qScopeGuard([&] { QSslConfiguration::setDefaultConfiguration(original); });
    if (tls12) {
        // Starts from a copy of the default, so the protocol is the one thing that changes.
        QSslConfiguration pinned = original;
        pinned.setProtocol(QSsl::TlsV1_2);
        QSslConfiguration::setDefaultConfiguration(pinned);
    }
    FtpServerOptions options;
    options.tls = true;
    options.implicitTls = implicitTls;
    options.requireDataTls = true;
    std::unique_ptr<FtpServerProcess> server;
    FtpClient client;
    LocalDownload download(&client);
    QVERIFY(startAndLogIn(&client, kind, options, &server));
    // Confirms that the row really tests the version it names; without the pin both sides must
    // settle on TLS 1.3.
    QCOMPARE(negotiated(client), tls12 ? QSsl::TlsV1_2 : QSsl::TlsV1_3);
    QVERIFY(client.isDataProtected());
    QCOMPARE(log.contains(QStringLiteral("> AUTH TLS")), !implicitTls);

    QTemporaryDir local;
    const QString target = local.filePath(QStringLiteral("thousand.bin"));
    QList<RemoteEntry> entries;
    // FTP opens a new data connection for each listing and each file, so 150 rounds put at least
    // 300 of them on a single login. The round number in the message shows whether a failure came
    // at once or after many connections.
    for (int round = 0; round < 150; ++round) {
        QVERIFY2(client.list(QStringLiteral("/sub"), &entries),
                 qPrintable(QStringLiteral("round %1: %2").arg(round).arg(client.lastError())));
        QCOMPARE(entries.size(), 2);
        QVERIFY2(download.fetch(QStringLiteral("/sub/thousand.bin"), target, 1000, binTime),
                 qPrintable(QStringLiteral("round %1: %2").arg(round).arg(download.lastError())));
    }
    QVERIFY(readFile(target) == thousand);
}

void FtpClientTest::readsMultiLineGreeting()
{
    FtpServerOptions options;
    options.greetingLines = 3;
    std::unique_ptr<FtpServerProcess> server;
    FtpClient client;
    QVERIFY(startAndLogIn(&client, Server::Pyftpdlib, options, &server));
    // A reply of several lines opens with "220-" and ends at the line with "220 " and a space; the
    // whole of it is a single log entry. value() gives an empty string if the log is too short, so
    // the comparison fails without a crash.
    QCOMPARE(log.value(1),
             QStringLiteral("< 220-Welcome to the test server\n220-line 2\n220 Ready"));
}

void FtpClientTest::ignoresTheAddressInPassiveReplies()
{
    FtpServerOptions options;
    // Without EPSV the client has to use PASV. An EPSV reply carries just a port, but a PASV reply
    // carries an address as well, and the masquerade option makes that a wrong one.
    options.epsv = false;
    options.masquerade = QStringLiteral("10.11.12.13");
    std::unique_ptr<FtpServerProcess> server;
    FtpClient client;
    QVERIFY(startAndLogIn(&client, Server::Pyftpdlib, options, &server));
    QList<RemoteEntry> entries;
    QVERIFY2(client.list(QStringLiteral("/sub"), &entries), qPrintable(client.lastError()));
    QCOMPARE(entries.size(), 2);
    // Makes sure that the wrong address was really offered; otherwise the listing could succeed
    // without testing anything. A 227 reply writes the address with commas between its numbers,
    // hence the form searched for.
    QVERIFY(std::any_of(log.begin(), log.end(), [](const QString &line) {
        return line.startsWith(QLatin1String("< 227")) &&
               line.contains(QLatin1String("10,11,12,13"));
    }));
}

void FtpClientTest::listsUnsafeNamesAsData()
{
    // Names that could lead out of a folder if used as local paths. The first three entries are
    // described by fields; the last is a raw MLSD line, which is why its name is expected in the
    // MLSD pass alone.
    const QJsonArray root{
        QJsonObject{{QStringLiteral("name"), QStringLiteral("../evil")},
                    {QStringLiteral("data"), QStringLiteral("x")}},
        QJsonObject{{QStringLiteral("name"), QStringLiteral("a/b")},
                    {QStringLiteral("type"), QStringLiteral("dir")}},
        QJsonObject{{QStringLiteral("name"), QStringLiteral("..")},
                    {QStringLiteral("type"), QStringLiteral("dir")}},
        QJsonObject{{QStringLiteral("line"), QStringLiteral("type=file;size=3; C:\\boot.ini")}}};
    FtpServerOptions options;
    options.listing = QJsonDocument(QJsonObject{{QStringLiteral("/"), root}}).toJson();
    // Server and client are made anew for each pass, as the listing form is chosen before the
    // server starts.
    for (const bool mlsd : {true, false}) {
        options.mlsd = mlsd;
        std::unique_ptr<FtpServerProcess> server;
        FtpClient client;
        LocalDownload download(&client);
        QVERIFY(startAndLogIn(&client, Server::Pyftpdlib, options, &server));
        QList<RemoteEntry> entries;
        QVERIFY2(client.list(QStringLiteral("/"), &entries), qPrintable(client.lastError()));
        // The entry ".." must be missing from both passes, while the other names come back exactly
        // as the server sent them.
        QStringList expected{QStringLiteral("../evil"), QStringLiteral("a/b")};
        if (mlsd)
            expected << QStringLiteral("C:\\boot.ini");
        // Matches the order that names() returns: "../evil", then "C:\boot.ini", then "a/b".
        expected.sort();
        QCOMPARE(names(entries), expected);
        QVERIFY(entryNamed(entries, QStringLiteral("a/b")).isDir);
        QTemporaryDir local;
        const QString target = local.filePath(QStringLiteral("safe-name"));
        // The remote path may contain the odd name, because the local name is given separately and
        // does not derive from it.
        QVERIFY2(download.fetch(QStringLiteral("/../evil"), target, 1, QDateTime()),
                 qPrintable(download.lastError()));
        QCOMPARE(readFile(target), QByteArray("x"));
    }
}

// Provides main() with a QCoreApplication, so no display is needed. The tests defined further down
// still belong to the run, since their slots are declared in the class above.
QTEST_GUILESS_MAIN(FtpClientTest)
#include "tst_ftpclient_servers.moc"

void FtpClientTest::cutTlsDataIsNoEnd_data()
{
    QTest::addColumn<bool>("listing");
    // Bytes after which the relay cuts a connection. 6000 lies well inside the 200000-byte
    // download, while 1 << 30, about a billion, is out of reach, so those rows show that the relay
    // itself does no harm.
    QTest::addColumn<qint64>("cutAfter");
    QTest::addColumn<bool>("succeeds");

    // The relay passes the TLS handshake and a few records, then closes without the TLS close;
    // the server finishes unaware and reports success.
    QTest::addRow("listing cut") << true << qint64(6000) << false;
    QTest::addRow("download of unlisted size cut") << false << qint64(6000) << false;
    QTest::addRow("listing through an honest relay") << true << (qint64(1) << 30) << true;
    QTest::addRow("download through an honest relay") << false << (qint64(1) << 30) << true;
}

void FtpClientTest::cutTlsDataIsNoEnd()
{
    QFETCH(bool, listing);
    QFETCH(qint64, cutAfter);
    QFETCH(bool, succeeds);

    QTemporaryDir root;
    // The names alone, 17 characters each, come to 5100 bytes, and the facts on every line take
    // the listing well past the cut at 6000. The numbers are padded to three digits, from 000 to
    // 299.
    for (int i = 0; i < 300; ++i)
        QVERIFY(writeFile(
            root.filePath(QStringLiteral("recording-%1.mp3").arg(i, 3, 10, QLatin1Char('0'))), "x",
            textTime));
    QVERIFY(writeFile(root.filePath(QStringLiteral("big.bin")), big.left(200000), binTime));
    quint16 first = 0;
    // Asks for four ports in a row; if first is 50000, the range passed on below is 50000 to
    // 50003.
    QVERIFY(CuttingRelay::freePorts(4, &first));
    FtpServerOptions options;
    options.root = root.path();
    options.tls = true;
    // The server listens on a different loopback address from the one the client connects to.
    // Server and relay can therefore use the same passive port numbers, and a port announced by
    // the server leads the client to the relay.
    options.bindAddress = QStringLiteral("127.0.0.2");
    options.firstPassivePort = first;
    options.lastPassivePort = quint16(first + 3);
    PyFtpServer server(options);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    CuttingRelay relay;
    QVERIFY2(relay.start(server.host(), server.port(), first, quint16(first + 3), cutAfter),
             qPrintable(relay.errorString()));

    FtpClient client;
    LocalDownload download(&client);
    client.setTimeout(5000);
    client.setTlsMode(FtpClient::TlsMode::Explicit);
    // Connects to the relay's port with the server's user and password, which is why
    // startAndLogIn, which goes straight to the server, is not used.
    QVERIFY2(client.connectAndLogin(QStringLiteral("127.0.0.1"), relay.port(), server.user(),
                                    server.password()),
             qPrintable(client.lastError()));
    const QString cut = QStringLiteral(
        "The data connection was cut without the server's TLS close; the data may be incomplete");
    if (listing) {
        QList<RemoteEntry> entries;
        QCOMPARE(client.list(QStringLiteral("/"), &entries), succeeds);
        if (succeeds)
            QCOMPARE(entries.size(), 301);
        else
            QCOMPARE(client.lastError(), cut);
    } else {
        QTemporaryDir local;
        const QString target = local.filePath(QStringLiteral("big.bin"));
        QVERIFY(writeFile(target, "the old copy", textTime));
        // With -1 there is no size to compare, so the missing TLS close is the sole sign that the
        // 200000 bytes are not complete.
        QCOMPARE(download.fetch(QStringLiteral("/big.bin"), target, -1, binTime), succeeds);
        QCOMPARE(readFile(target), succeeds ? big.left(200000) : QByteArray("the old copy"));
        if (!succeeds)
            QCOMPARE(download.lastError(), cut);
        QVERIFY(!QFileInfo::exists(target + QStringLiteral(".part")));
    }
    // The server's closing reply was read either way, so the connection is still in step.
    // Out of step, PWD would be answered by the transfer's closing reply.
    QVERIFY(client.isConnected());
    QString folder;
    QVERIFY2(client.workingDirectory(&folder), qPrintable(client.lastError()));
    QCOMPARE(folder, QStringLiteral("/"));
}

void FtpClientTest::fullDiskSaysSo()
{
    // Without root the test is reported as skipped, not as failed, and the same goes for a system
    // that refuses the mount.
    if (::geteuid() != 0)
        QSKIP("Mounting a small file system needs root.");
    QTemporaryDir local;
    const QString mountPoint = local.filePath(QStringLiteral("small"));
    QVERIFY(QDir().mkpath(mountPoint));
    // The file system holds 256 KiB, enough for the old copy but not for the 3 MiB download, so
    // writing fails part of the way through.
    if (QProcess::execute(QStringLiteral("mount"),
                          {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                           QStringLiteral("size=256k"), QStringLiteral("tmpfs"), mountPoint}) != 0)
        QSKIP("Cannot mount a tmpfs here.");
    // Declared after the temporary folder, so it runs before that folder is removed. The -l option
    // detaches the mount even if something still has it open.
    const auto unmount = qScopeGuard([&mountPoint] {
        QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), mountPoint});
    });
    const QString target = mountPoint + QStringLiteral("/big.bin");
    QVERIFY(writeFile(target, "the old copy", textTime));

    FtpClient client;
    LocalDownload download(&client);
    std::unique_ptr<FtpServerProcess> server;
    // Default options have an empty root, so the server offers the shared folder.
    QVERIFY(startAndLogIn(&client, Server::Pyftpdlib, {}, &server));
    QVERIFY(!download.fetch(QStringLiteral("/sub/big.bin"), target, big.size(), binTime));
    QCOMPARE(download.lastError(),
             QStringLiteral("Cannot write to '%1.part': No space left on device").arg(target));
    QCOMPARE(readFile(target), QByteArray("the old copy"));
    // The unfinished part file must go as well, or it would keep the small disk full.
    QVERIFY(!QFileInfo::exists(target + QStringLiteral(".part")));
}
