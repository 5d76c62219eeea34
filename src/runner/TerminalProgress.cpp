#include "TerminalProgress.h"

#include "ProgressLine.h"

#include <QByteArray>

#ifdef Q_OS_UNIX
#include <sys/ioctl.h>
#include <unistd.h>
#else
// clang-format off
#include <io.h>
#include <windows.h>
// clang-format on
#endif

namespace {

// About ten redraws a second read as smooth and cost the terminal next to nothing.
constexpr qint64 redrawIntervalMs = 100;

bool standardErrorIsTerminal()
{
#ifdef Q_OS_UNIX
    return isatty(STDERR_FILENO) == 1;
#else
    return _isatty(_fileno(stderr)) != 0;
#endif
}

// Asked at each redraw rather than on SIGWINCH: one system call ten times a second is nothing,
// and it needs no handler that would have to hand the news across threads.
int terminalColumns()
{
#ifdef Q_OS_UNIX
    winsize size = {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
#else
    CONSOLE_SCREEN_BUFFER_INFO info = {};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) &&
        info.srWindow.Right > info.srWindow.Left)
        return info.srWindow.Right - info.srWindow.Left + 1;
#endif
    return 80;
}

// A line that reaches the last column leaves some terminals at the start of the next row, where
// the carriage return of the next redraw would no longer find it.
int lineWidth(int terminal)
{
    return terminal - 1;
}

#ifdef Q_OS_WIN
// The console the stream writes to, if it is one.
HANDLE consoleOf(FILE *stream)
{
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode))
        return nullptr;
    return handle;
}
#endif

void write(FILE *stream, const QString &text)
{
#ifdef Q_OS_WIN
    // A console shows bytes in its own code page, which is seldom UTF-8, so it gets the text
    // itself; files and pipes get UTF-8 as everywhere else.
    if (const HANDLE console = consoleOf(stream)) {
        std::fflush(stream);
        DWORD written = 0;
        WriteConsoleW(console, reinterpret_cast<const wchar_t *>(text.utf16()), DWORD(text.size()),
                      &written, nullptr);
        return;
    }
#endif
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

void TerminalProgress::enable(bool wanted)
{
    const QMutexLocker lock(&mutex);
    shown = wanted && standardErrorIsTerminal();
}

bool TerminalProgress::isShown() const
{
    const QMutexLocker lock(&mutex);
    return shown;
}

void TerminalProgress::print(FILE *stream, const QString &text)
{
    const QMutexLocker lock(&mutex);
    hide();
    write(stream, text + QLatin1Char('\n'));
    if (shown && active)
        draw();
}

void TerminalProgress::setFile(const QString &name, qint64 bytesDone, qint64 bytesTotal)
{
    const QMutexLocker lock(&mutex);
    if (!shown)
        return;
    const bool fresh = !name.isEmpty() && (name != file || !active);
    if (!name.isEmpty())
        file = name;
    if (file.isEmpty() || (!fresh && !active))
        return;
    done = bytesDone;
    total = bytesTotal;
    active = true;
    // A new file is drawn at once, so that even a short download shows its line, and so is the
    // last byte of one.
    const bool complete = total >= 0 && done >= total;
    if (fresh || complete || sinceDraw.hasExpired(redrawIntervalMs))
        draw();
    if (complete)
        active = false;
}

void TerminalProgress::setRate(double bytesPerSecond)
{
    const QMutexLocker lock(&mutex);
    run.rate = bytesPerSecond;
}

void TerminalProgress::setRun(const RunProgress &progress)
{
    const QMutexLocker lock(&mutex);
    run = progress;
}

QString TerminalProgress::rewind(int drawnColumns, int terminalColumns)
{
    // Terminals that rewrap their lines as they narrow (most of today's) move the old line's
    // tail onto rows of its own, and the cursor with it.
    const int rowsAbove = drawnColumns > 0 ? (drawnColumns - 1) / qMax(terminalColumns, 1) : 0;
    if (rowsAbove == 0)
        return QStringLiteral("\r");
    return QStringLiteral("\x1b[%1A\r\x1b[J").arg(rowsAbove);
}

void TerminalProgress::finish()
{
    const QMutexLocker lock(&mutex);
    hide();
    shown = false;
    active = false;
}

void TerminalProgress::draw()
{
    const int terminal = terminalColumns();
    const int width = lineWidth(terminal);
    const QString line = ProgressLine::text(file, done, total, run, width);
    const int columns = ProgressLine::columns(line);
    const QString start = rewind(drawn ? drawnColumns : 0, terminal);
    // Blanks rather than an erase sequence where the line stayed on its row, so that any
    // terminal shows the line right.
    const bool stayed = start == QLatin1String("\r");
    const int leftOver = stayed ? qMax(qMin(drawnColumns, width) - columns, 0) : 0;
    write(stderr, start + line + QString(leftOver, QLatin1Char(' ')));
    drawnColumns = columns;
    drawn = true;
    sinceDraw.start();
}

void TerminalProgress::hide()
{
    if (!drawn)
        return;
    const int terminal = terminalColumns();
    const QString start = rewind(drawnColumns, terminal);
    const int blanks = start == QLatin1String("\r") ? qMin(drawnColumns, lineWidth(terminal)) : 0;
    write(stderr, start + QString(blanks, QLatin1Char(' ')) + QLatin1Char('\r'));
    drawnColumns = 0;
    drawn = false;
}
