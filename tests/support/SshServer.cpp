/*
 * Runs a private sshd for the tests, and an ssh-agent beside it. SshServer::start() prepares the
 * keys and the account copies, then launch() writes a configuration for a candidate port and runs
 * sshd under unshare, where the copies are bound over the system's files. The generated files live
 * in the scratch folder, which the configuration, the launch script and addClientKey() share. The
 * setup steps leave their reason in failure, and output() gathers what sshd prints, which start()
 * reads to decide whether another port is worth trying.
 */
#include "SshServer.h"

#include "TestEnv.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// An id no Debian system gives out by itself: between the ranges of system and ordinary users
// and the "nobody" of 65534.
constexpr uint testUserId = 64123;
constexpr uint nogroupId = 65534;

// sshd checks the modes of its own files and the user's reads of the authorised keys, so the
// fixture's folder must be readable by all, as a home folder would be.
bool openUp(const QString &path)
{
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                           QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                           QFile::ExeOther);
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Binding to port 0 lets the system choose. The probe closes on return, so the port is free only
// at that moment; 0 means that none was found, and launch() refuses it.
quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// Must be called before the process starts: the modifier runs in the child between fork and exec,
// and the death signal it asks for stays in force across the exec. Only the direct child is
// covered; below unshare, --kill-child passes the end on to sshd.
void dieWithTest(QProcess *process)
{
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}
} // namespace

SshServer::SshServer(const SshServerOptions &options)
    : options(options), scratch(std::make_unique<QTemporaryDir>())
{
    process.setProcessChannelMode(QProcess::MergedChannels);
    dieWithTest(&process);
}

SshServer::~SshServer()
{
    stop();
}

uint SshServer::userId()
{
    return testUserId;
}

void SshServer::stop()
{
    // Calling this twice, or before start(), does nothing. The files in the scratch folder stay,
    // so a later start() brings back the same host key and authorised keys.
    if (process.state() == QProcess::NotRunning)
        return;
    // unshare hands the kill on to sshd, the first process of its namespace, whose end takes
    // every session with it.
    process.kill();
    process.waitForFinished(5000);
}

bool SshServer::freeze(bool frozen)
{
    if (process.state() != QProcess::Running)
        return false;
    // Everything below unshare, found by the parent each process names in /proc.
    QList<qint64> family{process.processId()};
    // /proc need not list a parent before its children, so the passes repeat until one adds
    // nobody. A session met before its sshd is in the family is picked up in the next pass.
    bool grew = true;
    while (grew) {
        grew = false;
        const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
        for (const QString &entry : entries) {
            bool isNumber = false;
            const qint64 pid = entry.toLongLong(&isNumber);
            if (!isNumber || family.contains(pid))
                continue;
            // "pid (name) state ppid ...": the name may hold spaces, so count from its end.
            const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
            // For "101 (sshd) S 100 ..." the fields begin "S", "100", so index 1 is the parent. A
            // process that ended meanwhile reads as empty, which gives a single field and is
            // skipped.
            const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 1 && family.contains(fields.at(1).toLongLong())) {
                family << pid;
                grew = true;
            }
        }
    }
    // The first entry is unshare itself, which is left out and keeps running; with nothing found
    // below it the result is false.
    for (const qint64 pid : std::as_const(family).mid(1))
        ::kill(pid_t(pid), frozen ? SIGSTOP : SIGCONT);
    return family.size() > 1;
}

QString SshServer::output()
{
    // Reading drains the process's buffer, so the text is kept in collected; launch() and start()
    // search the same output several times.
    collected += process.readAll();
    return QString::fromUtf8(collected);
}

bool SshServer::runTool(const QString &program, const QStringList &arguments, QString *why,
                        QByteArray *output)
{
    QProcess tool;
    // A caller that wants the output gets standard output alone, free of warnings; otherwise both
    // streams are merged, which suits the error message.
    tool.setProcessChannelMode(output ? QProcess::SeparateChannels : QProcess::MergedChannels);
    dieWithTest(&tool);
    tool.start(program, arguments);
    // A tool that cannot be started also lands here, because waitForFinished() then returns false,
    // as does one that is still running after 30 s.
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit ||
        tool.exitCode() != 0) {
        *why = QStringLiteral("%1 %2 failed: %3 %4")
                   .arg(program, arguments.join(QLatin1Char(' ')), tool.errorString(),
                        QString::fromUtf8(tool.readAll() + tool.readAllStandardError()));
        return false;
    }
    if (output)
        *output = tool.readAllStandardOutput();
    return true;
}

