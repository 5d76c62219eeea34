// The mirror engine against real FTP servers on loopback: whole runs, the download decisions,
// exclusions, links, the depth limit, the run's endings and the connection test.

#include "FtpServers.h"
#include "MirrorRun.h"
#include "ScriptedFtpServer.h"
#include "TestCertificates.h"
#include "mirror/MirrorWorker.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <memory>

namespace {

// One value stands for one server set-up: which program runs, which listing commands it offers and
// how TLS is used. makeServer() turns it into options, and the data tables hand it to the tests as
// a column, so one test body runs against several servers.
enum class Server
{
    PyMlsd,
    // Without MLSD the listing has to come from LIST, and exact times from MDTM.
    PyList,
    // With MDTM gone as well, no command is left that gives an exact time, so the size has to
    // decide; see the "LIST without MDTM" rows of decides_data().
    PyListNoMdtm,
    // MLSD entries that carry neither size nor time, for the "no facts" rows of decides_data().
    PyBareMlsd,
    Vsftpd,
    PyTls,
    VsftpdTls,
    VsftpdImplicitTls // refusing unprotected data connections
};

// The modification time given to the served files. It is in UTC and in whole seconds, since MLSD
// and MDTM report times in UTC; the virtual listing in skipsLinks() spells the same instant as
// 20240301120000.
const QDateTime serverTime(QDate(2024, 3, 1), QTime(12, 0, 0), Qt::UTC);

// Returns a server that is set up but not started; each caller starts it and checks the outcome.
// Callers declare the temporary folder before the server, so on leaving the test, even through a
// failed check, the server is destroyed first and the folder it serves after it.
std::unique_ptr<FtpServerProcess> makeServer(Server kind, const QString &root,
                                             const QByteArray &listing = {})
{
    FtpServerOptions options;
    options.root = root;
    // Empty in the usual case, where the server shows the real folder; skipsLinks() passes a
    // virtual tree for its MLSD row.
    options.listing = listing;
    // On for the vsftpd kinds too, although connectionTest() expects those to be listed with LIST.
    options.mlsd = kind != Server::PyList && kind != Server::PyListNoMdtm;
    options.mdtm = kind != Server::PyListNoMdtm;
    // Explicit TLS only. For VsftpdImplicitTls this stays false and implicitTls is set instead, so
    // the two ways of starting TLS are not mixed in one server.
    options.tls = kind == Server::PyTls || kind == Server::VsftpdTls;
    options.bareMlsd = kind == Server::PyBareMlsd;
    options.implicitTls = kind == Server::VsftpdImplicitTls;
    // With this set, a run that protected only the control connection could not list or fetch
    // anything, so a passing implicit row also shows that the data connections were encrypted.
    options.requireDataTls = options.implicitTls;
    if (kind == Server::Vsftpd || kind == Server::VsftpdTls || kind == Server::VsftpdImplicitTls)
        return std::make_unique<VsftpdServer>(options);
    return std::make_unique<PyFtpServer>(options);
}

} // namespace

// Qt Test runs initTestCase() once and then each test slot; where a slot with the same name plus
// _data exists, that one runs first and the test runs once per row it added. The class has no data
// members: each test builds its own folders, server and MirrorRun, so tests can be run alone or
// reordered.
class MirrorWorkerTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void mirrorsTreeTwice_data();
    void mirrorsTreeTwice();
    void decides_data();
    void decides();
    void excludes();
    void skipsLinks_data();
    void skipsLinks();
    void stopsAtDepthLimit();
    void failedDownloadKeepsGoing();
    void localFolderCannotBeCreated();
    void rejectedLogin();
    void relativeRemoteFolder();
    void relativeRemoteFolderJoinsTheCurrentOne_data();
    void relativeRemoteFolderJoinsTheCurrentOne();
    void stopWhileIdleIsForgotten();
    void stopDuringFirstLoginIsAStop_data();
    void stopDuringFirstLoginIsAStop();
    void stalledListingSaysItTimedOut();
    void connectionTest_data();
    void connectionTest();
    void warnsWhenDataTravelsUnencrypted_data();
    void warnsWhenDataTravelsUnencrypted();
    void summaryText_data();
    void summaryText();
};

// The TLS tests connect to servers that use these certificates, so trust has to be in place before
// the first of them. A failure here makes Qt Test skip the remaining tests, which gives one clear
// message instead of many failed handshakes.
void MirrorWorkerTest::initTestCase()
{
    const TestCertificates &certificates = TestCertificates::shared();
    QVERIFY2(certificates.isValid(), qPrintable(certificates.error()));
    QVERIFY(certificates.trustInThisProcess());
}

// PyListNoMdtm and PyBareMlsd have no row here, because the test compares the local modification
// times with serverTime to the second and those kinds do not give an exact time.
void MirrorWorkerTest::mirrorsTreeTwice_data()
{
    QTest::addColumn<Server>("server");
    QTest::addRow("pyftpdlib, MLSD") << Server::PyMlsd;
    QTest::addRow("pyftpdlib, LIST and MDTM") << Server::PyList;
    QTest::addRow("vsftpd") << Server::Vsftpd;
    QTest::addRow("pyftpdlib, explicit FTPS") << Server::PyTls;
    QTest::addRow("vsftpd, explicit FTPS") << Server::VsftpdTls;
    QTest::addRow("vsftpd, implicit FTPS") << Server::VsftpdImplicitTls;
}

