// Runs spread over several connections against real servers on loopback: the same mirror as
// over one, servers that take fewer connections, a connection lost on the way, stuck or closed
// between tasks, work left when every connection is gone, a stop, and a bandwidth limit that all
// the connections share.

#include "FtpServers.h"
#include "MirrorRun.h"
#include "TestCertificates.h"
#include "mirror/MirrorWorker.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

// A whole second in UTC, so it survives a trip through FTP times written as YYYYMMDDHHMMSS. The
// hand-made listings below spell the same moment as 20240301120000; change them together.
const QDateTime serverTime(QDate(2024, 3, 1), QTime(12, 0, 0), Qt::UTC);

// One value for each row of addServerRows(), turned into a process by makeServer(). A new kind
// needs a row there and, if it is not a plain vsftpd, a case in makeServer().
enum class Server
{
    Vsftpd,
    VsftpdTls,
    PyMlsd
};

// The servers a whole tree is mirrored from, one test row each.
void addServerRows()
{
    QTest::addColumn<Server>("server");
    QTest::addRow("vsftpd") << Server::Vsftpd;
    QTest::addRow("vsftpd, explicit FTPS") << Server::VsftpdTls;
    QTest::addRow("pyftpdlib, MLSD") << Server::PyMlsd;
}

// Builds the server without starting it, so the caller still has to call start() and check its
// result. A kind that is not PyMlsd falls through to vsftpd, and TLS is switched on for VsftpdTls
// alone.
std::unique_ptr<FtpServerProcess> makeServer(Server kind, const QString &root)
{
    FtpServerOptions options = servingRoot(root);
    options.tls = kind == Server::VsftpdTls;
    if (kind == Server::PyMlsd)
        return std::make_unique<PyFtpServer>(options);
    return std::make_unique<VsftpdServer>(options);
}

// A tree of many small files in several folders, and two larger ones.
bool writeServedTree(const QString &root, int *files)
{
    // The folder "." puts files in the root itself, and "d/e" leaves d with no file of its own, so
    // a folder that holds nothing but another folder is covered too.
    const QStringList folders{QStringLiteral("."), QStringLiteral("a"), QStringLiteral("a/b"),
                              QStringLiteral("c"), QStringLiteral("d/e")};
    *files = 0;
    for (const QString &folder : folders) {
        // Sizes run from 100 to 359 bytes (100 + 37 * 7) and the fill letter from 'a' to 'h', so
        // within a folder a file mixed up with another shows in both size and content.
        for (int i = 0; i < 8; ++i) {
            const QString path = QStringLiteral("%1/%2/f%3.txt").arg(root, folder).arg(i);
            if (!MirrorFiles::write(path, QByteArray(100 + 37 * i, char('a' + i)), serverTime))
                return false;
            ++*files;
        }
    }
    *files += 2;
    // The count ends at 5 * 8 + 2 = 42. The empty folder is not part of it, as *files is compared
    // with download counts. On a failed write the function returns false and *files may not match
    // the disk, so callers check the result first.
    return QDir().mkpath(root + QStringLiteral("/empty")) &&
           MirrorFiles::write(root + QStringLiteral("/big1.bin"), QByteArray(512 * 1024, 'x'),
                              serverTime) &&
           MirrorFiles::write(root + QStringLiteral("/a/big2.bin"), QByteArray(700 * 1024, 'y'),
                              serverTime);
}

// What only this side has: pruning must remove it, wherever it lies.
bool writeStaleLocals(const QString &root)
{
    // These four files lead to three counted deletions: the two stale.txt files and what lies
    // under d/e/gone, which adds one in all. keep.part has to outlive the pruning although the
    // server has no such file.
    return MirrorFiles::write(root + QStringLiteral("/stale.txt"), "stale") &&
           MirrorFiles::write(root + QStringLiteral("/a/b/stale.txt"), "stale") &&
           MirrorFiles::write(root + QStringLiteral("/d/e/gone/x.txt"), "gone") &&
           MirrorFiles::write(root + QStringLiteral("/c/keep.part"), "partial", serverTime);
}

