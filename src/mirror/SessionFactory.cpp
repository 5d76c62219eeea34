#include "mirror/SessionFactory.h"

#include "ftp/FtpClient.h"
#include "model/AppSettings.h"
#include "sftp/SftpSession.h"

#include <QDir>

namespace {

// A folder of more files than this has their times asked apart from its listing, spread over
// the run's connections; a smaller one asks them with the listing, over the same connection.
constexpr qsizetype owedTimesAbove = 1000;

// Implicit TLS where the job says so, even without useTls.
FtpClient::TlsMode tlsMode(const MirrorConfig &config)
{
    if (config.implicitTls)
        return FtpClient::TlsMode::Implicit;
    return config.useTls ? FtpClient::TlsMode::Explicit : FtpClient::TlsMode::None;
}

} // namespace

SessionFactory::SessionFactory(const MirrorConfig &config, SftpClient::HostKeyQuestion askHostKey)
    : config(config), askHostKey(std::move(askHostKey))
{}

std::unique_ptr<RemoteSession> SessionFactory::create(const std::atomic<bool> *cancel,
                                                      Use use) const
{
    if (config.sftp)
        return createSftp(cancel, use);
    auto client = std::make_unique<FtpClient>();
    client->setCancelFlag(cancel);
    client->setTimeout(config.timeout);
    client->setTlsMode(tlsMode(config));
    client->setServerEncoding(config.encoding);
    if (use == Use::Transfers) {
        client->setMlsdRefusal(&mlsdRefused);
        client->setPassiveAhead(true);
        client->setOwedTimesAbove(owedTimesAbove);
    }
    return client;
}

std::unique_ptr<RemoteSession> SessionFactory::createSftp(const std::atomic<bool> *cancel,
                                                          Use use) const
{
    const KnownHosts hosts(config.knownHostsFile.isEmpty() ? AppSettings::knownHostsFile()
                                                           : config.knownHostsFile,
                           QDir::home().filePath(QStringLiteral(".ssh/known_hosts")));
    auto session = std::make_unique<SftpSession>(hosts, config.encoding);
    SftpClient &client = session->client();
    client.setCancelFlag(cancel);
    client.setTimeout(config.timeout);
    client.setKeyFile(config.keyFile, config.keyPassphrase);
    client.setAcceptedHostKey(config.acceptedHostKey);
    client.setHostKeyQuestion(askHostKey);
    // A walk asks for every sub-folder it finds: reading them ahead saves its round trips.
    client.setListingAhead(use == Use::Transfers && config.recursive);
    return session;
}

QString SessionFactory::scheme(const MirrorConfig &config)
{
    return config.sftp ? QStringLiteral("sftp") : QStringLiteral("ftp");
}

QString SessionFactory::label(const MirrorConfig &config)
{
    return config.sftp ? QStringLiteral("SFTP") : QStringLiteral("FTP");
}

bool SessionFactory::hostKeyCheck(RemoteSession &session, HostKeyCheck *check)
{
    auto *sftp = qobject_cast<SftpSession *>(&session);
    if (!sftp)
        return false;
    *check = sftp->client().hostKeyCheck();
    return true;
}