// The first run fills an empty target and has to fetch everything; the second, with the same
// configuration and no change on either side, has to fetch nothing. The second half therefore
// relies on the files the first half left behind.
void MirrorWorkerTest::mirrorsTreeTwice()
{
    QFETCH(Server, server);
    QTemporaryDir served;
    QTemporaryDir local;
    // The names are ones that break careless code: a space, non-ASCII letters, a leading dash that
    // could be read as an option, and leading dots that must not be taken for the parent folder.
    // The 300 KiB file is far larger than the others, and the progress and status checks below
    // look for it by name.
    const QMap<QString, QByteArray> files{
        {QStringLiteral("a.txt"), QByteArray(1000, 'a')},
        {QStringLiteral("b.bin"), QByteArray(3000, 'b')},
        {QStringLiteral("big.bin"), QByteArray(300 * 1024, 'x')},
        {QStringLiteral("sub dir/ünïcode file.txt"), QByteArray("unicode")},
        {QStringLiteral("sub dir/-leading-dash.txt"), QByteArray("dash")},
        {QStringLiteral("sub dir/deeper/..dots..txt"), QByteArray("dots")},
    };
    // Adds up to 1000 + 3000 + 307200 + 7 + 4 + 4 = 311215 bytes, which the result and the summary
    // line must both report.
    qint64 total = 0;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QVERIFY(MirrorFiles::write(served.filePath(it.key()), it.value(), serverTime));
        total += it.value().size();
    }
    // No file lies below this folder, so it appears locally only if the run creates folders for
    // their own sake. It does not count as a download.
    QVERIFY(QDir().mkpath(served.filePath(QStringLiteral("empty"))));

    const auto ftp = makeServer(server, served.path());
    QVERIFY2(ftp->start(), qPrintable(ftp->errorString()));
    const bool tls = server == Server::PyTls || server == Server::VsftpdTls ||
                     server == Server::VsftpdImplicitTls;
    // This folder does not exist yet, so the run has to create it.
    const QString target = local.filePath(QStringLiteral("mirror"));
    MirrorConfig config = mirrorConfig(*ftp, target, tls);
    // mirrorConfig() is told only that TLS is wanted; the implicit kind needs this flag as well.
    config.implicitTls = server == Server::VsftpdImplicitTls;
    MirrorRun run;

    const MirrorCapture first = run.sync(config);
    // A run has to deliver exactly one result. The check also protects the next line, since
    // constFirst() must not be called on an empty list.
    QCOMPARE(first.results.size(), 1);
    const MirrorResult &r1 = first.results.constFirst();
    // A failed run's own message can be as general as "The mirror did not complete.", so the
    // logged errors are added to say which file failed and why.
    QVERIFY2(r1.ok, qPrintable(r1.message + QLatin1Char('\n') +
                               first.logsAt(LogLevel::Error).join(QLatin1Char('\n'))));
    // QCOMPARE wants both sides to have the same type, hence the cast of the container's size.
    QCOMPARE(r1.downloaded, int(files.size()));
    QCOMPARE(r1.upToDate, 0);
    QCOMPARE(r1.failed, 0);
    QCOMPARE(r1.bytes, total);
    QVERIFY(r1.message.isEmpty());
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString path = QDir(target).filePath(it.key());
        QCOMPARE(MirrorFiles::read(path), it.value());
        // The local copy must carry the server's time, not the moment of the download.
        QCOMPARE(QFileInfo(path).lastModified().toUTC(), serverTime);
    }
    QVERIFY(QFileInfo(QDir(target).filePath(QStringLiteral("empty"))).isDir());
    // Joining the tree into one string lets a single search cover all the paths. No served name
    // contains ".part", so a hit would be a temporary file left behind.
    QVERIFY(!MirrorFiles::tree(target).join(QLatin1Char(' ')).contains(QLatin1String(".part")));

    // The first two states and the last have a fixed place. The transfer state is only searched
    // for, because files in flight together have no fixed order.
    QCOMPARE(first.statuses.constFirst(), qMakePair(RunStatus::Connecting, QString()));
    QCOMPARE(first.statuses.at(1), qMakePair(RunStatus::Connected, QString()));
    QVERIFY(first.statuses.contains(qMakePair(RunStatus::Transferring, QStringLiteral("big.bin"))));
    QCOMPARE(first.statuses.constLast(), qMakePair(RunStatus::Offline, QString()));
    // The displayed speed has to return to zero when the run ends, otherwise it would stay at the
    // last measured value.
    QCOMPARE(first.rates.constLast(), 0.0);
    // A run too short for a rate sample still reports the rate it had.
    QVERIFY(std::any_of(first.rates.cbegin(), first.rates.cend(), [](double r) { return r > 0; }));
    // The start of a file is reported with zero bytes, before any of its data is counted.
    QVERIFY(first.progress.contains(qMakePair(QStringLiteral("big.bin"), qint64(0))));
    // Reports within a file follow its start; with several files in flight they may name another.
    QVERIFY(std::any_of(first.progress.cbegin(), first.progress.cend(),
                        [](const auto &p) { return p.second > 0; }));
    QVERIFY(first.hasLog(QStringLiteral("Mirroring ftp://%1/ -> %2").arg(ftp->host(), target),
                         LogLevel::Info));
    // The log names the full path on the server and, in brackets, the reason for the download.
    // This file also proves that the name's encoding survives into the log.
    QVERIFY(first.hasLog(QStringLiteral("Downloading /sub dir/ünïcode file.txt (new)"),
                         LogLevel::Info));
    // The duration differs from run to run, so it is matched as digits with one decimal. The size
    // text is escaped because its decimal point would otherwise match any character.
    const QRegularExpression summary(
        QStringLiteral("^Finished in \\d+\\.\\d s - 6 downloaded, 0 up to date, 0 deleted, "
                       "0 failed \\(%1\\)\\.$")
            .arg(QRegularExpression::escape(transferSizeText(total))));
    QVERIFY2(summary.match(first.findLog(QStringLiteral("Finished in"))).hasMatch(),
             qPrintable(first.findLog(QStringLiteral("Finished in"))));

    // Holds for the plain FTP rows as well: a job that did not ask for TLS gets no warning about
    // it. warnsWhenDataTravelsUnencrypted() covers the case where the warning is due.
    QCOMPARE(first.hasLog(QStringLiteral("The server would not encrypt data connections; files "
                                         "travel unencrypted."),
                          LogLevel::Warning),
             false);

    // The same MirrorRun is used again, so counters or states carried over from the first run
    // would show up here.
    const MirrorCapture second = run.sync(config);
    QCOMPARE(second.results.size(), 1);
    const MirrorResult &r2 = second.results.constFirst();
    QVERIFY2(r2.ok, qPrintable(r2.message));
    QCOMPARE(r2.downloaded, 0);
    QCOMPARE(r2.upToDate, int(files.size()));
    QCOMPARE(r2.bytes, qint64(0));
    QVERIFY(second.findLog(QStringLiteral("Downloading")).isEmpty());
    // Even a run that transfers nothing has to report a rate, and the last one has to be zero.
    QCOMPARE(second.rates.constLast(), 0.0);
}

