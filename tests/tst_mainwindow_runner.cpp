/*
 * Checks how jobs pass from waiting to running to ended in the main window, and how a worker's
 * reports reach the log, status bar, panel, job table, Transfers view and tray. A test usually
 * loads jobs with start(), triggers a command and reads `started`, which records the run requests.
 * With the worker cut off, a run lasts until the test calls onWorkerFinished(), and that same call
 * starts the next waiting job, so the order of these calls matters.
 * stopBeforeWorkerBeginsEndsThatRunOnly() differs: it builds its own window with the real worker
 * and a local FTP server.
 */
#include "tst_mainwindow_common.h"

#include "FtpServers.h"
#include "MirrorRun.h"
#include "ui/JobTableModel.h"
#include "ui/ProgressBarDelegate.h"
#include "ui/TransfersView.h"
#include "ui/VfdPanel.h"
#include "update/UpdateChecker.h"

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QThread>
#include <future>

using namespace WindowTests;

// The run queue, fed through the worker's report slots: the worker itself is cut off, and the
// test plays its part.
class MainWindowRunnerTest : public MainWindowFixture
{
    Q_OBJECT
private Q_SLOTS:
    void syncNowIgnoresQueuedOrRunningJob();
    void syncNowRunsDisabledJob();
    void syncAllRunsInRowOrder();
    void syncAllCountsOnlyNewRunnableJobs_data();
    void syncAllCountsOnlyNewRunnableJobs();
    void stopClearsQueueAndStopsRun();
    void stopWhileIdleSaysNothing();
    void stopBeforeWorkerBeginsEndsThatRunOnly();
    void runWaitsBehindConnectionTest_data();
    void runWaitsBehindConnectionTest();
    void stopUnderAutoKeepsWaitingJobsScheduled();
    void chatterFollowsPreference_data();
    void chatterFollowsPreference();
    void progressFeedsPanel_data();
    void progressFeedsPanel();
    void runTotalsReachEveryView_data();
    void runTotalsReachEveryView();
    void progressBarIsPaintedForTheRunningJob();
    void statusBarShowsNamesAsText();
    void serverTextIsShownPrintable_data();
    void serverTextIsShownPrintable();
    void statusMapsToLink_data();
    void statusMapsToLink();
    void resultLandsOnJob_data();
    void resultLandsOnJob();
    void resultUnderAutoSetsNextRun();

private:
    QStringList startedNames() const;
};

QStringList MainWindowRunnerTest::startedNames() const
{
    // Each job gets a host of its own, so the host tells which job a request was for.
    QStringList hosts;
    // The first argument of each recorded start request is the job's MirrorConfig; the hosts come
    // back in the order the runs were requested.
    for (const QList<QVariant> &call : *started)
        hosts << call.at(0).value<MirrorConfig>().host;
    return hosts;
}

// A starts at once and B waits behind it; asking for either again must change neither the queue
// nor the log.
void MainWindowRunnerTest::syncNowIgnoresQueuedOrRunningJob()
{
    start({makeJob(QStringLiteral("A"), QStringLiteral("a.test")),
           makeJob(QStringLiteral("B"), QStringLiteral("b.test"))});
    jobTable(*window)->selectRow(0);
    trigger(*window, QStringLiteral("Sync &Selected Now"));
    QCOMPARE(startedNames(), QStringList{QStringLiteral("a.test")});
    jobTable(*window)->selectRow(1);
    trigger(*window, QStringLiteral("Sync &Selected Now"));
    // Taken after both valid commands, so that a line written for one of the repeated commands
    // would make the later comparison fail.
    const QStringList before = logLines(logView(*window));

    jobTable(*window)->selectRow(0); // running
    trigger(*window, QStringLiteral("Sync &Selected Now"));
    jobTable(*window)->selectRow(1); // queued
    trigger(*window, QStringLiteral("Sync &Selected Now"));
    QCOMPARE(logLines(logView(*window)), before);
    // The queue holds row numbers: row 1 is there once, although it was asked for twice.
    QCOMPARE(waitingRows(*window), QList<qint32>{1});
    QCOMPARE(startedNames(), QStringList{QStringLiteral("a.test")});
}

// A disabled job is left out of Sync All, as syncAllRunsInRowOrder() shows, but naming it through
// Sync Selected still runs it.
void MainWindowRunnerTest::syncNowRunsDisabledJob()
{
    SyncJob job = makeJob(QStringLiteral("Off"), QStringLiteral("off.test"));
    job.enabled = false;
    start({job});
    jobTable(*window)->selectRow(0);
    trigger(*window, QStringLiteral("Sync &Selected Now"));
    QCOMPARE(startedNames(), QStringList{QStringLiteral("off.test")});
    QCOMPARE(logMessages(logView(*window)), QStringList{QStringLiteral("[Off] Starting sync.")});
    QCOMPARE(statusLabel(*window)->text(), QStringLiteral("Mirroring 'Off'..."));
    QCOMPARE(statusPanel(*window)->state().mode, VfdPanel::Manual);
    QVERIFY(statusPanel(*window)->state().running);
}

