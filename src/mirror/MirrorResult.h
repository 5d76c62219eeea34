#pragma once

#include "model/DisplayText.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

// The level of a log line; the window colours and filters by it. The numbers are the ones the
// log's colours are listed by.
enum class LogLevel : int
{
    Info = 0,
    Warning = 1,
    Error = 2,
    Detail = 3 // the FTP protocol exchange, shown only on request
};

// The worker's link state, numbered as the status panel's link states.
enum class RunStatus : int
{
    Offline = 0,      // a run ended cleanly; a connection test succeeded
    Connecting = 1,   // before connecting
    Connected = 2,    // after login
    Transferring = 3, // before each download, with the file's name
    Error = 4         // login failed, a run ended with failures or was stopped, a test failed
};

// One change a preview found that a run would make.
struct PlannedChange
{
    enum class Action
    {
        Download,
        Delete
    };
    Action action = Action::Download;
    QString path;     // the remote path of a download, the local path of a deletion
    QString reason;   // why a file would be downloaded: "new", "newer on server", ...
    qint64 size = -1; // a download's size, -1 when the server gives none
    int files = 1;    // a deletion's files and links, a folder's contents included
    bool folder = false;
};

// How a run ended. The window's log, job table, status panel and notifications and the runner's
// output all word it through outcomeWord(), so that a run reads the same wherever it is told.
enum class RunOutcome
{
    Finished,   // everything the server holds is mirrored
    Incomplete, // went well, but entries of the server were skipped
    Failed,
    Stopped // at the user's request; no failure
};

// The outcome of one mirror run, sent back once per run. A preview's counts are what the run
// would do, and its plan lists each change, downloads first, in the order of the walk.
struct MirrorResult
{
    bool ok = false;
    bool stopped = false;
    qint32 downloaded = 0;
    qint32 upToDate = 0;
    qint32 deleted = 0;
    qint32 failed = 0;
    // Entries of the server the run could not take: listing lines it could not read, names that
    // are unsafe here, names a listing lacked and folders beyond the depth limit. Links and
    // excluded names are left out on purpose and not counted.
    qint32 skipped = 0;
    qint64 bytes = 0;
    QString message;
    bool preview = false;
    QList<PlannedChange> plan;
    // The job's folders as the run took them, the remote one made absolute; a plan's paths lie
    // below them.
    QString remoteFolder;
    QString localFolder;
    // The local paths of the files whose download stopped or failed part-way and left what
    // arrived, stamped, for the next run to go on from.
    QStringList keptPartials;

    // A run that went well but could not mirror everything the server holds.
    bool incomplete() const { return ok && skipped > 0; }
    RunOutcome outcome() const
    {
        if (stopped)
            return RunOutcome::Stopped;
        if (!ok)
            return RunOutcome::Failed;
        return incomplete() ? RunOutcome::Incomplete : RunOutcome::Finished;
    }
};

// "Finished", "Incomplete", "Failed" or "Stopped"; in capitals it marks a summary line.
QString outcomeWord(RunOutcome outcome);
// A run's counts in words, as the log tells them: "2 downloaded, 5 up to date, 0 deleted,
// 0 failed", with ", 2 skipped" when anything was skipped.
QString runCounts(const MirrorResult &result);

// The one-line summary of a run that the window and the headless runner show:
// "2 NEW · 5 SAME · 0 DEL · 0 FAIL · 1.5 KiB", after "PREVIEW · " for a preview, with
// "· 2 SKIPPED" after the failures when anything was skipped.
QString runSummary(const MirrorResult &result);
// The summary as a run's last result is shown and stored, in the window and by the runner: after
// "FAILED · " or "STOPPED · " when the run did not finish, since the counts alone read as a clean
// run. An incomplete run is told by its SKIPPED count.
QString resultSummary(const MirrorResult &result);
// A summary stored by an earlier release, shown in today's units: those releases wrote sizes of
// 1024 bytes as "KB" and of 1024 KiB as "MB", also past 1024 MB. The stored text keeps its
// meaning and stays as it is in the settings file.
QString summaryInTodaysUnits(const QString &stored);

// A preview in words, as its dialog and the runner's --dry-run show it: "3 files to download,
// 12.4 MiB; 8 files to delete", "Nothing to download or delete", and for a preview that did not
// finish what it found so far after "Preview failed" or "Preview stopped".
QString previewSummary(const MirrorResult &result);
// A planned change's path below the job's folder, with "/" between names; the path as planned
// when it lies elsewhere.
QString pathInJob(const MirrorResult &result, const PlannedChange &change);

// Registers the records and enumerations that cross between the worker's thread and its owner.
void registerMirrorTypes();

Q_DECLARE_METATYPE(MirrorResult)
Q_DECLARE_METATYPE(LogLevel)
Q_DECLARE_METATYPE(RunStatus)
