/*
 * Each test drives a RunQueue over a real JobList and takes both sides of the traffic: it asks for
 * runs and previews as a user or schedule would, then ends them as the worker would. Signal spies
 * record what the queue hands to the worker, while its getters and the queued and running flags in
 * the job list show what it still holds. A run or preview is ended with a finish call, which
 * starts nothing; a separate startNext() moves the queue on. Jobs are held by id, and the helpers
 * turn ids into rows only when a check needs them.
 */
#include "model/RunQueue.h"

#include <QSignalSpy>
#include <QtTest>

// The run queue on its own: jobs in a job list, the worker played by the test. The rows the
// checks name are the jobs' rows at the time of the check.
class RunQueueTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void idleQueueStartsAtOnce();
    void enqueueIgnores_data();
    void enqueueIgnores();
    void unrunnableJobIsRefused();
    void runsOneAtATimeInOrder();
    void manualFlagLastsUntilAResult_data();
    void manualFlagLastsUntilAResult();
    void eachRunKnowsWhoAskedForIt_data();
    void eachRunKnowsWhoAskedForIt();
    void runsWaitBehindConnectionTests_data();
    void runsWaitBehindConnectionTests();
    void takeBackLeavesTheRunAlone();
    void previewRefused_data();
    void previewRefused();
    void previewGoesBeforeWaitingRuns();
    void waitingPreviewIsTakenBack();
    void removalEndsPreview();
    void removalRenumbers_data();
    void removalRenumbers();
    void removedRunKeepsItsName();

private:
    // Runnable jobs named A, B, C..., except that the one in hostless has no host.
    void fill(int count, int hostless = -1);
    // Looks the id up at the moment of the call, so after a removal the same row can name another
    // job. A row outside the list may be passed as well; enqueueIgnores() depends on that.
    JobId id(int row) const { return jobs.idAt(row); }
    QList<int> rows(const QList<JobId> &ids) const;
    // The whole history of starts since init(), in order, not just the run under way.
    QList<int> startedRows() const;
    QList<int> waitingRows() const { return rows(runs->waiting()); }
    // -1 when there is none, -2 for a job since removed.
    int rowOrGone(JobId job) const;
    int runningRow() const { return rowOrGone(runs->runningJob()); }
    int previewRow() const { return rowOrGone(runs->previewJob()); }

    // Declared before the queue built on it, so that it is destroyed after the queue. The spies
    // come last and go first.
    JobList jobs;
    std::unique_ptr<RunQueue> runs;
    std::unique_ptr<QSignalSpy> started;
    std::unique_ptr<QSignalSpy> previewed;
};

void RunQueueTest::init()
{
    // Qt Test uses one object for all tests and calls init() before each data row, so the previous
    // row's jobs are still here and must go before the new queue is built.
    jobs.load({});
    runs = std::make_unique<RunQueue>(jobs);
    // Connected before any job exists, so a start made inside the first enqueue() is caught too.
    started = std::make_unique<QSignalSpy>(runs.get(), &RunQueue::runStarting);
    previewed = std::make_unique<QSignalSpy>(runs.get(), &RunQueue::previewStarting);
}

void RunQueueTest::cleanup()
{
    // Reverse order of init(): the spies let go before the queue they listen to. With the queue
    // gone as well, the next init() empties the list with no queue attached.
    previewed.reset();
    started.reset();
    runs.reset();
}

// Call it before any id(): the ids belong to the jobs loaded here. The queue already exists and
// sees the new list through its reference.
void RunQueueTest::fill(int count, int hostless)
{
    QList<SyncJob> list;
    for (int i = 0; i < count; ++i) {
        SyncJob job;
        job.name = QString(QLatin1Char('A' + i));
        // Indexes start at 0, so the default of -1 matches no job and all of them get a host. With
        // fill(4, 3) only D goes without.
        if (i != hostless)
            job.config.host = QStringLiteral("127.0.0.1");
        job.config.localDir = QStringLiteral("/tmp/quorvane-test-unused");
        list.append(job);
    }
    jobs.load(list);
}

// Keeps the order of the ids. A job no longer in the list shows up as a negative row instead of
// being dropped, so a stale id makes a comparison fail.
QList<int> RunQueueTest::rows(const QList<JobId> &ids) const
{
    QList<int> result;
    for (JobId job : ids)
        result << jobs.rowOf(job);
    return result;
}

QList<int> RunQueueTest::startedRows() const
{
    QList<JobId> ids;
    // The first argument of runStarting is the job's id.
    for (const QList<QVariant> &call : *started)
        ids << call.at(0).value<JobId>();
    return rows(ids);
}

