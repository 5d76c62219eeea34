#pragma once

#include "model/JobList.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

// The bookkeeping of the single worker: which jobs wait for it and in what order, which one it
// runs, and the connection tests and the preview that hold runs back. It holds jobs by their id
// and keeps their run state in the job list in step with itself; whoever drives it shows what it
// reports.
class RunQueue : public QObject
{
    Q_OBJECT
public:
    // A job removed from the list leaves the queue with it.
    explicit RunQueue(JobList &jobs, QObject *parent = nullptr);

    // The jobs waiting, the front first.
    const QList<JobId> &waiting() const { return queue; }
    // The running job, also one since removed from the list; noJob when idle.
    JobId runningJob() const { return running; }
    // A run is in progress, also one whose job has since been removed.
    bool isBusy() const { return running != noJob; }
    // The running job's name, as it is now, or as it was when its job was removed.
    QString runningName() const;
    // A command of the user queued work since the last result.
    bool isManualRun() const { return manualRun; }
    // The running job was queued by a command of the user, who is there to be asked; false for
    // a run the schedule started.
    bool isRunByHand() const { return runningByHand; }

    // Queues the job behind the others and starts the front when the worker is free. True when
    // the job joined the queue; false for a job not in the list, a job already waiting or
    // running, and a job that cannot run, whose reason goes out as refused().
    bool enqueue(JobId id, bool manual);
    // Starts the front of the queue when nothing runs and no connection test is unanswered.
    void startNext();
    // Takes back every waiting run; returns the jobs taken back.
    QList<JobId> takeBackWaiting();
    // Ends the run in progress; returns its job, which may have been removed meanwhile. Starts
    // nothing: the caller records the result first.
    JobId finishRun();

    // Asks for a preview of the job. It goes to the worker once nothing runs and no connection
    // test is unanswered, ahead of the waiting runs, which wait until it has ended. False for a
    // job not in the list, a job waiting or running, a preview already asked for, and a job that
    // cannot run; the reason goes out as refused().
    bool requestPreview(JobId id);
    // A preview is asked for, or under way.
    bool hasPreview() const { return previewed != noJob; }
    // The preview has been handed to the worker and not yet answered.
    bool isPreviewing() const { return previewing; }
    // The job asked to be previewed, also one since removed while under way; noJob for none.
    JobId previewJob() const { return previewed; }
    // The previewed job's name, as it is now, or as it was when its job was removed.
    QString previewName() const;
    // Takes back a preview not yet handed to the worker; true when there was one.
    bool takeBackPreview();
    // Ends the preview under way; returns its job, which may have been removed meanwhile, or
    // noJob when none was under way. Starts nothing: the caller shows the result first.
    JobId finishPreview();

    void testStarted() { ++testsInFlight; }
    // A run that waited behind the test starts now.
    void testFinished();

Q_SIGNALS:
    // The job has just been taken from the queue and marked running: hand it over.
    void runStarting(JobId id);
    // The preview of the job has just been marked under way: hand it over.
    void previewStarting(JobId id);
    // The job could not be queued, for the reason given.
    void refused(JobId id, const QString &why);

private:
    // A removed running job goes on to its end, and its result then lands on no job.
    void onJobRemoved(int row, JobId id);
    // Why the job cannot be previewed now, or an empty text when it can.
    QString whyNoPreview(const SyncJob &job) const;

    JobList &jobs;
    QList<JobId> queue;
    JobId running = noJob;
    QString keptName; // the running job's name, kept for when an edit or removal changes it
    bool manualRun = false;
    QSet<JobId> queuedByHand; // the waiting jobs a command of the user queued
    bool runningByHand = false;
    // Connection tests handed to the worker and not yet answered. A run waits in this queue
    // behind them rather than in the worker's, so Stop can still take it back: a stop raised
    // while a test runs would end the test and be forgotten by the run.
    int testsInFlight = 0;
    // A preview shares the worker with the runs: while one waits for it, Stop can take it back,
    // and a stop raised while it is under way is not forgotten by a run queued behind it.
    JobId previewed = noJob;
    bool previewing = false;
    QString keptPreviewName;
};