// Each row describes one local copy compared with a remote file of 100 bytes dated serverTime, and
// names the reason expected in the log, or an empty text if the copy has to stay. The reason
// matters as much as the download, since it shows which rule made the choice.
void MirrorWorkerTest::decides_data()
{
    QTest::addColumn<Server>("server");
    QTest::addColumn<SyncMode>("mode");
    QTest::addColumn<CompareBy>("compare");
    QTest::addColumn<bool>("localExists");
    QTest::addColumn<int>("localSize");  // the remote file has 100 bytes
    QTest::addColumn<int>("localAge");   // seconds the local copy is older than the remote one
    QTest::addColumn<QString>("reason"); // empty: the local copy stays

    // A positive age makes the local copy older and a negative one makes it newer: 3600 means
    // 11:00:00 and -3600 means 13:00:00, against 12:00:00 on the server.
    const auto row = [](const char *name, Server server, SyncMode mode, CompareBy compare,
                        bool exists, int size, int age, const char *reason) {
        // addRow() takes a printf format, so the name is passed as an argument and a percent sign
        // in it would do no harm.
        QTest::addRow("%s", name) << server << mode << compare << exists << size << age
                                  << QString::fromLatin1(reason);
    };
    const Server mlsd = Server::PyMlsd;
    row("missing locally", mlsd, SyncMode::NewAndChanged, CompareBy::SizeAndTime, false, 0, 0,
        "new");
    // This row and the next fix the tolerance for times: a copy dated 11:59:58 counts as current,
    // one dated 11:59:57 does not.
    row("2 s older stays", mlsd, SyncMode::NewAndChanged, CompareBy::SizeAndTime, true, 100, 2, "");
    row("3 s older is newer", mlsd, SyncMode::NewAndChanged, CompareBy::SizeAndTime, true, 100, 3,
        "newer on server");
    // Only an older copy is out of date. One changed locally after the server's file is left alone
    // as long as the sizes agree.
    row("newer local copy stays", mlsd, SyncMode::NewAndChanged, CompareBy::SizeAndTime, true, 100,
        -3600, "");
    // The times are equal, so 99 against 100 bytes is enough by itself.
    row("size differs", mlsd, SyncMode::NewAndChanged, CompareBy::SizeAndTime, true, 99, 0,
        "size changed");
    row("size only ignores time", mlsd, SyncMode::NewAndChanged, CompareBy::SizeOnly, true, 100,
        3600, "");
    // Being an hour newer does not protect the copy here, because only the size is looked at.
    row("size only sees size", mlsd, SyncMode::NewAndChanged, CompareBy::SizeOnly, true, 99, -3600,
        "size changed");
    row("time only ignores size", mlsd, SyncMode::NewAndChanged, CompareBy::TimeOnly, true, 99, 0,
        "");
    row("time only sees time", mlsd, SyncMode::NewAndChanged, CompareBy::TimeOnly, true, 100, 3600,
        "newer on server");
    // Size and time both differ, and the copy still stays: in this mode mere existence settles the
    // matter.
    row("new only keeps a changed copy", mlsd, SyncMode::NewOnly, CompareBy::SizeAndTime, true, 99,
        3600, "");
    row("new only fetches a missing one", mlsd, SyncMode::NewOnly, CompareBy::SizeAndTime, false, 0,
        0, "new");
    // Size and time both match, so nothing but the mode can cause this download.
    row("full sync fetches a current copy", mlsd, SyncMode::FullSync, CompareBy::SizeAndTime, true,
        100, 0, "full re-sync");
    // The reason is "new", not "full re-sync": a missing file is recognised before the mode is
    // considered.
    row("full sync fetches a missing one", mlsd, SyncMode::FullSync, CompareBy::SizeAndTime, false,
        0, 0, "new");
    row("LIST with MDTM sees time", Server::PyList, SyncMode::NewAndChanged, CompareBy::SizeAndTime,
        true, 100, 3600, "newer on server");
    // The copy is an hour older, yet stays: without an exact time from the server the equal sizes
    // decide.
    row("LIST without MDTM, equal size", Server::PyListNoMdtm, SyncMode::NewAndChanged,
        CompareBy::SizeAndTime, true, 100, 3600, "");
    row("LIST without MDTM, size differs", Server::PyListNoMdtm, SyncMode::NewAndChanged,
        CompareBy::SizeAndTime, true, 99, 0, "size changed");
    // The size is known here, so this is not the "no size or timestamp" case below. The copy stays
    // although it is an hour older and one byte shorter, because a comparison by time does not
    // turn to the size.
    row("LIST without MDTM, time only", Server::PyListNoMdtm, SyncMode::NewAndChanged,
        CompareBy::TimeOnly, true, 99, 3600, "");
    // The copy really is current, but the server gives nothing that could show it. When neither
    // size nor time is known, the file is fetched again rather than assumed to be current.
    row("no facts, size only", Server::PyBareMlsd, SyncMode::NewAndChanged, CompareBy::SizeOnly,
        true, 100, 0, "no size or timestamp available");
    row("no facts, time only", Server::PyBareMlsd, SyncMode::NewAndChanged, CompareBy::TimeOnly,
        true, 100, 0, "no size or timestamp available");
}