int RunQueueTest::rowOrGone(JobId job) const
{
    // Tested ahead of the lookup so that "no job" (-1) and "a job that was removed" (-2) stay
    // apart; the row alone would not tell them from each other.
    if (job == noJob)
        return -1;
    const int row = jobs.rowOf(job);
    return row < 0 ? -2 : row;
}

void RunQueueTest::idleQueueStartsAtOnce()
{
    fill(1);
    // With nothing running, enqueue() emits runStarting before it returns; no startNext() is
    // needed.
    QVERIFY(runs->enqueue(id(0), false));
    QCOMPARE(startedRows(), QList<int>{0});
    QCOMPARE(runningRow(), 0);
    QVERIFY(runs->isBusy());
    QVERIFY(runs->waiting().isEmpty());
    // The two flags exclude each other: a job that starts at once is running and does not count as
    // queued.
    QVERIFY(jobs.at(0).running);
    QVERIFY(!jobs.at(0).queued);
    QCOMPARE(runs->runningName(), QStringLiteral("A"));
}

// Two jobs are loaded, so -1 and 2 are the nearest rows outside the valid 0 and 1.
void RunQueueTest::enqueueIgnores_data()
{
    QTest::addColumn<int>("row");
    QTest::addRow("the running job") << 0;
    QTest::addRow("a waiting job") << 1;
    QTest::addRow("a row below the list") << -1;
    QTest::addRow("a row past the list") << 2;
}

void RunQueueTest::enqueueIgnores()
{
    QFETCH(int, row);
    fill(2);
    runs->enqueue(id(0), false);
    runs->enqueue(id(1), false);
    // Created after the setup, so it counts only what the ignored request emits.
    QSignalSpy refused(runs.get(), &RunQueue::refused);
    // Asked by hand, while the two requests before it were not: if the ignored call touched the
    // queue's manual flag, isManualRun() below would turn true.
    QVERIFY(!runs->enqueue(id(row), true));
    QCOMPARE(waitingRows(), QList<int>{1});
    QCOMPARE(startedRows(), QList<int>{0});
    QVERIFY(!runs->isManualRun());
    // An ignored request is silent. The refused signal is for a job that cannot run, as in
    // unrunnableJobIsRefused().
    QCOMPARE(refused.size(), 0);
}

void RunQueueTest::unrunnableJobIsRefused()
{
    fill(1, 0);
    QSignalSpy refused(runs.get(), &RunQueue::refused);
    QVERIFY(!runs->enqueue(id(0), true));
    // The signal carries the job and a sentence for the user, and comes once for each request.
    QCOMPARE(refused.size(), 1);
    QCOMPARE(refused.first().at(0).value<JobId>(), id(0));
    QCOMPARE(refused.first().at(1).toString(), QStringLiteral("'A' has no FTP host set."));
    QVERIFY(!jobs.at(0).queued);
    QVERIFY(!runs->isBusy());
    // A refused request by hand must not leave the flag set for a later automatic run.
    QVERIFY(!runs->isManualRun());
}

void RunQueueTest::runsOneAtATimeInOrder()
{
    fill(3);
    // Asked in the order 2, 0, 1 so that order of asking and order of rows differ: a queue sorted
    // by row would start 1 after 0 as well, but never 2 first.
    for (int row : {2, 0, 1})
        QVERIFY(runs->enqueue(id(row), false));
    QCOMPARE(startedRows(), QList<int>{2});
    QCOMPARE(waitingRows(), (QList<int>{0, 1}));
    QVERIFY(jobs.at(0).queued && jobs.at(1).queued);

    // Returns the job whose run ended and leaves the queue idle even though two jobs wait.
    QCOMPARE(jobs.rowOf(runs->finishRun()), 2);
    QVERIFY(!jobs.at(2).running);
    QVERIFY(!runs->isBusy());
    // The caller records the result before the next run starts.
    QCOMPARE(startedRows(), QList<int>{2});
    runs->startNext();
    QCOMPARE(startedRows(), (QList<int>{2, 0}));
    runs->finishRun();
    runs->startNext();
    runs->finishRun();
    runs->startNext();
    // The last startNext() found nothing waiting and added no start.
    QCOMPARE(startedRows(), (QList<int>{2, 0, 1}));
    QCOMPARE(runningRow(), -1);
    for (const SyncJob &job : jobs.jobs())
        QVERIFY(!job.queued && !job.running);
}

