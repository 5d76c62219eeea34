#pragma once

#include "model/SyncJob.h"

#include <QList>
#include <QObject>
#include <QString>

// The bookkeeping of the single worker: which jobs wait for it and in what order, which one it
// runs, and the connection tests and the preview that hold runs back. It keeps the jobs' queued and
// running flags in step with itself; whoever drives it shows what it reports.
class RunQueue : public QObject
{
    Q_OBJECT
public:
    // The list is the one the jobs live in; its rows are what the queue holds.
    explicit RunQueue(QList<SyncJob> &jobs, QObject *parent = nullptr);

    // The rows waiting, the front first.
    const QList<qint32> &waiting() const { return queue; }
    // Row of the running job; -1 when idle, below -1 while running a job since removed.
    qint32 runningRow() const { return runningIndex; }
    // A run is in progress, also one whose job has since been removed.
    bool isBusy() const { return runningIndex != -1; }
    // The running job's name, as it is now, or as it was when its job was removed.
    QString runningName() const;
    // A command of the user queued work since the last result.
    bool isManualRun() const { return manualRun; }

    // Queues the job in row behind the others and starts the front when the worker is free.
    // True when the job joined the queue; false for a row outside the list, a job already
    // waiting or running, and a job that cannot run, whose reason goes out as refused().
    bool enqueue(int row, bool manual);
    // Starts the front of the queue when nothing runs and no connection test is unanswered.
    void startNext();
    // Takes back every waiting run; returns the rows taken back that still name a job.
    QList<qint32> takeBackWaiting();
    // Ends the run in progress; returns its row, or a row outside the list when its job was
    // removed meanwhile. Starts nothing: the caller records the result first.
    int finishRun();

    // Asks for a preview of the job in row. It goes to the worker once nothing runs and no
    // connection test is unanswered, ahead of the waiting runs, which wait until it has ended.
    // False for a row outside the list, a job waiting or running, a preview already asked for,
    // and a job that cannot run; the reason goes out as refused().
    bool requestPreview(int row);
    // A preview is asked for, or under way.
    bool hasPreview() const { return previewIndex != -1; }
    // The preview has been handed to the worker and not yet answered.
    bool isPreviewing() const { return previewing; }
    // Row of the job asked to be previewed; -1 for none, below -1 while previewing a job since
    // removed.
    qint32 previewRow() const { return previewIndex; }
    // The previewed job's name, as it is now, or as it was when its job was removed.
    QString previewName() const;
    // Takes back a preview not yet handed to the worker; true when there was one.
    bool takeBackPreview();
    // Ends the preview under way; returns its row, or a row outside the list when its job was
    // removed meanwhile or none was under way. Starts nothing: the caller shows the result
    // first.
    int finishPreview();

    void testStarted() { ++testsInFlight; }
    // A run that waited behind the test starts now.
    void testFinished();

    // Keeps the queue and the running row naming the same jobs as before the removal.
    void jobRemoved(int removed);

Q_SIGNALS:
    // The job in row has just been taken from the queue and marked running: hand it over.
    void runStarting(int row);
    // The preview of the job in row has just been marked under way: hand it over.
    void previewStarting(int row);
    // The job in row could not be queued, for the reason given.
    void refused(int row, const QString &why);

private:
    bool holds(int row) const { return row >= 0 && row < jobs.size(); }
    // Why the job cannot be previewed now, or an empty text when it can.
    QString whyNoPreview(const SyncJob &job) const;

    static constexpr qint32 removedJobRow = -2;

    QList<SyncJob> &jobs;
    QList<qint32> queue;
    qint32 runningIndex = -1;
    QString keptName; // the running job's name, kept for when an edit or removal changes it
    bool manualRun = false;
    // Connection tests handed to the worker and not yet answered. A run waits in this queue
    // behind them rather than in the worker's, so Stop can still take it back: a stop raised
    // while a test runs would end the test and be forgotten by the run.
    int testsInFlight = 0;
    // A preview shares the worker with the runs: while one waits for it, Stop can take it back,
    // and a stop raised while it is under way is not forgotten by a run queued behind it.
    qint32 previewIndex = -1;
    bool previewing = false;
    QString keptPreviewName;
};
