#include "model/JobList.h"
#include "model/RunQueue.h"

#include <QSignalSpy>
#include <QtTest>

// The job list and its schedule on their own, without a window: the clock is the test's, and the
// run queue stands where the window would drive it.
class JobListTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void dueAtTick_data();
    void dueAtTick();
    void autoOffRunsNothing();
    void switchingOnSchedulesRunnableJobs();
    void nextRunAfter_data();
    void nextRunAfter();
    void stopKeepsTheSchedule_data();
    void stopKeepsTheSchedule();
    void editWhileQueuedOrRunning_data();
    void editWhileQueuedOrRunning();
    void removeWhileQueuedOrRunning();
    void idsSurviveRemoval();
    void duplicateStartsAfresh();

private:
    static SyncJob job(const QString &name);
};

namespace {
const QDateTime t0(QDate(2026, 3, 2), QTime(9, 0));

QList<int> rows(const JobList &jobs, const QList<JobId> &ids)
{
    QList<int> result;
    for (JobId id : ids)
        result << jobs.rowOf(id);
    return result;
}
} // namespace

// A runnable hourly job that last ran at t0, so it is due at t0 + 1 h.
SyncJob JobListTest::job(const QString &name)
{
    SyncJob job;
    job.name = name;
    job.config.host = QStringLiteral("127.0.0.1");
    job.config.localDir = QStringLiteral("/tmp/quorvane-test-unused");
    job.intervalMins = 60;
    job.lastRun = t0;
    return job;
}

void JobListTest::dueAtTick_data()
{
    QTest::addColumn<int>("minutes"); // the tick, after t0
    QTest::addColumn<QList<int>>("due");

    // Row 0 is due at +60, row 1 is disabled, row 2 waits in the queue, row 3 runs, row 4 is due
    // at +90, row 5 is due at +60 as well.
    QTest::addRow("before any") << 59 << QList<int>{};
    QTest::addRow("at the due second") << 60 << QList<int>{0, 5};
    QTest::addRow("past two due times") << 120 << QList<int>{0, 4, 5};
}

// Due jobs are taken top to bottom, so the upper one runs first; a job that waits or runs is
// left alone, and its due time with it.
void JobListTest::dueAtTick()
{
    QFETCH(int, minutes);
    QFETCH(QList<int>, due);
    JobList jobs;
    QList<SyncJob> list;
    for (const char *name : {"A", "B", "C", "D", "E", "F"})
        list << job(QLatin1String(name));
    list[1].enabled = false;
    list[4].intervalMins = 90;
    jobs.load(list);
    RunQueue runs(jobs);
    jobs.setAuto(true, t0);
    QVERIFY(runs.enqueue(jobs.idAt(3), false));
    QVERIFY(runs.enqueue(jobs.idAt(2), false));
    QVERIFY(jobs.at(3).running && jobs.at(2).queued);

    const QDateTime tick = t0.addSecs(minutes * 60);
    QCOMPARE(rows(jobs, jobs.takeDue(tick)), due);
    for (int row = 0; row < jobs.size(); ++row) {
        const bool taken = due.contains(row);
        QCOMPARE(jobs.at(row).nextRun.isValid(), !taken && row != 1);
    }
    // Taken once: the next tick finds them no longer due.
    QVERIFY(jobs.takeDue(tick).isEmpty());
}

void JobListTest::autoOffRunsNothing()
{
    JobList jobs;
    jobs.load({job(QStringLiteral("A")), job(QStringLiteral("B"))});
    QVERIFY(jobs.takeDue(t0.addDays(1)).isEmpty());

    jobs.setAuto(true, t0);
    jobs.setAuto(false, t0);
    QVERIFY(!jobs.isAuto());
    for (const SyncJob &each : jobs.jobs())
        QVERIFY(!each.nextRun.isValid());
    QVERIFY(jobs.takeDue(t0.addDays(1)).isEmpty());
    // Nor does a job added or enabled meanwhile get a due time.
    jobs.add(job(QStringLiteral("C")), t0);
    QVERIFY(jobs.setEnabled(jobs.idAt(0), true, t0));
    for (const SyncJob &each : jobs.jobs())
        QVERIFY(!each.nextRun.isValid());
    QVERIFY(jobs.takeDue(t0.addDays(1)).isEmpty());
}

