#pragma once

#include "mirror/SessionTask.h"

#include <QList>
#include <QMutex>
#include <QWaitCondition>
#include <deque>
#include <optional>

// Where a run's walk hands tasks to its connections and collects what they did. Every call may
// come from any thread; as used, give, close and awaitReport are the walk's, on the worker's
// thread, and take and post each connection's, on its own. The lock guards only the board's
// queues: nothing outside the board is called while it is held.
class SessionBoard
{
public:
    explicit SessionBoard(int sessions);

    void give(int session, const SessionTask &task);
    // Blocks until a task for session comes; false once the board is closed.
    [[nodiscard]] bool take(int session, SessionTask *task);
    // Ends every session's wait for a task.
    void close();

    void post(const SessionReport &report);
    // Blocks until a report comes, oldest first.
    SessionReport awaitReport();

private:
    QMutex mutex;
    QWaitCondition tasksChanged;
    QWaitCondition reportsChanged;
    QList<std::optional<SessionTask>> inbox;
    std::deque<SessionReport> reports;
    bool closed = false;
};