// The run's totals as the views saw them: never going back, the walk's end reported once, every
// connection named one of the run's, and at the end every file found fetched.
void checkTotals(const QList<RunProgress> &totals, int files, qint64 bytes, int transfers)
{
    // The QVERIFY and QCOMPARE macros return from the function they stand in, so this helper must
    // return void. A failure here ends the helper and marks the test failed, but the calling test
    // goes on with its next line. The check for an empty list also guards constLast() below.
    QVERIFY(!totals.isEmpty());
    // Neighbouring snapshots are compared in pairs, hence the start at 1. The total may still grow
    // while folders are being walked, so the checks ask for no fixed total until the last
    // snapshot.
    for (qsizetype i = 1; i < totals.size(); ++i) {
        const RunProgress &before = totals.at(i - 1);
        const RunProgress &now = totals.at(i);
        QVERIFY(now.filesDone >= before.filesDone);
        QVERIFY(now.filesTotal >= before.filesTotal);
        QVERIFY2(
            now.bytesDone >= before.bytesDone,
            qPrintable(QStringLiteral("%1 after %2").arg(now.bytesDone).arg(before.bytesDone)));
        // Allows true to true, true to false and false to false; the one step refused is false
        // back to true, which would mean the walk had started again after it was reported as done.
        QVERIFY(before.walking || !now.walking);
        QVERIFY(now.bytesDone <= now.bytesTotal);
        for (const TransferProgress &transfer : now.transfers) {
            // Connections are numbered from 1, as in the "[2] " prefixes of the log, so with four
            // transfers the valid numbers are 1 to 4.
            QVERIFY(transfer.connection >= 1 && transfer.connection <= transfers);
            QVERIFY(!transfer.name.isEmpty());
        }
    }
    const RunProgress &last = totals.constLast();
    QVERIFY(!last.walking);
    QCOMPARE(last.filesDone, files);
    QCOMPARE(last.filesTotal, files);
    // The expected byte count comes from the run's own result, so this ties the progress reports
    // to the final summary. It holds only if bytes are neither lost nor counted twice when several
    // connections add to the sums.
    QCOMPARE(last.bytesTotal, bytes);
    QCOMPARE(last.bytesDone, bytes);
    QCOMPARE(last.fraction(), 1.0);
}

// Picks the announcements out of the Info lines by their first word. The match is on the very
// start of the line, so adding a connection prefix to these messages would empty the list and
// break the counts built on it.
QStringList downloadLines(const MirrorCapture &capture)
{
    QStringList lines;
    for (const QString &line : capture.logsAt(LogLevel::Info)) {
        if (line.startsWith(QLatin1String("Downloading ")))
            lines << line;
    }
    return lines;
}

} // namespace

// Qt Test runs initTestCase() first and then the private slots in the order declared here; a slot
// ending in _data fills the rows for the test of the same name. The tests make their own servers
// and temporary folders, so what they share is the certificate set up at the start.
class MirrorParallelTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void sameMirrorAsOverOneConnection_data();
    void sameMirrorAsOverOneConnection();
    void serverTakesTwoConnections();
    void connectionsLogInWhileTheFirstLists();
    void survivesALostConnection();
    void stopLeavesNoPartialFile_data();
    void stopLeavesNoPartialFile();
    void oneNameListedTwiceArrivesWhole();
    void stopWhileLimitedLeavesNoPartialFile();
    void limitedRunMirrorsEverything_data();
    void limitedRunMirrorsEverything();
    void stopEndsTheWaitToReconnect();
    void stalledConnectionsAreMadeAgain();
    void connectionClosedAfterATaskIsMadeAgain_data();
    void connectionClosedAfterATaskIsMadeAgain();
    void largeFolderGetsEveryTime_data();
    void largeFolderGetsEveryTime();
    void largeFolderFileWithoutTimeStaysUnstamped();
    void everyTaskEndsCounted_data();
    void everyTaskEndsCounted();
};

// If a check fails here, Qt Test skips the tests that follow. The certificate has to be trusted
// before the first FTPS row connects, because the client runs inside this same process.
void MirrorParallelTest::initTestCase()
{
    const TestCertificates &certificates = TestCertificates::shared();
    QVERIFY2(certificates.isValid(), qPrintable(certificates.error()));
    QVERIFY(certificates.trustInThisProcess());
}

void MirrorParallelTest::sameMirrorAsOverOneConnection_data()
{
    addServerRows();
}

