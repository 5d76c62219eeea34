#pragma once

#include "ftp/FtpParsers.h"
#include "ftp/WireText.h"

#include <QByteArray>
#include <QString>
#include <cstdlib>

// What the fuzz targets feed to the FTP client, shared with the test that replays their corpus.
namespace FtpFuzzFeeds {
// The bytes as an MLSD listing, a LIST listing, each line alone and as a time stamp, read back
// as the server's bytes. Defined here so that the listing target links the parsers alone, without
// the client and its sockets. Aborts when the bytes do not come back as they were sent.
inline void listing(const QByteArray &bytes)
{
    (void)FtpParsers::parseMlsd(bytes);
    (void)FtpParsers::parseList(bytes, nullptr, QStringLiteral("Shift_JIS"));
    const QString text = WireText::fromBytes(bytes);
    if (WireText::toBytes(text) != bytes)
        std::abort();
    (void)FtpParsers::parseTimeval(text);
    RemoteEntry entry;
    (void)FtpParsers::parseUnixLine(text, &entry);
    (void)FtpParsers::parseDosLine(text, &entry);
}

// The bytes as everything a server sends on the control connection before hanging up, parsed
// line by line into replies until one grows too long. Returns the number of complete replies.
int replies(const QByteArray &bytes);
} // namespace FtpFuzzFeeds
