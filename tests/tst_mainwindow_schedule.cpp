/*
 * Drives the main window's AUTO check box and checks what follows from it in the job list, the
 * tick timer, the run queue, the log and the status panel. Jobs go in through the fixture's
 * start(), switching AUTO on gives the runnable ones due times, and onTick() turns due jobs into
 * start requests, with one running and the others waiting. The tests end a run themselves by
 * calling onWorkerFinished(), which lets the next waiting job start. Where the timing itself is
 * under test, the event loop runs and the window acts on its own.
 */
#include "tst_mainwindow_common.h"

#include "model/AppSettings.h"
#include "ui/VfdPanel.h"

#include <QCheckBox>

using namespace WindowTests;

// AUTO mode: switching it, the due times it gives and the tick that acts on them.
class MainWindowScheduleTest : public MainWindowFixture
{
    Q_OBJECT
private Q_SLOTS:
    void autoNeedsAJob();
    void autoOnSchedulesRunnableEnabledJobs();
    void dueJobsQueueInRowOrder();
    void runningJobIsNotQueuedAgain();
    void autoOffLetsRunsFinish();
    // Qt Test pairs these by name: the _data slot fills a table first, then the test slot runs
    // once for each of its rows.
    void soonestPendingJob_data();
    void soonestPendingJob();
    void dueIntervalJobStartsWithinTwoTicks();
    void runOnStart_data();
    void runOnStart();
};

void MainWindowScheduleTest::autoNeedsAJob()
{
    start({});
    QString text;
    // The answerer has to exist before the box is ticked, because the message box opens and is
    // answered while setChecked() is still running.
    ModalAnswerer answerer(ModalAnswerer::click(QMessageBox::Ok, &text));
    autoCheck(*window)->setChecked(true);
    QVERIFY(answerer.answered);
    QCOMPARE(text, QStringLiteral("Add a job before switching on AUTO."));
    QVERIFY(!autoCheck(*window)->isChecked());
    QVERIFY(!tickTimer(*window)->isActive());
    // The refused switch leaves a single line in the log: the box going back to off is logged, but
    // no "AUTO on" line comes before it.
    QCOMPARE(logMessages(logView(*window)), QStringList{QStringLiteral("AUTO off.")});
}

void MainWindowScheduleTest::autoOnSchedulesRunnableEnabledJobs()
{
    SyncJob off = makeJob(QStringLiteral("Off"));
    off.enabled = false;
    SyncJob set = makeJob(QStringLiteral("Set"));
    set.scheduleMode = ScheduleMode::SetTimes;
    set.rules = {ScheduleRule()}; // every hour on the hour
    // Interval and Set get due times. Off is disabled and NoHost has an empty host, so neither can
    // be scheduled and the log counts 2 jobs out of 4.
    start({makeJob(QStringLiteral("Interval")), off,
           makeJob(QStringLiteral("NoHost"), QStringLiteral("")), set});
    autoCheck(*window)->setChecked(true);

    QCOMPARE(logMessages(logView(*window)),
             QStringList{QStringLiteral("AUTO on: 2 jobs scheduled.")});
    QVERIFY(tickTimer(*window)->isActive());
    const QList<SyncJob> &jobs = window->jobList().jobs();
    QVERIFY(jobs.at(0).nextRun.isValid());
    QVERIFY(!jobs.at(1).nextRun.isValid());
    QVERIFY(!jobs.at(2).nextRun.isValid());
    QVERIFY(jobs.at(3).nextRun.isValid());
    QCOMPARE(nextRunCells(),
             (QStringList{jobs.at(0).nextRun.toString(QStringLiteral("ddd HH:mm:ss")),
                          QStringLiteral("disabled"), QStringLiteral("manual"),
                          jobs.at(3).nextRun.toString(QStringLiteral("ddd HH:mm:ss"))}));
    QCOMPARE(statusPanel(*window)->state().mode, VfdPanel::Auto);
    QCOMPARE(statusPanel(*window)->state().nextRun,
             jobs.at(0).nextRun); // the never-run interval job is due
}

