/*
 * Runs one mirror pass or one connection test from the command line and turns its outcome into an
 * exit status. The arguments become a configuration, which a signal carries to a worker on its own
 * thread while the calling thread sits in the event loop. The worker's final report comes back to
 * that loop, sets the exit status and ends it, after which the worker is stopped and deleted. Stop
 * signals reach the worker through two atomics shared with the handler. Log lines go to standard
 * error, the summary or test result to standard output.
 */
#include "MirrorRunner.h"

#include "mirror/MirrorWorker.h"
#include "model/AppSettings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <atomic>
#include <csignal>
#include <cstdio>

namespace {

// The worker whose stop flag Ctrl-C and SIGTERM raise. Raising it is a lock-free atomic store,
// which is safe inside a signal handler.
std::atomic<MirrorWorker *> stopTarget{nullptr};
// Remembered as well, because a run clears its stop flag as it begins: a signal that arrives
// before that is raised again once the run has started.
std::atomic<bool> stopSignalled{false};
// A handler may interrupt the very thread that holds a lock, so the build stops where these
// atomics would need one.
static_assert(std::atomic<MirrorWorker *>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

// The flag is stored before the pointer is read, so a signal that finds no worker is still
// remembered.
extern "C" void onStopSignal(int)
{
    stopSignalled.store(true);
    if (MirrorWorker *worker = stopTarget.load())
        worker->requestStop();
}

void installStopHandlers()
{
#ifdef Q_OS_UNIX
    // SA_RESETHAND acts on each signal by itself: after one Ctrl-C, a first SIGTERM still comes
    // here. SA_RESTART resumes interrupted system calls, where it can, instead of letting them
    // fail with EINTR.
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // A second Ctrl-C ends the process the hard way, for a server that never answers.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A closed terminal or ssh session must not cut a download off half-way either.
    sigaction(SIGHUP, &action, nullptr);
#else
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
#endif
}

// The pointer is cleared first, so a signal that arrives between these steps finds null and not a
// worker about to be deleted.
void removeStopHandlers()
{
    stopTarget.store(nullptr);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
#ifdef Q_OS_UNIX
    std::signal(SIGHUP, SIG_DFL);
#endif
}

} // namespace

MirrorRunner::MirrorRunner(QObject *parent) : QObject(parent) {}

// Does nothing after a completed run(). Otherwise it ends the thread first, because Qt aborts the
// process when a running QThread is destroyed.
MirrorRunner::~MirrorRunner()
{
    stopWorker();
}

// Blocks until the work is done and returns the exit status. Bad arguments return before any
// thread exists. A QCoreApplication must have been created, since the event loop is its own.
int MirrorRunner::run(const QStringList &arguments)
{
    Options options;
    QString why;
    if (!parse(arguments, &options, &why)) {
        printLine(stderr, QStringLiteral("quorvane-mirror: ") + printableText(why));
        return BadUsage;
    }
    verbose = options.verbose;

    // Must come before the signals below, as it makes the connections that carry them. They are
    // queued to the worker's thread, so it does not matter if its event loop is not running yet.
    startWorker();
    if (options.test)
        Q_EMIT testConnectionRequested(options.config);
    else
        Q_EMIT startSyncRequested(options.config);
    // The worker's report is queued to this thread, so even one sent before this call is handled
    // inside the loop, where exit() takes effect.
    QCoreApplication::exec();
    stopWorker();
    return exitStatus;
}

// Returns false with the reason in why. The options may be partly filled by then, so the caller
// must not use them after a failure.
bool MirrorRunner::parse(const QStringList &arguments, Options *options, QString *why)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        tr("Mirrors one remote FTP or FTPS folder into a local folder, once."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("HOST"), tr("The FTP server."));
    parser.addPositionalArgument(QStringLiteral("REMOTE_DIR"), tr("The folder on the server."));
    parser.addPositionalArgument(QStringLiteral("LOCAL_DIR"), tr("The local mirror folder."));