void JobListTest::switchingOnSchedulesRunnableJobs()
{
    QList<SyncJob> list{job(QStringLiteral("A")), job(QStringLiteral("B")),
                        job(QStringLiteral("C"))};
    list[1].enabled = false;
    list[2].config.host.clear();
    JobList jobs;
    jobs.load(list);
    QSignalSpy changed(&jobs, &JobList::jobChanged);
    QCOMPARE(jobs.setAuto(true, t0), 1);
    QCOMPARE(jobs.at(0).nextRun, t0.addSecs(3600));
    QVERIFY(!jobs.at(1).nextRun.isValid());
    QVERIFY(!jobs.at(2).nextRun.isValid());
    // Every row's "next run" text changes with AUTO.
    QCOMPARE(changed.size(), 3);
}

void JobListTest::nextRunAfter_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("autoOn");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("dueMinutes"); // after the change at t0 + 10 min; -1: never due

    for (bool autoOn : {true, false}) {
        const QString state = autoOn ? QStringLiteral("AUTO on") : QStringLiteral("AUTO off");
        // The job last ran at t0, so its hour is up 50 minutes after the change.
        const int fromLastRun = autoOn ? 50 : -1;
        // A job added is due as its schedule says; one that never ran is due at once.
        QTest::addRow("add, %s", qPrintable(state)) << "add" << autoOn << true << (autoOn ? 0 : -1);
        QTest::addRow("edit, %s", qPrintable(state)) << "edit" << autoOn << true << fromLastRun;
        QTest::addRow("edit a disabled job, %s", qPrintable(state))
            << "edit" << autoOn << false << -1;
        QTest::addRow("enable, %s", qPrintable(state)) << "enable" << autoOn << true << fromLastRun;
        QTest::addRow("disable, %s", qPrintable(state)) << "enable" << autoOn << false << -1;
        // An interval counts from the end of the run.
        QTest::addRow("finish, %s", qPrintable(state))
            << "finish" << autoOn << true << (autoOn ? 60 : -1);
    }
}

void JobListTest::nextRunAfter()
{
    QFETCH(QString, change);
    QFETCH(bool, autoOn);
    QFETCH(bool, enabled);
    QFETCH(int, dueMinutes);
    JobList jobs;
    SyncJob first = job(QStringLiteral("A"));
    first.enabled = change != QLatin1String("enable");
    jobs.load({first});
    jobs.setAuto(autoOn, t0);
    const JobId id = jobs.idAt(0);
    const QDateTime now = t0.addSecs(600);

    JobId changed = id;
    if (change == QLatin1String("add")) {
        SyncJob added = job(QStringLiteral("B"));
        added.lastRun = QDateTime();
        changed = jobs.add(added, now);
    } else if (change == QLatin1String("edit")) {
        SyncJob edited = jobs.at(0);
        edited.enabled = enabled;
        edited.lastRun = QDateTime(); // the list's last result stands over the dialog's
        QVERIFY(jobs.replace(id, edited, now));
    } else if (change == QLatin1String("enable")) {
        QVERIFY(jobs.setEnabled(id, enabled, now));
    } else {
        jobs.recordRun(id, now, QStringLiteral("1 NEW"), true, QString());
        QCOMPARE(jobs.find(id)->lastRun, now);
    }

    const SyncJob *after = jobs.find(changed);
    QVERIFY(after);
    if (dueMinutes >= 0)
        QCOMPARE(after->nextRun, now.addSecs(qint64(dueMinutes) * 60));
    else
        QVERIFY(!jobs.takeDue(now.addDays(7)).contains(changed));
}