bool SshServer::start()
{
    if (!scratch->isValid() || !openUp(scratch->path()) || !openUp(options.root)) {
        failure = QStringLiteral("Cannot prepare the folders of the server");
        return false;
    }
    const QString hostKeyFile = scratch->filePath(QStringLiteral("host_ed25519"));
    // An existing key is reused, which keeps the server's identity over a stop() and a new
    // start(); ssh-keygen would also ask before overwriting the file.
    if (!QFile::exists(hostKeyFile) &&
        !runTool(QStringLiteral("ssh-keygen"),
                 {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                  QStringLiteral("-N"), QString(), QStringLiteral("-f"), hostKeyFile},
                 &failure))
        return false;
    serverKey =
        SshHostKey::fromText(QString::fromLatin1(readFile(hostKeyFile + QStringLiteral(".pub"))));
    const QString authorised = scratch->filePath(QStringLiteral("authorized_keys"));
    if (!QFile::exists(authorised) && !writeFile(authorised, QByteArray())) {
        failure = QStringLiteral("Cannot write %1").arg(authorised);
        return false;
    }
    if (!writeAccounts())
        return false;
    // The free port may be taken by someone else before sshd binds it: then try another.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Only a port clash is worth another attempt; any other failure would come back, so it
        // ends the loop with the reason launch() stored.
        if (launch(freeLoopbackPort()))
            return true;
        if (!output().contains(QStringLiteral("Address already in use")))
            return false;
    }
    return false;
}

bool SshServer::writeAccounts()
{
    QByteArray hash;
    if (!runTool(QStringLiteral("openssl"),
                 {QStringLiteral("passwd"), QStringLiteral("-6"), password()}, &failure, &hash))
        return false;
    const QByteArray name = user().toUtf8();
    QByteArray passwd = readFile(QStringLiteral("/etc/passwd"));
    QByteArray shadow = readFile(QStringLiteral("/etc/shadow"));
    // The copies keep the system's entries, since they cover the whole files inside the namespace
    // and sshd still looks up accounts there. Without a final line end the new entry would run
    // into the last one.
    if (!passwd.endsWith('\n'))
        passwd += '\n';
    if (!shadow.isEmpty() && !shadow.endsWith('\n'))
        shadow += '\n';
    // The "x" sends the password check to the shadow copy, and the home folder is the served root,
    // where sessions start.
    passwd += name + ":x:" + QByteArray::number(testUserId) + ':' + QByteArray::number(nogroupId) +
              "::" + QFile::encodeName(options.root) + ":/bin/sh\n";
    // openssl ends the hash with a line break, which would split the entry if it were not trimmed.
    // The fields after it are the day of the last change and the ages in days; a maximum of 99999
    // keeps the password from expiring.
    shadow += name + ':' + hash.trimmed() + ":19000:0:99999:7:::\n";
    // PAM as the server's logins need it and no more: the password checked against the shadow
    // copy, no login records, no limits.
    const QByteArray pam = "auth required pam_unix.so\n"
                           "account required pam_unix.so\n"
                           "session required pam_permit.so\n"
                           "password required pam_deny.so\n";
    if (!writeFile(scratch->filePath(QStringLiteral("passwd")), passwd) ||
        !writeFile(scratch->filePath(QStringLiteral("shadow")), shadow) ||
        !writeFile(scratch->filePath(QStringLiteral("pam")), pam)) {
        failure = QStringLiteral("Cannot write the server's account files");
        return false;
    }
    return true;
}

