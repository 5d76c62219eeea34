#include "mirror/TransferMeter.h"

namespace {

// At most ten progress reports and four rate samples a second reach the window, however many
// chunks the connections receive.
constexpr qint64 progressIntervalMs = 100;
constexpr qint64 rateIntervalMs = 250;

} // namespace

TransferMeter::TransferMeter(int sessions, ProgressSink progress, RateSink rate, TotalsSink totals)
    : progressSink(std::move(progress)), rateSink(std::move(rate)), totalsSink(std::move(totals)),
      transfers(sessions)
{
    rateClock.start();
}

void TransferMeter::plan(int files, qint64 bytes)
{
    quint64 ticket = 0;
    {
        const QMutexLocker lock(&mutex);
        filesTotal += files;
        bytesTotal += bytes;
        // A walk of many small folders plans often; the next report carries what it found.
        ticket = postTotalsPaced();
    }
    sinks.deliver(ticket);
}

void TransferMeter::walkDone()
{
    quint64 ticket = 0;
    {
        const QMutexLocker lock(&mutex);
        walking = false;
        ticket = postTotals();
    }
    sinks.deliver(ticket);
}

void TransferMeter::fail(qint64 size)
{
    quint64 ticket = 0;
    {
        const QMutexLocker lock(&mutex);
        ++filesDone;
        bytesTotal -= qMax<qint64>(size, 0);
        ticket = postTotals();
    }
    sinks.deliver(ticket);
}

void TransferMeter::begin(int session, const QString &name, qint64 total)
{
    quint64 ticket = 0;
    {
        const QMutexLocker lock(&mutex);
        Transfer &transfer = transfers[session];
        transfer = Transfer();
        transfer.name = name;
        transfer.total = total;
        transfer.active = true;
        // Each file is named as it starts, so even one too short for a progress report is shown.
        shownName = name;
        ticket = postProgress(name, 0, total);
        ticket = qMax(ticket, postTotals());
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
        // The rate first, so that the totals reported with the progress carry the new one.
        if (rateClock.elapsed() >= rateIntervalMs)
            ticket = sampleRate();
        if (!progressClock.isValid() || progressClock.elapsed() >= progressIntervalMs)
            ticket = qMax(ticket, reportProgress());
    }
    sinks.deliver(ticket);
}

void TransferMeter::resumeAt(int session, qint64 done)
{
    const QMutexLocker lock(&mutex);
    transfers[session].done = done;
    transfers[session].doneAtSample = done;
}

void TransferMeter::end(int session, bool fetched)
{
    quint64 ticket = 0;
    {
        const QMutexLocker lock(&mutex);
        Transfer &transfer = transfers[session];
        transfer.active = false;
        if (fetched) {
            ++filesDone;
            bytesFetched += qMax<qint64>(transfer.total, 0);
        }
        // The file shown ends as arrived, not where its last report left it.
        if (transfer.name == shownName && transfer.done > 0)
            ticket = postProgress(QString(), transfer.done, transfer.total);
        // A run too short for a sample still shows the rate it had.
        if (!rateSampled && received > 0)
            ticket = qMax(ticket, sampleRate());
        ticket = qMax(ticket, postTotals());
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
    const quint64 ticket =
        postProgress(sameFile ? QString() : transfer.name, transfer.done, transfer.total);
    return qMax(ticket, postTotals());
}

quint64 TransferMeter::sampleRate()
{
    rateSampled = true;
    const qint64 elapsed = rateClock.restart();
    const double seconds = double(qMax<qint64>(elapsed, 1)) / 1000.0;
    rate = double(received - receivedAtSample) / seconds;
    receivedAtSample = received;
    for (Transfer &transfer : transfers) {
        transfer.rate = double(transfer.done - transfer.doneAtSample) / seconds;
        transfer.doneAtSample = transfer.done;
    }
    return sinks.post([this, sampled = rate] { rateSink(sampled); });
}

quint64 TransferMeter::postProgress(const QString &file, qint64 done, qint64 total)
{
    return sinks.post([this, file, done, total] { progressSink(file, done, total); });
}

RunProgress TransferMeter::totals() const
{
    RunProgress progress;
    progress.filesDone = filesDone;
    progress.filesTotal = filesTotal;
    progress.bytesTotal = bytesTotal;
    progress.walking = walking;
    progress.rate = rate;
    progress.bytesDone = bytesFetched;
    for (int i = 0; i < transfers.size(); ++i) {
        const Transfer &transfer = transfers.at(i);
        if (!transfer.active)
            continue;
        // A file the listing gave no size for is in no total; its bytes are not either.
        if (transfer.total >= 0)
            progress.bytesDone += qMin(transfer.done, transfer.total);
        progress.transfers << TransferProgress{i + 1, transfer.name, transfer.done, transfer.total,
                                               transfer.rate};
    }
    return progress;
}

quint64 TransferMeter::postTotals()
{
    if (!totalsSink)
        return 0;
    totalsClock.start();
    return sinks.post([this, progress = totals()] { totalsSink(progress); });
}

quint64 TransferMeter::postTotalsPaced()
{
    if (totalsClock.isValid() && totalsClock.elapsed() < progressIntervalMs)
        return 0;
    return postTotals();
}
