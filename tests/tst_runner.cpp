// The headless runner quorvane-mirror as a cron job sees it: its options, its output and its
// exit status, against real servers on loopback.

#include "FtpServers.h"
#include "MirrorRun.h"
#include "SettingsDamage.h"
#include "SshServer.h"
#include "TestCertificates.h"
#include "model/AppSettings.h"
#include "sftp/KnownHosts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <pty.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

namespace {
// A fixed moment in UTC, given to served and local files alike, so that their times do not depend
// on the day or the time zone of the machine.
const QDateTime serverTime(QDate(2024, 3, 1), QTime(12, 0, 0), Qt::UTC);

// The texts are empty or cut short when a run did not end by itself, so exitCode is the value to
// look at first.
struct RunnerOutput
{
    // Stays -1 when the program did not start, was killed after the time limit or was ended by a
    // signal. An exit status on Unix lies between 0 and 255, so no expected status can match it.
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the runner with standard output and standard error on a pseudo-terminal of the given
// width, as a person at a terminal would, and returns what reached the terminal in out.
RunnerOutput runOnTerminal(const QStringList &arguments, int columns)
{
    // QProcess alone gives the child pipes, on which the runner draws no progress line, so the
    // terminal is made by hand. Both output streams share it, which keeps their order and leaves
    // err empty.
    RunnerOutput output;
    int master = -1;
    int slave = -1;
    winsize size = {};
    size.ws_col = ushort(columns);
    size.ws_row = 24;
    // Without a pseudo-terminal the result keeps its exit code of -1, and the caller's check of
    // the status fails.
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0)
        return output;
    // The bytes as the runner wrote them, without the terminal's own carriage return before
    // each line feed.
    termios modes = {};
    tcgetattr(slave, &modes);
    modes.c_oflag &= ~tcflag_t(OPOST);
    // The mode belongs to the terminal and not to this descriptor, so setting it before the start
    // is enough for the child to write under it.
    tcsetattr(slave, TCSANOW, &modes);
    // Without this, drain would block in read whenever the runner has nothing new to show, and the
    // deadline below could not be kept.
    fcntl(master, F_SETFL, O_NONBLOCK);

    QProcess process;
    // Runs in the child between fork and exec, where only async-signal-safe calls such as dup2 are
    // allowed. It puts the terminal in the place of the two output pipes; standard input stays the
    // one QProcess set up.
    process.setChildProcessModifier([slave] {
        dup2(slave, STDOUT_FILENO);
        dup2(slave, STDERR_FILENO);
    });
    // The child holds its own copies of the slave side once it is started, so the parent gives up
    // its descriptor right after. As long as the parent kept it open, the master would not see the
    // terminal's end.
    process.start(QStringLiteral(QUORVANE_MIRROR_BIN), arguments);
    ::close(slave);
    QByteArray received;
    // Takes what is there and returns: read gives -1 both when nothing is waiting and, on Linux,
    // when the last slave descriptor is closed, and either ends the loop.
    const auto drain = [&] {
        char chunk[4096];
        for (ssize_t n = 0; (n = ::read(master, chunk, sizeof chunk)) > 0;)
            received.append(chunk, n);
    };
    const QDeadlineTimer deadline(60000);
    // Waits in steps of 20 ms and empties the terminal after each. A pseudo-terminal buffers only
    // a limited amount, so a runner whose output nobody reads would in the end block in its write.
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        process.waitForFinished(20);
        drain();
    }
    // Past the 60 s the runner is killed and the code stays -1. A run that a signal ended is told
    // apart by exitStatus and keeps -1 as well.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    } else if (process.exitStatus() == QProcess::NormalExit) {
        output.exitCode = process.exitCode();
    }
    // The last lines can arrive between the loop's final drain and the exit, and the summary may
    // be among them.
    drain();
    ::close(master);
    output.out = QString::fromUtf8(received);
    return output;
}

// The rows a terminal shows for text, with a carriage return going back to the row's start;
// trailing blanks and empty rows left out.
QStringList screenRows(const QString &text)
{
    // A small model of a screen that knows characters, carriage return and line feed. It neither
    // wraps nor follows escape sequences, so a line wider than the terminal shows up as one long
    // row.
    QStringList rows{QString()};
    qsizetype column = 0;
    for (const QChar c : text) {
        if (c == QLatin1Char('\r')) {
            column = 0;
        } else if (c == QLatin1Char('\n')) {
            rows.append(QString());
            column = 0;
        } else {
            QString &row = rows.last();
            // After a carriage return new characters replace old ones and the rest stays:
            // "abcdef", a return and "XY" show as "XYcdef". A line written over a longer one
            // without blanking it keeps the old tail, as on a real screen.
            if (column < row.size())
                row[column] = c;
            else
                row.append(c);
            ++column;
        }
    }
    QStringList shown;
    for (const QString &row : std::as_const(rows)) {
        // A progress line overwritten with blanks turns into an empty row here and drops out, so
        // what remains is what a person would still see.
        const QString trimmed = QString(row).remove(QRegularExpression(QStringLiteral(" +$")));
        if (!trimmed.isEmpty())
            shown.append(trimmed);
    }
    return shown;
}

// Whether the process sits in a read of its standard input, as the runner does while it waits
// for a password on it.
bool readsStandardInput(qint64 pid)
{
    // Linux gives the system call a blocked process sits in as numbers: first the call, then its
    // arguments in hexadecimal. A process that is running gives a single word instead, which the
    // size check below turns down.
    QFile call(QStringLiteral("/proc/%1/syscall").arg(pid));
    if (!call.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> fields = call.readAll().split(' ');
    // The first argument of read is the descriptor, and 0x0 is standard input. Reads from other
    // files, such as those at program start, do not count.
    return fields.size() > 1 && fields.at(0) == QByteArray::number(SYS_read) &&
           fields.at(1) == "0x0";
}

// The command-line words of a table row, kept as plain literals so each row stays one line.
QStringList words(std::initializer_list<const char *> literals)
{
    QStringList list;
    for (const char *literal : literals)
        list << QString::fromUtf8(literal);
    return list;
}
} // namespace

// The servers, the stored jobs and the scratch files are made once and shared. A test that needs a
// server with a behaviour of its own, or settings it may damage, makes them itself.
class RunnerTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void exitStatus_data();
    void exitStatus();
    void storedJobThatDoesNotRead_data();
    void storedJobThatDoesNotRead();
    void dryRunWritesNothing();
    void dryRunListsDeletions();
    void helpNamesTheProgram_data();
    void helpNamesTheProgram();
    void eachProblemPrintedOnce_data();
    void eachProblemPrintedOnce();
    void stopsOnSignal_data();
    void stopsOnSignal();
    void signalBeforeTheRunStopsIt_data();
    void signalBeforeTheRunStopsIt();
    void signalAfterTheSummaryKeepsTheStatus_data();
    void signalAfterTheSummaryKeepsTheStatus();
    void showsServerTextPrintable();
    void showsProgressOnTerminal_data();
    void showsProgressOnTerminal();
    void sftpFromTheCommandLine_data();
    void sftpFromTheCommandLine();

private:
    RunnerOutput runRunner(const QStringList &arguments, const QByteArray &input = {});
    bool storeJobs();
    // Saves one job, "Sealed", with its password, in a settings location of its own under
    // config, which the runner is then pointed at; the tests' shared store is left alone.
    bool storeSealedJob(const QString &config, const QString &localDir);
    RunnerOutput runWithSettingsIn(const QString &config, const QStringList &arguments);

    // The settings store and the password key live here, never in the user's home.
    QTemporaryDir home;
    // The servers below are destroyed before these folders, as members go in reverse order of
    // declaration, so no server is left serving a folder that is already deleted.
    QTemporaryDir served;
    QTemporaryDir scratch;
    std::unique_ptr<PyFtpServer> plain;
    std::unique_ptr<PyFtpServer> secure;
    std::unique_ptr<VsftpdServer> implicitSecure;
    // Lists hello.txt beside a line no parser reads and a name that would leave the folder.
    std::unique_ptr<PyFtpServer> incomplete;
};

