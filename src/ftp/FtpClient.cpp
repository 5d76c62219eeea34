#include "ftp/FtpClient.h"

#include "ftp/FtpParsers.h"
#include "ftp/TlsTrust.h"
#include "ftp/WireText.h"
#include "remote/HostAddresses.h"

#include <QDeadlineTimer>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>

#ifdef Q_OS_UNIX
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <netinet/tcp.h>
#endif

namespace {
#ifdef Q_OS_UNIX
// Begins a non-blocking connect to address; -1, with why set, when it cannot even begin.
int startConnect(const QHostAddress &address, quint16 port, QString *why)
{
    sockaddr_storage storage = {};
    socklen_t length = 0;
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, bytes.c, sizeof bytes.c);
        bool numeric = false;
        const uint scope = address.scopeId().toUInt(&numeric);
        in6->sin6_scope_id =
            numeric ? scope : ::if_nametoindex(address.scopeId().toLocal8Bit().constData());
        length = sizeof *in6;
    } else {
        auto *in4 = reinterpret_cast<sockaddr_in *>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        in4->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof *in4;
    }
    const int fd = ::socket(storage.ss_family, SOCK_STREAM, 0);
    if (fd < 0) {
        *why = qt_error_string(errno);
        return -1;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&storage), length) < 0 && errno != EINPROGRESS) {
        *why = qt_error_string(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}
#endif

// Short enough that a stop request is seen at once, long enough to cost nothing.
constexpr int waitSliceMs = 50;
constexpr int quitWaitMs = 2000;

// Whether the certificate names the candidate as its issuer; OpenSSL still checks the signature.
bool issuedBy(const QSslCertificate &certificate, const QSslCertificate &candidate)
{
    const QList<QByteArray> attributes = certificate.issuerInfoAttributes();
    if (attributes.isEmpty() || attributes != candidate.subjectInfoAttributes())
        return false;
    for (const QByteArray &attribute : attributes) {
        if (certificate.issuerInfo(attribute) != candidate.subjectInfo(attribute))
            return false;
    }
    return true;
}
} // namespace

bool FtpClient::containsLineBreak(const QString &command)
{
    return command.contains(QLatin1Char('\r')) || command.contains(QLatin1Char('\n')) ||
           command.contains(QChar(0));
}

FtpClient::FtpClient(QObject *parent) : RemoteSession(parent) {}

FtpClient::~FtpClient()
{
    delete downloadData;
    close();
    delete control;
}

void FtpClient::setPassiveAhead(bool on)
{
    passiveAhead = on;
}

void FtpClient::setTimeout(int ms)
{
    timeoutMs = ms;
}

void FtpClient::setTlsMode(TlsMode mode)
{
    tlsMode = mode;
}

void FtpClient::setCancelFlag(const std::atomic<bool> *flag)
{
    cancelFlag = flag;
}

bool FtpClient::isConnected() const
{
    return control && control->state() == QAbstractSocket::ConnectedState;
}

QString FtpClient::lastError() const
{
    return lastErrorText;
}

bool FtpClient::hasMlsd() const
{
    return mlsdOffered && !(mlsdRefusal && mlsdRefusal->load());
}

QString FtpClient::listingMethod() const
{
    return hasMlsd() ? QStringLiteral("MLSD") : QStringLiteral("LIST");
}

bool FtpClient::hasMdtm() const
{
    return mdtmOffered;
}

bool FtpClient::hasSize() const
{
    return sizeOffered;
}

bool FtpClient::cancelled() const
{
    return cancelFlag && cancelFlag->load();
}

void FtpClient::fail(const QString &message)
{
    lastErrorText = message;
    log(QStringLiteral("ERROR: %1").arg(message));
}

void FtpClient::failCancelled()
{
    fail(tr("Cancelled"));
}

bool FtpClient::failIfCancelled()
{
    if (!cancelled())
        return false;
    failCancelled();
    return true;
}

