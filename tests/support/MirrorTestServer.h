#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// A pyftpdlib server on loopback that can misbehave on purpose (see mirror_ftpd.py): refuse or
// drop a download, slow the data down, hide MLSD, MDTM or the listing facts, or list names that
// reach outside their folder. It serves a folder read-only to "tester"/"secret" and to
// anonymous, on a free port. The destructor ends the server, also when a test fails.
class MirrorTestServer
{
public:
    MirrorTestServer() = default;
    ~MirrorTestServer();
    MirrorTestServer(const MirrorTestServer &) = delete;
    MirrorTestServer &operator=(const MirrorTestServer &) = delete;

    // Starts serving root with the extra switches of mirror_ftpd.py ("--no-mlsd",
    // "--fail-retr", "b.bin", ...). False, with the reason in error(), when it did not come up.
    [[nodiscard]] bool start(const QString &root, const QStringList &switches = {});
    void stop();

    quint16 port() const { return listenPort; }
    QString error() const { return lastError; }

private:
    QProcess process;
    quint16 listenPort = 0;
    QString lastError;
};
