#include "model/RunQueue.h"

RunQueue::RunQueue(QList<SyncJob> &jobs, QObject *parent) : QObject(parent), jobs(jobs) {}

QString RunQueue::runningName() const
{
    return holds(runningIndex) ? jobs.at(runningIndex).name : keptName;
}

QString RunQueue::previewName() const
{
    return holds(previewIndex) ? jobs.at(previewIndex).name : keptPreviewName;
}

bool RunQueue::enqueue(int row, bool manual)
{
    if (!holds(row))
        return false;
    SyncJob &job = jobs[row];
    if (job.queued || job.running)
        return false;
    QString why;
    if (!job.isRunnable(&why)) {
        Q_EMIT refused(row, why);
        return false;
    }
    job.queued = true;
    queue.append(row);
    if (manual)
        manualRun = true;
    startNext();
    return true;
}

bool RunQueue::requestPreview(int row)
{
    if (!holds(row))
        return false;
    const QString why = whyNoPreview(jobs.at(row));
    if (!why.isEmpty()) {
        Q_EMIT refused(row, why);
        return false;
    }
    previewIndex = row;
    startNext();
    return true;
}

// A preview of a job while it waits or runs would only tell what the run is already doing.
QString RunQueue::whyNoPreview(const SyncJob &job) const
{
    if (hasPreview())
        return tr("A preview of '%1' is under way; wait for it or stop it.").arg(previewName());
    if (job.queued || job.running)
        return tr("'%1' is waiting or running; preview it once its run has ended.").arg(job.name);
    QString why;
    return job.isRunnable(&why) ? QString() : why;
}

bool RunQueue::takeBackPreview()
{
    if (!hasPreview() || previewing)
        return false;
    previewIndex = -1;
    return true;
}

int RunQueue::finishPreview()
{
    // A preview still waiting was never handed over, so no answer can be its own.
    if (!previewing)
        return -1;
    const int row = previewIndex;
    previewIndex = -1;
    previewing = false;
    return row;
}

void RunQueue::startNext()
{
    if (isBusy() || previewing || testsInFlight > 0)
        return;
    if (hasPreview()) {
        previewing = true;
        keptPreviewName = jobs.at(previewIndex).name;
        Q_EMIT previewStarting(previewIndex);
        return;
    }
    int row = -1;
    while (!queue.isEmpty()) {
        const int front = queue.takeFirst();
        if (holds(front)) {
            row = front;
            break;
        }
    }
    if (row < 0)
        return;

    SyncJob &job = jobs[row];
    job.queued = false;
    job.running = true;
    runningIndex = row;
    keptName = job.name;
    Q_EMIT runStarting(row);
}

QList<qint32> RunQueue::takeBackWaiting()
{
    QList<qint32> taken;
    for (qint32 row : std::as_const(queue)) {
        if (!holds(row))
            continue;
        jobs[row].queued = false;
        taken.append(row);
    }
    queue.clear();
    return taken;
}

int RunQueue::finishRun()
{
    const int row = runningIndex;
    runningIndex = -1;
    manualRun = false;
    if (holds(row))
        jobs[row].running = false;
    return row;
}

void RunQueue::testFinished()
{
    testsInFlight = qMax(0, testsInFlight - 1);
    startNext();
}

// A removed running job goes on to its end, and its result then lands on no job.
void RunQueue::jobRemoved(int removed)
{
    QList<qint32> renumbered;
    for (qint32 row : std::as_const(queue)) {
        if (row < removed)
            renumbered.append(row);
        else if (row > removed)
            renumbered.append(row - 1);
    }
    queue = renumbered;
    if (runningIndex == removed)
        runningIndex = removedJobRow;
    else if (runningIndex > removed)
        --runningIndex;
    // A preview not yet under way is called off with its job; one under way ends on no job.
    if (previewIndex == removed)
        previewIndex = previewing ? removedJobRow : -1;
    else if (previewIndex > removed)
        --previewIndex;
}
