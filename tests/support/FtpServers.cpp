/*
 * Runs a real FTP server as a child process until a test can connect to it. Both servers take the
 * same path: prepareRoot() settles the folder and checks certificates, the options become switches
 * or a configuration file, and launch() runs the program. The Python script reports its own port,
 * while vsftpd is given a probed one and polled until it answers. prepareRoot(), launch() and
 * waitUntilAccepting() put a reason in failure before they return false.
 */
#include "FtpServers.h"

#include "TestCertificates.h"
#include "TestEnv.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

FtpServerProcess::FtpServerProcess(const FtpServerOptions &options)
    : options(options), scratch(std::make_unique<QTemporaryDir>())
{
    process.setProcessChannelMode(QProcess::MergedChannels);
    // A crashed test must not leave its server running.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

FtpServerProcess::~FtpServerProcess()
{
    stop();
}

void FtpServerProcess::stop()
{
    TestEnv::endProcess(&process);
}

// readAll() empties the process buffer, so its text is added to collected and repeated calls still
// return the earlier output.
QString FtpServerProcess::output()
{
    collected += process.readAll();
    return QString::fromUtf8(collected);
}

bool FtpServerProcess::launch(const QString &program, const QStringList &arguments)
{
    // A retry on another port starts with an empty buffer, so its error text does not repeat the
    // previous attempt.
    collected.clear();
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        failure = QStringLiteral("Cannot start %1: %2").arg(program, process.errorString());
        return false;
    }
    return true;
}

// Needs listenPort set and the process launched. A try may take 500 ms, followed by a 50 ms pause,
// and the deadline is checked between tries, so the wait can overrun timeoutMs by about half a
// second. A timeout of 0 fails without a try.
bool FtpServerProcess::waitUntilAccepting(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (process.state() != QProcess::Running) {
            failure = QStringLiteral("The server exited: %1").arg(output());
            return false;
        }
        QTcpSocket probe;
        probe.connectToHost(host(), listenPort);
        if (probe.waitForConnected(500)) {
            probe.abort();
            return true;
        }
        QThread::msleep(50);
    }
    failure = QStringLiteral("The server did not accept connections: %1").arg(output());
    return false;
}

// Must run before options.root or the certificate paths are used: it replaces an empty root with a
// folder under scratch, and with TLS on it rejects invalid certificates.
bool FtpServerProcess::prepareRoot()
{
    if (!scratch->isValid()) {
        failure = QStringLiteral("Cannot create a scratch folder");
        return false;
    }
    if (options.root.isEmpty())
        options.root = scratch->filePath(QStringLiteral("empty-root"));
    QDir().mkpath(options.root);
    // The servers read as an unprivileged user; QTemporaryDir folders are private to the owner.
    QFile::setPermissions(options.root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                            QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                            QFile::ExeOther);
    if (options.tls && !TestCertificates::shared().isValid()) {
        failure = TestCertificates::shared().error();
        return false;
    }
    return true;
}

// This and keyFile() test the same flag, so certificate and key come from one pair; a mixed pair
// would not match.
QString FtpServerProcess::certificateFile() const
{
    const TestCertificates &certificates = TestCertificates::shared();
    return options.otherNameCertificate ? certificates.otherNameCertFile()
                                        : certificates.serverCertFile();
}

QString FtpServerProcess::keyFile() const
{
    const TestCertificates &certificates = TestCertificates::shared();
    return options.otherNameCertificate ? certificates.otherNameKeyFile()
                                        : certificates.serverKeyFile();
}

PyFtpServer::PyFtpServer(const FtpServerOptions &options) : FtpServerProcess(options) {}

PyFtpServer::~PyFtpServer()
{
    // Closing stdin is the script's signal to leave at once.
    process.closeWriteChannel();
    // The script gets up to 2 seconds to leave by itself; after that the base destructor calls
    // stop().
    process.waitForFinished(2000);
}