// Follows a whole queue from the command to idle, with one finished report for each of the three
// runs.
void MainWindowRunnerTest::syncAllRunsInRowOrder()
{
    SyncJob skipped = makeJob(QStringLiteral("Skipped"), QStringLiteral("skip.test"));
    skipped.enabled = false;
    // The disabled job sits at row 1, between runnable ones, so the waiting rows must be 2 and 3.
    // A queue that counted enabled jobs instead of rows would give 1 and 2.
    start({makeJob(QStringLiteral("A"), QStringLiteral("a.test")), skipped,
           makeJob(QStringLiteral("B"), QStringLiteral("b.test")),
           makeJob(QStringLiteral("C"), QStringLiteral("c.test"))});
    trigger(*window, QStringLiteral("Sync &All Jobs Now"));

    QCOMPARE(startedNames(), QStringList{QStringLiteral("a.test")});
    QCOMPARE(waitingRows(*window), (QList<qint32>{2, 3}));
    // A starts while the command is still at work, so its line comes before the total, and the
    // total of 3 includes A although it no longer waits.
    QCOMPARE(logMessages(logView(*window)),
             (QStringList{QStringLiteral("[A] Starting sync."), QStringLiteral("Queued 3 jobs.")}));
    QCOMPARE(nextRunCells(), (QStringList{QStringLiteral("running..."), QStringLiteral("disabled"),
                                          QStringLiteral("queued"), QStringLiteral("queued")}));

    // The end of A's run starts B within the same call; no tick or event loop is needed in
    // between.
    window->onWorkerFinished(okResult(1));
    QCOMPARE(startedNames(), (QStringList{QStringLiteral("a.test"), QStringLiteral("b.test")}));
    QCOMPARE(statusLabel(*window)->text(), QStringLiteral("Mirroring 'B'..."));
    QCOMPARE(nextRunCells(), (QStringList{QStringLiteral("manual"), QStringLiteral("disabled"),
                                          QStringLiteral("running..."), QStringLiteral("queued")}));
    // The queue flag belongs to the command that queued the rows, not to each of them.
    QVERIFY(!window->runQueue().isManualRun());

    // The first call ends B and starts C, the second ends C and finds the queue empty.
    window->onWorkerFinished(okResult());
    window->onWorkerFinished(okResult());
    QCOMPARE(startedNames(), (QStringList{QStringLiteral("a.test"), QStringLiteral("b.test"),
                                          QStringLiteral("c.test")}));
    QCOMPARE(runningRow(*window), -1);
    QCOMPARE(statusLabel(*window)->text(), QStringLiteral("Idle"));
    QCOMPARE(nextRunCells(), (QStringList{QStringLiteral("manual"), QStringLiteral("disabled"),
                                          QStringLiteral("manual"), QStringLiteral("manual")}));
    QVERIFY(!statusPanel(*window)->state().running);
}

void MainWindowRunnerTest::syncAllCountsOnlyNewRunnableJobs_data()
{
    QTest::addColumn<QList<SyncJob>>("jobs");
    // The row to start beforehand, which shows that a job already running is not counted again.
    QTest::addColumn<int>("runFirst"); // -1: nothing runs before Sync All
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("level");

    // Shared by two of the data rows: a job that Sync All has to pass over because it is disabled.
    SyncJob off = makeJob(QStringLiteral("Off"));
    off.enabled = false;
    QTest::addRow("all disabled") << QList<SyncJob>{off, off} << -1 << "No enabled jobs to run."
                                  << 1;
    QTest::addRow("one") << QList<SyncJob>{makeJob(QStringLiteral("A"))} << -1
                         << QStringLiteral("Queued 1 job.") << 0;
    // A is running already and the other job is disabled, so nothing new can be queued and the
    // message is the same as with no enabled job.
    QTest::addRow("only the running one") << QList<SyncJob>{makeJob(QStringLiteral("A")), off} << 0
                                          << QStringLiteral("No enabled jobs to run.") << 1;
    // The job without a host is enabled but cannot run: it gets a log line of its own and stays
    // out of the count, leaving 1.
    QTest::addRow("host missing") << QList<SyncJob>{makeJob(QStringLiteral("A")),
                                                    makeJob(QStringLiteral("NoHost"),
                                                            QStringLiteral(""))}
                                  << -1 << "Queued 1 job." << 0;
}

void MainWindowRunnerTest::syncAllCountsOnlyNewRunnableJobs()
{
    QFETCH(QList<SyncJob>, jobs);
    QFETCH(int, runFirst);
    QFETCH(QString, message);
    QFETCH(int, level);
    start(jobs);
    if (runFirst >= 0)
        syncRow(*window, runFirst);
    trigger(*window, QStringLiteral("Sync &All Jobs Now"));
    QCOMPARE(logMessages(logView(*window)).last(), message);
    // Level 0 is expected in the colour of ordinary lines, level 1 in the colour of warnings;
    // stopClearsQueueAndStopsRun() expects that second colour for its stop lines too.
    QCOMPARE(lastLineColour(logView(*window)),
             level == 0 ? QStringLiteral("#56f0e2") : QStringLiteral("#cc9235"));
    // Applies to the "host missing" row, the one with an empty host; the other rows pass through
    // without a check.
    for (const SyncJob &job : jobs) {
        if (job.config.host.isEmpty())
            QVERIFY(logMessages(logView(*window))
                        .contains(QStringLiteral("'NoHost' has no FTP host set.")));
    }
}

// Stop has an immediate part, emptying the queue, and a delayed one, the end of the run, which
// comes with the worker's report. The test checks the state after each.
void MainWindowRunnerTest::stopClearsQueueAndStopsRun()
{
    start(
        {makeJob(QStringLiteral("A")), makeJob(QStringLiteral("B")), makeJob(QStringLiteral("C"))});
    trigger(*window, QStringLiteral("Sync &All Jobs Now"));
    // Drops the lines of Sync All, so the comparison below sees just what Stop writes.
    logView(*window)->clear();
    trigger(*window, QStringLiteral("&Stop"));

    // A single line: with a run to stop, the emptied queue is not reported separately.
    QCOMPARE(logMessages(logView(*window)), QStringList{QStringLiteral("Stopping 'A'...")});
    QCOMPARE(lastLineColour(logView(*window)), QStringLiteral("#cc9235"));
    QVERIFY(waitingRows(*window).isEmpty());
    // The job's `queued` flag has to be cleared along with the queue, or the row would go on
    // showing "queued" with no run to come.
    QVERIFY(!window->jobList().jobs().at(1).queued);
    QVERIFY(!window->jobList().jobs().at(2).queued);
    QCOMPARE(cellText(*window, 1, JobTableModel::Column::NextRun), QStringLiteral("manual"));
    QVERIFY(button(*window, "stopButton")->isEnabled()); // the run itself has yet to end

    // The worker's answer to the stop. It ends A, and since the queue is empty no second run is
    // requested.
    MirrorResult stopped;
    stopped.stopped = true;
    window->onWorkerFinished(stopped);
    QCOMPARE(logMessages(logView(*window)).last(), QStringLiteral("[A] Stopped."));
    QCOMPARE(lastLineColour(logView(*window)), QStringLiteral("#cc9235"));
    QCOMPARE(started->size(), 1);
    QVERIFY(!button(*window, "stopButton")->isEnabled());
    QCOMPARE(statusLabel(*window)->text(), QStringLiteral("Idle"));
}

