#include "mirror/MirrorWorker.h"

MirrorWorker::MirrorWorker(QObject *parent) : QObject(parent) {}

MirrorWorker::~MirrorWorker() = default;

void MirrorWorker::requestStop()
{
    stopRequested.store(true);
}

void MirrorWorker::runSync(const MirrorConfig &)
{
    stopRequested.store(false);
    MirrorResult result;
    result.message = tr("Mirroring is not available yet.");
    Q_EMIT finished(result);
}

void MirrorWorker::testConnection(const MirrorConfig &)
{
    stopRequested.store(false);
    Q_EMIT testFinished(false, tr("Connection tests are not available yet."));
}
