/*
 * Keeps the jobs and their ids in two parallel lists and runs the AUTO schedule over them. Callers
 * name a job by id, which is turned into a row on each call, so an id whose job is gone changes
 * nothing. With AUTO on, takeDue hands out due jobs and clears their due time; recordRun or
 * runCalledOff later sets a new one. Changes are announced by signals, with rows added or removed
 * between a pair of them.
 */
#include "model/JobList.h"

#include "model/AppSettings.h"

namespace {
// The due time of a job whose current firing was called off: the one after it. An overdue
// interval job would be due again at once, and a stopped firing must not come back on the next
// tick.
QDateTime dueAfterSkipped(const SyncJob &job, const QDateTime &now)
{
    // Two runs are asked for because the first may be the one just called off. At 10:00, runs of
    // 10:00 and 11:00 give 11:00, while a first run of 10:30 is still ahead and is taken itself. A
    // lone run is used as it is.
    const QList<QDateTime> runs = job.upcomingRuns(now, 2);
    if (runs.isEmpty())
        return QDateTime();
    return runs.first() > now || runs.size() < 2 ? runs.first() : runs.at(1);
}

void clearRunState(SyncJob &job)
{
    job.queued = false;
    job.running = false;
    job.previewing = false;
    job.nextRun = QDateTime();
}
} // namespace

JobList::JobList(QObject *parent) : QObject(parent) {}

JobId JobList::idAt(int row) const
{
    return row >= 0 && row < ids.size() ? ids.at(row) : noJob;
}

int JobList::rowOf(JobId id) const
{
    // Ids start at 1, as lastId is raised before use, so noJob never matches a row.
    return id == noJob ? -1 : int(ids.indexOf(id));
}

const SyncJob *JobList::find(JobId id) const
{
    const int row = rowOf(id);
    return row < 0 ? nullptr : &list.at(row);
}

SyncJob *JobList::edit(JobId id)
{
    const int row = rowOf(id);
    // The pointer reaches into the list, so it must not be kept across anything that adds or
    // removes jobs.
    return row < 0 ? nullptr : &list[row];
}

void JobList::changed(JobId id)
{
    const int row = rowOf(id);
    if (row >= 0)
        Q_EMIT jobChanged(row);
}

QString JobList::uniqueName(const QString &base, JobId ignore) const
{
    return uniqueJobName(list, base, rowOf(ignore));
}

void JobList::load(const QList<SyncJob> &jobs)
{
    Q_EMIT aboutToReset();
    list.clear();
    ids.clear();
    // Each job is copied so that its run state can be cleared. lastId is not reset: if three jobs
    // had ids 1 to 3, the next three get 4 to 6, and an old id finds nothing.
    for (SyncJob job : jobs) {
        clearRunState(job);
        list.append(job);
        ids.append(++lastId);
    }
    Q_EMIT wasReset();
}

JobId JobList::append(const SyncJob &job)
{
    // The new row is the size before the append, and both signals carry it. The two lists must
    // grow together between them, or rows and ids no longer match.
    const int row = size();
    Q_EMIT jobAboutToBeAdded(row);
    list.append(job);
    ids.append(++lastId);
    Q_EMIT jobAdded(row);
    return lastId;
}

JobId JobList::add(SyncJob job, const QDateTime &now)
{
    clearRunState(job);
    if (autoOn)
        job.nextRun = job.computeNextRun(now);
    return append(job);
}

JobId JobList::duplicate(JobId id, const QString &name)
{
    const SyncJob *original = find(id);
    if (!original)
        return noJob;
    // The copy is taken by value, since appending to the list can move the original that the
    // pointer refers to.
    SyncJob copy = *original;
    copy.name = name;
    // A copy of a job held back is held back too, under a name of its own.
    if (!copy.damagedEntry.isEmpty())
        copy.damagedEntry.insert(QStringLiteral("name"), copy.name);
    copy.lastRun = QDateTime();
    copy.lastSummary.clear();
    copy.lastWarning.clear();
    clearRunState(copy);
    return append(copy);
}

