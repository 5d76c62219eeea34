#pragma once

#include <QMetaType>
#include <QString>

// The level of a log line; the window colours and filters by it.
enum LogLevel : int
{
    Info = 0,
    Warning = 1,
    Error = 2,
    Detail = 3
};

// The outcome of one mirror run, sent back once per run.
struct MirrorResult
{
    bool ok = false;
    bool stopped = false;
    qint32 downloaded = 0;
    qint32 upToDate = 0;
    qint32 deleted = 0;
    qint32 failed = 0;
    qint64 bytes = 0;
    QString message;
};

// A byte count as "512 B", "1.5 KB" or "3.0 MB", with a decimal point whatever the locale.
QString transferSizeText(qint64 bytes);
// The one-line summary of a run that the window and the headless runner show:
// "2 NEW · 5 SAME · 0 DEL · 0 FAIL · 1.5 KB".
QString runSummary(const MirrorResult &result);

Q_DECLARE_METATYPE(MirrorResult)