bool PyFtpServer::start()
{
    if (!prepareRoot())
        return false;
    QStringList arguments{TestEnv::fixturesDir() + QStringLiteral("/ftpserver.py"),
                          QStringLiteral("--root"), options.root};
    const auto flag = [&arguments](bool on, const char *name) {
        if (on)
            arguments << QString::fromLatin1(name);
    };
    // The text is worked out before the on flag is tested, so certificateFile() and keyFile() run
    // even with TLS off; the flag decides whether their result is passed.
    const auto value = [&arguments](bool on, const char *name, const QString &text) {
        if (on)
            arguments << QString::fromLatin1(name) << text;
    };
    flag(options.tls, "--tls");
    value(options.tls, "--cert", certificateFile());
    value(options.tls, "--key", keyFile());
    flag(options.requireTls, "--require-tls");
    flag(options.requireDataTls, "--require-data-tls");
    flag(options.tlsAtMost12, "--tls-at-most-12");
    flag(!options.epsv, "--no-epsv");
    flag(!options.mlsd, "--no-mlsd");
    flag(!options.mdtm, "--no-mdtm");
    flag(!options.size, "--no-size");
    flag(!options.rest, "--no-rest");
    flag(options.refuseProt, "--refuse-prot");
    flag(options.ownFeatures, "--own-feat");
    flag(options.refuseMlsd, "--refuse-mlsd");
    value(options.greetingLines > 1, "--greeting-lines", QString::number(options.greetingLines));
    // Zero is a real setting, data that ends before its first byte, so off is -1 and the test is
    // >= 0.
    value(options.dataCloseAfter >= 0, "--data-close-after",
          QString::number(options.dataCloseAfter));
    // Both switches depend on stallMs, since a stallAfter of 0 is valid: stallAfter = 1000 with
    // stallMs = 0 passes neither.
    value(options.stallMs > 0, "--stall-after", QString::number(options.stallAfter));
    value(options.stallMs > 0, "--stall-ms", QString::number(options.stallMs));
    value(!options.retrError.isEmpty(), "--retr-error", options.retrError);
    value(!options.failRetr.isEmpty(), "--fail-retr", options.failRetr);
    value(!options.dropRetr.isEmpty(), "--drop-retr", options.dropRetr);
    value(options.dropRetrTimes >= 0, "--drop-retr-times", QString::number(options.dropRetrTimes));
    value(!options.failCwd.isEmpty(), "--fail-cwd", options.failCwd);
    value(options.throttle > 0, "--throttle", QString::number(options.throttle));
    flag(options.bareMlsd, "--bare-mlsd");
    value(!options.masquerade.isEmpty(), "--masquerade", options.masquerade);
    value(!options.bindAddress.isEmpty(), "--bind", options.bindAddress);
    value(options.firstPassivePort > 0, "--passive-ports",
          QStringLiteral("%1-%2").arg(options.firstPassivePort).arg(options.lastPassivePort));
    if (!options.listing.isEmpty()) {
        // The file stays in scratch as long as the server object lives. Leaving this block closes
        // it and flushes the buffered JSON, which must happen before launch() lets the script read
        // it.
        QFile listing(scratch->filePath(QStringLiteral("listing.json")));
        if (!listing.open(QIODevice::WriteOnly) || listing.write(options.listing) < 0) {
            failure = QStringLiteral("Cannot write the virtual listing");
            return false;
        }
        value(true, "--listing", listing.fileName());
    }
    arguments << options.extraArguments;
    if (!launch(TestEnv::python(), arguments))
        return false;

    // The script names the port it bound once it accepts connections.
    listenPort = TestEnv::waitForPortLine(&process, &collected, 15000, &failure);
    return listenPort != 0;
}

VsftpdServer::VsftpdServer(const FtpServerOptions &options) : FtpServerProcess(options)
{
    // The parameter hides the member, hence this->. With implicitTls alone set, tls becomes true
    // before prepareRoot() and startOnPort() test it; otherwise the certificate and implicit_ssl
    // lines would be left out.
    this->options.tls = options.tls || options.implicitTls;
}

