/*
 * Runs one mirror job, preview or connection test from the command line and turns its outcome into
 * an exit status. run() parses the arguments into a MirrorConfig, starts a worker on a thread of
 * its own, hands it the configuration by signal and waits in the event loop until onFinished() or
 * onTestFinished() sets the status. Log and progress signals are handled on the thread that sends
 * them, results on the thread that called run(). Stop signals reach the worker through two
 * atomics, so the order in which startWorker() and stopWorker() touch these matters.
 */
#include "MirrorRunner.h"

#include "ftp/TlsTrust.h"
#include "ftp/WireText.h"
#include "mirror/MirrorWorker.h"
#include "model/AppSettings.h"
#include "model/DisplayText.h"
#include "model/JobChoices.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QUrl>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <limits>

namespace {

// The worker whose stop flag Ctrl-C and SIGTERM raise. Raising it is a lock-free atomic store,
// which is safe inside a signal handler.
std::atomic<MirrorWorker *> stopTarget{nullptr};
// Remembered as well, for a signal that arrives before there is a worker to stop.
std::atomic<bool> stopSignalled{false};
// A signal handler may use only atomics that take no lock: it could interrupt the very code that
// holds the lock and wait for it for ever. A platform without such atomics fails here, at compile
// time.
static_assert(std::atomic<MirrorWorker *>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

extern "C" void onStopSignal(int)
{
    // Flag first, then target, the reverse of startWorker(), which stores the target and then
    // reads the flag. With the default sequentially consistent order at least one side sees what
    // the other stored; with either pair swapped, a stop arriving between the two steps could be
    // missed by both.
    stopSignalled.store(true);
    if (MirrorWorker *worker = stopTarget.load())
        worker->requestStop();
}

// Starts the thread with the stop signals blocked in it, and so in the threads it starts. The
// handler then only ever runs on this thread, interrupting it, never beside it, so the worker it
// stops cannot be deleted under it.
void startWithoutStopSignals(QThread *thread)
{
#ifdef Q_OS_UNIX
    // This set has to name the same signals that installStopHandlers() handles. One left out could
    // be delivered on the worker's thread, where the handler would run beside stopWorker() on this
    // one.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    sigset_t previous;
    // A new thread inherits the signal mask of the thread that starts it, so the mask is set
    // before start() and put back right after. A signal that arrives in between stays pending and
    // is delivered once the old mask is back, so it is not lost.
    pthread_sigmask(SIG_BLOCK, &stops, &previous);
    thread->start();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
#else
    thread->start();
#endif
}

} // namespace

void MirrorRunner::installStopHandlers()
{
#ifdef Q_OS_UNIX
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // A second Ctrl-C ends the process the hard way, for a server that never answers.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    // SA_RESETHAND works per signal: after one Ctrl-C only SIGINT is back to its default action,
    // while a first SIGTERM still asks for an orderly stop. SA_RESTART lets system calls that the
    // handler interrupted go on instead of failing with EINTR.
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A closed terminal or ssh session must not cut a download off half-way either.
    sigaction(SIGHUP, &action, nullptr);
#else
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
#endif
}

MirrorRunner::MirrorRunner(QObject *parent) : QObject(parent) {}

MirrorRunner::~MirrorRunner()
{
    // Does nothing after a run() that came to its end, as that has stopped the worker already.
    // Otherwise the thread is joined here, while the terminal, the lock and the other members its
    // direct connections use still exist.
    stopWorker();
}

int MirrorRunner::run(const QStringList &arguments)
{
    // Bad arguments, a missing job and an unreadable password file all end here with BadUsage,
    // before a thread is started or a connection tried.
    Options options;
    QString why;
    if (!parse(arguments, &options, &why)) {
        printLine(stderr, QStringLiteral("quorvane-mirror: ") + printableText(why));
        return BadUsage;
    }
    if (!options.help.isEmpty()) {
        std::fputs(options.help.toLocal8Bit().constData(), stdout);
        return Succeeded;
    }
    verbose = options.verbose;
    // Has to come before startWorker(), which connects the progress signals only when the terminal
    // says the progress line is shown.
    terminal.enable(options.progress);

    startWorker();
    // The worker lives in another thread, so the signal is queued and this returns at once. A test
    // wins over a preview when both --test and --dry-run are given.
    if (options.test)
        Q_EMIT testConnectionRequested(options.config);
    else if (options.preview)
        Q_EMIT previewRequested(options.config);
    else
        Q_EMIT startSyncRequested(options.config);
    // The worker's result comes back as a queued call, so even a run that ends before exec() is
    // entered is handled inside it, and the exit() of onFinished() or onTestFinished() is not
    // lost. The status is read from exitStatus afterwards, not from what exec() returns.
    QCoreApplication::exec();
    stopWorker();
    return exitStatus;
}

// What a URL given as the HOST says; port -1 and an empty user or path where it says nothing.
struct UrlTarget
{
    Security security = Security::PlainFtp;
    QString host;
    QString user;
    QString path;
    int port = -1;
};

namespace {

// The command-line names of the table's values, as "a, b or c".
template <typename Value> QString alternatives(const QList<Choice<Value>> &choices)
{
    // Needs at least one choice in the table, since takeLast() must not be called on an empty
    // list. Three names give "a, b or c", two give "a or b", and one stands alone.
    QStringList names = optionNames(choices);
    const QString last = names.takeLast();
    return names.isEmpty()
               ? last
               : MirrorRunner::tr("%1 or %2").arg(names.join(QStringLiteral(", ")), last);
}

QList<QCommandLineOption> securityFlags()
{
    QList<QCommandLineOption> flags;
    // A choice with an empty option name has no flag of its own; it is what parseSecurity() or a
    // URL can still select.
    for (const SecurityChoice &choice : securityChoices()) {
        if (!choice.option.isEmpty())
            flags << QCommandLineOption(choice.option, MirrorRunner::tr(choice.optionHelp));
    }
    return flags;
}

// Reads text ("sftp://user@host:2222/path", percent-encoded, an IPv6 host in brackets) into
// *target; false, with *why, for a URL this program cannot take.
bool readUrl(const QString &text, UrlTarget *target, QString *why)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const QList<QPair<QString, Security>> schemes{{QStringLiteral("ftp"), Security::PlainFtp},
                                                  {QStringLiteral("ftps"), Security::ExplicitFtps},
                                                  {QStringLiteral("sftp"), Security::Sftp}};
    const auto known = std::find_if(schemes.cbegin(), schemes.cend(),
                                    [&](const auto &entry) { return entry.first == scheme; });
    if (!url.isValid() || url.host().isEmpty() || known == schemes.cend()) {
        *why = MirrorRunner::tr("'%1' is no ftp://, ftps:// or sftp:// URL with a host.").arg(text);
        return false;
    }
    // Anyone who lists the machine's processes would read it.
    if (!url.password().isEmpty()) {
        *why = MirrorRunner::tr("The URL holds a password, which the command line would show to "
                                "every user of this machine; give it with --password-file.");
        return false;
    }
    target->security = known->second;
    // Fully decoded, so that a user written as me%40home reaches the server as me@home, and a
    // folder with %20 in it is looked for with a real blank.
    target->host = url.host(QUrl::FullyDecoded);
    target->user = url.userName(QUrl::FullyDecoded);
    target->path = url.path(QUrl::FullyDecoded);
    // Stays -1 when the URL names no port; parseJobOptions() then falls back to the default port
    // of the chosen security.
    target->port = url.port();
    return true;
}

// The command line's options, declared once: the parser learns them from here, and --job refuses
// every one of jobOptions().
struct RunnerOptions
{
    // The parser finds options by name, so each method can make a RunnerOptions of its own and ask
    // with that. value() gives the default declared here when the option is not set. For the port,
    // 21 then merely passes the range check: parseJobOptions() uses it only when --port was really
    // given, else the URL's port or defaultPort().
    QCommandLineOption port{QStringLiteral("port"),
                            MirrorRunner::tr("Server port (21; 990 with --tls-implicit; 22 with "
                                             "--sftp)."),
                            QStringLiteral("N"), QStringLiteral("21")};
    QCommandLineOption user{QStringLiteral("user"), MirrorRunner::tr("User name (anonymous)."),
                            QStringLiteral("NAME"), QStringLiteral("anonymous")};
    QCommandLineOption passwordFile{
        QStringLiteral("password-file"),
        MirrorRunner::tr("Read the password from the first line of FILE; '-' reads standard "
                         "input."),
        QStringLiteral("FILE")};
    // A flag for each protocol and security but the default, in the table's order.
    QList<QCommandLineOption> security = securityFlags();
    QCommandLineOption keyFile{
        QStringLiteral("key-file"),
        MirrorRunner::tr("SFTP: log in with the private key in FILE (and the SSH agent's keys, "
                         "and the password)."),
        QStringLiteral("FILE")};
    QCommandLineOption passphraseFile{
        QStringLiteral("passphrase-file"),
        MirrorRunner::tr("SFTP: read the key file's passphrase from the first line of FILE; '-' "
                         "reads standard input."),
        QStringLiteral("FILE")};
    QCommandLineOption acceptHostKey{
        QStringLiteral("accept-host-key"),
        MirrorRunner::tr("SFTP: trust the server's key, unknown so far, when its fingerprint is "
                         "this one (SHA256:..., as ssh-keygen -l shows it), and remember it."),
        QStringLiteral("FINGERPRINT")};
    QCommandLineOption timeout{QStringLiteral("timeout"),
                               MirrorRunner::tr("Limit of every network wait in seconds (30)."),
                               QStringLiteral("SECONDS"), QStringLiteral("30")};
    // The default is whatever stands first in the table, here and for --compare, so reordering a
    // table changes what a command line without the option does.
    QCommandLineOption mode{
        QStringLiteral("mode"),
        MirrorRunner::tr("What to transfer: %1; %2 when not given.")
            .arg(alternatives(syncModeChoices()), syncModeChoices().constFirst().option),
        QStringLiteral("MODE"), syncModeChoices().constFirst().option};
    QCommandLineOption compare{
        QStringLiteral("compare"),
        MirrorRunner::tr("How to recognise a changed file: %1; %2 when "
                         "not given.")
            .arg(alternatives(compareByChoices()), compareByChoices().constFirst().option),
        QStringLiteral("HOW"), compareByChoices().constFirst().option};
    // The member cannot be called delete, which is a C++ keyword; the option itself is --delete.
    QCommandLineOption remove{
        QStringLiteral("delete"),
        MirrorRunner::tr("Delete local files that are gone from the server.")};
    QCommandLineOption maxDelete{
        QStringLiteral("max-delete"),
        MirrorRunner::tr("Delete nothing when the run would delete more than N files (0: no "
                         "limit)."),
        QStringLiteral("N"), QStringLiteral("0")};
    QCommandLineOption allowMassDelete{
        QStringLiteral("allow-mass-delete"),
        MirrorRunner::tr("Let a folder of ten or more entries lose more than half of them.")};
    QCommandLineOption noRecursive{QStringLiteral("no-recursive"),
                                   MirrorRunner::tr("Do not descend into sub-folders.")};
    QCommandLineOption parallel{
        QStringLiteral("parallel"),
        MirrorRunner::tr("Simultaneous transfers, each over a connection of its own (1 to 10; 4)."),
        QStringLiteral("N"), QStringLiteral("4")};
    QCommandLineOption limitRate{
        QStringLiteral("limit-rate"),
        MirrorRunner::tr(
            "Limit all downloads together to RATE, in KiB/s (1 KiB = 1024 bytes) or "
            "with a K or M suffix, as in 200, 500K or 1.5M; 0, the default, for none."),
        QStringLiteral("RATE"), QStringLiteral("0")};
    QCommandLineOption encoding{
        QStringLiteral("encoding"),
        MirrorRunner::tr("Read server names that are not UTF-8 in this encoding, such as "
                         "ISO-8859-15 or Shift_JIS; auto, the default, reads them as "
                         "Windows-1252."),
        QStringLiteral("NAME"), QStringLiteral("auto")};
    QCommandLineOption exclude{QStringLiteral("exclude"),
                               MirrorRunner::tr("Skip names matching the wildcard (repeatable)."),
                               QStringLiteral("PATTERN")};
    QCommandLineOption caFile{QStringLiteral("ca-file"),
                              MirrorRunner::tr("Also trust the certificates in this PEM file."),
                              QStringLiteral("PEM")};
    QCommandLineOption verbose{QStringLiteral("verbose"),
                               MirrorRunner::tr("Also print the FTP protocol exchange.")};
    QCommandLineOption noProgress{
        QStringLiteral("no-progress"),
        MirrorRunner::tr("Show no progress line, even when standard error is a terminal.")};
    QCommandLineOption dryRun{
        QStringLiteral("dry-run"),
        MirrorRunner::tr("Print what the run would download and delete, and change nothing.")};
    QCommandLineOption test{QStringLiteral("test"),
                            MirrorRunner::tr("Test the connection instead of mirroring.")};
    QCommandLineOption job{QStringLiteral("job"),
                           MirrorRunner::tr("Run the stored job of this name instead."),
                           QStringLiteral("NAME")};