void MirrorParallelTest::sameMirrorAsOverOneConnection()
{
    QFETCH(Server, server);
    QTemporaryDir served;
    QTemporaryDir local;
    int files = 0;
    QVERIFY(writeServedTree(served.path(), &files));
    const auto ftp = makeServer(server, served.path());
    QVERIFY2(ftp->start(), qPrintable(ftp->errorString()));
    const bool tls = server == Server::VsftpdTls;

    QList<MirrorResult> results;
    QList<QStringList> mirrors;
    // One server and one served tree are mirrored twice, into separate folders. The run over one
    // connection gives the reference that the run over four has to match.
    for (const int transfers : {1, 4}) {
        const QString target = local.filePath(QStringLiteral("mirror-%1").arg(transfers));
        QVERIFY(writeStaleLocals(target));
        // The config is built anew in each pass, so nothing set for one connection carries over to
        // the pass with four.
        MirrorConfig config = mirrorConfig(*ftp, target, tls);
        config.transfers = transfers;
        config.deleteExtraneous = true;
        MirrorRun run;
        const MirrorCapture capture = run.sync(config);
        QCOMPARE(capture.results.size(), 1);
        const MirrorResult &result = capture.results.constFirst();
        QVERIFY2(result.ok, qPrintable(capture.logsAt(LogLevel::Error).join(QLatin1Char('\n'))));
        results << result;
        mirrors << MirrorFiles::fingerprint(target);

        // Each file is named once however the work was spread.
        const QStringList downloads = downloadLines(capture);
        QCOMPARE(downloads.size(), files);
        // The set drops duplicates, so equal sizes mean that no file was announced twice. The
        // count above alone would miss one file named twice while another was left out.
        QCOMPARE(QSet<QString>(downloads.cbegin(), downloads.cend()).size(), files);
        const bool secondConnection =
            std::any_of(capture.logs.cbegin(), capture.logs.cend(), [](const auto &line) {
                return line.first.startsWith(QLatin1String("[2] "));
            });
        // Works both ways: with four transfers a second connection has to show up in the log, and
        // with one transfer there must be no trace of it.
        QCOMPARE(secondConnection, transfers > 1);
        checkTotals(capture.totals, files, result.bytes, transfers);

        // A second sync into the same folder must find all 42 files current. This catches wrong
        // sizes or times that the first run may have left behind, since those would lead to fresh
        // downloads.
        const MirrorCapture again = run.sync(config);
        QCOMPARE(again.results.size(), 1);
        QVERIFY(again.results.constFirst().ok);
        QCOMPARE(again.results.constFirst().downloaded, 0);
        QCOMPARE(again.results.constFirst().upToDate, files);
    }
    QCOMPARE(mirrors.at(1), mirrors.at(0));
    // Pruning left the partial file alone and took everything else the server lacks.
    QStringList kept = mirrors.at(1);
    // A fingerprint line starts with the path followed by a space. Matching that space as well
    // keeps a longer name such as keep.partial from being taken for this one.
    const auto isPart = [](const QString &line) {
        return line.startsWith(QLatin1String("c/keep.part "));
    };
    // Does two jobs: the count of 1 shows that pruning left the partial file in place, and taking
    // its line out lets the rest be compared with the served tree, which never had it.
    QCOMPARE(kept.removeIf(isPart), 1);
    QCOMPARE(kept, MirrorFiles::fingerprint(served.path()));
    for (const MirrorResult &result : results) {
        QCOMPARE(result.downloaded, files);
        // writeStaleLocals() is called for each target, so both runs start with the same leftovers
        // and have to report the same three deletions.
        QCOMPARE(result.deleted, 3);
        QCOMPARE(result.failed, 0);
        QCOMPARE(result.bytes, results.constFirst().bytes);
    }
}

void MirrorParallelTest::serverTakesTwoConnections()
{
    QTemporaryDir served;
    QTemporaryDir local;
    int files = 0;
    QVERIFY(writeServedTree(served.path(), &files));
    FtpServerOptions options = servingRoot(served.path());
    // The server admits two connections from one address, and on loopback all four that the run
    // asks for come from the same one, so two of them are refused.
    options.maxPerIp = 2;
    VsftpdServer ftp(options);
    QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
    MirrorConfig config = mirrorConfig(ftp, local.path());
    config.transfers = 4;
    MirrorRun run;
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    const MirrorResult &result = capture.results.constFirst();
    QVERIFY2(result.ok, qPrintable(capture.logsAt(LogLevel::Error).join(QLatin1Char('\n'))));
    QCOMPARE(result.downloaded, files);
    const QStringList warnings = capture.logsAt(LogLevel::Warning);
    // Comparing the whole list, not looking for one line in it, also shows that the refused
    // connections brought one warning between them. The run still counts as a success, since two
    // connections can do all the work.
    QCOMPARE(warnings, QStringList{QStringLiteral("The server accepted 2 of 4 connections.")});
    QCOMPARE(MirrorFiles::fingerprint(local.path()), MirrorFiles::fingerprint(served.path()));
}

void MirrorParallelTest::connectionsLogInWhileTheFirstLists()
{
    // One file gives the other connections nothing to wait for; they log in all the same, and
    // the run ends with them idle.
    QTemporaryDir served;
    QTemporaryDir local;
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("only.txt")), "one"));
    VsftpdServer ftp(servingRoot(served.path()));
    QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
    MirrorConfig config = mirrorConfig(ftp, local.path());
    config.transfers = 4;
    MirrorRun run;
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    const MirrorResult &result = capture.results.constFirst();
    QVERIFY2(result.ok, qPrintable(capture.logsAt(LogLevel::Error).join(QLatin1Char('\n'))));
    QCOMPARE(result.downloaded, 1);
    // Connection 1 is left out because it did the listing, which the successful result already
    // shows. 230 is the FTP reply for a completed login, and "< " marks a line that came from the
    // server.
    for (const char *connection : {"[2] ", "[3] ", "[4] "}) {
        const bool loggedIn =
            std::any_of(capture.logs.cbegin(), capture.logs.cend(), [connection](const auto &line) {
                return line.first.startsWith(QLatin1String(connection)) &&
                       line.first.contains(QLatin1String("< 230"));
            });
        QVERIFY2(loggedIn, connection);
    }
    QCOMPARE(MirrorFiles::fingerprint(local.path()), MirrorFiles::fingerprint(served.path()));
}