void MainWindowScheduleTest::dueJobsQueueInRowOrder()
{
    // A and B never ran, so they are due at once; Later ran just now and is due in an hour.
    SyncJob later = makeJob(QStringLiteral("Later"), QStringLiteral("later.test"));
    later.intervalMins = 60;
    later.lastRun = QDateTime::currentDateTime();
    start({makeJob(QStringLiteral("A"), QStringLiteral("a.test")),
           makeJob(QStringLiteral("B"), QStringLiteral("b.test")), later});
    autoCheck(*window)->setChecked(true);
    // Switching AUTO on starts nothing by itself. This tick queues A and B together; A, in the
    // upper row, starts and B waits as row 1.
    window->onTick();

    QCOMPARE(started->size(), 1);
    QCOMPARE(started->at(0).at(0).value<MirrorConfig>().host, QStringLiteral("a.test"));
    QCOMPARE(waitingRows(*window), QList<qint32>{1});
    // Queueing a job takes its due time away, even from B, which has not started yet. Later is not
    // due, so it keeps its own.
    QVERIFY(!window->jobList().jobs().at(0).nextRun.isValid());
    QVERIFY(!window->jobList().jobs().at(1).nextRun.isValid());
    QVERIFY(window->jobList().jobs().at(2).nextRun.isValid());
    QVERIFY(!window->runQueue().isManualRun());
    QCOMPARE(statusPanel(*window)->state().mode, VfdPanel::Auto);
}

void MainWindowScheduleTest::runningJobIsNotQueuedAgain()
{
    start({makeJob(QStringLiteral("A"))});
    autoCheck(*window)->setChecked(true);
    window->onTick();
    QCOMPARE(started->size(), 1);
    // Its time comes again while it still runs: AUTO switched off and on schedules it anew.
    autoCheck(*window)->setChecked(false);
    autoCheck(*window)->setChecked(true);
    QVERIFY(window->jobList().jobs().at(0).nextRun <= QDateTime::currentDateTime());
    // The job is due again, yet neither tick may add a second start request or a waiting entry
    // while its run goes on.
    window->onTick();
    window->onTick();
    QCOMPARE(started->size(), 1);
    QVERIFY(waitingRows(*window).isEmpty());

    // With nothing left waiting, finishing starts no further run, and the job's next due time now
    // lies in the future.
    window->onWorkerFinished(okResult());
    QCOMPARE(started->size(), 1);
    QVERIFY(window->jobList().jobs().at(0).nextRun > QDateTime::currentDateTime());
}

void MainWindowScheduleTest::autoOffLetsRunsFinish()
{
    start(
        {makeJob(QStringLiteral("A")), makeJob(QStringLiteral("B")), makeJob(QStringLiteral("C"))});
    autoCheck(*window)->setChecked(true);
    window->onTick(); // all three are due: A runs, B and C wait
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // comma in {1, 2} would otherwise split the macro's arguments.
    QCOMPARE(waitingRows(*window), (QList<qint32>{1, 2}));
    logView(*window)->clear();
    autoCheck(*window)->setChecked(false);

    QCOMPARE(logMessages(logView(*window)), QStringList{QStringLiteral("AUTO off.")});
    QVERIFY(!tickTimer(*window)->isActive());
    QCOMPARE(nextRunCells(), (QStringList{QStringLiteral("running..."), QStringLiteral("queued"),
                                          QStringLiteral("queued")}));
    // The first two calls each start the next waiting job, B and then C, and the third ends the
    // last run, which makes three start requests in all.
    window->onWorkerFinished(okResult());
    window->onWorkerFinished(okResult());
    window->onWorkerFinished(okResult());
    QCOMPARE(started->size(), 3);
    QCOMPARE(nextRunCells(), (QStringList{QStringLiteral("manual"), QStringLiteral("manual"),
                                          QStringLiteral("manual")}));
    for (const SyncJob &job : std::as_const(window->jobList().jobs()))
        QVERIFY(!job.nextRun.isValid());
    QCOMPARE(statusPanel(*window)->state().mode, VfdPanel::Off);
}

void MainWindowScheduleTest::soonestPendingJob_data()
{
    QTest::addColumn<QList<int>>("dueInSeconds"); // per row; -1: no due time
    QTest::addColumn<QList<bool>>("enabled");
    QTest::addColumn<int>("expected");
    QTest::addRow("none") << QList<int>{-1, -1} << QList<bool>{true, true} << -1;
    QTest::addRow("earliest wins")
        << QList<int>{300, 60, 120} << QList<bool>{true, true, true} << 1;
    QTest::addRow("tie keeps the upper row")
        << QList<int>{90, 60, 60} << QList<bool>{true, true, true} << 1;
    QTest::addRow("disabled is skipped") << QList<int>{300, 60} << QList<bool>{true, false} << 0;
}