// Sets up one remote file and at most one local copy, runs the mirror once and checks the
// counters, the logged reason and the bytes on disk. The bytes are what finally tell a kept copy
// from a replaced one.
void MirrorWorkerTest::decides()
{
    QFETCH(Server, server);
    QFETCH(SyncMode, mode);
    QFETCH(CompareBy, compare);
    QFETCH(bool, localExists);
    QFETCH(int, localSize);
    QFETCH(int, localAge);
    QFETCH(QString, reason);

    QTemporaryDir served;
    QTemporaryDir local;
    // The remote file is all 'r' and the local one all 'l', so the contents tell them apart even
    // when both are 100 bytes long.
    const QByteArray remoteData(100, 'r');
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("f.bin")), remoteData, serverTime));
    const QByteArray localData(localSize, 'l');
    const QString localFile = local.filePath(QStringLiteral("f.bin"));
    // The age is subtracted, so an age of 3 dates the copy 11:59:57. Without an explicit time the
    // copy would be dated now and count as newer in each row.
    if (localExists)
        QVERIFY(MirrorFiles::write(localFile, localData, serverTime.addSecs(-localAge)));

    const auto ftp = makeServer(server, served.path());
    QVERIFY2(ftp->start(), qPrintable(ftp->errorString()));
    MirrorConfig config = mirrorConfig(*ftp, local.path());
    config.syncMode = mode;
    config.compareBy = compare;
    MirrorRun run;
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    const MirrorResult &result = capture.results.constFirst();
    QVERIFY2(result.ok, qPrintable(result.message));

    // The file is then counted as up to date whatever kept it, be it a matching size, a newer copy
    // or the new-only mode.
    if (reason.isEmpty()) {
        QCOMPARE(result.upToDate, 1);
        QCOMPARE(result.downloaded, 0);
        QCOMPARE(MirrorFiles::read(localFile), localData);
    } else {
        QCOMPARE(result.downloaded, 1);
        QVERIFY2(
            capture.hasLog(QStringLiteral("Downloading /f.bin (%1)").arg(reason), LogLevel::Info),
            qPrintable(capture.findLog(QStringLiteral("Downloading"))));
        QCOMPARE(MirrorFiles::read(localFile), remoteData);
    }
}

// Patterns apply to the names of files and folders at any depth and ignore case, and they also
// shield local files from deletion. Of the six served files only keep.txt and sub/kept.txt may
// arrive.
void MirrorWorkerTest::excludes()
{
    QTemporaryDir served;
    QTemporaryDir local;
    for (const char *name :
         {"a.tmp", "keep.txt", "logs/inner.txt", "sub/logs", "sub/x.TMP", "sub/kept.txt"})
        QVERIFY(MirrorFiles::write(served.filePath(QString::fromUtf8(name)), "data", serverTime));
    // Not on the server, so deletion would normally take it, but it matches *.TMP and has to
    // survive.
    QVERIFY(MirrorFiles::write(local.filePath(QStringLiteral("notes.tmp")), "mine"));

    const auto ftp = makeServer(Server::PyMlsd, served.path());
    QVERIFY2(ftp->start(), qPrintable(ftp->errorString()));
    MirrorConfig config = mirrorConfig(*ftp, local.path());
    // Patterns come as a user might type them: the spaces around one are trimmed, and blank ones
    // are ignored instead of matching something. "logs" has to match both the top folder, which is
    // then not entered, and the file sub/logs.
    config.excludes = {QStringLiteral("  *.TMP  "), QString(), QStringLiteral("   "),
                       QStringLiteral("logs")};
    config.deleteExtraneous = true;
    MirrorRun run;
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    QVERIFY2(capture.results.constFirst().ok, qPrintable(capture.results.constFirst().message));
    QCOMPARE(capture.results.constFirst().downloaded, 2);
    // Stays at zero although notes.tmp has no counterpart on the server.
    QCOMPARE(capture.results.constFirst().deleted, 0);

    // The whole tree is compared, so an unwanted extra, such as an empty logs folder, would fail
    // too. Folders are listed with a trailing slash.
    QCOMPARE(MirrorFiles::tree(local.path()),
             QStringList({QStringLiteral("keep.txt"), QStringLiteral("notes.tmp"),
                          QStringLiteral("sub/"), QStringLiteral("sub/kept.txt")}));
    QVERIFY(capture.hasLog(QStringLiteral("Excluded: a.tmp"), LogLevel::Detail));
    QVERIFY(capture.hasLog(QStringLiteral("Excluded: logs"), LogLevel::Detail));
    // The log gives the bare name, without the folder "sub" it lies in.
    QVERIFY(capture.hasLog(QStringLiteral("Excluded: x.TMP"), LogLevel::Detail));
    // Exclusions are the user's own wish, so they belong in the detail log and must not appear at
    // the other levels.
    for (LogLevel level : {LogLevel::Info, LogLevel::Warning, LogLevel::Error})
        QVERIFY(capture.logsAt(level).filter(QStringLiteral("Excluded")).isEmpty());
}

void MirrorWorkerTest::skipsLinks_data()
{
    QTest::addColumn<Server>("server");
    QTest::addRow("pyftpdlib, MLSD") << Server::PyMlsd;
    QTest::addRow("pyftpdlib, LIST") << Server::PyList;
    QTest::addRow("vsftpd") << Server::Vsftpd;
}

// Links are neither followed nor copied, and each one gets a warning. Following folder-link would
// mirror the contents of sub a second time under another name.
void MirrorWorkerTest::skipsLinks()
{
    QFETCH(Server, server);
    QTemporaryDir served;
    QTemporaryDir local;
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("a.txt")), "a", serverTime));
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("sub/b.txt")), "b", serverTime));
    // Stays empty for the LIST rows, which makes the server show the real folder with the real
    // links created below.
    QByteArray listing;
    if (server == Server::PyMlsd) {
        // Stock pyftpdlib follows links in MLSD; a virtual tree lists them as links.
        listing = R"({"/": [{"name": "a.txt", "type": "file", "data": "a",
                             "modify": "20240301120000"},
                            {"name": "file-link", "type": "link", "target": "a.txt"},
                            {"name": "folder-link", "type": "link", "target": "sub"}]})";
    } else {
        // Link targets are relative, so they resolve inside the served folder wherever the
        // temporary folder lies.
        QVERIFY(QFile::link(QStringLiteral("a.txt"), served.filePath(QStringLiteral("file-link"))));
        QVERIFY(QFile::link(QStringLiteral("sub"), served.filePath(QStringLiteral("folder-link"))));
    }
    // A local copy under a link's name is not protected: the link is in neither name set.
    QVERIFY(MirrorFiles::write(local.filePath(QStringLiteral("file-link")), "old"));

    const auto ftp = makeServer(server, served.path(), listing);
    QVERIFY2(ftp->start(), qPrintable(ftp->errorString()));
    MirrorConfig config = mirrorConfig(*ftp, local.path());
    // Needed for the old local file-link to be removed; without it the run would leave the file in
    // place.
    config.deleteExtraneous = true;
    MirrorRun run;
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    QVERIFY2(capture.results.constFirst().ok, qPrintable(capture.results.constFirst().message));

    // Skipped links are warnings, unlike excluded names, because the user did not ask for them to
    // be left out.
    QVERIFY(capture.hasLog(QStringLiteral("Skipping symlink 'file-link'."), LogLevel::Warning));
    QVERIFY(capture.hasLog(QStringLiteral("Skipping symlink 'folder-link'."), LogLevel::Warning));
    QVERIFY(!QFileInfo::exists(local.filePath(QStringLiteral("folder-link"))));
    QVERIFY(!QFileInfo::exists(local.filePath(QStringLiteral("file-link"))));
    // Only the old file-link goes. The file it points to on the server, a.txt, is mirrored as
    // usual.
    QCOMPARE(capture.results.constFirst().deleted, 1);
    QVERIFY(QFileInfo::exists(local.filePath(QStringLiteral("a.txt"))));
}

