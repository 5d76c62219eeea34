// Feeds the main window's worker-report slots at the pace of a fast loopback mirror of many
// small files (a progress report per 64 KiB chunk, a log line per file) and prints how long the
// GUI thread spends per report and how much memory the log pane holds.
//
//     gui-bench [files] [chunks-per-file]      default: 20000 files, 5 chunks each
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise, and keeps its settings
// in a temporary folder, so it never touches the user's own.

#include "mirror/MirrorResult.h"
#include "model/ProgramIdentity.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextDocument>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

struct Samples
{
    explicit Samples(size_t count)
    {
        // Touch every page up front, so that filling the samples does not show as memory growth.
        ns.resize(count);
        ns.clear();
    }

    std::vector<qint64> ns;

    void report(const char *what) const
    {
        if (ns.empty())
            return;
        std::vector<qint64> sorted = ns;
        std::sort(sorted.begin(), sorted.end());
        const auto at = [&sorted](double q) {
            return double(sorted[size_t(q * double(sorted.size() - 1))]) / 1000.0;
        };
        std::printf("%-16s %8zu reports   median %8.2f us   p99 %8.2f us   max %9.2f us\n", what,
                    sorted.size(), at(0.5), at(0.99), at(1.0));
    }
};

// The slots are private; the meta-object reaches them the way the worker's queued reports do.
qint64 timed(QObject *window, const char *slot, QGenericArgument a, QGenericArgument b = {},
             QGenericArgument c = {})
{
    QElapsedTimer clock;
    clock.start();
    QMetaObject::invokeMethod(window, slot, Qt::DirectConnection, a, b, c);
    return clock.nsecsElapsed();
}
} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ProgramIdentity::apply();
    QApplication::setQuitOnLastWindowClosed(false);

    const QStringList args = app.arguments();
    const int files = args.size() > 1 ? args.at(1).toInt() : 20000;
    const int chunks = args.size() > 2 ? args.at(2).toInt() : 5;
    constexpr qint64 chunk = 64 * 1024;

    QTemporaryDir home;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home.path());
    {
        QSettings seed(QSettings::IniFormat, QSettings::UserScope, ProgramIdentity::organisation(),
                       ProgramIdentity::application());
        seed.setValue(QStringLiteral("checkForUpdates"), false);
    }

    MainWindow window;
    window.show();
    app.processEvents();
    auto *log = window.findChild<QPlainTextEdit *>();
    const qint64 startKiB = residentKiB();

    Samples progress(size_t(files) * size_t(chunks));
    Samples lines{size_t(files)};
    qint64 capKiB = -1;
    QList<qint64> checkpoints;
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < files; ++i) {
        const QString file =
            QStringLiteral("recordings/2026/show_%1.mp3").arg(i, 6, 10, QLatin1Char('0'));
        const qint64 total = chunk * chunks;
        for (int c = 1; c <= chunks; ++c)
            progress.ns.push_back(timed(&window, "onWorkerProgress", Q_ARG(QString, file),
                                        Q_ARG(qint64, chunk * c), Q_ARG(qint64, total)));
        const QString line =
            QStringLiteral("Downloaded %1 (%2 KB) <ok> & done").arg(file).arg(total / 1024);
        lines.ns.push_back(timed(&window, "onWorkerLog", Q_ARG(QString, line), Q_ARG(int, 0)));
        // Let the window paint now and then, as it would between bursts of reports.
        if (i % 50 == 0)
            app.processEvents();
        if (i + 1 == 5000)
            capKiB = residentKiB();
        if ((i + 1) % 5000 == 0)
            checkpoints << residentKiB();
    }
    app.processEvents();
    const double seconds = double(wall.nsecsElapsed()) / 1e9;

    std::printf("Fed %d log lines and %d progress reports in %.2f s (including painting)\n", files,
                files * chunks, seconds);
    progress.report("progress report");
    lines.report("log line");
    std::printf("log pane: %d lines, %d characters\n", log->document()->blockCount(),
                log->document()->characterCount());
    std::printf("resident memory: %lld KiB at start, %lld KiB at the 5000-line cap\n",
                static_cast<long long>(startKiB), static_cast<long long>(capKiB));
    std::printf("resident memory every 5000 lines (KiB):");
    for (qint64 kib : checkpoints)
        std::printf(" %lld", static_cast<long long>(kib));
    std::printf("\n");
    return 0;
}