// With no run and nothing waiting there is nothing to report; compare
// runWaitsBehindConnectionTest(), where a dropped waiting run gives "Queue cleared."
void MainWindowRunnerTest::stopWhileIdleSaysNothing()
{
    start({makeJob(QStringLiteral("A"))});
    trigger(*window, QStringLiteral("&Stop"));
    QVERIFY(logLines(logView(*window)).isEmpty());
}

// With the real worker: Stop pressed after Sync Now has handed the run over but before the
// worker thread, busy with something else, has begun it. The run ends at once as stopped; the
// next run is not stopped by it.
void MainWindowRunnerTest::stopBeforeWorkerBeginsEndsThatRunOnly()
{
    QTemporaryDir served;
    QTemporaryDir local;
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("a.txt")), "a"));
    PyFtpServer server(servingRoot(served.path()));
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    // The job points at the local server, whose host, port and login are known once it has
    // started.
    SyncJob job = makeJob(QStringLiteral("A"), server.host(), local.path());
    job.config.port = server.port();
    job.config.user = server.user();
    job.config.password = server.password();
    // The jobs are stored before the window is built, because the window takes its list from the
    // store on construction.
    storeJobs({job});
    MainWindow window;
    logView(window)->clear();
    // Both conditions are needed: a job can be waiting while no row is running.
    const auto idle = [&window] {
        return runningRow(window) == -1 && waitingRows(window).isEmpty();
    };

    // Holds the worker thread until released, so the run waits in its event queue.
    auto *thread = window.findChild<QThread *>(QStringLiteral("workerThread"));
    QVERIFY(thread);
    // Has to live in the worker thread, since a queued call is executed in the thread of its
    // receiver.
    auto *blocker = new QObject;
    blocker->moveToThread(thread);
    std::promise<void> release;
    // The worker thread sleeps in this call until the promise is fulfilled. share() turns the
    // future into one that can be copied, so the lambda holding it can be copied as well.
    QMetaObject::invokeMethod(
        blocker, [held = release.get_future().share()] { held.wait(); }, Qt::QueuedConnection);
    // The deletion is queued behind the waiting call, so the object is destroyed in its own thread
    // after the release.
    blocker->deleteLater();

    jobTable(window)->selectRow(0);
    // Both clicks happen while the worker thread is held. Releasing it earlier could let the run
    // begin before Stop is pressed, and the case under test would be missed.
    button(window, "syncButton")->click();
    button(window, "stopButton")->click();
    release.set_value();
    QTRY_VERIFY_WITH_TIMEOUT(idle(), 15000);
    QCOMPARE(logMessages(logView(window)),
             (QStringList{QStringLiteral("[A] Starting sync."), QStringLiteral("Stopping 'A'..."),
                          QStringLiteral("[A] Stopped.")}));
    // The log alone could claim a stop after a transfer; the missing file shows that nothing was
    // fetched.
    QVERIFY(!QFileInfo::exists(local.filePath(QStringLiteral("a.txt"))));

    // The same window and worker run the job again, this time to its end. A stop request left over
    // from the first run would end this one too, and a.txt would not arrive.
    logView(window)->clear();
    button(window, "syncButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(idle(), 15000);
    QCOMPARE(logMessages(logView(window)).constLast(),
             QStringLiteral("[A] Finished: 1 downloaded, 0 up to date, 0 deleted, 0 failed."));
    QCOMPARE(MirrorFiles::read(local.filePath(QStringLiteral("a.txt"))), QByteArray("a"));
}

void MainWindowRunnerTest::runWaitsBehindConnectionTest_data()
{
    // Whether Stop is pressed between asking for the run and the test's answer.
    QTest::addColumn<bool>("stop");
    QTest::addRow("test answered") << false;
    QTest::addRow("stop while the test runs") << true;
}

// A run asked for during a connection test is held here until the test answers, so a Stop in
// between takes the run back instead of ending the test.
void MainWindowRunnerTest::runWaitsBehindConnectionTest()
{
    QFETCH(bool, stop);
    start({makeJob(QStringLiteral("A"), QStringLiteral("ftp.a.test"))});
    jobTable(*window)->selectRow(0);
    trigger(*window, QStringLiteral("&Test Connection"));
    trigger(*window, QStringLiteral("Sync &Selected Now"));
    // The run has been accepted but not handed over: the job is marked as queued, no start is
    // requested, and Stop is available although no job is running.
    QCOMPARE(started->size(), 0);
    QVERIFY(window->jobList().jobs().at(0).queued);
    QVERIFY(button(*window, "stopButton")->isEnabled());

    if (stop) {
        logView(*window)->clear();
        trigger(*window, QStringLiteral("&Stop"));
        // Nothing is running, so Stop reports the emptied queue and not "Stopping 'A'...".
        QCOMPARE(logMessages(logView(*window)), QStringList{QStringLiteral("Queue cleared.")});
        QVERIFY(!window->jobList().jobs().at(0).queued);
    }
    // Has to be in place before onTestFinished(), which shows a message box that must be answered
    // before the test can go on.
    ModalAnswerer answerer(ModalAnswerer::click(QMessageBox::Ok));
    window->onTestFinished(true, QStringLiteral("Connected."));
    QVERIFY(answerer.answered);
    // The test's answer lets the held run start, unless Stop has taken it back; then no request is
    // made at all.
    QCOMPARE(startedNames(), stop ? QStringList{} : QStringList{QStringLiteral("ftp.a.test")});
    QCOMPARE(window->jobList().jobs().at(0).running, !stop);
}

