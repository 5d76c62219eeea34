#include "model/RunQueue.h"

#include <utility>

RunQueue::RunQueue(JobList &jobs, QObject *parent) : QObject(parent), jobs(jobs)
{
    connect(&jobs, &JobList::jobRemoved, this, &RunQueue::onJobRemoved);
}

QString RunQueue::runningName() const
{
    const SyncJob *job = jobs.find(running);
    return job ? job->name : keptName;
}

QString RunQueue::previewName() const
{
    const SyncJob *job = jobs.find(previewed);
    return job ? job->name : keptPreviewName;
}

bool RunQueue::enqueue(JobId id, bool manual)
{
    const SyncJob *job = jobs.find(id);
    if (!job || job->running)
        return false;
    // A job the schedule queued that the user then asks for is the user's run as well.
    if (job->queued) {
        if (manual)
            queuedByHand.insert(id);
        return false;
    }
    QString why;
    if (!job->isRunnable(&why)) {
        Q_EMIT refused(id, why);
        return false;
    }
    queue.append(id);
    jobs.setQueued(id, true);
    if (manual) {
        manualRun = true;
        queuedByHand.insert(id);
    }
    startNext();
    return true;
}

bool RunQueue::requestPreview(JobId id)
{
    const SyncJob *job = jobs.find(id);
    if (!job)
        return false;
    const QString why = whyNoPreview(*job);
    if (!why.isEmpty()) {
        Q_EMIT refused(id, why);
        return false;
    }
    previewed = id;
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
    previewed = noJob;
    return true;
}

JobId RunQueue::finishPreview()
{
    // A preview still waiting was never handed over, so no answer can be its own.
    if (!previewing)
        return noJob;
    const JobId id = previewed;
    previewed = noJob;
    previewing = false;
    jobs.setPreviewing(id, false);
    return id;
}

void RunQueue::startNext()
{
    if (isBusy() || previewing || testsInFlight > 0)
        return;
    if (hasPreview()) {
        previewing = true;
        keptPreviewName = jobs.find(previewed)->name;
        jobs.setPreviewing(previewed, true);
        Q_EMIT previewStarting(previewed);
        return;
    }
    if (queue.isEmpty())
        return;

    const JobId id = queue.takeFirst();
    running = id;
    runningByHand = queuedByHand.remove(id);
    keptName = jobs.find(id)->name;
    jobs.setQueued(id, false);
    jobs.setRunning(id, true);
    Q_EMIT runStarting(id);
}

QList<JobId> RunQueue::takeBackWaiting()
{
    const QList<JobId> taken = std::exchange(queue, {});
    queuedByHand.clear();
    for (JobId id : taken)
        jobs.setQueued(id, false);
    return taken;
}

JobId RunQueue::finishRun()
{
    const JobId id = std::exchange(running, noJob);
    manualRun = false;
    runningByHand = false;
    jobs.setRunning(id, false);
    return id;
}

void RunQueue::testFinished()
{
    testsInFlight = qMax(0, testsInFlight - 1);
    startNext();
}

void RunQueue::onJobRemoved(int, JobId id)
{
    queue.removeAll(id);
    queuedByHand.remove(id);
    // A preview not yet under way is called off with its job; one under way ends on no job.
    if (previewed == id && !previewing)
        previewed = noJob;
}
