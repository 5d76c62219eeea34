#pragma once

#include "model/SyncJob.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QString>

// What the decision over one listed file rests on: what the listing says of the remote file, and
// what the disk says of the local file of its name. The walk reads the disk; the rule never does.
struct DownloadFacts
{
    qint64 remoteSize = -1;   // -1: the listing gave none
    QDateTime remoteModified; // invalid: the listing gave none
    bool localExists = false;
    qint64 localSize = -1;
    QDateTime localModified;
};

// Whether a run fetches a listed file over what the local folder holds, and why. A new way of
// comparing is a case here and a row in its table test.
class DownloadRule
{
    Q_DECLARE_TR_FUNCTIONS(DownloadRule)

public:
    // A remote file counts as newer only beyond this margin, which absorbs the two-second
    // granularity of FAT and of some servers' clocks.
    static constexpr qint64 timeToleranceSeconds = 2;

    // Why the remote file must be fetched, for the log and the preview, or an empty text when
    // the local copy stays. A file that gives nothing to compare by is fetched while the job
    // fetches changed files at all.
    static QString reason(const DownloadFacts &facts, SyncMode mode, CompareBy compareBy);
};