// Calling off a waiting run must not take the job out of the schedule.
void MainWindowRunnerTest::stopUnderAutoKeepsWaitingJobsScheduled()
{
    SyncJob first = makeJob(QStringLiteral("A"), QStringLiteral("ftp.a.test"));
    SyncJob second = makeJob(QStringLiteral("B"), QStringLiteral("ftp.b.test"));
    // Equal intervals and no earlier run make both jobs due on the same tick.
    first.intervalMins = second.intervalMins = 30;
    start({first, second});
    autoCheck(*window)->setChecked(true);
    window->onTick(); // both due at once: A runs, B waits
    QCOMPARE(startedNames(), QStringList{QStringLiteral("ftp.a.test")});
    QVERIFY(window->jobList().jobs().at(1).queued);

    // B keeps its place in the schedule, at the firing after the one called off.
    trigger(*window, QStringLiteral("&Stop"));
    // With an interval of 30 minutes the next firing must lie more than 29 * 60 = 1740 seconds
    // ahead, which leaves a minute's slack for the time the test takes.
    const QDateTime next = window->jobList().jobs().at(1).nextRun;
    QVERIFY(next > QDateTime::currentDateTime().addSecs(29 * 60));
    // "manual" is what the cell shows for a job without a next run, as after Stop with AUTO off.
    QVERIFY(cellText(*window, 1, JobTableModel::Column::NextRun) != QStringLiteral("manual"));
    window->onTick();
    QCOMPARE(startedNames(), QStringList{QStringLiteral("ftp.a.test")});
}

void MainWindowRunnerTest::chatterFollowsPreference_data()
{
    QTest::addColumn<bool>("verbose");
    // The numbers are cast to LogLevel and do not rise with severity: 0 is info, 1 warning, 2
    // error and 3 the detail that the preference can hide.
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("shown");
    QTest::addRow("detail, chatter off") << false << 3 << false;
    QTest::addRow("detail, chatter on") << true << 3 << true;
    QTest::addRow("info, chatter off") << false << 0 << true;
    QTest::addRow("warning, chatter off") << false << 1 << true;
    QTest::addRow("error, chatter off") << false << 2 << true;
}

void MainWindowRunnerTest::chatterFollowsPreference()
{
    QFETCH(bool, verbose);
    QFETCH(int, level);
    QFETCH(bool, shown);
    start({});
    // The command is a switch, so it is triggered just for the rows that want chatter; the others
    // check the state the window starts in.
    if (verbose)
        trigger(*window, QStringLiteral("Show FTP protocol chatter"));
    window->onWorkerLog(QStringLiteral("< 226 Transfer complete"), LogLevel(level));
    // The log is empty before the call, so its size tells whether this one line was let through.
    QCOMPARE(logLines(logView(*window)).size(), shown ? 1 : 0);
    // The window's own detail lines, such as a failed automatic update check, are shown whatever
    // the preference.
    Q_EMIT window->findChild<UpdateChecker *>()->failed(QStringLiteral("own detail"), false);
    QCOMPARE(logMessages(logView(*window)).last(),
             QStringLiteral("Update check failed: own detail"));
}

void MainWindowRunnerTest::progressFeedsPanel_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    // What the panel's meter is given: 0 to 1, or -1 when the share cannot be told.
    QTest::addColumn<double>("fraction");
    QTest::addColumn<QString>("status");
    // 512 of 1024 bytes gives 0.5.
    QTest::addRow("half") << "a/b.mp3" << qint64(512) << qint64(1024) << 0.5
                          << "Downloading a/b.mp3";
    // A total of 0 means that the size is not known; the panel gets -1 in place of a division by
    // zero.
    QTest::addRow("size unknown") << "c.bin" << qint64(10) << qint64(0) << -1.0
                                  << "Downloading c.bin";
    // The share is still worked out, 3 / 4 = 0.75, but with no file to name the status bar keeps
    // the text of the run.
    QTest::addRow("no file name") << "" << qint64(3) << qint64(4) << 0.75 << "Mirroring 'A'...";
}

void MainWindowRunnerTest::progressFeedsPanel()
{
    QFETCH(QString, file);
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(double, fraction);
    QFETCH(QString, status);
    start({makeJob(QStringLiteral("A"))});
    syncRow(*window, 0);
    window->onWorkerProgress(file, done, total);
    QCOMPARE(statusPanel(*window)->state().fileProgress, fraction);
    QCOMPARE(statusLabel(*window)->text(), status);
    // The row without a name makes no claim about what the panel shows as its current file.
    if (!file.isEmpty())
        QCOMPARE(statusPanel(*window)->state().currentFile, file);
}

namespace {
// A run of ten files over two connections, a quarter of its bytes in: the third and fourth
// files on their way.
RunProgress quarterDone(bool walking)
{
    // The views derive their texts from these numbers. Two files done and two on their way give
    // "file 4/10"; 1 MiB of 4 MiB gives 25%; the remaining 3 MiB at 512 KiB/s take 6 seconds,
    // shown as "0:06 left".
    RunProgress run;
    run.filesDone = 2;
    run.filesTotal = 10;
    run.bytesDone = 1024 * 1024;
    run.bytesTotal = 4 * 1024 * 1024;
    run.walking = walking;
    run.rate = 512 * 1024;
    // Each entry holds the connection, the file, the bytes so far, the size and the rate; a size
    // of -1 means unknown.
    run.transfers << TransferProgress{1, QStringLiteral("a/b.mp3"), 300 * 1024, 1024 * 1024,
                                      400 * 1024.0}
                  << TransferProgress{2, QStringLiteral("c.bin"), 10, -1, 100.0};
    return run;
}

TransfersView *transfersView(const MainWindow &window)
{
    return window.findChild<TransfersView *>(QStringLiteral("transfersView"));
}

// The tab is looked up through the view it holds, so the check does not depend on the tab's
// position or title.
bool transfersTabShown(const MainWindow &window)
{
    const auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("logTabs"));
    return tabs->isTabVisible(tabs->indexOf(transfersView(window)));
}
} // namespace

void MainWindowRunnerTest::runTotalsReachEveryView_data()
{
    // While folders are still being listed the totals can grow, so the texts say "so far" and give
    // no time left.
    QTest::addColumn<bool>("walking");
    QTest::addColumn<QString>("status");
    // The panel's line is shorter than the status bar's: upper case, without the file name and the
    // rate.
    QTest::addColumn<QString>("footer");
    QTest::addRow("every folder listed")
        << false
        << QStringLiteral(
               "Downloading a/b.mp3 · file 4/10 · 1.0 MiB/4.0 MiB · 512.0 KiB/s · 0:06 left")
        << QStringLiteral("FILE 4/10 · 1.0 MIB/4.0 MIB · 0:06 LEFT");
    QTest::addRow("the walk goes on")
        << true
        << QStringLiteral("Downloading a/b.mp3 · file 4/10 so far · 1.0 MiB/4.0 MiB · 512.0 KiB/s")
        << QStringLiteral("FILE 4/10 SO FAR · 1.0 MIB/4.0 MIB");
}