// Qt Test calls this once before the first test. The order matters: the environment must point
// into home before anything is saved, and the plain server is started before the stored jobs are
// made from it.
void RunnerTest::initTestCase()
{
    QVERIFY(home.isValid());
    // Set in this process, which writes the stored jobs, and inherited by the runners it starts,
    // so that both sides use the same settings folder.
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config")).toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral(".local/share")).toUtf8());
    QVERIFY(TestCertificates::shared().isValid());
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("hello.txt")), "hello", serverTime));
    // The second line is there to show that the password ends at the first line feed: the login
    // with this file has to succeed with "secret" alone.
    QVERIFY(
        MirrorFiles::write(scratch.filePath(QStringLiteral("password")), "secret\nsecond line\n"));

    plain = std::make_unique<PyFtpServer>(servingRoot(served.path()));
    QVERIFY2(plain->start(), qPrintable(plain->errorString()));
    // Serves the same folder as plain, and so does the implicit server after it, so a row can
    // expect the same counts whichever of the three it names.
    FtpServerOptions tls;
    tls.root = served.path();
    tls.tls = true;
    secure = std::make_unique<PyFtpServer>(tls);
    QVERIFY2(secure->start(), qPrintable(secure->errorString()));
    FtpServerOptions implicitTls;
    implicitTls.root = served.path();
    implicitTls.implicitTls = true;
    implicitSecure = std::make_unique<VsftpdServer>(implicitTls);
    QVERIFY2(implicitSecure->start(), qPrintable(implicitSecure->errorString()));
    FtpServerOptions skipping;
    // One of the three entries can be fetched. The other two are what the rows with "incomplete"
    // expect as 2 SKIPPED and exit status 3.
    const QJsonArray listed{
        QJsonObject{{QStringLiteral("name"), QStringLiteral("hello.txt")},
                    {QStringLiteral("type"), QStringLiteral("file")},
                    {QStringLiteral("data"), QStringLiteral("hello")}},
        QJsonObject{{QStringLiteral("line"), QStringLiteral("this line is no entry")}},
        QJsonObject{{QStringLiteral("name"), QStringLiteral("../outside.txt")},
                    {QStringLiteral("type"), QStringLiteral("file")},
                    {QStringLiteral("data"), QStringLiteral("x")}}};
    skipping.listing = QJsonDocument(QJsonObject{{QStringLiteral("/"), listed}}).toJson();
    incomplete = std::make_unique<PyFtpServer>(skipping);
    QVERIFY2(incomplete->start(), qPrintable(incomplete->errorString()));
    QVERIFY(storeJobs());
}

bool RunnerTest::storeJobs()
{
    // Four jobs in one store: one that runs, two that must be refused with status 2 and one that
    // runs with a warning. Since they share the store, a run of one job also shows whether it
    // complains about another.
    AppSettings settings;
    SyncJob stored;
    stored.name = QStringLiteral("Stored");
    stored.config = mirrorConfig(*plain, scratch.filePath(QStringLiteral("stored")));
    // Built from an empty config with only a folder, so it has no host, and the row for it expects
    // the message that says so.
    SyncJob broken;
    broken.name = QStringLiteral("Broken");
    broken.config.localDir = scratch.filePath(QStringLiteral("broken"));
    // A copy of the working job, so that the relative folder is the only thing wrong with it. Such
    // a path would depend on the directory the runner is started in.
    SyncJob relative = stored;
    relative.name = QStringLiteral("Relative");
    relative.config.localDir = QStringLiteral("recordings");
    // Saved as a newer version would have saved a mode this one does not know.
    SyncJob newer = stored;
    newer.name = QStringLiteral("Newer");
    newer.config.localDir = scratch.filePath(QStringLiteral("newer"));
    newer.config.syncMode = SyncMode(7);
    settings.jobs = {stored, broken, relative, newer};
    return settings.save();
}

bool RunnerTest::storeSealedJob(const QString &config, const QString &localDir)
{
    // Applies to settings objects made in this process after the call, so it stands before
    // AppSettings is created. The runner is a process of its own and gets the same folder through
    // XDG_CONFIG_HOME in runWithSettingsIn.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config);
    AppSettings settings;
    SyncJob job;
    job.name = QStringLiteral("Sealed");
    job.config = mirrorConfig(*plain, localDir);
    settings.jobs = {job};
    // The tests that damage the key need a password that was really stored, so an empty one counts
    // as a failure to set up.
    const bool saved = !job.config.password.isEmpty() && settings.save();
    // Put back whether or not the save worked, since the path holds for the whole process and
    // later settings objects would otherwise use this folder.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       home.filePath(QStringLiteral(".config")));
    return saved;
}

RunnerOutput RunnerTest::runWithSettingsIn(const QString &config, const QStringList &arguments)
{
    // The child copies the environment when it starts, and runRunner returns only after it has
    // ended, so changing the variable around the call is enough. The old value must come back, or
    // later tests would look for the shared jobs in config.
    const QByteArray shared = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
    const RunnerOutput output = runRunner(arguments);
    qputenv("XDG_CONFIG_HOME", shared);
    return output;
}

RunnerOutput RunnerTest::runRunner(const QStringList &arguments, const QByteArray &input)
{
    // Standard output and standard error stay apart here, as a script sees them, and neither is a
    // terminal.
    QProcess process;
    process.start(QStringLiteral(QUORVANE_MIRROR_BIN), arguments);
    RunnerOutput output;
    if (!process.waitForStarted(10000))
        return output;
    process.write(input);
    // Sends end of file, also when input is empty. A runner that reads a password from standard
    // input could otherwise wait until the time limit.
    process.closeWriteChannel();
    // A runner that hangs is killed and gives -1 with empty texts, so one bad row costs about a
    // minute and the next ones still run.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return output;
    }
    // exitCode() has no meaning after a crash, so a run ended by a signal is reported as -1.
    output.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    output.out = QString::fromUtf8(process.readAllStandardOutput());
    output.err = QString::fromUtf8(process.readAllStandardError());
    return output;
}

