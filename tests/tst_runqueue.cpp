/*
 * Drives a run queue over a plain list of jobs, with the tests answering in the worker's place
 * through finishRun, finishPreview and testFinished. Queue and tests share the list: the tests
 * edit it directly and read back the queued and running marks the queue sets there. Two signal
 * spies record the rows started and previewed. Ending a run or a preview starts nothing by itself;
 * the tests call startNext for that, while a request made to an idle queue starts at once.
 */
#include "model/RunQueue.h"

#include <QSignalSpy>
#include <QtTest>

// The run queue on its own: jobs in a plain list, the worker played by the test.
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
    void fill(int count);
    QList<int> startedRows() const;

    // Declared before the queue, so it is destroyed after the queue that works on it.
    QList<SyncJob> jobs;
    std::unique_ptr<RunQueue> runs;
    std::unique_ptr<QSignalSpy> started;
    std::unique_ptr<QSignalSpy> previewed;
};

// Qt Test calls this before each test and each data row, so no row sees another's queue. The spies
// are attached before any job is queued, or the first start would go uncounted.
void RunQueueTest::init()
{
    jobs.clear();
    runs = std::make_unique<RunQueue>(jobs);
    started = std::make_unique<QSignalSpy>(runs.get(), &RunQueue::runStarting);
    previewed = std::make_unique<QSignalSpy>(runs.get(), &RunQueue::previewStarting);
}

void RunQueueTest::cleanup()
{
    // Taken down in the reverse order of init, so each spy goes while the queue it listens to
    // still exists.
    previewed.reset();
    started.reset();
    runs.reset();
}

// Runnable jobs named A, B, C...
void RunQueueTest::fill(int count)
{
    for (int i = 0; i < count; ++i) {
        SyncJob job;
        job.name = QString(QLatin1Char('A' + i));
        job.config.host = QStringLiteral("127.0.0.1");
        job.config.localDir = QStringLiteral("/tmp/quorvane-test-unused");
        jobs.append(job);
    }
}

// The first argument of each runStarting signal, in the order sent. The list only grows within a
// test: finished runs stay in it, so {2, 0} means row 2 started and later row 0.
QList<int> RunQueueTest::startedRows() const
{
    QList<int> rows;
    for (const QList<QVariant> &call : *started)
        rows << call.at(0).toInt();
    return rows;
}

void RunQueueTest::idleQueueStartsAtOnce()
{
    fill(1);
    // The second argument says whether the run was asked for by hand. With nothing running, the
    // row never shows as waiting: it is already started when enqueue returns.
    QVERIFY(runs->enqueue(0, false));
    QCOMPARE(startedRows(), QList<int>{0});
    QCOMPARE(runs->runningRow(), 0);
    QVERIFY(runs->isBusy());
    QVERIFY(runs->waiting().isEmpty());
    QVERIFY(jobs.at(0).running);
    QVERIFY(!jobs.at(0).queued);
    QCOMPARE(runs->runningName(), QStringLiteral("A"));
}

void RunQueueTest::enqueueIgnores_data()
{
    QTest::addColumn<int>("row");
    QTest::addRow("the running job") << 0;
    QTest::addRow("a waiting job") << 1;
    QTest::addRow("a row below the list") << -1;
    // The test fills two jobs, so 2 is the first row past the end.
    QTest::addRow("a row past the list") << 2;
}

void RunQueueTest::enqueueIgnores()
{
    QFETCH(int, row);
    fill(2);
    runs->enqueue(0, false);
    runs->enqueue(1, false);
    // Attached after the two accepted requests. An ignored request returns false without a refused
    // signal, unlike a job that cannot run, which gets a reason.
    QSignalSpy refused(runs.get(), &RunQueue::refused);
    // Asked for by hand while both earlier requests were automatic, so a dropped request that
    // still touched the manual flag would show up below.
    QVERIFY(!runs->enqueue(row, true));
    QCOMPARE(runs->waiting(), QList<qint32>{1});
    QCOMPARE(startedRows(), QList<int>{0});
    QVERIFY(!runs->isManualRun());
    QCOMPARE(refused.size(), 0);
}

