#pragma once

#include <QDateTime>
#include <QString>

// One name of a remote folder listing, from the attributes the server sends with it. Names are
// data from the server: never a path.
struct SftpEntry
{
    enum class Kind
    {
        File,
        Folder,
        Link,
        Other // a device, socket, fifo or anything the attributes do not tell
    };

    // The server's bytes as WireText::fromBytes reads them: UTF-8 as it is, any other byte kept
    // so that WireText::toBytes gives the very name back.
    QString name;
    Kind kind = Kind::Other;
    qint64 size = -1;   // bytes; -1 when unknown
    QDateTime modified; // UTC; invalid when unknown
};
