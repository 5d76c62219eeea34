#include "mirror/SessionFactory.h"

#include "ftp/FtpClient.h"

namespace {

// Implicit TLS where the job says so, even without useTls.
FtpClient::TlsMode tlsMode(const MirrorConfig &config)
{
    if (config.implicitTls)
        return FtpClient::TlsMode::Implicit;
    return config.useTls ? FtpClient::TlsMode::Explicit : FtpClient::TlsMode::None;
}

} // namespace

SessionFactory::SessionFactory(const MirrorConfig &config) : config(config) {}

std::unique_ptr<RemoteSession> SessionFactory::create(const std::atomic<bool> *cancel,
                                                      Use use) const
{
    auto client = std::make_unique<FtpClient>();
    client->setCancelFlag(cancel);
    client->setTimeout(config.timeout);
    client->setTlsMode(tlsMode(config));
    client->setServerEncoding(config.encoding);
    if (use == Use::Transfers) {
        client->setMlsdRefusal(&mlsdRefused);
        client->setPassiveAhead(true);
    }
    return client;
}

QString SessionFactory::scheme(const MirrorConfig &)
{
    return QStringLiteral("ftp");
}

QString SessionFactory::label(const MirrorConfig &)
{
    return QStringLiteral("FTP");
}
