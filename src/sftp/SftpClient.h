#pragma once

// src/sftp: SFTP over SSH through libssh2: the blocking client (SftpClient), its listing
// entries (SftpEntry), host keys (SshHostKey) and the files that say which ones are trusted
// (KnownHosts). A client belongs to the thread that uses it; only its cancel flag may be
// touched from other threads. KnownHosts may be asked from any thread.

#include "sftp/HostKeyCheck.h"
#include "sftp/KnownHosts.h"
#include "sftp/NativeSocket.h"
#include "sftp/SftpEntry.h"
#include "sftp/SshHostKey.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <vector>

struct _LIBSSH2_SESSION;
struct _LIBSSH2_SFTP;
struct _LIBSSH2_SFTP_HANDLE;
struct _LIBSSH2_USERAUTH_KBDINT_PROMPT;
struct _LIBSSH2_USERAUTH_KBDINT_RESPONSE;

// A blocking SFTP client. It never returns to an event loop while it works: libssh2 runs
// without blocking on a socket of the client's own, and every wait for that socket is bounded
// by the time-out (counted afresh whenever the server sends something) and sliced so that the
// cancel flag is seen quickly. A step cut short by a stop or a time-out leaves the SSH session
// in no state to go on, so the connection is dropped then. Every operation returns false on
// failure with lastError() saying why, in a finished sentence.
class SftpClient : public QObject
{
    Q_OBJECT
public:
    explicit SftpClient(QObject *parent = nullptr);
    ~SftpClient() override;

    // Settings; they survive close().
    void setTimeout(int ms);
    void setCancelFlag(const std::atomic<bool> *flag);
    // The keys trusted; without them, the default, every host key is unknown. Must outlive
    // the connections.
    void setKnownHosts(const KnownHosts *hosts);
    // An unknown host key with this fingerprint (SHA256:…) is trusted, and recorded in the
    // known hosts' own file. A changed or revoked key is refused all the same.
    void setAcceptedHostKey(const QString &fingerprint);
    // Asks whoever started the connection whether to trust an unknown host key, on the client's
    // thread, which waits for the answer: true trusts the key and records it in the known
    // hosts' own file. Without a question, the default, an unknown key is refused unless it is
    // the accepted one. A changed or revoked key is never asked about.
    using HostKeyQuestion =
        std::function<bool(const QString &host, quint16 port, const SshHostKey &key)>;
    void setHostKeyQuestion(HostKeyQuestion question);
    // A private key file to log in with (OpenSSH's format or PEM), and its passphrase.
    void setKeyFile(const QString &path, const QString &passphrase = QString());
    // The SSH agent's socket; SSH_AUTH_SOCK is the default (on Windows, when it is not set,
    // Pageant and then the system's OpenSSH agent), and empty means no agent.
    void setAgentSocket(const QString &path);
    // How many bytes a read asks for at once, all of them in flight together: the most a
    // download holds beyond what the caller took. The default fills a fast link with a long
    // round trip; a caller that reads slowly on purpose (a rate limit) may ask for less.
    void setReadAhead(qint64 bytes);
    // Whether the sub-folders of every folder listed are read ahead, several at once over
    // SFTP channels of their own on the same connection, for list() to take: a walk down a tree
    // then waits for one folder's round trips per level instead of per folder. Off by default.
    void setListingAhead(bool on);

    // Closes any previous connection, connects, verifies the host key, logs in and starts
    // SFTP. The login tries the key file, then, among what the server offers: the agent's
    // keys, the password, and keyboard-interactive answered with the password. True means
    // ready.
    [[nodiscard]] bool connectAndLogin(const QString &host, quint16 port, const QString &user,
                                       const QString &password);
    // Polite disconnect; safe when not connected and more than once.
    void close();
    bool isConnected() const { return sftp != nullptr; }
    QString lastError() const { return lastErrorText; }
    // How many waits for the server have run out of time over this client's life.
    int timedOutWaits() const { return timeOuts; }
    // Whether a stop was asked for: every wait ends then, with "Cancelled".
    bool cancelled() const;

