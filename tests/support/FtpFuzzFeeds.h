#pragma once

#include "ftp/FtpParsers.h"

#include <QByteArray>
#include <QString>

// What the fuzz targets feed to the FTP client, shared with the test that replays their corpus.
namespace FtpFuzzFeeds {
// The bytes as an MLSD listing, a LIST listing, each line alone and as a time stamp. Defined
// here so that the listing target links the parsers alone, without the client and its sockets.
inline void listing(const QByteArray &bytes)
{
    (void)FtpParsers::parseMlsd(bytes);
    (void)FtpParsers::parseList(bytes);
    const QString text = QString::fromUtf8(bytes);
    (void)FtpParsers::parseTimeval(text);
    FtpEntry entry;
    (void)FtpParsers::parseUnixLine(text, &entry);
    (void)FtpParsers::parseDosLine(text, &entry);
}

// The bytes as everything a server sends on the control connection before hanging up, parsed
// line by line into replies until one grows too long. Returns the number of complete replies.
int replies(const QByteArray &bytes);
} // namespace FtpFuzzFeeds