    // What a stored job already says.
    QList<QCommandLineOption> jobOptions() const
    {
        // parseStoredJob() refuses each option in this list. One that describes a job but is
        // missing here would be accepted beside --job and then silently have no effect, as only
        // parseJobOptions() reads it.
        return QList<QCommandLineOption>{port, user, passwordFile} + security +
               QList<QCommandLineOption>{keyFile, passphraseFile} +
               QList<QCommandLineOption>{timeout,         mode,        compare,  remove,  maxDelete,
                                         allowMassDelete, noRecursive, parallel, exclude, limitRate,
                                         encoding};
    }
    QList<QCommandLineOption> all() const
    {
        // What is added here concerns the single run and is therefore allowed with --job too. An
        // option that is not in all() is unknown to the parser, so using it is an error.
        return jobOptions() + QList<QCommandLineOption>{acceptHostKey, caFile, verbose, noProgress,
                                                        dryRun,        test,   job};
    }
    // As --help lists them: every option of all() once, under the heading of what it is about.
    QList<QPair<QString, QList<QCommandLineOption>>> groups() const
    {
        // Kept by hand beside all(): an option added there but not here would work, yet --help
        // would not mention it.
        return {
            {MirrorRunner::tr("Connection:"),
             QList<QCommandLineOption>{port, user, passwordFile} + security +
                 QList<QCommandLineOption>{keyFile, passphraseFile, acceptHostKey, caFile, timeout,
                                           encoding}},
            {MirrorRunner::tr("What to mirror:"), {mode, compare, noRecursive, exclude}},
            {MirrorRunner::tr("Deleting:"), {remove, maxDelete, allowMassDelete}},
            {MirrorRunner::tr("Transfers:"), {parallel, limitRate}},
            {MirrorRunner::tr("The run:"), {job, dryRun, test, verbose, noProgress}},
        };
    }
};

// One option's line of --help: its names and value, then its description, wrapped and indented
// under a column of its own.
QString optionHelp(const QCommandLineOption &option)
{
    // Descriptions start after 26 characters and lines hold at most 79, which leaves 53 for text.
    // "  --port <N>" has 12 characters and is padded to 26, with its description on the same line.
    // "  --passphrase-file <FILE>" has exactly 26, leaving no gap, so its description starts on
    // the next line.
    constexpr int column = 26;
    constexpr int width = 79;
    QStringList names;
    for (const QString &name : option.names())
        names << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
    QString head = QStringLiteral("  ") + names.join(QStringLiteral(", "));
    if (!option.valueName().isEmpty())
        head += QStringLiteral(" <%1>").arg(option.valueName());
    QString text;
    QString line = head.size() < column ? head.leftJustified(column) : head;
    if (head.size() >= column) {
        text = line + QLatin1Char('\n');
        line = QString(column, QLatin1Char(' '));
    }
    // True while the line holds nothing but its indentation. It keeps a blank from being put
    // before the first word, and it keeps a word longer than 53 characters from being wrapped
    // again and again: such a word stays whole and overruns the width.
    bool first = true;
    for (const QString &word : option.description().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (!first && line.size() + 1 + word.size() > width) {
            text += line + QLatin1Char('\n');
            line = QString(column, QLatin1Char(' '));
            first = true;
        }
        line += (first ? QString() : QStringLiteral(" ")) + word;
        first = false;
    }
    return text + line + QLatin1Char('\n');
}

// The whole of --help, under the program's own name rather than the path it was started by.
QString helpText(const RunnerOptions &known)
{
    const QString program = QStringLiteral("quorvane-mirror");
    QString text =
        MirrorRunner::tr("Usage: %1 [options] HOST REMOTE_DIR LOCAL_DIR\n"
                         "   or: %1 [options] URL LOCAL_DIR\n"
                         "   or: %1 --job NAME [--dry-run | --test] [--verbose]\n"
                         "\n"
                         "Mirrors the folder REMOTE_DIR of the FTP, FTPS or SFTP server HOST into "
                         "the\nlocal folder LOCAL_DIR, once; or runs the job NAME that the window "
                         "stored,\nonce. A URL such as sftp://me@host:2222/pub names the server, "
                         "user, port and\nfolder at once (ftp://, ftps:// for explicit FTPS, "
                         "sftp://).\n")
            .arg(program);
    // The headings and their order come from groups(); the options of each are laid out by
    // optionHelp(), so a new option needs no change here.
    for (const auto &[title, options] : known.groups()) {
        text += QLatin1Char('\n') + title + QLatin1Char('\n');
        for (const QCommandLineOption &option : options)
            text += optionHelp(option);
    }
    text += QLatin1Char('\n') + MirrorRunner::tr("Help:") + QLatin1Char('\n');
    // Help and version are added by the parser itself and are not in all() or groups(), so they
    // are described here by hand.
    text += optionHelp(QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")},
                                          MirrorRunner::tr("Show this help.")));
    text += optionHelp(QCommandLineOption({QStringLiteral("v"), QStringLiteral("version")},
                                          MirrorRunner::tr("Show the version.")));
    text += MirrorRunner::tr("\n"
                             "Examples:\n"
                             "  %1 --user me --password-file ~/.ftp-password \\\n"
                             "      ftp.example.net /pub/recordings ~/Recordings\n"
                             "  %1 --tls --delete --dry-run ftp.example.net /pub ~/Mirror\n"
                             "  %1 --job Recordings\n"
                             "\n"
                             "Exit status:\n"
                             "  0  the run went well\n"
                             "  1  the run failed or was stopped\n"
                             "  2  bad options, or a job that does not exist or cannot run\n"
                             "  3  the run ended but skipped entries of the server it could not "
                             "take\n")
                .arg(program);
    return text;
}