bool FtpClient::waitOk(Wait result, const QString &failureText)
{
    switch (result) {
    case Wait::Ready:
        return true;
    case Wait::Cancelled:
        failCancelled();
        return false;
    case Wait::TimedOut:
        ++timeOuts;
        break;
    case Wait::Closed:
        break;
    }
    fail(failureText);
    return false;
}

bool FtpClient::readWaitOk(Wait result, const QString &timedOutText)
{
    return result == Wait::Closed || waitOk(result, timedOutText);
}

void FtpClient::log(const QString &line)
{
    Q_EMIT logMessage(line);
}

void FtpClient::logReply(const QString &text)
{
    log(QStringLiteral("< %1").arg(shownReply(text)));
}

QString FtpClient::shownReply(const QString &text) const
{
    // A server may echo the password back in any reply of the session. Masking it inside the
    // text would still betray a short one's letters through the gaps, so such a reply shows its
    // code alone. Every line is trimmed as it is read, so the password is looked for trimmed:
    // that finds it whole or cut at either end, in any line of a multi-line reply.
    const QString trimmedSecret = loginSecret.trimmed();
    const QString &sought = trimmedSecret.isEmpty() ? loginSecret : trimmedSecret;
    if (sought.isEmpty() || !text.contains(sought))
        return text;
    return QStringLiteral("%1 %2").arg(text.left(3), tr("(text withheld: it holds the password)"));
}

FtpClient::Wait FtpClient::waitForReadable(QTcpSocket *socket, bool dataChannel, int timeout)
{
    const QDeadlineTimer deadline(qMax(timeout, 1));
    // A peer's TLS close is consumed inside a wait without ending it, so on a data connection
    // the slices start tiny and grow: the end of a transfer is seen within a millisecond or two.
    int sliceMs = dataChannel ? 1 : waitSliceMs;
    for (;; sliceMs = qMin(sliceMs * 2, waitSliceMs)) {
        if (cancelled())
            return Wait::Cancelled;
        if (socket->state() != QAbstractSocket::ConnectedState || (dataChannel && dataPeerClosed))
            return Wait::Closed;
        const int slice = int(qMin<qint64>(sliceMs, deadline.remainingTime()));
        if (slice <= 0)
            return Wait::TimedOut;
#ifdef Q_OS_LINUX
        // Acknowledge at once: a delayed ACK meeting the server's Nagle costs ~40 ms at the end
        // of every protected transfer.
        if (dataChannel) {
            const int on = 1;
            ::setsockopt(int(socket->socketDescriptor()), IPPROTO_TCP, TCP_QUICKACK, &on,
                         sizeof on);
        }
#endif
        const qint64 before = socket->bytesAvailable();
        if (socket->waitForReadyRead(slice) || socket->bytesAvailable() > before)
            return Wait::Ready;
    }
}

FtpClient::Wait FtpClient::waitForWritten(QTcpSocket *socket, int timeout)
{
    const QDeadlineTimer deadline(qMax(timeout, 1));
    const auto *secure = qobject_cast<const QSslSocket *>(socket);
    while (socket->bytesToWrite() > 0 || (secure && secure->encryptedBytesToWrite() > 0)) {
        if (cancelled())
            return Wait::Cancelled;
        if (socket->state() != QAbstractSocket::ConnectedState)
            return Wait::Closed;
        const int slice = int(qMin<qint64>(waitSliceMs, deadline.remainingTime()));
        if (slice <= 0)
            return Wait::TimedOut;
        socket->waitForBytesWritten(slice);
    }
    return Wait::Ready;
}