// The walk enters at most 64 folders below the start. A limit like this keeps a server whose
// folders never end from holding the run for ever.
void MirrorWorkerTest::stopsAtDepthLimit()
{
    QTemporaryDir served;
    QTemporaryDir local;
    QString path;
    // Builds /d, /d/d and so on, 70 levels deep, with one f.txt in each, so the number of
    // downloads equals the number of levels visited.
    for (int depth = 1; depth <= 70; ++depth) {
        path += QStringLiteral("/d");
        QVERIFY(
            MirrorFiles::write(served.path() + path + QStringLiteral("/f.txt"), "f", serverTime));
    }
    const auto ftp = makeServer(Server::PyMlsd, served.path());
    QVERIFY2(ftp->start(), qPrintable(ftp->errorString()));
    MirrorRun run;
    const MirrorCapture capture = run.sync(mirrorConfig(*ftp, local.path()));
    QCOMPARE(capture.results.size(), 1);
    const MirrorResult &result = capture.results.constFirst();
    // Reaching the limit does not fail the run. ok stays true, and the gap is reported through
    // skipped and incomplete().
    QVERIFY2(result.ok, qPrintable(result.message));
    QCOMPARE(result.downloaded, 64);
    // The folder left out is part of the server not mirrored, which the run must not hide.
    QCOMPARE(result.skipped, 1);
    QVERIFY(result.incomplete());

    // The deepest folder that is still mirrored. Its own file is there, its subfolder is not even
    // created.
    const QString at64 = local.path() + QStringLiteral("/d").repeated(64);
    QVERIFY(QFileInfo::exists(at64 + QStringLiteral("/f.txt")));
    QVERIFY(!QFileInfo::exists(at64 + QStringLiteral("/d")));
    QVERIFY(capture.hasLog(QStringLiteral("Maximum depth reached, skipping '%1'.")
                               .arg(QStringLiteral("/d").repeated(65)),
                           LogLevel::Warning));
}

// One refused file must not cost the others. The run goes on, counts the failure and ends as an
// error that is distinct from a stop.
void MirrorWorkerTest::failedDownloadKeepsGoing()
{
    QTemporaryDir served;
    QTemporaryDir local;
    for (const char *name : {"a.txt", "b.txt", "c.txt"})
        QVERIFY(MirrorFiles::write(served.filePath(QString::fromLatin1(name)), "new", serverTime));
    // Twelve bytes against three on the server, so the file is due for a download and the failure
    // is bound to occur.
    QVERIFY(MirrorFiles::write(local.filePath(QStringLiteral("b.txt")), "the old copy"));

    FtpServerOptions options = servingRoot(served.path());
    options.failRetr = QStringLiteral("b.txt");
    PyFtpServer ftp(options);
    QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
    MirrorConfig config = mirrorConfig(ftp, local.path());
    // Deletion is switched on to show that a file that failed to arrive is not mistaken for one
    // gone from the server.
    config.deleteExtraneous = true;
    MirrorRun run;
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    const MirrorResult &result = capture.results.constFirst();
    QVERIFY(!result.ok);
    QVERIFY(!result.stopped);
    QCOMPARE(result.failed, 1);
    QCOMPARE(result.downloaded, 2);
    QCOMPARE(result.message, QStringLiteral("The mirror did not complete."));
    // The status text is empty here, unlike after a refused login, where it repeats the message.
    QCOMPARE(capture.statuses.constLast(), qMakePair(RunStatus::Error, QString()));
    // One failed file gives exactly one error line, with its path and the reason in brackets.
    QCOMPARE(capture.logsAt(LogLevel::Error).filter(QStringLiteral("Failed: /b.txt (")).size(), 1);
    // The failed file still counts as present on the server: its old copy is kept.
    QCOMPARE(MirrorFiles::read(local.filePath(QStringLiteral("b.txt"))),
             QByteArray("the old copy"));
    QCOMPARE(MirrorFiles::read(local.filePath(QStringLiteral("c.txt"))), QByteArray("new"));
    // The closing line then begins with "Failed after" in place of "Finished in".
    QVERIFY(!capture.findLog(QStringLiteral("Failed after")).isEmpty());
}

// The local folder is checked before the server is contacted, so a bad path costs no connection.
void MirrorWorkerTest::localFolderCannotBeCreated()
{
    QTemporaryDir local;
    // A plain file stands where a folder would be needed. Creating a folder below it fails
    // whatever rights the user has, which makes the test independent of the account it runs under.
    QVERIFY(MirrorFiles::write(local.filePath(QStringLiteral("file")), "x"));
    MirrorConfig config;
    config.host = QStringLiteral("127.0.0.1");
    // No server is started for this test. The run has to end before the address matters, and the
    // empty status list below confirms that it did not start to connect.
    config.port = 1;
    config.localDir = local.filePath(QStringLiteral("file/below"));
    MirrorRun run;
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    const QString message =
        QStringLiteral("Cannot create the local folder '%1'").arg(config.localDir);
    QCOMPARE(capture.results.constFirst().message, message);
    QVERIFY(!capture.results.constFirst().ok);
    QVERIFY(capture.hasLog(message, LogLevel::Error));
    QVERIFY(capture.statuses.isEmpty());
    QVERIFY(capture.findLog(QStringLiteral("Finished in")).isEmpty());
}

