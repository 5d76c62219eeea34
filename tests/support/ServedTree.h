#pragma once

#include "FtpServers.h"
#include "SshServer.h"
#include "model/SyncJob.h"

#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <utility>

// A folder served over one of the protocols the mirror speaks, for the suites whose cases hold
// for every protocol: a row per protocol instead of a copy of the case. FTP is pyftpdlib serving
// the folder as its root; SFTP is Debian's OpenSSH, where the folder is reached by its path.
//
//     ServedTree server(ServedTree::Protocol::Sftp, served.path());
//     QVERIFY2(server.start(), qPrintable(server.errorString()));
//     MirrorConfig config = server.config(local.path());
class ServedTree
{
public:
    enum class Protocol
    {
        Ftp,
        Sftp
    };

    ServedTree(Protocol protocol, const QString &root);
    ~ServedTree();

    [[nodiscard]] bool start();
    QString errorString() const;
    // Ends the server and every connection it holds at once.
    void stop();

    // A run of the whole folder into localDir, logged in as the server expects; over SFTP the
    // host key is trusted by its fingerprint, kept in a known-hosts file of the fixture's own.
    MirrorConfig config(const QString &localDir) const;

private:
    const Protocol protocol;
    const QString root;
    std::unique_ptr<PyFtpServer> ftp;
    std::unique_ptr<SshServer> ssh;
    QTemporaryDir knownHosts;
};

// Every protocol, with the name its rows carry ("FTP", "SFTP").
QList<std::pair<ServedTree::Protocol, const char *>> servedProtocols();
