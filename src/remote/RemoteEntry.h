#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

// One name of a remote folder listing. Names are data from the server: never a path.
struct RemoteEntry
{
    QString name;       // as it is called locally and in the log: its UTF-8 or other reading
    QString remoteName; // as the server listed it, for commands (see WireText); often the same
    bool isDir = false;
    bool isSymlink = false;
    qint64 size = -1;   // bytes; -1 when unknown
    QDateTime modified; // UTC; invalid when unknown
};
