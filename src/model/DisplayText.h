#pragma once

#include <QString>

// Text as the program shows it, in the window, the log and on a terminal.

// "%1 %2" with the singular noun for exactly one.
QString pluralCount(int n, const QString &singular, const QString &plural);

// Sizes everywhere are counted in units of 1024 bytes and named so (KiB, MiB, GiB, TiB), the
// unit the stored rate limit has always meant. A byte count as "512 B", "1.5 KiB", "3.0 MiB" or
// "1.2 GiB", with one decimal and a decimal point whatever the locale.
QString transferSizeText(qint64 bytes);
// A rate in bytes a second as "3.1 MiB/s"; "0 B/s" for none.
QString transferRateText(double bytesPerSecond);
// A duration in whole seconds as "0:12", "6:20" or "1:23:54".
QString durationText(qint64 seconds);

// Text from a server as it may be shown: every control character but the tab (C0, DEL, C1), the
// Unicode line and paragraph separators and the bidirectional controls become escapes such as
// "\x1b" and "\u202e", so a name or a reply can neither drive a terminal, nor start a line that
// looks like one of ours, nor show as another name. A byte of a name that was no UTF-8 shows as
// such an escape too. Line feeds stay when keepLineFeeds is set, for a caller that shows each
// line of a reply on its own.
QString printableText(const QString &text, bool keepLineFeeds = false);