void RunQueueTest::unrunnableJobIsRefused()
{
    fill(1);
    jobs[0].config.host.clear();
    QSignalSpy refused(runs.get(), &RunQueue::refused);
    QVERIFY(!runs->enqueue(0, true));
    QCOMPARE(refused.size(), 1);
    QCOMPARE(refused.first().at(0).toInt(), 0);
    QCOMPARE(refused.first().at(1).toString(), QStringLiteral("'A' has no FTP host set."));
    QVERIFY(!jobs.at(0).queued);
    QVERIFY(!runs->isBusy());
    // A refused request by hand must not leave its flag behind for a later automatic run.
    QVERIFY(!runs->isManualRun());
}

void RunQueueTest::runsOneAtATimeInOrder()
{
    fill(3);
    for (int row : {2, 0, 1})
        QVERIFY(runs->enqueue(row, false));
    // Row 2 was asked for first and started at once. The others wait in the order they were asked
    // for.
    QCOMPARE(startedRows(), QList<int>{2});
    QCOMPARE(runs->waiting(), (QList<qint32>{0, 1}));
    QVERIFY(jobs.at(0).queued && jobs.at(1).queued);

    QCOMPARE(runs->finishRun(), 2);
    QVERIFY(!jobs.at(2).running);
    // Not busy although rows 0 and 1 still wait: busy is about work in hand, not work to come.
    QVERIFY(!runs->isBusy());
    // The caller records the result before the next run starts.
    QCOMPARE(startedRows(), QList<int>{2});
    runs->startNext();
    QCOMPARE(startedRows(), (QList<int>{2, 0}));
    runs->finishRun();
    runs->startNext();
    runs->finishRun();
    runs->startNext();
    // Three runs and three calls of startNext: the last call finds nothing waiting and does
    // nothing, so the row goes to -1.
    QCOMPARE(startedRows(), (QList<int>{2, 0, 1}));
    QCOMPARE(runs->runningRow(), -1);
    for (const SyncJob &job : std::as_const(jobs))
        QVERIFY(!job.queued && !job.running);
}

void RunQueueTest::manualFlagLastsUntilAResult_data()
{
    QTest::addColumn<bool>("firstManual");
    QTest::addColumn<bool>("secondManual");
    QTest::addColumn<bool>("manual");
    QTest::addRow("both automatic") << false << false << false;
    QTest::addRow("first by hand") << true << false << true;
    // The second request turns the flag on while the first job is already running, so that
    // automatic run counts as manual from then on.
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
    runs->enqueue(0, firstManual);
    runs->enqueue(1, secondManual);
    QCOMPARE(runs->isManualRun(), manual);
    runs->finishRun();
    runs->startNext();
    QCOMPARE(runs->runningRow(), 1);
    // Holds even where the second job was queued by hand, since finishRun cleared the flag for the
    // whole queue.
    QVERIFY(!runs->isManualRun());
}

void RunQueueTest::runsWaitBehindConnectionTests_data()
{
    QTest::addColumn<int>("tests");
    QTest::addColumn<int>("answers");
    QTest::addColumn<bool>("starts");
    QTest::addRow("one test, answered") << 1 << 1 << true;
    QTest::addRow("two tests, one answered") << 2 << 1 << false;
    QTest::addRow("two tests, both answered") << 2 << 2 << true;
    // With no test open the run has already started inside enqueue. The stray answer must neither
    // start it again nor upset the queue.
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
    runs->enqueue(0, true);
    QCOMPARE(started->size(), tests == 0 ? 1 : 0);
    // The last outstanding answer starts the run itself, without startNext. With two tests and one
    // answer, one is still open and the job stays queued.
    for (int i = 0; i < answers; ++i)
        runs->testFinished();
    QCOMPARE(started->size(), starts ? 1 : 0);
    QCOMPARE(jobs.at(0).queued, !starts);
}