    // The last connection's host key and what the known hosts said of it; null and Unknown
    // before a server showed one.
    HostKeyCheck hostKeyCheck() const { return keyCheck; }
    SshHostKey hostKey() const { return keyCheck.key; }
    KnownHosts::Verdict hostKeyVerdict() const { return keyCheck.verdict; }
    // SSH encrypts everything it carries.
    bool isDataProtected() const { return true; }

    // The folder the server starts in, as an absolute path.
    [[nodiscard]] bool workingDirectory(QString *path);
    // Lists path from the attributes the server sends with each name ("." and ".." left out);
    // entries is emptied first, also on failure.
    [[nodiscard]] bool list(const QString &path, QList<SftpEntry> *entries);
    // Which of files and folders (absolute paths) the server still has, each asked for on its
    // own: a file is there when the path names anything but a folder, a folder when it names a
    // folder; only the server's "no such file" counts as not there at all. False, with
    // lastError(), when a path got another answer.
    [[nodiscard]] bool findPresent(const QStringList &files, const QStringList &folders,
                                   QStringList *present);
    // Opens path for reading from offset, closing any file open before. Reads go out many at a
    // time, so a delayed link is not waited on once per chunk.
    [[nodiscard]] bool openRead(const QString &path, qint64 offset);
    // The next bytes of the open file; chunk is empty at its end. False, with lastError(), when
    // they cannot be had.
    [[nodiscard]] bool readChunk(QByteArray *chunk);
    void closeRead();

Q_SIGNALS:
    // One line for the protocol log; never carries the password or the passphrase.
    void logMessage(const QString &message);

private:
    // How often a wait looks at the cancel flag.
    static constexpr int waitSliceMs = 20;

    // Waits until the socket can go on the way libssh2 needs; deadline is restarted whenever
    // it can. False, with the failure recorded (the connection dropped), on a stop or when
    // the deadline passes.
    [[nodiscard]] bool awaitSocket(QDeadlineTimer *deadline);
    // Calls a libssh2 function until it no longer asks to wait, its last answer going to
    // *result. False, with the failure recorded, when a wait failed.
    template <typename Call, typename Result> [[nodiscard]] bool settle(Call call, Result *result);
    // The same for a function that answers with a pointer: null and EAGAIN mean "wait". *handle
    // null after true: the call failed, see libraryError().
    template <typename Call, typename Handle>
    [[nodiscard]] bool settleHandle(Call call, Handle **handle);
    // Connects to host and port, starts the SSH session and verifies the server's host key.
    [[nodiscard]] bool reachTrustedServer();
    [[nodiscard]] bool startSession();
    [[nodiscard]] bool verifyHostKey();
    // Trusts the unknown key from now on and records it, logging done.
    void trustKey(const QString &done);
    // Asks the server for the key types on record for the host first.
    void preferKnownKeyTypes();
    [[nodiscard]] bool authenticate(const QString &user, const QString &password);
    // Each login method: 1 logged in, 0 refused, -1 failed with lastError() (the connection
    // lost, a stop).
    // A key file that cannot be used sets *trouble, the reason the login fails if nothing else
    // gets in.
    int loginWithKeyFile(const QString &user, QString *trouble);
    int loginWithAgent(const QString &user);
    int loginWithPassword(const QString &user, const QString &password);
    int loginKeyboardInteractive(const QString &user, const QString &password);
    // A login call's result as the login methods answer: 1, 0 or -1 (the failure recorded).
    int loginResult(int rc);
    static void answerPrompts(const char *name, int nameLength, const char *instruction,
                              int instructionLength, int promptCount,
                              const _LIBSSH2_USERAUTH_KBDINT_PROMPT *prompts,
                              _LIBSSH2_USERAUTH_KBDINT_RESPONSE *responses, void **abstract);
    [[nodiscard]] bool startSftp();
    [[nodiscard]] bool connectedOrFail();
    // Opens a file or folder (type) at path; null, with failure (%1 the path, %2 the reason)
    // recorded, when the server refuses.
    _LIBSSH2_SFTP_HANDLE *openHandle(const QString &path, unsigned long flags, int type,
                                     const QString &failure);
    // Reads the entries of an open folder to its end.
    [[nodiscard]] bool readFolder(_LIBSSH2_SFTP_HANDLE *folder, const QString &path,
                                  QList<SftpEntry> *entries);
    // The next name of an open folder into *entry, "." and ".." left out: 1 a name, 0 the
    // folder's end, or libssh2's error (LIBSSH2_ERROR_EAGAIN: ask again once the socket is
    // ready).
    int nextName(_LIBSSH2_SFTP_HANDLE *folder, SftpEntry *entry);

