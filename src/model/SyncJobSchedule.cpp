/*
 * Works out when a job is due and words its schedule for display. computeNextRun is the base: set
 * times take the earliest answer of the rules, an interval counts from lastRun, and upcomingRuns
 * builds its list on that result. None of the SyncJob methods here looks at enabled or changes the
 * job; soonestPendingJob checks enabled and compares the nextRun values already stored.
 */
#include "model/SyncJob.h"

#include "model/DisplayText.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <limits>

namespace {
constexpr int minutesPerHour = 60;
constexpr int minutesPerDay = 1440;

qint64 intervalSecs(qint32 intervalMins)
{
    // Widened before multiplying: from 35,791,395 minutes on, the seconds no longer fit in 32
    // bits.
    return qint64(intervalMins) * 60;
}
} // namespace

bool SyncJob::hasUsableSchedule() const
{
    if (scheduleMode != ScheduleMode::SetTimes)
        return true;
    return std::any_of(rules.cbegin(), rules.cend(), std::mem_fn(&ScheduleRule::isUsable));
}

QDateTime SyncJob::computeNextRun(const QDateTime &from) const
{
    if (scheduleMode == ScheduleMode::SetTimes) {
        QDateTime earliest;
        for (const ScheduleRule &rule : rules) {
            const QDateTime next = rule.nextAfter(from);
            if (next.isValid() && (!earliest.isValid() || next < earliest))
                earliest = next;
        }
        return earliest;
    }
    // A job that has never run is due at once. With a last run at 10:00 and 60 minutes, asking at
    // 10:20 gives 11:00, while asking at 12:00 gives 12:00: an overdue job is due now, and missed
    // runs are not made up one by one.
    if (!lastRun.isValid())
        return from;
    const QDateTime due = lastRun.addSecs(intervalSecs(intervalMins));
    return due > from ? due : from;
}

QList<QDateTime> SyncJob::upcomingRuns(const QDateTime &from, int count) const
{
    QList<QDateTime> runs;
    if (count <= 0)
        return runs;
    QDateTime t = computeNextRun(from);
    if (!t.isValid())
        return runs;
    runs << t;
    if (scheduleMode == ScheduleMode::SetTimes) {
        while (runs.size() < count) {
            // Each time found is the start of the next search, so this relies on nextAfter giving
            // a time later than its argument; otherwise one time would fill the list.
            t = computeNextRun(t);
            if (!t.isValid())
                break;
            runs << t;
        }
        return runs;
    }
    // Each interval run is measured from the end of the one before; a preview shows the runs
    // as they would follow if each took no time. Without a positive interval no later run is
    // apart from the first, so the first is all there is to show.
    if (intervalMins <= 0)
        return runs;
    // Later runs count from the first one shown, not from lastRun: an overdue hourly job asked at
    // 12:00 lists 12:00, 13:00, 14:00.
    while (runs.size() < count) {
        t = t.addSecs(intervalSecs(intervalMins));
        runs << t;
    }
    return runs;
}

QString SyncJob::scheduleLabel() const
{
    if (scheduleMode == ScheduleMode::SetTimes) {
        QStringList labels;
        for (const ScheduleRule &rule : rules) {
            if (rule.isUsable())
                labels << rule.label();
        }
        if (labels.isEmpty())
            return SyncJob::tr("Never (nothing selected)");
        if (labels.size() == 1)
            return labels.first();
        const int more = int(labels.size()) - 1;
        return SyncJob::tr("%1  (+%2 more %3)")
            .arg(labels.first(), QString::number(more),
                 more == 1 ? SyncJob::tr("schedule") : SyncJob::tr("schedules"));
    }
    const qint32 m = intervalMins;
    // The largest unit that divides evenly wins: 2880 reads as 2 days, 1500 as 25 hours, 90 as 90
    // minutes. The lower bound keeps 0, which divides evenly too, from reading as 0 days.
    if (m >= minutesPerDay && m % minutesPerDay == 0)
        return m == minutesPerDay ? SyncJob::tr("Every day")
                                  : SyncJob::tr("Every %1 days").arg(m / minutesPerDay);
    if (m >= minutesPerHour && m % minutesPerHour == 0)
        return m == minutesPerHour ? SyncJob::tr("Every hour")
                                   : SyncJob::tr("Every %1 hours").arg(m / minutesPerHour);
    return m == 1 ? SyncJob::tr("Every minute") : SyncJob::tr("Every %1 minutes").arg(m);
}

QString SyncJob::scheduleDetail() const
{
    if (scheduleMode != ScheduleMode::SetTimes) {
        return SyncJob::tr("Runs every %1, measured from the end of the previous run.")
            .arg(pluralCount(intervalMins, SyncJob::tr("minute"), SyncJob::tr("minutes")));
    }
    int usable = 0;
    qint64 total = 0;
    for (const ScheduleRule &rule : rules) {
        if (!rule.isUsable())
            continue;
        ++usable;
        total += rule.runsPerWeek();
    }
    if (usable == 0)
        return SyncJob::tr("Nothing selected, so this job will never fire.");
    // The sum is kept in 64 bits and capped here, so a huge total shows as the largest int instead
    // of wrapping.
    const int runs = int(std::min<qint64>(total, std::numeric_limits<int>::max()));
    return SyncJob::tr("%1, %2 per week at most.")
        .arg(pluralCount(usable, SyncJob::tr("schedule"), SyncJob::tr("schedules")),
             pluralCount(runs, SyncJob::tr("run"), SyncJob::tr("runs")));
}

int soonestPendingJob(const QList<SyncJob> &jobs)
{
    int best = -1;
    for (int row = 0; row < jobs.size(); ++row) {
        const SyncJob &job = jobs.at(row);
        if (!job.enabled || !job.nextRun.isValid())
            continue;
        if (best < 0 || job.nextRun < jobs.at(best).nextRun)
            best = row;
    }
    return best;
}