void RunnerTest::exitStatus_data()
{
    // The table fixes what scripts can rely on: 0 for a finished run, 1 for one that failed, 2 for
    // a command line or job that is refused, 3 for a run that skipped entries. Words in capitals
    // such as LOCAL are filled in by exitStatus.
    QTest::addColumn<QString>("server"); // plain, tls, implicit, incomplete or none
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");   // standard output, exactly
    QTest::addColumn<QString>("err");   // a text that standard error holds
    QTest::addColumn<QString>("never"); // a text that standard error must not hold

    const QString fetched = QStringLiteral("1 NEW · 0 SAME · 0 DEL · 0 FAIL · 5 B\n");
    // A run that did not complete says so before its counts.
    const QString nothing = QStringLiteral("FAILED · 0 NEW · 0 SAME · 0 DEL · 0 FAIL · 0 B\n");
    const QStringList login = words({"--user", "quorvane", "--password-file", "PASSWORD"});
    const QStringList target = words({"127.0.0.1", "/", "LOCAL"});

    // Without --verbose the log leaves the protocol out, so the command "> USER" must not show.
    QTest::addRow("mirror") << "plain" << login + target << QByteArray() << 0 << fetched
                            << "Downloading /hello.txt (new)"
                            << "> USER";
    QTest::addRow("password on standard input")
        << "plain" << words({"--user", "quorvane", "--password-file", "-"}) + target
        << QByteArray("secret\n") << 0 << fetched << "Finished in"
        << "";
    // The masked PASS line proves that the protocol is shown; the password itself must be nowhere
    // in the log.
    QTest::addRow("verbose") << "plain" << login + target + words({"--verbose"}) << QByteArray()
                             << 0 << fetched << "> PASS ********"
                             << "secret";
    // 530 is FTP's reply to a login that is refused. The command line was in order, so this is a
    // failed run with status 1 and not a refusal with 2.
    QTest::addRow("wrong password")
        << "plain" << words({"--user", "quorvane", "--password-file", "-"}) + target
        << QByteArray("wrong\n") << 1 << nothing << "Login refused: 530"
        << "";
    const QString planned =
        QStringLiteral("download /hello.txt (new, 5 B)\n1 file to download, 5 B\n");
    // The plan goes to standard output, where a script can read it, and the log to standard error.
    // The word Downloading there would mean that a transfer had begun.
    QTest::addRow("dry run") << "plain" << login + target + words({"--dry-run"}) << QByteArray()
                             << 0 << planned << "Preview finished in"
                             << "Downloading";
    // The server is "none" although the job connects to plain: the job holds its own connection
    // settings, and exitStatus would add a --port option for any other value.
    QTest::addRow("dry run of a stored job") << "none" << words({"--job", "Stored", "--dry-run"})
                                             << QByteArray() << 0 << planned << "Previewing"
                                             << "Downloading";
    // Finished, but not all the server holds arrived: a status of its own, so cron tells.
    const QString skipped = QStringLiteral("1 NEW · 0 SAME · 0 DEL · 0 FAIL · 2 SKIPPED · 5 B\n");
    // The summary has no FAILED in front, since the run reached its end; the skipped entries and
    // the status of 3 tell that the mirror is not whole.
    QTest::addRow("incomplete mirror") << "incomplete" << login + target << QByteArray() << 3
                                       << skipped << "The run skipped 2 entries on the server"
                                       << "";
    QTest::addRow("dry run of an incomplete mirror")
        << "incomplete" << login + target + words({"--dry-run"}) << QByteArray() << 3
        << QStringLiteral("download /hello.txt (new, 5 B)\n"
                          "1 file to download, 5 B; 2 entries skipped on the server\n")
        << "The run skipped 2 entries on the server"
        << "Downloading";
    QTest::addRow("connection test")
        << "plain" << login + target + words({"--test"}) << QByteArray() << 0
        << "Connected. '/' contains 1 item. Listing mode: MLSD.\n"
        << ""
        << "";
    QTest::addRow("FTPS with the test authority")
        << "tls" << login + target + words({"--tls", "--ca-file", "CA"}) << QByteArray() << 0
        << fetched << "Finished in"
        << "";
    // The test authority is not in the system's store, so without --ca-file the certificate has no
    // known issuer. The handshake fails and nothing is fetched.
    QTest::addRow("FTPS without trusting the server")
        << "tls" << login + target + words({"--tls"}) << QByteArray() << 1 << nothing
        << "TLS handshake failed"
        << "";
    // The given certificate alone does not vouch for the server, and nor does the system's store.
    QTest::addRow("FTPS trusting only another certificate")
        << "tls" << login + target + words({"--tls", "--ca-file", "OTHER"}) << QByteArray() << 1
        << nothing << "TLS handshake failed"
        << "";
    // This row gives no user name or password, so it also covers a run without login options.
    QTest::addRow("implicit FTPS")
        << "implicit" << target + words({"--tls-implicit", "--ca-file", "CA"}) << QByteArray() << 0
        << fetched << "Finished in"
        << "";
    // Nothing listens on port 990 here: the refusal names the port the run chose.
    QTest::addRow("implicit FTPS on its usual port")
        << "none" << target + words({"--tls-implicit", "--timeout", "5"}) << QByteArray() << 1
        << nothing << "Cannot connect to 127.0.0.1:990"
        << "";
    QTest::addRow("explicit and implicit FTPS")
        << "none" << target + words({"--tls", "--tls-implicit"}) << QByteArray() << 2 << ""
        << "--tls and --tls-implicit exclude each other"
        << "";
    QTest::addRow("job and implicit FTPS")
        << "none" << words({"--job", "Stored", "--tls-implicit"}) << QByteArray() << 2 << ""
        << "--tls-implicit cannot be combined with --job"
        << "";
    // What another job holds that this version does not know is told where that job runs.
    QTest::addRow("stored job") << "none" << words({"--job", "Stored"}) << QByteArray() << 0
                                << fetched << "Finished in"
                                << "syncMode=7";
    // --no-progress is allowed beside --job, unlike --delete or --limit-rate further down, which
    // would change what the stored job does.
    QTest::addRow("stored job without a progress line")
        << "none" << words({"--job", "Stored", "--no-progress"}) << QByteArray() << 0 << fetched
        << "Finished in"
        << "";
    QTest::addRow("no such job") << "none" << words({"--job", "Missing"}) << QByteArray() << 2 << ""
                                 << "There is no job named 'Missing'."
                                 << "";
    QTest::addRow("job that cannot run")
        << "none" << words({"--job", "Broken"}) << QByteArray() << 2 << ""
        << "'Broken' has no FTP host set."
        << "";
    QTest::addRow("job with a relative folder")
        << "none" << words({"--job", "Relative"}) << QByteArray() << 2 << ""
        << "The local folder of 'Relative', recordings, is not a full path."
        << "";
    // The warning must concern only the job asked for: Relative, which is broken in its own way,
    // may not be mentioned.
    QTest::addRow("job of a newer version's mode")
        << "none" << words({"--job", "Newer"}) << QByteArray() << 0 << fetched
        << "'Newer' holds syncMode=7, a value this version does not know; the job runs with the "
           "default, New and changed files, and saving writes that."
        << "Relative";
    // A host of blanks only counts as none, so it is refused here and not looked up as a name.
    QTest::addRow("blank HOST") << "none" << words({" ", "/", "LOCAL"}) << QByteArray() << 2 << ""
                                << "No FTP host is set."
                                << "";
    QTest::addRow("job and a folder")
        << "none" << words({"--job", "Stored"}) + target << QByteArray() << 2 << ""
        << "--job"
        << "";
    QTest::addRow("job and an option")
        << "none" << words({"--job", "Stored", "--delete"}) << QByteArray() << 2 << ""
        << "--delete"
        << "";
    QTest::addRow("no arguments") << "none" << QStringList() << QByteArray() << 2 << ""
                                  << ""
                                  << "";
    QTest::addRow("unknown option")
        << "none" << words({"--frobnicate"}) + target << QByteArray() << 2 << ""
        << "frobnicate"
        << "";
    QTest::addRow("bad mode") << "none" << words({"--mode", "sometimes"}) + target << QByteArray()
                              << 2 << ""
                              << "--mode"
                              << "";
    QTest::addRow("bad compare") << "none" << words({"--compare", "hash"}) + target << QByteArray()
                                 << 2 << ""
                                 << "--compare"
                                 << "";
    // A port has 16 bits, so 65535 is the highest. Cutting 70000 down to 16 bits would silently
    // give port 4464.
    QTest::addRow("bad port") << "none" << words({"--port", "70000"}) + target << QByteArray() << 2
                              << ""
                              << "--port"
                              << "";
    QTest::addRow("bad timeout") << "none" << words({"--timeout", "soon"}) + target << QByteArray()
                                 << 2 << ""
                                 << "--timeout"
                                 << "";
    // Zero already stands for no limit, so a negative number has no meaning left and is refused.
    QTest::addRow("max-delete not a number")
        << "none" << words({"--max-delete", "-1"}) + target << QByteArray() << 2 << ""
        << "--max-delete needs a number of files, 0 for no limit."
        << "";
    QTest::addRow("parallel out of range")
        << "none" << words({"--parallel", "11"}) + target << QByteArray() << 2 << ""
        << "--parallel needs a number from 1 to 10."
        << "";
    QTest::addRow("limit in KiB/s")
        << "plain" << login + target + words({"--limit-rate", "200"}) << QByteArray() << 0
        << fetched << "Downloads are limited to 200 KiB/s in all."
        << "";
    QTest::addRow("limit with a K")
        << "plain" << login + target + words({"--limit-rate", "500k"}) << QByteArray() << 0
        << fetched << "Downloads are limited to 500 KiB/s in all."
        << "";
    // Fractions are taken: 1.5 * 1024 = 1536 KiB/s. The row uses the TLS server, so the limit is
    // set on an encrypted transfer too.
    QTest::addRow("limit with an M of 1024 KiB")
        << "tls" << login + target + words({"--tls", "--ca-file", "CA", "--limit-rate", "1.5M"})
        << QByteArray() << 0 << fetched << "Downloads are limited to 1536 KiB/s in all."
        << "";
    // Zero switches the limit off, so the word "limited" must be nowhere in the log.
    QTest::addRow("limit of 0 is none") << "plain" << login + target + words({"--limit-rate", "0"})
                                        << QByteArray() << 0 << fetched << "Finished in"
                                        << "limited";
    // The rows with a bad rate share this message, which states the range, so a change to the
    // lowest or highest limit has to be made here too.
    const QString badRate = QStringLiteral(
        "--limit-rate needs a rate in KiB/s such as 200, 500K or 1.5M, from 1K to 1024M, or 0 for "
        "none.");
    QTest::addRow("limit that is no number") << "none" << words({"--limit-rate", "fast"}) + target
                                             << QByteArray() << 2 << "" << badRate << "";
    QTest::addRow("negative limit") << "none" << words({"--limit-rate=-5"}) + target << QByteArray()
                                    << 2 << "" << badRate << "";
    QTest::addRow("limit in an unknown unit") << "none" << words({"--limit-rate", "5G"}) + target
                                              << QByteArray() << 2 << "" << badRate << "";
    QTest::addRow("limit with a space before its unit")
        << "none" << words({"--limit-rate", "5 K"}) + target << QByteArray() << 2 << "" << badRate
        << "";
    // 0.4K is 409.6 bytes a second: more than zero, so not "no limit", yet below the lowest limit
    // of 1K. Rounding it to 0 would lift the limit altogether.
    QTest::addRow("limit below 1 KiB/s") << "none" << words({"--limit-rate", "0.4K"}) + target
                                         << QByteArray() << 2 << "" << badRate << "";
    QTest::addRow("limit above 1024M") << "none" << words({"--limit-rate", "1025M"}) + target
                                       << QByteArray() << 2 << "" << badRate << "";
    QTest::addRow("encoding of the server's names")
        << "plain" << login + target + words({"--encoding", "ISO-8859-15"}) << QByteArray() << 0
        << fetched << "Finished in"
        << "";
    QTest::addRow("encoding the system does not know")
        << "none" << words({"--encoding", "klingon"}) + target << QByteArray() << 2 << ""
        << "--encoding 'klingon' is not an encoding this system knows."
        << "";
    QTest::addRow("job and an encoding")
        << "none" << words({"--job", "Stored", "--encoding", "auto"}) << QByteArray() << 2 << ""
        << "--encoding cannot be combined with --job"
        << "";
    QTest::addRow("job and a limit")
        << "none" << words({"--job", "Stored", "--limit-rate", "100K"}) << QByteArray() << 2 << ""
        << "--limit-rate cannot be combined with --job"
        << "";
    QTest::addRow("missing password file")
        << "none" << words({"--password-file", "/nonexistent/pw"}) + target << QByteArray() << 2
        << ""
        << "/nonexistent/pw"
        << "";
    // The first pattern is valid and the second lacks its closing bracket, so the message must
    // name the one that is wrong.
    QTest::addRow("exclusion that is no wildcard")
        << "none" << words({"--delete", "--exclude", "*.tmp", "--exclude", "[notes"}) + target
        << QByteArray() << 2 << ""
        << "--exclude '[notes' is not a valid wildcard."
        << "";
    // The password file can be read but holds no certificate, so it is the search for one in it
    // that fails.
    QTest::addRow("unreadable certificate file")
        << "none" << words({"--ca-file", "PASSWORD"}) + target << QByteArray() << 2 << ""
        << "No certificate could be read"
        << "";
}