    // Reading folders ahead (SftpClientReadAhead.cpp). One folder read on a channel of its own.
    struct AheadChannel
    {
        enum class Step
        {
            Starting, // the channel and its SFTP are being started
            Idle,
            Opening,
            Reading,
            Closing
        };
        _LIBSSH2_SFTP *sftp = nullptr;
        _LIBSSH2_SFTP_HANDLE *folder = nullptr;
        Step step = Step::Starting;
        QString path;
        QList<SftpEntry> entries;
        bool complete = false; // the folder was read to its end
    };
    struct AheadListing
    {
        QList<SftpEntry> entries;
        QDeadlineTimer fresh; // the listing is taken only while this runs
    };
    // Queues path's sub-folders to be read ahead, as far as the bounds allow.
    void queueAhead(const QString &path, const QList<SftpEntry> &entries);
    // Takes path's listing when it was read ahead, waiting for it when it is on its way. False
    // when list() must read it itself (or the wait failed: then lastError() says why and the
    // connection is gone).
    [[nodiscard]] bool takeAhead(const QString &path, QList<SftpEntry> *entries);
    // Moves every channel reading ahead on as far as it goes without waiting, and gives waiting
    // folders to idle channels. True when anything moved. Leaves no request half sent, so the
    // caller's own call may send next.
    bool advanceAhead();
    // One channel's next steps; true when it moved.
    bool advanceChannel(AheadChannel *channel);
    void finishAhead(AheadChannel *channel);
    // Closes a folder without waiting for the server's answer, which is taken on the way
    // of later calls: a listing needs no round trip for its close.
    void closeFolder(_LIBSSH2_SFTP_HANDLE *folder);
    // Whether a channel is under way, a folder waits for one or a close for its answer.
    bool aheadBusy() const;
    bool onAheadChannel(const QString &path) const;
    // Starts the first channel reading ahead, when reading ahead is on.
    void startAhead();
    // Forgets everything read ahead; with the socket already closed, so nothing waits.
    void stopAhead();
    // A failure of the last libssh2 call as a sentence's ending: the SFTP status for a refused
    // request, the session's message otherwise.
    QString libraryError() const;
    // Records the failure; a lost connection is dropped.
    void fail(const QString &message);
    void failCancelled();
    bool connectionLost() const;
    void log(const QString &line);
    // A goodbye to the server (closing a file, the session): calls a libssh2 function until it
    // no longer asks to wait, for a short while. False when that ran out.
    template <typename Call> bool briefly(Call call);
    // Drops the connection without a word to the server.
    void dropConnection();

    const std::atomic<bool> *cancelFlag = nullptr;
    const KnownHosts *knownHosts = nullptr;
    int timeoutMs = 30000;
    int timeOuts = 0;
    qint64 readAhead = 0; // 0: the default
    QString acceptedFingerprint;
    QString keyFile;
    QString keyPassphrase;
    QString agentSocket;

    NativeSocket socket;
    _LIBSSH2_SESSION *session = nullptr;
    _LIBSSH2_SFTP *sftp = nullptr;
    _LIBSSH2_SFTP_HANDLE *reading = nullptr;
    QByteArray readBuffer;
    QByteArray nameBuffer; // a listed name, and its "ls -l" line, as libssh2 hands them over
    QByteArray longEntryBuffer;
    bool listingAhead = false;
    bool aheadRefused = false; // the server would not open another channel
    std::vector<AheadChannel> aheadChannels;
    QStringList aheadWaiting;
    QHash<QString, AheadListing> aheadDone;
    qsizetype aheadEntries = 0;                  // names in aheadDone and on the channels
    std::vector<_LIBSSH2_SFTP_HANDLE *> closing; // folders closed, the server's answer awaited
    QString host;
    quint16 port = 0;
    HostKeyCheck keyCheck;
    HostKeyQuestion askTrust;
    bool trustedOnAsking = false; // the last key check asked the user, who trusted the key
    QByteArray promptAnswer;      // the password while keyboard-interactive asks for it
    QString lastErrorText;
};