    const QCommandLineOption port(QStringLiteral("port"), tr("Server port (21)."),
                                  QStringLiteral("N"), QStringLiteral("21"));
    const QCommandLineOption user(QStringLiteral("user"), tr("User name (anonymous)."),
                                  QStringLiteral("NAME"), QStringLiteral("anonymous"));
    const QCommandLineOption passwordFile(
        QStringLiteral("password-file"),
        tr("Read the password from the first line of FILE; '-' reads standard input."),
        QStringLiteral("FILE"));
    const QCommandLineOption tls(QStringLiteral("tls"), tr("Use explicit FTPS (AUTH TLS)."));
    const QCommandLineOption timeout(QStringLiteral("timeout"),
                                     tr("Limit of every network wait in seconds (30)."),
                                     QStringLiteral("SECONDS"), QStringLiteral("30"));
    const QCommandLineOption mode(QStringLiteral("mode"),
                                  tr("What to transfer: new-and-changed, new-only or full."),
                                  QStringLiteral("MODE"), QStringLiteral("new-and-changed"));
    const QCommandLineOption compare(
        QStringLiteral("compare"),
        tr("How to recognise a changed file: size-and-time, size or time."), QStringLiteral("HOW"),
        QStringLiteral("size-and-time"));
    const QCommandLineOption remove(QStringLiteral("delete"),
                                    tr("Delete local files that are gone from the server."));
    const QCommandLineOption noRecursive(QStringLiteral("no-recursive"),
                                         tr("Do not descend into sub-folders."));
    const QCommandLineOption exclude(QStringLiteral("exclude"),
                                     tr("Skip names matching the wildcard (repeatable)."),
                                     QStringLiteral("PATTERN"));
    const QCommandLineOption caFile(QStringLiteral("ca-file"),
                                    tr("Also trust the certificates in this PEM file."),
                                    QStringLiteral("PEM"));
    const QCommandLineOption verboseOption(QStringLiteral("verbose"),
                                           tr("Also print the FTP protocol exchange."));
    const QCommandLineOption test(QStringLiteral("test"),
                                  tr("Test the connection instead of mirroring."));
    const QCommandLineOption job(QStringLiteral("job"),
                                 tr("Run the stored job of this name instead."),
                                 QStringLiteral("NAME"));
    // The options that describe what a job stores. The list both registers them and, further down,
    // refuses them next to --job, so a new option of this kind belongs here.
    const QList<QCommandLineOption> jobOptions = {
        port, user, passwordFile, tls, timeout, mode, compare, remove, noRecursive, exclude};
    parser.addOptions(jobOptions);
    parser.addOptions({caFile, verboseOption, test, job});

    if (!parser.parse(arguments)) {
        *why = parser.errorText();
        return false;
    }
    // parse() only records these two options, unlike process(), so they are handled by hand. Both
    // calls end the process, and they come before the checks that would complain about missing
    // folders.
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(Succeeded);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();

    // These three are not in jobOptions and so work with --job as well. The certificates must be
    // in place before the worker opens a connection.
    options->verbose = parser.isSet(verboseOption);
    options->test = parser.isSet(test);
    if (parser.isSet(caFile) && !addTrustedCertificates(parser.value(caFile), why))
        return false;

    const QStringList positional = parser.positionalArguments();
    if (parser.isSet(job)) {
        if (!positional.isEmpty()) {
            *why = tr("--job takes no HOST, REMOTE_DIR or LOCAL_DIR.");
            return false;
        }
        // isSet() is true only for options given on the command line, so defaults such as port 21
        // do not count as a conflict.
        for (const QCommandLineOption &option : jobOptions) {
            if (parser.isSet(option)) {
                *why = tr("--%1 cannot be combined with --job; the stored job says it.")
                           .arg(option.names().constFirst());
                return false;
            }
        }
        return loadJob(parser.value(job), &options->config, why);
    }

    if (positional.size() != 3) {
        *why = tr("Expected HOST, REMOTE_DIR and LOCAL_DIR; see --help.");
        return false;
    }
    MirrorConfig &config = options->config;
    config.host = positional.at(0);
    config.remoteDir = positional.at(1);
    // Made absolute against the current folder and tidied: ../music given in /srv/data becomes
    // /srv/music.
    config.localDir = QDir::cleanPath(QFileInfo(positional.at(2)).absoluteFilePath());