void RunnerTest::exitStatus()
{
    QFETCH(QString, server);
    QFETCH(QStringList, options);
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(QString, never);

    QTemporaryDir local;
    // The fallback to plain also covers "none", but there the port goes unused, as the option is
    // left out below.
    const quint16 port = server == QLatin1String("tls")          ? secure->port()
                         : server == QLatin1String("implicit")   ? implicitSecure->port()
                         : server == QLatin1String("incomplete") ? incomplete->port()
                                                                 : plain->port();
    // Only whole words are replaced, so a value that merely contains one of these is kept. LOCAL
    // becomes a folder that does not exist yet, which leaves creating it to the runner.
    for (QString &option : options) {
        if (option == QLatin1String("LOCAL"))
            option = local.filePath(QStringLiteral("mirror"));
        else if (option == QLatin1String("PASSWORD"))
            option = scratch.filePath(QStringLiteral("password"));
        else if (option == QLatin1String("CA"))
            option = TestCertificates::shared().caFile();
        else if (option == QLatin1String("OTHER"))
            option = TestCertificates::shared().otherNameCertFile();
    }
    if (server != QLatin1String("none"))
        options << QStringLiteral("--port") << QString::number(port);
    // Each stored-job run starts from an empty mirror folder.
    QDir(scratch.filePath(QStringLiteral("stored"))).removeRecursively();
    // A file left by an earlier row would no longer be new and would break the expected 1 NEW.
    QDir(scratch.filePath(QStringLiteral("newer"))).removeRecursively();

    const RunnerOutput output = runRunner(options, input);
    QVERIFY2(output.exitCode == exitCode,
             qPrintable(
                 QStringLiteral("exit %1\n%2%3").arg(output.exitCode).arg(output.out, output.err)));
    // Refused command lines are judged by their status and standard error; their standard output
    // is not compared.
    if (exitCode != 2)
        QCOMPARE(output.out, out);
    QVERIFY2(output.err.contains(err), qPrintable(output.err));
    if (!never.isEmpty())
        QVERIFY2(!output.err.contains(never), qPrintable(output.err));
    // Only for a complete fetch: there each line of the log has to begin with its time, as in
    // "[2024-03-01 12:00:00] Finished". A progress line or a stray message on the pipe would show
    // up here.
    if (exitCode == 0 && out == QLatin1String("1 NEW · 0 SAME · 0 DEL · 0 FAIL · 5 B\n")) {
        const QRegularExpression stamped(
            QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] \\S"));
        for (const QString &line : output.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            QVERIFY2(stamped.match(line).hasMatch(), qPrintable(line));
    }
}

namespace {
// A file that is absent, unreadable or empty gives the same empty array, so two equal results say
// little unless the file is known to hold something.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

// A stored job whose password does not open, or whose entry is damaged, must not log in with
// an empty password or half a job: the runner refuses it, naming the job and why, and leaves
// the settings as they were. A damaged file is warned of even when the job itself is whole.
void RunnerTest::storedJobThatDoesNotRead_data()
{
    // The names go to SettingsDamage as they are. The two that end in "key" concern the key file,
    // and the test relies on that ending when it counts the files, so a new kind of damage has to
    // be named with care.
    QTest::addColumn<QString>("damage");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("err");
    QTest::addRow("missing key") << "missing key" << 2 << "Quorvane.key is missing";
    QTest::addRow("unreadable key") << "unreadable key" << 2 << "Quorvane.key cannot be read";
    QTest::addRow("NUL block in the job") << "NUL block" << 2 << "did not read cleanly";
    // The damage leaves the job whole, so it runs and ends with 0, but the warning still has to be
    // there.
    QTest::addRow("lost count line, job whole") << "lost count" << 0 << "did not read cleanly";
}

void RunnerTest::storedJobThatDoesNotRead()
{
    QFETCH(QString, damage);
    QFETCH(int, exitCode);
    QFETCH(QString, err);
    QTemporaryDir config;
    QTemporaryDir local;
    QVERIFY(storeSealedJob(config.path(), local.filePath(QStringLiteral("mirror"))));
    const QString ini = config.filePath(QStringLiteral("Velantic/Quorvane.ini"));
    const QString key = config.filePath(QStringLiteral("Velantic/Quorvane.key"));
    // Saving the password must have made the key; without this check the rows about the key could
    // pass for the wrong reason.
    QVERIFY(QFile::exists(key));
    QVERIFY(SettingsDamage::apply(damage, ini));
    // Taken after the damage: it is the damaged file that must stay as it is, so that the user can
    // still rescue what it holds.
    const QByteArray bytes = fileBytes(ini);

    const RunnerOutput output =
        runWithSettingsIn(config.path(), {QStringLiteral("--job"), QStringLiteral("Sealed")});
    QVERIFY2(output.exitCode == exitCode,
             qPrintable(
                 QStringLiteral("exit %1\n%2%3").arg(output.exitCode).arg(output.out, output.err)));
    QVERIFY2(output.err.contains(err), qPrintable(output.err));
    // A refused login would mean that the runner went to the server with a wrong or empty
    // password.
    QVERIFY2(!output.err.contains(QLatin1String("Login refused")), qPrintable(output.err));
    // A refusal has to name the job; in the row that runs, the mirrored file has to be there
    // instead.
    if (exitCode == 2)
        QVERIFY2(output.err.contains(QLatin1String("'Sealed'")), qPrintable(output.err));
    else
        QVERIFY(QFileInfo::exists(local.filePath(QStringLiteral("mirror/hello.txt"))));
    QCOMPARE(fileBytes(ini), bytes);
    // A run that mirrors makes the key of its partial downloads' stamps beside the settings.
    QStringList files = QDir(config.filePath(QStringLiteral("Velantic"))).entryList(QDir::Files);
    // Does nothing when the file is not there, so it suits the refused rows as well.
    files.removeOne(QStringLiteral("Quorvane-partials.key"));
    // What is left is the settings file and, unless the damage was to the key, the key. A new key
    // made in the place of a missing one, or any other extra file, would change the count.
    QCOMPARE(files.size(), damage.endsWith(QLatin1String("key")) ? 1 : 2);
}

// A preview of a stored job reads the settings and the key and changes neither, not even the
// key file's mode when it is open to others.
void RunnerTest::dryRunWritesNothing()
{
    QTemporaryDir config;
    QTemporaryDir local;
    QVERIFY(storeSealedJob(config.path(), local.filePath(QStringLiteral("mirror"))));
    const QString folder = config.filePath(QStringLiteral("Velantic"));
    const QString key = folder + QStringLiteral("/Quorvane.key");
    // Mode 0644. On Unix Qt reports the owner's bits a second time as those of the current user,
    // so both are listed for the comparison with permissions() at the end.
    const QFile::Permissions open = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser |
                                    QFile::WriteUser | QFile::ReadGroup | QFile::ReadOther;
    QVERIFY(QFile::setPermissions(key, open));
    // A time long past: a write to the key during the run would replace it with the present and be
    // seen.
    const QDateTime past(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC);
    {
        QFile file(key);
        // setFileTime works only on an open file. Opening it for reading and writing keeps the
        // content, and the end of the block closes it before the runner starts.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(past, QFileDevice::FileModificationTime));
    }
    // Hidden files are listed too, so a temporary or lock file with a leading dot that stays
    // behind would be noticed.
    const QStringList before = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    const QByteArray settingsBefore = fileBytes(folder + QStringLiteral("/Quorvane.ini"));

    const RunnerOutput output =
        runWithSettingsIn(config.path(), {QStringLiteral("--job"), QStringLiteral("Sealed"),
                                          QStringLiteral("--dry-run")});
    QVERIFY2(output.exitCode == 0, qPrintable(output.err));
    // The run must have got as far as the server's listing with the stored password; otherwise
    // unchanged files would prove little.
    QVERIFY2(output.out.startsWith(QLatin1String("download /hello.txt")), qPrintable(output.out));

    QCOMPARE(QFile::permissions(key), open);
    QCOMPARE(QFileInfo(key).lastModified().toUTC(), past);
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), before);
    QCOMPARE(fileBytes(folder + QStringLiteral("/Quorvane.ini")), settingsBefore);
    QVERIFY(!QFileInfo::exists(local.filePath(QStringLiteral("mirror"))));
}