void JobListTest::stopKeepsTheSchedule_data()
{
    QTest::addColumn<bool>("autoOn");
    QTest::addColumn<int>("dueMinutes"); // after t0; -1: not due
    QTest::addRow("AUTO on: the firing after the one stopped") << true << 120;
    QTest::addRow("AUTO off: none") << false << -1;
}

// A job the tick queued has no due time while it waits; taken back, it must not drop out of the
// schedule, nor come back on the next tick.
void JobListTest::stopKeepsTheSchedule()
{
    QFETCH(bool, autoOn);
    QFETCH(int, dueMinutes);
    JobList jobs;
    jobs.load({job(QStringLiteral("A")), job(QStringLiteral("B"))});
    RunQueue runs(jobs);
    jobs.setAuto(true, t0);
    const QDateTime tick = t0.addSecs(3600);
    for (JobId id : jobs.takeDue(tick))
        runs.enqueue(id, false);
    QCOMPARE(runs.waiting(), QList<JobId>{jobs.idAt(1)});
    if (!autoOn)
        jobs.setAuto(false, tick);

    for (JobId id : runs.takeBackWaiting())
        jobs.runCalledOff(id, tick);
    QVERIFY(!jobs.at(1).queued);
    QCOMPARE(jobs.at(1).nextRun,
             dueMinutes < 0 ? QDateTime() : t0.addSecs(qint64(dueMinutes) * 60));
    QVERIFY(jobs.takeDue(tick).isEmpty());
    // The running job's result gives it its next due time as usual.
    QVERIFY(jobs.at(0).running);
    jobs.recordRun(runs.finishRun(), tick, QString(), true, QString());
    QCOMPARE(jobs.at(0).nextRun.isValid(), autoOn);
}

void JobListTest::editWhileQueuedOrRunning_data()
{
    QTest::addColumn<int>("row");
    QTest::addRow("running") << 0;
    QTest::addRow("queued") << 1;
}

// A dialog opened before the run started or ended hands back the run state of then: the list's
// own stands, and the run ahead takes the new settings.
void JobListTest::editWhileQueuedOrRunning()
{
    QFETCH(int, row);
    JobList jobs;
    jobs.load({job(QStringLiteral("A")), job(QStringLiteral("B"))});
    const SyncJob opened = jobs.at(row);
    RunQueue runs(jobs);
    QSignalSpy started(&runs, &RunQueue::runStarting);
    runs.enqueue(jobs.idAt(0), true);
    runs.enqueue(jobs.idAt(1), true);

    SyncJob edited = opened;
    edited.name = QStringLiteral("Renamed");
    edited.config.host = QStringLiteral("changed.test");
    QVERIFY(jobs.replace(jobs.idAt(row), edited, t0));
    const SyncJob &now = jobs.at(row);
    QCOMPARE(now.config.host, QStringLiteral("changed.test"));
    QCOMPARE(now.running, row == 0);
    QCOMPARE(now.queued, row == 1);
    QCOMPARE(now.lastRun, t0);
    QCOMPARE(runs.waiting(), QList<JobId>{jobs.idAt(1)});
    if (row == 0)
        QCOMPARE(runs.runningName(), QStringLiteral("Renamed"));

    QCOMPARE(runs.finishRun(), jobs.idAt(0));
    runs.startNext();
    QCOMPARE(started.size(), 2);
    QCOMPARE(started.last().at(0).value<JobId>(), jobs.idAt(1));
    QCOMPARE(jobs.at(1).name, row == 1 ? QStringLiteral("Renamed") : QStringLiteral("B"));
}

