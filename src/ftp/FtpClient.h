#pragma once

// src/ftp: the FTP and FTPS protocol, one implementation of the mirror's RemoteSession: the
// blocking client (FtpClient), the reply and listing parsers, names in the server's own bytes
// (WireText) and the checksum commands. It lists folders and delivers a file's bytes from an
// offset; the local file (temporary name, resume stamp, checks, replace) is the mirror's
// LocalDownload. A client belongs to the thread that uses it; only its cancel flag may be written
// from other threads.

#include "ftp/FileChecksum.h"
#include "remote/RemoteSession.h"

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslEllipticCurve>
#include <QString>
#include <atomic>

class QDeadlineTimer;
class QSslConfiguration;
class QSslSocket;
class QTcpSocket;

// A blocking FTP and FTPS (explicit and implicit) client with passive data connections. It never
// returns to an event loop while it works: every network step is a socket wait bounded by the
// time-out, and the cancel flag is read before every wait. Use it from one thread; only the flag
// may be written by another. Every operation returns false (or invalid, -1) on failure with
// lastError() saying why.
class FtpClient : public RemoteSession
{
    Q_OBJECT
public:
    // How the control connection is secured. Explicit FTPS asks for TLS with AUTH TLS after
    // the greeting; implicit FTPS (usually port 990) speaks TLS from the first byte. Both verify
    // the certificate alike and protect data connections after login.
    enum class TlsMode
    {
        None,
        Explicit,
        Implicit
    };

    explicit FtpClient(QObject *parent = nullptr);
    ~FtpClient() override;

    // Settings; they survive close().
    void setTimeout(int ms);
    // Asks for the next transfer's passive port while the last transfer's closing reply is on
    // its way, for a caller that does one transfer after another.
    void setPassiveAhead(bool on);
    void setTlsMode(TlsMode mode);
    void setCancelFlag(const std::atomic<bool> *flag);
    // Shared by the clients of one run and outliving them: once the server has refused MLSD on
    // one connection, every connection lists with LIST, and only the first says so.
    void setMlsdRefusal(std::atomic<bool> *refused) { mlsdRefusal = refused; }
    // The encoding that listed names that are not UTF-8 are read in (see WireText::localName).
    // Commands always name a listed entry by the server's own bytes.
    void setServerEncoding(const QString &encoding) { serverEncoding = encoding; }
    // A listing without times of more than files files leaves them to modificationTimes; 0, the
    // default, asks them with the listing.
    void setOwedTimesAbove(qsizetype files) { owedTimesAbove = files; }

    // Closes any previous connection, connects, secures (unless TlsMode::None), logs in and
    // negotiates features. True means logged in and ready for commands.
    [[nodiscard]] bool connectAndLogin(const QString &host, quint16 port, const QString &user,
                                       const QString &password) override;
    void close() override;
    bool isConnected() const override;

    QString lastError() const override;
    int timedOutWaits() const override { return timeOuts; }
    // Whether listings use MLSD: the server offers MLSD or MLST and has not refused it.
    bool hasMlsd() const;
    bool hasMdtm() const;
    bool hasSize() const;
    // Whether data connections are encrypted: a server may refuse PROT P after a secured login.
    bool isDataProtected() const override { return dataProtected; }
    // "MLSD" or "LIST", as hasMlsd() says.
    QString listingMethod() const override;

    // Makes path the current remote folder and lists it; entries is emptied first, also on failure.
    [[nodiscard]] bool list(const QString &path, QList<RemoteEntry> *entries) override;
    // Lines of the last listing that read as no entry at all: an entry the client cannot see, so
    // that listing does not show all the folder holds.
    int unreadListingLines() const override { return unreadLines; }
    bool listingOwesTimes() const override { return timesOwed; }
    // Also takes names in the current folder, as the listing's own asking does.
    [[nodiscard]] bool modificationTimes(const QStringList &paths,
                                         QList<QDateTime> *times) override;
    // The server's current folder (PWD) as an absolute path; false, with lastError(), when the
    // server gives none.
    [[nodiscard]] bool workingDirectory(QString *path) override;
    // The server's time of name in UTC, or invalid (also without MDTM).
    QDateTime modificationTime(const QString &name);
    // The server's size of name, or -1 (also without SIZE).
    qint64 fileSize(const QString &name);
    // Which of files and folders (absolute paths) the server still has, asked with SIZE (MDTM
    // where it offers no SIZE) for a file and CWD for a folder, several commands together where
    // the server takes that; only a 550 reply counts as gone. False, with lastError(), when a
    // path got no such clear answer, or the server has no command to ask about a file with.
    // The current folder may change.
    [[nodiscard]] bool findPresent(const QStringList &files, const QStringList &folders,
                                   QStringList *present) override;
    bool cancelled() const override;