void MirrorParallelTest::survivesALostConnection()
{
    QTemporaryDir served;
    QTemporaryDir local;
    int files = 0;
    QVERIFY(writeServedTree(served.path(), &files));
    // Lies in the same folder as big2.bin, whose download is cut off. Its deletion shows that a
    // file which arrives on a second try does not stop its folder from being cleaned.
    QVERIFY(MirrorFiles::write(local.filePath(QStringLiteral("a/stale.txt")), "stale"));
    FtpServerOptions options = servingRoot(served.path());
    // The drop happens once, so the next try gets the file. Without the limit of one the download
    // would use up its tries and fail, as b.bin does in everyTaskEndsCounted().
    options.extraArguments = {QStringLiteral("--drop-retr"), QStringLiteral("big2.bin"),
                              QStringLiteral("--drop-retr-times"), QStringLiteral("1")};
    PyFtpServer ftp(options);
    QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
    MirrorConfig config = mirrorConfig(ftp, local.path());
    config.transfers = 4;
    config.deleteExtraneous = true;
    MirrorRun run;
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    const MirrorResult &result = capture.results.constFirst();
    QVERIFY2(result.ok, qPrintable(capture.logsAt(LogLevel::Error).join(QLatin1Char('\n'))));
    // The interrupted download counts once, when it succeeds: 42 files, not 43.
    QCOMPARE(result.downloaded, files);
    QCOMPARE(result.deleted, 1);
    const QStringList warnings = capture.logsAt(LogLevel::Warning);
    QCOMPARE(warnings.size(), 1);
    // The text in brackets gives the reason for the loss and may vary, so only the fixed parts
    // before and after it are checked.
    QVERIFY2(
        warnings.constFirst().startsWith(QLatin1String("Connection lost (")) &&
            warnings.constFirst().endsWith(QLatin1String("; connecting again in 1 s, try 1 of 3.")),
        qPrintable(warnings.constFirst()));
    QCOMPARE(MirrorFiles::fingerprint(local.path()), MirrorFiles::fingerprint(served.path()));
}

void MirrorParallelTest::stopLeavesNoPartialFile_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("fileBytes");
    QTest::addColumn<qint64>("stopAt"); // bytes of one file
    QTest::addColumn<int>("throttle");  // bytes a second on each connection
    // At 200000 bytes a second the stop comes after about 1.5 seconds, while a file of 1048576
    // bytes needs more than 5. No download can be complete by then.
    QTest::addRow("one large file on each connection")
        << 4 << 1024 * 1024 << qint64(300000) << 200000;
    // Each connection holds the next small file as well; those are never begun.
    QTest::addRow("small files, the next held by each connection")
        << 8 << 200 * 1024 << qint64(60000) << 40000;
}

void MirrorParallelTest::stopLeavesNoPartialFile()
{
    QFETCH(int, files);
    QFETCH(int, fileBytes);
    QFETCH(qint64, stopAt);
    QFETCH(int, throttle);
    QTemporaryDir served;
    QTemporaryDir local;
    QStringList names;
    for (int i = 0; i < files; ++i) {
        const QString name = QStringLiteral("big%1.bin").arg(i);
        QVERIFY(MirrorFiles::write(served.filePath(name), QByteArray(fileBytes, 'n'), serverTime));
        // The old copy is 12 bytes long, so its size differs from the served file and the run has
        // to fetch it. It also shows later whether the local file was touched before its download
        // was complete.
        QVERIFY(MirrorFiles::write(local.filePath(name), "the old copy"));
        names << name;
    }
    FtpServerOptions options = servingRoot(served.path());
    options.throttle = throttle;
    PyFtpServer ftp(options);
    QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
    MirrorConfig config = mirrorConfig(ftp, local.path());
    config.transfers = 4;
    config.deleteExtraneous = true;
    MirrorRun run;
    // Stopped once a good part of a file has come, when every connection has one in flight.
    run.onProgress = [stopAt](MirrorWorker *worker, const QString &, qint64 done) {
        if (done > stopAt)
            worker->requestStop();
    };
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    const MirrorResult &result = capture.results.constFirst();
    QVERIFY(result.stopped);
    QVERIFY(!result.ok);
    // A download broken off by a stop is not a failure; the run reports it through the stopped
    // flag and leaves this count at zero.
    QCOMPARE(result.failed, 0);
    // The list has to match exactly: a temporary file left behind would add a name, and an old
    // copy removed for a download that never finished would take one away. Single digits in the
    // names keep them in sorted order.
    QCOMPARE(MirrorFiles::tree(local.path()), names);
    for (const QString &name : names)
        QCOMPARE(MirrorFiles::read(local.filePath(name)), QByteArray("the old copy"));
    // Four in both rows. In the row with eight files the other four may be assigned to a
    // connection, but they must not be announced, because their download never begins.
    QCOMPARE(downloadLines(capture).size(), 4);
}

