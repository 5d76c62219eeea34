#pragma once

#include "mirror/RunProgress.h"

#include <QString>
#include <QtGlobal>

// The one line quorvane-mirror keeps up to date on a terminal for the file in transfer and the
// run as a whole:
//
//     recording-0412.mp3  25% · file 12/340 · 48.0 MiB/1.2 GiB · 3.1 MiB/s · 6:20 left
//
// Width is counted in terminal columns: one for each grapheme (a letter with its accents is
// one), two for a wide one such as a CJK character or an emoji.
class ProgressLine
{
public:
    // The line for a file of total bytes (-1 when unknown) with done arrived, in a run whose
    // totals are run, in at most width columns. The name comes from the server and is made
    // printable. Where the line would not fit, the name is shortened in its middle, down to a
    // third of the width; beyond that the file's share goes first, then the time left and the
    // file count; for the run's bytes and rate the name shortens further, to a few columns,
    // before the rate and then the bytes go too.
    //
    // Before the run has found any file to fetch, the line shows the file alone, with its own
    // sizes, the run's rate and the file's time left:
    //
    //     recording-0412.mp3  12.4 MiB / 48.0 MiB  25%  3.1 MiB/s  0:11 left
    static QString text(const QString &name, qint64 done, qint64 total, const RunProgress &run,
                        int width);

    // The columns text takes on a terminal.
    static int columns(const QString &text);
    // Text in at most width columns: as it is when it fits, otherwise its start and end with an
    // ellipsis between, so that a numbered name and its extension both stay in sight.
    static QString elided(const QString &text, int width);
};
