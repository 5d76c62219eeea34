#pragma once

#include "mirror/SinkQueue.h"

#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QString>
#include <functional>

// Sums up the downloads a run has in flight over its connections for whoever watches: the file
// with the most bytes still to come and the whole run's rate, each at a bounded pace whatever
// the number of connections. Every call may come from any thread: the run's connections report
// from theirs. The sinks are called on the reporting thread, one call at a time and in the order
// the meter's state went, and never while the meter holds its lock.
class TransferMeter
{
public:
    // file is empty while the same file as last time is reported; total is -1 when unknown.
    using ProgressSink = std::function<void(const QString &file, qint64 done, qint64 total)>;
    using RateSink = std::function<void(double bytesPerSecond)>;

    TransferMeter(int sessions, ProgressSink progress, RateSink rate);

    void begin(int session, const QString &name, qint64 total);
    void advance(int session, qint64 done);
    // The transfer goes on from done bytes that an earlier attempt received: they count for its
    // progress but not for the rate.
    void resumeAt(int session, qint64 done);
    void end(int session);

private:
    struct Transfer
    {
        QString name;
        qint64 done = 0;
        qint64 total = -1;
        bool active = false;
    };
    // The active transfer with the most bytes still to come, or -1.
    int leadingTransfer() const;
    // These queue a report for the sinks under the lock and return its ticket, 0 for none; the
    // caller delivers it once the lock is released.
    quint64 reportProgress();
    quint64 sampleRate();
    quint64 postProgress(const QString &file, qint64 done, qint64 total);

    const ProgressSink progressSink;
    const RateSink rateSink;
    SinkQueue sinks;
    QMutex mutex; // guards what follows
    QList<Transfer> transfers;
    QString shownName;
    QElapsedTimer progressClock;
    QElapsedTimer rateClock;
    qint64 received = 0;
    qint64 receivedAtSample = 0;
    bool rateSampled = false;
};