    // Downloads: RETR from a REST offset over a passive data connection. A server that answers
    // REST with anything but 350 sends the whole file.
    [[nodiscard]] bool openDownload(const QString &remotePath, qint64 *offset,
                                    qint64 expectedSize) override;
    qint64 awaitDownloadData() override;
    qint64 readDownload(char *buffer, qint64 maxSize) override;
    [[nodiscard]] bool finishDownload() override;
    void abandonDownload() override;
    void setPacedDownloads(qint64 readBytes) override { pacedReadBytes = readBytes; }
    // The strongest of HASH, XSHA256, XSHA1, XMD5 and XCRC that FEAT names.
    ChecksumAlgorithm checksumAlgorithm() const override { return checksum.algorithm; }
    [[nodiscard]] bool fileChecksum(const QString &remotePath, QByteArray *hex,
                                    QString *why) override;

private:
    enum class Wait
    {
        Ready,
        TimedOut,
        Cancelled,
        Closed
    };

    // Reads one complete reply. Either pointer may be null.
    [[nodiscard]] bool readReply(int *code, QString *text);
    // Reads and logs the reply to a command just sent; one that does not come is counted as
    // owed while the connection lasts.
    [[nodiscard]] bool readLoggedReply(int *code, QString *text);
    // Waits for more of a reply until deadline; false, with the failure recorded, when the reply
    // grew too long, a stop came, the server hung up or the time ran out.
    [[nodiscard]] bool awaitReplyBytes(const QDeadlineTimer &deadline);
    // A reply past all bounds: the rest of it would be read as later replies.
    void dropOverlongReply();
    // Logs (as logAs when not empty), sends one command and reads its reply; true whenever a
    // reply arrived, whatever its code.
    [[nodiscard]] bool sendCommand(const QString &command, int *code = nullptr,
                                   QString *text = nullptr, const QString &logAs = QString());
    // The sending half of sendCommand: true once the command is on its way; its reply is for
    // the caller to read.
    [[nodiscard]] bool sendOnly(const QString &command, const QString &logAs = QString());
    // One attempt of connectAndLogin.
    [[nodiscard]] bool connectOnce(const QString &host, quint16 port, const QString &user,
                                   const QString &password);
    // Explicit FTPS: AUTH TLS, then the handshake.
    [[nodiscard]] bool secureControlConnection();
    // The control connection's handshake, for either mode; false, with the failure recorded,
    // when the peer is not verified or does not answer in TLS.
    [[nodiscard]] bool encryptControlConnection();
    [[nodiscard]] bool sendPassword(const QString &password, int *code, QString *reply);
    void protectDataChannel();
    [[nodiscard]] bool negotiateFeatures();
    [[nodiscard]] bool ensureBinaryMode();
    void fail(const QString &message);
    void failCancelled();
    // True, with "Cancelled" recorded, when a stop was requested.
    [[nodiscard]] bool failIfCancelled();
    // True when the wait ended ready; otherwise records "Cancelled" for a stop and failureText for
    // a time-out or a closed connection.
    [[nodiscard]] bool waitOk(Wait result, const QString &failureText);
    // Like waitOk for a reading loop, which also goes on when the peer closed: what it sent last
    // is still to be read, and the loop sees the end itself.
    [[nodiscard]] bool readWaitOk(Wait result, const QString &timedOutText);
    void log(const QString &line);
    // Logs a reply as "< text", by its code alone when it holds the password.
    void logReply(const QString &text);
    // A reply as it may be logged or quoted in a failure: its code alone when it holds the
    // password of the session's login.
    QString shownReply(const QString &text) const;

    // Passive data connection to the control connection's peer, still unencrypted; null on
    // failure.
    QTcpSocket *openDataConnection();
    // EPSV, else PASV: the port to connect to, or 0 with the failure recorded.
    quint16 askPassivePort();
    QTcpSocket *connectDataSocket(quint16 port);
    // Reads the answer to an EPSV sent ahead of a closing reply; inStep is false when that
    // reply did not come.
    void takeSparePassivePort(bool inStep);
    [[nodiscard]] bool secureDataConnection(QTcpSocket *data);
    [[nodiscard]] bool readAllFromData(QTcpSocket *data, QByteArray *out);
    // Over TLS only the peer's TLS close ends the data: a bare TCP close may come from anyone on
    // the way. False, with the failure recorded, when a protected connection ended without it.
    [[nodiscard]] bool endedCleanly();
    void finishDataConnection(QTcpSocket *data);
    // After a transfer that ended early: accounts for its closing reply and reads it now, so the
    // connection stays in step; the transfer's failure stays the recorded one.
    void abandonTransfer();
    // REST *offset; a reply but 350 sets *offset to 0. False, with the failure recorded, when
    // no reply came.
    [[nodiscard]] bool requestRestart(qint64 *offset);
    // Reads the closing reply of a transfer, whose text goes to closing; true for 226 or 250.
    [[nodiscard]] bool completeTransfer(QString *closing = nullptr);
    // Consumes replies the server still owes (a transfer that ended early, a reply that came
    // too late), so that the next command gets its own answer. Drops the connection when they
    // do not come in time, since every later reply would be read one behind.
    [[nodiscard]] bool resynchronise();
    void dropControl();

