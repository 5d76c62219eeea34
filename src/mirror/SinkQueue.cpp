#include "mirror/SinkQueue.h"

quint64 SinkQueue::post(std::function<void()> call)
{
    const QMutexLocker lock(&mutex);
    pending.push_back(std::move(call));
    return ++posted;
}

void SinkQueue::deliver(quint64 ticket)
{
    if (ticket == 0)
        return;
    QMutexLocker lock(&mutex);
    // A sink that reports again from inside adds to the delivery under way, which carries its
    // call on before the outer call returns.
    if (delivering && deliverer == std::this_thread::get_id()) {
        target = qMax(target, ticket);
        return;
    }
    while (delivering && done < ticket)
        delivered.wait(&mutex);
    if (done >= ticket)
        return;
    delivering = true;
    deliverer = std::this_thread::get_id();
    target = ticket;
    while (done < target) {
        const std::function<void()> call = std::move(pending.front());
        pending.pop_front();
        lock.unlock();
        call();
        lock.relock();
        ++done;
        delivered.wakeAll();
    }
    delivering = false;
    // Whoever waits for a call queued since takes over the delivery.
    delivered.wakeAll();
}

void SinkQueue::send(std::function<void()> call)
{
    deliver(post(std::move(call)));
}
