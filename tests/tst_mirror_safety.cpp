// What the mirror engine must never do to the user's disk: prune through links, prune after a
// failed listing, a lost connection or a stop, or follow a server's name outside the folder.

#include "FtpServers.h"
#include "MirrorRun.h"
#include "ScriptedFtpServer.h"
#include "ServedTree.h"
#include "mirror/MirrorWorker.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {
// An instant in UTC, so the tests do not depend on the time zone of the machine. It is the same
// moment as the "20240301120000" that fileEntry() lists. A local copy written with this time and
// the served size counts as up to date, and many rows below rely on that to keep a file from being
// fetched again.
const QDateTime serverTime(QDate(2024, 3, 1), QTime(12, 0, 0), Qt::UTC);

// Builds one file of a scripted listing as JSON; the caller puts it in the array kept under its
// folder's path. The default content serves names that must not be fetched, so a test that lets
// one through leaves a file on disk that the tree comparison reports. Files that should arrive
// pass their own data, such as "fine", whose 4 bytes turn up again in a run summary.
QJsonObject fileEntry(const QString &name, const QString &data = QStringLiteral("pwned"))
{
    return QJsonObject{{QStringLiteral("name"), name},
                       {QStringLiteral("type"), QStringLiteral("file")},
                       {QStringLiteral("data"), data},
                       {QStringLiteral("modify"), QStringLiteral("20240301120000")}};
}
} // namespace

// Qt Test runs the private slots in the order they are declared. A slot X_data fills a table
// first, and X then runs once per row and reads the columns back with QFETCH by name and type, so
// a renamed or retyped column must change in both. The class has no data members: each test builds
// its own temporary folders, server and MirrorRun, and no row depends on one before it.
class MirrorSafetyTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void prunes_data();
    void prunes();
    void neverPrunes_data();
    void neverPrunes();
    void localLinksSteerNothingOutside();
    void unreadableListingStopsPruning_data();
    void unreadableListingStopsPruning();
    void prunesOnlyWhatTheServerConfirmsGone_data();
    void prunesOnlyWhatTheServerConfirmsGone();
    void unreadableFolderOnVsftpdKeepsItsCopies();
    void skipsUnsafeNames_data();
    void skipsUnsafeNames();
    void countsWhatItCouldNotMirror_data();
    void countsWhatItCouldNotMirror();
    void oneRunAtATimePerFolder_data();
    void oneRunAtATimePerFolder();
    void temporaryFileTakesNoListedName_data();
    void temporaryFileTakesNoListedName();
    void skippedNameKeepsItsLocalNamesake_data();
    void skippedNameKeepsItsLocalNamesake();
    void vanishedFolderKeepsWhatIsNeverDeleted_data();
    void vanishedFolderKeepsWhatIsNeverDeleted();
    void invalidExclusionStopsTheRun_data();
    void invalidExclusionStopsTheRun();
    void settingsARunCannotKeepToStopIt_data();
    void settingsARunCannotKeepToStopIt();
    void exclusionsMatchPaths_data();
    void exclusionsMatchPaths();
    void guardsHoldBackEveryDeletion_data();
    void guardsHoldBackEveryDeletion();
    void previewChangesNothing();
};

// The expected numbers belong to the local tree that prunes() builds. The recursive run deletes 7:
// b.txt, .hidden, linkfile, linkdir, dangling, old/x.txt and old/escape. The flat run deletes 4:
// b.txt, .hidden, linkfile and dangling. The folder "old" is not counted itself, as deleted counts
// files and links.
void MirrorSafetyTest::prunes_data()
{
    QTest::addColumn<ServedTree::Protocol>("protocol");
    QTest::addColumn<bool>("recursive");
    QTest::addColumn<int>("deleted");
    // Compared with MirrorFiles::tree() as a whole list, so the names must stand in sorted order.
    // A folder ends in "/", while a link is listed without one even when it points to a folder, as
    // "linkdir" and "old/escape" show.
    QTest::addColumn<QStringList>("left");
    for (const auto &[protocol, name] : servedProtocols()) {
        // "old" goes with its two entries, a file and a link.
        QTest::addRow("recursive, %s", name)
            << protocol << true << 7
            << QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt.part"),
                           QStringLiteral("keep/"), QStringLiteral("keep/k.txt"),
                           QStringLiteral("notes.tmp")};
        // Without recursion no folder is pruned, and a link to a folder counts as a folder.
        QTest::addRow("not recursive, %s", name)
            << protocol << false << 4
            << QStringList{QStringLiteral("a.txt"),    QStringLiteral("b.txt.part"),
                           QStringLiteral("linkdir"),  QStringLiteral("notes.tmp"),
                           QStringLiteral("old/"),     QStringLiteral("old/escape"),
                           QStringLiteral("old/x.txt")};
    }
}

void MirrorSafetyTest::prunes()
{
    QFETCH(ServedTree::Protocol, protocol);
    QFETCH(bool, recursive);
    QFETCH(int, deleted);
    QFETCH(QStringList, left);

    QTemporaryDir served;
    QTemporaryDir base;
    // a.txt lies on both sides with the same content and time, so it must survive the pruning. It
    // shows that the run compares names with the listing and does not just empty the folder.
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("a.txt")), "a", serverTime));
    // keep/k.txt is on the server only. It shows up in the recursive rows and is missing from the
    // flat ones, which proves that the recursive switch reached the worker.
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("keep/k.txt")), "k", serverTime));

    // The link targets lie beside the mirror and not in it. A deletion that followed a link would
    // then do its damage where the last two checks of this test look for it.
    const QString outside = base.filePath(QStringLiteral("outside"));
    QVERIFY(MirrorFiles::write(outside + QStringLiteral("/precious.txt"), "precious"));
    QVERIFY(MirrorFiles::write(outside + QStringLiteral("/dir/inner.txt"), "inner"));
    const QString mirror = base.filePath(QStringLiteral("mirror"));
    const QDir local(mirror);
    // Two of these names must survive a pruning that takes the rest: b.txt.part because of its
    // ending, notes.tmp because of the exclusion. The dot in .hidden gives no protection, so a
    // directory scan that left hidden files out would get the count wrong. Writing old/x.txt also
    // creates "old", which the link made below needs.
    for (const char *name : {"b.txt", "b.txt.part", "notes.tmp", ".hidden", "old/x.txt"})
        QVERIFY(MirrorFiles::write(local.filePath(QString::fromLatin1(name)), "local"));
    QVERIFY(MirrorFiles::write(local.filePath(QStringLiteral("a.txt")), "a", serverTime));
    // This link sits inside a folder that vanishes as a whole. Removing "old" has to take away the
    // link itself and not descend through it, or inner.txt outside the mirror would be lost.
    QVERIFY(QFile::link(outside + QStringLiteral("/dir"),
                        local.filePath(QStringLiteral("old/escape"))));
    QVERIFY(QFile::link(outside + QStringLiteral("/precious.txt"),
                        local.filePath(QStringLiteral("linkfile"))));
    QVERIFY(
        QFile::link(outside + QStringLiteral("/dir"), local.filePath(QStringLiteral("linkdir"))));
    // The target does not exist. QFileInfo::exists() follows links and returns false for such an
    // entry, so code that asks it before deleting would leave the link behind and the count would
    // be one short.
    QVERIFY(QFile::link(base.filePath(QStringLiteral("nothing")),
                        local.filePath(QStringLiteral("dangling"))));

    ServedTree server(protocol, served.path());
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    MirrorConfig config = server.config(mirror);
    config.recursive = recursive;
    config.deleteExtraneous = true;
    config.excludes = {QStringLiteral("*.tmp")};
    MirrorRun run;
    const MirrorCapture capture = run.sync(config);
    // This check must come before constFirst(), which may not be called on an empty list. When a
    // QCOMPARE fails it leaves the test function, so the lines after it can rely on there being
    // exactly one result.
    QCOMPARE(capture.results.size(), 1);
    const MirrorResult &result = capture.results.constFirst();
    QVERIFY2(result.ok, qPrintable(result.message));
    QCOMPARE(result.deleted, deleted);
    QCOMPARE(result.failed, 0);
    QCOMPARE(MirrorFiles::tree(mirror), left);

    QVERIFY(capture.hasLog(
        QStringLiteral("Deleted %1").arg(local.filePath(QStringLiteral("b.txt"))), LogLevel::Info));
    // Comparing with the recursive flag tests both directions: the line must be there when "old"
    // was removed, and must be missing when the flat run left the folder alone.
    QCOMPARE(capture.hasLog(
                 QStringLiteral("Deleted folder %1").arg(local.filePath(QStringLiteral("old"))),
                 LogLevel::Info),
             recursive);
    // Nothing a link pointed to was touched.
    QCOMPARE(MirrorFiles::read(outside + QStringLiteral("/precious.txt")), QByteArray("precious"));
    QCOMPARE(MirrorFiles::read(outside + QStringLiteral("/dir/inner.txt")), QByteArray("inner"));
}

// Each row breaks or stops a run at another point, through switches for the test server or a stop
// request. In "left" a surviving stale.txt at the top means that folder was not pruned. In the
// first row it is gone, because the top folder was listed completely and only "sub" failed.
void MirrorSafetyTest::neverPrunes_data()
{
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<bool>("stop");
    QTest::addColumn<QStringList>("left");
    // An empty message means that the wording is the client's own and cannot be fixed here. The
    // test then checks that there is one and that the logged failure quotes the same text.
    QTest::addColumn<QString>("message");
    // The folder that could not be listed keeps everything; its parent, listed fine, is pruned.
    QTest::addRow("failed listing")
        << QStringList{QStringLiteral("--fail-cwd"), QStringLiteral("sub")} << false
        << QStringList{QStringLiteral("a.txt"), QStringLiteral("big.bin"), QStringLiteral("sub/"),
                       QStringLiteral("sub/stale.txt")}
        << QStringLiteral("Cannot change to remote directory '/sub'");
    // The server cuts the connection while big.bin is being sent. The local folder "sub" is
    // unknown to the server in this row, so it would be deleted, along with stale.txt, if the run
    // still pruned after losing its connection.
    QTest::addRow("connection lost")
        << QStringList{QStringLiteral("--drop-retr"), QStringLiteral("big.bin")} << false
        << QStringList{QStringLiteral("big.bin"), QStringLiteral("stale.txt"),
                       QStringLiteral("sub/"), QStringLiteral("sub/stale.txt")}
        << QString();
    // The throttle slows the transfer so that a progress report arrives, and the stop with it,
    // before the file is complete.
    QTest::addRow("stop during a download")
        << QStringList{QStringLiteral("--throttle"), QStringLiteral("200000")} << true
        << QStringList{QStringLiteral("big.bin"), QStringLiteral("stale.txt"),
                       QStringLiteral("sub/"), QStringLiteral("sub/stale.txt")}
        << QStringLiteral("Stopped at your request.");
}

