/*
 * Runs a complete MainWindow with its worker still connected and checks what a run leaves on disk,
 * in the log, in the job table and in the settings store. Each test starts a server of its own, or
 * picks a port with none behind it, and brings its jobs in through the settings store or the Add
 * dialog. Stored jobs have to be saved before the window is constructed, because that is when it
 * loads them. The windows are local to the tests: the fixture's start() is not used, since it
 * would cut the worker off. After a click or menu command, waitIdle() runs the event loop until
 * nothing is running or queued, and only then are final results read.
 */
#include "tst_mainwindow_common.h"

#include "FtpServers.h"
#include "SshServer.h"
#include "TestEnv.h"
#include "model/JobChoices.h"
#include "sftp/KnownHosts.h"
#include "ui/HostKeyDialog.h"
#include "ui/TransfersView.h"
#include "ui/VfdPanel.h"

#include <QCheckBox>
#include <QDirIterator>
#include <QPushButton>
#include <QSet>
#include <QSpinBox>
#include <QTabWidget>
#include <QTcpServer>

using namespace WindowTests;

// The whole window against a real FTP server on loopback, driven through its buttons.
class MainWindowEndToEndTest : public MainWindowFixture
{
    Q_OBJECT
private Q_SLOTS:
    void syncNowMirrorsTree_data();
    void syncNowMirrorsTree();
    void unreachableServerFailsTheRun();
    void testAsksToTrustAnUnknownHostKey_data();
    void testAsksToTrustAnUnknownHostKey();
    void syncAllRunsJobsInRowOrder();
    void stopDuringRunLeavesNoPartFile();
    void transfersViewFollowsEachConnection();
    void autoRunsDueJob();
    void screenshot();

private:
    static void writeFile(const QString &path, const QByteArray &data);
    static SyncJob serverJob(const QString &name, const PyFtpServer &server,
                             const QString &localDir);
    static QStringList filesBelow(const QString &dir);
    static bool waitIdle(MainWindow &window, int timeoutMs);
};

// Creates the parent folders first, since QFile::open() does not: "sub/notes.txt" needs "sub" to
// exist. A failed check returns from this helper only; it marks the test as failed, but the
// calling test goes on.
void MainWindowEndToEndTest::writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(data), qint64(data.size()));
}

// Takes address and login from the server object, so the callers start the server first. Whatever
// is not set here keeps the defaults of SyncJob, the remote folder and the schedule included.
SyncJob MainWindowEndToEndTest::serverJob(const QString &name, const PyFtpServer &server,
                                          const QString &localDir)
{
    SyncJob job = makeJob(name, server.host(), localDir);
    job.config.port = server.port();
    job.config.user = server.user();
    job.config.password = server.password();
    job.config.timeout = 10000;
    return job;
}

// Lists files by their path relative to dir, so that a result can be compared with a plain list of
// names. Folders are not listed: an empty folder left behind does not show up.
QStringList MainWindowEndToEndTest::filesBelow(const QString &dir)
{
    QStringList files;
    // Hidden files count too, so a partial download kept under a dot name would be found.
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(dir).relativeFilePath(it.next());
    // QDirIterator promises no order; sorting makes comparisons with a fixed list possible.
    files.sort();
    return files;
}

// Polls until the window has neither a running nor a waiting job, and returns false when the time
// runs out first. A timeout of 0 has expired at once and gives false without looking.
bool MainWindowEndToEndTest::waitIdle(MainWindow &window, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // Both conditions are needed: a moment between two queued jobs is not idle. Nor is a
        // removed job that still runs to its end, for which runningRow() gives -2, not -1.
        if (runningRow(window) == -1 && waitingRows(window).isEmpty())
            return true;
        // qWait() processes events, which lets the worker's signals reach the window; a plain
        // sleep would hold them back.
        QTest::qWait(20);
    }
    return false;
}

// The same test runs once against each of the two FTP servers, so that the mirror does not depend
// on the manners of one of them.
void MainWindowEndToEndTest::syncNowMirrorsTree_data()
{
    QTest::addColumn<bool>("vsftpd");
    QTest::addRow("pyftpdlib") << false;
    QTest::addRow("vsftpd") << true;
}