void MirrorParallelTest::oneNameListedTwiceArrivesWhole()
{
    // Two downloads through one temporary file would each take the other's half-written data
    // for their own: a listing that names a file twice, or two names that one case-blind
    // disk takes for the same, must not run them at once.
    const QByteArray data(400000, 'q');
    // The JSON is put together by hand, which works because the data is all 'q' and needs no
    // escaping. The same entry goes into the listing twice, which a real folder could not offer.
    const QByteArray entry =
        R"({"name": "x.bin", "type": "file", "modify": "20240301120000", "data": ")" + data +
        R"("})";
    QTemporaryDir local;
    FtpServerOptions options;
    options.listing = R"({"/": [)" + entry + ", " + entry + "]}";
    // One copy takes about a second at this rate, so if both were started at once they would
    // surely overlap.
    options.throttle = 400000;
    PyFtpServer ftp(options);
    QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
    MirrorConfig config = mirrorConfig(ftp, local.path());
    config.transfers = 4;
    MirrorRun run;
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    QVERIFY2(capture.results.constFirst().ok,
             qPrintable(capture.logsAt(LogLevel::Error).join(QLatin1Char('\n'))));
    QCOMPARE(MirrorFiles::tree(local.path()), QStringList{QStringLiteral("x.bin")});
    // The exact content matters here: two writers on one file could leave the right name with
    // mixed or missing data.
    QCOMPARE(MirrorFiles::read(local.filePath(QStringLiteral("x.bin"))), data);
}

void MirrorParallelTest::largeFolderGetsEveryTime_data()
{
    QTest::addColumn<int>("transfers");
    QTest::addRow("one connection") << 1;
    QTest::addRow("four connections") << 4;
}

// vsftpd lists without times: a folder of more files than one connection should ask the times
// of has them asked over the run's connections, and every file still gets its own.
void MirrorParallelTest::largeFolderGetsEveryTime()
{
    QFETCH(int, transfers);
    QTemporaryDir served;
    QTemporaryDir local;
    // Has to stay above the number of files for which one connection asks the times itself, or the
    // spread over several connections is no longer tested.
    const int files = 1500;
    for (int i = 0; i < files; ++i) {
        // The step of 61 seconds gives every file a time of its own, so a time set on the wrong
        // file shows. f1499 ends up 91439 seconds back, at 10:36:01 on 29 February 2024. The
        // content is the file's number, which tells the files apart as well.
        QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("many/f%1").arg(i)),
                                   QByteArray::number(i), serverTime.addSecs(-61 * i)));
    }
    VsftpdServer ftp(servingRoot(served.path()));
    QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
    MirrorConfig config = mirrorConfig(ftp, local.path());
    config.transfers = transfers;
    MirrorRun run;
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    QVERIFY2(capture.results.constFirst().ok,
             qPrintable(capture.logsAt(LogLevel::Error).join(QLatin1Char('\n'))));
    QCOMPARE(capture.results.constFirst().downloaded, files);
    QCOMPARE(MirrorFiles::fingerprint(local.path()), MirrorFiles::fingerprint(served.path()));
    // Each time is asked once, however the asking was spread.
    const QStringList details = capture.logsAt(LogLevel::Detail);
    // MDTM is the FTP command that asks for one file's time. Exactly 1500 of them means that no
    // file was asked about twice and none was passed over when the work was divided.
    QCOMPARE(
        std::count_if(details.cbegin(), details.cend(),
                      [](const QString &line) { return line.contains(QLatin1String("> MDTM ")); }),
        files);

    const MirrorCapture again = run.sync(config);
    QCOMPARE(again.results.size(), 1);
    QCOMPARE(again.results.constFirst().downloaded, 0);
    QCOMPARE(again.results.constFirst().upToDate, files);
}

// In a folder whose times are asked apart from its listing, a file whose time the server
// refuses arrives unstamped, as from a server without times, and is found current by its size.
void MirrorParallelTest::largeFolderFileWithoutTimeStaysUnstamped()
{
    QTemporaryDir served;
    QTemporaryDir local;
    const int files = 1001;
    for (int i = 0; i < files; ++i) {
        QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("f%1").arg(i)),
                                   QByteArray::number(i), serverTime.addSecs(-61 * i)));
    }
    FtpServerOptions options = servingRoot(served.path());
    // Without MLSD the listing does not carry exact times, so they have to be asked for file by
    // file; that is the path this test needs. The server then refuses the time of f7 alone.
    options.mlsd = false;
    options.extraArguments = {QStringLiteral("--fail-mdtm"), QStringLiteral("f7")};
    PyFtpServer ftp(options);
    QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
    MirrorConfig config = mirrorConfig(ftp, local.path());
    config.transfers = 4;
    // Taken before the run, with two seconds to spare for file systems that store times coarsely.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-2);
    MirrorRun run;
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    QVERIFY2(capture.results.constFirst().ok,
             qPrintable(capture.logsAt(LogLevel::Error).join(QLatin1Char('\n'))));
    QCOMPARE(capture.results.constFirst().downloaded, files);
    QCOMPARE(MirrorFiles::read(local.filePath(QStringLiteral("f7"))), QByteArray("7"));
    // f7 keeps the moment it was written here. Had it been given a neighbour's time, it would lie
    // in 2024 and fall before the start of the run.
    QVERIFY(QFileInfo(local.filePath(QStringLiteral("f7"))).lastModified().toUTC() >= before);
    // The file next to it is the counter-check: f8 gets its own time, 488 seconds before noon,
    // which is 11:51:52. One refused time must not cost the others theirs or shift them by one.
    QCOMPARE(QFileInfo(local.filePath(QStringLiteral("f8"))).lastModified().toUTC(),
             serverTime.addSecs(-61 * 8));

    const MirrorCapture again = run.sync(config);
    QCOMPARE(again.results.size(), 1);
    QCOMPARE(again.results.constFirst().downloaded, 0);
    // f7 is among the 1001 files found current although its local time differs from the server's.
    // Comparing times for it would fetch it again on every run.
    QCOMPARE(again.results.constFirst().upToDate, files);
}

