#pragma once

#include "mirror/SessionTask.h"

#include <QList>
#include <QMutex>
#include <QWaitCondition>
#include <deque>

// Where a run's walk hands tasks to its connections and collects what they did. Every call may
// come from any thread; as used, give, close and awaitReport are the walk's, on the worker's
// thread, and take and post each connection's, on its own. The lock guards only the board's
// queues: nothing outside the board is called while it is held.
class SessionBoard
{
public:
    explicit SessionBoard(int sessions);

    // Queues a task for session, behind any it has not taken yet.
    void give(int session, const SessionTask &task);
    // Blocks until a task for session comes, oldest first; false once the board is closed.
    [[nodiscard]] bool take(int session, SessionTask *task);
    // The tasks given to session that it has not taken, which it never will: removed from the
    // board for others to do.
    std::deque<SessionTask> takeBack(int session);
    // Ends every session's wait for a task.
    void close();

    void post(const SessionReport &report);
    // Blocks until a report comes, oldest first.
    SessionReport awaitReport();

private:
    QMutex mutex;
    QWaitCondition tasksChanged;
    QWaitCondition reportsChanged;
    QList<std::deque<SessionTask>> inbox;
    std::deque<SessionReport> reports;
    bool closed = false;
};
