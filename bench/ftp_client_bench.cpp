// Times FtpClient, with the mirror's LocalDownload writing the files, against vsftpd on loopback,
// plain FTP and explicit FTPS, and reports the process's peak memory. Not part of the test suite.
//
//     ftp-client-bench [big file MiB, default 512] [small files, default 1000]
//
// It serves one big file and many 8 KiB files from a temporary folder with Debian's vsftpd
// (anonymous, passive, TLS session reuse required on data connections, as vsftpd does by default),
// downloads the big file with its size known, then each small file, and prints MiB/s, files/s,
// and the peak resident memory after each phase; then it parses listings of a million entries.
// Needs root, vsftpd and openssl.
#include "PeakMemory.h"
#include "ftp/FtpClient.h"
#include "ftp/FtpParsers.h"
#include "mirror/LocalDownload.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <sys/prctl.h>

namespace {
constexpr qint64 mebibyte = 1024 * 1024;

// Output and errors are merged so that the failure message can carry everything the program
// printed. A program that cannot start, runs past 60 seconds or exits with a code other than 0
// counts as failed.
bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (process.waitForFinished(60000) && process.exitCode() == 0)
        return true;
    std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAll().constData());
    return false;
}

bool makeCertificate(const QString &dir)
{
    return run(QStringLiteral("openssl"),
               {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                QStringLiteral("-keyout"), dir + QStringLiteral("/key.pem"), QStringLiteral("-out"),
                dir + QStringLiteral("/cert.pem"), QStringLiteral("-days"), QStringLiteral("1"),
                QStringLiteral("-subj"), QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1")});
}

bool makeTree(const QString &root, qint64 bigMiB, int smallFiles)
{
    QFile big(root + QStringLiteral("/big.bin"));
    if (!big.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(mebibyte, Qt::Uninitialized);
    // 131 is odd, so the cut to one byte runs through all 256 values before it repeats: 7, 138, 13
    // (269 - 256), and so on.
    for (qint64 i = 0; i < block.size(); ++i)
        block[i] = char(i * 131 + 7);
    // One block is written over and over, so the size of the big file does not raise the peak
    // memory that is reported later.
    for (qint64 i = 0; i < bigMiB; ++i)
        big.write(block);
    big.close();
    QDir().mkpath(root + QStringLiteral("/small"));
    for (int i = 0; i < smallFiles; ++i) {
        QFile small(root + QStringLiteral("/small/%1.dat").arg(i));
        // The 8192 here must stay equal to the size measure() passes to fetch() for these files.
        if (!small.open(QIODevice::WriteOnly) || small.write(block.left(8192)) != 8192)
            return false;
    }
    // A temporary folder starts out private to its owner, while anonymous sessions run under an
    // unprivileged account that must be able to enter and read this one.
    QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                    QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                    QFile::ExeOther);
    return true;
}

// Returns the port once the server accepts a connection, or 0 on failure. The caller owns the
// process and has to end it.
quint16 startVsftpd(QProcess *server, const QString &root, const QString &scratch)
{
    // Listening on port 0 lets the system pick a free port. The probe is closed before vsftpd
    // starts, which could not bind the port otherwise.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    QDir().mkpath(scratch + QStringLiteral("/empty"));
    // background=NO keeps vsftpd the direct child, so that killing the QProcess reaches it. TLS is
    // allowed but not forced, which lets one server answer both the plain and the FTPS pass. The
    // first arg() fills %1, so root and scratch land in %2 and %3.
    const QString config =
        QStringLiteral("listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=%1\n"
                       "background=NO\nanonymous_enable=YES\nno_anon_password=YES\n"
                       "anon_root=%2\nanon_world_readable_only=NO\nlocal_enable=NO\n"
                       "write_enable=NO\nsecure_chroot_dir=%3/empty\npasv_enable=YES\n"
                       "port_enable=NO\nseccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
                       "xferlog_enable=NO\nssl_enable=YES\nallow_anon_ssl=YES\n"
                       "ssl_ciphers=HIGH\nrsa_cert_file=%3/cert.pem\n"
                       "rsa_private_key_file=%3/key.pem\n")
            .arg(port)
            .arg(root, scratch);
    QFile file(scratch + QStringLiteral("/vsftpd.conf"));
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0)
        return 0;
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // Runs in the child between fork and exec. The kernel then kills the server if the benchmark
    // dies without reaching its own cleanup.
    server->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    server->start(QStringLiteral("/usr/sbin/vsftpd"), {file.fileName()});
    // A refused connection fails at once, so the usual wait is the 50 ms pause. The worst case is
    // 100 × (200 + 50) ms, or 25 seconds.
    for (int attempt = 0; attempt < 100; ++attempt) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(200))
            return port;
        QThread::msleep(50);
    }
    return 0;
}