// The expected flag is the OR of the two requests: a request by hand sets it even when it only
// joins the waiting jobs behind an automatic run.
void RunQueueTest::manualFlagLastsUntilAResult_data()
{
    QTest::addColumn<bool>("firstManual");
    QTest::addColumn<bool>("secondManual");
    QTest::addColumn<bool>("manual");
    QTest::addRow("both automatic") << false << false << false;
    QTest::addRow("first by hand") << true << false << true;
    QTest::addRow("second by hand") << false << true << true;
}

// One flag for the queue, not one a job: rows queued by one command run after the first of
// them with the flag cleared.
void RunQueueTest::manualFlagLastsUntilAResult()
{
    QFETCH(bool, firstManual);
    QFETCH(bool, secondManual);
    QFETCH(bool, manual);
    fill(2);
    runs->enqueue(id(0), firstManual);
    runs->enqueue(id(1), secondManual);
    QCOMPARE(runs->isManualRun(), manual);
    runs->finishRun();
    runs->startNext();
    QCOMPARE(runningRow(), 1);
    // In the "second by hand" row this holds although job 1 was itself asked for by hand, because
    // finishRun() cleared the flag. isRunByHand() is the one that answers for the single run.
    QVERIFY(!runs->isManualRun());
}

// Unlike the queue's flag, this mark travels with each waiting job. Asking again by hand raises it
// on a job already waiting; taking the job back drops it, so the schedule's new request starts
// from false.
void RunQueueTest::eachRunKnowsWhoAskedForIt_data()
{
    QTest::addColumn<bool>("firstManual");
    QTest::addColumn<bool>("secondManual");
    QTest::addColumn<bool>("secondAgainByHand"); // Sync Now on the second while it waits
    QTest::addColumn<bool>("takenBack");         // Stop, then the schedule queues it again
    QTest::addColumn<bool>("firstByHand");
    QTest::addColumn<bool>("secondByHand");
    QTest::addRow("both automatic") << false << false << false << false << false << false;
    QTest::addRow("scheduled, then one by hand")
        << false << true << false << false << false << true;
    QTest::addRow("by hand, then one scheduled")
        << true << false << false << false << true << false;
    QTest::addRow("scheduled, asked for again by hand")
        << false << false << true << false << false << true;
    QTest::addRow("by hand, taken back, then scheduled")
        << true << true << false << true << true << false;
}

// Whoever asks for a run is there to answer its questions; a run the schedule queued has nobody,
// even while a run by hand waits behind it.
void RunQueueTest::eachRunKnowsWhoAskedForIt()
{
    QFETCH(bool, firstManual);
    QFETCH(bool, secondManual);
    QFETCH(bool, secondAgainByHand);
    QFETCH(bool, takenBack);
    QFETCH(bool, firstByHand);
    QFETCH(bool, secondByHand);
    fill(2);
    runs->enqueue(id(0), firstManual);
    runs->enqueue(id(1), secondManual);
    // Returns false because the job is already waiting, yet the call is not without effect: the
    // waiting run now counts as by hand.
    if (secondAgainByHand)
        QVERIFY(!runs->enqueue(id(1), true));
    if (takenBack) {
        QCOMPARE(rows(runs->takeBackWaiting()), QList<int>{1});
        QVERIFY(runs->enqueue(id(1), false));
    }
    QCOMPARE(runningRow(), 0);
    QCOMPARE(runs->isRunByHand(), firstByHand);
    runs->finishRun();
    // Between two runs nobody is being served, whatever mark the next waiting job carries.
    QVERIFY(!runs->isRunByHand());
    runs->startNext();
    QCOMPARE(runningRow(), 1);
    QCOMPARE(runs->isRunByHand(), secondByHand);
}

// The queue has to count the tests, not just note that one is open: with two started and one
// answered, the run still waits.
void RunQueueTest::runsWaitBehindConnectionTests_data()
{
    QTest::addColumn<int>("tests");
    QTest::addColumn<int>("answers");
    QTest::addColumn<bool>("starts");
    QTest::addRow("one test, answered") << 1 << 1 << true;
    QTest::addRow("two tests, one answered") << 2 << 1 << false;
    QTest::addRow("two tests, both answered") << 2 << 2 << true;
    QTest::addRow("an answer no test asked for") << 0 << 1 << true;
}

