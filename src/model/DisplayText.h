#pragma once

#include <QString>

// Text as the program shows it, in the window, the log and on a terminal.

// "%1 %2" with the singular noun for exactly one.
QString pluralCount(int n, const QString &singular, const QString &plural);

// Text from a server as it may be shown: every control character but the tab (C0, DEL, C1), the
// Unicode line and paragraph separators and the bidirectional controls become escapes such as
// "\x1b" and "\u202e", so a name or a reply can neither drive a terminal, nor start a line that
// looks like one of ours, nor show as another name. A byte of a name that was no UTF-8 shows as
// such an escape too. Line feeds stay when keepLineFeeds is set, for a caller that shows each
// line of a reply on its own.
QString printableText(const QString &text, bool keepLineFeeds = false);