void RunQueueTest::takeBackLeavesTheRunAlone()
{
    fill(3);
    for (int row : {0, 1, 2})
        runs->enqueue(row, true);
    // Hands back the rows it dropped, in waiting order, and clears their queued marks. A second
    // call has nothing left to return.
    QCOMPARE(runs->takeBackWaiting(), (QList<qint32>{1, 2}));
    QVERIFY(runs->waiting().isEmpty());
    QVERIFY(!jobs.at(1).queued && !jobs.at(2).queued);
    QCOMPARE(runs->runningRow(), 0);
    QVERIFY(jobs.at(0).running);
    QVERIFY(runs->takeBackWaiting().isEmpty());
}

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
    // Row 2 neither runs nor waits, so only the earlier preview, here of the same row, can be the
    // reason.
    QTest::addRow("a second preview")
        << 2 << 2 << QStringLiteral("A preview of 'C' is under way; wait for it or stop it.");
    QTest::addRow("a job that cannot run") << 3 << -1 << QStringLiteral("'D' has no FTP host set.");
}

void RunQueueTest::previewRefused()
{
    QFETCH(int, row);
    QFETCH(int, earlier);
    QFETCH(QString, why);
    fill(4);
    jobs[3].config.host.clear();
    runs->enqueue(0, true);
    runs->enqueue(1, true);
    if (earlier >= 0)
        QVERIFY(runs->requestPreview(earlier));
    QSignalSpy refused(runs.get(), &RunQueue::refused);
    QVERIFY(!runs->requestPreview(row));
    QCOMPARE(refused.size(), 1);
    QCOMPARE(refused.first().at(1).toString(), why);
    // A refusal leaves the earlier preview in place. For the other rows the expected value is -1,
    // which is also what previewRow gives when there is none.
    QCOMPARE(runs->previewRow(), earlier);
    QCOMPARE(runs->runningRow(), 0);
    QCOMPARE(runs->waiting(), QList<qint32>{1});
}

// The worker does one thing at a time: a preview asked for during a run goes next, and the
// runs, its own job's too, wait until it has ended.
void RunQueueTest::previewGoesBeforeWaitingRuns()
{
    fill(3);
    runs->enqueue(0, true);
    runs->enqueue(1, true);
    QVERIFY(runs->requestPreview(2));
    // The preview is accepted but held back, as row 0 is still running: hasPreview covers both
    // states, isPreviewing only the one handed to the worker.
    QVERIFY(runs->hasPreview());
    QVERIFY(!runs->isPreviewing());
    QCOMPARE(previewed->size(), 0);

    runs->finishRun();
    runs->startNext();
    QCOMPARE(previewed->size(), 1);
    QCOMPARE(previewed->first().at(0).toInt(), 2);
    QVERIFY(runs->isPreviewing());
    QVERIFY(!jobs.at(2).running);
    // A job under preview may still be queued, though a queued job may not be previewed. The row
    // joins the waiting list behind row 1, and startNext starts nothing until the preview ends.
    QVERIFY(runs->enqueue(2, true));
    runs->startNext();
    QCOMPARE(startedRows(), QList<int>{0});
    QCOMPARE(runs->waiting(), (QList<qint32>{1, 2}));

    QCOMPARE(runs->finishPreview(), 2);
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
    runs->enqueue(0, true);
    QVERIFY(runs->requestPreview(1));
    // No answer of the worker can be a preview's that it was never handed.
    QCOMPARE(runs->finishPreview(), -1);
    // Succeeds, which also shows that the early finishPreview above did not discard the waiting
    // preview.
    QVERIFY(runs->takeBackPreview());
    QVERIFY(!runs->hasPreview());
    runs->finishRun();
    runs->startNext();
    QCOMPARE(previewed->size(), 0);

    // One under way is the worker's to end.
    QVERIFY(runs->requestPreview(1));
    // Nothing is running now, so this request went straight to the worker without startNext.
    QVERIFY(runs->isPreviewing());
    QVERIFY(!runs->takeBackPreview());
    QVERIFY(runs->isPreviewing());
}