// Follows one job from the Add dialog through its first run to every place that reports the
// result.
void MainWindowEndToEndTest::syncNowMirrorsTree()
{
    QFETCH(bool, vsftpd);
    QTemporaryDir served, local;
    writeFile(served.filePath(QStringLiteral("show.mp3")), QByteArray(70000, 'm'));
    writeFile(served.filePath(QStringLiteral("sub/notes.txt")), "hello");
    FtpServerOptions options;
    options.root = served.path();
    // Declared before the window and after the served folder: locals are destroyed in reverse, so
    // the window goes first, then the server, then the files it serves.
    std::unique_ptr<FtpServerProcess> started;
    if (vsftpd)
        started = std::make_unique<VsftpdServer>(options);
    else
        started = std::make_unique<PyFtpServer>(options);
    FtpServerProcess &server = *started;
    QVERIFY2(server.start(), qPrintable(server.errorString()));

    MainWindow window;
    window.show();
    // Has to exist before the click on Add. The click returns only after the dialog is closed, so
    // the fields are filled in from a timer that fires while the dialog is up.
    ModalAnswerer answerer([&](QWidget *dialog) {
        fieldByLabel<QLineEdit>(dialog, QStringLiteral("Job name:"))
            ->setText(QStringLiteral("Shows"));
        fieldByLabel<QLineEdit>(dialog, QStringLiteral("Host:"))->setText(server.host());
        fieldByLabel<QSpinBox>(dialog, QStringLiteral("Port:"))->setValue(server.port());
        fieldByLabel<QLineEdit>(dialog, QStringLiteral("Username:"))->setText(server.user());
        fieldByLabel<QLineEdit>(dialog, QStringLiteral("Password:"))->setText(server.password());
        fieldByLabel<QLineEdit>(dialog, QStringLiteral("Local folder:"))->setText(local.path());
        // The dialog is known here only as a QWidget, so its accept() slot is called by name.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    button(window, "addButton")->click();
    QVERIFY(answerer.answered);
    QCOMPARE(window.jobList().jobs().size(), 1);
    QCOMPARE(selectedRow(window), 0);

    button(window, "syncButton")->click();
    // No events have been processed since the click, so this shows that the row is marked as
    // running at once, without waiting for the worker.
    QCOMPARE(cellText(window, 0, JobTableModel::Column::NextRun), QStringLiteral("running..."));
    QVERIFY(waitIdle(window, 20000));

    QCOMPARE(filesBelow(local.path()),
             (QStringList{QStringLiteral("show.mp3"), QStringLiteral("sub/notes.txt")}));
    QCOMPARE(QFileInfo(local.filePath(QStringLiteral("show.mp3"))).size(), 70000);
    const QStringList messages = logMessages(logView(window));
    QVERIFY(messages.contains(QStringLiteral("[Shows] Starting sync.")));
    QVERIFY2(messages.contains(QStringLiteral(
                 "[Shows] Finished: 2 downloaded, 0 up to date, 0 deleted, 0 failed.")),
             qPrintable(messages.join(QLatin1Char('\n'))));
    const SyncJob &job = window.jobList().jobs().at(0);
    QVERIFY(job.lastOk);
    QVERIFY(job.lastSummary.startsWith(QStringLiteral("2 NEW · 0 SAME · 0 DEL · 0 FAIL · ")));
    QCOMPARE(cellText(window, 0, JobTableModel::Column::LastResult),
             job.lastRun.toString(QStringLiteral("HH:mm")) + QStringLiteral("  ") +
                 job.lastSummary);
    // The result has to be in the store while the window is still open, not only after it closes.
    // QSettings counts array entries from 1, so "jobs/1" is the job in row 0.
    QSettings saved(store->fileName(), QSettings::IniFormat);
    QCOMPARE(saved.value("jobs/1/lastSummary").toString(), job.lastSummary);
    QCOMPARE(saved.value("jobs/1/lastOk").toBool(), true);
    QCOMPARE(statusLabel(window)->text(), QStringLiteral("Idle"));
    QCOMPARE(statusPanel(window)->state().link, VfdPanel::Offline);
}

// The port comes from a listener that is opened and closed again, which gives a number that was
// free a moment ago instead of a guessed one.
void MainWindowEndToEndTest::unreachableServerFailsTheRun()
{
    QTemporaryDir local;
    QTcpServer closed; // a port nothing listens on once it is closed again
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    // Read before close(), because serverPort() gives 0 once the server no longer listens.
    const quint16 port = closed.serverPort();
    closed.close();

    SyncJob job = makeJob(QStringLiteral("Gone"), QStringLiteral("127.0.0.1"), local.path());
    job.config.port = port;
    storeJobs({job});
    MainWindow window;
    button(window, "syncButton")->click();
    QVERIFY(waitIdle(window, 15000));

    const QStringList messages = logMessages(logView(window));
    // Only the start of the line is compared; the reason after it is left open, as its wording may
    // differ between systems.
    QVERIFY2(std::any_of(messages.cbegin(), messages.cend(),
                         [](const QString &line) {
                             return line.startsWith(QStringLiteral("[Gone] Failed: "));
                         }),
             qPrintable(messages.join(QLatin1Char('\n'))));
    // The log is held to a fixed colour, while the table cell below is held to the failure colour
    // for the application's palette.
    QCOMPARE(lastLineColour(logView(window)), QStringLiteral("#e54838"));
    QVERIFY(!window.jobList().jobs().at(0).lastOk);
    QCOMPARE(cell(window, 0, JobTableModel::Column::LastResult, Qt::ForegroundRole)
                 .value<QColor>()
                 .name(),
             WindowTests::failureColour());
    QCOMPARE(statusLabel(window)->text(), QStringLiteral("Idle"));
}

void MainWindowEndToEndTest::testAsksToTrustAnUnknownHostKey_data()
{
    QTest::addColumn<bool>("trust");
    QTest::addRow("trusted") << true;
    QTest::addRow("cancelled") << false;
}

// The Test of an SFTP job whose server shows a key not known yet asks the user, who is there,
// showing the fingerprint; trusted, the test runs again and the key is recorded among the
// program's known hosts; cancelled, nothing is recorded.
void MainWindowEndToEndTest::testAsksToTrustAnUnknownHostKey()
{
    QFETCH(bool, trust);
    QTemporaryDir served, local;
    writeFile(served.filePath(QStringLiteral("show.mp3")), "m");
    SshServer server(SshServerOptions{served.path()});
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    SyncJob job = makeJob(QStringLiteral("Secure"), server.host(), local.path());
    // The security is set before the port, so that the server's own port is the value that stands.
    setSecurity(job.config, Security::Sftp);
    job.config.port = server.port();
    job.config.user = SshServer::user();
    job.config.password = SshServer::password();
    job.config.remoteDir = served.path();
    storeJobs({job});

    MainWindow window;
    window.show();
    jobTable(window)->selectRow(0);
    QString shown;
    // The first dialog must be the host key prompt; another one fails the check. The fingerprint
    // is copied before the click, while the prompt is certainly still there.
    ModalAnswerer asked([&](QWidget *dialog) {
        auto *prompt = qobject_cast<HostKeyDialog *>(dialog);
        QVERIFY(prompt);
        shown = prompt->findChild<QLabel *>(QStringLiteral("fingerprintLabel"))->text();
        (trust ? prompt->trustButton() : prompt->cancelButton())->click();
    });
    button(window, "testButton")->click();
    // The prompt can come only after the server has shown its key, so the test waits for it
    // instead of checking right after the click.
    QTRY_VERIFY_WITH_TIMEOUT(asked.answered, 20000);
    QCOMPARE(shown, server.hostKey().fingerprint());

    const KnownHosts hosts(AppSettings::knownHostsFile());
    // Trusting leads to a second dialog, the message with the test's result, which needs an
    // answerer of its own because each answers just one dialog. After a cancel no message is
    // expected, and nothing here would answer one.
    if (trust) {
        QString text;
        ModalAnswerer told(ModalAnswerer::click(QMessageBox::Ok, &text));
        QTRY_VERIFY_WITH_TIMEOUT(told.answered, 20000);
        QVERIFY2(!text.startsWith(QStringLiteral("Connection failed")), qPrintable(text));
    }
    // The button is enabled again when the test is over; the known hosts are compared only then.
    QTRY_VERIFY_WITH_TIMEOUT(button(window, "testButton")->isEnabled(), 20000);
    QCOMPARE(hosts.check(server.host(), server.port(), server.hostKey()),
             trust ? KnownHosts::Verdict::Known : KnownHosts::Verdict::Unknown);
}

// Both jobs fetch the same file but into separate folders, so each has one download of its own to
// report.
void MainWindowEndToEndTest::syncAllRunsJobsInRowOrder()
{
    QTemporaryDir served, first, second;
    writeFile(served.filePath(QStringLiteral("a.txt")), "a");
    FtpServerOptions options;
    options.root = served.path();
    PyFtpServer server(options);
    QVERIFY2(server.start(), qPrintable(server.errorString()));

    storeJobs({serverJob(QStringLiteral("First"), server, first.path()),
               serverJob(QStringLiteral("Second"), server, second.path())});
    MainWindow window;
    trigger(window, QStringLiteral("Sync &All Jobs Now"));
    // Checked before any event is processed: the first job already runs and the second waits
    // behind it.
    QCOMPARE(cellText(window, 0, JobTableModel::Column::NextRun), QStringLiteral("running..."));
    QCOMPARE(cellText(window, 1, JobTableModel::Column::NextRun), QStringLiteral("queued"));
    QVERIFY(waitIdle(window, 20000));

    const QStringList messages = logMessages(logView(window));
    // Gives the position of the first log line equal to the text, or -1 when there is none, so
    // positions can be compared to prove an order.
    const auto at = [&messages](const char *line) {
        return messages.indexOf(QString::fromUtf8(line));
    };
    QVERIFY2(at("[First] Finished: 1 downloaded, 0 up to date, 0 deleted, 0 failed.") >= 0,
             qPrintable(messages.join(QLatin1Char('\n'))));
    // The first job starts before the count is logged, and the count of 2 includes it.
    QVERIFY(at("[First] Starting sync.") < at("Queued 2 jobs."));
    // The first Finished line is known to be present from the check above, so a missing second
    // Starting line, at -1, would fail here as well.
    QVERIFY(at("[First] Finished: 1 downloaded, 0 up to date, 0 deleted, 0 failed.") <
            at("[Second] Starting sync."));
    QVERIFY(at("[Second] Finished: 1 downloaded, 0 up to date, 0 deleted, 0 failed.") >= 0);
    // Equal times are allowed, as two short runs may end within the clock's resolution.
    QVERIFY(window.jobList().jobs().at(0).lastRun <= window.jobList().jobs().at(1).lastRun);
    QVERIFY(QFile::exists(second.filePath(QStringLiteral("a.txt"))));
}

void MainWindowEndToEndTest::stopDuringRunLeavesNoPartFile()
{
    QTemporaryDir served, local;
    writeFile(served.filePath(QStringLiteral("big.bin")), QByteArray(400000, 'b'));
    FtpServerOptions options;
    options.root = served.path();
    options.stallAfter = 100000; // the transfer hangs part way, as on a slow line
    // Longer than the 15000 ms the test waits below, so the run can become idle in time only if
    // the stop breaks off the hanging transfer.
    options.stallMs = 60000;
    PyFtpServer server(options);
    QVERIFY2(server.start(), qPrintable(server.errorString()));

    storeJobs({serverJob(QStringLiteral("Big"), server, local.path())});
    MainWindow window;
    button(window, "syncButton")->click();
    // Some of the file has to have arrived before the stop, or there would be no partial download
    // to clear away. With 100000 of 400000 bytes sent before the stall, the progress halts at
    // about a quarter.
    QTRY_VERIFY_WITH_TIMEOUT(statusPanel(window)->state().fileProgress > 0.0, 15000);
    button(window, "stopButton")->click();
    // The request is logged at once; the run itself ends later, when "[Big] Stopped." follows.
    QCOMPARE(logMessages(logView(window)).last(), QStringLiteral("Stopping 'Big'..."));
    QVERIFY(waitIdle(window, 15000));

    QCOMPARE(logMessages(logView(window)).last(), QStringLiteral("[Big] Stopped."));
    QCOMPARE(lastLineColour(logView(window)), QStringLiteral("#cc9235"));
    QVERIFY2(filesBelow(local.path()).isEmpty(),
             qPrintable(filesBelow(local.path()).join(QLatin1Char(' '))));
    // A stop is the user's doing, not a failure: no red, no error state.
    const SyncJob &job = window.jobList().jobs().at(0);
    QVERIFY(job.lastOk);
    QVERIFY(job.lastSummary.startsWith(QStringLiteral("STOPPED · ")));
    // An invalid value means the cell sets no colour and no icon of its own, unlike the cell of a
    // failed run.
    QVERIFY(!cell(window, 0, JobTableModel::Column::LastResult, Qt::ForegroundRole).isValid());
    QVERIFY(!cell(window, 0, JobTableModel::Column::LastResult, Qt::DecorationRole).isValid());
    QCOMPARE(statusPanel(window)->state().link, VfdPanel::Offline);
}

// Three files over three connections, each sent slowly by the server: the Transfers view
// shows a row for each connection with its own file, and the status bar, the panel's footer and
// meters name one and the same file.
void MainWindowEndToEndTest::transfersViewFollowsEachConnection()
{
    QTemporaryDir served, local;
    const QStringList names{QStringLiteral("a.bin"), QStringLiteral("b.bin"),
                            QStringLiteral("c.bin")};
    for (const QString &name : names)
        writeFile(served.filePath(name), QByteArray(400000, 'x'));
    FtpServerOptions options;
    options.root = served.path();
    options.throttle = 20000;
    PyFtpServer server(options);
    QVERIFY2(server.start(), qPrintable(server.errorString()));

    SyncJob job = serverJob(QStringLiteral("Three"), server, local.path());
    // As many connections as files, so that each connection has one file to carry.
    job.config.transfers = 3;
    storeJobs({job});
    MainWindow window;
    window.show();
    button(window, "syncButton")->click();
    auto *view = window.findChild<TransfersView *>(QStringLiteral("transfersView"));
    // The rows need not appear together, so the test waits for all three. The throttled server
    // keeps the files on their way while they are read.
    QTRY_COMPARE_WITH_TIMEOUT(view->topLevelItemCount(), 3, 20000);

    // Which connection takes which file is not fixed, so sets are compared instead of rows. A
    // number or name shown twice would leave a set with fewer than three entries and fail.
    QSet<QString> connections;
    QSet<QString> files;
    for (int row = 0; row < view->topLevelItemCount(); ++row) {
        const QTreeWidgetItem *item = view->topLevelItem(row);
        connections << item->text(int(TransfersView::Column::Connection));
        files << item->text(int(TransfersView::Column::File));
        // 400000 bytes divided by 1024 are 390.625 KiB, shown with one decimal.
        QCOMPARE(item->text(int(TransfersView::Column::Size)), QStringLiteral("390.6 KiB"));
        const QVariant fraction =
            item->data(int(TransfersView::Column::Progress), TransfersView::fractionRole);
        QVERIFY(fraction.isValid() && fraction.toDouble() < 1.0);
    }
    QCOMPARE(connections,
             (QSet<QString>{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
    QCOMPARE(files, QSet<QString>(names.cbegin(), names.cend()));
    auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("logTabs"));
    QVERIFY(tabs->isTabVisible(tabs->indexOf(view)));

    const VfdPanel::State &panel = statusPanel(window)->state();
    // The panel may get its file name and its totals after the rows appear. Once both are there,
    // the checks down to the job's progress run without processing events, so they all compare the
    // same moment.
    QTRY_VERIFY_WITH_TIMEOUT(!panel.currentFile.isEmpty() && !panel.runTotals.isEmpty(), 15000);
    QVERIFY(files.contains(panel.currentFile));
    // Any of the three files may be the current one, so the expected text is built from the name
    // the panel shows.
    QVERIFY2(statusLabel(window)->text().startsWith(
                 QStringLiteral("Downloading %1 · file 3/3 · ").arg(panel.currentFile)),
             qPrintable(statusLabel(window)->text()));
    QVERIFY2(panel.runTotals.startsWith(QStringLiteral("FILE 3/3 · ")),
             qPrintable(panel.runTotals));
    // The link's detail would name the file handed out last; the footer names the meters' one.
    QVERIFY(panel.linkDetail.isEmpty());
    const QVariant share =
        cell(window, 0, JobTableModel::Column::Progress, JobTableModel::fractionRole);
    QVERIFY(share.isValid() && share.toDouble() < 1.0);

    // Brings the Transfers tab to the front and gives it time to be laid out and painted before
    // the picture is taken.
    tabs->setCurrentWidget(view);
    QTest::qWait(300);
    const QString path = TestEnv::artefactsDir() + QStringLiteral("/mainwindow-transfers.png");
    QVERIFY(window.grab().save(path));
    qInfo("Screenshot: %s", qPrintable(path));

    button(window, "stopButton")->click();
    QVERIFY(waitIdle(window, 15000));
    // The rows belong to the run: with it over, the view is empty and the job's progress cell has
    // no fraction any more.
    QCOMPARE(view->topLevelItemCount(), 0);
    QVERIFY(
        !cell(window, 0, JobTableModel::Column::Progress, JobTableModel::fractionRole).isValid());
}

// The job has never run, so it is due as soon as AUTO is switched on; no sync button or command is
// used.
void MainWindowEndToEndTest::autoRunsDueJob()
{
    QTemporaryDir served, local;
    writeFile(served.filePath(QStringLiteral("due.txt")), "due");
    FtpServerOptions options;
    options.root = served.path();
    PyFtpServer server(options);
    QVERIFY2(server.start(), qPrintable(server.errorString()));

    storeJobs({serverJob(QStringLiteral("Due"), server, local.path())});
    MainWindow window;
    // Connected before AUTO is switched on, so that the very first request is counted. The worker
    // stays connected as well and carries the request out.
    QSignalSpy started(&window, &MainWindow::startSyncRequested);
    autoCheck(window)->setChecked(true);
    QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, 2500); // within two ticks
    QVERIFY(waitIdle(window, 20000));
    QVERIFY(QFile::exists(local.filePath(QStringLiteral("due.txt"))));
    // The next due time counts from the end of the run.
    const SyncJob &job = window.jobList().jobs().at(0);
    // With an interval of 30 minutes, a run that ended at 10:02:00 would be due again at 10:32:00,
    // however long it took.
    QCOMPARE(job.nextRun, job.lastRun.addSecs(60 * job.intervalMins));
    QCOMPARE(cellText(window, 0, JobTableModel::Column::NextRun),
             job.nextRun.toString(QStringLiteral("ddd HH:mm:ss")));
}

// A picture of the window in use, for a person to look at; run under xvfb-run to see real fonts.
void MainWindowEndToEndTest::screenshot()
{
    QTemporaryDir served, local;
    writeFile(served.filePath(QStringLiteral("show.mp3")), QByteArray(300000, 's'));
    FtpServerOptions options;
    options.root = served.path();
    // The server halts after 120000 of 300000 bytes, so the picture shows a run held at about 40
    // percent.
    options.stallAfter = 120000;
    options.stallMs = 30000;
    PyFtpServer server(options);
    QVERIFY2(server.start(), qPrintable(server.errorString()));

    // The only job with a server behind it. The others are there to fill the table with different
    // states: a past success, a failure and a job switched off, with results made up here.
    SyncJob evening = serverJob(QStringLiteral("Evening recordings"), server, local.path());
    evening.config.remoteDir = QStringLiteral("/");
    SyncJob archive =
        makeJob(QStringLiteral("Weekly archive"), QStringLiteral("ftp.archive.example"),
                QStringLiteral("/srv/archive"));
    archive.scheduleMode = ScheduleMode::SetTimes;
    archive.lastRun = QDateTime::currentDateTime().addSecs(-3600);
    archive.lastSummary = QStringLiteral("12 NEW · 340 SAME · 0 DEL · 0 FAIL · 48.2 MiB");
    SyncJob broken = makeJob(QStringLiteral("Old host"), QStringLiteral("old.example.net"),
                             QStringLiteral("/srv/old"));
    broken.lastRun = QDateTime::currentDateTime().addSecs(-7200);
    broken.lastSummary = QStringLiteral("0 NEW · 0 SAME · 0 DEL · 1 FAIL · 0 B");
    broken.lastOk = false;
    SyncJob off = makeJob(QStringLiteral("Paused"), QStringLiteral("paused.example.org"),
                          QStringLiteral("/srv/paused"));
    off.enabled = false;
    storeJobs({evening, archive, broken, off});
    MainWindow window;
    window.show();
    // AUTO starts the first job, which has never run, and the picture shows the window in that
    // mode.
    autoCheck(window)->setChecked(true);
    QTRY_VERIFY_WITH_TIMEOUT(statusPanel(window)->state().fileProgress > 0.0, 15000);
    QTest::qWait(300);

    const QString path = TestEnv::artefactsDir() + QStringLiteral("/mainwindow.png");
    QVERIFY(window.grab().save(path));
    qInfo("Screenshot: %s", qPrintable(path));
    // Stops through the menu command, where the other tests use the button. The 15000 ms allowed
    // below are shorter than the server's stall of 30000 ms, so the run has to end by the stop.
    trigger(window, QStringLiteral("&Stop"));
    QVERIFY(waitIdle(window, 15000));
}

QTEST_MAIN(MainWindowEndToEndTest)
#include "moc_tst_mainwindow_common.cpp"
#include "tst_mainwindow_e2e.moc"