// A whole number from low to high, or false.
bool numberIn(const QString &text, qint64 low, qint64 high, qint64 *value)
{
    // toLongLong() reports failure for text that is no number and for one too large for 64 bits,
    // so an overflow cannot slip into the range. *value is written even on failure; callers must
    // look at the result before they use it.
    bool number = false;
    *value = text.toLongLong(&number);
    return number && *value >= low && *value <= high;
}

// A rate such as "200", "500K" or "1.5M" in whole KiB/s (rounded), from 0 to the greatest limit;
// false for anything else, a rate that rounds to nothing among it.
bool rateIn(const QString &text, qint32 *kilobytesPerSecond)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d+(?:\\.\\d+)?)([KkMm]?)$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    // The pattern has let through only digits with an optional fraction and suffix, so no sign or
    // exponent gets this far. "1.5M" becomes 1.5 * 1024 = 1536; "500K" and "500" both become 500,
    // as KiB/s is the unit already.
    const double number = match.captured(1).toDouble();
    const bool mega = match.captured(2).compare(QLatin1String("m"), Qt::CaseInsensitive) == 0;
    const double rounded = std::round(mega ? number * 1024 : number);
    // "0.4" would round to 0, which means no limit at all, the opposite of what was asked; it is
    // refused, while a plain "0" passes. The upper bound is tested on the double, before the cast,
    // so that a huge number cannot overflow qint32.
    if (rounded > MirrorConfig::maxRateLimitKBps || (rounded == 0 && number > 0))
        return false;
    *kilobytesPerSecond = qint32(rounded);
    return true;
}

} // namespace