void MirrorSafetyTest::neverPrunes()
{
    QFETCH(QStringList, switches);
    QFETCH(bool, stop);
    QFETCH(QStringList, left);
    QFETCH(QString, message);

    // Only the refused-folder row serves a sub-folder: elsewhere the local sub exists on this
    // side only, so any pruning of the top folder would show.
    const bool refusedFolder = switches.constFirst() == QLatin1String("--fail-cwd");
    QTemporaryDir served;
    QTemporaryDir local;
    // The size matters to the expected trees. A stopped download of these 2 MiB leaves no
    // temporary file behind, while the 4 MiB one in temporaryFileTakesNoListedName() keeps what
    // has arrived. Whoever makes this bigger has to look at "left" again.
    const QByteArray big(2 * 1024 * 1024, 'n');
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("big.bin")), big, serverTime));
    const QByteArray old("the old copy");
    // In the refused-folder row the local copy equals the served one, so nothing happens to it. In
    // the other rows it is 12 bytes against 2 MiB, which forces the download that is then cut or
    // stopped.
    QVERIFY(MirrorFiles::write(local.filePath(QStringLiteral("big.bin")), refusedFolder ? big : old,
                               serverTime));
    QVERIFY(MirrorFiles::write(local.filePath(QStringLiteral("stale.txt")), "stale"));
    QVERIFY(MirrorFiles::write(local.filePath(QStringLiteral("sub/stale.txt")), "stale"));
    // The served "sub" puts the name into the parent's listing, so the local folder does not count
    // as gone. a.txt is missing locally and must still arrive, which shows that a refused folder
    // does not end the work on the rest.
    if (refusedFolder) {
        QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("a.txt")), "a", serverTime));
        QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("sub/x.txt")), "x", serverTime));
    }

    FtpServerOptions options = servingRoot(served.path());
    options.extraArguments = switches;
    PyFtpServer ftp(options);
    QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
    MirrorConfig config = mirrorConfig(ftp, local.path());
    config.deleteExtraneous = true;
    MirrorRun run;
    if (stop) {
        // The callback waits for a report with an empty file name and some bytes done, which comes
        // while data is flowing. A stop sent earlier could end the run before the download had
        // begun, and the test would then prove nothing about a half-fetched file.
        run.onProgress = [](MirrorWorker *worker, const QString &file, qint64 done) {
            if (file.isEmpty() && done > 0)
                worker->requestStop();
        };
    }
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    const MirrorResult &result = capture.results.constFirst();
    QVERIFY(!result.ok);
    QCOMPARE(result.stopped, stop);
    QCOMPARE(MirrorFiles::tree(local.path()), left);
    // The old content must still be there in full. A download that wrote straight onto the real
    // name would have destroyed it at the first block, long before the connection broke or the
    // stop came.
    if (!refusedFolder)
        QCOMPARE(MirrorFiles::read(local.filePath(QStringLiteral("big.bin"))), old);
    QCOMPARE(capture.statuses.constLast().first, RunStatus::Error);
    // The run's last line tells how it ended, never as finished.
    QVERIFY(
        !capture.findLog(stop ? QStringLiteral("Stopped after") : QStringLiteral("Failed after"))
             .isEmpty());
    QVERIFY(capture.findLog(QStringLiteral("Finished in")).isEmpty());

    // A stop is the user's wish and counts no failure, though the result is not ok either. The
    // checks below this block are for real failures and do not apply.
    if (stop) {
        QCOMPARE(result.message, message);
        QCOMPARE(result.failed, 0);
        return;
    }
    // One failure in both remaining rows: the folder that could not be entered, or the file whose
    // transfer was cut. What lies below the refused folder, sub/x.txt, is not counted as well.
    QCOMPARE(result.failed, 1);
    if (message.isEmpty()) {
        // A lost connection ends the walk at once with the client's reason as the message.
        const QStringList failures =
            capture.logsAt(LogLevel::Error).filter(QStringLiteral("Failed: "));
        QCOMPARE(failures.size(), 1);
        QVERIFY(!result.message.isEmpty());
        QCOMPARE(failures.constFirst(),
                 QStringLiteral("Failed: /big.bin (%1)").arg(result.message));
    } else {
        QCOMPARE(result.message, message);
        QVERIFY(
            capture.hasLog(QStringLiteral("Cannot list '/sub': %1").arg(message), LogLevel::Error));
    }
}

// Links the user keeps inside the mirror: a folder reached through one still receives the
// server's files but loses nothing, and a ".part" name cannot redirect a download.
void MirrorSafetyTest::localLinksSteerNothingOutside()
{
    QTemporaryDir served;
    QTemporaryDir base;
    // The three served files are the three downloads expected further down: one in the top folder,
    // one directly behind the link and one in a folder below it.
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("a.txt")), "server a", serverTime));
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("linked/new.txt")), "server new",
                               serverTime));
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("linked/deeper/d.txt")), "d",
                               serverTime));

    const QString outside = base.filePath(QStringLiteral("outside"));
    QVERIFY(MirrorFiles::write(outside + QStringLiteral("/precious.txt"), "precious"));
    QVERIFY(MirrorFiles::write(outside + QStringLiteral("/dir/inner.txt"), "inner"));
    // The server lists neither this inner.txt nor the one above it, so both would be extraneous in
    // an ordinary folder. Having one at each level shows that the protection also holds in the
    // folders below the link, not just in the linked folder itself.
    QVERIFY(MirrorFiles::write(outside + QStringLiteral("/dir/deeper/inner.txt"), "inner"));
    const QDir local(base.filePath(QStringLiteral("mirror")));
    // The one entry that may be deleted. Without it a run that had pruning switched off altogether
    // would pass this test too.
    QVERIFY(MirrorFiles::write(local.filePath(QStringLiteral("stale.txt")), "stale"));
    // a.txt.part is the name a download of a.txt would take for its temporary file. If the worker
    // opened it as it stands, the data would go through the link and overwrite precious.txt.
    // Renaming it afterwards would turn a.txt into a link.
    QVERIFY(QFile::link(outside + QStringLiteral("/precious.txt"),
                        local.filePath(QStringLiteral("a.txt.part"))));
    QVERIFY(
        QFile::link(outside + QStringLiteral("/dir"), local.filePath(QStringLiteral("linked"))));

    PyFtpServer ftp(servingRoot(served.path()));
    QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
    MirrorConfig config = mirrorConfig(ftp, local.path());
    config.deleteExtraneous = true;
    MirrorRun run;
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    const MirrorResult &result = capture.results.constFirst();
    QVERIFY2(result.ok,
             qPrintable(result.message + capture.logsAt(LogLevel::Error).join(QLatin1Char('\n'))));
    QCOMPARE(result.downloaded, 3);
    // Just stale.txt. Either inner.txt behind the link would push this higher.
    QCOMPARE(result.deleted, 1);

    QCOMPARE(MirrorFiles::read(local.filePath(QStringLiteral("a.txt"))), QByteArray("server a"));
    // Reading a.txt gives "server a" through a link as well, so the content check above is not
    // enough. The entry itself must be a plain file.
    QVERIFY(!QFileInfo(local.filePath(QStringLiteral("a.txt"))).isSymLink());
    QVERIFY(!QFileInfo(local.filePath(QStringLiteral("a.txt.part"))).isSymLink());
    QCOMPARE(MirrorFiles::read(outside + QStringLiteral("/precious.txt")), QByteArray("precious"));
    // The linked folder has gained new.txt and deeper/d.txt and has kept both of its own files.
    // The whole list is compared, so a lost file and an unexpected extra one would both fail here.
    QCOMPARE(MirrorFiles::tree(outside),
             QStringList({QStringLiteral("dir/"), QStringLiteral("dir/deeper/"),
                          QStringLiteral("dir/deeper/d.txt"),
                          QStringLiteral("dir/deeper/inner.txt"), QStringLiteral("dir/inner.txt"),
                          QStringLiteral("dir/new.txt"), QStringLiteral("precious.txt")}));
    QVERIFY(capture.hasLog(QStringLiteral("'%1' is a link; nothing is deleted inside it.")
                               .arg(local.filePath(QStringLiteral("linked"))),
                           LogLevel::Warning));
}

// A listing line in a layout the client does not know hides an entry; pruning would take it
// for gone.
void MirrorSafetyTest::unreadableListingStopsPruning_data()
{
    // The FEAT reply decides which command the client lists with: one that names MLSD leads to
    // "MLSD", one that does not leads to "LIST -a". The command column has to match it, because
    // the script holds no answer for the other one.
    QTest::addColumn<QByteArray>("feat");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("listing");
    // Each listing hides iso.txt in a line the client cannot read.
    QTest::addRow("LIST, a date it does not know")
        << QByteArray("211 None\r\n") << QByteArray("LIST -a")
        << QByteArray("-rw-r--r-- 1 ftp ftp 1 Mar  3 10:15 a.txt\r\n"
                      "-rw-r--r-- 1 ftp ftp 5 2024-01-31 12:00:00.000000000 +0100 iso.txt\r\n");
    // In an MLSD line a blank separates the facts from the name. Here the blank is missing before
    // iso.txt, so no name can be told from the facts. The first line is well formed and must still
    // be used.
    QTest::addRow("MLSD, no blank before the name")
        << QByteArray("211-Features\r\n MLSD\r\n211 End\r\n") << QByteArray("MLSD")
        << QByteArray(
               "type=file;size=1; a.txt\r\ntype=file;size=5;modify=20240131120000;iso.txt\r\n");
}

