#pragma once

#include "mirror/MirrorResult.h"
#include "model/SyncJob.h"

#include <QObject>
#include <atomic>

// Performs one mirror run or one connection test at a time, on a thread of its own.
class MirrorWorker : public QObject
{
    Q_OBJECT
public:
    explicit MirrorWorker(QObject *parent = nullptr);
    ~MirrorWorker() override;

    // Callable from any thread; the running operation notices it at its next check.
    void requestStop();

public Q_SLOTS:
    void runSync(const MirrorConfig &config);
    void testConnection(const MirrorConfig &config);

Q_SIGNALS:
    void log(const QString &message, int level);
    void progress(const QString &currentFile, qint64 done, qint64 total);
    void finished(const MirrorResult &result);
    void statusChanged(int status, const QString &detail);
    void throughput(double bytesPerSecond);
    void testFinished(bool ok, const QString &message);

private:
    std::atomic<bool> stopRequested{false};
};