// Checks the free function on jobs whose due times are set by hand, then checks that the window
// picks the same job when AUTO works out the due times from the last runs.
void MainWindowScheduleTest::soonestPendingJob()
{
    QFETCH(QList<int>, dueInSeconds);
    QFETCH(QList<bool>, enabled);
    QFETCH(int, expected);
    const QDateTime now = QDateTime::currentDateTime();
    QList<SyncJob> due;
    QList<SyncJob> stored;
    for (int row = 0; row < dueInSeconds.size(); ++row) {
        SyncJob job = makeJob(QStringLiteral("J%1").arg(row));
        job.enabled = enabled.at(row);
        SyncJob ran = job;
        if (dueInSeconds.at(row) >= 0) {
            job.nextRun = now.addSecs(dueInSeconds.at(row));
            // Run long enough ago that AUTO gives it the same due time.
            ran.intervalMins = 10;
            // With an interval of 10 minutes, the due time is the last run plus 600 seconds. For a
            // wanted 60 the last run lies 540 seconds back, and 600 later is 60 seconds from now.
            ran.lastRun = now.addSecs(dueInSeconds.at(row) - 600);
        } else {
            ran.config.host.clear(); // cannot run, so AUTO gives it no due time
        }
        due.append(job);
        stored.append(ran);
    }
    // The leading :: reaches the free function; without it the name would mean this test slot.
    QCOMPARE(::soonestPendingJob(due), expected);

    // With AUTO on the panel shows and counts down to that job.
    start(stored);
    autoCheck(*window)->setChecked(true);
    if (expected >= 0) {
        QCOMPARE(statusPanel(*window)->state().jobName,
                 QStringLiteral("J%1").arg(expected).toUpper());
        QCOMPARE(statusPanel(*window)->state().nextRun,
                 window->jobList().jobs().at(expected).nextRun);
    }
}

void MainWindowScheduleTest::dueIntervalJobStartsWithinTwoTicks()
{
    start({makeJob(QStringLiteral("A"))});
    autoCheck(*window)->setChecked(true);
    QCOMPARE(started->size(), 0); // the tick starts it, not the switch
    // Waiting here runs the event loop, so the window's own timer has to deliver the tick; this
    // test never calls onTick().
    QTRY_COMPARE_WITH_TIMEOUT(started->size(), 1, 2500);
    QCOMPARE(runningRow(*window), 0);
    QVERIFY(logMessages(logView(*window)).contains(QStringLiteral("[A] Starting sync.")));
}

void MainWindowScheduleTest::runOnStart_data()
{
    QTest::addColumn<int>("jobCount");
    QTest::addRow("no jobs") << 0;
    QTest::addRow("two jobs") << 2;
}

// The settings must be saved before the window is built, since it takes its jobs and the
// run-on-start option from them. AUTO is still off straight after construction and comes on only
// once the event loop runs.
void MainWindowScheduleTest::runOnStart()
{
    QFETCH(int, jobCount);
    AppSettings saved;
    saved.runOnStart = true;
    for (int i = 0; i < jobCount; ++i) {
        SyncJob job = makeJob(QStringLiteral("J%1").arg(i));
        job.intervalMins = 600;
        job.lastRun = QDateTime::currentDateTime(); // not due, so nothing starts
        saved.jobs.append(job);
    }
    QVERIFY(saved.save());

    window = std::make_unique<MainWindow>();
    // Null for receiver and slot cuts all connections of this signal, so a start request would
    // reach no worker.
    QObject::disconnect(window.get(), &MainWindow::startSyncRequested, nullptr, nullptr);
    const QString ready =
        QStringLiteral("Ready. %1 configured.")
            .arg(jobCount == 2 ? QStringLiteral("2 jobs") : QStringLiteral("0 jobs"));
    QCOMPARE(logMessages(logView(*window)), QStringList{ready});
    QVERIFY(!autoCheck(*window)->isChecked());
    if (jobCount == 0) {
        // The wait gives a delayed switch time to happen; checking at once would pass even if AUTO
        // came on a moment later.
        QTest::qWait(1500);
        QVERIFY(!autoCheck(*window)->isChecked());
        QCOMPARE(logMessages(logView(*window)), QStringList{ready});
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(autoCheck(*window)->isChecked(), 3000);
    QCOMPARE(logMessages(logView(*window)),
             (QStringList{ready, QStringLiteral("AUTO on: 2 jobs scheduled.")}));
    QVERIFY(tickTimer(*window)->isActive());
}

// The .moc include below is needed because a class with Q_OBJECT is defined in this .cpp, so its
// meta-object code has to be compiled here.
QTEST_MAIN(MainWindowScheduleTest)
#include "moc_tst_mainwindow_common.cpp"
#include "tst_mainwindow_schedule.moc"