void MirrorSafetyTest::unreadableListingStopsPruning()
{
    QFETCH(QByteArray, feat);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, listing);
    // The script has no RETR, so the run can succeed only if it downloads nothing. That is why
    // a.txt is written locally below with the 1 byte that the listing gives it.
    ScriptedFtpServer server("220 Ready\r\n", {{"USER", "331 Password required\r\n"},
                                               {"PASS", "230 Logged in\r\n"},
                                               {"FEAT", feat},
                                               {"CWD", "250 OK\r\n"},
                                               {"TYPE I", "200 Binary\r\n"},
                                               {"EPSV", "229 Extended (|||%EPSV%|)\r\n"},
                                               {command, "150 Here\r\n", listing, "226 Done\r\n"}});
    QVERIFY(server.start());
    QTemporaryDir local;
    QVERIFY(MirrorFiles::write(local.filePath(QStringLiteral("a.txt")), "a"));
    // Its 5 bytes match the size in the line the client cannot read. If the client did read that
    // line, iso.txt would count as up to date and the expected 1 would become 2.
    QVERIFY(MirrorFiles::write(local.filePath(QStringLiteral("iso.txt")), "iso!!"));
    // This file really is missing on the server, yet it must stay. After an unreadable line the
    // worker cannot tell which local name that line stood for, so it deletes nothing in the whole
    // folder.
    QVERIFY(MirrorFiles::write(local.filePath(QStringLiteral("stale.txt")), "stale"));

    MirrorConfig config = scriptedMirrorConfig(server.port(), local.path());
    config.deleteExtraneous = true;
    MirrorRun run;
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    const MirrorResult &result = capture.results.constFirst();
    // Lines that cannot be read make the worker careful but do not fail the run: it ends ok, with
    // a warning in the log.
    QVERIFY2(result.ok,
             qPrintable(result.message + capture.logsAt(LogLevel::Error).join(QLatin1Char('\n'))));
    QCOMPARE(result.upToDate, 1);
    QCOMPARE(result.deleted, 0);
    QCOMPARE(MirrorFiles::tree(local.path()),
             QStringList({QStringLiteral("a.txt"), QStringLiteral("iso.txt"),
                          QStringLiteral("stale.txt")}));
    QVERIFY(capture.hasLog(QStringLiteral("Could not read 1 line of the listing of '/'. "
                                          "Nothing is deleted there."),
                           LogLevel::Warning));
}

// A listing that comes back empty although the folder still holds files (a folder the server
// may enter but not read, on proftpd): the server is asked about the names before any goes.
void MirrorSafetyTest::prunesOnlyWhatTheServerConfirmsGone_data()
{
    QTest::addColumn<QByteArray>("feat");
    QTest::addColumn<QByteArray>("sizeReply"); // empty: unscripted, answered with 502
    QTest::addColumn<QByteArray>("mdtmReply");
    QTest::addColumn<QByteArray>("folderReply");
    QTest::addColumn<int>("extra"); // local files beside a.txt, b.txt and old/x.txt
    QTest::addColumn<int>("deleted");
    QTest::addColumn<QString>("warning"); // how the log line starts; empty when all went
    // Offers both SIZE and MDTM, so the client has two ways to ask about a file. Other rows take
    // one or both away. For folders the question is a CWD into them, which needs no feature.
    const QByteArray feat("211-Features\r\n SIZE\r\n MDTM\r\n211 End\r\n");
    const QByteArray gone("550 No such file\r\n");
    const QByteArray time("213 20240301120000\r\n");
    const QString stillThere = QStringLiteral("The listing of '/' lacks ");
    const QString unclear = QStringLiteral("Nothing is deleted in '/': the server did not confirm "
                                           "that what its listing lacks is gone (");
    // SIZE answers 213 for the files, so they exist although the listing lacks them. The folder is
    // reported gone in this row, but files that are still there are enough to hold back every
    // deletion.
    QTest::addRow("the server still has the files")
        << feat << QByteArray("213 1\r\n") << gone << gone << 0 << 0 << stillThere;
    // The mirror image of the row above: the files are gone and just the folder answers. a.txt and
    // b.txt must stay too, because one name found is enough to distrust the listing as a whole.
    QTest::addRow("the server still has the folder")
        << feat << gone << gone << QByteArray("250 OK\r\n") << 0 << 0 << stillThere;
    // SIZE, not offered, would say gone.
    QTest::addRow("MDTM where there is no SIZE")
        << QByteArray("211-Features\r\n MDTM\r\n211 End\r\n") << gone << time << gone << 0 << 0
        << stillThere;
    // The empty reply leaves SIZE out of the script, so the server answers 502. That says neither
    // that the file is there nor that it is gone, and the worker must not read it as gone.
    QTest::addRow("no clear answer") << feat << QByteArray() << gone << gone << 0 << 0 << unclear;
    // The scripted replies would all say gone, but FEAT offers neither SIZE nor MDTM. The client
    // then has no question for the files, and the folder's clear answer alone is not enough.
    QTest::addRow("no command to ask with")
        << QByteArray("211 None\r\n") << gone << gone << gone << 0 << 0 << unclear;
    // MDTM would say that the files exist, but SIZE is offered and its answer is the one that
    // counts, so all three go: a.txt, b.txt and old/x.txt. The row after this adds 40 files and
    // expects 43 deletions, although just 16 names are asked about.
    QTest::addRow("the server confirms all gone")
        << feat << gone << time << gone << 0 << 3 << QString();
    // A sample of 16 names stands for a folder's many.
    QTest::addRow("more names than are asked")
        << feat << gone << time << gone << 40 << 43 << QString();
}

void MirrorSafetyTest::prunesOnlyWhatTheServerConfirmsGone()
{
    QFETCH(QByteArray, feat);
    QFETCH(QByteArray, sizeReply);
    QFETCH(QByteArray, mdtmReply);
    QFETCH(QByteArray, folderReply);
    QFETCH(int, extra);
    QFETCH(int, deleted);
    QFETCH(QString, warning);
    // The entries match by the start of a command, as the bare "SIZE" does for "SIZE /a.txt". "CWD
    // /old" therefore stands before the plain "CWD", so that the general 250 is not given for the
    // folder in question. "LIST -a" sends no data between its 150 and 226 replies: a listing that
    // succeeds and is empty.
    QList<ScriptedExchange> script{{"USER", "331 Password required\r\n"},
                                   {"PASS", "230 Logged in\r\n"},
                                   {"FEAT", feat},
                                   {"CWD /old", folderReply},
                                   {"CWD", "250 OK\r\n"},
                                   {"TYPE I", "200 Binary\r\n"},
                                   {"EPSV", "229 Extended (|||%EPSV%|)\r\n"},
                                   {"LIST -a", "150 Here\r\n", "", "226 Done\r\n"}};
    // An empty reply stands for a command the server does not know. Adding the entry with an empty
    // text would script an answer instead of leaving the 502 to the server.
    if (!sizeReply.isEmpty())
        script << ScriptedExchange("SIZE", sizeReply);
    script << ScriptedExchange("MDTM", mdtmReply);
    ScriptedFtpServer server("220 Ready\r\n", script);
    QVERIFY(server.start());
    QTemporaryDir local;
    for (const char *name : {"a.txt", "b.txt", "old/x.txt"})
        QVERIFY(MirrorFiles::write(local.filePath(QString::fromLatin1(name)), "1"));
    for (int i = 0; i < extra; ++i)
        QVERIFY(MirrorFiles::write(local.filePath(QStringLiteral("r%1.mp3").arg(i)), "1"));
    const QStringList before = MirrorFiles::tree(local.path());

    MirrorConfig config = scriptedMirrorConfig(server.port(), local.path());
    config.deleteExtraneous = true;
    // The listing is empty, so the row with 40 extra files would lose 43 of 43 and be held back by
    // the guard that guardsHoldBackEveryDeletion() tests. Switching that off leaves the server's
    // answers as the one thing that decides here.
    config.allowMassDelete = true;
    MirrorRun run;
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    const MirrorResult &result = capture.results.constFirst();
    QVERIFY2(result.ok,
             qPrintable(result.message + capture.logsAt(LogLevel::Error).join(QLatin1Char('\n'))));
    QCOMPARE(result.deleted, deleted);
    if (warning.isEmpty()) {
        QCOMPARE(MirrorFiles::tree(local.path()), QStringList());
        // The server keeps the commands it received. What remains after the filter are the
        // questions about the missing names, which shows that the files were not deleted without
        // asking.
        QList<QByteArray> asked = server.commands();
        asked.removeIf([](const QByteArray &command) {
            return !command.startsWith("SIZE ") && !command.startsWith("CWD /old");
        });
        // Questions go by entry, not by file: a.txt, b.txt and "old" make three, and old/x.txt
        // gets none of its own. With 40 extra files there are 43 names, and min(43, 16) gives 16.
        QCOMPARE(asked.size(), std::min(3 + extra, 16));
        // With three names each must have been asked about. With 43 the test does not say which 16
        // are picked, so it checks no more than their number.
        if (extra == 0) {
            for (const char *question : {"SIZE /a.txt", "SIZE /b.txt", "CWD /old"})
                QVERIFY2(asked.contains(QByteArray(question)), question);
        }
        return;
    }
    QCOMPARE(MirrorFiles::tree(local.path()), before);
    // The column holds just the beginning of the line, because the rest names entries or the
    // server's reply. The full line found here is then used to check that it was logged as a
    // warning.
    const QString logged = capture.findLog(warning);
    QVERIFY2(!logged.isEmpty(),
             qPrintable(capture.logsAt(LogLevel::Warning).join(QLatin1Char('\n'))));
    QVERIFY(capture.hasLog(logged, LogLevel::Warning));
    // Names the listing hid were not mirrored, so the run is no complete one; an unclear
    // answer proves nothing missing.
    QCOMPARE(result.incomplete(), warning.startsWith(QStringLiteral("The listing of")));
}

// vsftpd lets a user enter a folder he may not read and lists it as empty, saying so only in
// the closing reply; the local copies of its files must stay.
void MirrorSafetyTest::unreadableFolderOnVsftpdKeepsItsCopies()
{
    if (::geteuid() != 0)
        QSKIP("vsftpd reads as its anonymous user only when started by root");
    QTemporaryDir served;
    QTemporaryDir local;
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("a.txt")), "a", serverTime));
    const QString locked = served.filePath(QStringLiteral("locked"));
    // Both sides get the same content and time. The local copies are therefore current, and
    // nothing but a belief that they are gone from the server could make the run touch them.
    for (const char *name : {"locked/l1.txt", "locked/l2.txt"}) {
        const QString file = QString::fromLatin1(name);
        QVERIFY(MirrorFiles::write(served.filePath(file), "mine", serverTime));
        QVERIFY(MirrorFiles::write(local.filePath(file), "mine", serverTime));
    }
    // Others may enter it, not read it.
    QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                              QFile::ExeGroup | QFile::ExeOther));
    // Lies in the top folder, which the server can list in full. Its deletion is the single one
    // expected and shows that pruning still works where the listing can be trusted.
    QVERIFY(MirrorFiles::write(local.filePath(QStringLiteral("stale.txt")), "stale"));

    VsftpdServer ftp(servingRoot(served.path()));
    QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
    MirrorConfig config = mirrorConfig(ftp, local.path());
    config.deleteExtraneous = true;
    MirrorRun run;
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    const MirrorResult &result = capture.results.constFirst();
    // Unlike a line that cannot be read, a folder that cannot be read fails the run. It counts as
    // one failure however many files it holds, while a.txt in the top folder is still fetched.
    QVERIFY(!result.ok);
    QCOMPARE(result.failed, 1);
    QCOMPARE(result.deleted, 1);
    QCOMPARE(MirrorFiles::tree(local.path()),
             QStringList({QStringLiteral("a.txt"), QStringLiteral("locked/"),
                          QStringLiteral("locked/l1.txt"), QStringLiteral("locked/l2.txt")}));
    // The transfer itself ends with a 226, the code for success. The hint is in the text of that
    // reply, so a client that looked at the number alone would take the folder for empty and
    // delete both copies.
    QVERIFY2(capture.hasLog(QStringLiteral("Cannot list '/locked': The server could not read the "
                                           "folder: 226 Transfer done (but failed to open "
                                           "directory)."),
                            LogLevel::Error),
             qPrintable(capture.logsAt(LogLevel::Error).join(QLatin1Char('\n'))));
}