// Each deletion on a line of its own, a folder's files counted in words, and the summary in the
// preview's words.
void RunnerTest::dryRunListsDeletions()
{
    QTemporaryDir local;
    // None of the four is on the server, so --delete has to cover them all: one file by itself and
    // two folders, with one file and two files.
    for (const char *name : {"old.txt", "one/a.txt", "two/a.txt", "two/b.txt"})
        QVERIFY(MirrorFiles::write(local.filePath(QLatin1String(name)), "gone", serverTime));
    const QStringList before = MirrorFiles::tree(local.path());
    const RunnerOutput output = runRunner(
        {QStringLiteral("--user"), QStringLiteral("quorvane"), QStringLiteral("--password-file"),
         scratch.filePath(QStringLiteral("password")), QStringLiteral("--delete"),
         QStringLiteral("--dry-run"), QStringLiteral("--port"), QString::number(plain->port()),
         QStringLiteral("127.0.0.1"), QStringLiteral("/"), local.path()});
    QVERIFY2(output.exitCode == 0, qPrintable(output.err));
    QStringList lines = output.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    // The total counts files and not lines: 1 + 1 + 2 = 4 deletions on three lines.
    QCOMPARE(lines.takeLast(), QStringLiteral("1 file to download, 5 B; 4 files to delete"));
    // The order of the lines is left open. Sorted, "delete /" stands before "delete folder", as
    // the slash comes before the letters.
    lines.sort();
    QCOMPARE(lines, (QStringList{QStringLiteral("delete %1/old.txt").arg(local.path()),
                                 QStringLiteral("delete folder %1/one (1 file)").arg(local.path()),
                                 QStringLiteral("delete folder %1/two (2 files)").arg(local.path()),
                                 QStringLiteral("download /hello.txt (new, 5 B)")}));
    // The same tree as before the run: the preview has deleted nothing and fetched nothing.
    QCOMPARE(MirrorFiles::tree(local.path()), before);
}

void RunnerTest::helpNamesTheProgram_data()
{
    QTest::addColumn<QString>("option");
    QTest::addRow("--help") << "--help";
    QTest::addRow("-h") << "-h";
    QTest::addRow("--help-all") << "--help-all";
}

// Help under the program's name, however it was started, with both forms, the defaults of the
// choices, the options in groups, examples and what each exit status means.
void RunnerTest::helpNamesTheProgram()
{
    QFETCH(QString, option);
    const RunnerOutput output = runRunner({option});
    QCOMPARE(output.exitCode, 0);
    QVERIFY(output.out.startsWith(
        QLatin1String("Usage: quorvane-mirror [options] HOST REMOTE_DIR LOCAL_DIR\n"
                      "   or: quorvane-mirror [options] URL LOCAL_DIR\n"
                      "   or: quorvane-mirror --job NAME [--dry-run | --test] [--verbose]\n")));
    // The binary's folder would show here if the help took the program's name from the way it was
    // started.
    QVERIFY2(!output.out.contains(QFileInfo(QStringLiteral(QUORVANE_MIRROR_BIN)).path()),
             qPrintable(output.out));
    // Headings and options are looked for with the line feeds and blanks around them, so that the
    // same word in running text does not pass for one.
    for (const char *text :
         {"\nConnection:\n", "\nWhat to mirror:\n", "\nDeleting:\n", "\nTransfers:\n",
          "\nThe run:\n", "new-and-changed when not given.", "size-and-time when not given.",
          "\n  --max-delete <N>  ", "\n  --job <NAME>  ", "\nExamples:\n  quorvane-mirror ",
          "\n  quorvane-mirror --job Recordings\n", "\nExit status:\n  0  ",
          "\n  1  the run failed or was stopped\n", "\n  3  "})
        QVERIFY2(output.out.contains(QLatin1String(text)), text);
    // Fits a terminal of 80 columns with one to spare.
    for (const QString &line : output.out.split(QLatin1Char('\n')))
        QVERIFY2(line.size() <= 79, qPrintable(line));
}

void RunnerTest::eachProblemPrintedOnce_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QString>("out");
    const QStringList target = {QStringLiteral("127.0.0.1"), QStringLiteral("/"),
                                QStringLiteral("LOCAL")};
    // The test puts three files into the local folder that the server lacks. The limit of one is
    // below that, and then all three deletions are held back, not just the two above the limit.
    const QStringList guarded = {
        QStringLiteral("--user"), QStringLiteral("quorvane"), QStringLiteral("--password-file"),
        QStringLiteral("-"),      QStringLiteral("--delete"), QStringLiteral("--max-delete"),
        QStringLiteral("1")};
    QTest::addRow("refused login")
        << QStringList{QStringLiteral("--user"), QStringLiteral("quorvane"),
                       QStringLiteral("--password-file"), QStringLiteral("-")} +
               target
        << QByteArray("wrong\n") << "Login refused: 530"
        << "FAILED · 0 NEW · 0 SAME · 0 DEL · 0 FAIL · 0 B\n";
    // Deletions held back make the run fail, but the download is done all the same: 1 NEW beside
    // status 1.
    QTest::addRow("deletions held back")
        << guarded + target << QByteArray("secret\n")
        << "Nothing was deleted: The run would delete 3 files; the job allows 1. To allow it, raise"
        << "FAILED · 1 NEW · 0 SAME · 0 DEL · 0 FAIL · 5 B\n";
    QTest::addRow("deletions held back in a dry run")
        << guarded + QStringList{QStringLiteral("--dry-run")} + target << QByteArray("secret\n")
        << "Nothing would be deleted: The run would delete 3 files; the job allows 1. To allow it, "
        << "download /hello.txt (new, 5 B)\nPreview failed; so far 1 file to download, 5 B\n";
}