    // One bounded wait, sliced so that the cancel flag is seen quickly.
    Wait waitForReadable(QTcpSocket *socket, bool dataChannel, int timeout);
    Wait waitForWritten(QTcpSocket *socket, int timeout);
    [[nodiscard]] bool waitForEncrypted(QSslSocket *socket);
    // Connects socket to the first of addresses that answers, within the time-out, noticing a
    // stop; why tells what went wrong otherwise.
    Wait connectSocket(QTcpSocket *socket, const QList<QHostAddress> &addresses, quint16 port,
                       QString *why);
    QSslConfiguration tlsConfiguration() const;
    // After a reply that refuses MLSD as a command: whether to list with LIST instead, from now
    // on. A refusal that speaks of the folder (550) is a failed listing as before.
    bool givesUpMlsd(int code);
    void fetchModificationTimes(QList<RemoteEntry> *entries);
    struct Reply
    {
        int code = 0;
        QString text;
    };
    // Sends commands, several together while the server takes that, and returns their replies
    // in order, up to the first that did not come.
    QList<Reply> askTogether(const QStringList &commands);
    [[nodiscard]] bool sendBatch(const QStringList &commands, qsizetype first, qsizetype end);
    // Reads the replies of commands [first, end) into replies; returns the index of the first
    // that did not come.
    qsizetype readBatchReplies(qsizetype first, qsizetype end, QList<Reply> *replies);
    // After a batch whose last `unanswered` replies did not come: true once the connection is
    // in step again; otherwise it is dropped.
    [[nodiscard]] bool inStepAfterIgnoredCommands(int unanswered);
    // A line break or NUL in a command would smuggle a second command onto the connection.
    static bool containsLineBreak(const QString &command);
    // The control connection as the TLS socket it is for FTPS; null for FTP.
    QSslSocket *secureControl() const;
    void rememberDataTrustAnchors();
    void rememberDataKeyExchange();

    // The control connection, a QSslSocket for FTPS and a bare one for FTP, which spares loading
    // the TLS library at all.
    QTcpSocket *control = nullptr;
    const std::atomic<bool> *cancelFlag = nullptr;
    std::atomic<bool> *mlsdRefusal = nullptr;
    int timeoutMs = 30000;
    TlsMode tlsMode = TlsMode::None;
    int unreadLines = 0;
    qsizetype owedTimesAbove = 0;
    bool timesOwed = false; // the last listing left its times out
    bool mlsdOffered = false;
    bool mdtmOffered = false;
    bool sizeOffered = false;
    FileChecksum checksum; // the one the server offers, if any
    bool binaryMode = false;
    bool dataProtected = false;
    bool pipelineMdtm = true;     // the server takes several commands sent together
    bool passiveAhead = false;    // ask for the next passive port before the closing reply
    bool extendedPassive = false; // the last passive port came from EPSV
    quint16 sparePassivePort = 0; // asked for ahead, not yet used
    // The control connection trusts the system's store as well as the certificates given to
    // trust (TlsTrust); without, those alone, and givenTrustRefused says that they did not do.
    bool trustEverything = false;
    bool givenTrustRefused = false;
    QString host;
    QString serverEncoding;
    QString lastErrorText;
    int timeOuts = 0;
    // The open download's data connection, its path, where in the file it has got to and where
    // the file ends (-1 when unknown).
    QTcpSocket *downloadData = nullptr;
    QString downloadPath;
    qint64 downloadPosition = 0;
    qint64 downloadSize = -1;
    qint64 pacedReadBytes = 0;
    int pendingReplies = 0;      // replies the server owes that nobody has read yet
    bool dataPeerClosed = false; // the data connection's peer ended it (TLS close included)
    bool dataTlsClosed = false;  // the peer ended it with a TLS close, not just a TCP one
    QString loginSecret;         // the password of the last login, kept out of every log line
    // The trusted certificates that vouch for the control connection's peer; data connections
    // trust only these, which spares rebuilding the whole trust store for every transfer.
    QList<QSslCertificate> dataTrustAnchors;
    // The groups a data connection offers, the one the server chose for the control connection
    // first: a key share it rejects costs a whole extra round trip per transfer.
    QList<QSslEllipticCurve> dataCurves;
};