// Both listing forms are tried because each is read in its own way. A name must be judged after
// either has been parsed.
void MirrorSafetyTest::skipsUnsafeNames_data()
{
    QTest::addColumn<bool>("mlsd");
    QTest::addRow("MLSD") << true;
    QTest::addRow("LIST") << false;
}

void MirrorSafetyTest::skipsUnsafeNames()
{
    QFETCH(bool, mlsd);
    QTemporaryDir base;
    // The mirror lies two folders deep, so that names which climb out still land inside base:
    // "../escape.txt" would become a/b/escape.txt, and so would "a/../../nested.txt" become
    // a/b/nested.txt. The check of the whole base tree then sees them, and a failing test leaves
    // nothing outside its temporary folder.
    const QString mirror = base.filePath(QStringLiteral("a/b/mirror"));
    const QString absolute = base.filePath(QStringLiteral("absolute.txt"));
    const QStringList unsafe{QStringLiteral("../escape.txt"),
                             QStringLiteral("a/../../nested.txt"),
                             absolute,
                             QStringLiteral("back\\slash.txt"),
                             QStringLiteral("nul") + QChar(0) + QStringLiteral("byte.txt"),
                             QStringLiteral("carriage\rreturn.txt")};
    // Three names that look odd but are valid and must be mirrored. A leading dash, blanks and two
    // dots at the start of a longer name do not lead out of a folder, so a test for unsafe names
    // that merely looked for ".." would wrongly drop the third.
    QJsonArray root{fileEntry(QStringLiteral("fine.txt"), QStringLiteral("fine")),
                    fileEntry(QStringLiteral("-dash and blank.txt"), QStringLiteral("dash")),
                    fileEntry(QStringLiteral("..two dots"), QStringLiteral("dots"))};
    for (const QString &name : unsafe)
        root.append(fileEntry(name));
    // A folder can carry a bad name too. Its listing is served under "/../up" with a file in it,
    // so a worker that entered it would find something to download and give itself away.
    root.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("../up")},
                            {QStringLiteral("type"), QStringLiteral("dir")}});
    const QJsonObject tree{{QStringLiteral("/"), root},
                           {QStringLiteral("/../up"), QJsonArray{fileEntry(QStringLiteral("u"))}}};

    FtpServerOptions options;
    options.listing = QJsonDocument(tree).toJson();
    options.mlsd = mlsd;
    PyFtpServer ftp(options);
    QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
    MirrorConfig config = mirrorConfig(ftp, mirror);
    // Deletion is on because the warning depends on it: for a name that this system can hold, such
    // as the one with a backslash, it adds that a local entry of that name is not deleted.
    config.deleteExtraneous = true;
    MirrorRun run;
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    const MirrorResult &result = capture.results.constFirst();
    QVERIFY2(result.ok,
             qPrintable(result.message + capture.logsAt(LogLevel::Error).join(QLatin1Char('\n'))));
    QCOMPARE(result.downloaded, 3);

    QCOMPARE(MirrorFiles::tree(base.path()),
             QStringList(
                 {QStringLiteral("a/"), QStringLiteral("a/b/"), QStringLiteral("a/b/mirror/"),
                  QStringLiteral("a/b/mirror/-dash and blank.txt"),
                  QStringLiteral("a/b/mirror/..two dots"), QStringLiteral("a/b/mirror/fine.txt")}));
    const QStringList warnings = capture.logsAt(LogLevel::Warning);
    // Six file names and the folder "../up" make seven warnings. Checking the number also catches
    // a name that is skipped without a word or reported twice.
    QCOMPARE(warnings.filter(QStringLiteral("Skipping unsafe name")).size(), unsafe.size() + 1);
    // A name with a slash or a NUL can have no local namesake; one with a backslash can.
    for (const QString &name : {QStringLiteral("../escape.txt"), absolute, QStringLiteral("../up")})
        QVERIFY2(warnings.contains(QStringLiteral("Skipping unsafe name '%1'.").arg(name)),
                 qPrintable(warnings.join(QLatin1Char('\n'))));
    // The log shows the NUL as the four characters \x00. Written raw it could cut the line short
    // wherever the text is handled as a C string.
    QVERIFY(warnings.contains(QStringLiteral("Skipping unsafe name 'nul\\x00byte.txt'.")));
    QVERIFY(warnings.contains(QStringLiteral(
        "Skipping unsafe name 'back\\slash.txt'. A local entry of that name is not deleted.")));
    QVERIFY(capture.findLog(QStringLiteral("Downloading /../")).isEmpty());
}

void MirrorSafetyTest::countsWhatItCouldNotMirror_data()
{
    // Entries of the root folder beside fine.txt, and how many of them the run could not take.
    QTest::addColumn<bool>("mlsd");
    QTest::addColumn<QJsonArray>("entries");
    QTest::addColumn<int>("skipped");

    // An entry with "line" in place of a name goes into the listing as this text. Neither listing
    // form can make sense of it, so it counts as something the run could not take.
    const QJsonObject unreadable{{QStringLiteral("line"), QStringLiteral("this line is no entry")}};
    const QJsonObject link{{QStringLiteral("name"), QStringLiteral("link")},
                           {QStringLiteral("type"), QStringLiteral("link")},
                           {QStringLiteral("target"), QStringLiteral("fine.txt")}};
    // Matches the "*.tmp" that the test sets as its exclusion. Such a name is left out at the
    // user's wish and must not make the run look incomplete.
    const QJsonObject excluded = fileEntry(QStringLiteral("notes.tmp"));
    const QJsonObject deeper{{QStringLiteral("name"), QStringLiteral("sub")},
                             {QStringLiteral("type"), QStringLiteral("dir")}};
    for (const bool mlsd : {true, false}) {
        const char *form = mlsd ? "MLSD" : "LIST";
        QTest::addRow("%s, an unreadable line and an unsafe name", form)
            << mlsd << QJsonArray{unreadable, fileEntry(QStringLiteral("../escape.txt"))} << 2;
        // The folder itself is fine and is entered. The 2 comes from the two unsafe names that the
        // test serves in "/sub", which shows that the count is carried up from the folders below
        // the top one.
        QTest::addRow("%s, unsafe names in a sub-folder", form) << mlsd << QJsonArray{deeper} << 2;
        // Left out on purpose: nothing the user did not ask for is missing.
        QTest::addRow("%s, a link and an excluded name", form)
            << mlsd << QJsonArray{link, excluded} << 0;
        // The user left it out, whatever else is wrong with it.
        QTest::addRow("%s, an unsafe name that is excluded", form)
            << mlsd << QJsonArray{fileEntry(QStringLiteral("back\\slash.tmp"))} << 0;
    }
}

void MirrorSafetyTest::countsWhatItCouldNotMirror()
{
    QFETCH(bool, mlsd);
    QFETCH(QJsonArray, entries);
    QFETCH(int, skipped);
    // Every row gets this one good file, so each run has a download of 4 bytes and the summary
    // lines can be compared word for word.
    entries.prepend(fileEntry(QStringLiteral("fine.txt"), QStringLiteral("fine")));
    // "/sub" is in the tree for all rows, but no listing names it except in the rows that use
    // "deeper". Elsewhere the worker does not learn of it, and its two bad names do not count.
    const QJsonObject tree{
        {QStringLiteral("/"), entries},
        {QStringLiteral("/sub"), QJsonArray{fileEntry(QStringLiteral("../up.txt")),
                                            fileEntry(QStringLiteral("back\\slash.txt"))}}};
    FtpServerOptions options;
    options.listing = QJsonDocument(tree).toJson();
    options.mlsd = mlsd;
    PyFtpServer ftp(options);
    QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
    QTemporaryDir local;
    MirrorConfig config = mirrorConfig(ftp, local.path());
    config.excludes = QStringList{QStringLiteral("*.tmp")};
    MirrorRun run;
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    const MirrorResult &result = capture.results.constFirst();
    QVERIFY2(result.ok,
             qPrintable(result.message + capture.logsAt(LogLevel::Error).join(QLatin1Char('\n'))));
    QCOMPARE(result.downloaded, 1);
    QCOMPARE(result.failed, 0);
    QCOMPARE(result.skipped, skipped);
    // Skipped entries leave ok true and failed at 0. incomplete() is what tells such a run from a
    // full one, together with the message and the SKIPPED part of the summary.
    QCOMPARE(result.incomplete(), skipped > 0);
    // With nothing skipped the summary has no SKIPPED part at all, not even a zero, and the
    // message stays empty.
    if (skipped == 0) {
        QCOMPARE(runSummary(result), QStringLiteral("1 NEW · 0 SAME · 0 DEL · 0 FAIL · 4 B"));
        QVERIFY(result.message.isEmpty());
        return;
    }
    QCOMPARE(runSummary(result),
             QStringLiteral("1 NEW · 0 SAME · 0 DEL · 0 FAIL · %1 SKIPPED · 4 B").arg(skipped));
    QCOMPARE(
        result.message,
        QStringLiteral("The run skipped %1 entries on the "
                       "server (unreadable listing lines, unsafe names, names a listing lacked or "
                       "folders too deep).")
            .arg(skipped));
}

void MirrorSafetyTest::oneRunAtATimePerFolder_data()
{
    // How the second run names its folder, relative to the base that holds the first's.
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("refused");
    QTest::addRow("same path") << QStringLiteral("mirror") << true;
    // This spelling goes through "sub", which the test creates for that purpose. A lock that
    // compared the paths as text would take this and "mirror" for two folders.
    QTest::addRow("other spelling") << QStringLiteral("./sub/../mirror/") << true;
    QTest::addRow("through a link") << QStringLiteral("link") << true;
    QTest::addRow("another folder") << QStringLiteral("other") << false;
}

