#pragma once

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QString>

// The benchmark's own peak resident memory so far, as the kernel counts it; -1 where there is
// no /proc to ask.
inline qint64 peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}