// One record from the mirror feeds the status bar, the panel, the job table and the Transfers
// view, and the run's end clears them all.
void MainWindowRunnerTest::runTotalsReachEveryView()
{
    QFETCH(bool, walking);
    QFETCH(QString, status);
    QFETCH(QString, footer);
    // A job set to two transfers; its Transfers tab is hidden before the run and appears with it.
    // The second job never runs and shows that the progress stays on its own row.
    SyncJob several = makeJob(QStringLiteral("A"));
    several.config.transfers = 2;
    start({several, makeJob(QStringLiteral("B"))});
    QVERIFY(!transfersTabShown(*window));
    syncRow(*window, 0);
    QVERIFY(transfersTabShown(*window));

    // The report for a single file and the one for the whole run come through separate slots; the
    // figures checked below are those of the run.
    window->onWorkerProgress(QStringLiteral("a/b.mp3"), 300 * 1024, 1024 * 1024);
    window->onWorkerRunProgress(quarterDone(walking));
    QCOMPARE(statusLabel(*window)->text(), status);
    QCOMPARE(statusPanel(*window)->state().runTotals, footer);
    // 1 MiB / 4 MiB = 0.25. The role carries the number for the bar, while the cell's text is the
    // same share as a percentage.
    QCOMPARE(cell(*window, 0, JobTableModel::Column::Progress, JobTableModel::fractionRole),
             QVariant(0.25));
    QCOMPARE(cellText(*window, 0, JobTableModel::Column::Progress), QStringLiteral("25%"));
    QVERIFY(
        !cell(*window, 1, JobTableModel::Column::Progress, JobTableModel::fractionRole).isValid());

    const TransfersView *view = transfersView(*window);
    // One item for each transfer of the record, in the record's order.
    QCOMPARE(view->topLevelItemCount(), 2);
    const auto text = [view](int row, TransfersView::Column column) {
        return view->topLevelItem(row)->text(int(column));
    };
    QCOMPARE(text(0, TransfersView::Column::Connection), QStringLiteral("1"));
    QCOMPARE(text(0, TransfersView::Column::File), QStringLiteral("a/b.mp3"));
    // 300 KiB of 1024 KiB, that is 75 / 256 = 0.29296875. Binary floating point holds this value
    // exactly, so an exact comparison works.
    QCOMPARE(view->topLevelItem(0)->data(int(TransfersView::Column::Progress),
                                         TransfersView::fractionRole),
             QVariant(0.29296875));
    QCOMPARE(text(0, TransfersView::Column::Rate), QStringLiteral("400.0 KiB/s"));
    QCOMPARE(text(0, TransfersView::Column::Size), QStringLiteral("1.0 MiB"));
    // A file of unknown size has no bar, only the bytes so far.
    QVERIFY(!view->topLevelItem(1)
                 ->data(int(TransfersView::Column::Progress), TransfersView::fractionRole)
                 .isValid());
    QCOMPARE(text(1, TransfersView::Column::Progress), QStringLiteral("10 B"));
    QCOMPARE(text(1, TransfersView::Column::Size), QStringLiteral("unknown"));

    // Ends the only run, after which the cell, the view and the panel must hold nothing of it.
    window->onWorkerFinished(okResult(10));
    QVERIFY(
        !cell(*window, 0, JobTableModel::Column::Progress, JobTableModel::fractionRole).isValid());
    QCOMPARE(view->topLevelItemCount(), 0);
    QVERIFY(statusPanel(*window)->state().runTotals.isEmpty());
    // A report that trails the end belongs to no run.
    window->onWorkerRunProgress(quarterDone(false));
    QCOMPARE(view->topLevelItemCount(), 0);
    QVERIFY(
        !cell(*window, 0, JobTableModel::Column::Progress, JobTableModel::fractionRole).isValid());
}

// The table's delegate draws the running job's cell as a bar filled to its share: more of the
// palette's highlight the further the run has come, none in a cell without a run.
void MainWindowRunnerTest::progressBarIsPaintedForTheRunningJob()
{
    start({makeJob(QStringLiteral("A")), makeJob(QStringLiteral("B"))});
    syncRow(*window, 0);
    QTableView *table = jobTable(*window);
    // A selected cell is painted in the highlight colour as well and would be counted as part of
    // the bar.
    table->clearSelection();
    // Paints one cell into an image of its own and counts the pixels close to the highlight
    // colour. The image starts out in the table's base colour, so what is counted comes from the
    // delegate.
    const auto highlighted = [&](int row) {
        const QModelIndex index = table->model()->index(row, int(JobTableModel::Column::Progress));
        QStyleOptionViewItem option;
        option.initFrom(table);
        // A fixed size at the origin, so that the counts do not depend on the column's width and
        // can be compared with each other.
        option.rect = QRect(0, 0, 200, 24);
        // Cleared here too, so that the style does not fill the background with the highlight.
        option.state &= ~QStyle::State_Selected;
        QImage image(option.rect.size(), QImage::Format_ARGB32);
        image.fill(table->palette().color(QPalette::Base));
        QPainter painter(&image);
        table->itemDelegateForColumn(index.column())->paint(&painter, option, index);
        // Painting has to be finished before the image is read.
        painter.end();
        const QColor highlight = table->palette().color(QPalette::Highlight);
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // The sum of the differences in red, green and blue, from 0 to 765. A pixel that
                // is off by 12, 10 and 12 has a distance of 34 and counts; from 120 on it does
                // not. This admits shades of the highlight that a style may use.
                const int distance = qAbs(pixel.red() - highlight.red()) +
                                     qAbs(pixel.green() - highlight.green()) +
                                     qAbs(pixel.blue() - highlight.blue());
                count += distance < 120 ? 1 : 0;
            }
        }
        return count;
    };
    QVERIFY(dynamic_cast<ProgressBarDelegate *>(
        table->itemDelegateForColumn(int(JobTableModel::Column::Progress))));
    QList<int> counts;
    for (const double fraction : {0.1, 0.5, 1.0}) {
        RunProgress run = quarterDone(false);
        // Replaces the bytes of the sample record: 0.5 of 4 MiB is 2097152 bytes. The total stays
        // the same, so the bar's share follows the fraction.
        run.bytesDone = qint64(fraction * double(run.bytesTotal));
        window->onWorkerRunProgress(run);
        counts << highlighted(0);
    }
    // Row 1 has no run, so its cell must stay free of highlight even while row 0 is full.
    QCOMPARE(highlighted(1), 0);
    // The counts must rise strictly, and they are printed on failure. The check after it allows a
    // half bar 30% to 70% of the full one's pixels: with 4000 for the full bar, 1201 to 2799 pass.
    // Borders and text inside the cell make an exact half unlikely.
    QVERIFY2(counts.at(0) < counts.at(1) && counts.at(1) < counts.at(2),
             qPrintable(
                 QStringLiteral("%1 %2 %3").arg(counts.at(0)).arg(counts.at(1)).arg(counts.at(2))));
    // Half the bar is about half the highlight of a full one.
    QVERIFY(counts.at(1) * 10 > counts.at(2) * 3 && counts.at(1) * 10 < counts.at(2) * 7);
}

