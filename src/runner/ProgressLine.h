#pragma once

#include <QString>
#include <QtGlobal>

// The one line quorvane-mirror keeps up to date on a terminal for the file in transfer:
//
//     recording-0412.mp3  12.4 MB / 48.0 MB  25%  3.1 MB/s  0:11 left
//
// Width is counted in terminal columns: one for each grapheme (a letter with its accents is
// one), two for a wide one such as a CJK character or an emoji.
class ProgressLine
{
public:
    // The line for a file of total bytes (-1 when unknown) with done arrived, at a rate in bytes
    // a second (0 or less when not known yet), in at most width columns. The name comes from the
    // server and is made printable. Where the line would not fit, the name is shortened in its
    // middle, down to a third of the width; beyond that the sizes go first, then the rate, then
    // the time left.
    static QString text(const QString &name, qint64 done, qint64 total, double bytesPerSecond,
                        int width);

    // The columns text takes on a terminal.
    static int columns(const QString &text);
    // Text in at most width columns: as it is when it fits, otherwise its start and end with an
    // ellipsis between, so that a numbered name and its extension both stay in sight.
    static QString elided(const QString &text, int width);
};
