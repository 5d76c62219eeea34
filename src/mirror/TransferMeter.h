#pragma once

#include "mirror/RunProgress.h"
#include "mirror/SinkQueue.h"

#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QString>
#include <functional>

// Sums up the downloads a run has in flight over its connections for whoever watches: the file
// with the most bytes still to come, the whole run's rate, and the run's totals with each
// connection's download, each at a bounded pace whatever the number of connections. Every call may
// come from any thread: the run's connections report from theirs. The sinks are called on the
// reporting thread, one call at a time and in the order the meter's state went, and never while the
// meter holds its lock.
class TransferMeter
{
public:
    // file is empty while the same file as last time is reported; total is -1 when unknown.
    using ProgressSink = std::function<void(const QString &file, qint64 done, qint64 total)>;
    using RateSink = std::function<void(double bytesPerSecond)>;
    using TotalsSink = std::function<void(const RunProgress &progress)>;

    // Without a totals sink the run's totals are kept but reported to no one.
    TransferMeter(int sessions, ProgressSink progress, RateSink rate, TotalsSink totals = {});

    // The walk found files more to fetch, of bytes in all as listed.
    void plan(int files, qint64 bytes);
    // The walk has listed every folder it will: the totals are final.
    void walkDone();
    // A download found is given up, its tries used up: it counts as dealt with, and its bytes
    // are no longer to come.
    void fail(qint64 size);

    void begin(int session, const QString &name, qint64 total);
    void advance(int session, qint64 done);
    // The transfer goes on from done bytes that an earlier attempt received: they count for its
    // progress but not for the rate.
    void resumeAt(int session, qint64 done);
    // One attempt at the session's download ended; a fetched file counts as dealt with. One
    // that failed may be tried again, and is counted by fail() once it is given up.
    void end(int session, bool fetched);

private:
    struct Transfer
    {
        QString name;
        qint64 done = 0;
        qint64 total = -1;
        qint64 doneAtSample = 0;
        double rate = 0.0;
        bool active = false;
    };
    // The active transfer with the most bytes still to come, or -1.
    int leadingTransfer() const;
    // These queue a report for the sinks under the lock and return its ticket, 0 for none; the
    // caller delivers it once the lock is released.
    quint64 reportProgress();
    quint64 sampleRate();
    quint64 postProgress(const QString &file, qint64 done, qint64 total);
    quint64 postTotals();
    // postTotals at most as often as progress reports go out.
    quint64 postTotalsPaced();
    RunProgress totals() const;

    const ProgressSink progressSink;
    const RateSink rateSink;
    const TotalsSink totalsSink;
    SinkQueue sinks;
    QMutex mutex; // guards what follows
    QList<Transfer> transfers;
    QString shownName;
    QElapsedTimer progressClock;
    QElapsedTimer rateClock;
    QElapsedTimer totalsClock;
    int filesDone = 0;
    int filesTotal = 0;
    qint64 bytesFetched = 0; // of the files fetched
    qint64 bytesTotal = 0;
    bool walking = true;
    double rate = 0.0; // the last sample's
    qint64 received = 0;
    qint64 receivedAtSample = 0;
    bool rateSampled = false;
};