// File names come from the server, so a name that looks like markup must not be rendered.
void MainWindowRunnerTest::statusBarShowsNamesAsText()
{
    start({makeJob(QStringLiteral("A"))});
    syncRow(*window, 0);
    // Measured with an ordinary text first. text() returns the same string whether or not the
    // label renders it as markup, so the height is what gives it away: a heading or a large image
    // would make the label taller.
    const int plainHeight = statusLabel(*window)->sizeHint().height();
    const QString name = QStringLiteral("<h1>big</h1><img width=4000 height=3000 src=x>");
    window->onWorkerProgress(name, 0, 10);
    QCOMPARE(statusLabel(*window)->text(), QStringLiteral("Downloading %1").arg(name));
    QCOMPARE(statusLabel(*window)->sizeHint().height(), plainHeight);
}

void MainWindowRunnerTest::serverTextIsShownPrintable_data()
{
    // One input and its two expected forms. They differ just for line feeds: the log turns one
    // into a space, so that a reply of several lines stays readable on one line, while the status
    // bar spells it out as \x0a.
    QTest::addColumn<QString>("text");   // as the server sent it
    QTest::addColumn<QString>("logged"); // in the log pane
    QTest::addColumn<QString>("shown");  // in the status bar
    // An escape sequence could clear or recolour a terminal; its first character is spelled out
    // and the rest stays as plain text.
    QTest::addRow("escape sequence") << "a\x1b[2Jb"
                                     << "a\\x1b[2Jb"
                                     << "a\\x1b[2Jb";
    QTest::addRow("bell and backspace") << "ding\a\bx"
                                        << "ding\\x07\\x08x"
                                        << "ding\\x07\\x08x";
    // A bare carriage return could move the writing position back to the start, where the rest
    // would pass for a line of the log.
    QTest::addRow("carriage return before a forged line")
        << "ok\r[2026-01-01 00:00:00] [A] Complete"
        << "ok\\x0d[2026-01-01 00:00:00] [A] Complete"
        << "ok\\x0d[2026-01-01 00:00:00] [A] Complete";
    QTest::addRow("line feed of a multi-line reply") << "550-first\n550 second"
                                                     << "550-first 550 second"
                                                     << "550-first\\x0a550 second";
    QTest::addRow("line feed before a forged line") << "x\n[2026-01-01 00:00:00] forged"
                                                    << "x [2026-01-01 00:00:00] forged"
                                                    << "x\\x0a[2026-01-01 00:00:00] forged";
    QTest::addRow("delete") << "de\x7fl"
                            << "de\\x7fl"
                            << "de\\x7fl";
    QTest::addRow("line and paragraph separators")
        << QStringLiteral("one\u2028two\u2029three") << "one\\u2028two\\u2029three"
        << "one\\u2028two\\u2029three";
    // "photo\u202egpj.exe" would show as "photoexe.jpg".
    QTest::addRow("bidirectional controls")
        << QStringLiteral("photo\u202egpj.exe \u202a\u202b\u202c\u202d \u2066\u2067\u2068\u2069 "
                          "\u200e\u200f\u061c")
        << "photo\\u202egpj.exe \\u202a\\u202b\\u202c\\u202d \\u2066\\u2067\\u2068\\u2069 "
           "\\u200e\\u200f\\u061c"
        << "photo\\u202egpj.exe \\u202a\\u202b\\u202c\\u202d \\u2066\\u2067\\u2068\\u2069 "
           "\\u200e\\u200f\\u061c";
    // A name's byte that was no UTF-8 shows as that byte.
    QTest::addRow("raw byte of a name")
        << QStringLiteral("caf") + QChar(0xf7e9) + QStringLiteral(".txt") << "caf\\xe9.txt"
        << "caf\\xe9.txt";
    // U+0085 is a line break too, but it fits in one byte and is therefore written with \x and two
    // digits.
    QTest::addRow("next line of the C1 set") << QStringLiteral("one\u0085two") << "one\\x85two"
                                             << "one\\x85two";
    // Markup has no control characters, so it passes unchanged; neither view may drop the tags or
    // turn &amp; into a plain ampersand.
    QTest::addRow("markup stays text") << "<b>&amp;</b>"
                                       << "<b>&amp;</b>"
                                       << "<b>&amp;</b>";
}

// Names and replies from the server reach the log and the status bar through the worker's
// reports; none of them may drive the screen or start a line that looks like one of ours.
void MainWindowRunnerTest::serverTextIsShownPrintable()
{
    QFETCH(QString, text);
    QFETCH(QString, logged);
    QFETCH(QString, shown);
    start({makeJob(QStringLiteral("A"))});
    // Without this the detail line below would be hidden, as chatterFollowsPreference() shows.
    trigger(*window, QStringLiteral("Show FTP protocol chatter"));

    window->onWorkerLog(text, LogLevel::Detail);
    QCOMPARE(logMessages(logView(*window)), QStringList{logged});

    // Progress and results belong to a running job, so a run is started before they are reported.
    syncRow(*window, 0);
    window->onWorkerProgress(text, 1, 10);
    QCOMPARE(statusLabel(*window)->text(), QStringLiteral("Downloading ") + shown);
    // The error status carries the same text but adds no line to the log; the total at the end of
    // the test would reveal one.
    window->onWorkerStatus(RunStatus::Error, text);
    // A failed run quotes the server's message in its outcome line, which is a second way for the
    // text into the log.
    MirrorResult failed;
    failed.failed = 1;
    failed.message = text;
    window->onWorkerFinished(failed);
    QCOMPARE(logMessages(logView(*window)).last(), QStringLiteral("[A] Failed: ") + logged);

    // A connection test is the third way: its failure text goes to the log and to a message box,
    // which the answerer closes.
    jobTable(*window)->selectRow(0);
    trigger(*window, QStringLiteral("&Test Connection"));
    ModalAnswerer answerer(ModalAnswerer::click(QMessageBox::Ok));
    window->onTestFinished(false, text);
    QVERIFY(answerer.answered);
    QCOMPARE(logMessages(logView(*window)).last(), logged);
    // One line for each report: the worker's line, the start, the outcome, the test.
    QCOMPARE(logLines(logView(*window)).size(), 5);
}

