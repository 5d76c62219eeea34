#pragma once

#include "model/SyncJob.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

// A job's name for as long as the program runs: given when the job joins the list and never
// given again, so that whatever holds on to a job across rows that move (the run queue, a command
// waiting for a dialog) still finds it, or learns that it is gone.
using JobId = quint64;
constexpr JobId noJob = 0;

// The jobs in the order the user keeps them, each under an id of its own, with the AUTO state
// and the due times it keeps: when a job falls due, and when its next due time is set or called
// off as jobs are added, edited, enabled, run and stopped. It tells through its signals what
// changed, so whatever shows the jobs follows them. It belongs to the thread that made it.
class JobList : public QObject
{
    Q_OBJECT
public:
    explicit JobList(QObject *parent = nullptr);

    int size() const { return int(list.size()); }
    bool isEmpty() const { return list.isEmpty(); }
    // The jobs top to bottom, as the settings store keeps them.
    const QList<SyncJob> &jobs() const { return list; }
    const SyncJob &at(int row) const { return list.at(row); }
    // The id of the job in row; noJob outside the list.
    JobId idAt(int row) const;
    // The row of the job; -1 for one that is not, or no longer, in the list.
    int rowOf(JobId id) const;
    // The job, or null when it is not, or no longer, in the list.
    const SyncJob *find(JobId id) const;
    // The base name, or the first free "base (n)", as no other job than ignore is called.
    QString uniqueName(const QString &base, JobId ignore = noJob) const;

    // Puts these jobs in place of all others, each under a new id, idle and not due.
    void load(const QList<SyncJob> &jobs);
    // Appends the job, idle; while AUTO is on it falls due from now. Returns its id.
    JobId add(SyncJob job, const QDateTime &now);
    // Appends a copy of the job under the name given, as one that never ran and is not due,
    // also while AUTO is on. Returns its id, or noJob when the job is gone.
    JobId duplicate(JobId id, const QString &name);
    // Puts the edited job in place of the job, keeping what the list knows better than an edit
    // begun before a run started or ended: the run state and the last result. While AUTO is on
    // an enabled job falls due anew from now. False when the job is gone.
    bool replace(JobId id, SyncJob edited, const QDateTime &now);
    // While AUTO is on, an enabled job falls due from now and a disabled one is not due.
    bool setEnabled(JobId id, bool enabled, const QDateTime &now);
    // A run of a removed job goes on to its end; its result then lands on no job.
    bool remove(JobId id);

    // The job's run has ended now; while AUTO is on an enabled job falls due anew from now, so an
    // interval counts from the end of the run.
    void recordRun(JobId id, const QDateTime &now, const QString &summary, bool ok,
                   const QString &warning);
    // A waiting run of the job was taken back. The tick took its due time when it queued it;
    // without one the job would drop out of the schedule for good.
    void runCalledOff(JobId id, const QDateTime &now);

    bool isAuto() const { return autoOn; }
    // Switched on, every enabled job that can run falls due from now, and the rest are not due;
    // returns how many fell due. Switched off, no job is due; runs waiting or under way go on.
    int setAuto(bool on, const QDateTime &now);
    // The jobs due by now that neither wait nor run, top to bottom, each no longer due until its
    // run has ended. None while AUTO is off.
    QList<JobId> takeDue(const QDateTime &now);

    // The run state the run queue keeps in step with itself.
    void setQueued(JobId id, bool queued) { setFlag(id, &SyncJob::queued, queued); }
    void setRunning(JobId id, bool running) { setFlag(id, &SyncJob::running, running); }
    void setPreviewing(JobId id, bool on) { setFlag(id, &SyncJob::previewing, on); }

Q_SIGNALS:
    // What is shown of the job in row may have changed.
    void jobChanged(int row);
    void jobAboutToBeAdded(int row);
    void jobAdded(int row);
    void jobAboutToBeRemoved(int row);
    void jobRemoved(int row, JobId id);
    void aboutToReset();
    void wasReset();

private:
    JobId append(const SyncJob &job);
    // The job as stored, or null; its change is told by changed().
    SyncJob *edit(JobId id);
    void changed(JobId id);
    void setFlag(JobId id, bool SyncJob::*flag, bool on);

    QList<SyncJob> list;
    QList<JobId> ids; // beside list, row for row
    JobId lastId = noJob;
    bool autoOn = false;
};
