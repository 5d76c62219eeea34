#pragma once

#include <QByteArray>

// What the fuzz targets feed to the FTP client, shared with the test that replays their corpus.
namespace FtpFuzzFeeds {
// The bytes as an MLSD listing, a LIST listing, each line alone and as a time stamp.
void listing(const QByteArray &bytes);
// The bytes as everything a server sends on the control connection before hanging up; replies
// are read until the reader fails. Returns the number of complete replies read.
int replies(const QByteArray &bytes);
} // namespace FtpFuzzFeeds