bool MirrorRunner::parse(const QStringList &arguments, Options *options, QString *why)
{
    const RunnerOptions known;
    QCommandLineParser parser;
    parser.setApplicationDescription(
        tr("Mirrors one remote FTP or FTPS folder into a local folder, once."));
    // Its own help text replaces the parser's, which names the program by the path it was
    // started by and lists the options in one heap.
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("HOST"), tr("The FTP server."));
    parser.addPositionalArgument(QStringLiteral("REMOTE_DIR"), tr("The folder on the server."));
    parser.addPositionalArgument(QStringLiteral("LOCAL_DIR"), tr("The local mirror folder."));
    parser.addOptions(known.all());

    // parse() rather than process(), which would print its own message and end the program on an
    // error; this way the reason comes back in *why and run() chooses the exit status. The first
    // of the arguments has to be the program's name, which the parser skips.
    if (!parser.parse(arguments)) {
        *why = parser.errorText();
        return false;
    }
    // addHelpOption() also brings --help-all, which gets the same text. Only options->help is
    // filled then; run() looks at it before anything else, so the empty configuration is not used.
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        options->help = helpText(known);
        return true;
    }
    // showVersion() prints the version and ends the process, so nothing below runs. No thread has
    // been started yet that would need stopping.
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();

    options->verbose = parser.isSet(known.verbose);
    options->test = parser.isSet(known.test);
    options->progress = !parser.isSet(known.noProgress);
    options->preview = parser.isSet(known.dryRun);
    if (parser.isSet(known.caFile) && !addTrustedCertificates(parser.value(known.caFile), why))
        return false;
    // Both ways fill the same config, and --accept-host-key is looked at only afterwards, because
    // it has to know whether the finished configuration is an SFTP one. With --job the fingerprint
    // goes into this run's copy of the job's configuration.
    const bool parsed = parser.isSet(known.job)
                            ? parseStoredJob(parser, known.jobOptions(), parser.value(known.job),
                                             &options->config, why)
                            : parseJobOptions(parser, &options->config, why);
    return parsed && parseAcceptedHostKey(parser, &options->config, why);
}