bool SshServer::writeConfiguration(quint16 port)
{
    const auto yesNo = [](bool on) { return on ? QByteArray("yes") : QByteArray("no"); };
    const QByteArray folder = QFile::encodeName(scratch->path());
    // StrictModes is off because sshd would otherwise refuse key files over the owner or mode of
    // the folders above them. The log goes down to VERBOSE, which includes the "Server listening"
    // line launch() waits for. internal-sftp runs inside sshd, so no separate SFTP program is
    // needed.
    const QByteArray config = "ListenAddress 127.0.0.1:" + QByteArray::number(port) +
                              "\n"
                              "HostKey " +
                              folder +
                              "/host_ed25519\n"
                              "PidFile none\n"
                              "AuthorizedKeysFile " +
                              folder +
                              "/authorized_keys\n"
                              "StrictModes no\n"
                              "UsePAM yes\n"
                              "PubkeyAuthentication yes\n"
                              "PasswordAuthentication " +
                              yesNo(options.password) +
                              "\n"
                              "KbdInteractiveAuthentication " +
                              yesNo(options.keyboardInteractive) +
                              "\n"
                              "PermitRootLogin no\n"
                              "AllowUsers " +
                              user().toUtf8() +
                              "\n"
                              "UseDNS no\n"
                              "PrintMotd no\n"
                              "MaxStartups 100\n"
                              "MaxAuthTries 20\n"
                              "MaxSessions " +
                              QByteArray::number(options.maxSessions) +
                              "\n"
                              "LogLevel VERBOSE\n"
                              "Subsystem sftp internal-sftp\n";
    return writeFile(scratch->filePath(QStringLiteral("sshd_config")), config);
}

bool SshServer::launch(quint16 port)
{
    if (port == 0 || !writeConfiguration(port)) {
        failure = QStringLiteral("Cannot configure the server");
        return false;
    }
    listenPort = port;
    // Inside the namespaces the copies cover the system's files; outside nothing changes.
    const QString script = QStringLiteral(
        "set -e; mount --bind \"$1/passwd\" /etc/passwd; mount --bind \"$1/shadow\" /etc/shadow; "
        "mount --bind \"$1/pam\" /etc/pam.d/sshd; mkdir -p /run/sshd; "
        "exec /usr/sbin/sshd -D -e -f \"$1/sshd_config\"");
    // Cleared for each attempt, so that "Address already in use" from an earlier port is not taken
    // for this one's.
    collected.clear();
    // The argument after the script becomes $0 and the scratch folder $1. --fork makes the shell
    // the first process of the new namespace, and exec lets sshd take its place there. With set -e
    // a failed mount ends the script, so sshd does not start on the system's own accounts.
    process.start(QStringLiteral("unshare"),
                  {QStringLiteral("--mount"), QStringLiteral("--pid"), QStringLiteral("--fork"),
                   QStringLiteral("--kill-child"), QStringLiteral("--"), QStringLiteral("/bin/sh"),
                   QStringLiteral("-c"), script, QStringLiteral("sh"), scratch->path()});
    if (!process.waitForStarted(10000)) {
        failure = QStringLiteral("Cannot start unshare: %1").arg(process.errorString());
        return false;
    }
    const QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        process.waitForReadyRead(20);
        // Checked on each turn so that a bad configuration or a taken port fails at once instead
        // of after 15 s.
        if (process.state() != QProcess::Running) {
            failure = QStringLiteral("sshd exited: %1").arg(output());
            return false;
        }
        // The log line alone is not enough: a real connection must succeed too, and if it does
        // not, the loop tries again until the deadline.
        if (output().contains(QStringLiteral("Server listening"))) {
            QTcpSocket probe;
            probe.connectToHost(host(), listenPort);
            if (probe.waitForConnected(500))
                return true;
        }
    }
    failure = QStringLiteral("sshd did not accept connections: %1").arg(output());
    // Ends the server that runs but does not answer, so that a failed launch leaves no process
    // behind.
    stop();
    return false;
}

QString SshServer::addClientKey(const QString &passphrase, bool authorise, const QString &type)
{
    // The counter gives each pair its own file, client_key_1, client_key_2 and so on; a failed
    // call uses up its number too.
    const QString path = scratch->filePath(QStringLiteral("client_key_%1").arg(++clientKeys));
    if (!runTool(QStringLiteral("ssh-keygen"),
                 {QStringLiteral("-q"), QStringLiteral("-t"), type, QStringLiteral("-N"),
                  passphrase, QStringLiteral("-C"), QStringLiteral("quorvane test"),
                  QStringLiteral("-f"), path},
                 &failure))
        return QString();
    if (authorise) {
        // Appending keeps the keys authorised earlier. sshd reads this file at each login, so a
        // key may be added while the server runs. An empty public key file counts as a failure.
        QFile keys(scratch->filePath(QStringLiteral("authorized_keys")));
        if (!keys.open(QIODevice::Append) ||
            keys.write(readFile(path + QStringLiteral(".pub"))) <= 0) {
            failure = QStringLiteral("Cannot authorise %1").arg(path);
            return QString();
        }
    }
    return path;
}

