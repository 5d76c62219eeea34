#include "mirror/DownloadRule.h"

QString DownloadRule::reason(const DownloadFacts &facts, SyncMode mode, CompareBy compareBy)
{
    if (!facts.localExists)
        return tr("new");
    if (mode == SyncMode::FullSync)
        return tr("full re-sync");
    if (mode != SyncMode::NewAndChanged)
        return QString();

    const bool sizeKnown = facts.remoteSize >= 0;
    const bool sizeDiffers = sizeKnown && facts.remoteSize != facts.localSize;
    if (facts.remoteModified.isValid()) {
        const qint64 diff = facts.localModified.secsTo(facts.remoteModified);
        const bool newer = diff > timeToleranceSeconds;
        switch (compareBy) {
        case CompareBy::SizeOnly:
            return sizeDiffers ? tr("size changed") : QString();
        case CompareBy::TimeOnly:
            return newer ? tr("newer on server") : QString();
        case CompareBy::SizeAndTime:
            if (sizeDiffers)
                return tr("size changed");
            return newer ? tr("newer on server") : QString();
        }
        return QString();
    }
    if ((compareBy == CompareBy::SizeAndTime || compareBy == CompareBy::SizeOnly) && sizeDiffers)
        return tr("size changed");
    if (!sizeKnown)
        return tr("no size or timestamp available");
    return QString();
}