    bool number = false;
    // Checked at full width before the cast to 16 bits, which would turn 65537 into port 1.
    const uint portValue = parser.value(port).toUInt(&number);
    if (!number || portValue == 0 || portValue > 65535) {
        *why = tr("--port needs a number from 1 to 65535.");
        return false;
    }
    config.port = quint16(portValue);
    // The upper limit also keeps the milliseconds within an int: 86400 seconds are 86400000 ms.
    const int seconds = parser.value(timeout).toInt(&number);
    if (!number || seconds <= 0 || seconds > 24 * 3600) {
        *why = tr("--timeout needs a number of seconds from 1 to 86400.");
        return false;
    }
    config.timeout = seconds * 1000;

    config.user = parser.value(user);
    if (parser.isSet(passwordFile) &&
        !readPassword(parser.value(passwordFile), &config.password, why))
        return false;
    config.useTls = parser.isSet(tls);

    // Compared exactly, so FULL is refused. The option's default is one of the accepted words and
    // takes the same path.
    const QString modeText = parser.value(mode);
    if (modeText == QLatin1String("new-and-changed")) {
        config.syncMode = NewAndChanged;
    } else if (modeText == QLatin1String("new-only")) {
        config.syncMode = NewOnly;
    } else if (modeText == QLatin1String("full")) {
        config.syncMode = FullSync;
    } else {
        *why = tr("--mode must be new-and-changed, new-only or full.");
        return false;
    }
    const QString compareText = parser.value(compare);
    if (compareText == QLatin1String("size-and-time")) {
        config.compareBy = SizeAndTime;
    } else if (compareText == QLatin1String("size")) {
        config.compareBy = SizeOnly;
    } else if (compareText == QLatin1String("time")) {
        config.compareBy = TimeOnly;
    } else {
        *why = tr("--compare must be size-and-time, size or time.");
        return false;
    }
    config.deleteExtraneous = parser.isSet(remove);
    config.recursive = !parser.isSet(noRecursive);
    // Collects the pattern of every --exclude in the order given; value() would return only the
    // last.
    config.excludes = parser.values(exclude);
    // A pattern that matches nothing would leave unprotected what the user meant to keep.
    const QString invalid = firstInvalidWildcard(config.excludes);
    if (!invalid.isEmpty()) {
        *why = tr("--exclude '%1' is not a valid wildcard.").arg(invalid);
        return false;
    }
    return true;
}

// Takes the first job whose name matches exactly, including case. When that job is not runnable
// the search ends there, and config is left untouched.
bool MirrorRunner::loadJob(const QString &name, MirrorConfig *config, QString *why) const
{
    AppSettings settings;
    settings.load();
    for (const SyncJob &job : std::as_const(settings.jobs)) {
        if (job.name != name)
            continue;
        if (!job.isRunnable(why))
            return false;
        *config = job.config;
        return true;
    }
    *why = tr("There is no job named '%1'.").arg(name);
    return false;
}

bool MirrorRunner::readPassword(const QString &file, QString *password, QString *why)
{
    QFile source;
    // The comma expression sets the file name before it opens the file; standard input needs no
    // name.
    const bool opened = file == QLatin1String("-")
                            ? source.open(stdin, QIODevice::ReadOnly)
                            : (source.setFileName(file), source.open(QIODevice::ReadOnly));
    if (!opened) {
        *why = tr("Cannot read the password file '%1': %2").arg(file, source.errorString());
        return false;
    }
    // Only line endings are cut off, so spaces at the end remain part of the password. An empty
    // file gives an empty password and still succeeds.
    QByteArray line = source.readLine();
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    *password = QString::fromUtf8(line);
    return true;
}

// Changes the default for the whole process, but only for sockets created afterwards. A file
// without a readable certificate is an error and leaves the default as it was.
bool MirrorRunner::addTrustedCertificates(const QString &file, QString *why)
{
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(file, QSsl::Pem);
    if (certificates.isEmpty()) {
        *why = tr("No certificate could be read from '%1'.").arg(file);
        return false;
    }
    // Every socket copies the default configuration, so this reaches the control and the data
    // connections alike. Setting the list explicitly stops the system roots from loading on
    // demand, hence they are added first.
    QSslConfiguration defaults = QSslConfiguration::defaultConfiguration();
    defaults.setCaCertificates(QSslConfiguration::systemCaCertificates() + certificates);
    QSslConfiguration::setDefaultConfiguration(defaults);
    return true;
}