void RunQueueTest::runsWaitBehindConnectionTests()
{
    QFETCH(int, tests);
    QFETCH(int, answers);
    QFETCH(bool, starts);
    fill(1);
    for (int i = 0; i < tests; ++i)
        runs->testStarted();
    runs->enqueue(id(0), true);
    // With no test open the run starts inside enqueue(); otherwise it is held back even though no
    // other run is under way.
    QCOMPARE(started->size(), tests == 0 ? 1 : 0);
    // The last open test's answer starts the waiting run by itself, without startNext(). In the
    // row with no test, the surplus answer must not start anything a second time.
    for (int i = 0; i < answers; ++i)
        runs->testFinished();
    QCOMPARE(started->size(), starts ? 1 : 0);
    QCOMPARE(jobs.at(0).queued, !starts);
}

void RunQueueTest::takeBackLeavesTheRunAlone()
{
    fill(3);
    for (int row : {0, 1, 2})
        runs->enqueue(id(row), true);
    // Hands back the removed jobs in waiting order, so the caller knows what was cancelled.
    QCOMPARE(rows(runs->takeBackWaiting()), (QList<int>{1, 2}));
    QVERIFY(runs->waiting().isEmpty());
    QVERIFY(!jobs.at(1).queued && !jobs.at(2).queued);
    QCOMPARE(runningRow(), 0);
    QVERIFY(jobs.at(0).running);
    // A second call finds nothing and returns an empty list.
    QVERIFY(runs->takeBackWaiting().isEmpty());
}

// The last column is the exact sentence given to the user, so a change of wording in the queue has
// to be made here too.
void RunQueueTest::previewRefused_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("earlier"); // the row previewed before; -1 for none
    QTest::addColumn<QString>("why");

    // Row 0 runs, row 1 waits, row 3 has no host.
    QTest::addRow("the running job")
        << 0 << -1
        << QStringLiteral("'A' is waiting or running; preview it once its run has ended.");
    QTest::addRow("a waiting job")
        << 1 << -1
        << QStringLiteral("'B' is waiting or running; preview it once its run has ended.");
    QTest::addRow("a second preview")
        << 2 << 2 << QStringLiteral("A preview of 'C' is under way; wait for it or stop it.");
    QTest::addRow("a job that cannot run") << 3 << -1 << QStringLiteral("'D' has no FTP host set.");
}

void RunQueueTest::previewRefused()
{
    QFETCH(int, row);
    QFETCH(int, earlier);
    QFETCH(QString, why);
    fill(4, 3);
    runs->enqueue(id(0), true);
    runs->enqueue(id(1), true);
    // Job 0 is running, so this earlier preview is accepted but only waits. That is already enough
    // to block a second one, even for the same job.
    if (earlier >= 0)
        QVERIFY(runs->requestPreview(id(earlier)));
    QSignalSpy refused(runs.get(), &RunQueue::refused);
    QVERIFY(!runs->requestPreview(id(row)));
    QCOMPARE(refused.size(), 1);
    QCOMPARE(refused.first().at(1).toString(), why);
    // A refusal leaves the earlier preview in place; where there was none, both sides are -1.
    QCOMPARE(previewRow(), earlier);
    QCOMPARE(runningRow(), 0);
    QCOMPARE(waitingRows(), QList<int>{1});
}

// The worker does one thing at a time: a preview asked for during a run goes next, and the
// runs, its own job's too, wait until it has ended.
void RunQueueTest::previewGoesBeforeWaitingRuns()
{
    fill(3);
    runs->enqueue(id(0), true);
    runs->enqueue(id(1), true);
    QVERIFY(runs->requestPreview(id(2)));
    // hasPreview() covers a preview that waits or is under way, isPreviewing() only one handed to
    // the worker.
    QVERIFY(runs->hasPreview());
    QVERIFY(!runs->isPreviewing());
    QCOMPARE(previewed->size(), 0);

    runs->finishRun();
    // Job 1 has waited longer, but the preview takes the free worker first.
    runs->startNext();
    QCOMPARE(previewed->size(), 1);
    QCOMPARE(previewed->first().at(0).value<JobId>(), id(2));
    QVERIFY(runs->isPreviewing());
    QVERIFY(!jobs.at(2).running);
    // Allowed in this direction only: a job under preview may be queued, while previewing a job
    // that waits or runs is refused.
    QVERIFY(runs->enqueue(id(2), true));
    // Does nothing while the preview holds the worker, so a surplus call is harmless to the order.
    runs->startNext();
    QCOMPARE(startedRows(), QList<int>{0});
    QCOMPARE(waitingRows(), (QList<int>{1, 2}));

    // Like finishRun(), it returns the job and leaves the next start to startNext().
    QCOMPARE(jobs.rowOf(runs->finishPreview()), 2);
    QVERIFY(!runs->hasPreview());
    QCOMPARE(startedRows(), QList<int>{0});
    runs->startNext();
    runs->finishRun();
    runs->startNext();
    QCOMPARE(startedRows(), (QList<int>{0, 1, 2}));
}