void MirrorWorkerTest::rejectedLogin()
{
    QTemporaryDir local;
    PyFtpServer ftp;
    QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
    // A run that never got in leaves no folder of its own behind, nor the folders above it
    // that it made; one that was there stays.
    MirrorConfig config = mirrorConfig(ftp, local.filePath(QStringLiteral("new/mirror")));
    config.password = QStringLiteral("wrong");
    MirrorRun run;
    const MirrorCapture capture = run.sync(config);
    // Checking the upper folder covers both, as the lower one cannot exist without it.
    QVERIFY(!QFileInfo::exists(local.filePath(QStringLiteral("new"))));
    QVERIFY(QFileInfo(local.path()).isDir());
    QCOMPARE(capture.results.size(), 1);
    const MirrorResult &result = capture.results.constFirst();
    QVERIFY(!result.ok);
    QCOMPARE(
        result.message,
        QStringLiteral(
            "Login refused: 530 Authentication failed. Check the job's user name and password."));
    // The status carries the full message too, so the cause can be shown without waiting for the
    // result.
    QCOMPARE(
        capture.statuses.constLast(),
        qMakePair(RunStatus::Error, QStringLiteral("Login refused: 530 Authentication failed. "
                                                   "Check the job's user name and password.")));
    QVERIFY(capture.findLog(QStringLiteral("Finished in")).isEmpty());
    // The log shows the commands sent, and the password is part of one of them. It must not appear
    // at any level.
    for (const auto &line : capture.logs)
        QVERIFY2(!line.first.contains(QLatin1String("wrong")), qPrintable(line.first));
}

// A folder given without a leading slash is relative to where the login lands. Every path the
// run sends must name the entry that was listed, not one further down of equal size.
void MirrorWorkerTest::relativeRemoteFolder()
{
    QTemporaryDir served;
    QTemporaryDir local;
    // pub/x and pub/pub/x have equal sizes but different contents, and so do the two files named
    // y. If the run changed into pub and then asked for "pub/x", it would get BBBB instead of
    // AAAA, with the right size and no error, so only the contents can reveal it.
    const QMap<QString, QByteArray> files{{QStringLiteral("pub/x"), "AAAA"},
                                          {QStringLiteral("pub/sub/y"), "CCCC"},
                                          {QStringLiteral("pub/pub/x"), "BBBB"},
                                          {QStringLiteral("pub/pub/sub/y"), "DDDD"}};
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        QVERIFY(MirrorFiles::write(served.filePath(it.key()), it.value(), serverTime));

    PyFtpServer ftp(servingRoot(served.path()));
    QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
    MirrorConfig config = mirrorConfig(ftp, local.path());
    config.remoteDir = QStringLiteral("pub");
    MirrorRun run;
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    const MirrorResult &result = capture.results.constFirst();
    QVERIFY2(result.ok,
             qPrintable(result.message + capture.logsAt(LogLevel::Error).join(QLatin1Char('\n'))));
    QCOMPARE(result.downloaded, 4);
    // mid(4) removes "pub/", the folder being mirrored, from the served path: pub/pub/x has to
    // arrive as pub/x.
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        QCOMPARE(MirrorFiles::read(local.filePath(it.key().mid(4))), it.value());
    // The login lands in the root, so "pub" becomes /pub, and the log shows absolute paths from
    // then on.
    QVERIFY(capture.hasLog(QStringLiteral("Downloading /pub/x (new)"), LogLevel::Info));
    QVERIFY(capture.hasLog(QStringLiteral("Downloading /pub/pub/sub/y (new)"), LogLevel::Info));
    QVERIFY(
        capture.hasLog(QStringLiteral("Mirroring ftp://%1/pub -> %2").arg(ftp.host(), local.path()),
                       LogLevel::Info));
}

// Each row gives the reply to PWD and the one CWD that has to follow from it. The slash case and
// the root case both guard the join: neither may give a doubled slash such as /home/u//pub or
// //pub.
void MirrorWorkerTest::relativeRemoteFolderJoinsTheCurrentOne_data()
{
    QTest::addColumn<QByteArray>("pwdReply");
    QTest::addColumn<QByteArray>("cwd"); // empty: the run fails before it lists anything
    QTest::addRow("home folder") << QByteArray("257 \"/home/u\" is current\r\n")
                                 << QByteArray("CWD /home/u/pub");
    QTest::addRow("home folder with a slash")
        << QByteArray("257 \"/home/u/\" is current\r\n") << QByteArray("CWD /home/u/pub");
    QTest::addRow("server root") << QByteArray("257 \"/\"\r\n") << QByteArray("CWD /pub");
    QTest::addRow("refused") << QByteArray("550 Not now\r\n") << QByteArray();
    // The reply code is a success, but no quoted path follows, so it is treated like a refusal.
    QTest::addRow("no folder named") << QByteArray("257 somewhere\r\n") << QByteArray();
}

// A scripted server is used because the exact commands matter, and because the PWD replies are
// chosen freely per row. Its FEAT reply names no features, so the run lists with LIST, and the
// folder it gets is empty.
void MirrorWorkerTest::relativeRemoteFolderJoinsTheCurrentOne()
{
    QFETCH(QByteArray, pwdReply);
    QFETCH(QByteArray, cwd);
    ScriptedFtpServer server("220 Ready\r\n", {{"USER", "331 Password required\r\n"},
                                               {"PASS", "230 Logged in\r\n"},
                                               {"FEAT", "211 None\r\n"},
                                               {"PWD", pwdReply},
                                               {"CWD", "250 OK\r\n"},
                                               {"TYPE I", "200 Binary\r\n"},
                                               {"EPSV", "229 Extended (|||%EPSV%|)\r\n"},
                                               {"LIST -a", "150 Here\r\n", "", "226 Done\r\n"}});
    QVERIFY(server.start());
    QTemporaryDir local;
    MirrorConfig config = scriptedMirrorConfig(server.port(), local.path());
    config.remoteDir = QStringLiteral("pub");
    MirrorRun run;
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    const MirrorResult &result = capture.results.constFirst();
    QList<QByteArray> cwds;
    // The commands the server received are the evidence here; the result alone would not show
    // which path was asked for.
    for (const QByteArray &command : server.commands()) {
        if (command.startsWith("CWD"))
            cwds << command;
    }
    if (!cwd.isEmpty()) {
        QVERIFY2(result.ok, qPrintable(result.message));
        // Exactly one CWD, with the joined absolute path. A second one would mean the folder was
        // entered step by step or tried twice.
        QCOMPARE(cwds, QList<QByteArray>{cwd});
        return;
    }
    // With no known login folder, the run gives up instead of guessing a path, since a wrong guess
    // could mirror a different folder. No CWD may have been sent.
    QVERIFY(!result.ok);
    QVERIFY2(result.message.startsWith(
                 QStringLiteral("The server did not say which folder is current: ")),
             qPrintable(result.message));
    QCOMPARE(capture.statuses.constLast(), qMakePair(RunStatus::Error, result.message));
    QVERIFY(cwds.isEmpty());
}

