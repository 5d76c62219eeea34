/*
 * Settles one listed file by the first test that applies: absence on disk, then the mode, then
 * missing facts, and last the size and time comparison.
 */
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
    const bool timeKnown = facts.remoteModified.isValid();
    if (!sizeKnown && !timeKnown)
        return tr("no size or timestamp available");
    // What the listing does not give never counts as a change.
    const bool sizeDiffers = sizeKnown && facts.remoteSize != facts.localSize;
    // A remote time 2 seconds later is not newer, 3 seconds is; an older one gives a negative
    // difference and an invalid local time gives 0.
    const bool newer =
        timeKnown && facts.localModified.secsTo(facts.remoteModified) > timeToleranceSeconds;
    switch (compareBy) {
    case CompareBy::SizeOnly:
        return sizeDiffers ? tr("size changed") : QString();
    case CompareBy::TimeOnly:
        return newer ? tr("newer on server") : QString();
    case CompareBy::SizeAndTime:
        // Size is tested first, so it is the reason given when both differ.
        if (sizeDiffers)
            return tr("size changed");
        return newer ? tr("newer on server") : QString();
    }
    return QString();
}