// A second run writing into the folder of a running one would remove the first's ".part" file
// and have its own half-written file renamed onto the real name.
void MirrorSafetyTest::oneRunAtATimePerFolder()
{
    QFETCH(QString, second);
    QFETCH(bool, refused);

    QTemporaryDir served;
    QTemporaryDir base;
    const QByteArray big(2 * 1024 * 1024, 'b');
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("big.bin")), big, serverTime));
    // The folder exists before either run starts, because the link is made to point at it and the
    // lock has to recognise it through that link.
    const QString mirror = base.filePath(QStringLiteral("mirror"));
    QVERIFY(QDir().mkpath(mirror));
    QVERIFY(QDir().mkpath(base.filePath(QStringLiteral("sub"))));
    QVERIFY(QFile::link(mirror, base.filePath(QStringLiteral("link"))));

    // The first run fetches from a server slow enough to be still at it when the second starts,
    // which is stopped once the second is over; the second has a server of its own.
    FtpServerOptions slowOptions = servingRoot(served.path());
    slowOptions.throttle = 100000;
    PyFtpServer slow(slowOptions);
    QVERIFY2(slow.start(), qPrintable(slow.errorString()));
    PyFtpServer fast(servingRoot(served.path()));
    QVERIFY2(fast.start(), qPrintable(fast.errorString()));
    MirrorConfig secondConfig = mirrorConfig(fast, base.filePath(second));
    secondConfig.deleteExtraneous = true;

    // Two separate runs, each with a worker of its own, because the second has to start and finish
    // while the first is still busy.
    MirrorRun firstRun;
    MirrorRun secondRun;
    MirrorCapture during;
    bool started = false;
    // The second run happens inside the first one's progress callback. "started" is set before it
    // begins, so further reports from the first run cannot start a third. The first is stopped
    // when the second has returned, and not before, or its hold on the folder might be over too
    // soon.
    firstRun.onProgress = [&](MirrorWorker *worker, const QString &file, qint64 done) {
        if (started || !file.isEmpty() || done <= 0)
            return;
        started = true;
        during = secondRun.sync(secondConfig);
        worker->requestStop();
    };
    const MirrorCapture first = firstRun.sync(mirrorConfig(slow, mirror));
    QVERIFY(started);
    QCOMPARE(first.results.size(), 1);
    QVERIFY(first.results.constFirst().stopped);

    QCOMPARE(during.results.size(), 1);
    const MirrorResult &result = during.results.constFirst();
    // A different folder must not be blocked. That the second run downloaded its file while the
    // first was still going is all this row has to show.
    if (!refused) {
        QVERIFY2(result.ok, qPrintable(result.message));
        QCOMPARE(result.downloaded, 1);
        return;
    }
    const QString message =
        QStringLiteral("Another run is already mirroring into '%1'.").arg(secondConfig.localDir);
    QVERIFY(!result.ok);
    QCOMPARE(result.message, message);
    QVERIFY(during.hasLog(message, LogLevel::Error));
    // The refusal has to come before any connection. A run that first logged in and then noticed
    // the other one would already have reported a status.
    QVERIFY2(during.statuses.isEmpty(), "the refused run never connects");
    // Neither run left anything: the stopped one its ".part" file, the lock a file of its own.
    QCOMPARE(MirrorFiles::tree(mirror), QStringList());

    // The first run's end gives the folder free again.
    const MirrorCapture after = secondRun.sync(secondConfig);
    QCOMPARE(after.results.size(), 1);
    QVERIFY2(after.results.constFirst().ok, qPrintable(after.results.constFirst().message));
    QCOMPARE(after.results.constFirst().downloaded, 1);
    QCOMPARE(MirrorFiles::tree(mirror), QStringList{QStringLiteral("big.bin")});
    QCOMPARE(MirrorFiles::read(QDir(mirror).filePath(QStringLiteral("big.bin"))), big);
}

void MirrorSafetyTest::temporaryFileTakesNoListedName_data()
{
    // The names here are on the server and already mirrored. They occupy what a download of
    // "report" would like to use for its temporary file.
    QTest::addColumn<QStringList>("listedParts"); // served beside "report", mirrored already
    QTest::addColumn<QString>("fault");           // "", "refused" or "stopped"
    QTest::addColumn<QString>("temporary");       // the name seen during a stopped download
    const QStringList part{QStringLiteral("report.part")};
    QTest::addRow("fetched") << part << QString() << QString();
    QTest::addRow("fetch refused") << part << QStringLiteral("refused") << QString();
    // "report.part" is taken by a listed file, so the download moves on to report.1.part. The
    // column is filled in the stopped rows alone, since the temporary file can be seen in no
    // other.
    QTest::addRow("stopped") << part << QStringLiteral("stopped")
                             << QStringLiteral("report.1.part");
    // The listed REPORT.1.Part differs from report.1.part in case alone and still blocks it, which
    // leads on to report.2.part. On a file system that ignores case the two would be one file.
    QTest::addRow("next name listed in other case")
        << QStringList{QStringLiteral("report.part"), QStringLiteral("REPORT.1.Part")}
        << QStringLiteral("stopped") << QStringLiteral("report.2.part");
}

// A server may list "report" beside "report.part": fetching the one must not clobber the
// mirrored copy of the other, whether the fetch succeeds, fails or is stopped.
void MirrorSafetyTest::temporaryFileTakesNoListedName()
{
    QFETCH(QStringList, listedParts);
    QFETCH(QString, fault);
    QFETCH(QString, temporary);

    QTemporaryDir served;
    QTemporaryDir local;
    const bool stop = fault == QLatin1String("stopped");
    // Big and slow enough that the stop always comes while the temporary file is there.
    const QByteArray report = stop ? QByteArray(4 * 1024 * 1024, 'r') : QByteArray("new report");
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("report")), report, serverTime));
    QVERIFY(MirrorFiles::write(local.filePath(QStringLiteral("report")), "old", serverTime));
    // Same size and time as the server's: a copy that is current yet tells apart from a fresh
    // download.
    for (const QString &name : listedParts) {
        // Both contents have 4 bytes and the same time, so the copy counts as current and is not
        // fetched. The text "mine" then shows whether a download of "report" has written over it.
        QVERIFY(MirrorFiles::write(served.filePath(name), "srvr", serverTime));
        QVERIFY(MirrorFiles::write(local.filePath(name), "mine", serverTime));
    }

    FtpServerOptions options = servingRoot(served.path());
    if (fault == QLatin1String("refused"))
        options.failRetr = QStringLiteral("report");
    if (stop)
        options.throttle = 100000;
    PyFtpServer ftp(options);
    QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
    MirrorConfig config = mirrorConfig(ftp, local.path());
    config.deleteExtraneous = true;
    MirrorRun run;
    QStringList during;
    if (stop) {
        // Takes a picture of the folder at the first report with data and then asks for the stop.
        // The test for an empty "during" keeps later reports, which may still come before the
        // worker reacts, from replacing that picture.
        run.onProgress = [&](MirrorWorker *worker, const QString &file, qint64 done) {
            if (!file.isEmpty() || done <= 0 || !during.isEmpty())
                return;
            during = MirrorFiles::tree(local.path());
            worker->requestStop();
        };
    }
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    const MirrorResult &result = capture.results.constFirst();
    // The fetch must succeed in the row without a fault. Refused and stopped runs are both not ok,
    // for different reasons.
    QCOMPARE(result.ok, fault.isEmpty());
    // A stop may come before the walk reaches the other names.
    if (!stop)
        QCOMPARE(result.upToDate, int(listedParts.size()));

    for (const QString &name : listedParts)
        QCOMPARE(MirrorFiles::read(local.filePath(name)), QByteArray("mine"));
    // The real name gets the new content only when the download is complete. After a refusal or a
    // stop the old copy is still there, untouched.
    QCOMPARE(MirrorFiles::read(local.filePath(QStringLiteral("report"))),
             fault.isEmpty() ? report : QByteArray("old"));
    // Whether it succeeds or is refused, the run leaves nothing beside the listed names. A stop
    // adds two entries: the temporary file and a file of the same name with ".quorvane" added.
    QStringList left = listedParts + QStringList{QStringLiteral("report")};
    // A stopped download of 4 MiB keeps what arrived, stamped, under its own temporary name.
    if (stop)
        left << temporary << temporary + QStringLiteral(".quorvane");
    left.sort();
    QCOMPARE(MirrorFiles::tree(local.path()), left);
    // The list above shows what is left at the end. This one shows that the name was already in
    // use while the data arrived, and not chosen when the run was stopped.
    if (stop)
        QVERIFY2(during.contains(temporary), qPrintable(during.join(QLatin1Char(' '))));
}

void MirrorSafetyTest::skippedNameKeepsItsLocalNamesake_data()
{
    QTest::addColumn<bool>("deleteExtraneous");
    QTest::addRow("deletion on") << true;
    QTest::addRow("deletion off") << false;
}