// A failure is told once, by the log as it happens, and the summary after it does not read as
// a clean run.
void RunnerTest::eachProblemPrintedOnce()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, input);
    QFETCH(QString, problem);
    QFETCH(QString, out);
    QTemporaryDir local;
    for (const char *name : {"a.txt", "b.txt", "c.txt"})
        QVERIFY(MirrorFiles::write(local.filePath(QLatin1String(name)), "gone", serverTime));
    // The folder itself and not a new one inside it, because the three files just written must lie
    // in the mirror to be up for deletion.
    options.replace(options.indexOf(QStringLiteral("LOCAL")), local.path());
    options << QStringLiteral("--port") << QString::number(plain->port());

    const RunnerOutput output = runRunner(options, input);
    QCOMPARE(output.exitCode, 1);
    QCOMPARE(output.out, out);
    QCOMPARE(output.err.count(problem), 1);
}

void RunnerTest::stopsOnSignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::addRow("SIGTERM") << int(SIGTERM);
    QTest::addRow("SIGINT") << int(SIGINT);
    QTest::addRow("SIGHUP, the terminal closed") << int(SIGHUP);
}

void RunnerTest::stopsOnSignal()
{
    QFETCH(int, signal);
    QTemporaryDir slowRoot;
    QTemporaryDir local;
    // 4194304 bytes are about 21 times the throttle set below, so the transfer is still going on
    // when the signal comes.
    QVERIFY(MirrorFiles::write(slowRoot.filePath(QStringLiteral("big.bin")),
                               QByteArray(4 * 1024 * 1024, 'n'), serverTime));
    const QString target = local.filePath(QStringLiteral("big.bin"));
    // An older copy under the final name shows whether the download touches it before it is
    // complete.
    QVERIFY(MirrorFiles::write(target, "the old copy"));
    FtpServerOptions options = servingRoot(slowRoot.path());
    options.throttle = 200000;
    PyFtpServer slow(options);
    QVERIFY2(slow.start(), qPrintable(slow.errorString()));

    QProcess process;
    // Both streams in one, as a terminal shows them, so that their order shows.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(QUORVANE_MIRROR_BIN),
                  {QStringLiteral("--port"), QString::number(slow.port()), QStringLiteral("--user"),
                   slow.user(), QStringLiteral("--password-file"),
                   scratch.filePath(QStringLiteral("password")), QStringLiteral("127.0.0.1"),
                   QStringLiteral("/"), local.path()});
    QVERIFY(process.waitForStarted(10000));
    // Waits until bytes are on disk, for a signal sent earlier would find nothing to keep. A new
    // QFileInfo is made for each try, as a single object would remember the first size.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(target + QStringLiteral(".part")).size() > 0, 20000);
    QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
    QVERIFY(process.waitForFinished(20000));

    // The runner has to catch the signal and end by itself; the default action of all three
    // signals would end it and give CrashExit.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    // The stop, then what it kept for the next run, then a summary that says it stopped.
    const QStringList lines =
        QString::fromUtf8(process.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.last(), QStringLiteral("STOPPED · 0 NEW · 0 SAME · 0 DEL · 0 FAIL · 0 B"));
    // Log lines begin with the time, so they are found by their end. The bracket in the texts
    // passed in makes sure that the message follows the time directly.
    const auto lineWith = [&](const QString &text) {
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines.at(i).endsWith(text))
                return i;
        }
        return qsizetype(-1);
    };
    const qsizetype stop = lineWith(QStringLiteral("] Stopped at your request."));
    const qsizetype kept = lineWith(
        QStringLiteral("] Kept what arrived of %1 for the next run to resume.").arg(target));
    // The line about what was kept has to stand after the stop and right before the summary, which
    // is last. A text that is not found gives -1, and the first two conditions catch that for
    // either line.
    QVERIFY2(stop >= 0 && kept > stop && kept == lines.size() - 2,
             qPrintable(lines.join(QLatin1Char('\n'))));
    // Looks for the text anywhere in a line, so a second report with other words around it counts
    // too.
    QCOMPARE(lines.filter(QStringLiteral("Stopped at your request.")).size(), 1);
    // What arrived of the 4 MiB stays, stamped, for the next run to go on from.
    QVERIFY(QFileInfo(target + QStringLiteral(".part")).size() > 0);
    QVERIFY(QFileInfo::exists(target + QStringLiteral(".part.quorvane")));
    // The partial file and the old copy exist side by side: a download that was stopped must not
    // replace the target.
    QCOMPARE(MirrorFiles::read(target), QByteArray("the old copy"));
}

void RunnerTest::signalBeforeTheRunStopsIt_data()
{
    QTest::addColumn<int>("signal");
    QTest::addRow("SIGINT") << int(SIGINT);
    QTest::addRow("SIGTERM") << int(SIGTERM);
}

// A signal while the runner still reads its options (here: waits for the password on standard
// input) stops the run before it begins, with the status of a stopped run.
void RunnerTest::signalBeforeTheRunStopsIt()
{
    QFETCH(int, signal);
    QTemporaryDir local;
    QProcess process;
    process.start(QStringLiteral(QUORVANE_MIRROR_BIN),
                  {QStringLiteral("--port"), QString::number(plain->port()),
                   QStringLiteral("--user"), plain->user(), QStringLiteral("--password-file"),
                   QStringLiteral("-"), QStringLiteral("127.0.0.1"), QStringLiteral("/"),
                   local.path()});
    QVERIFY(process.waitForStarted(10000));
    // The signal has to come before the runner has its password, and a blocked read of standard
    // input marks that moment. A fixed pause would be a guess on a slow machine.
    QTRY_VERIFY_WITH_TIMEOUT(readsStandardInput(process.processId()), 10000);
    QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
    // The password is right and still comes, after the signal, so only the signal can be the
    // reason for the stop.
    process.write("secret\n");
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(20000));

    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(err.contains(QLatin1String("Stopped at your request.")), qPrintable(err));
    // The word Mirroring would mean that the run had been begun and then broken off.
    QVERIFY2(!err.contains(QLatin1String("Mirroring")), qPrintable(err));
    QVERIFY(MirrorFiles::tree(local.path()).isEmpty());
}

void RunnerTest::signalAfterTheSummaryKeepsTheStatus_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    const QStringList login = {QStringLiteral("--user"), QStringLiteral("quorvane"),
                               QStringLiteral("--password-file"),
                               scratch.filePath(QStringLiteral("password"))};
    // All rounds share this folder: the first mirror fetches the file and later ones find it
    // there, with status 0 in both cases.
    const QStringList target = {QStringLiteral("127.0.0.1"), QStringLiteral("/"),
                                scratch.filePath(QStringLiteral("late"))};
    QTest::addRow("mirror") << login + target << 0;
    QTest::addRow("connection test") << login + target + QStringList{QStringLiteral("--test")} << 0;
    // The one row with status 1: a late signal must leave a failure as it is, just as it must not
    // turn a success into one.
    QTest::addRow("failed login") << QStringList{QStringLiteral("--user"),
                                                 QStringLiteral("nobody")} +
                                         target
                                  << 1;
}

// A SIGTERM that lands once the summary is out, while the program winds down, leaves the exit
// status the run's. The moment is a race, so it is tried a number of times.
void RunnerTest::signalAfterTheSummaryKeepsTheStatus()
{
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    options << QStringLiteral("--port") << QString::number(plain->port());
    // Where the signal lands differs from round to round, and twenty make it likelier that some
    // hit the winding down. A round that misses that moment still has to give the run's own
    // status.
    for (int round = 0; round < 20; ++round) {
        QProcess process;
        process.start(QStringLiteral(QUORVANE_MIRROR_BIN), options);
        QVERIFY(process.waitForStarted(10000));
        QByteArray out;
        // The line feed ends the summary or the connection test's answer. The loop also ends when
        // the program exits or stays silent for 20 s, and the check after it fails if no whole
        // line had come by then.
        while (!out.endsWith('\n') && process.waitForReadyRead(20000))
            out += process.readAllStandardOutput();
        QVERIFY2(out.endsWith('\n'), out.constData());
        ::kill(pid_t(process.processId()), SIGTERM);
        QVERIFY(process.waitForFinished(20000));
        // A signal that met its default action at this late point would end the process and show
        // as CrashExit, even though the work was done.
        QVERIFY2(process.exitStatus() == QProcess::NormalExit,
                 qPrintable(QStringLiteral("ended by the signal in round %1").arg(round + 1)));
        QCOMPARE(process.exitCode(), exitCode);
    }
}