FtpClient::Wait FtpClient::connectSocket(QTcpSocket *socket, const QList<QHostAddress> &addresses,
                                         quint16 port, QString *why)
{
#ifdef Q_OS_UNIX
    // The attempt is our own, watched in slices: Qt's blocking connect cannot be stopped, and a
    // host that drops packets would hold a stop back for the whole time-out.
    const QDeadlineTimer deadline(qMax(timeoutMs, 1));
    for (const QHostAddress &address : addresses) {
        const int fd = startConnect(address, port, why);
        if (fd < 0)
            continue;
        for (;;) {
            if (cancelled()) {
                ::close(fd);
                return Wait::Cancelled;
            }
            const int slice = int(qMin<qint64>(waitSliceMs, deadline.remainingTime()));
            if (slice <= 0) {
                ::close(fd);
                *why = tr("Socket operation timed out");
                return Wait::TimedOut;
            }
            pollfd entry = {fd, POLLOUT, 0};
            if (::poll(&entry, 1, slice) > 0)
                break;
        }
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0)
            error = errno;
        if (error == 0 && socket->setSocketDescriptor(fd))
            return Wait::Ready;
        *why = error != 0 ? qt_error_string(error) : socket->errorString();
        ::close(fd);
    }
    return Wait::Closed;
#else
    for (const QHostAddress &address : addresses) {
        socket->connectToHost(address, port);
        if (socket->waitForConnected(qMax(timeoutMs, 1)))
            return Wait::Ready;
        *why = socket->errorString();
        socket->abort();
    }
    return cancelled() ? Wait::Cancelled : Wait::Closed;
#endif
}

bool FtpClient::waitForEncrypted(QSslSocket *socket)
{
    const QDeadlineTimer deadline(qMax(timeoutMs, 1));
    while (!socket->isEncrypted()) {
        if (cancelled() || socket->state() != QAbstractSocket::ConnectedState)
            return false;
        const int slice = int(qMin<qint64>(waitSliceMs, deadline.remainingTime()));
        if (slice <= 0)
            return false;
        if (socket->waitForEncrypted(slice))
            return true;
        // Only a slice that ran out lets the handshake go on; any other error ends it.
        if (socket->error() != QAbstractSocket::SocketTimeoutError)
            return false;
    }
    return true;
}

QSslConfiguration FtpClient::tlsConfiguration() const
{
    // The process-wide default brings the system's trust store and anything added to it.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    const QSsl::SslProtocol protocol = configuration.protocol();
    if (protocol != QSsl::TlsV1_2 && protocol != QSsl::TlsV1_3 && protocol != QSsl::TlsV1_3OrLater)
        configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // Trusting only the given certificates never admits a peer that everything would refuse,
    // and spares reading the system's store; a server they do not vouch for is asked again with
    // everything.
    const QList<QSslCertificate> given = TlsTrust::given();
    if (!given.isEmpty())
        configuration.setCaCertificates(trustEverything ? TlsTrust::everything() : given);
    // Data connections resume this session; many servers refuse them otherwise.
    configuration.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    return configuration;
}

QSslSocket *FtpClient::secureControl() const
{
    return qobject_cast<QSslSocket *>(control);
}

void FtpClient::rememberDataTrustAnchors()
{
    dataTrustAnchors.clear();
    const QList<QSslCertificate> trusted = secureControl()->sslConfiguration().caCertificates();
    for (const QSslCertificate &certificate : secureControl()->peerCertificateChain()) {
        for (const QSslCertificate &candidate : trusted) {
            if ((candidate == certificate || issuedBy(certificate, candidate)) &&
                !dataTrustAnchors.contains(candidate))
                dataTrustAnchors.append(candidate);
        }
    }
}

void FtpClient::rememberDataKeyExchange()
{
    dataCurves.clear();
    // The ephemeral key names its curve only by size; that tells the NIST curves apart.
    const QSslKey key = secureControl()->sslConfiguration().ephemeralServerKey();
    if (key.isNull() || key.algorithm() != QSsl::Ec)
        return;
    const char *chosen = key.length() == 256   ? "prime256v1"
                         : key.length() == 384 ? "secp384r1"
                         : key.length() == 521 ? "secp521r1"
                                               : nullptr;
    if (!chosen)
        return;
    // The rest keeps the library's usual groups on offer behind the chosen one.
    for (const char *name : {chosen, "X25519", "prime256v1", "X448", "secp521r1", "secp384r1"}) {
        const QSslEllipticCurve curve = QSslEllipticCurve::fromShortName(QLatin1String(name));
        if (curve.isValid() && !dataCurves.contains(curve))
            dataCurves.append(curve);
    }
}

