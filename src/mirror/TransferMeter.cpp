#include "mirror/TransferMeter.h"

namespace {

// At most ten progress reports and four rate samples a second reach the window, however many
// chunks the connections receive.
constexpr qint64 progressIntervalMs = 100;
constexpr qint64 rateIntervalMs = 250;

} // namespace

TransferMeter::TransferMeter(int sessions, ProgressSink progress, RateSink rate)
    : progressSink(std::move(progress)), rateSink(std::move(rate)), transfers(sessions)
{
    rateClock.start();
}

void TransferMeter::begin(int session, const QString &name, qint64 total)
{
    quint64 ticket = 0;
    {
        const QMutexLocker lock(&mutex);
        transfers[session] = Transfer{name, 0, total, true};
        // Each file is named as it starts, so even one too short for a progress report is shown.
        shownName = name;
        ticket = postProgress(name, 0, total);
    }
    sinks.deliver(ticket);
}

void TransferMeter::advance(int session, qint64 done)
{
    quint64 ticket = 0;
    {
        const QMutexLocker lock(&mutex);
        Transfer &transfer = transfers[session];
        received += done - transfer.done;
        transfer.done = done;
        if (!progressClock.isValid() || progressClock.elapsed() >= progressIntervalMs)
            ticket = qMax(ticket, reportProgress());
        if (rateClock.elapsed() >= rateIntervalMs)
            ticket = qMax(ticket, sampleRate());
    }
    sinks.deliver(ticket);
}

void TransferMeter::resumeAt(int session, qint64 done)
{
    const QMutexLocker lock(&mutex);
    transfers[session].done = done;
}

void TransferMeter::end(int session)
{
    quint64 ticket = 0;
    {
        const QMutexLocker lock(&mutex);
        Transfer &transfer = transfers[session];
        transfer.active = false;
        // The file shown ends as arrived, not where its last report left it.
        if (transfer.name == shownName && transfer.done > 0)
            ticket = postProgress(QString(), transfer.done, transfer.total);
        // A run too short for a sample still shows the rate it had.
        if (!rateSampled && received > 0)
            ticket = qMax(ticket, sampleRate());
    }
    sinks.deliver(ticket);
}

int TransferMeter::leadingTransfer() const
{
    int leading = -1;
    qint64 most = -1;
    for (int i = 0; i < transfers.size(); ++i) {
        const Transfer &transfer = transfers.at(i);
        if (!transfer.active)
            continue;
        // A file of unknown size has no known rest; it leads only when nothing else runs.
        const qint64 rest = transfer.total >= 0 ? transfer.total - transfer.done : 0;
        if (rest > most) {
            most = rest;
            leading = i;
        }
    }
    return leading;
}

quint64 TransferMeter::reportProgress()
{
    const int leading = leadingTransfer();
    if (leading < 0)
        return 0;
    progressClock.start();
    const Transfer &transfer = transfers.at(leading);
    const bool sameFile = transfer.name == shownName;
    shownName = transfer.name;
    return postProgress(sameFile ? QString() : transfer.name, transfer.done, transfer.total);
}

quint64 TransferMeter::sampleRate()
{
    rateSampled = true;
    const qint64 elapsed = rateClock.restart();
    const double rate =
        double(received - receivedAtSample) * 1000.0 / double(qMax<qint64>(elapsed, 1));
    receivedAtSample = received;
    return sinks.post([this, rate] { rateSink(rate); });
}

quint64 TransferMeter::postProgress(const QString &file, qint64 done, qint64 total)
{
    return sinks.post([this, file, done, total] { progressSink(file, done, total); });
}