void RunQueueTest::waitingPreviewIsTakenBack()
{
    fill(2);
    runs->enqueue(id(0), true);
    QVERIFY(runs->requestPreview(id(1)));
    // No answer of the worker can be a preview's that it was never handed.
    QCOMPARE(runs->finishPreview(), noJob);
    // Succeeds, which also shows that the finishPreview() above did not discard the waiting
    // preview.
    QVERIFY(runs->takeBackPreview());
    QVERIFY(!runs->hasPreview());
    runs->finishRun();
    runs->startNext();
    QCOMPARE(previewed->size(), 0);

    // One under way is the worker's to end.
    QVERIFY(runs->requestPreview(id(1)));
    // The queue was idle, so the request went to the worker at once.
    QVERIFY(runs->isPreviewing());
    QVERIFY(!runs->takeBackPreview());
    QVERIFY(runs->isPreviewing());
}

void RunQueueTest::removalEndsPreview()
{
    fill(3);
    runs->enqueue(id(0), true);
    QVERIFY(runs->requestPreview(id(2)));
    // Removes B, which has no part in the run or the preview; C moves from row 2 to row 1 and the
    // preview follows it.
    jobs.remove(id(1));
    QCOMPARE(previewRow(), 1);
    // Waiting, it goes with its job.
    jobs.remove(id(1));
    QVERIFY(!runs->hasPreview());

    // Frees the worker, so the next preview starts at once instead of waiting.
    runs->finishRun();
    QVERIFY(runs->requestPreview(id(0)));
    QVERIFY(runs->isPreviewing());
    jobs.remove(id(0));
    // Under way, it ends on no job, under the name it had.
    QVERIFY(runs->isPreviewing());
    QCOMPARE(runs->previewName(), QStringLiteral("A"));
    // The id comes back although its job is gone. It differs from noJob, so the caller must still
    // look it up before using it.
    const JobId previewedJob = runs->finishPreview();
    QVERIFY(previewedJob != noJob);
    QVERIFY(!jobs.find(previewedJob));
}

// Waiting rows above the removed one stay, those below move up by one: without row 1, the old rows
// 2 and 3 are read as 1 and 2. Without row 0, rows 1, 2 and 3 become 0, 1 and 2.
void RunQueueTest::removalRenumbers_data()
{
    QTest::addColumn<int>("removed");
    QTest::addColumn<QList<int>>("waiting");
    QTest::addColumn<int>("running"); // -2: the removed job's run

    // Row 0 runs; rows 1, 2 and 3 wait in that order.
    QTest::addRow("a waiting row") << 1 << QList<int>{1, 2} << 0;
    QTest::addRow("the last waiting row") << 3 << QList<int>{1, 2} << 0;
    QTest::addRow("the running row") << 0 << QList<int>{0, 1, 2} << -2;
    QTest::addRow("an idle row past the rest") << 4 << QList<int>{1, 2, 3} << 0;
}

void RunQueueTest::removalRenumbers()
{
    QFETCH(int, removed);
    QFETCH(QList<int>, waiting);
    QFETCH(int, running);
    fill(5);
    for (int row : {0, 1, 2, 3})
        runs->enqueue(id(row), true);
    jobs.remove(id(removed));
    QCOMPARE(waitingRows(), waiting);
    QCOMPARE(runningRow(), running);
    // Holds even when the running job was removed: the worker is still on that run until
    // finishRun().
    QVERIFY(runs->isBusy());
}

void RunQueueTest::removedRunKeepsItsName()
{
    fill(2);
    runs->enqueue(id(1), true);
    SyncJob renamed = jobs.at(1);
    renamed.name = QStringLiteral("Renamed");
    QVERIFY(jobs.replace(id(1), renamed, QDateTime::currentDateTime()));
    // While the job is listed, its present name is used.
    QCOMPARE(runs->runningName(), QStringLiteral("Renamed"));
    jobs.remove(id(1));
    // Once it is gone, the name falls back to the one it had when the run started, not to the
    // later "Renamed".
    QCOMPARE(runs->runningName(), QStringLiteral("B"));
    const JobId ran = runs->finishRun();
    QVERIFY(ran != noJob);
    QVERIFY(!jobs.find(ran));
    QVERIFY(!runs->isBusy());
    // The name outlives the run, so a message about its result can still use it.
    QCOMPARE(runs->runningName(), QStringLiteral("B"));
}

// Needs an event loop application but no display. The moc output is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(RunQueueTest)
#include "tst_runqueue.moc"