bool FtpClient::readReply(int *code, QString *text)
{
    // The time-out bounds the whole reply: a server that trickles it a byte at a time, or sends
    // continuation lines without end, must not hold the run for ever.
    const QDeadlineTimer deadline(qMax(timeoutMs, 1));
    FtpParsers::ReplyInProgress reply;
    for (;;) {
        while (control->canReadLine()) {
            switch (FtpParsers::takeReplyLine(control->readLine(), &reply)) {
            case FtpParsers::ReplyStep::More:
                continue;
            case FtpParsers::ReplyStep::TooLong:
                dropOverlongReply();
                return false;
            case FtpParsers::ReplyStep::Complete:
                if (code)
                    *code = reply.code;
                if (text)
                    *text = reply.text;
                return true;
            }
        }
        if (!awaitReplyBytes(deadline))
            return false;
    }
}

bool FtpClient::awaitReplyBytes(const QDeadlineTimer &deadline)
{
    // A line that never ends counts against the bound as well.
    if (control->bytesAvailable() > FtpParsers::maxReplyBytes) {
        dropOverlongReply();
        return false;
    }
    if (failIfCancelled())
        return false;
    if (control->state() != QAbstractSocket::ConnectedState) {
        fail(tr("Control connection closed by the server"));
        return false;
    }
    const Wait waited = deadline.hasExpired()
                            ? Wait::TimedOut
                            : waitForReadable(control, false, int(deadline.remainingTime()));
    return readWaitOk(waited, tr("Timed out waiting for a server reply"));
}

void FtpClient::dropOverlongReply()
{
    fail(tr("The server's reply is too long"));
    dropControl();
}

bool FtpClient::readLoggedReply(int *code, QString *text)
{
    if (!readReply(code, text)) {
        // A reply that did not come in time may still come, and would answer the next command.
        if (isConnected())
            ++pendingReplies;
        return false;
    }
    logReply(*text);
    return true;
}

bool FtpClient::resynchronise()
{
    while (pendingReplies > 0) {
        int code = 0;
        QString text;
        if (!readReply(&code, &text)) {
            // A reply that does not come now would answer some later command.
            if (isConnected() && !cancelled()) {
                log(tr("Closing the connection: the server's replies are out of step."));
                dropControl();
            }
            return false;
        }
        // A preliminary reply (a late 150 to a transfer command) still has its final one coming.
        if (code < 100 || code > 199)
            --pendingReplies;
        logReply(text);
    }
    return true;
}

bool FtpClient::sendCommand(const QString &command, int *code, QString *text, const QString &logAs)
{
    if (!sendOnly(command, logAs))
        return false;
    int replyCode = 0;
    QString replyText;
    if (!readLoggedReply(&replyCode, &replyText))
        return false;
    if (code)
        *code = replyCode;
    if (text)
        *text = replyText;
    return true;
}

bool FtpClient::sendOnly(const QString &command, const QString &logAs)
{
    if (!isConnected()) {
        fail(tr("Not connected"));
        return false;
    }
    // A line break would smuggle a second command onto the connection.
    if (containsLineBreak(command)) {
        fail(tr("Refusing to send a command that contains a line break"));
        return false;
    }
    if (!resynchronise())
        return false;
    log(QStringLiteral("> %1").arg(logAs.isEmpty() ? command : logAs));
    // A path from a listing goes back in the server's own bytes.
    control->write(WireText::toBytes(command) + "\r\n");
    const Wait written = waitForWritten(control, timeoutMs);
    if (!waitOk(written, tr("Timed out sending a command"))) {
        // A command a stop cut short may have gone out all the same, and owes its reply.
        if (written == Wait::Cancelled)
            ++pendingReplies;
        return false;
    }
    return true;
}