// A queued job leaves the queue with the list; a running one runs to its end, and its result then
// lands on no job.
void JobListTest::removeWhileQueuedOrRunning()
{
    JobList jobs;
    jobs.load({job(QStringLiteral("A")), job(QStringLiteral("B")), job(QStringLiteral("C"))});
    RunQueue runs(jobs);
    QSignalSpy started(&runs, &RunQueue::runStarting);
    const JobId a = jobs.idAt(0);
    const JobId b = jobs.idAt(1);
    const JobId c = jobs.idAt(2);
    for (JobId id : {a, b, c})
        runs.enqueue(id, true);

    QVERIFY(jobs.remove(b));
    QCOMPARE(runs.waiting(), QList<JobId>{c});
    QVERIFY(jobs.remove(a));
    QVERIFY(runs.isBusy());
    QCOMPARE(runs.runningName(), QStringLiteral("A"));
    QVERIFY(!runs.enqueue(a, true));

    const JobId ran = runs.finishRun();
    QCOMPARE(ran, a);
    jobs.recordRun(ran, t0, QStringLiteral("1 NEW"), true, QString());
    QCOMPARE(jobs.size(), 1);
    QVERIFY(!jobs.at(0).lastSummary.contains(QLatin1String("NEW")));
    runs.startNext();
    QCOMPARE(started.size(), 2);
    QCOMPARE(started.last().at(0).value<JobId>(), c);
    QVERIFY(jobs.at(0).running);
}

void JobListTest::idsSurviveRemoval()
{
    JobList jobs;
    jobs.load({job(QStringLiteral("A")), job(QStringLiteral("B")), job(QStringLiteral("C"))});
    const JobId a = jobs.idAt(0);
    const JobId b = jobs.idAt(1);
    const JobId c = jobs.idAt(2);
    QVERIFY(a != noJob && a != b && b != c && a != c);
    QSignalSpy aboutToGo(&jobs, &JobList::jobAboutToBeRemoved);
    QSignalSpy gone(&jobs, &JobList::jobRemoved);

    QVERIFY(jobs.remove(b));
    QCOMPARE(aboutToGo.size(), 1);
    QCOMPARE(aboutToGo.first().at(0).toInt(), 1);
    QCOMPARE(gone.first().at(1).value<JobId>(), b);
    QCOMPARE(jobs.idAt(0), a);
    QCOMPARE(jobs.idAt(1), c);
    QCOMPARE(jobs.rowOf(c), 1);
    QCOMPARE(jobs.rowOf(b), -1);
    QVERIFY(!jobs.find(b));
    QVERIFY(!jobs.remove(b));
    QCOMPARE(jobs.find(c)->name, QStringLiteral("C"));
    // A removed job's id is never given again, so nothing that held it finds another job.
    const JobId d = jobs.add(job(QStringLiteral("D")), t0);
    for (JobId old : {a, b, c})
        QVERIFY(d != old);
    QCOMPARE(jobs.rowOf(d), 2);
    QCOMPARE(jobs.idAt(3), noJob);
    QCOMPARE(jobs.idAt(-1), noJob);
    QCOMPARE(jobs.rowOf(noJob), -1);
}

void JobListTest::duplicateStartsAfresh()
{
    JobList jobs;
    SyncJob ran = job(QStringLiteral("A"));
    ran.lastSummary = QStringLiteral("1 NEW");
    ran.lastOk = false;
    jobs.load({ran});
    jobs.setAuto(true, t0);
    RunQueue runs(jobs);
    runs.enqueue(jobs.idAt(0), true);

    const JobId copy = jobs.duplicate(jobs.idAt(0), jobs.uniqueName(QStringLiteral("a")));
    const SyncJob &made = *jobs.find(copy);
    QCOMPARE(made.name, QStringLiteral("a (2)"));
    QVERIFY(!made.lastRun.isValid());
    QVERIFY(made.lastSummary.isEmpty());
    QVERIFY(!made.lastOk);
    QVERIFY(!made.running && !made.queued);
    QVERIFY(!made.nextRun.isValid());
    QCOMPARE(jobs.uniqueName(QStringLiteral("A"), jobs.idAt(0)), QStringLiteral("A"));
    QCOMPARE(jobs.duplicate(noJob, QStringLiteral("X")), noJob);
}

QTEST_GUILESS_MAIN(JobListTest)
#include "tst_joblist.moc"