bool SshServer::writeSampleTree(const QString &root, QString *why)
{
    const QDir dir(root);
    const QDateTime plainTime(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC);
    // The chain stops at the first step that fails, and the later steps test ok before they add
    // anything.
    bool ok = writeFile(dir.filePath(QStringLiteral("plain.txt")), "hello\n") &&
              writeFile(dir.filePath(QStringLiteral("with space & ünï.txt")), "x") &&
              writeFile(dir.filePath(QStringLiteral("-dash")), "dash") &&
              dir.mkpath(QStringLiteral("sub")) &&
              writeFile(dir.filePath(QStringLiteral("sub/inner.bin")), QByteArray(1000, 'i')) &&
              dir.mkpath(QStringLiteral("locked")) &&
              writeFile(dir.filePath(QStringLiteral("locked/secret.txt")), "no");
    // The time is set after the content, because writing would move it; opening with ReadWrite
    // does not truncate the file.
    QFile plain(dir.filePath(QStringLiteral("plain.txt")));
    ok = ok && plain.open(QIODevice::ReadWrite) &&
         plain.setFileTime(plainTime, QFileDevice::FileModificationTime);
    plain.close();
    // A name in Latin-1 bytes, which Qt's file names (UTF-8) cannot spell.
    const QByteArray latin1 = QFile::encodeName(root) + "/caf\xe9.txt";
    const int fd = ::open(latin1.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ok = ok && fd >= 0 && ::write(fd, "latin", 5) == 5;
    if (fd >= 0)
        ::close(fd);
    // The link's target is relative and so resolves beside the link. link() and mkfifo() fail on
    // names that exist, so root must not hold an earlier sample tree. The folder "locked" loses
    // its permissions last, once secret.txt is inside.
    ok = ok && QFile::link(QStringLiteral("plain.txt"), dir.filePath(QStringLiteral("link"))) &&
         ::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("pipe"))).constData(), 0644) == 0 &&
         QFile::setPermissions(dir.filePath(QStringLiteral("locked")), {});
    if (!ok)
        *why = QStringLiteral("Cannot write the sample tree in %1").arg(root);
    return ok;
}

SshAgent::SshAgent() : scratch(std::make_unique<QTemporaryDir>())
{
    process.setProcessChannelMode(QProcess::MergedChannels);
    dieWithTest(&process);
}

SshAgent::~SshAgent()
{
    TestEnv::endProcess(&process);
}

QString SshAgent::socketPath() const
{
    return scratch->filePath(QStringLiteral("agent.socket"));
}

bool SshAgent::start()
{
    // With -D the agent stays in the foreground, so process is the agent itself and can be ended
    // with the object; otherwise it would fork away.
    process.start(QStringLiteral("ssh-agent"),
                  {QStringLiteral("-D"), QStringLiteral("-a"), socketPath()});
    const QDeadlineTimer deadline(10000);
    // The socket file appearing is the sign that the agent is ready; an agent that failed to start
    // or has ended stops the wait before the 10 s are over.
    while (!QFile::exists(socketPath())) {
        if (deadline.hasExpired() || !process.waitForStarted(100) ||
            process.state() != QProcess::Running) {
            failure = QStringLiteral("ssh-agent did not start: %1 %2")
                          .arg(process.errorString(), QString::fromUtf8(process.readAll()));
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}

bool SshAgent::add(const QString &keyFile)
{
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Set for ssh-add alone, so the test's own environment, and any agent named there, stays as it
    // was.
    environment.insert(QStringLiteral("SSH_AUTH_SOCK"), socketPath());
    tool.setProcessEnvironment(environment);
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral("ssh-add"), {QStringLiteral("-q"), keyFile});
    if (!tool.waitForFinished(10000) || tool.exitCode() != 0) {
        failure = QStringLiteral("ssh-add failed: %1").arg(QString::fromUtf8(tool.readAll()));
        return false;
    }
    return true;
}