void RunnerTest::showsServerTextPrintable()
{
    // A name that would erase its own line, print a fake summary, ring the bell and retitle the
    // terminal; and a reply with a line of its own that looks like one of ours.
    const QString name = QStringLiteral("a\u001b[2K\u0008Finished in 0.1 s - 0 downloaded, 0 "
                                        "failed\u0007\u001b]0;pwned\u0007\u007f\u009b.mp3");
    const QJsonObject file{{QStringLiteral("name"), name},
                           {QStringLiteral("type"), QStringLiteral("file")},
                           {QStringLiteral("data"), QStringLiteral("abc")}};
    FtpServerOptions options;
    options.listing = QJsonDocument(QJsonObject{{QStringLiteral("/"), QJsonArray{file}}}).toJson();
    // An FTP reply of several lines: "550-" opens it, "550" with a blank ends it, and what stands
    // between belongs to the text. The middle line copies the form of a log line.
    options.retrError =
        QStringLiteral("550-No.\r\n[2024-01-01 00:00:00] Finished in 0.1 s\r\n550 No");
    PyFtpServer server(options);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QTemporaryDir local;

    const RunnerOutput output = runRunner(
        {QStringLiteral("--port"), QString::number(server.port()), QStringLiteral("--user"),
         server.user(), QStringLiteral("--password-file"),
         scratch.filePath(QStringLiteral("password")), QStringLiteral("--verbose"),
         QStringLiteral("127.0.0.1"), QStringLiteral("/"), local.filePath(QStringLiteral("m"))});
    // The one file is refused by the server, so the run fails, with both the name and the reply in
    // its log.
    QCOMPARE(output.exitCode, 1);
    // Both streams are checked. Apart from the line feed nothing below 0x20 may appear, nor 0x7f,
    // nor 0x80 to 0x9f; that last range counts because 0x9b alone can open a control sequence,
    // like ESC and a bracket.
    for (const QChar c : output.err + output.out) {
        const char16_t u = c.unicode();
        QVERIFY2(u == u'\n' || (u >= 0x20 && u != 0x7f && (u < 0x80 || u > 0x9f)),
                 qPrintable(QString::number(u, 16)));
    }
    // Escaped and not removed, so the reader can see what the name holds: \x1b for ESC and \x08
    // for the backspace.
    QVERIFY2(output.err.contains(QLatin1String("a\\x1b[2K\\x08Finished")), qPrintable(output.err));
    const QRegularExpression stamped(
        QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] \\S"));
    for (const QString &line : output.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // The other form allowed is an indent of four blanks, which keeps a further line of a
        // message from passing for an entry of its own.
        QVERIFY2(stamped.match(line).hasMatch() || line.startsWith(QLatin1String("    ")),
                 qPrintable(line));
        // The fake line would match the pattern for the time as well, so it has to be ruled out by
        // its date.
        QVERIFY2(!line.startsWith(QLatin1String("[2024-01-01")), qPrintable(line));
    }
}

void RunnerTest::showsProgressOnTerminal_data()
{
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("progress");
    QTest::addRow("terminal") << true << QStringList() << true;
    QTest::addRow("terminal, --no-progress") << true << words({"--no-progress"}) << false;
    // A pipe gets no progress line even without --no-progress, so what cron collects holds only
    // the log and the summary.
    QTest::addRow("pipe") << false << QStringList() << false;
}

void RunnerTest::showsProgressOnTerminal()
{
    QFETCH(bool, terminal);
    QFETCH(QStringList, options);
    QFETCH(bool, progress);
    constexpr int columns = 40;

    // A name far wider than the terminal, and a download slow enough for redraws: the server
    // sends the first 400 KB at once, then pauses for about two seconds.
    QTemporaryDir root;
    QVERIFY(MirrorFiles::write(root.filePath(QStringLiteral("big.bin")),
                               QByteArray(1024 * 1024, 'b'), serverTime));
    // 45 characters, wider than the 40 columns. The accented letters take one column each but two
    // bytes in UTF-8, so a count of bytes would go wrong here.
    const QString longName = QStringLiteral("récupération-très-longue-à-l'écran-ñ-0412.txt");
    QVERIFY(MirrorFiles::write(root.filePath(longName), QByteArray(100, 'l'), serverTime));
    FtpServerOptions slowOptions = servingRoot(root.path());
    // Only the row that looks at redraws needs the slow server; the others are given 0.
    slowOptions.throttle = progress ? 400000 : 0;
    PyFtpServer slow(slowOptions);
    QVERIFY2(slow.start(), qPrintable(slow.errorString()));
    QTemporaryDir local;

    options << QStringLiteral("--port") << QString::number(slow.port()) << QStringLiteral("--user")
            << slow.user() << QStringLiteral("--password-file")
            << scratch.filePath(QStringLiteral("password")) << QStringLiteral("127.0.0.1")
            << QStringLiteral("/") << local.path();
    const RunnerOutput output = terminal ? runOnTerminal(options, columns) : runRunner(options);
    // On a terminal out holds both streams and err is empty; on a pipe they are separate. Joined
    // in this order, the log comes before the summary in both cases.
    const QString all = output.err + output.out;
    QVERIFY2(output.exitCode == 0, qPrintable(all));

    // Whatever was drawn and cleared on the way, the screen ends with the log and the summary.
    const QString summary = QStringLiteral("2 NEW · 0 SAME · 0 DEL · 0 FAIL · 1.0 MiB");
    QStringList rows = screenRows(output.err) + screenRows(output.out);
    // Compared whole, so the tail of a longer progress line left behind the summary would show.
    // The two files are 1048676 bytes together, which still reads 1.0 MiB.
    QCOMPARE(rows.takeLast(), summary);
    const QRegularExpression stamped(
        QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] \\S"));
    // A row without a time would be a progress line left on the screen, or a log line written
    // behind one.
    for (const QString &row : std::as_const(rows))
        QVERIFY2(stamped.match(row).hasMatch(), qPrintable(row));
    for (const QString &file : {QStringLiteral("big.bin"), longName}) {
        // Once for each file: redrawing the progress line must not print the log line again.
        const QString line = QStringLiteral("] Downloading /%1 (new)").arg(file);
        QVERIFY2(rows.filter(line).size() == 1, qPrintable(rows.join(QLatin1Char('\n'))));
    }

    if (!progress) {
        QVERIFY2(!all.contains(QLatin1Char('\r')) && !all.contains(QLatin1Char('\x1b')),
                 qPrintable(all));
        return;
    }
    // Every piece that is no log line draws or blanks the progress line, within the width.
    QStringList drawings;
    // A drawing starts at a carriage return, so cutting at line feeds and then at those gives the
    // single drawings. Log lines open with a bracket, which neither file name does, and are set
    // aside with the summary.
    for (const QString &line : all.split(QLatin1Char('\n'))) {
        for (const QString &piece : line.split(QLatin1Char('\r'))) {
            if (!piece.isEmpty() && !piece.startsWith(QLatin1Char('[')) && piece != summary)
                drawings.append(piece);
        }
    }
    // The names use precomposed letters, so a string's size is its width in columns. Drawings made
    // of blanks are measured too, as one that is too wide would wrap onto the next row.
    for (const QString &drawing : std::as_const(drawings))
        QVERIFY2(drawing.size() <= columns, qPrintable(drawing));
    // At 40 columns the line keeps the run's bytes, done of all, beside the shortened name.
    const QRegularExpression runBytes(QStringLiteral("B/\\d+(\\.\\d)? [KM]iB"));
    // True when a single drawing has both the start and the run's bytes. The pattern finds "B/1.0
    // MiB" in "400.0 KiB/1.0 MiB" but nothing in "3.1 MiB/s", as a digit has to follow the slash.
    const auto drawn = [&](const QString &start) {
        return std::any_of(drawings.cbegin(), drawings.cend(), [&](const QString &drawing) {
            return drawing.startsWith(start) && runBytes.match(drawing).hasMatch();
        });
    };
    // Two blanks behind the name mean that it was drawn whole; of the long name, which has to be
    // shortened, only the start is asked for.
    QVERIFY2(drawn(QStringLiteral("big.bin  ")), qPrintable(drawings.join(QLatin1Char('\n'))));
    QVERIFY2(drawn(QStringLiteral("récup")), qPrintable(drawings.join(QLatin1Char('\n'))));
}