// Names this system can hold but a walk never joins to a path: what the user has under such a
// name locally must not count as gone from the server.
void MirrorSafetyTest::skippedNameKeepsItsLocalNamesake()
{
    QFETCH(bool, deleteExtraneous);
    // Builds the entry of a folder, which fileEntry() cannot do. The content of such a folder
    // comes from its own key in the tree.
    const auto folderEntry = [](const QString &name) {
        return QJsonObject{{QStringLiteral("name"), name},
                           {QStringLiteral("type"), QStringLiteral("dir")}};
    };
    const QString backslash = QStringLiteral("back\\slash.txt");
    const QString footage = QStringLiteral("raw\\footage");
    const QString carriage = QStringLiteral("carriage\rreturn.txt");
    // The server lists this name as a file while the local entry is a folder. The protection has
    // to go by the name alone, whatever kind of entry is found under it.
    const QString crossed = QStringLiteral("file\\here folder there");
    // The folder "raw\footage" has a listing of its own with a clip in it. The worker must not
    // enter it, so the local clip.mov has to survive without ever being compared.
    const QJsonObject tree{
        {QStringLiteral("/"),
         QJsonArray{fileEntry(QStringLiteral("fine.txt"), QStringLiteral("fine")),
                    fileEntry(backslash), folderEntry(footage), fileEntry(carriage),
                    fileEntry(crossed)}},
        {QStringLiteral("/") + footage, QJsonArray{fileEntry(QStringLiteral("clip.mov"))}}};
    QTemporaryDir local;
    const QDir dir(local.path());
    QVERIFY(MirrorFiles::write(dir.filePath(backslash), "mine"));
    QVERIFY(MirrorFiles::write(dir.filePath(footage + QStringLiteral("/clip.mov")), "mine"));
    QVERIFY(MirrorFiles::write(dir.filePath(carriage), "mine"));
    QVERIFY(MirrorFiles::write(dir.filePath(crossed + QStringLiteral("/inside.txt")), "mine"));
    // The one local entry that the server does not list at all. It goes when deletion is on, which
    // shows that the skipped names do not bring pruning of the folder to a halt.
    QVERIFY(MirrorFiles::write(dir.filePath(QStringLiteral("stale.txt")), "stale"));

    FtpServerOptions options;
    options.listing = QJsonDocument(tree).toJson();
    PyFtpServer ftp(options);
    QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
    MirrorConfig config = mirrorConfig(ftp, local.path());
    config.deleteExtraneous = deleteExtraneous;
    MirrorRun run;
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    const MirrorResult &result = capture.results.constFirst();
    QVERIFY2(result.ok,
             qPrintable(result.message + capture.logsAt(LogLevel::Error).join(QLatin1Char('\n'))));
    // fine.txt alone. The four names with a backslash or a carriage return are not fetched, even
    // though the system could store them.
    QCOMPARE(result.downloaded, 1);
    QCOMPARE(result.deleted, deleteExtraneous ? 1 : 0);

    QStringList left{backslash,
                     carriage,
                     crossed + QStringLiteral("/"),
                     crossed + QStringLiteral("/inside.txt"),
                     QStringLiteral("fine.txt"),
                     footage + QStringLiteral("/"),
                     footage + QStringLiteral("/clip.mov")};
    if (!deleteExtraneous)
        left << QStringLiteral("stale.txt");
    left.sort();
    QCOMPARE(MirrorFiles::tree(local.path()), left);
    // The second sentence appears just when deletion is on. Without it there is nothing to protect
    // the local entry from, and the note would make no sense.
    const QString kept = deleteExtraneous
                             ? QStringLiteral(" A local entry of that name is not deleted.")
                             : QString();
    // The carriage return is logged as \x0d, so that it cannot break the line or hide the start of
    // it on a terminal.
    for (const QString &shown : {backslash, footage, QStringLiteral("carriage\\x0dreturn.txt")})
        QVERIFY2(capture.hasLog(QStringLiteral("Skipping unsafe name '%1'.").arg(shown) + kept,
                                LogLevel::Warning),
                 qPrintable(capture.logsAt(LogLevel::Warning).join(QLatin1Char('\n'))));
}

void MirrorSafetyTest::vanishedFolderKeepsWhatIsNeverDeleted_data()
{
    // What the local folder "old", gone from the server, holds; "name ->" is a link to a folder
    // outside the mirror. Names ending in .tmp are excluded.
    QTest::addColumn<QStringList>("inside");
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<int>("deleted"); // files and links
    QTest::addColumn<QString>("log");
    const QString deleted = QStringLiteral("Deleted folder %1");
    const QString kept = QStringLiteral("Kept folder %1: it holds entries that are never deleted.");
    // Deleted are a.txt, deep/b.txt, deep/gone/x.txt and the link, which makes 4. The folder
    // deep/gone goes as well but is not counted. The part file keeps "deep" alive, and that in
    // turn keeps "old".
    QTest::addRow("part file deep inside")
        << QStringList{QStringLiteral("a.txt"), QStringLiteral("deep/b.txt"),
                       QStringLiteral("deep/c.txt.part"), QStringLiteral("deep/gone/x.txt"),
                       QStringLiteral("link ->")}
        << QStringList{QStringLiteral("old/"), QStringLiteral("old/deep/"),
                       QStringLiteral("old/deep/c.txt.part")}
        << 4 << kept;
    // Drafts.TMP matches "*.tmp" in spite of its capitals. It is a folder, so inner.txt in it is
    // protected too although its own name matches nothing. What goes is a.txt and sub/x.txt, hence
    // 2.
    QTest::addRow("excluded names")
        << QStringList{QStringLiteral("a.txt"), QStringLiteral("notes.tmp"),
                       QStringLiteral("sub/Drafts.TMP/inner.txt"), QStringLiteral("sub/x.txt")}
        << QStringList{QStringLiteral("old/"), QStringLiteral("old/notes.tmp"),
                       QStringLiteral("old/sub/"), QStringLiteral("old/sub/Drafts.TMP/"),
                       QStringLiteral("old/sub/Drafts.TMP/inner.txt")}
        << 2 << kept;
    // With nothing to delete the count is 0, and the folder must still be reported as kept.
    // Finding no deletable entry in it does not make it an empty one.
    QTest::addRow("nothing but protected names")
        << QStringList{QStringLiteral("c.part"), QStringLiteral("deep/notes.tmp")}
        << QStringList{QStringLiteral("old/"), QStringLiteral("old/c.part"),
                       QStringLiteral("old/deep/"), QStringLiteral("old/deep/notes.tmp")}
        << 0 << kept;
    // The 3 are a.txt, deep/b.txt and the link. deep/empty holds no file at all and must go
    // without being counted, or "old" could not be removed.
    QTest::addRow("nothing protected")
        << QStringList{QStringLiteral("a.txt"), QStringLiteral("deep/b.txt"),
                       QStringLiteral("deep/empty/"), QStringLiteral("link ->")}
        << QStringList{} << 3 << deleted;
}

// ".part" files and excluded names are never deleted, however deep in a vanished folder.
void MirrorSafetyTest::vanishedFolderKeepsWhatIsNeverDeleted()
{
    QFETCH(QStringList, inside);
    QFETCH(QStringList, left);
    QFETCH(int, deleted);
    QFETCH(QString, log);

    QTemporaryDir served;
    QTemporaryDir base;
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("a.txt")), "a", serverTime));
    const QString outside = base.filePath(QStringLiteral("outside"));
    QVERIFY(MirrorFiles::write(outside + QStringLiteral("/precious.txt"), "precious"));
    const QString mirror = base.filePath(QStringLiteral("mirror"));
    const QDir old(mirror + QStringLiteral("/old"));
    // Three kinds of entries are built from the text: chopped(3) turns "link ->" into the name
    // "link", a trailing "/" makes an empty folder, and the rest become files. Creating a link
    // does not create its folder, so a link entry has to come after a file, as it does in both
    // rows that have one.
    for (const QString &path : inside) {
        if (path.endsWith(QLatin1String(" ->")))
            QVERIFY(QFile::link(outside, old.filePath(path.chopped(3))));
        else if (path.endsWith(QLatin1Char('/')))
            QVERIFY(old.mkpath(path));
        else
            QVERIFY(MirrorFiles::write(old.filePath(path), "local"));
    }

    PyFtpServer ftp(servingRoot(served.path()));
    QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
    MirrorConfig config = mirrorConfig(ftp, mirror);
    config.deleteExtraneous = true;
    config.excludes = {QStringLiteral("*.tmp")};
    MirrorRun run;
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    const MirrorResult &result = capture.results.constFirst();
    QVERIFY2(result.ok,
             qPrintable(result.message + capture.logsAt(LogLevel::Error).join(QLatin1Char('\n'))));
    QCOMPARE(result.deleted, deleted);
    // a.txt is downloaded and sorts before anything that starts with "old/", so the joined list is
    // already in the order that tree() gives.
    QCOMPARE(MirrorFiles::tree(mirror), QStringList{QStringLiteral("a.txt")} + left);
    QVERIFY2(capture.hasLog(log.arg(old.path()), LogLevel::Info),
             qPrintable(capture.logsAt(LogLevel::Info).join(QLatin1Char('\n'))));
    // The link in two of the rows leads to this folder. Removing the link must leave precious.txt
    // where it is.
    QCOMPARE(MirrorFiles::tree(outside), QStringList{QStringLiteral("precious.txt")});
}

void MirrorSafetyTest::invalidExclusionStopsTheRun_data()
{
    QTest::addColumn<QStringList>("excludes");
    QTest::addColumn<QString>("invalid"); // empty: the run goes ahead
    QTest::addRow("unclosed bracket")
        << QStringList{QStringLiteral("[notes")} << QStringLiteral("[notes");
    // The blanks around the pattern are dropped, and the message quotes it without them. The empty
    // entry between the two is passed over and does not count as an invalid one, and the valid
    // "*.tmp" before them does not save the run.
    QTest::addRow("after a valid one")
        << QStringList{QStringLiteral("*.tmp"), QStringLiteral(""), QStringLiteral("  [notes  ")}
        << QStringLiteral("[notes");
    // "*notes" is a valid wildcard that matches the file "[notes", and a pattern made of blanks is
    // ignored. If the blank one were taken as a pattern for everything, stale.txt would survive
    // and the test would fail.
    QTest::addRow("all valid") << QStringList{QStringLiteral("*notes"), QStringLiteral("  ")}
                               << QString();
}

// A pattern that is no wildcard matches nothing, so the file it was to protect would be pruned.
void MirrorSafetyTest::invalidExclusionStopsTheRun()
{
    QFETCH(QStringList, excludes);
    QFETCH(QString, invalid);
    QTemporaryDir served;
    QTemporaryDir local;
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("a.txt")), "a", serverTime));
    QVERIFY(MirrorFiles::write(local.filePath(QStringLiteral("[notes")), "mine"));
    // Nothing protects this file. It is deleted when the patterns are valid, and it is still there
    // when the run was refused, so it tells the two outcomes apart.
    QVERIFY(MirrorFiles::write(local.filePath(QStringLiteral("stale.txt")), "stale"));

    PyFtpServer ftp(servingRoot(served.path()));
    QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
    MirrorConfig config = mirrorConfig(ftp, local.path());
    config.deleteExtraneous = true;
    config.excludes = excludes;
    MirrorRun run;
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    const MirrorResult &result = capture.results.constFirst();
    if (invalid.isEmpty()) {
        QVERIFY2(result.ok, qPrintable(result.message));
        QCOMPARE(MirrorFiles::tree(local.path()),
                 QStringList({QStringLiteral("[notes"), QStringLiteral("a.txt")}));
        return;
    }
    const QString message =
        QStringLiteral("The exclusion '%1' is not a valid wildcard.").arg(invalid);
    QVERIFY(!result.ok);
    QCOMPARE(result.message, message);
    QVERIFY(capture.hasLog(message, LogLevel::Error));
    // The patterns have to be checked before the run connects. A check that came later, at the
    // first name compared, might find part of the work already done.
    QVERIFY2(capture.statuses.isEmpty(), "the run never connects");
    // a.txt is missing here on purpose: a refused run does not download either.
    QCOMPARE(MirrorFiles::tree(local.path()),
             QStringList({QStringLiteral("[notes"), QStringLiteral("stale.txt")}));
}