VsftpdServer::~VsftpdServer() = default;

bool VsftpdServer::start()
{
    if (!prepareRoot())
        return false;
    // vsftpd cannot report a port it picked itself: probe a free one, and try again should
    // another test take it in between.
    for (int attempt = 0; attempt < 5; ++attempt) {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0)) {
            failure = QStringLiteral("Cannot find a free port");
            return false;
        }
        const quint16 port = probe.serverPort();
        probe.close();
        if (startOnPort(port))
            return true;
        // A server that started but did not accept may still be running, and a QProcess runs one
        // program at a time. After the fifth try, failure keeps the last reason.
        stop();
    }
    return false;
}

bool VsftpdServer::startOnPort(quint16 port)
{
    const QString emptyDir = scratch->filePath(QStringLiteral("secure-chroot"));
    QDir().mkpath(emptyDir);
    // background=NO keeps vsftpd in the process QProcess started; if it detached, stop() would act
    // on the wrong one. listen_address matches the address the port was probed on. With
    // local_enable=NO, anonymous is the one login left.
    QStringList lines{QStringLiteral("listen=YES"),
                      QStringLiteral("listen_ipv6=NO"),
                      QStringLiteral("listen_address=127.0.0.1"),
                      QStringLiteral("listen_port=%1").arg(port),
                      QStringLiteral("background=NO"),
                      QStringLiteral("anonymous_enable=YES"),
                      QStringLiteral("no_anon_password=YES"),
                      QStringLiteral("anon_root=%1").arg(options.root),
                      QStringLiteral("anon_world_readable_only=NO"),
                      QStringLiteral("local_enable=NO"),
                      QStringLiteral("write_enable=NO"),
                      QStringLiteral("secure_chroot_dir=%1").arg(emptyDir),
                      QStringLiteral("pasv_enable=YES"),
                      QStringLiteral("port_enable=NO"),
                      QStringLiteral("connect_from_port_20=NO"),
                      QStringLiteral("seccomp_sandbox=NO"),
                      QStringLiteral("isolate=NO"),
                      QStringLiteral("isolate_network=NO"),
                      QStringLiteral("xferlog_enable=NO"),
                      QStringLiteral("max_per_ip=%1").arg(options.maxPerIp),
                      QStringLiteral("max_clients=0")};
    if (options.tls) {
        // allow_anon_ssl is needed because the login here is anonymous. requireTls and
        // requireDataTls are read in this block alone, so they have no effect while tls is off.
        lines << QStringLiteral("ssl_enable=YES") << QStringLiteral("allow_anon_ssl=YES")
              << QStringLiteral("ssl_ciphers=HIGH")
              << QStringLiteral("rsa_cert_file=%1").arg(certificateFile())
              << QStringLiteral("rsa_private_key_file=%1").arg(keyFile())
              << QStringLiteral("force_anon_logins_ssl=%1")
                     .arg(options.requireTls ? QStringLiteral("YES") : QStringLiteral("NO"))
              << QStringLiteral("force_anon_data_ssl=%1")
                     .arg(options.requireDataTls ? QStringLiteral("YES") : QStringLiteral("NO"));
        if (options.implicitTls)
            lines << QStringLiteral("implicit_ssl=YES");
    }
    QFile config(scratch->filePath(QStringLiteral("vsftpd.conf")));
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        config.write(lines.join(QLatin1Char('\n')).toUtf8() + '\n') < 0) {
        failure = QStringLiteral("Cannot write the vsftpd configuration");
        return false;
    }
    config.close();
    // vsftpd insists that its configuration belongs to the user running it.
    config.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // Set before the wait, which connects to listenPort. If launch() fails, && skips the wait and
    // keeps launch()'s message.
    listenPort = port;
    return launch(QStringLiteral("/usr/sbin/vsftpd"), {config.fileName()}) &&
           waitUntilAccepting(15000);
}
