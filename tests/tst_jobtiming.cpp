/*
 * Checks when a SyncJob falls due and how its schedule is put into words, by comparing results
 * with tables of expected values. For each test, Qt Test first calls the slot of the same name
 * ending in _data to fill the table, then runs the test once per row. The jobs come from two small
 * builders, one for interval mode and one for set times, and the fixed times from
 * ScheduleFixtures. The time zone must be set before a table turns wall-clock text into times, so
 * that happens in initTestCase, which Qt Test runs ahead of all tables.
 */
#include "ScheduleFixtures.h"
#include "model/SyncJob.h"

#include <QtTest>

// addColumn and QFETCH pass table values through Qt's meta-type system, so a SyncJob must be known
// there to serve as a column type.
Q_DECLARE_METATYPE(SyncJob)

// Wall-clock times in London, a zone with daylight saving; 2026-01-05 is a Monday.
class JobTimingTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void hasUsableSchedule_data();
    void hasUsableSchedule();
    void computeNextRun_data();
    void computeNextRun();
    void upcomingRuns_data();
    void upcomingRuns();
    void scheduleLabel_data();
    void scheduleLabel();
    void scheduleDetail_data();
    void scheduleDetail();
};

namespace {
using ScheduleFixtures::local;
using ScheduleFixtures::locals;
using ScheduleFixtures::rule;

constexpr quint8 everyDay = ScheduleRule::everyDay;
constexpr quint8 weekdays = ScheduleRule::weekdays;
constexpr quint32 everyHour = ScheduleRule::everyHour;
// Bit n of an hour mask stands for hour n, so this selects 06:00 to 06:59; the minute list of the
// rule picks the moments within it.
constexpr quint32 six = 1u << 6;
// Bits 6 to 18 make 13 hours, the factor behind the weekly run counts in scheduleDetail_data.
constexpr quint32 sixToEighteen = 0x7FFC0; // hours 6 to 18

// Leaving out lastRun gives an invalid QDateTime, which stands for a job that has never run.
SyncJob intervalJob(qint32 minutes, const QDateTime &lastRun = QDateTime())
{
    SyncJob job;
    job.scheduleMode = ScheduleMode::Interval;
    job.intervalMins = minutes;
    job.lastRun = lastRun;
    return job;
}

SyncJob timesJob(const QList<ScheduleRule> &rules)
{
    SyncJob job;
    job.scheduleMode = ScheduleMode::SetTimes;
    job.rules = rules;
    return job;
}

// Each rule lacks one of the three parts: days, hours or minutes. One empty part is enough to keep
// a rule from ever firing. This list is built before main, so before the zone is set; it may hold
// rules but no local times.
const QList<ScheduleRule> unusableRules{rule(0, everyHour, {0}), rule(everyDay, 0, {0}),
                                        rule(everyDay, everyHour, {})};
} // namespace

void JobTimingTest::initTestCase()
{
    QString why;
    const bool london = ScheduleFixtures::useLondonTime(&why);
#ifdef Q_OS_WIN
    // A Windows machine keeps its zone; these tables need London's.
    if (!london)
        QSKIP(qPrintable(why));
#endif
    // A failure here keeps Qt Test from running the other tests, whose expected times hold only in
    // the London zone.
    QVERIFY2(london, qPrintable(why));
}

void JobTimingTest::hasUsableSchedule_data()
{
    QTest::addColumn<SyncJob>("job");
    QTest::addColumn<bool>("expected");

    QTest::addRow("interval") << intervalJob(60) << true;
    // In interval mode the number of minutes plays no part in the answer; even zero counts as
    // usable.
    QTest::addRow("interval of zero") << intervalJob(0) << true;
    // The lambda is called on the spot to switch the mode while the unusable rules stay in the
    // job: the mode decides, and leftover rules are ignored.
    QTest::addRow("interval with unusable rules") << [] {
        SyncJob job = timesJob(unusableRules);
        job.scheduleMode = ScheduleMode::Interval;
        return job;
    }() << true;
    QTest::addRow("set times, default rule") << timesJob({ScheduleRule()}) << true;
    QTest::addRow("set times, no rules") << timesJob({}) << false;
    QTest::addRow("set times, only unusable rules") << timesJob(unusableRules) << false;
    QTest::addRow("set times, one usable among unusable")
        << timesJob(unusableRules + QList<ScheduleRule>{rule(1, six, {0})}) << true;
}

