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

Q_DECLARE_METATYPE(MirrorResult)