void MirrorRunner::startWorker()
{
    // Queued signals copy their arguments and look the types up by name, which needs this
    // registration.
    qRegisterMetaType<MirrorConfig>("MirrorConfig");
    qRegisterMetaType<MirrorResult>("MirrorResult");
    // Created without a parent, because Qt does not move an object that has one to another thread.
    // stopWorker() deletes it.
    worker = new MirrorWorker;
    worker->moveToThread(&workerThread);
    connect(this, &MirrorRunner::startSyncRequested, worker, &MirrorWorker::runSync);
    connect(this, &MirrorRunner::testConnectionRequested, worker, &MirrorWorker::testConnection);
    // Lines are printed on the worker thread as they come: a queued hop per protocol line would
    // cost a thread wake-up each, and printing needs nothing from this thread. The stop check
    // is as thread-safe.
    connect(
        worker, &MirrorWorker::log, worker,
        [this](const QString &message, int level) { onLog(message, level); }, Qt::DirectConnection);
    // Each status change is a chance to raise a remembered stop again, which the worker then sees
    // on its own thread.
    connect(
        worker, &MirrorWorker::statusChanged, worker,
        [this] {
            if (stopSignalled.load())
                worker->requestStop();
        },
        Qt::DirectConnection);
    // This object stays on the thread that created it, so both reports are queued to that thread's
    // event loop.
    connect(worker, &MirrorWorker::finished, this, &MirrorRunner::onFinished);
    connect(worker, &MirrorWorker::testFinished, this, &MirrorRunner::onTestFinished);
    // The handlers go in once there is a worker for them to find, and the thread starts last, when
    // every connection is made.
    stopTarget.store(worker);
    installStopHandlers();
    workerThread.start();
}

// Called by run() and again by the destructor; the null pointer makes the second call harmless.
void MirrorRunner::stopWorker()
{
    if (!worker)
        return;
    removeStopHandlers();
    // quit() takes effect only when the worker's current slot returns, so the stop flag is raised
    // first to make a running sync end early. The worker is deleted after wait(), when nothing can
    // be running in it any more.
    worker->requestStop();
    workerThread.quit();
    workerThread.wait();
    delete worker;
    worker = nullptr;
}

// Runs on the worker's thread. It can read verbose without a lock because run() sets it before
// that thread starts.
void MirrorRunner::onLog(const QString &message, int level) const
{
    if (level == Detail && !verbose)
        return;
    printError(message);
}

// The reason for a failure goes to standard error with a time stamp, while the summary is printed
// in either case. The status is stored as well as passed to exit(), since run() returns the stored
// one.
void MirrorRunner::onFinished(const MirrorResult &result)
{
    if (!result.ok && !result.message.isEmpty())
        printError(result.message);
    printLine(stdout, printableText(runSummary(result)));
    exitStatus = result.ok ? Succeeded : Failed;
    QCoreApplication::exit(exitStatus);
}

// The message goes to standard output whether the test passed or not; only the exit status tells
// the two apart.
void MirrorRunner::onTestFinished(bool ok, const QString &message)
{
    printLine(stdout, printableText(message));
    exitStatus = ok ? Succeeded : Failed;
    QCoreApplication::exit(exitStatus);
}

void MirrorRunner::printError(const QString &text)
{
    // Names and replies come from the server: none of their bytes may drive the terminal, and
    // each further line of a multi-line reply is indented, so that only a line of ours can start
    // with a time stamp.
    const QString lines =
        printableText(text, true).replace(QLatin1Char('\n'), QLatin1String("\n    "));
    printLine(stderr,
              QLatin1Char('[') +
                  QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                  QLatin1String("] ") + lines);
}

void MirrorRunner::printLine(FILE *stream, const QString &text)
{
    // The line break is part of the single write, so lines printed from the worker's thread and
    // from this one do not mix. The flush shows each line at once even when the output is a pipe
    // or a file.
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}