bool MirrorRunner::parseStoredJob(const QCommandLineParser &parser,
                                  const QList<QCommandLineOption> &jobOptions, const QString &name,
                                  MirrorConfig *config, QString *why)
{
    if (!parser.positionalArguments().isEmpty()) {
        *why = tr("--job takes no HOST, REMOTE_DIR or LOCAL_DIR.");
        return false;
    }
    // isSet() is true only for what was typed, not for a declared default, so the defaults of
    // --port or --mode do not trip this. A typed option is refused even when it says the same as
    // the job.
    for (const QCommandLineOption &option : jobOptions) {
        if (parser.isSet(option)) {
            *why = tr("--%1 cannot be combined with --job; the stored job says it.")
                       .arg(option.names().constFirst());
            return false;
        }
    }
    return loadJob(name, config, why);
}

bool MirrorRunner::parseJobOptions(const QCommandLineParser &parser, MirrorConfig *config,
                                   QString *why)
{
    const RunnerOptions known;
    const QStringList positional = parser.positionalArguments();
    UrlTarget url;
    const bool byUrl = !positional.isEmpty() && positional.first().contains(QLatin1String("://"));
    if (byUrl && !readUrl(positional.first(), &url, why))
        return false;
    // A URL's path is the remote folder; one without a path may be followed by the folder.
    const bool urlNamesFolder = byUrl && !url.path.isEmpty() && url.path != QLatin1String("/");
    if (positional.size() != (urlNamesFolder ? 2 : 3) && !(byUrl && positional.size() == 2)) {
        *why = byUrl ? tr("Expected URL and LOCAL_DIR; see --help.")
                     : tr("Expected HOST, REMOTE_DIR and LOCAL_DIR; see --help.");
        return false;
    }
    config->host = byUrl ? url.host : positional.at(0);
    config->remoteDir = positional.size() == 3 ? positional.at(1)
                        : url.path.isEmpty()   ? QStringLiteral("/")
                                               : url.path;
    // Made absolute against the folder the program was started in, so the configuration does not
    // depend on the current folder later. cleanPath() also resolves ".." steps and drops a
    // trailing slash.
    config->localDir = QDir::cleanPath(QFileInfo(positional.last()).absoluteFilePath());

    // The security has to be settled first, by the flags here and by the URL right below: the
    // default port and the SFTP check in parseKeyFile() both depend on it.
    if (!parseSecurity(parser, config, why))
        return false;
    if (byUrl && !agreesWithUrl(parser, url, config, why))
        return false;

    qint64 number = 0;
    if (!numberIn(parser.value(known.port), 1, 65535, &number)) {
        *why = tr("--port needs a number from 1 to 65535.");
        return false;
    }
    config->port = parser.isSet(known.port) ? quint16(number)
                   : url.port > 0           ? quint16(url.port)
                                            : config->defaultPort();
    if (!numberIn(parser.value(known.timeout), 1, 24 * 3600, &number)) {
        *why = tr("--timeout needs a number of seconds from 1 to 86400.");
        return false;
    }
    // The option counts seconds, the configuration milliseconds: 30 becomes 30000. The greatest
    // value allowed, 86400 seconds, gives 86,400,000, well inside qint32.
    config->timeout = qint32(number * 1000);
    if (!numberIn(parser.value(known.parallel), MirrorConfig::minTransfers,
                  MirrorConfig::maxTransfers, &number)) {
        *why = tr("--parallel needs a number from 1 to 10.");
        return false;
    }
    config->transfers = qint32(number);
    if (!rateIn(parser.value(known.limitRate), &config->rateLimitKBps)) {
        *why = tr("--limit-rate needs a rate in KiB/s such as 200, 500K or 1.5M, from 1K to 1024M, "
                  "or 0 for none.");
        return false;
    }

    // A user in the URL goes before the option's value, which is "anonymous" when --user was not
    // given. When both were given, they are known to be equal.
    config->user = byUrl && !url.user.isEmpty() ? url.user : parser.value(known.user);
    if (parser.isSet(known.passwordFile) &&
        !readPassword(parser.value(known.passwordFile), &config->password, why))
        return false;
    if (!parseKeyFile(parser, config, why))
        return false;
    // Gives null for a name that is not in the table. The default always passes, as it is the
    // option name of the table's first entry.
    const auto *mode = choiceNamed(syncModeChoices(), parser.value(known.mode));
    if (!mode) {
        *why = tr("--mode must be %1.").arg(alternatives(syncModeChoices()));
        return false;
    }
    config->syncMode = mode->value;
    const auto *compare = choiceNamed(compareByChoices(), parser.value(known.compare));
    if (!compare) {
        *why = tr("--compare must be %1.").arg(alternatives(compareByChoices()));
        return false;
    }
    config->compareBy = compare->value;
    config->deleteExtraneous = parser.isSet(known.remove);
    // The upper limit is that of the field's own type, so the cast below cannot turn a large
    // number into a small or negative one.
    if (!numberIn(parser.value(known.maxDelete), 0, std::numeric_limits<qint32>::max(), &number)) {
        *why = tr("--max-delete needs a number of files, 0 for no limit.");
        return false;
    }
    config->maxDeletes = qint32(number);
    config->allowMassDelete = parser.isSet(known.allowMassDelete);
    config->recursive = !parser.isSet(known.noRecursive);
    config->encoding = parser.value(known.encoding).trimmed();
    if (!WireText::isKnownEncoding(config->encoding)) {
        *why = tr("--encoding '%1' is not an encoding this system knows.").arg(config->encoding);
        return false;
    }
    config->excludes = parser.values(known.exclude);
    // A pattern that matches nothing would leave unprotected what the user meant to keep.
    const QString invalid = firstInvalidWildcard(config->excludes);
    if (!invalid.isEmpty()) {
        *why = tr("--exclude '%1' is not a valid wildcard.").arg(invalid);
        return false;
    }
    // What the options above do not say, such as an empty HOST, the job's own test does.
    const QList<ConfigProblem> problems = config->problems();
    if (!problems.isEmpty()) {
        *why = problems.constFirst().sentence;
        return false;
    }
    return true;
}