void MirrorSafetyTest::settingsARunCannotKeepToStopIt_data()
{
    // The word selects the branch in the test that spoils one setting; the others stay valid. Qt
    // Test takes the plain literals for a column of type QString and converts them.
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("sentence");
    // Each would have the run skip the changed file without a word, or mirror somewhere else.
    QTest::addRow("a transfer mode of a newer version")
        << "mode"
        << "The transfer mode 7 is not one this version knows.";
    QTest::addRow("a comparison of a newer version")
        << "comparison"
        << "The comparison 9 is not one this version knows.";
    QTest::addRow("a relative local folder")
        << "relative"
        << "The local folder quorvane-relative-mirror is not a full path.";
    // This row's word is not compared in the test: whatever is none of the three other words ends
    // in the last branch, so a new row needs a branch of its own.
    QTest::addRow("a blank host") << "host"
                                  << "No FTP host is set.";
}

// The worker holds a run to the same test of a job as the window and the runner, whoever hands
// it the settings: it never connects, and the local copy stays as it was.
void MirrorSafetyTest::settingsARunCannotKeepToStopIt()
{
    QFETCH(QString, setting);
    QFETCH(QString, sentence);
    QTemporaryDir served;
    QTemporaryDir local;
    QTemporaryDir current;
    // The two copies differ in both size and time, 7 bytes against 3 and a day apart. A run that
    // went ahead would replace the local file, and the check for "old" at the end would notice.
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("a.txt")), "changed", serverTime));
    QVERIFY(
        MirrorFiles::write(local.filePath(QStringLiteral("a.txt")), "old", serverTime.addDays(-1)));

    PyFtpServer ftp(servingRoot(served.path()));
    QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
    MirrorConfig config = mirrorConfig(ftp, local.path());
    // The casts produce values that no enumerator has to stand for. The numbers 7 and 9 are quoted
    // in the expected sentences, so they must be changed in both places.
    if (setting == QLatin1String("mode"))
        config.syncMode = SyncMode(7);
    else if (setting == QLatin1String("comparison"))
        config.compareBy = CompareBy(9);
    else if (setting == QLatin1String("relative"))
        config.localDir = QStringLiteral("quorvane-relative-mirror");
    else
        config.host = QStringLiteral("  ");
    // A relative folder would be taken from wherever the program happens to run.
    const QString started = QDir::currentPath();
    // An empty folder becomes the current one. If the worker did accept the relative path and
    // created its folder, it would turn up there, and the last check would find it.
    QVERIFY(QDir::setCurrent(current.path()));
    MirrorRun run;
    const MirrorCapture capture = run.sync(config);
    // Restored before the first check on the outcome, because a failing check leaves the function
    // at once. The tests after this one would otherwise run in a folder that has been removed.
    QVERIFY(QDir::setCurrent(started));

    QCOMPARE(capture.results.size(), 1);
    const MirrorResult &result = capture.results.constFirst();
    QVERIFY(!result.ok);
    QCOMPARE(result.message, sentence);
    QVERIFY(capture.hasLog(sentence, LogLevel::Error));
    QVERIFY2(capture.statuses.isEmpty(), "the run never connects");
    QCOMPARE(MirrorFiles::read(local.filePath(QStringLiteral("a.txt"))), QByteArray("old"));
    QCOMPARE(MirrorFiles::tree(current.path()), QStringList());
}

void MirrorSafetyTest::exclusionsMatchPaths_data()
{
    // The server holds a.txt, keep/new.txt, keep/deep/d.txt and x/keep/n.txt; the local copy
    // holds mine.txt in keep, keep/deep and x/keep, and stale.txt. What is left after the run:
    QTest::addColumn<QString>("pattern");
    // Each list shows two effects at once. A served file that is missing from it was excluded from
    // download, and a mine.txt that is present was protected from deletion. stale.txt matches none
    // of the patterns and is in no list.
    QTest::addColumn<QStringList>("left");
    const QString a = QStringLiteral("a.txt");
    const QString keep = QStringLiteral("keep/");
    const QString deep = QStringLiteral("keep/deep/");
    const QString x = QStringLiteral("x/");
    const QString xKeep = QStringLiteral("x/keep/");
    // Without a leading "/" it matches the path's last folders, wherever they are.
    QTest::addRow("folder/*") << QStringLiteral("keep/*")
                              << QStringList{a,
                                             keep,
                                             deep,
                                             QStringLiteral("keep/deep/mine.txt"),
                                             QStringLiteral("keep/mine.txt"),
                                             x,
                                             xKeep,
                                             QStringLiteral("x/keep/mine.txt")};
    // The leading "/" ties the pattern to the top of the mirror. keep/new.txt is not fetched and
    // keep/mine.txt stays, while x/keep is mirrored as usual: n.txt arrives and mine.txt goes. "*"
    // also matches the folder "deep", so everything in it is left alone and d.txt is not fetched.
    QTest::addRow("/folder/*") << QStringLiteral("/keep/*")
                               << QStringList{a,
                                              keep,
                                              deep,
                                              QStringLiteral("keep/deep/mine.txt"),
                                              QStringLiteral("keep/mine.txt"),
                                              x,
                                              xKeep,
                                              QStringLiteral("x/keep/n.txt")};
    // "*" stays within one folder.
    QTest::addRow("/folder/*.txt") << QStringLiteral("/keep/*.txt")
                                   << QStringList{a,
                                                  keep,
                                                  deep,
                                                  QStringLiteral("keep/deep/d.txt"),
                                                  QStringLiteral("keep/mine.txt"),
                                                  x,
                                                  xKeep,
                                                  QStringLiteral("x/keep/n.txt")};
    // "**" crosses folders, none included.
    QTest::addRow("folder/**/name") << QStringLiteral("keep/**/mine.txt")
                                    << QStringList{a,
                                                   keep,
                                                   deep,
                                                   QStringLiteral("keep/deep/d.txt"),
                                                   QStringLiteral("keep/deep/mine.txt"),
                                                   QStringLiteral("keep/mine.txt"),
                                                   QStringLiteral("keep/new.txt"),
                                                   x,
                                                   xKeep,
                                                   QStringLiteral("x/keep/mine.txt"),
                                                   QStringLiteral("x/keep/n.txt")};
    // Without a "/" it is a name at any depth; a trailing "/" does not count.
    for (const QString &pattern : {QStringLiteral("deep"), QStringLiteral("deep/")}) {
        // Both spellings must give the same result. The folder "deep" is left alone with its
        // mine.txt and without d.txt. Around it the mirror works as usual, so keep/new.txt arrives
        // and keep/mine.txt is deleted.
        QTest::addRow("name %s", qPrintable(pattern))
            << pattern
            << QStringList{a,
                           keep,
                           deep,
                           QStringLiteral("keep/deep/mine.txt"),
                           QStringLiteral("keep/new.txt"),
                           x,
                           xKeep,
                           QStringLiteral("x/keep/n.txt")};
    }
}

// An exclusion keeps what it matches from being fetched and from being deleted, at any depth.
void MirrorSafetyTest::exclusionsMatchPaths()
{
    QFETCH(QString, pattern);
    QFETCH(QStringList, left);
    QTemporaryDir served;
    QTemporaryDir local;
    for (const char *name : {"a.txt", "keep/new.txt", "keep/deep/d.txt", "x/keep/n.txt"})
        QVERIFY(
            MirrorFiles::write(served.filePath(QString::fromLatin1(name)), "server", serverTime));
    // No local name is also a served one. Every mine.txt can therefore disappear just through
    // pruning, and every other file can appear just through a download.
    for (const char *name : {"keep/mine.txt", "keep/deep/mine.txt", "x/keep/mine.txt", "stale.txt"})
        QVERIFY(MirrorFiles::write(local.filePath(QString::fromLatin1(name)), "mine"));

    PyFtpServer ftp(servingRoot(served.path()));
    QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
    MirrorConfig config = mirrorConfig(ftp, local.path());
    config.deleteExtraneous = true;
    config.excludes = {pattern};
    MirrorRun run;
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    const MirrorResult &result = capture.results.constFirst();
    QVERIFY2(result.ok, qPrintable(result.message));
    QCOMPARE(MirrorFiles::tree(local.path()), left);
    // The list of names cannot show who wrote a file. Its content can: a mine.txt must still hold
    // the local text, and everything else must hold the server's.
    for (const QString &path : left) {
        if (!path.endsWith(QLatin1Char('/')))
            QCOMPARE(MirrorFiles::read(local.filePath(path)),
                     QByteArray(path.endsWith(QLatin1String("mine.txt")) ? "mine" : "server"));
    }
}

namespace {
// Gives paths from folder/r0.mp3 up to the number count - 1, and an empty list for a count of 0.
// The folder is put in before the number, so a folder name containing something like "%1" would
// spoil the result.
QStringList numberedFiles(const QString &folder, int count)
{
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << QStringLiteral("%1/r%2.mp3").arg(folder).arg(i);
    return names;
}
} // namespace