bool FtpClient::connectAndLogin(const QString &newHost, quint16 port, const QString &user,
                                const QString &password)
{
    trustEverything = false;
    if (connectOnce(newHost, port, user, password))
        return true;
    if (!givenTrustRefused)
        return false;
    // The certificates given to trust beside the system's did not vouch for this server on
    // their own: once more with everything trusted.
    trustEverything = true;
    return connectOnce(newHost, port, user, password);
}

bool FtpClient::connectOnce(const QString &newHost, quint16 port, const QString &user,
                            const QString &password)
{
    close();
    givenTrustRefused = false;
    host = newHost;
    loginSecret = password;
    control = tlsMode == TlsMode::None ? new QTcpSocket(this) : new QSslSocket(this);
    control->setObjectName(QStringLiteral("control"));
    log(tr("Connecting to %1:%2 ...").arg(host, QString::number(port)));
    if (failIfCancelled())
        return false;
    QString why;
    const QList<QHostAddress> addresses = hostAddresses(host, &why);
    // The socket gets a connection, not a name, so the certificate is checked against the name.
    if (QSslSocket *secure = secureControl())
        secure->setPeerVerifyName(host);
    const Wait connected = connectSocket(control, addresses, port, &why);
    if (!waitOk(connected, cannotConnectText(host, port, why)))
        return false;
    // One round trip per exchange: small commands must not wait for Nagle.
    control->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    control->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    // Implicit FTPS: not a byte, the greeting included, is read before the server is verified.
    if (tlsMode == TlsMode::Implicit && !encryptControlConnection())
        return false;

    int code = 0;
    QString text;
    if (!readReply(&code, &text))
        return false;
    logReply(text);
    if (code != 220) {
        fail(tr("Unexpected greeting: %1").arg(shownReply(text)));
        return false;
    }
    if (tlsMode == TlsMode::Explicit && !secureControlConnection())
        return false;

    QString reply;
    if (!sendCommand(QStringLiteral("USER %1").arg(user), &code, &reply))
        return false;
    if (code == 331 && !sendPassword(password, &code, &reply))
        return false;
    if (code != 230) {
        // The server's own words tell a wrong password from a locked account or a demand for
        // TLS; 530 is the reply for credentials it does not take.
        QString said = shownReply(reply).simplified();
        if (said.endsWith(QLatin1Char('.')))
            said.chop(1);
        fail(code == 530
                 ? tr("Login refused: %1. Check the job's user name and password.").arg(said)
                 : tr("Login refused: %1.").arg(said));
        return false;
    }
    if (tlsMode != TlsMode::None)
        protectDataChannel();
    (void)negotiateFeatures();
    return true;
}

bool FtpClient::secureControlConnection()
{
    int code = 0;
    if (!sendCommand(QStringLiteral("AUTH TLS"), &code) || code != 234) {
        fail(tr("Server refused AUTH TLS"));
        return false;
    }
    // Whatever came after the go-ahead came in the clear. Read after the handshake, it would
    // pass for replies over the secured connection, so someone on the way could answer for the
    // server.
    if (control->bytesAvailable() > 0) {
        fail(tr("TLS handshake failed: %1")
                 .arg(tr("the server sent more in the clear after agreeing to TLS")));
        dropControl();
        return false;
    }
    return encryptControlConnection();
}