void MainWindowRunnerTest::statusMapsToLink_data()
{
    // Plain integers, so that values outside the enumeration can be tried: 9 and -1 must fall back
    // to Offline.
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("link");
    QTest::addRow("offline") << 0 << int(VfdPanel::Offline);
    QTest::addRow("connecting") << 1 << int(VfdPanel::Connecting);
    QTest::addRow("connected") << 2 << int(VfdPanel::Connected);
    QTest::addRow("transferring") << 3 << int(VfdPanel::Transferring);
    QTest::addRow("error") << 4 << int(VfdPanel::Error);
    QTest::addRow("unknown") << 9 << int(VfdPanel::Offline);
    QTest::addRow("negative") << -1 << int(VfdPanel::Offline);
}

void MainWindowRunnerTest::statusMapsToLink()
{
    QFETCH(int, status);
    QFETCH(int, link);
    start({});
    // No job is loaded or running here; the link is set from the status alone.
    window->onWorkerStatus(RunStatus(status), QStringLiteral("detail text"));
    QCOMPARE(int(statusPanel(*window)->state().link), link);
    // A transfer's detail names the file handed out last; the panel shows the one the meters
    // follow instead.
    const QString detail =
        RunStatus(status) == RunStatus::Transferring ? QString() : QStringLiteral("detail text");
    QCOMPARE(statusPanel(*window)->state().linkDetail, detail);
}

void MainWindowRunnerTest::resultLandsOnJob_data()
{
    // The columns follow one result through the places that show it. An empty cellColour means
    // that the cell has no colour of its own, an empty notice that no notification is shown.
    // `marks` is the number of entries in the panel's activity: 1 where something was downloaded
    // or deleted, otherwise 0.
    QTest::addColumn<MirrorResult>("result");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<QString>("logColour");
    QTest::addColumn<QString>("cellColour");
    QTest::addColumn<int>("marks");
    QTest::addColumn<QString>("warning"); // kept with the job, shown as the result's tool tip
    QTest::addColumn<QString>("notice");  // the desktop notification, the log's words again
    QTest::addColumn<QString>("outcome"); // as the tray's tooltip tells it

    // The arguments are downloaded, up to date, deleted and bytes. 1023 is the last size still
    // given in bytes.
    QTest::addRow("bytes") << okResult(2, 5, 0, 1023) << "2 NEW · 5 SAME · 0 DEL · 0 FAIL · 1023 B"
                           << "[A] Finished: 2 downloaded, 5 up to date, 0 deleted, 0 failed."
                           << "#56f0e2"
                           << "" << 1 << ""
                           << ""
                           << "Finished";
    // 1536 / 1024 = 1.5, so the size is given in KiB. A deletion with no download is enough for an
    // activity mark.
    QTest::addRow("kilobytes") << okResult(0, 1, 1, 1536)
                               << "0 NEW · 1 SAME · 1 DEL · 0 FAIL · 1.5 KiB"
                               << "[A] Finished: 0 downloaded, 1 up to date, 1 deleted, 0 failed."
                               << "#56f0e2"
                               << "" << 1 << ""
                               << ""
                               << "Finished";
    // 1048576 bytes are exactly 1.0 MiB. Neither a download nor a deletion took place, so there is
    // no mark.
    QTest::addRow("nothing new") << okResult(0, 9, 0, 1048576)
                                 << "0 NEW · 9 SAME · 0 DEL · 0 FAIL · 1.0 MiB"
                                 << "[A] Finished: 0 downloaded, 9 up to date, 0 deleted, 0 failed."
                                 << "#56f0e2"
                                 << "" << 0 << ""
                                 << ""
                                 << "Finished";
    // Went well as far as it went, but files of the server are not here.
    MirrorResult incomplete = okResult(1, 3, 0, 10);
    // The result stays ok, yet the skipped entries turn the outcome into "Incomplete", and the
    // message becomes both the job's warning and the notification.
    incomplete.skipped = 2;
    incomplete.message = QStringLiteral("The run skipped 2 entries on the server.");
    QTest::addRow("skipped") << incomplete << "1 NEW · 3 SAME · 0 DEL · 0 FAIL · 2 SKIPPED · 10 B"
                             << "[A] Incomplete: The run skipped 2 entries on the server."
                             << "#cc9235" << WindowTests::warningColour() << 1 << incomplete.message
                             << "[A] Incomplete: The run skipped 2 entries on the server."
                             << "Incomplete";
    // `ok` is not set here, so the run counts as failed; the summary then starts with FAILED and
    // the message gives the reason.
    MirrorResult failed;
    failed.failed = 2;
    failed.message = QStringLiteral("2 files failed.");
    QTest::addRow("failed") << failed << "FAILED · 0 NEW · 0 SAME · 0 DEL · 2 FAIL · 0 B"
                            << "[A] Failed: 2 files failed."
                            << "#e54838" << WindowTests::failureColour() << 0 << failed.message
                            << "[A] Failed: 2 files failed."
                            << "Failed";
    // A stop is the user's own doing: neither a failure nor a warning.
    MirrorResult stopped = okResult(1, 0, 0, 10);
    // The counts are kept, so the summary still tells of the file that arrived before the stop,
    // and that file earns an activity mark.
    stopped.ok = false;
    stopped.stopped = true;
    stopped.message = QStringLiteral("Stopped at your request.");
    QTest::addRow("stopped") << stopped << "STOPPED · 1 NEW · 0 SAME · 0 DEL · 0 FAIL · 10 B"
                             << "[A] Stopped."
                             << "#cc9235"
                             << "" << 1 << ""
                             << ""
                             << "Stopped";
}