void MirrorParallelTest::stopWhileLimitedLeavesNoPartialFile()
{
    QTemporaryDir served;
    QTemporaryDir local;
    QStringList names;
    for (int i = 0; i < 4; ++i) {
        const QString name = QStringLiteral("big%1.bin").arg(i);
        QVERIFY(MirrorFiles::write(served.filePath(name), QByteArray(256 * 1024, 'n'), serverTime));
        QVERIFY(MirrorFiles::write(local.filePath(name), "the old copy"));
        names << name;
    }
    VsftpdServer ftp(servingRoot(served.path()));
    QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
    MirrorConfig config = mirrorConfig(ftp, local.path());
    config.transfers = 4;
    config.deleteExtraneous = true;
    // 50 KB/s in all, a burst of 10 KB: past the first 30 KB of a file every connection spends
    // nearly all its time waiting for the limiter, the server's bytes held in its socket.
    config.rateLimitKBps = 50;
    MirrorRun run;
    run.onProgress = [](MirrorWorker *worker, const QString &, qint64 done) {
        if (done > 30000)
            worker->requestStop();
    };
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    const MirrorResult &result = capture.results.constFirst();
    QVERIFY(result.stopped);
    QCOMPARE(result.failed, 0);
    // A stop has to end the wait for the limiter as cleanly as it ends a read from the network: no
    // temporary file stays, and nothing is pruned although pruning is on.
    QCOMPARE(MirrorFiles::tree(local.path()), names);
    for (const QString &name : names)
        QCOMPARE(MirrorFiles::read(local.filePath(name)), QByteArray("the old copy"));
}

void MirrorParallelTest::limitedRunMirrorsEverything_data()
{
    addServerRows();
}

void MirrorParallelTest::limitedRunMirrorsEverything()
{
    QFETCH(Server, server);
    QTemporaryDir served;
    QTemporaryDir local;
    int files = 0;
    QVERIFY(writeServedTree(served.path(), &files));
    const auto ftp = makeServer(server, served.path());
    QVERIFY2(ftp->start(), qPrintable(ftp->errorString()));
    const bool tls = server == Server::VsftpdTls;
    MirrorConfig config = mirrorConfig(*ftp, local.path(), tls);
    config.transfers = 4;
    // The tree holds 1250268 bytes, a little over half a second's worth at this limit. The limiter
    // takes part in the run without making the test slow.
    config.rateLimitKBps = 2048;
    MirrorRun run;
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    const MirrorResult &result = capture.results.constFirst();
    QVERIFY2(result.ok, qPrintable(capture.logsAt(LogLevel::Error).join(QLatin1Char('\n'))));
    QCOMPARE(result.downloaded, files);
    // The message names one limit for the whole run, not one for each connection.
    QVERIFY(capture.hasLog(QStringLiteral("Downloads are limited to 2048 KiB/s in all."),
                           LogLevel::Info));
    QCOMPARE(MirrorFiles::fingerprint(local.path()), MirrorFiles::fingerprint(served.path()));
}

