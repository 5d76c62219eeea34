#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

// One connection's download under way, as the run's progress shows it.
struct TransferProgress
{
    int connection = 0; // counted from 1, as the log's prefixes count them
    QString name;
    qint64 done = 0;
    qint64 total = -1; // -1 when the server gave no size
    double rate = 0.0; // bytes a second, over the last sample

    // How much of the file has arrived, from 0 to 1; -1 for a file of unknown size.
    double fraction() const;
};

// The run as a whole, as the mirror sums it up for every view: the files it has found to fetch
// and dealt with, the bytes of them, the rate and what each connection is fetching. The totals
// grow with each listing until the walk has listed every folder.
struct RunProgress
{
    int filesDone = 0;  // downloads dealt with, fetched or failed
    int filesTotal = 0; // downloads found so far
    qint64 bytesDone = 0;
    qint64 bytesTotal = 0; // the sizes the listings gave of every download found
    bool walking = true;   // folders are still to be listed: the totals are the ones so far
    double rate = 0.0;     // bytes a second of all connections together
    QList<TransferProgress> transfers; // the downloads under way, by connection

    // The whole run's part that has arrived, from 0 to 1; -1 while nothing is known to fetch.
    double fraction() const;
    // The seconds left at the present rate; -1 while that cannot be told: the walk still finds
    // files, or nothing has arrived yet.
    qint64 secondsLeft() const;
    // The ordinal of the newest file under way: the files dealt with and those in transfer.
    int fileNumber() const;
};

// The parts of runProgressText, in its order: the files ("file 12/340", "file 3/40 so far"), the
// bytes ("48.0 MiB/1.2 GiB"), then the rate and the time left, each only when known.
QStringList runProgressParts(const RunProgress &progress);
// The run's totals in one line for the status bar and the terminal:
// "file 12/340 · 48.0 MiB/1.2 GiB · 3.1 MiB/s · 6:20 left", with "so far" after the file count
// while the walk goes on, and the rate and time left only when known.
QString runProgressText(const RunProgress &progress);

Q_DECLARE_METATYPE(RunProgress)
