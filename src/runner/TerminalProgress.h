#pragma once

#include "mirror/RunProgress.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QString>
#include <cstdio>

// Standard output and standard error as quorvane-mirror writes them. When standard error is a
// terminal, it also carries the progress line of the file in transfer as its last line, updated
// in place; every other line is written above it, never into it.
//
// Log lines are printed on the worker's thread as they come, the progress may arrive on whatever
// thread the worker reports from, and the summary is printed on the main thread; so one mutex
// guards every write and the line's state. Handing all output to one thread instead would put a
// thread hop on each protocol line and tie the output to how the worker spreads its transfers;
// an uncontended lock costs far less than the write it guards.
class TerminalProgress
{
public:
    // Shows the line from now on when wanted and standard error is a terminal; otherwise every
    // write goes out exactly as it is given.
    void enable(bool wanted);
    bool isShown() const;

    // Writes text and a line feed to stream, above the progress line.
    void print(FILE *stream, const QString &text);
    // The file in transfer; an empty name keeps the last one given.
    void setFile(const QString &name, qint64 done, qint64 total);
    void setRate(double bytesPerSecond);
    // The run's totals, shown with the file from the next redraw on.
    void setRun(const RunProgress &progress);
    // What brings the cursor back to the start of a line drawn drawnColumns wide, now that the
    // terminal is terminalColumns wide: a carriage return, or, where the terminal has narrowed
    // so that it wrapped the line over rows, a move up to its first row and an erase of the rest
    // of the screen.
    static QString rewind(int drawnColumns, int terminalColumns);
    // Clears the line for good, before the run's last words.
    void finish();

private:
    void draw();
    void hide();

    mutable QMutex mutex;
    bool shown = false;
    // A file's line is drawn while active; a finished file's stays until the next write.
    bool active = false;
    int drawnColumns = 0;
    bool drawn = false;
    QString file;
    qint64 done = 0;
    qint64 total = -1;
    RunProgress run;
    QElapsedTimer sinceDraw;
};
