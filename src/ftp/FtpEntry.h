#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

// One name of a remote folder listing. Names are data from the server: never a path.
struct FtpEntry
{
    QString name;
    bool isDir = false;
    bool isSymlink = false;
    qint64 size = -1;   // bytes; -1 when unknown
    QDateTime modified; // UTC; invalid when unknown
};