// A stop applies to the run in progress. One asked for while nothing runs has to be dropped when
// the next run begins, or that run would end before doing any work.
void MirrorWorkerTest::stopWhileIdleIsForgotten()
{
    QTemporaryDir served;
    QTemporaryDir local;
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("a.txt")), "a", serverTime));
    PyFtpServer ftp(servingRoot(served.path()));
    QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
    MirrorRun run;
    run.worker()->requestStop();
    const MirrorCapture capture = run.sync(mirrorConfig(ftp, local.path()));
    QCOMPARE(capture.results.size(), 1);
    QVERIFY(capture.results.constFirst().ok);
    QVERIFY(!capture.results.constFirst().stopped);
    QCOMPARE(capture.results.constFirst().downloaded, 1);
}

// One row for each point of the login where the server can fall silent. PWD is among them because
// a relative remote folder makes the login ask for the current one.
void MirrorWorkerTest::stopDuringFirstLoginIsAStop_data()
{
    QTest::addColumn<QByteArray>("silentAt"); // the command whose reply never comes
    QTest::addRow("user name") << QByteArray("USER");
    QTest::addRow("password") << QByteArray("PASS");
    QTest::addRow("login folder") << QByteArray("PWD");
}

// A server that goes silent during the login: the user's stop ends the run as stopped, like a
// stop anywhere else, and not as a failed login.
void MirrorWorkerTest::stopDuringFirstLoginIsAStop()
{
    QFETCH(QByteArray, silentAt);
    QList<ScriptedExchange> login{{"USER", "331 Password required\r\n"},
                                  {"PASS", "230 Logged in\r\n"},
                                  {"FEAT", "211 None\r\n"},
                                  {"PWD", "257 \"/\"\r\n"}};
    // Replaces the reply of the chosen step; the steps after it stay in the script but are not
    // reached.
    for (ScriptedExchange &step : login) {
        if (step.command == silentAt)
            step.reply = "%MUTE%";
    }
    ScriptedFtpServer server("220 Ready\r\n", login);
    QVERIFY(server.start());
    QTemporaryDir local;
    // A folder below the login folder, so that the login asks where that is; a time-out far
    // beyond the test, so that only the stop can end the wait.
    MirrorConfig config = scriptedMirrorConfig(server.port(), local.path());
    config.remoteDir = QStringLiteral("pub");
    config.timeout = 30000;

    MirrorRun run;
    // The log line of the sent command is the trigger, so the stop arrives while that very step is
    // under way, and no timer is needed. The callback has to be set before sync(), which delivers
    // the log while it runs.
    run.onLog = [&](MirrorWorker *worker, const QString &message, LogLevel) {
        if (message.contains(QStringLiteral("> ") + QString::fromLatin1(silentAt)))
            worker->requestStop();
    };
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    const MirrorResult &result = capture.results.constFirst();
    QVERIFY(result.stopped);
    QVERIFY(!result.ok);
    QCOMPARE(result.message, QStringLiteral("Stopped at your request."));
    // A stop is the user's choice, so nothing may be logged as an error.
    QCOMPARE(capture.logsAt(LogLevel::Error), QStringList());
    // The silent command has to be the last one the server saw: no later step and no second login.
    // left() cuts off the argument, such as the user name after USER.
    QCOMPARE(server.commands().constLast().left(silentAt.size()), silentAt);
}

// A folder whose CWD is never answered: the connection is made again, and the warning says why,
// a time-out, not a refusal of the folder, which would not be tried again at all.
void MirrorWorkerTest::stalledListingSaysItTimedOut()
{
    // The root folder is entered and listed normally and contains one folder, sub. The silence
    // comes only when the run changes into it, well after a successful login.
    ScriptedFtpServer server(
        "220 Ready\r\n",
        {{"USER", "331 Password required\r\n"},
         {"PASS", "230 Logged in\r\n"},
         {"FEAT", "211 None\r\n"},
         {"CWD", "250 OK\r\n"},
         // From the first on, for every later one.
         {"CWD /sub", "%MUTE%"},
         {"TYPE I", "200 Binary\r\n"},
         {"EPSV", "229 Extended (|||%EPSV%|)\r\n"},
         {"LIST -a", "150 Here\r\n", "drwxr-xr-x 2 u g 0 Jan 01 2024 sub\r\n", "226 Done\r\n"}});
    QVERIFY(server.start());
    QTemporaryDir local;
    MirrorConfig config = scriptedMirrorConfig(server.port(), local.path());
    // One second keeps the test short, as this time-out has to expire for real.
    config.timeout = 1000;
    MirrorRun run;
    // Stops the run at the first warning. Otherwise it would connect again, stall at the same
    // folder and work through its remaining tries.
    run.onLog = [](MirrorWorker *worker, const QString &message, LogLevel) {
        if (message.startsWith(QStringLiteral("Connection lost")))
            worker->requestStop();
    };
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    QVERIFY(capture.results.constFirst().stopped);
    const QStringList lost =
        capture.logsAt(LogLevel::Warning).filter(QStringLiteral("Connection lost"));
    // The whole list is compared, so this also checks that the warning came once, with the first
    // wait of 1 s and the first of three tries.
    QCOMPARE(lost, QStringList{QStringLiteral("Connection lost (Timed out waiting for a server "
                                              "reply); connecting again in 1 s, try 1 of 3.")});
}

