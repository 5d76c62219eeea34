#include "model/RunQueue.h"

RunQueue::RunQueue(QList<SyncJob> &jobs, QObject *parent) : QObject(parent), jobs(jobs) {}

QString RunQueue::runningName() const
{
    return holds(runningIndex) ? jobs.at(runningIndex).name : keptName;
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

void RunQueue::startNext()
{
    int row = -1;
    while (!isBusy() && testsInFlight == 0 && !queue.isEmpty()) {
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
        runningIndex = kRemovedJobRow;
    else if (runningIndex > removed)
        --runningIndex;
}
