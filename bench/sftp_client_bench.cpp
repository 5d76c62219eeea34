// Times SftpClient reading one file from an SSH server, beside nothing else. Not part of the test
// suite; bench/sftp-link runs it on loopback and on a delayed link next to OpenSSH's sftp.
//
//     sftp-client-bench HOST PORT USER KEYFILE HOSTKEY_FINGERPRINT REMOTE_PATH
//
// Trusts the host key with the given fingerprint (SHA256:…) for this run only, logs in with the
// key file, reads the file to its end and prints the login time, MB/s and the peak resident
// memory.
#include "PeakMemory.h"
#include "sftp/SftpClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 7) {
        std::fprintf(stderr, "usage: sftp-client-bench HOST PORT USER KEYFILE FINGERPRINT PATH\n");
        return 2;
    }
    QTemporaryDir dir;
    const KnownHosts hosts(dir.filePath(QStringLiteral("known_hosts")));
    SftpClient client;
    client.setKnownHosts(&hosts);
    client.setAgentSocket(QString());
    client.setKeyFile(args.at(4));
    client.setAcceptedHostKey(args.at(5));
    QElapsedTimer timer;
    timer.start();
    if (!client.connectAndLogin(args.at(1), quint16(args.at(2).toUInt()), args.at(3), QString()) ||
        !client.openRead(args.at(6), 0)) {
        std::fprintf(stderr, "%s\n", qPrintable(client.lastError()));
        return 1;
    }
    const qint64 loginMs = timer.restart();
    qint64 total = 0;
    QByteArray chunk;
    for (;;) {
        if (!client.readChunk(&chunk)) {
            std::fprintf(stderr, "%s\n", qPrintable(client.lastError()));
            return 1;
        }
        if (chunk.isEmpty())
            break;
        total += chunk.size();
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    client.close();
    std::printf("login %lld ms, %lld bytes in %.2f s: %.1f MB/s, peak %lld KiB\n",
                static_cast<long long>(loginMs), static_cast<long long>(total), seconds,
                double(total) / seconds / 1e6, static_cast<long long>(peakResidentKiB()));
    return 0;
}