void MirrorSafetyTest::guardsHoldBackEveryDeletion_data()
{
    // Each guard's message names the setting that lifts it.
    const QString liftCrowding = QStringLiteral(
        " To allow it, tick the job's \"Let a folder lose more than half of its files\" "
        "(--allow-mass-delete in quorvane-mirror).");
    const QString liftLimit =
        QStringLiteral(" To allow it, raise the job's \"Never delete more than\" (--max-delete in "
                       "quorvane-mirror).");
    QTest::addColumn<ServedTree::Protocol>("protocol");
    QTest::addColumn<QStringList>("localOnly");
    // A limit of 0 means that there is none: a row with 0 and mass deletion allowed expects all
    // 120 files to go.
    QTest::addColumn<int>("maxDeletes");
    QTest::addColumn<bool>("allowMassDelete");
    QTest::addColumn<int>("deleted"); // files, a vanished folder's contents included
    // The text after "Nothing was deleted: ", or empty when the deletions are to happen. A "%1" in
    // it stands for the local folder, whose path is not known until the test runs.
    QTest::addColumn<QString>("reason");

    for (const auto &[protocol, name] : servedProtocols()) {
        // The server's "rec" lists as empty, as it does when the disk behind it went missing.
        const QStringList twelve = numberedFiles(QStringLiteral("rec"), 12);
        // All 12 files of "rec" are missing on the server, so the guard steps in. stale.txt lies
        // in another folder and would be harmless to delete, but it has to stay as well: one
        // guarded folder holds back the deletions of the whole run.
        QTest::addRow("a folder would lose most of its files, %s", name)
            << protocol << twelve + QStringList{QStringLiteral("stale.txt")} << 0 << false << 0
            << QStringLiteral("'%1/rec' would lose 12 of its 12 files.") + liftCrowding;
        QTest::addRow("the job lets it, %s", name)
            << protocol << twelve << 0 << true << 12 << QString();
        // Nine of nine files is also more than half, yet it is allowed, since the guard leaves
        // small folders alone. The twelve of the first row are enough to wake it.
        QTest::addRow("a small folder may empty, %s", name)
            << protocol << numberedFiles(QStringLiteral("rec"), 9) << 0 << false << 9 << QString();
        // Three entries, but 120 files: the folder is no small one.
        const QStringList years = numberedFiles(QStringLiteral("rec/2022"), 40) +
                                  numberedFiles(QStringLiteral("rec/2023"), 40) +
                                  numberedFiles(QStringLiteral("rec/2024"), 40);
        // A count of entries would see three folders and let them pass like the small folder
        // above. Counting the files below them gives 3 times 40, the 120 in the message.
        QTest::addRow("sub-folders count their files, %s", name)
            << protocol << years << 0 << false << 0
            << QStringLiteral("'%1/rec' would lose 120 of its 120 files.") + liftCrowding;
        QTest::addRow("the job lets sub-folders go, %s", name)
            << protocol << years << 0 << true << 120 << QString();
        // The three files are spread over two folders, two at the top and one in "rec". The limit
        // applies to their sum over the whole run and not to each folder.
        const QStringList three{QStringLiteral("x1"), QStringLiteral("x2"),
                                QStringLiteral("rec/x3")};
        QTest::addRow("more than the limit, %s", name)
            << protocol << three << 2 << false << 0
            << QStringLiteral("The run would delete 3 files; the job allows 2.") + liftLimit;
        // The limit itself is still allowed: 3 files with a limit of 3 go, while 3 files with a
        // limit of 2 are all kept. The run does not delete up to the limit and then stop.
        QTest::addRow("as many as the limit, %s", name)
            << protocol << three << 3 << false << 3 << QString();
        // "old" is not on the server, so it would go in a single step. It still counts as its 4
        // files and exceeds the limit of 3.
        QTest::addRow("a vanished folder counts its files, %s", name)
            << protocol << numberedFiles(QStringLiteral("old"), 4) << 3 << false << 0
            << QStringLiteral("The run would delete 4 files; the job allows 3.") + liftLimit;
    }
}

void MirrorSafetyTest::guardsHoldBackEveryDeletion()
{
    QFETCH(ServedTree::Protocol, protocol);
    QFETCH(QStringList, localOnly);
    QFETCH(int, maxDeletes);
    QFETCH(bool, allowMassDelete);
    QFETCH(int, deleted);
    QFETCH(QString, reason);
    const bool deletes = reason.isEmpty();

    QTemporaryDir served;
    QTemporaryDir local;
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("a.txt")), "a", serverTime));
    // The folder exists on the server but holds nothing. It is therefore not a vanished folder:
    // "rec" itself stays in the mirror, and the question is just what happens to the files in it.
    QVERIFY(QDir().mkpath(served.filePath(QStringLiteral("rec"))));
    for (const QString &name : localOnly)
        QVERIFY(MirrorFiles::write(local.filePath(name), "only here", serverTime));
    const QStringList before = MirrorFiles::tree(local.path());

    ServedTree server(protocol, served.path());
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    MirrorConfig config = server.config(local.path());
    config.deleteExtraneous = true;
    config.maxDeletes = maxDeletes;
    config.allowMassDelete = allowMassDelete;
    MirrorRun run;
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    const MirrorResult &result = capture.results.constFirst();

    // Downloads go ahead either way; deletions all happen, or none.
    QCOMPARE(result.downloaded, 1);
    QCOMPARE(MirrorFiles::read(local.filePath(QStringLiteral("a.txt"))), QByteArray("a"));
    // Holding deletions back makes the run fail, even though its downloads are complete. The user
    // would otherwise not learn that the mirror still holds files that the server no longer has.
    QCOMPARE(result.ok, deletes);
    QCOMPARE(result.deleted, deleted);
    if (deletes) {
        QCOMPARE(MirrorFiles::tree(local.path()),
                 (QStringList{QStringLiteral("a.txt"), QStringLiteral("rec/")}));
        QVERIFY(runSummary(result).contains(QStringLiteral(" · %1 DEL · ").arg(deleted)));
        return;
    }
    // The old tree plus what the run adds. "rec/" is already there in the rows with local files in
    // it and is created by the run in the others, hence removeDuplicates(). Sorting puts the
    // additions where tree() would list them.
    QStringList expected = before;
    expected << QStringLiteral("a.txt") << QStringLiteral("rec/");
    expected.removeDuplicates();
    expected.sort();
    QCOMPARE(MirrorFiles::tree(local.path()), expected);
    // Only the reasons that name a folder hold a %1.
    const QString sentence = QStringLiteral("Nothing was deleted: ") +
                             QString(reason).replace(QStringLiteral("%1"), local.path());
    QVERIFY2(capture.hasLog(sentence, LogLevel::Error),
             qPrintable(capture.logsAt(LogLevel::Error).join(QLatin1Char('\n'))));
    QCOMPARE(result.message, sentence);
}

void MirrorSafetyTest::previewChangesNothing()
{
    QTemporaryDir served;
    QTemporaryDir local;
    // Three days older than the served files. With newer.txt at 4 bytes on both sides, the time is
    // the only thing that gives the change away.
    const QDateTime older = serverTime.addDays(-3);
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("same.txt")), "same", serverTime));
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("newer.txt")), "news", serverTime));
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("grown.txt")), "grown", serverTime));
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("fresh/new.bin")),
                               QByteArray(3000, 'n'), serverTime));
    QVERIFY(MirrorFiles::write(local.filePath(QStringLiteral("same.txt")), "same", serverTime));
    QVERIFY(MirrorFiles::write(local.filePath(QStringLiteral("newer.txt")), "olds", older));
    // The opposite case: the times are equal and the size differs, 3 bytes against 5. Each of the
    // two files has one reason to be fetched, so the plan has to name the right one.
    QVERIFY(MirrorFiles::write(local.filePath(QStringLiteral("grown.txt")), "gro", serverTime));
    QVERIFY(MirrorFiles::write(local.filePath(QStringLiteral("stale.txt")), "stale", serverTime));
    QVERIFY(MirrorFiles::write(local.filePath(QStringLiteral("gone/a.txt")), "a", serverTime));
    QVERIFY(MirrorFiles::write(local.filePath(QStringLiteral("gone/b.txt")), "b", serverTime));
    // The list of names alone would look the same after a file had been overwritten in place. That
    // is why this test compares fingerprints where the others use tree().
    const QStringList before = MirrorFiles::fingerprint(local.path());

    PyFtpServer ftp(servingRoot(served.path()));
    QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
    MirrorConfig config = mirrorConfig(ftp, local.path());
    config.deleteExtraneous = true;
    MirrorRun run;
    QEventLoop loop;
    MirrorResult preview;
    // The loop is the context object, so the lambda runs in the thread that waits here, and
    // "preview" can be read after exec() without a lock. The connection stays for the whole test:
    // each later preview replaces the result of the one before.
    connect(run.worker(), &MirrorWorker::finished, &loop, [&](const MirrorResult &result) {
        preview = result;
        loop.quit();
    });
    QMetaObject::invokeMethod(run.worker(), "previewSync", Q_ARG(MirrorConfig, config));
    // Set once, so the 30 seconds are counted from here and cover the three waits together. It
    // keeps the test from hanging should a result fail to arrive.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    QVERIFY(preview.preview);
    QVERIFY2(preview.ok, qPrintable(preview.message));
    QCOMPARE(MirrorFiles::fingerprint(local.path()), before);
    // Nor does it make a folder the run would.
    MirrorConfig elsewhere = config;
    // The folder does not exist, so nothing is current and all four served files count as new.
    // That includes same.txt, which the ordinary preview reports as unchanged.
    elsewhere.localDir = local.filePath(QStringLiteral("absent"));
    QMetaObject::invokeMethod(run.worker(), "previewSync", Q_ARG(MirrorConfig, elsewhere));
    loop.exec();
    QVERIFY(preview.ok);
    QCOMPARE(preview.downloaded, 4);
    QVERIFY(!QFileInfo::exists(elsewhere.localDir));
    // The preview of the absent folder has replaced the first one. It is made again for the real
    // folder, because the plan and the numbers below belong to that.
    QMetaObject::invokeMethod(run.worker(), "previewSync", Q_ARG(MirrorConfig, config));
    loop.exec();

    QStringList plan;
    for (const PlannedChange &change : std::as_const(preview.plan)) {
        // A download carries its path on the server and a deletion the full local path, which is
        // made relative here, as the temporary folder has another name in each run. Passing path
        // and reason to arg() together keeps a "%" in the path from being taken for the next
        // placeholder.
        plan << (change.action == PlannedChange::Action::Download
                     ? QStringLiteral("get %1 %2 %3")
                           .arg(change.path, change.reason)
                           .arg(change.size)
                     : QStringLiteral("del %1 %2")
                           .arg(QDir(local.path()).relativeFilePath(change.path))
                           .arg(change.files));
    }
    // The plan comes in the order of the walk. Sorting frees the test from that order, so just the
    // changes themselves are compared.
    plan.sort();
    // The vanished folder "gone" is one change that stands for 2 files. Its files do not appear on
    // their own.
    QCOMPARE(plan, (QStringList{QStringLiteral("del gone 2"), QStringLiteral("del stale.txt 1"),
                                QStringLiteral("get /fresh/new.bin new 3000"),
                                QStringLiteral("get /grown.txt size changed 5"),
                                QStringLiteral("get /newer.txt newer on server 4")}));
    // The three downloads add up to 3000 + 5 + 4 = 3009 bytes, which is 2.9 KiB. The 3 deletions
    // are files: two in "gone" and stale.txt. The plan has just two entries for them.
    QCOMPARE(runSummary(preview),
             QStringLiteral("PREVIEW · 3 NEW · 1 SAME · 3 DEL · 0 FAIL · 2.9 KiB"));

    // The run does what the preview said.
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    const MirrorResult &result = capture.results.constFirst();
    QVERIFY(result.ok);
    QCOMPARE(result.downloaded, preview.downloaded);
    QCOMPARE(result.upToDate, preview.upToDate);
    QCOMPARE(result.deleted, preview.deleted);
    QCOMPARE(result.bytes, preview.bytes);
}

// Starts a QCoreApplication, so event loops and timers work and no display is needed. The include
// after it is required because a class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(MirrorSafetyTest)
#include "tst_mirror_safety.moc"
