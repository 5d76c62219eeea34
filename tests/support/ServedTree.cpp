/*
 * Puts an FTP and an SSH server behind one interface: the constructor makes one of them and leaves
 * the other pointer null, and the later methods choose their branch by that pointer. Over SFTP,
 * start() has to come before config(), which copies the port and the host key that starting the
 * server sets.
 */
#include "ServedTree.h"

#include "MirrorRun.h"

#include <QDir>

ServedTree::ServedTree(Protocol protocol, const QString &root) : protocol(protocol), root(root)
{
    if (protocol == Protocol::Ftp)
        ftp = std::make_unique<PyFtpServer>(servingRoot(root));
    else
        ssh = std::make_unique<SshServer>(SshServerOptions{root});
}

ServedTree::~ServedTree() = default;

bool ServedTree::start()
{
    return ftp ? ftp->start() : ssh->start();
}

QString ServedTree::errorString() const
{
    return ftp ? ftp->errorString() : ssh->errorString();
}

void ServedTree::stop()
{
    if (ftp)
        ftp->stop();
    else
        ssh->stop();
}

MirrorConfig ServedTree::config(const QString &localDir) const
{
    if (ftp)
        return mirrorConfig(*ftp, localDir);
    MirrorConfig config;
    config.sftp = true;
    config.timeout = 10000;
    config.localDir = localDir;
    // The suite runs the safety tests once more over a single connection, as mirrorConfig.
    const int transfers = qEnvironmentVariableIntValue("QUORVANE_TEST_TRANSFERS");
    if (transfers > 0)
        config.transfers = transfers;
    config.host = ssh->host();
    config.port = ssh->port();
    config.user = SshServer::user();
    config.password = SshServer::password();
    // The SSH user is not confined to the served folder, so the remote path is the absolute one
    // with symbolic links resolved.
    config.remoteDir = QDir(root).canonicalPath();
    config.knownHostsFile = knownHosts.filePath(QStringLiteral("known_hosts"));
    config.acceptedHostKey = ssh->hostKey().fingerprint();
    return config;
}

QList<std::pair<ServedTree::Protocol, const char *>> servedProtocols()
{
    return {{ServedTree::Protocol::Ftp, "FTP"}, {ServedTree::Protocol::Sftp, "SFTP"}};
}
