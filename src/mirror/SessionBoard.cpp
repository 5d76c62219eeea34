/*
 * Passes tasks through one queue for each session and gathers the reports in a single queue, all
 * under one mutex.
 */
#include "mirror/SessionBoard.h"

#include <utility>

SessionBoard::SessionBoard(int sessions) : inbox(sessions) {}

void SessionBoard::give(int session, const SessionTask &task)
{
    const QMutexLocker lock(&mutex);
    inbox[session].push_back(task);
    // The sessions share this condition, so waking just one could rouse a session whose inbox is
    // still empty.
    tasksChanged.wakeAll();
}

bool SessionBoard::take(int session, SessionTask *task)
{
    QMutexLocker lock(&mutex);
    while (!closed && inbox.at(session).empty())
        tasksChanged.wait(&mutex);
    // Closing wins over queued tasks: they stay in the inbox, where takeBack can still fetch them.
    if (closed)
        return false;
    *task = inbox.at(session).front();
    inbox[session].pop_front();
    return true;
}

std::deque<SessionTask> SessionBoard::takeBack(int session)
{
    const QMutexLocker lock(&mutex);
    return std::exchange(inbox[session], {});
}

void SessionBoard::close()
{
    const QMutexLocker lock(&mutex);
    closed = true;
    tasksChanged.wakeAll();
}

void SessionBoard::post(const SessionReport &report)
{
    const QMutexLocker lock(&mutex);
    reports.push_back(report);
    reportsChanged.wakeAll();
}

SessionReport SessionBoard::awaitReport()
{
    QMutexLocker lock(&mutex);
    // Only a post ends this wait; close does not.
    while (reports.empty())
        reportsChanged.wait(&mutex);
    SessionReport report = reports.front();
    reports.pop_front();
    return report;
}