bool JobList::replace(JobId id, SyncJob edited, const QDateTime &now)
{
    SyncJob *job = edit(id);
    if (!job)
        return false;
    // A field of SyncJob that changes while a job runs has to be carried over here, or the edited
    // copy would overwrite it with an older value.
    edited.queued = job->queued;
    edited.running = job->running;
    edited.previewing = job->previewing;
    edited.nextRun = job->nextRun;
    edited.lastRun = job->lastRun;
    edited.lastSummary = job->lastSummary;
    edited.lastOk = job->lastOk;
    edited.lastWarning = job->lastWarning;
    if (autoOn && edited.enabled)
        edited.nextRun = edited.computeNextRun(now);
    *job = edited;
    changed(id);
    return true;
}

bool JobList::setEnabled(JobId id, bool enabled, const QDateTime &now)
{
    SyncJob *job = edit(id);
    if (!job)
        return false;
    job->enabled = enabled;
    if (autoOn)
        job->nextRun = enabled ? job->computeNextRun(now) : QDateTime();
    changed(id);
    return true;
}

bool JobList::remove(JobId id)
{
    const int row = rowOf(id);
    if (row < 0)
        return false;
    // The row still exists when the first signal goes out and is gone at the second, which
    // therefore passes the id along.
    Q_EMIT jobAboutToBeRemoved(row);
    list.removeAt(row);
    ids.removeAt(row);
    Q_EMIT jobRemoved(row, id);
    return true;
}

void JobList::recordRun(JobId id, const QDateTime &now, const QString &summary, bool ok,
                        const QString &warning)
{
    SyncJob *job = edit(id);
    if (!job)
        return;
    // The result is stored whether or not AUTO is on; only the due time depends on it.
    job->lastRun = now;
    job->lastSummary = summary;
    job->lastOk = ok;
    job->lastWarning = warning;
    if (autoOn && job->enabled)
        job->nextRun = job->computeNextRun(now);
    changed(id);
}

void JobList::runCalledOff(JobId id, const QDateTime &now)
{
    SyncJob *job = edit(id);
    // A valid due time means the schedule still holds a run for this job, so it is left alone.
    if (!job || !autoOn || !job->enabled || job->nextRun.isValid())
        return;
    job->nextRun = dueAfterSkipped(*job, now);
    changed(id);
}

int JobList::setAuto(bool on, const QDateTime &now)
{
    autoOn = on;
    int scheduled = 0;
    for (int row = 0; row < size(); ++row) {
        // Every row is signalled, also those that lose their due time.
        SyncJob &job = list[row];
        // A job that cannot run gets no due time, which would only bring its refusal each time.
        if (on && job.enabled && job.isRunnable()) {
            job.nextRun = job.computeNextRun(now);
            ++scheduled;
        } else {
            job.nextRun = QDateTime();
        }
        Q_EMIT jobChanged(row);
    }
    return scheduled;
}

QList<JobId> JobList::takeDue(const QDateTime &now)
{
    QList<JobId> due;
    if (!autoOn)
        return due;
    for (int row = 0; row < size(); ++row) {
        SyncJob &job = list[row];
        // A due time equal to now counts as due.
        if (!job.enabled || job.running || job.queued || !job.nextRun.isValid() ||
            job.nextRun > now)
            continue;
        // Clearing the due time keeps the next call from returning the same job again, even before
        // the caller has marked it queued.
        job.nextRun = QDateTime();
        due.append(ids.at(row));
        Q_EMIT jobChanged(row);
    }
    return due;
}

void JobList::setFlag(JobId id, bool SyncJob::*flag, bool on)
{
    SyncJob *job = edit(id);
    // Setting a flag to the value it already has sends no signal.
    if (!job || (*job).*flag == on)
        return;
    (*job).*flag = on;
    changed(id);
}
