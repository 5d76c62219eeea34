#pragma once

#include "model/SyncJob.h"
#include "remote/RemoteSession.h"
#include "sftp/SftpClient.h"

#include <QString>
#include <atomic>
#include <memory>

// Makes the sessions of one run, or of one connection test, for a job: the one place that knows
// which protocols there are and which of them a job's settings ask for. One factory serves all
// of a run's connections, from their own threads, and outlives them: what one connection learns
// of the server, such as that it refuses MLSD, it keeps for all.
class SessionFactory
{
public:
    // askHostKey, when given, is put to the user about an unknown SFTP host key.
    explicit SessionFactory(const MirrorConfig &config,
                            SftpClient::HostKeyQuestion askHostKey = {});

    // How a session is used: one transfer after another, or a single look at the server.
    enum class Use
    {
        Transfers,
        Test
    };
    // A new session, not yet connected, that notices a stop through cancel. Call it on the
    // thread that is to use the session.
    std::unique_ptr<RemoteSession> create(const std::atomic<bool> *cancel, Use use) const;

    // The scheme of the job's server address, such as "ftp", for the log.
    static QString scheme(const MirrorConfig &config);
    // The protocol's short name, such as "FTP", for the status panel.
    static QString label(const MirrorConfig &config);
    // What session learnt of its server's host key, for an SFTP session; false for a protocol
    // without host keys.
    static bool hostKeyCheck(RemoteSession &session, HostKeyCheck *check);

private:
    std::unique_ptr<RemoteSession> createSftp(const std::atomic<bool> *cancel, Use use) const;

    const MirrorConfig config;
    const SftpClient::HostKeyQuestion askHostKey;
    mutable std::atomic<bool> mlsdRefused{false};
};