void MirrorParallelTest::stopEndsTheWaitToReconnect()
{
    QTemporaryDir served;
    QTemporaryDir local;
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("a.bin")), "a", serverTime));
    QVERIFY(MirrorFiles::write(local.filePath(QStringLiteral("stale.txt")), "stale"));
    FtpServerOptions options = servingRoot(served.path());
    // The drop is not limited to one time here, so a.bin can never arrive and the run is sure to
    // reach the pause before a new connection.
    options.dropRetr = QStringLiteral("a.bin");
    PyFtpServer ftp(options);
    QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
    MirrorConfig config = mirrorConfig(ftp, local.path());
    config.transfers = 1;
    config.deleteExtraneous = true;
    MirrorRun run;
    // Stopped as the first pause before connecting again begins: the run ends stopped, with no
    // further try and nothing deleted.
    run.onLog = [](MirrorWorker *worker, const QString &message, LogLevel) {
        if (message.startsWith(QLatin1String("Connection lost")))
            worker->requestStop();
    };
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    QVERIFY(capture.results.constFirst().stopped);
    QCOMPARE(capture.logsAt(LogLevel::Warning).size(), 1);
    // Position of the line that set off the stop. It is sure to be there: the callback above asks
    // for the stop on no other message, and the run was found stopped.
    const qsizetype lost =
        std::find_if(capture.logs.cbegin(), capture.logs.cend(),
                     [](const auto &line) {
                         return line.first.startsWith(QLatin1String("Connection lost"));
                     }) -
        capture.logs.cbegin();
    // USER opens a login, so a "> USER" after the loss would mean that the run had connected again
    // in spite of the stop.
    for (qsizetype i = lost + 1; i < capture.logs.size(); ++i)
        QVERIFY2(!capture.logs.at(i).first.contains(QLatin1String("> USER")),
                 qPrintable(capture.logs.at(i).first));
    // Covers both sides of the stop: a.bin left no partial data, and stale.txt is still there
    // although extra files were to be deleted.
    QCOMPARE(MirrorFiles::tree(local.path()), QStringList{QStringLiteral("stale.txt")});
}

void MirrorParallelTest::stalledConnectionsAreMadeAgain()
{
    // Nine folders of ten files over ten connections, nine of which stop answering once logged
    // in: each stuck listing or download is given up after the time-out and tried again over a
    // new connection, and every file arrives.
    QTemporaryDir served;
    QTemporaryDir local;
    for (int folder = 0; folder < 9; ++folder) {
        for (int i = 0; i < 10; ++i) {
            const QString path = served.filePath(QStringLiteral("d%1/f%2.txt").arg(folder).arg(i));
            // The letter stands for the folder and the length for the file, from 10 to 19 bytes,
            // so a file that went to the wrong place after a retry shows in the comparison.
            QVERIFY(MirrorFiles::write(path, QByteArray(10 + i, char('a' + folder)), serverTime));
        }
    }
    FtpServerOptions options = servingRoot(served.path());
    options.extraArguments = {QStringLiteral("--stall-connections"), QStringLiteral("9")};
    PyFtpServer ftp(options);
    QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
    MirrorConfig config = mirrorConfig(ftp, local.path());
    config.transfers = 10;
    // Every stuck connection that is given work costs one such wait, so a larger value makes the
    // test slower by that much.
    config.timeout = 2000;
    MirrorRun run;
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    const MirrorResult &result = capture.results.constFirst();
    QVERIFY2(result.ok, qPrintable(capture.logsAt(LogLevel::Error).join(QLatin1Char('\n'))));
    QCOMPARE(result.downloaded, 90);
    QCOMPARE(result.failed, 0);
    const QStringList warnings = capture.logsAt(LogLevel::Warning);
    // Asks for at least one such warning, not for nine, since the number of stuck connections that
    // were given a task is not fixed. The pattern still holds the wording of the first try in
    // full.
    QVERIFY2(!warnings
                  .filter(QRegularExpression(
                      QStringLiteral("^Connection lost \\(.*\\); connecting again in 1 s, "
                                     "try 1 of 3\\.$")))
                  .isEmpty(),
             qPrintable(warnings.join(QLatin1Char('\n'))));
    QCOMPARE(MirrorFiles::fingerprint(local.path()), MirrorFiles::fingerprint(served.path()));
}

void MirrorParallelTest::connectionClosedAfterATaskIsMadeAgain_data()
{
    QTest::addColumn<int>("transfers");
    QTest::addRow("one connection") << 1;
    QTest::addRow("three connections") << 3;
}

void MirrorParallelTest::connectionClosedAfterATaskIsMadeAgain()
{
    // The server hangs up after every completed download: the file has arrived, and the
    // connection is made again for the next one.
    QFETCH(int, transfers);
    QTemporaryDir served;
    QTemporaryDir local;
    for (int i = 0; i < 6; ++i) {
        QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("f%1.txt").arg(i)),
                                   QByteArray(20 + i, 'x'), serverTime));
    }
    // A file in a subfolder makes the run list a second folder as well, so listings have to cope
    // with the closed connections just like downloads.
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("sub/g.txt")), "g", serverTime));
    FtpServerOptions options = servingRoot(served.path());
    options.extraArguments = {QStringLiteral("--close-after-retr")};
    PyFtpServer ftp(options);
    QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
    MirrorConfig config = mirrorConfig(ftp, local.path());
    config.transfers = transfers;
    MirrorRun run;
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    const MirrorResult &result = capture.results.constFirst();
    QVERIFY2(result.ok, qPrintable(result.message + QLatin1Char('\n') +
                                   capture.logsAt(LogLevel::Error).join(QLatin1Char('\n'))));
    // Six files in the root and one in sub. A hang-up after a complete download must neither turn
    // that download into a failure nor have it fetched and counted again.
    QCOMPARE(result.downloaded, 7);
    QCOMPARE(result.failed, 0);
    QCOMPARE(MirrorFiles::fingerprint(local.path()), MirrorFiles::fingerprint(served.path()));
}