void RunQueueTest::removalEndsPreview()
{
    fill(3);
    runs->enqueue(0, true);
    QVERIFY(runs->requestPreview(2));
    // The job leaves the list first and the queue is told afterwards, with the row it had before.
    // Removing row 1 moves the previewed job from row 2 to row 1.
    jobs.removeAt(1);
    runs->jobRemoved(1);
    QCOMPARE(runs->previewRow(), 1);
    // Waiting, it goes with its job.
    jobs.removeAt(1);
    runs->jobRemoved(1);
    QVERIFY(!runs->hasPreview());

    runs->finishRun();
    QVERIFY(runs->requestPreview(0));
    QVERIFY(runs->isPreviewing());
    jobs.removeAt(0);
    runs->jobRemoved(0);
    // Under way, it ends on no job, under the name it had.
    QVERIFY(runs->isPreviewing());
    QCOMPARE(runs->previewName(), QStringLiteral("A"));
    const int row = runs->finishPreview();
    QVERIFY(row < 0 || row >= jobs.size());
}

void RunQueueTest::removalRenumbers_data()
{
    QTest::addColumn<int>("removed");
    QTest::addColumn<QList<qint32>>("waiting");
    QTest::addColumn<int>("running"); // -2: the removed job's run

    // Row 0 runs; rows 1, 2 and 3 wait in that order.
    QTest::addRow("a waiting row") << 1 << QList<qint32>{1, 2} << 0;
    QTest::addRow("the last waiting row") << 3 << QList<qint32>{1, 2} << 0;
    // The three waiting rows each move down by one, from 1, 2, 3 to 0, 1, 2. The run goes on
    // without a row, and -2 keeps that apart from the -1 of an idle queue.
    QTest::addRow("the running row") << 0 << QList<qint32>{0, 1, 2} << -2;
    // Row 4 is never queued and lies above the others, so no number changes.
    QTest::addRow("an idle row past the rest") << 4 << QList<qint32>{1, 2, 3} << 0;
}

void RunQueueTest::removalRenumbers()
{
    QFETCH(int, removed);
    QFETCH(QList<qint32>, waiting);
    QFETCH(int, running);
    fill(5);
    for (int row : {0, 1, 2, 3})
        runs->enqueue(row, true);
    jobs.removeAt(removed);
    runs->jobRemoved(removed);
    QCOMPARE(runs->waiting(), waiting);
    QCOMPARE(runs->runningRow(), running);
    // Busy even when the running job was removed: its run lasts until finishRun, whatever happens
    // to the list.
    QVERIFY(runs->isBusy());
}

void RunQueueTest::removedRunKeepsItsName()
{
    fill(2);
    runs->enqueue(1, true);
    jobs[1].name = QStringLiteral("Renamed");
    // While the job is in the list its name is read from there, so a rename shows at once.
    QCOMPARE(runs->runningName(), QStringLiteral("Renamed"));
    jobs.removeAt(1);
    runs->jobRemoved(1);
    // With the job gone, the queue falls back on the name it had when the run started, not on the
    // later one.
    QCOMPARE(runs->runningName(), QStringLiteral("B"));
    const int row = runs->finishRun();
    // One job is left, so the answer must not be 0, or a caller would record the result against
    // the wrong job.
    QVERIFY(row < 0 || row >= jobs.size());
    QVERIFY(!runs->isBusy());
    QCOMPARE(runs->runningName(), QStringLiteral("B"));
}

QTEST_GUILESS_MAIN(RunQueueTest)
#include "tst_runqueue.moc"