bool MirrorRunner::parseSecurity(const QCommandLineParser &parser, MirrorConfig *config,
                                 QString *why)
{
    // Gathered in the table's order, not in the order typed, and so are the two names in the
    // message; of three flags given, the first two are named.
    QList<const SecurityChoice *> chosen;
    for (const SecurityChoice &choice : securityChoices()) {
        if (!choice.option.isEmpty() && parser.isSet(choice.option))
            chosen << &choice;
    }
    // The flags secure the connection in different ways; taking either would be a guess.
    if (chosen.size() > 1) {
        *why = tr("--%1 and --%2 exclude each other: choose one protocol or kind of FTPS.")
                   .arg(chosen.at(0)->option, chosen.at(1)->option);
        return false;
    }
    // Without a flag the first entry of the table is taken. For a URL that is only provisional:
    // agreesWithUrl() replaces it by what the scheme says.
    setSecurity(*config,
                chosen.isEmpty() ? securityChoices().constFirst().value : chosen.first()->value);
    return true;
}

bool MirrorRunner::agreesWithUrl(const QCommandLineParser &parser, const UrlTarget &url,
                                 MirrorConfig *config, QString *why)
{
    const RunnerOptions known;
    const QString given = parser.positionalArguments().constFirst();
    // The first flag found is the only one, as parseSecurity() has already refused a second. This
    // must therefore run after it.
    const auto flagged = std::find_if(
        securityChoices().cbegin(), securityChoices().cend(), [&](const SecurityChoice &choice) {
            return !choice.option.isEmpty() && parser.isSet(choice.option);
        });
    if (flagged == securityChoices().cend()) {
        setSecurity(*config, url.security);
    } else {
        // ftp:// names the protocol and leaves the security to the flags; the others say both.
        const bool sameProtocol = flagged->protocol == securityChoice(url.security).protocol;
        if (!sameProtocol ||
            (url.security != Security::PlainFtp && flagged->value != url.security)) {
            *why = tr("--%1 contradicts the URL %2.").arg(flagged->option, given);
            return false;
        }
    }
    // An option that repeats what the URL says is accepted here and for --user below; only a
    // different value is refused, since choosing between the two would be a guess.
    if (url.port > 0 && parser.isSet(known.port) &&
        parser.value(known.port) != QString::number(url.port)) {
        *why = tr("--port %1 contradicts the URL %2.").arg(parser.value(known.port), given);
        return false;
    }
    if (!url.user.isEmpty() && parser.isSet(known.user) && parser.value(known.user) != url.user) {
        *why = tr("--user %1 contradicts the URL %2.").arg(parser.value(known.user), given);
        return false;
    }
    return true;
}

