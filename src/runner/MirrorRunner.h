#pragma once

// src/runner: the library behind the headless runner quorvane-mirror: the command line and the
// run (MirrorRunner, on the main thread, driving a MirrorWorker on a thread of its own), the
// terminal's output (TerminalProgress, callable from any thread) and the progress line's text
// (ProgressLine). src/app holds only the two programs' entry points and their images.

#include "TerminalProgress.h"
#include "mirror/MirrorResult.h"
#include "model/SyncJob.h"

#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>

class MirrorWorker;
class QCommandLineOption;
class QCommandLineParser;
struct UrlTarget;

// The headless runner behind quorvane-mirror: reads the command line into one MirrorConfig (or
// takes a stored job), runs it through a MirrorWorker on a worker thread exactly as the window
// does, and turns the outcome into output and an exit status.
class MirrorRunner : public QObject
{
    Q_OBJECT
public:
    enum ExitStatus
    {
        Succeeded = 0,
        Failed = 1,    // the run failed or was stopped
        BadUsage = 2,  // bad options, or a job that does not exist or cannot run
        Incomplete = 3 // the run finished, but skipped entries of the server it could not take
    };

    // From this call until the process ends, Ctrl-C, SIGTERM and SIGHUP stop the run, or the
    // run about to begin, instead of ending the process; the same signal a second time ends it
    // at once. Called first thing in main, so no signal finds the program without them.
    static void installStopHandlers();

    explicit MirrorRunner(QObject *parent = nullptr);
    ~MirrorRunner() override;

    // Parses the arguments, runs the mirror or the test in the application's event loop and
    // returns the process exit status.
    int run(const QStringList &arguments);

Q_SIGNALS:
    void startSyncRequested(const MirrorConfig &config);
    void previewRequested(const MirrorConfig &config);
    void testConnectionRequested(const MirrorConfig &config);

private:
    struct Options
    {
        MirrorConfig config;
        bool verbose = false;
        bool test = false;
        bool preview = false;
        bool progress = true;
        QString help; // set for --help, which runs nothing
    };
    // False on bad usage, with the sentence for the user in *why.
    [[nodiscard]] bool parse(const QStringList &arguments, Options *options, QString *why);
    [[nodiscard]] bool parseStoredJob(const QCommandLineParser &parser,
                                      const QList<QCommandLineOption> &jobOptions,
                                      const QString &name, MirrorConfig *config, QString *why);
    [[nodiscard]] static bool parseJobOptions(const QCommandLineParser &parser,
                                              MirrorConfig *config, QString *why);
    [[nodiscard]] static bool parseSecurity(const QCommandLineParser &parser, MirrorConfig *config,
                                            QString *why);
    // Takes the URL's protocol where no flag names one; false when an option says otherwise
    // than the URL.
    [[nodiscard]] static bool agreesWithUrl(const QCommandLineParser &parser, const UrlTarget &url,
                                            MirrorConfig *config, QString *why);
    [[nodiscard]] static bool parseKeyFile(const QCommandLineParser &parser, MirrorConfig *config,
                                           QString *why);
    [[nodiscard]] static bool parseAcceptedHostKey(const QCommandLineParser &parser,
                                                   MirrorConfig *config, QString *why);
    // Warns of a settings file that did not read cleanly, which it never writes.
    [[nodiscard]] bool loadJob(const QString &name, MirrorConfig *config, QString *why);
    [[nodiscard]] static bool readPassword(const QString &file, QString *password, QString *why);
    [[nodiscard]] static bool addTrustedCertificates(const QString &file, QString *why);

    void startWorker();
    void stopWorker();
    // Runs on the worker thread.
    void onLog(const QString &message, LogLevel level);
    void onFinished(const MirrorResult &result);
    void onTestFinished(bool ok, const QString &message);
    // Whether a warning or an error of the log said message already.
    bool wasPrinted(const QString &message);
    // The last line on standard output: the summary of the run or the preview, marked when the
    // run failed or was stopped.
    static QString summaryLine(const MirrorResult &result);

    // A log line, stamped and made printable, on standard error.
    void printError(const QString &text);
    // Writes text as it is; the caller has made it printable.
    void printLine(FILE *stream, const QString &text);
    // A preview's changes, one line each: "download /pub/a.mp3 (new, 1.5 MiB)".
    void printPlan(const QList<PlannedChange> &plan);

    TerminalProgress terminal;
    QThread workerThread;
    MirrorWorker *worker = nullptr;
    bool verbose = false;
    int exitStatus = Failed;
    QMutex printedLock; // the log's lines come from the run's threads
    QSet<QString> printedProblems;
};