void MirrorParallelTest::everyTaskEndsCounted_data()
{
    // The run's only connection drops at every try of b.bin.
    QTest::addColumn<QStringList>("arguments"); // of the server
    QTest::addColumn<int>("downloaded");
    QTest::addColumn<int>("failed");
    QTest::addColumn<QStringList>("errors"); // lines the log must hold
    QTest::addColumn<QStringList>("tree");   // the local folder after the run

    // Logins refused after the first: what was still queued (two files and a folder's listing)
    // fails with b.bin, and no folder is cleaned.
    const QString gone = QStringLiteral("No connection to the server is left.");
    // Only a.txt arrives. The four failures are b.bin, c.txt, d.txt and the listing of /sub. Both
    // old files stay, as neither folder was mirrored completely.
    QTest::addRow("no further login")
        << QStringList{QStringLiteral("--max-logins"), QStringLiteral("1")} << 1 << 4
        << QStringList{QStringLiteral("Failed: /c.txt (%1)").arg(gone),
                       QStringLiteral("Failed: /d.txt (%1)").arg(gone),
                       QStringLiteral("Cannot list '/sub': %1").arg(gone)}
        << QStringList{QStringLiteral("a.txt"), QStringLiteral("stale.txt"), QStringLiteral("sub/"),
                       QStringLiteral("sub/old.txt")};
    // The server still takes logins: the connection is made again for the rest, and only the
    // folder whose file failed is left uncleaned.
    QTest::addRow("logins still taken")
        << QStringList() << 4 << 1 << QStringList()
        << QStringList{QStringLiteral("a.txt"), QStringLiteral("c.txt"),
                       QStringLiteral("d.txt"), QStringLiteral("stale.txt"),
                       QStringLiteral("sub/"),  QStringLiteral("sub/e.txt")};
}

void MirrorParallelTest::everyTaskEndsCounted()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, downloaded);
    QFETCH(int, failed);
    QFETCH(QStringList, errors);
    QFETCH(QStringList, tree);
    // Makes one file entry whose content is its own name, with the moment of serverTime as its
    // time.
    const auto file = [](const QString &name) {
        return QJsonObject{{QStringLiteral("name"), name},
                           {QStringLiteral("type"), QStringLiteral("file")},
                           {QStringLiteral("data"), name},
                           {QStringLiteral("modify"), QStringLiteral("20240301120000")}};
    };
    // The order inside the array matters: a.txt stands before b.bin, so one file has arrived when
    // the connection is lost, and the rest is still waiting.
    const QJsonObject listing{
        {QStringLiteral("/"),
         QJsonArray{file(QStringLiteral("a.txt")), file(QStringLiteral("b.bin")),
                    file(QStringLiteral("c.txt")), file(QStringLiteral("d.txt")),
                    QJsonObject{{QStringLiteral("name"), QStringLiteral("sub")},
                                {QStringLiteral("type"), QStringLiteral("dir")}}}},
        {QStringLiteral("/sub"), QJsonArray{file(QStringLiteral("e.txt"))}}};
    QTemporaryDir local;
    QVERIFY(MirrorFiles::write(local.filePath(QStringLiteral("stale.txt")), "stale"));
    QVERIFY(MirrorFiles::write(local.filePath(QStringLiteral("sub/old.txt")), "old"));
    FtpServerOptions options;
    options.listing = QJsonDocument(listing).toJson();
    options.dropRetr = QStringLiteral("b.bin");
    options.extraArguments = arguments;
    PyFtpServer ftp(options);
    QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
    MirrorConfig config = mirrorConfig(ftp, local.path());
    // With a single connection there is no other one to take over the waiting work, which makes
    // the counts in the rows exact.
    config.transfers = 1;
    config.deleteExtraneous = true;
    MirrorRun run;
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    const MirrorResult &result = capture.results.constFirst();
    QVERIFY(!result.ok);
    QCOMPARE(result.downloaded, downloaded);
    QCOMPARE(result.failed, failed);
    const QStringList logged = capture.logsAt(LogLevel::Error);
    // b.bin is tried several times but may be reported as failed just once. The space after the
    // name belongs to the pattern, as the reason follows it in brackets.
    QVERIFY2(logged.filter(QRegularExpression(QStringLiteral("^Failed: /b\\.bin "))).size() == 1,
             qPrintable(logged.join(QLatin1Char('\n'))));
    // as_const keeps the loop from making a deep copy of the shared list, which a range-for over a
    // non-const Qt container can do.
    for (const QString &error : std::as_const(errors))
        QVERIFY2(logged.contains(error), qPrintable(logged.join(QLatin1Char('\n'))));
    QCOMPARE(MirrorFiles::tree(local.path()), tree);
}

// Starts the tests with a QCoreApplication, so they run without a display. The .moc file is
// included after it because a class with Q_OBJECT defined in a .cpp file needs its generated code
// in the same file.
QTEST_GUILESS_MAIN(MirrorParallelTest)
#include "tst_mirror_parallel.moc"