bool MirrorRunner::parseKeyFile(const QCommandLineParser &parser, MirrorConfig *config,
                                QString *why)
{
    const RunnerOptions known;
    // Relies on config->sftp being final, so parseJobOptions() calls this after both the flags and
    // the URL have had their say.
    for (const QCommandLineOption &option : {known.keyFile, known.passphraseFile}) {
        if (parser.isSet(option) && !config->sftp) {
            *why = tr("--%1 is for SFTP; add --sftp or give an sftp:// URL.")
                       .arg(option.names().constFirst());
            return false;
        }
    }
    if (parser.isSet(known.keyFile))
        config->keyFile = QFileInfo(parser.value(known.keyFile)).absoluteFilePath();
    // Without the option there is nothing to read and the result is true; otherwise it is
    // readPassword()'s, which has then set *why on failure.
    return !parser.isSet(known.passphraseFile) ||
           readPassword(parser.value(known.passphraseFile), &config->keyPassphrase, why);
}

bool MirrorRunner::parseAcceptedHostKey(const QCommandLineParser &parser, MirrorConfig *config,
                                        QString *why)
{
    const RunnerOptions known;
    if (!parser.isSet(known.acceptHostKey))
        return true;
    const QString fingerprint = parser.value(known.acceptHostKey).trimmed();
    if (!config->sftp) {
        *why = tr("--accept-host-key is for SFTP jobs.");
        return false;
    }
    // Checks the shape only. "SHA256:" takes 7 of the 20 characters, so at least 13 of the digest
    // must follow; the shortened sample of the message below, with 14 characters in all, would be
    // refused itself.
    if (!fingerprint.startsWith(QLatin1String("SHA256:")) || fingerprint.size() < 20) {
        *why = tr("--accept-host-key needs a SHA-256 fingerprint such as SHA256:Lm0q..., as "
                  "ssh-keygen -l and the refusal of an unknown key show it.");
        return false;
    }
    config->acceptedHostKey = fingerprint;
    return true;
}