// One login serves all the downloads of a pass.
bool measure(bool tls, quint16 port, const QString &local, qint64 bigMiB, int smallFiles)
{
    FtpClient client;
    client.setTimeout(30000);
    client.setTlsMode(tls ? FtpClient::TlsMode::Explicit : FtpClient::TlsMode::None);
    if (!client.connectAndLogin(QStringLiteral("127.0.0.1"), port, QStringLiteral("anonymous"),
                                QString())) {
        std::fprintf(stderr, "login failed: %s\n", qPrintable(client.lastError()));
        return false;
    }
    LocalDownload download(&client);
    const char *form = tls ? "FTPS" : "FTP ";
    QElapsedTimer timer;
    // Started after the login, so connecting and the control connection's TLS handshake are not
    // counted.
    timer.start();
    if (!download.fetch(QStringLiteral("/big.bin"), local + QStringLiteral("/big.bin"),
                        bigMiB * mebibyte, QDateTime())) {
        std::fprintf(stderr, "download failed: %s\n", qPrintable(download.lastError()));
        return false;
    }
    // 512 MiB in 2 seconds prints as 256 MiB/s. The peak beside it is a high-water mark that never
    // falls, so each later phase shows at least the figure of the one before.
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    std::printf("%s %lld MiB file: %.2f s, %.0f MiB/s, peak memory %lld KiB\n", form, bigMiB,
                seconds, double(bigMiB) / seconds, peakResidentKiB());
    QFile::remove(local + QStringLiteral("/big.bin"));

    timer.restart();
    for (int i = 0; i < smallFiles; ++i) {
        // The name serves as the path on the server and as the suffix of the local path:
        // /small/7.dat is written below the local folder as small/7.dat.
        const QString name = QStringLiteral("/small/%1.dat").arg(i);
        if (!download.fetch(name, local + name, 8192, QDateTime())) {
            std::fprintf(stderr, "download failed: %s\n", qPrintable(download.lastError()));
            return false;
        }
    }
    const double smallSeconds = double(timer.nsecsElapsed()) / 1e9;
    std::printf("%s %d files of 8 KiB: %.2f s, %.0f files/s, peak memory %lld KiB\n", form,
                smallFiles, smallSeconds, smallFiles / smallSeconds, peakResidentKiB());
    client.close();
    return true;
}
// Parses a listing of a million entries in each form: the cost of a huge folder.
void measureParsers()
{
    // Both listings are built before any timing and stay in memory throughout, so the peaks
    // printed below include them.
    QByteArray list;
    QByteArray mlsd;
    for (int i = 0; i < 1000000; ++i) {
        const QByteArray name = "recording-" + QByteArray::number(i) + ".mp4";
        list += "-rw-r--r--    1 ftp      ftp        1048576 Jan 31  2024 " + name + "\r\n";
        mlsd += "type=file;size=1048576;modify=20240131120000;perm=r; " + name + "\r\n";
    }
    for (const bool machine : {false, true}) {
        QElapsedTimer timer;
        timer.start();
        // The entries go away at the end of each round, so the two parsed lists are never held
        // together.
        const QList<RemoteEntry> entries =
            machine ? FtpParsers::parseMlsd(mlsd) : FtpParsers::parseList(list);
        std::printf("%s listing of %lld entries (%lld MiB): %.2f s, peak memory %lld KiB\n",
                    machine ? "MLSD" : "LIST", qint64(entries.size()),
                    qint64((machine ? mlsd : list).size()) / mebibyte,
                    double(timer.nsecsElapsed()) / 1e9, peakResidentKiB());
    }
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 bigMiB = argc > 1 ? QByteArray(argv[1]).toLongLong() : 512;
    const int smallFiles = argc > 2 ? QByteArray(argv[2]).toInt() : 1000;
    // Declared before the server process, hence destroyed after it: the folder is removed last.
    QTemporaryDir work;
    const QString root = work.filePath(QStringLiteral("served"));
    const QString local = work.filePath(QStringLiteral("local"));
    QDir().mkpath(root);
    QDir().mkpath(local);
    if (!makeCertificate(work.path()) || !makeTree(root, bigMiB, smallFiles))
        return 1;
    // Adds the self-signed certificate to the defaults that new sockets copy, so it has to happen
    // before measure() creates a client.
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    trusting.addCaCertificates(
        QSslCertificate::fromPath(work.filePath(QStringLiteral("cert.pem"))));
    QSslConfiguration::setDefaultConfiguration(trusting);

    QProcess server;
    const quint16 port = startVsftpd(&server, root, work.path());
    if (port == 0) {
        std::fprintf(stderr, "vsftpd did not start\n");
        return 1;
    }
    std::printf("peak memory before transfers: %lld KiB\n", peakResidentKiB());
    // The FTPS pass is skipped when the plain one fails.
    const bool ok = measure(false, port, local, bigMiB, smallFiles) &&
                    measure(true, port, local, bigMiB, smallFiles);
    // Stopped before the parsers are timed, so that the server does not compete with them.
    server.kill();
    server.waitForFinished(3000);
    if (ok)
        measureParsers();
    return ok ? 0 : 1;
}
