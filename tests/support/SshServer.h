#pragma once

#include "sftp/SshHostKey.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

class QTemporaryDir;

// Debian's OpenSSH server on loopback for tests, serving SFTP (internal-sftp) to one user of its
// own. Each object starts one sshd on a free port with a host key and a configuration of its
// own, and ends it, with every session it runs, in its destructor (and the server dies with the
// test if the test crashes).
//
//     QTemporaryDir served;                       // the user's home and starting folder
//     SshServerOptions options;
//     options.root = served.path();
//     SshServer server(options);
//     QVERIFY2(server.start(), qPrintable(server.errorString()));
//     const QString key = server.addClientKey();  // a private key the server takes
//
// The user, "quorvane" with password "secret", exists only for the server: sshd runs in a
// mount and process namespace of its own (unshare, so the tests must run as root), where the
// system's passwd, shadow and sshd PAM files are covered by the fixture's copies. The machine's
// accounts are never changed, and no system service is needed.
struct SshServerOptions
{
    QString root;         // the served folder; its permissions are opened to 0755 for the user
    bool password = true; // password logins
    bool keyboardInteractive = false; // keyboard-interactive logins (PAM asks for the password)
    int maxSessions = 10;             // channels a connection may open, sshd's MaxSessions
};

class SshServer
{
public:
    explicit SshServer(const SshServerOptions &options);
    ~SshServer();
    SshServer(const SshServer &) = delete;
    SshServer &operator=(const SshServer &) = delete;

    // Starts the server and waits (up to 15 s) until it accepts connections.
    [[nodiscard]] bool start();
    // Ends the server and every session it runs at once, as a crash or a pulled cable would.
    void stop();
    // Stops or resumes sshd and every session it runs (SIGSTOP, SIGCONT): a server that holds
    // its connections open and answers nothing.
    [[nodiscard]] bool freeze(bool frozen);

    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return listenPort; }
    static QString user() { return QStringLiteral("quorvane"); }
    static QString password() { return QStringLiteral("secret"); }
    // The user's numeric id, the owner of what the server writes.
    static uint userId();
    SshHostKey hostKey() const { return serverKey; }
    // Makes a new key pair of type (ssh-keygen's -t) in the fixture's folder, with passphrase
    // when given, and lets the user log in with it when authorise is set. Returns the private
    // key's path, or an empty string with errorString() saying why.
    QString addClientKey(const QString &passphrase = QString(), bool authorise = true,
                         const QString &type = QStringLiteral("ed25519"));
    // Why the last step failed, with what the tools printed.
    QString errorString() const { return failure; }
    // Everything the server wrote so far.
    QString output();

    // Fills root with the tree the listing tests read: "plain.txt" (6 bytes, 2021-03-04
    // 05:06:07 UTC), "with space & ünï.txt", "caf\xe9.txt" (Latin-1, not UTF-8), "-dash",
    // "sub/inner.bin" (1000 bytes), "link" (a symbolic link to plain.txt), "pipe" (a fifo) and
    // "locked" (a folder nobody but root may read, holding "secret.txt").
    static bool writeSampleTree(const QString &root, QString *why);
    // Runs a tool to its end; false, with *why holding what it printed, when it fails.
    static bool runTool(const QString &program, const QStringList &arguments, QString *why,
                        QByteArray *output = nullptr);

private:
    bool writeConfiguration(quint16 port);
    bool writeAccounts();
    bool launch(quint16 port);

    SshServerOptions options;
    std::unique_ptr<QTemporaryDir> scratch;
    QProcess process;
    quint16 listenPort = 0;
    SshHostKey serverKey;
    QString failure;
    QByteArray collected;
    int clientKeys = 0;
};

// An ssh-agent of the test's own on a socket in a folder of its own, ended with the object.
class SshAgent
{
public:
    SshAgent();
    ~SshAgent();
    SshAgent(const SshAgent &) = delete;
    SshAgent &operator=(const SshAgent &) = delete;

    [[nodiscard]] bool start();
    // Gives the agent the private key (which must need no passphrase).
    [[nodiscard]] bool add(const QString &keyFile);
    QString socketPath() const;
    QString errorString() const { return failure; }

private:
    std::unique_ptr<QTemporaryDir> scratch;
    QProcess process;
    QString failure;
};