void MainWindowRunnerTest::resultLandsOnJob()
{
    QFETCH(MirrorResult, result);
    QFETCH(QString, summary);
    QFETCH(QString, logLine);
    QFETCH(QString, logColour);
    QFETCH(QString, cellColour);
    QFETCH(int, marks);
    QFETCH(QString, warning);
    QFETCH(QString, notice);
    QFETCH(QString, outcome);
    // The job's last result had a warning, which the new one replaces.
    SyncJob a = makeJob(QStringLiteral("A"));
    // An older result with a warning is in place first and is checked in the table, so that a row
    // with an empty warning shows that the old one is really removed.
    a.lastRun = QDateTime::currentDateTime().addDays(-1);
    a.lastSummary = QStringLiteral("0 NEW · 0 SAME · 0 DEL · 0 FAIL · 1 SKIPPED · 0 B");
    a.lastWarning = QStringLiteral("An older warning.");
    start({a, makeJob(QStringLiteral("B"))});
    // The icon has to exist before the run ends, as its tooltip is read afterwards.
    window->buildTrayIcon();
    QCOMPARE(cell(*window, 0, JobTableModel::Column::LastResult, Qt::ForegroundRole)
                 .value<QColor>()
                 .name(),
             WindowTests::warningColour());
    QCOMPARE(cell(*window, 0, JobTableModel::Column::LastResult, Qt::ToolTipRole).toString(),
             a.lastWarning);
    // Row 0 starts and row 1 waits behind it, which lets the end of the first run show that the
    // next one starts.
    syncRow(*window, 0);
    syncRow(*window, 1);
    // A second earlier than now, as slack for the comparison with the time stored in the job.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    // The spy must be connected before the result arrives, or the notification would be missed.
    QSignalSpy told(window.get(), &MainWindow::notificationShown);
    window->onWorkerFinished(result);

    const SyncJob &job = window->jobList().jobs().at(0);
    QVERIFY(!job.running);
    QVERIFY(job.lastRun >= before);
    QCOMPARE(job.lastSummary, summary);
    // A stopped run has ok == false but is not recorded as a failure.
    QCOMPARE(job.lastOk, result.ok || result.stopped);
    QCOMPARE(job.lastWarning, warning);
    QVERIFY(!job.nextRun.isValid()); // AUTO is off
    QVERIFY(logMessages(logView(*window)).contains(logLine));
    const auto lastResult = JobTableModel::Column::LastResult;
    // A failure shows its reason; the counts are in the summary the panel shows.
    QCOMPARE(cellText(*window, 0, lastResult), job.lastRun.toString(QStringLiteral("HH:mm")) +
                                                   QStringLiteral("  ") +
                                                   (job.lastOk ? summary : warning));
    // An invalid value means that the model leaves the colour to the view; otherwise the exact
    // colour name is compared.
    const QVariant colour = cell(*window, 0, lastResult, Qt::ForegroundRole);
    if (cellColour.isEmpty())
        QVERIFY(!colour.isValid());
    else
        QCOMPARE(colour.value<QColor>().name(), cellColour);
    QCOMPARE(cell(*window, 0, lastResult, Qt::ToolTipRole).toString(), warning);
    QCOMPARE(statusPanel(*window)->state().activity.size(), marks);
    QCOMPARE(statusPanel(*window)->state().lastRun, job.lastRun);
    // The panel shows upper case throughout, so "1.5 KiB" becomes "1.5 KIB" there.
    QCOMPARE(statusPanel(*window)->state().lastSummary, summary.toUpper());
    // No signal is read as an empty text, which matches the rows that expect no notification.
    QCOMPARE(told.isEmpty() ? QString() : told.constFirst().constFirst().toString(), notice);
    const QString tip = trayIcon(*window)->toolTip();
    // The job's outcome is the last line of the tooltip, for example "A: Finished at 14:05".
    QVERIFY2(tip.endsWith(QStringLiteral("\nA: %1 at %2")
                              .arg(outcome, job.lastRun.toString(QStringLiteral("HH:mm")))),
             qPrintable(tip));

    // The next row started and the result was saved.
    QCOMPARE(runningRow(*window), 1);
    QVERIFY(window->jobList().jobs().at(1).running);
    // Opens the store's file separately, to read what was saved and not what the window holds.
    // QSettings numbers array entries from 1, so jobs/1 is row 0.
    QSettings saved(store->fileName(), QSettings::IniFormat);
    QCOMPARE(saved.value("jobs/1/lastSummary").toString(), summary);
    QCOMPARE(saved.value("jobs/1/lastWarning").toString(), warning);
}

// With AUTO on, the next run is worked out when a run ends, not when it starts.
void MainWindowRunnerTest::resultUnderAutoSetsNextRun()
{
    SyncJob job = makeJob(QStringLiteral("A"));
    job.intervalMins = 30;
    start({job});
    autoCheck(*window)->setChecked(true);
    // The timer runs under AUTO, but the test calls onTick() itself and does not wait for it.
    QVERIFY(tickTimer(*window)->isActive());
    window->onTick(); // never run: due at once
    QCOMPARE(started->size(), 1);
    // While the job is running it has no next run, so it cannot fall due a second time.
    QVERIFY(!window->jobList().jobs().at(0).nextRun.isValid());
    window->onWorkerFinished(okResult());
    const QDateTime next = window->jobList().jobs().at(0).nextRun;
    // Half an hour from the end of the run, with a minute's slack as in
    // stopUnderAutoKeepsWaitingJobsScheduled(); the panel must show the very same time.
    QVERIFY(next > QDateTime::currentDateTime().addSecs(29 * 60));
    QCOMPARE(statusPanel(*window)->state().nextRun, next);
    QCOMPARE(statusPanel(*window)->state().mode, VfdPanel::Auto);
}

QTEST_MAIN(MainWindowRunnerTest)
#include "moc_tst_mainwindow_common.cpp"
#include "tst_mainwindow_runner.moc"