// Twelve items are the nine files and three folders that the test creates in pub, so folders count
// as well. The listing mode in the message tells the user which command the server supports.
void MirrorWorkerTest::connectionTest_data()
{
    QTest::addColumn<Server>("server");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("remoteDir");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message");
    const QString twelve = QStringLiteral("Connected. '/pub' contains 12 items. Listing mode: %1.");
    QTest::addRow("MLSD server") << Server::PyMlsd << QStringLiteral("secret")
                                 << QStringLiteral("/pub") << true
                                 << twelve.arg(QStringLiteral("MLSD"));
    QTest::addRow("LIST server") << Server::Vsftpd << QString() << QStringLiteral("/pub") << true
                                 << twelve.arg(QStringLiteral("LIST"));
    QTest::addRow("FTPS") << Server::PyTls << QStringLiteral("secret") << QStringLiteral("/pub")
                          << true << twelve.arg(QStringLiteral("MLSD"));
    QTest::addRow("implicit FTPS")
        << Server::VsftpdImplicitTls << QString() << QStringLiteral("/pub") << true
        << twelve.arg(QStringLiteral("LIST"));
    QTest::addRow("wrong password")
        << Server::PyMlsd << QStringLiteral("wrong") << QStringLiteral("/pub") << false
        << QStringLiteral(
               "Login refused: 530 Authentication failed. Check the job's user name and password.");
    // The login succeeds here and only the folder is wrong, so the message names the folder and
    // not the password.
    QTest::addRow("missing folder")
        << Server::PyMlsd << QStringLiteral("secret") << QStringLiteral("/nope") << false
        << QStringLiteral("Cannot change to remote directory '/nope'");
}

void MirrorWorkerTest::connectionTest()
{
    QFETCH(Server, server);
    QFETCH(QString, password);
    QFETCH(QString, remoteDir);
    QFETCH(bool, ok);
    QFETCH(QString, message);

    QTemporaryDir served;
    QTemporaryDir local;
    for (int i = 0; i < 9; ++i)
        QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("pub/file%1.txt").arg(i)), "x"));
    for (int i = 0; i < 3; ++i)
        QVERIFY(QDir().mkpath(served.filePath(QStringLiteral("pub/folder%1").arg(i))));
    const auto ftp = makeServer(server, served.path());
    QVERIFY2(ftp->start(), qPrintable(ftp->errorString()));
    // The local folder is one that does not exist, so the test can see whether it gets created.
    MirrorConfig config =
        mirrorConfig(*ftp, local.filePath(QStringLiteral("never")), server == Server::PyTls);
    // Implicit TLS alone, as a hand-edited settings file may have it, is still TLS.
    config.implicitTls = server == Server::VsftpdImplicitTls;
    // The plain vsftpd row keeps the password set by mirrorConfig(); the other rows use their own,
    // which is how the wrong one gets in.
    if (server != Server::Vsftpd)
        config.password = password;
    config.remoteDir = remoteDir;

    MirrorRun run;
    const MirrorCapture capture = run.test(config);
    QCOMPARE(capture.tests.size(), 1);
    QCOMPARE(capture.tests.constFirst(), qMakePair(ok, message));
    QCOMPARE(capture.statuses.constFirst(), qMakePair(RunStatus::Connecting, QString()));
    // Success ends offline with no text; failure ends in the error state with the same message as
    // the test result.
    QCOMPARE(capture.statuses.constLast(),
             qMakePair(ok ? RunStatus::Offline : RunStatus::Error, ok ? QString() : message));
    // A connection test must leave no trace of a mirror run: no result, no progress, no rate and
    // no local folder.
    QVERIFY(capture.results.isEmpty());
    QVERIFY(capture.progress.isEmpty());
    QVERIFY(capture.rates.isEmpty());
    QVERIFY(!QFileInfo::exists(config.localDir));
}

void MirrorWorkerTest::warnsWhenDataTravelsUnencrypted_data()
{
    QTest::addColumn<bool>("refuseProt");
    QTest::addRow("data protected") << false;
    QTest::addRow("protection refused") << true;
}

// The server accepts TLS for the control connection but, in one row, refuses PROT, the command
// that asks for encrypted data connections. The run goes on and succeeds in both rows, so the
// warning is the only sign that file contents travel in the clear.
void MirrorWorkerTest::warnsWhenDataTravelsUnencrypted()
{
    QFETCH(bool, refuseProt);
    QTemporaryDir served;
    QTemporaryDir local;
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("a.txt")), "a", serverTime));
    FtpServerOptions options = servingRoot(served.path());
    options.tls = true;
    options.refuseProt = refuseProt;
    PyFtpServer ftp(options);
    QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
    MirrorRun run;
    const MirrorCapture capture = run.sync(mirrorConfig(ftp, local.path(), true));
    QCOMPARE(capture.results.size(), 1);
    QVERIFY2(capture.results.constFirst().ok, qPrintable(capture.results.constFirst().message));
    // Compared with the flag itself, so the warning must appear in one row and be absent in the
    // other.
    QCOMPARE(capture.hasLog(QStringLiteral("The server would not encrypt data connections; files "
                                           "travel unencrypted."),
                            LogLevel::Warning),
             refuseProt);
}

// Units step at 1024, not 1000: 1023 stays in bytes, 1536 / 1024 gives 1.5 KiB, and 1048576 is
// exactly 1024 * 1024. Bytes are shown without a decimal, the larger units with one.
void MirrorWorkerTest::summaryText_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("summary");
    QTest::addRow("bytes") << qint64(1023)
                           << QStringLiteral("2 NEW · 5 SAME · 1 DEL · 0 FAIL · 1023 B");
    QTest::addRow("kilobytes") << qint64(1536)
                               << QStringLiteral("2 NEW · 5 SAME · 1 DEL · 0 FAIL · 1.5 KiB");
    QTest::addRow("one megabyte") << qint64(1048576)
                                  << QStringLiteral("2 NEW · 5 SAME · 1 DEL · 0 FAIL · 1.0 MiB");
    QTest::addRow("nothing") << qint64(0)
                             << QStringLiteral("2 NEW · 5 SAME · 1 DEL · 0 FAIL · 0 B");
}

// Needs no server, because runSummary() works from the result alone. failed is not set here, so
// the "0 FAIL" in each expected text also relies on it starting at zero.
void MirrorWorkerTest::summaryText()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, summary);
    MirrorResult result;
    result.downloaded = 2;
    result.upToDate = 5;
    result.deleted = 1;
    result.bytes = bytes;
    QCOMPARE(runSummary(result), summary);
}

// Runs the tests with an event loop but without a display, so they also work on a machine with no
// screen. The moc output is included below because the class with Q_OBJECT is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(MirrorWorkerTest)
#include "tst_mirror.moc"