void JobTimingTest::hasUsableSchedule()
{
    QFETCH(SyncJob, job);
    QFETCH(bool, expected);
    QCOMPARE(job.hasUsableSchedule(), expected);
}

void JobTimingTest::computeNextRun_data()
{
    QTest::addColumn<SyncJob>("job");
    QTest::addColumn<QDateTime>("from");
    QTest::addColumn<QDateTime>("expected");

    const QDateTime at0930 = local("2026-01-05 09:30:00");
    QTest::addRow("never run is due at once") << intervalJob(60) << at0930 << at0930;
    QTest::addRow("due an interval after the last run")
        << intervalJob(60, local("2026-01-05 09:10:00")) << at0930 << local("2026-01-05 10:10:00");
    // The run was due at 10:10, which is past at 10:45, so the result is the time asked about,
    // never an earlier one.
    QTest::addRow("overdue is due at once")
        << intervalJob(60, local("2026-01-05 09:10:00")) << local("2026-01-05 10:45:00")
        << local("2026-01-05 10:45:00");
    QTest::addRow("due exactly now")
        << intervalJob(20, local("2026-01-05 09:10:00")) << at0930 << at0930;
    QTest::addRow("zero interval")
        << intervalJob(0, local("2026-01-05 09:10:00")) << at0930 << at0930;
    // 09:30 less 60 minutes is 08:30, already past, so the job is due at once.
    QTest::addRow("negative interval") << intervalJob(-60, at0930) << at0930 << at0930;
    // Minutes times sixty overflow 32 bits here: about 4083 years on from the last run.
    QTest::addRow("largest interval")
        << intervalJob(std::numeric_limits<qint32>::max(), at0930) << at0930
        << at0930.addSecs(qint64(std::numeric_limits<qint32>::max()) * 60);
    // Clocks jump from 01:00 to 02:00 that night. Two real hours after 00:30 is therefore 03:30 on
    // the wall, not 02:30.
    QTest::addRow("interval across the spring change counts real time")
        << intervalJob(120, local("2026-03-29 00:30:00")) << local("2026-03-29 00:40:00")
        << local("2026-03-29 03:30:00");

    const QDateTime monday0500 = local("2026-01-05 05:00:00");
    QTest::addRow("earliest of two rules")
        << timesJob({rule(everyDay, six, {0}), rule(weekdays, six, {0})}) << monday0500
        << local("2026-01-05 06:00:00");
    // The first rule gives 09:00 and the second 06:15: the minimum over the rules counts, not
    // their order.
    QTest::addRow("earliest rule later in the list")
        << timesJob({rule(everyDay, 1u << 9, {0}), rule(weekdays, six, {15})}) << monday0500
        << local("2026-01-05 06:15:00");
    QTest::addRow("unusable rules are ignored")
        << timesJob(unusableRules + QList<ScheduleRule>{rule(everyDay, six, {0})}) << monday0500
        << local("2026-01-05 06:00:00");
    // 06:00 is only 20 seconds away, too close to be taken, so the next match a day later is the
    // answer.
    QTest::addRow("within the margin goes to the next day")
        << timesJob({rule(everyDay, six, {0})}) << local("2026-01-05 05:59:40")
        << local("2026-01-06 06:00:00");
    QTest::addRow("weekday rule from Friday evening")
        << timesJob({rule(weekdays, six, {0})}) << local("2026-01-09 18:00:00")
        << local("2026-01-12 06:00:00");
    // The last run lies after the time asked about, yet 06:00 still stands: set times ignore
    // lastRun, unlike intervals.
    QTest::addRow("last run does not matter") << [] {
        SyncJob job = timesJob({rule(everyDay, six, {0})});
        job.lastRun = local("2026-01-05 05:59:00");
        return job;
    }() << monday0500 << local("2026-01-05 06:00:00");
    QTest::addRow("no usable rule") << timesJob(unusableRules) << monday0500 << QDateTime();
    QTest::addRow("no rules") << timesJob({}) << monday0500 << QDateTime();
}