bool MirrorRunner::loadJob(const QString &name, MirrorConfig *config, QString *why)
{
    AppSettings settings;
    settings.load();
    // Damage to the settings is reported but does not end the run: the wanted job may be among
    // those that could be read.
    if (!settings.damage.isEmpty())
        printError(settings.damage);
    // Names are compared exactly, upper and lower case included, and the first match decides.
    // Warnings are printed for that job alone, and *config is written only once the job has proved
    // runnable.
    for (const SyncJob &job : std::as_const(settings.jobs)) {
        if (job.name != name)
            continue;
        for (const QString &warning : job.readAsDefault)
            printError(warning);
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
    // The comma sets the file name before open() in a single expression. Standard input is opened
    // from the existing stream, which QFile does not close when source goes out of scope.
    const bool opened = file == QLatin1String("-")
                            ? source.open(stdin, QIODevice::ReadOnly)
                            : (source.setFileName(file), source.open(QIODevice::ReadOnly));
    if (!opened) {
        *why = tr("Cannot read the password file '%1': %2").arg(file, source.errorString());
        return false;
    }
    // Only line ends are cut off, so "secret\r\n" gives "secret", while blanks at either end stay
    // part of the password. An empty file is no error: it gives an empty password.
    QByteArray line = source.readLine();
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    *password = QString::fromUtf8(line);
    return true;
}

bool MirrorRunner::addTrustedCertificates(const QString &file, QString *why)
{
    // An unreadable file and one without a PEM certificate both give an empty list, hence one
    // message for the two. A file may hold several certificates; all that were read are added.
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(file, QSsl::Pem);
    if (certificates.isEmpty()) {
        *why = tr("No certificate could be read from '%1'.").arg(file);
        return false;
    }
    TlsTrust::trustAlso(certificates);
    return true;
}

void MirrorRunner::startWorker()
{
    // Queued signals copy their arguments through Qt's meta-type system, so the types have to be
    // known there before the first one is sent.
    registerMirrorTypes();
    // Has no parent on purpose: an object with a parent cannot be moved to another thread.
    // stopWorker() deletes it instead.
    worker = new MirrorWorker;
    worker->moveToThread(&workerThread);
    connect(this, &MirrorRunner::startSyncRequested, worker, &MirrorWorker::runSync);
    connect(this, &MirrorRunner::previewRequested, worker, &MirrorWorker::previewSync);
    connect(this, &MirrorRunner::testConnectionRequested, worker, &MirrorWorker::testConnection);
    // Lines are printed as they come, on the thread that logs them (the worker's or one of the
    // run's connections'): a queued hop per protocol line would cost a thread wake-up each, and
    // printing needs nothing from this thread. The terminal's output is serialised inside it.
    // The stop check is as thread-safe.
    connect(
        worker, &MirrorWorker::log, worker,
        [this](const QString &message, LogLevel level) { onLog(message, level); },
        Qt::DirectConnection);
    // Drawn where it is reported, like the log lines: the terminal guards itself.
    if (terminal.isShown()) {
        // The three progress signals are connected only when a progress line is shown; otherwise
        // reporting progress costs no call into the terminal.
        connect(
            worker, &MirrorWorker::progress, worker,
            [this](const QString &file, qint64 done, qint64 total) {
                terminal.setFile(file, done, total);
            },
            Qt::DirectConnection);
        connect(
            worker, &MirrorWorker::throughput, worker,
            [this](double bytesPerSecond) { terminal.setRate(bytesPerSecond); },
            Qt::DirectConnection);
        connect(
            worker, &MirrorWorker::runProgress, worker,
            [this](const RunProgress &progress) { terminal.setRun(progress); },
            Qt::DirectConnection);
    }
    // Connected without Qt::DirectConnection, so results sent from the worker's thread arrive on
    // this object's thread, where run() waits and exitStatus is used. Log lines the worker sent
    // before its result have been handled by then.
    connect(worker, &MirrorWorker::finished, this, &MirrorRunner::onFinished);
    connect(worker, &MirrorWorker::testFinished, this, &MirrorRunner::onTestFinished);
    // In this order, against a signal handler that sets the flag and then reads the target:
    // either the handler finds the worker or this finds the flag.
    stopTarget.store(worker);
    if (stopSignalled.load())
        worker->requestStop();
    // Started last, when all connections stand and a stop that came early has been passed on.
    startWithoutStopSignals(&workerThread);
}

void MirrorRunner::stopWorker()
{
    // Makes a second call harmless: run() stops the worker at its end, and the destructor calls
    // this again.
    if (!worker)
        return;
    // The handlers stay until the process ends, so that a late signal cannot change the exit
    // status; from here on they find no worker.
    stopTarget.store(nullptr);
    // quit() takes effect only when the worker returns to its event loop. Without the stop
    // request, wait() would last as long as a mirror run still under way.
    worker->requestStop();
    workerThread.quit();
    workerThread.wait();
    // Only after wait(), when no code of the worker can be running any more. The target was
    // cleared before that, so a signal arriving now finds null rather than a deleted object.
    delete worker;
    worker = nullptr;
}

void MirrorRunner::onLog(const QString &message, LogLevel level)
{
    // Runs on whichever thread logs. verbose needs no lock because run() sets it before the
    // worker's thread starts and it is only read from then on.
    if (level == LogLevel::Detail && !verbose)
        return;
    // Only errors and warnings are remembered, for onFinished() to know whether the log has told
    // the reason already. The lock covers the set alone and is released before the line is
    // printed.
    if (level == LogLevel::Error || level == LogLevel::Warning) {
        const QMutexLocker lock(&printedLock);
        printedProblems.insert(message);
    }
    printError(message);
}

bool MirrorRunner::wasPrinted(const QString &message)
{
    // The lock is needed here too: this is called on the main thread, while onLog() inserts from
    // others.
    const QMutexLocker lock(&printedLock);
    return printedProblems.contains(message);
}

void MirrorRunner::onFinished(const MirrorResult &result)
{
    // Ends the progress line before the closing messages, so that they do not get mixed up with
    // it.
    terminal.finish();
    // The log told most reasons as they came up; each is told once, and all before the summary.
    if ((!result.ok || result.incomplete()) && !result.message.isEmpty() &&
        !wasPrinted(result.message))
        printError(result.message);
    // Each file is named with the platform's own separators, and the message goes to standard
    // error like the log.
    for (const QString &partial : result.keptPartials)
        printError(tr("Kept what arrived of %1 for the next run to resume.")
                       .arg(QDir::toNativeSeparators(partial)));
    // The plan and the summary go to standard output, the log to standard error, so redirecting
    // standard output yields just the outcome.
    printPlan(result.plan);
    printLine(stdout, printableText(summaryLine(result)));
    // incomplete() is asked first and so decides over ok: a run that skipped entries ends with 3
    // even if ok is true, and a script can tell it from a full success.
    exitStatus = result.incomplete() ? Incomplete : result.ok ? Succeeded : Failed;
    QCoreApplication::exit(exitStatus);
}

QString MirrorRunner::summaryLine(const MirrorResult &result)
{
    return result.preview ? previewSummary(result) : resultSummary(result);
}

void MirrorRunner::printPlan(const QList<PlannedChange> &plan)
{
    for (const PlannedChange &change : plan) {
        QString line;
        if (change.action == PlannedChange::Action::Download) {
            // A negative size means it is unknown and is left out of the line; an empty file, with
            // size 0, still shows its size.
            line = change.size >= 0
                       ? tr("download %1 (%2, %3)")
                             .arg(change.path, change.reason, transferSizeText(change.size))
                       : tr("download %1 (%2)").arg(change.path, change.reason);
        } else if (change.folder) {
            // A folder gets one line with the number of files in it, rather than a line for each
            // file that goes with it.
            line = tr("delete folder %1 (%2)")
                       .arg(change.path, pluralCount(change.files, tr("file"), tr("files")));
        } else {
            line = tr("delete %1").arg(change.path);
        }
        printLine(stdout, printableText(line));
    }
}

void MirrorRunner::onTestFinished(bool ok, const QString &message)
{
    terminal.finish();
    // The message goes to standard output whether the test succeeded or not; only the exit status,
    // 0 or 1, tells the two apart for a script. Incomplete is not used for tests.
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
    // A reply of two lines, "530 Denied" and "530 Bye", prints as the time stamp with "530
    // Denied", then "530 Bye" under it, indented by four blanks. The time is local time.
    printLine(stderr,
              QLatin1Char('[') +
                  QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                  QLatin1String("] ") + lines);
}

void MirrorRunner::printLine(FILE *stream, const QString &text)
{
    // The one way out for lines, from this thread and from those that log, so that the terminal
    // can keep them apart from each other and from the progress line. It filters nothing here:
    // callers pass text from outside through printableText() first.
    terminal.print(stream, text);
}