// SFTP as the command line asks for it, by --sftp or by URL, against OpenSSH: the host key is
// checked before anything is sent, and a URL that says otherwise than an option is refused.
void RunnerTest::sftpFromTheCommandLine_data()
{
    QTest::addColumn<QString>("known"); // none, the server's key, or another key for the host
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("err"); // a text that standard error holds

    // OpenSSH's server gives the whole file system: ROOT is the served folder.
    const QString fetched = QStringLiteral("hello.txt (new)");
    const QStringList password = words({"--password-file", "PASSWORD"});
    const QStringList url = words({"sftp://quorvane@127.0.0.1:PORTROOT", "LOCAL"});
    const QStringList accept = words({"--accept-host-key", "FINGERPRINT"});
    QTest::addRow("URL and the fingerprint") << "none" << password + accept + url << 0 << fetched;
    QTest::addRow("URL and a trusted key") << "server" << password + url << 0 << fetched;
    // The message has to give the option together with a fingerprint, so that the user can compare
    // it and run again.
    QTest::addRow("unknown key") << "none" << password + url << 1 << "--accept-host-key SHA256:";
    // The fingerprint given is the right one and the run still fails: the option helps with an
    // unknown host, not with one whose remembered key differs.
    QTest::addRow("changed key") << "other" << password + accept + url << 1 << "HAS CHANGED";
    // Well formed, but not the server's, so it is the comparison that fails and not the reading of
    // the option.
    QTest::addRow("another fingerprint")
        << "none"
        << password + words({"--accept-host-key", "SHA256:bm90IHRoZSBzZXJ2ZXIncyBrZXk"}) + url << 1
        << "not the SHA256:bm90";
    // The client key replaces the password, and host, port and user come from options and
    // arguments, not from a URL.
    QTest::addRow("--sftp and a key file")
        << "server"
        << words({"--sftp", "--port", "PORT", "--user", "quorvane", "--key-file", "KEY",
                  "127.0.0.1", "ROOT", "LOCAL"})
        << 0 << fetched;
    // %61 is the letter a and %20 a blank, so the login is quorvane and the folder "sub dir".
    // Taken literally, neither would be found.
    QTest::addRow("percent-encoded user and folder")
        << "server" << password + words({"sftp://quorv%61ne@127.0.0.1:PORTROOT/sub%20dir", "LOCAL"})
        << 0 << "sub dir/hello.txt (new)";
    // A URL without a path leaves the folder to the next argument, so three words are right here.
    // With a path in the URL two are enough, and a third is refused, as the next row shows.
    QTest::addRow("URL without a folder, and a folder")
        << "server" << password + words({"sftp://quorvane@127.0.0.1:PORT", "ROOT/sub dir", "LOCAL"})
        << 0 << "sub dir/hello.txt (new)";
    QTest::addRow("URL with a folder, and a folder")
        << "none" << password + words({"sftp://h/pub", "/pub", "LOCAL"}) << 2
        << "Expected URL and LOCAL_DIR";
    QTest::addRow("FTPS flag and an sftp URL")
        << "none" << password + words({"--tls"}) + url << 2 << "--tls contradicts the URL";
    QTest::addRow("implicit FTPS and an ftps URL")
        << "none" << words({"--tls-implicit", "ftps://h/", "LOCAL"}) << 2
        << "--tls-implicit contradicts";
    QTest::addRow("--sftp and an ftp URL")
        << "none" << words({"--sftp", "ftp://h/", "LOCAL"}) << 2 << "--sftp contradicts";
    // The URL already names a port, so a different --port leaves two answers to one question. The
    // runner refuses and does not prefer either.
    QTest::addRow("another port") << "none" << words({"--port", "2222"}) + url << 2
                                  << "--port 2222 contradicts";
    QTest::addRow("another user") << "none" << words({"--user", "me"}) + url << 2
                                  << "--user me contradicts";
    // A password on the command line can be seen in the process list, so the URL is refused and
    // the message points to --password-file.
    QTest::addRow("password in the URL")
        << "none" << words({"sftp://me:secret@h/", "LOCAL"}) << 2 << "--password-file";
    QTest::addRow("scheme of no file transfer")
        << "none" << words({"http://h/", "LOCAL"}) << 2 << "sftp:// URL";
    QTest::addRow("key file for FTP")
        << "none" << words({"--key-file", "KEY", "127.0.0.1", "/", "LOCAL"}) << 2
        << "--key-file is for SFTP";
    QTest::addRow("fingerprint for FTP")
        << "none" << words({"--accept-host-key", "FINGERPRINT", "ftp://h/", "LOCAL"}) << 2
        << "for SFTP jobs";
    // A plain "yes", as one would answer ssh, is not enough: accepting a key takes its
    // fingerprint.
    QTest::addRow("no fingerprint")
        << "none" << words({"--accept-host-key", "yes"}) + url << 2 << "SHA-256 fingerprint";
    // Brackets around the address, which the connection takes without them.
    QTest::addRow("IPv6 literal") << "none" << words({"--test", "ftp://[::1]:1/", "LOCAL"}) << 1
                                  << "::1";
}

void RunnerTest::sftpFromTheCommandLine()
{
    QFETCH(QString, known);
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QString, err);

    // Hides the member of the same name: the SSH server gets a folder of its own, with a second
    // file under "sub dir".
    QTemporaryDir served;
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("hello.txt")), "hello", serverTime));
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("sub dir/hello.txt")), "hello",
                               serverTime));
    SshServer server(SshServerOptions{served.path()});
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    // The path of the private key, for the KEY word; the public key lies beside it under .pub and
    // is read below.
    const QString key = server.addClientKey();
    QVERIFY2(!key.isEmpty(), qPrintable(server.errorString()));

    // A settings location of the row's own, where the program keeps its known hosts.
    QTemporaryDir config;
    // The file under config that the runner will read, as runWithSettingsIn makes config its
    // settings folder. The test fills it before the run and checks it afterwards.
    const KnownHosts hosts(config.filePath(QStringLiteral("Velantic/Quorvane-known_hosts")));
    QString why;
    if (known == QLatin1String("server"))
        QVERIFY2(hosts.accept(server.host(), server.port(), server.hostKey(), &why),
                 qPrintable(why));
    // The client's public key serves as a valid key that is not the server's, entered for the same
    // host and port. To the runner this looks like a host whose key has changed.
    if (known == QLatin1String("other")) {
        QFile publicKey(key + QStringLiteral(".pub"));
        QVERIFY(publicKey.open(QIODevice::ReadOnly));
        const SshHostKey other = SshHostKey::fromText(QString::fromLatin1(publicKey.readAll()));
        QVERIFY(!other.isNull());
        QVERIFY2(hosts.accept(server.host(), server.port(), other, &why), qPrintable(why));
    }

    QTemporaryDir local;
    for (QString &option : options) {
        // Replaced inside the words, as these two are parts of URLs, unlike the whole words
        // compared below. Case counts, so the option --port is left alone.
        option.replace(QLatin1String("PORT"), QString::number(server.port()));
        option.replace(QLatin1String("ROOT"), served.path());
        if (option == QLatin1String("LOCAL"))
            option = local.filePath(QStringLiteral("mirror"));
        else if (option == QLatin1String("PASSWORD"))
            option = scratch.filePath(QStringLiteral("password"));
        else if (option == QLatin1String("KEY"))
            option = key;
        else if (option == QLatin1String("FINGERPRINT"))
            option = server.hostKey().fingerprint();
    }
    const RunnerOutput output = runWithSettingsIn(config.path(), options);
    QVERIFY2(output.exitCode == exitCode,
             qPrintable(
                 QStringLiteral("exit %1\n%2%3").arg(output.exitCode).arg(output.out, output.err)));
    QVERIFY2((output.out + output.err).contains(err), qPrintable(output.out + output.err));
    // Whichever way the row logs in, the server's password must not reach the log.
    QVERIFY2(!output.err.contains(SshServer::password()), qPrintable(output.err));
    // A run that failed or was refused must have fetched nothing, above all when the host key was
    // unknown or had changed.
    if (exitCode != 0)
        QVERIFY(!QFile::exists(local.filePath(QStringLiteral("mirror/hello.txt"))));
    // A key accepted by its fingerprint is remembered.
    if (options.contains(QLatin1String("--accept-host-key")) && exitCode == 0)
        QCOMPARE(hosts.check(server.host(), server.port(), server.hostKey()),
                 KnownHosts::Verdict::Known);
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included below
// because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(RunnerTest)
#include "tst_runner.moc"