void JobTimingTest::computeNextRun()
{
    QFETCH(SyncJob, job);
    QFETCH(QDateTime, from);
    QFETCH(QDateTime, expected);
    const QDateTime next = job.computeNextRun(from);
    // Validity is compared first, because an invalid time is the proper answer for a job that can
    // never fire.
    QCOMPARE(next.isValid(), expected.isValid());
    if (expected.isValid())
        QCOMPARE(next, expected);
}

void JobTimingTest::upcomingRuns_data()
{
    QTest::addColumn<SyncJob>("job");
    QTest::addColumn<QDateTime>("from");
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<QDateTime>>("expected");

    const QDateTime monday0500 = local("2026-01-05 05:00:00");
    const SyncJob daily = timesJob({rule(everyDay, six, {0}), rule(weekdays, six, {0})});
    // Both rules match 06:00 on each of these weekdays, and a shared moment must take up one place
    // in the list, not two.
    QTest::addRow("coinciding rules fire once")
        << daily << monday0500 << 4
        << locals({"2026-01-05 06:00:00", "2026-01-06 06:00:00", "2026-01-07 06:00:00",
                   "2026-01-08 06:00:00"});
    // The minutes are given as 30, 0 but the runs come out in time order. From Friday 09:10 the
    // 09:00 slot is gone, and after 17:30 the weekday rule skips to Monday.
    QTest::addRow("several a day") << timesJob({rule(weekdays, (1u << 9) | (1u << 17), {30, 0})})
                                   << local("2026-01-09 09:10:00") << 4
                                   << locals({"2026-01-09 09:30:00", "2026-01-09 17:00:00",
                                              "2026-01-09 17:30:00", "2026-01-12 09:00:00"});
    QTest::addRow("zero count") << daily << monday0500 << 0 << QList<QDateTime>();
    QTest::addRow("negative count") << daily << monday0500 << -3 << QList<QDateTime>();
    QTest::addRow("no usable rule")
        << timesJob(unusableRules) << monday0500 << 4 << QList<QDateTime>();

    QTest::addRow("interval never run: now, then one interval apart")
        << intervalJob(90) << monday0500 << 3
        << locals({"2026-01-05 05:00:00", "2026-01-05 06:30:00", "2026-01-05 08:00:00"});
    QTest::addRow("interval: from the last run on")
        << intervalJob(60, local("2026-01-05 04:30:00")) << monday0500 << 3
        << locals({"2026-01-05 05:30:00", "2026-01-05 06:30:00", "2026-01-05 07:30:00"});
    // The run was due on 2 January at 04:30. Once overdue, the list starts at the time asked about
    // and counts on from there, so the second entry is at 05:00, not 04:30.
    QTest::addRow("interval overdue: now, then one interval apart")
        << intervalJob(1440, local("2026-01-01 04:30:00")) << monday0500 << 2
        << locals({"2026-01-05 05:00:00", "2026-01-06 05:00:00"});
    // A step of zero would repeat the same moment, so the list stops after one entry although four
    // were asked for.
    QTest::addRow("interval of zero lists the first only")
        << intervalJob(0, local("2026-01-05 04:30:00")) << monday0500 << 4
        << locals({"2026-01-05 05:00:00"});
    QTest::addRow("negative interval lists the first only")
        << intervalJob(-5) << monday0500 << 4 << locals({"2026-01-05 05:00:00"});
}

void JobTimingTest::upcomingRuns()
{
    QFETCH(SyncJob, job);
    QFETCH(QDateTime, from);
    QFETCH(int, count);
    QFETCH(QList<QDateTime>, expected);
    QCOMPARE(job.upcomingRuns(from, count), expected);
}