bool FtpClient::encryptControlConnection()
{
    QSslSocket *secure = secureControl();
    secure->setSslConfiguration(tlsConfiguration());
    secure->startClientEncryption();
    if (!waitForEncrypted(secure)) {
        if (failIfCancelled())
            return false;
        const QString failure = tr("TLS handshake failed: %1").arg(secure->errorString());
        // Not logged: connectAndLogin asks once more, trusting everything.
        if (!trustEverything && !TlsTrust::given().isEmpty() &&
            !secure->sslHandshakeErrors().isEmpty()) {
            givenTrustRefused = true;
            lastErrorText = failure;
            return false;
        }
        // A certificate that fails came from a server speaking TLS. Anything else, before even
        // a greeting, most likely means that nothing speaks TLS from the first byte there.
        if (tlsMode == TlsMode::Implicit && secure->sslHandshakeErrors().isEmpty())
            fail(tr("%1 (the server may not speak implicit FTPS on this port; plain FTP and "
                    "explicit FTPS usually listen on port 21)")
                     .arg(failure));
        else
            fail(failure);
        return false;
    }
    log(tr("Control channel secured with TLS."));
    rememberDataTrustAnchors();
    rememberDataKeyExchange();
    return true;
}

bool FtpClient::sendPassword(const QString &password, int *code, QString *reply)
{
    // The password goes to the server but never into the log.
    return sendCommand(QStringLiteral("PASS %1").arg(password), code, reply,
                       QStringLiteral("PASS ********"));
}

void FtpClient::protectDataChannel()
{
    // Sent together: neither reply changes what the other command means.
    const QList<Reply> replies = askTogether({QStringLiteral("PBSZ 0"), QStringLiteral("PROT P")});
    if (replies.size() == 2 && replies.at(1).code == 200) {
        dataProtected = true;
        return;
    }
    log(tr("WARNING: server would not protect the data channel; transfers will be "
           "in the clear."));
}

bool FtpClient::negotiateFeatures()
{
    // Every transfer is binary, so TYPE I travels with FEAT instead of costing a round trip of
    // its own before the first listing.
    const QList<Reply> replies = askTogether({QStringLiteral("FEAT"), QStringLiteral("TYPE I")});
    if (replies.size() == 2 && replies.at(1).code == 200)
        binaryMode = true;
    if (replies.isEmpty() || replies.at(0).code != 211)
        return false;
    const QString &text = replies.at(0).text;
    const QString features = text.toUpper();
    // A server that offers MLST offers MLSD as well (RFC 3659, 7.8); several announce only MLST.
    mlsdOffered =
        features.contains(QLatin1String("MLSD")) || features.contains(QLatin1String("MLST"));
    mdtmOffered = features.contains(QLatin1String("MDTM"));
    sizeOffered = features.contains(QLatin1String("SIZE"));
    checksum = FileChecksum::offeredIn(text);
    if (features.contains(QLatin1String("UTF8")))
        (void)sendCommand(QStringLiteral("OPTS UTF8 ON"));
    return true;
}

bool FtpClient::ensureBinaryMode()
{
    if (binaryMode)
        return true;
    int code = 0;
    if (sendCommand(QStringLiteral("TYPE I"), &code) && code == 200) {
        binaryMode = true;
        return true;
    }
    fail(tr("Server refused binary transfer mode"));
    return false;
}

void FtpClient::dropControl()
{
    if (!control)
        return;
    control->abort();
    control->deleteLater();
    control = nullptr;
    pendingReplies = 0;
}

void FtpClient::close()
{
    if (control) {
        // A handshake that failed half-way leaves nothing a QUIT could travel over.
        const QSslSocket *secure = secureControl();
        const bool handshakeBroken =
            secure && secure->mode() != QSslSocket::UnencryptedMode && !secure->isEncrypted();
        if (handshakeBroken)
            control->abort();
        if (control->state() == QAbstractSocket::ConnectedState) {
            control->write("QUIT\r\n");
            control->waitForBytesWritten(quitWaitMs);
            control->disconnectFromHost();
            if (control->state() != QAbstractSocket::UnconnectedState)
                control->waitForDisconnected(quitWaitMs);
        }
        control->deleteLater();
        control = nullptr;
    }
    pendingReplies = 0;
    mlsdOffered = false;
    mdtmOffered = false;
    sizeOffered = false;
    checksum = FileChecksum();
    binaryMode = false;
    dataProtected = false;
    pipelineMdtm = true;
    extendedPassive = false;
    sparePassivePort = 0;
}
