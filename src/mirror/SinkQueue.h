#pragma once

#include <QMutex>
#include <QWaitCondition>
#include <deque>
#include <functional>
#include <thread>

// Hands the calls that threads make to one sink (a log, a progress display) on to it one at a
// time and in the order they were queued, with no lock held while the sink runs: a sink may
// take locks of its own, or report again from inside, without deadlocking anyone. A caller
// returns once its call has reached the sink, as if it had made the call itself, so a slow sink
// still holds back whoever reports to it; while another thread's call is being delivered, it
// waits its turn. A call the sink makes from inside returns at once, and is delivered as soon
// as the sink returns.
class SinkQueue
{
public:
    // Queues call and returns its place in the order; a caller holding a lock of its own
    // queues under it, so that the order is that of its state, and delivers after releasing it.
    quint64 post(std::function<void()> call);
    // Returns once the call of ticket, and every call queued before it, has reached the sink;
    // at once for ticket 0, which stands for no call.
    void deliver(quint64 ticket);
    // post and deliver, for a caller holding no lock.
    void send(std::function<void()> call);

private:
    QMutex mutex;
    QWaitCondition delivered;
    std::deque<std::function<void()>> pending;
    quint64 posted = 0;
    quint64 done = 0;
    bool delivering = false;
    std::thread::id deliverer;
    quint64 target = 0; // the last ticket the delivery under way goes on to
};