void JobTimingTest::scheduleLabel_data()
{
    QTest::addColumn<SyncJob>("job");
    QTest::addColumn<QString>("expected");

    // The label uses the largest unit that divides the interval evenly: 1500 minutes is no whole
    // number of days but is 25 hours, while 90 stays in minutes. Zero and negative values stay in
    // minutes too, even where they would divide evenly.
    const struct
    {
        qint32 minutes;
        const char *label;
    } intervals[] = {{1440, "Every day"},
                     {2880, "Every 2 days"},
                     {1500, "Every 25 hours"},
                     {120, "Every 2 hours"},
                     {60, "Every hour"},
                     {90, "Every 90 minutes"},
                     {45, "Every 45 minutes"},
                     {1, "Every minute"},
                     {0, "Every 0 minutes"},
                     {-60, "Every -60 minutes"},
                     {-1440, "Every -1440 minutes"}};
    for (const auto &interval : intervals)
        QTest::addRow("interval %d", interval.minutes)
            << intervalJob(interval.minutes) << QString::fromLatin1(interval.label);

    const ScheduleRule weekdayHourly = rule(weekdays, everyHour, {0});
    QTest::addRow("one rule") << timesJob({weekdayHourly}) << "Weekdays every hour at :00";
    QTest::addRow("two rules") << timesJob({weekdayHourly, rule(everyDay, six, {0})})
                               << "Weekdays every hour at :00  (+1 more schedule)";
    // The first rule has no days, so the text comes from the second. The suffix counts the
    // remaining usable rules, and two identical ones count as two.
    QTest::addRow("three usable, one unusable first")
        << timesJob({rule(0, six, {0}), rule(everyDay, six, {0}), weekdayHourly, weekdayHourly})
        << "Daily at 06:00  (+2 more schedules)";
    QTest::addRow("only unusable") << timesJob(unusableRules) << "Never (nothing selected)";
    QTest::addRow("no rules") << timesJob({}) << "Never (nothing selected)";
}

void JobTimingTest::scheduleLabel()
{
    QFETCH(SyncJob, job);
    QFETCH(QString, expected);
    QCOMPARE(job.scheduleLabel(), expected);
}

void JobTimingTest::scheduleDetail_data()
{
    QTest::addColumn<SyncJob>("job");
    QTest::addColumn<QString>("expected");

    QTest::addRow("interval of one minute")
        << intervalJob(1) << "Runs every 1 minute, measured from the end of the previous run.";
    // Unlike the label, the detail text keeps to minutes and does not turn 1440 into a day.
    QTest::addRow("interval of a day")
        << intervalJob(1440)
        << "Runs every 1440 minutes, measured from the end of the previous run.";
    // 5 days times 13 hours times 2 minutes gives 130.
    QTest::addRow("one rule, 130 runs") << timesJob({rule(weekdays, sixToEighteen, {0, 30})})
                                        << "1 schedule, 130 runs per week at most.";
    // 130 from the first rule plus 7 from the daily one gives 137; the rule without days adds
    // neither runs nor a schedule to the count.
    QTest::addRow("two rules add up, unusable skipped")
        << timesJob({rule(weekdays, sixToEighteen, {0, 30}), rule(0, six, {0}),
                     rule(everyDay, six, {0})})
        << "2 schedules, 137 runs per week at most.";
    QTest::addRow("one run") << timesJob({rule(1, six, {0})})
                             << "1 schedule, 1 run per week at most.";
    QTest::addRow("nothing usable")
        << timesJob(unusableRules) << "Nothing selected, so this job will never fire.";
}

void JobTimingTest::scheduleDetail()
{
    QFETCH(SyncJob, job);
    QFETCH(QString, expected);
    QCOMPARE(job.scheduleDetail(), expected);
}

// The guiless variant creates a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(JobTimingTest)
#include "tst_jobtiming.moc"
