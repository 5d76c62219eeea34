#pragma once

#include "remote/RemoteEntry.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// The reply, listing and time-stamp parsers: pure functions of the server's bytes, with no
// socket, so that the fuzz targets and the benchmark need only Qt Core.
namespace FtpParsers {
// No real reply comes near this; a server that sends more is broken or hostile.
constexpr qint64 maxReplyBytes = 1 << 20;

// One control-connection reply as its lines arrive.
struct ReplyInProgress
{
    QString firstCode; // of a multi-line reply's first line; empty until one is seen
    QString text;      // its lines, trimmed; once complete, without the last line break
    int code = 0;      // set once complete
};

enum class ReplyStep
{
    More,
    Complete,
    TooLong
};

// Adds one line as the socket hands it over, line break included; says whether that completed
// the reply or made it too long.
ReplyStep takeReplyLine(const QByteArray &line, ReplyInProgress *reply);

// An MLSD or LIST listing as entries; never empty names, ".", ".." or the folder's own entries.
// Lines that read as no entry that can be mirrored (text, a device, a size beyond 64 bits) go to
// unread, when given.
// A name that is not UTF-8 is read in encoding (a setting as WireText::localName takes it).
QList<RemoteEntry> parseMlsd(const QByteArray &data, QStringList *unread = nullptr,
                             const QString &encoding = QString());
QList<RemoteEntry> parseList(const QByteArray &data, QStringList *unread = nullptr,
                             const QString &encoding = QString());
// One LIST line (read with WireText::fromBytes) in the Unix or the DOS form; false when it is not
// in that form. The entry's name and remoteName are both the name as listed.
bool parseUnixLine(const QString &line, RemoteEntry *entry);
bool parseDosLine(const QString &line, RemoteEntry *entry);
// A 14-digit FTP time stamp (extra characters such as fractions dropped) as UTC, or invalid.
QDateTime parseTimeval(const QString &text);
} // namespace FtpParsers
