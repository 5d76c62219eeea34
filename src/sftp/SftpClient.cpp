#include "sftp/SftpClient.h"

#include "ftp/WireText.h"
#include "remote/HostAddresses.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QtEndian>
#include <QtGlobal>

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace {
// What one read asks the server for: libssh2 splits it into requests that are all in flight
// at once, so this is what is under way on the link; a megabyte fills a 20 ms link at 50 MB/s.
constexpr int readBufferBytes = 1 << 20;
// Less than a request of libssh2's would only add round trips.
constexpr qint64 minimumReadBytes = 30000;
// No name or path of a real server comes near this.
constexpr int nameBufferBytes = 4096;
// Saying goodbye to a server is worth this long at most.
constexpr int goodbyeMs = 2000;
// The host key types asked for after the recorded ones: the modern ones first. libssh2 speaks
// only SHA-1 signatures with RSA keys, which recent OpenSSH servers refuse, so RSA comes last.
const char *const defaultKeyTypes[] = {"ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384",
                                       "ecdsa-sha2-nistp521", "ssh-rsa"};

// libssh2 is set up once for the whole process.
void initialiseOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { libssh2_init(0); });
}

QString sftpStatusText(unsigned long status)
{
    switch (status) {
    case LIBSSH2_FX_EOF:
        return SftpClient::tr("the file ended");
    case LIBSSH2_FX_NO_SUCH_FILE:
    case LIBSSH2_FX_NO_SUCH_PATH:
        return SftpClient::tr("no such file or folder");
    case LIBSSH2_FX_PERMISSION_DENIED:
        return SftpClient::tr("permission denied");
    case LIBSSH2_FX_NOT_A_DIRECTORY:
        return SftpClient::tr("not a folder");
    case LIBSSH2_FX_OP_UNSUPPORTED:
        return SftpClient::tr("the server does not support this");
    default:
        return SftpClient::tr("the server refused the request (status %1)").arg(status);
    }
}

// The type of the key in a private key file, such as "ssh-rsa", from its public half, which
// OpenSSH's format keeps unencrypted; empty when the file does not tell.
QString privateKeyType(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > 1 << 16)
        return QString();
    const QByteArray text = file.readAll();
    if (text.contains("-----BEGIN RSA PRIVATE KEY-----"))
        return QStringLiteral("ssh-rsa");
    const QByteArray begin = "-----BEGIN OPENSSH PRIVATE KEY-----";
    const qsizetype start = text.indexOf(begin);
    const qsizetype end = text.indexOf("-----END", start + 1);
    if (start < 0 || end < 0)
        return QString();
    const QByteArray body =
        QByteArray::fromBase64(text.mid(start + begin.size(), end - start - begin.size()));
    // "openssh-key-v1\0", the cipher's and the KDF's names, the KDF's options, the number of
    // keys, then the first public key, whose blob begins with its type.
    const QByteArray magic("openssh-key-v1\0", 15);
    if (!body.startsWith(magic))
        return QString();
    qsizetype at = magic.size();
    const auto skipString = [&] {
        if (at + 4 > body.size())
            return false;
        at += 4 + qsizetype(qFromBigEndian<quint32>(body.constData() + at));
        return at <= body.size();
    };
    if (!skipString() || !skipString() || !skipString() || at + 8 > body.size())
        return QString();
    return SshHostKey{body.mid(at + 8)}.type();
}

SftpEntry::Kind kindOf(const LIBSSH2_SFTP_ATTRIBUTES &attributes, const QByteArray &longEntry)
{
    if (attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) {
        const unsigned long mode = attributes.permissions;
        if (LIBSSH2_SFTP_S_ISREG(mode))
            return SftpEntry::Kind::File;
        if (LIBSSH2_SFTP_S_ISDIR(mode))
            return SftpEntry::Kind::Folder;
        if (LIBSSH2_SFTP_S_ISLNK(mode))
            return SftpEntry::Kind::Link;
        return SftpEntry::Kind::Other;
    }
    // Without permissions only the "ls -l" line the server sends beside the name tells.
    switch (longEntry.isEmpty() ? 0 : longEntry.at(0)) {
    case '-':
        return SftpEntry::Kind::File;
    case 'd':
        return SftpEntry::Kind::Folder;
    case 'l':
        return SftpEntry::Kind::Link;
    default:
        return SftpEntry::Kind::Other;
    }
}
} // namespace

SftpClient::SftpClient(QObject *parent)
    : QObject(parent), nameBuffer(nameBufferBytes, Qt::Uninitialized),
      longEntryBuffer(nameBufferBytes, Qt::Uninitialized)
{
    initialiseOnce();
    agentSocket = qEnvironmentVariable("SSH_AUTH_SOCK");
#ifdef Q_OS_WIN
    // Windows' own OpenSSH agent listens on this pipe; libssh2 asks PuTTY's Pageant first.
    if (agentSocket.isEmpty())
        agentSocket = QStringLiteral("\\\\.\\pipe\\openssh-ssh-agent");
#endif
}

SftpClient::~SftpClient()
{
    close();
}

void SftpClient::setTimeout(int ms)
{
    timeoutMs = qMax(ms, 1);
}

void SftpClient::setCancelFlag(const std::atomic<bool> *flag)
{
    cancelFlag = flag;
}

void SftpClient::setKnownHosts(const KnownHosts *hosts)
{
    knownHosts = hosts;
}

void SftpClient::setAcceptedHostKey(const QString &fingerprint)
{
    acceptedFingerprint = fingerprint.trimmed();
}

void SftpClient::setHostKeyQuestion(HostKeyQuestion question)
{
    askTrust = std::move(question);
}

void SftpClient::setKeyFile(const QString &path, const QString &passphrase)
{
    keyFile = path;
    keyPassphrase = passphrase;
}

void SftpClient::setAgentSocket(const QString &path)
{
    agentSocket = path;
}

void SftpClient::setReadAhead(qint64 bytes)
{
    readAhead = bytes > 0 ? qBound<qint64>(minimumReadBytes, bytes, readBufferBytes) : 0;
}

void SftpClient::setListingAhead(bool on)
{
    listingAhead = on;
}

bool SftpClient::cancelled() const
{
    return cancelFlag && cancelFlag->load();
}

void SftpClient::log(const QString &line)
{
    Q_EMIT logMessage(line);
}

void SftpClient::fail(const QString &message)
{
    lastErrorText = message;
    log(message);
    if (connectionLost())
        dropConnection();
}

void SftpClient::failCancelled()
{
    dropConnection();
    fail(tr("Cancelled"));
}

bool SftpClient::connectionLost() const
{
    if (!session)
        return false;
    switch (libssh2_session_last_errno(session)) {
    case LIBSSH2_ERROR_SOCKET_SEND:
    case LIBSSH2_ERROR_SOCKET_RECV:
    case LIBSSH2_ERROR_SOCKET_DISCONNECT:
    case LIBSSH2_ERROR_SOCKET_TIMEOUT:
    case LIBSSH2_ERROR_BAD_SOCKET:
        return true;
    default:
        return false;
    }
}

QString SftpClient::libraryError() const
{
    if (!session)
        return tr("the connection is closed");
    if (sftp && libssh2_session_last_errno(session) == LIBSSH2_ERROR_SFTP_PROTOCOL)
        return sftpStatusText(libssh2_sftp_last_error(sftp));
    if (connectionLost())
        return tr("the connection to %1 was lost").arg(host);
    char *message = nullptr;
    libssh2_session_last_error(session, &message, nullptr, 0);
    return message && *message ? QString::fromUtf8(message) : tr("unknown SSH error");
}

bool SftpClient::awaitSocket(QDeadlineTimer *deadline)
{
    // A request the caller's call left half sent must go out before anything else is sent.
    const int directions = libssh2_session_block_directions(session);
    const bool sending = directions & LIBSSH2_SESSION_BLOCK_OUTBOUND;
    for (;;) {
        if (cancelled()) {
            failCancelled();
            return false;
        }
        // The folders read ahead move on while the caller waits; what they read from the
        // socket may hold the caller's answer too, so it asks again at once.
        if (!sending && aheadBusy() && advanceAhead()) {
            deadline->setRemainingTime(timeoutMs);
            return true;
        }
        const qint64 remaining = deadline->remainingTime();
        if (remaining == 0) {
            ++timeOuts;
            dropConnection();
            fail(tr("Timed out waiting for %1").arg(host));
            return false;
        }
        const bool ready =
            socket.wait((directions & LIBSSH2_SESSION_BLOCK_INBOUND) || (!sending && aheadBusy()),
                        sending, int(qMin<qint64>(waitSliceMs, remaining)));
        if (ready) {
            // Anything from the server, a hang-up included, is for libssh2 to read.
            deadline->setRemainingTime(timeoutMs);
            return true;
        }
        // An answer that a folder read ahead took off the socket for the caller is seen once
        // the caller asks again.
        if (aheadBusy())
            return true;
    }
}

template <typename Call, typename Result> bool SftpClient::settle(Call call, Result *result)
{
    QDeadlineTimer deadline(timeoutMs);
    while ((*result = call()) == LIBSSH2_ERROR_EAGAIN) {
        if (!awaitSocket(&deadline))
            return false;
    }
    return true;
}

template <typename Call, typename Handle> bool SftpClient::settleHandle(Call call, Handle **handle)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!(*handle = call()) && libssh2_session_last_errno(session) == LIBSSH2_ERROR_EAGAIN) {
        if (!awaitSocket(&deadline))
            return false;
    }
    return true;
}

int SftpClient::loginResult(int rc)
{
    if (rc == 0)
        return 1;
    if (connectionLost()) {
        fail(tr("Login failed: %1").arg(libraryError()));
        return -1;
    }
    return 0;
}

bool SftpClient::connectAndLogin(const QString &newHost, quint16 newPort, const QString &user,
                                 const QString &password)
{
    close();
    host = newHost;
    port = newPort;
    if (!reachTrustedServer()) {
        dropConnection();
        return false;
    }
    // The user may think longer over an unknown key than the server waits for a login, so a
    // key just trusted is met again on a new connection, which then logs in at once.
    if (std::exchange(trustedOnAsking, false)) {
        dropConnection();
        if (!reachTrustedServer()) {
            dropConnection();
            return false;
        }
    }
    if (!authenticate(user, password) || !startSftp()) {
        dropConnection();
        return false;
    }
    return true;
}

bool SftpClient::reachTrustedServer()
{
    keyCheck = HostKeyCheck();
    trustedOnAsking = false;
    log(tr("Connecting to %1:%2 ...").arg(host, QString::number(port)));
    if (cancelled()) {
        failCancelled();
        return false;
    }
    QString why;
    const QList<QHostAddress> addresses = hostAddresses(host, &why);
    if (!socket.connectTo(
            addresses, port, timeoutMs, [this] { return cancelled(); }, &why)) {
        if (cancelled())
            failCancelled();
        else
            fail(cannotConnectText(host, port, why));
        return false;
    }
    return startSession() && verifyHostKey();
}

bool SftpClient::startSession()
{
    session = libssh2_session_init_ex(nullptr, nullptr, nullptr, this);
    if (!session) {
        fail(tr("Cannot start an SSH session"));
        return false;
    }
    libssh2_session_set_blocking(session, 0);
    preferKnownKeyTypes();
    int rc = 0;
    if (!settle(
            [this] {
                return libssh2_session_handshake(session,
                                                 static_cast<libssh2_socket_t>(socket.handle()));
            },
            &rc))
        return false;
    if (rc != 0) {
        fail(tr("SSH handshake with %1 failed: %2").arg(host, libraryError()));
        return false;
    }
    if (const char *banner = libssh2_session_banner_get(session))
        log(tr("Server: %1").arg(QString::fromUtf8(banner)));
    return true;
}

void SftpClient::preferKnownKeyTypes()
{
    QStringList types = knownHosts ? knownHosts->keyTypes(host, port) : QStringList();
    for (const char *type : defaultKeyTypes) {
        if (!types.contains(QLatin1String(type)))
            types << QLatin1String(type);
    }
    // Types libssh2 does not know are left out by it; the list still has the defaults.
    libssh2_session_method_pref(session, LIBSSH2_METHOD_HOSTKEY,
                                types.join(QLatin1Char(',')).toLatin1().constData());
}

bool SftpClient::verifyHostKey()
{
    size_t length = 0;
    int type = 0;
    const char *blob = libssh2_session_hostkey(session, &length, &type);
    if (!blob) {
        fail(tr("%1 showed no host key").arg(host));
        return false;
    }
    const SshHostKey serverKey{QByteArray(blob, qsizetype(length))};
    keyCheck.key = serverKey;
    const QString shown = serverKey.shown();
    keyCheck.verdict =
        knownHosts ? knownHosts->check(host, port, serverKey, &keyCheck.onRecord, &keyCheck.trust)
                   : KnownHosts::Verdict::Unknown;
    switch (keyCheck.verdict) {
    case KnownHosts::Verdict::Known:
        log(tr("Host key %1 is trusted.").arg(shown));
        return true;
    case KnownHosts::Verdict::Revoked:
        fail(tr("The host key of %1 (%2) is revoked; nothing was sent.").arg(host, shown));
        return false;
    case KnownHosts::Verdict::Changed: {
        QStringList recorded;
        for (const SshHostKey &key : std::as_const(keyCheck.onRecord))
            recorded << key.shown();
        fail(tr("THE HOST KEY OF %1 HAS CHANGED: it was %2, the server now shows %3. Someone may "
                "be posing as the server; nothing was sent. If the server's key was replaced on "
                "purpose, remove the old key from the known hosts.")
                 .arg(host, recorded.join(tr(" or ")), shown));
        return false;
    }
    case KnownHosts::Verdict::Unknown:
        break;
    }
    if (acceptedFingerprint.isEmpty() && askTrust) {
        if (!askTrust(host, port, serverKey)) {
            if (cancelled())
                failCancelled();
            else
                fail(tr("You did not trust the host key of %1 (%2); nothing was sent.")
                         .arg(host, shown));
            return false;
        }
        trustKey(tr("Host key %1 trusted by you.").arg(shown));
        trustedOnAsking = true;
        return true;
    }
    if (acceptedFingerprint.isEmpty()) {
        fail(tr("The host key of %1 is not known: %2. Check it with the server's administrator "
                "before trusting it, then trust it when the window asks (the job's Test, or a "
                "run started by hand), or give the runner --accept-host-key %3.")
                 .arg(host, shown, serverKey.fingerprint()));
        return false;
    }
    if (acceptedFingerprint != serverKey.fingerprint()) {
        fail(tr("The host key of %1 is %2, not the %3 given to trust; nothing was sent.")
                 .arg(host, shown, acceptedFingerprint));
        return false;
    }
    trustKey(tr("Host key %1 accepted as given.").arg(shown));
    return true;
}

void SftpClient::trustKey(const QString &done)
{
    // A key that cannot be recorded is still trusted for this connection: the user said so.
    QString why;
    if (knownHosts && !knownHosts->accept(host, port, keyCheck.key, &why))
        log(why);
    log(done);
    keyCheck.verdict = KnownHosts::Verdict::Known;
    keyCheck.trust = {knownHosts ? knownHosts->ownFile() : QString(), true,
                      QDateTime::currentDateTimeUtc()};
}

bool SftpClient::authenticate(const QString &user, const QString &password)
{
    QStringList tried;
    QString keyTrouble;
    const auto attempt = [&](int result, const QString &what) {
        tried << what;
        return result;
    };
    int result = 0;
    // A key file goes first, before the question what the server offers: taken, as it mostly
    // is, it saves that question's round trip; refused, it costs none.
    if (!keyFile.isEmpty())
        result = attempt(loginWithKeyFile(user, &keyTrouble), tr("the key file"));
    if (result > 0) {
        log(tr("Logged in as %1.").arg(user));
        return true;
    }
    if (result < 0)
        return false;
    const QByteArray name = user.toUtf8();
    char *offered = nullptr;
    if (!settleHandle(
            [&] {
                return libssh2_userauth_list(session, name.constData(),
                                             static_cast<unsigned int>(name.size()));
            },
            &offered))
        return false;
    if (!offered && libssh2_userauth_authenticated(session))
        return true; // the server let the user in without asking anything
    if (!offered) {
        fail(tr("Login failed: %1").arg(libraryError()));
        return false;
    }
    const QStringList methods = QString::fromLatin1(offered).split(QLatin1Char(','));
    if (result == 0 && !agentSocket.isEmpty() && methods.contains(QLatin1String("publickey")))
        result = attempt(loginWithAgent(user), tr("the SSH agent"));
    if (result == 0 && !password.isEmpty() && methods.contains(QLatin1String("password")))
        result = attempt(loginWithPassword(user, password), tr("the password"));
    if (result == 0 && !password.isEmpty() &&
        methods.contains(QLatin1String("keyboard-interactive")))
        result = attempt(loginKeyboardInteractive(user, password), tr("keyboard-interactive"));
    if (result > 0) {
        log(tr("Logged in as %1.").arg(user));
        return true;
    }
    if (result < 0)
        return false;
    if (!keyTrouble.isEmpty())
        fail(keyTrouble);
    else if (tried.isEmpty())
        fail(tr("Login impossible: the server offers %1, and this job has nothing for it")
                 .arg(methods.join(QStringLiteral(", "))));
    else
        fail(tr("Login refused by the server (tried %1). Check the job's user name and its "
                "password or key file.")
                 .arg(tried.join(QStringLiteral(", "))));
    return false;
}

int SftpClient::loginWithKeyFile(const QString &user, QString *trouble)
{
    if (!QFileInfo(keyFile).isReadable()) {
        *trouble = tr("The key file %1 cannot be read").arg(QDir::toNativeSeparators(keyFile));
        log(*trouble);
        return 0;
    }
    log(tr("Logging in as %1 with the key file %2 ...")
            .arg(user, QDir::toNativeSeparators(keyFile)));
    const QByteArray name = user.toUtf8();
    const QByteArray path = QFile::encodeName(keyFile);
    const QByteArray passphrase = keyPassphrase.toUtf8();
    int rc = 0;
    if (!settle(
            [&] {
                return libssh2_userauth_publickey_fromfile_ex(
                    session, name.constData(), static_cast<unsigned int>(name.size()), nullptr,
                    path.constData(), passphrase.isEmpty() ? nullptr : passphrase.constData());
            },
            &rc))
        return -1;
    if (rc == LIBSSH2_ERROR_FILE) {
        *trouble = keyPassphrase.isEmpty()
                       ? tr("The key file %1 cannot be used: it needs a passphrase, or is "
                            "no private key of a kind this program reads")
                             .arg(QDir::toNativeSeparators(keyFile))
                       : tr("The key file %1 cannot be used: wrong passphrase, or no "
                            "private key of a kind this program reads")
                             .arg(QDir::toNativeSeparators(keyFile));
        log(*trouble);
        return 0;
    }
    const int result = loginResult(rc);
    if (result == 0 && privateKeyType(keyFile) == QLatin1String("ssh-rsa")) {
        *trouble = tr("The server refused the key file %1. It holds an RSA key, which this "
                      "program signs with SHA-1 only, and servers of recent years refuse that; "
                      "an Ed25519 or ECDSA key works")
                       .arg(QDir::toNativeSeparators(keyFile));
        log(*trouble);
    } else if (result == 0) {
        log(tr("The server refused the key file."));
    }
    return result;
}

int SftpClient::loginWithAgent(const QString &user)
{
    LIBSSH2_AGENT *agent = libssh2_agent_init(session);
    if (!agent)
        return 0;
    const QByteArray socketPath = QFile::encodeName(agentSocket);
    libssh2_agent_set_identity_path(agent, socketPath.constData());
    const QByteArray name = user.toUtf8();
    int result = 0;
    if (libssh2_agent_connect(agent) != 0 || libssh2_agent_list_identities(agent) != 0) {
        log(tr("No SSH agent answers."));
    } else {
        log(tr("Logging in as %1 with the SSH agent's keys ...").arg(user));
        libssh2_agent_publickey *identity = nullptr;
        libssh2_agent_publickey *previous = nullptr;
        while (result == 0 && libssh2_agent_get_identity(agent, &identity, previous) == 0) {
            previous = identity;
            int rc = 0;
            result =
                settle([&] { return libssh2_agent_userauth(agent, name.constData(), identity); },
                       &rc)
                    ? loginResult(rc)
                    : -1;
        }
        libssh2_agent_disconnect(agent);
    }
    libssh2_agent_free(agent);
    return result;
}

int SftpClient::loginWithPassword(const QString &user, const QString &password)
{
    // The password goes to the server but never into the log.
    log(tr("Logging in as %1 with a password ...").arg(user));
    const QByteArray name = user.toUtf8();
    const QByteArray secret = password.toUtf8();
    int rc = 0;
    if (!settle(
            [&] {
                return libssh2_userauth_password_ex(
                    session, name.constData(), static_cast<unsigned int>(name.size()),
                    secret.constData(), static_cast<unsigned int>(secret.size()), nullptr);
            },
            &rc))
        return -1;
    return loginResult(rc);
}

int SftpClient::loginKeyboardInteractive(const QString &user, const QString &password)
{
    log(tr("Logging in as %1 by keyboard-interactive ...").arg(user));
    const QByteArray name = user.toUtf8();
    promptAnswer = password.toUtf8();
    int rc = 0;
    const bool settled = settle(
        [&] {
            return libssh2_userauth_keyboard_interactive_ex(session, name.constData(),
                                                            static_cast<unsigned int>(name.size()),
                                                            &SftpClient::answerPrompts);
        },
        &rc);
    promptAnswer.clear();
    return settled ? loginResult(rc) : -1;
}

void SftpClient::answerPrompts(const char *, int, const char *, int, int promptCount,
                               const LIBSSH2_USERAUTH_KBDINT_PROMPT *prompts,
                               LIBSSH2_USERAUTH_KBDINT_RESPONSE *responses, void **abstract)
{
    const auto *client = static_cast<const SftpClient *>(*abstract);
    for (int i = 0; i < promptCount; ++i) {
        // Only a prompt that hides what is typed is asking for a secret; one that shows it
        // (a user name, a question) never gets the password, which it would show.
        const QByteArray answer = prompts[i].echo ? QByteArray() : client->promptAnswer;
        // libssh2 frees the answers with the C library's free, its default allocator.
        responses[i].text = static_cast<char *>(std::malloc(size_t(answer.size()) + 1));
        if (!responses[i].text) {
            responses[i].length = 0;
            continue;
        }
        std::memcpy(responses[i].text, answer.constData(), size_t(answer.size()) + 1);
        responses[i].length = static_cast<unsigned int>(answer.size());
    }
}

bool SftpClient::startSftp()
{
    if (!settleHandle([this] { return libssh2_sftp_init(session); }, &sftp))
        return false;
    if (!sftp) {
        fail(tr("The server does not start SFTP: %1").arg(libraryError()));
        return false;
    }
    return true;
}

bool SftpClient::connectedOrFail()
{
    if (isConnected())
        return true;
    fail(tr("Not connected"));
    return false;
}

LIBSSH2_SFTP_HANDLE *SftpClient::openHandle(const QString &path, unsigned long flags, int type,
                                            const QString &failure)
{
    const QByteArray wirePath = WireText::toBytes(path);
    LIBSSH2_SFTP_HANDLE *handle = nullptr;
    if (!settleHandle(
            [&] {
                return libssh2_sftp_open_ex(sftp, wirePath.constData(),
                                            static_cast<unsigned int>(wirePath.size()), flags, 0,
                                            type);
            },
            &handle))
        return nullptr;
    if (!handle)
        fail(failure.arg(path, libraryError()));
    return handle;
}

bool SftpClient::workingDirectory(QString *path)
{
    if (!connectedOrFail())
        return false;
    QByteArray target(nameBufferBytes, Qt::Uninitialized);
    int rc = 0;
    if (!settle(
            [&] {
                return libssh2_sftp_realpath(sftp, ".", target.data(),
                                             static_cast<unsigned int>(target.size()));
            },
            &rc))
        return false;
    if (rc <= 0) {
        fail(tr("The server does not tell its starting folder: %1").arg(libraryError()));
        return false;
    }
    *path = WireText::fromBytes(QByteArrayView(target.constData(), rc));
    return true;
}

bool SftpClient::list(const QString &path, QList<SftpEntry> *entries)
{
    entries->clear();
    if (!connectedOrFail())
        return false;
    if (takeAhead(path, entries))
        return true;
    if (!isConnected())
        return false;
    startAhead();
    LIBSSH2_SFTP_HANDLE *folder =
        openHandle(path, 0, LIBSSH2_SFTP_OPENDIR, tr("Cannot list %1: %2"));
    if (!folder)
        return false;
    QList<SftpEntry> found;
    const bool complete = readFolder(folder, path, &found);
    // A lost connection took the handle with it.
    if (session)
        closeFolder(folder);
    if (!complete || !session)
        return false;
    queueAhead(path, found);
    *entries = found;
    return true;
}

bool SftpClient::readFolder(LIBSSH2_SFTP_HANDLE *folder, const QString &path,
                            QList<SftpEntry> *entries)
{
    for (;;) {
        SftpEntry entry;
        int rc = 0;
        if (!settle([&] { return nextName(folder, &entry); }, &rc))
            return false;
        if (rc == 0)
            return true;
        if (rc < 0) {
            fail(tr("Cannot list %1: %2").arg(path, libraryError()));
            return false;
        }
        entries->append(entry);
    }
}

int SftpClient::nextName(LIBSSH2_SFTP_HANDLE *folder, SftpEntry *entry)
{
    for (;;) {
        LIBSSH2_SFTP_ATTRIBUTES attributes{};
        const int rc = libssh2_sftp_readdir_ex(folder, nameBuffer.data(), size_t(nameBuffer.size()),
                                               longEntryBuffer.data(),
                                               size_t(longEntryBuffer.size()), &attributes);
        if (rc <= 0)
            return rc;
        const QByteArray bytes(nameBuffer.constData(), rc);
        if (bytes == "." || bytes == "..")
            continue;
        entry->name = WireText::fromBytes(bytes);
        entry->kind = kindOf(attributes, longEntryBuffer.left(1));
        entry->size = attributes.flags & LIBSSH2_SFTP_ATTR_SIZE ? qint64(attributes.filesize) : -1;
        entry->modified = attributes.flags & LIBSSH2_SFTP_ATTR_ACMODTIME
                              ? QDateTime::fromSecsSinceEpoch(qint64(attributes.mtime), Qt::UTC)
                              : QDateTime();
        return 1;
    }
}

bool SftpClient::findPresent(const QStringList &files, const QStringList &folders,
                             QStringList *present)
{
    present->clear();
    if (!connectedOrFail())
        return false;
    const auto ask = [&](const QString &path, bool folder) {
        const QByteArray wirePath = WireText::toBytes(path);
        LIBSSH2_SFTP_ATTRIBUTES attributes{};
        int rc = 0;
        if (!settle(
                [&] {
                    return libssh2_sftp_stat_ex(sftp, wirePath.constData(),
                                                static_cast<unsigned int>(wirePath.size()),
                                                LIBSSH2_SFTP_STAT, &attributes);
                },
                &rc))
            return false;
        if (rc == 0) {
            const bool isFolder = (attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) &&
                                  LIBSSH2_SFTP_S_ISDIR(attributes.permissions);
            if (isFolder == folder)
                *present << path;
            return true;
        }
        const unsigned long status =
            libssh2_session_last_errno(session) == LIBSSH2_ERROR_SFTP_PROTOCOL
                ? libssh2_sftp_last_error(sftp)
                : LIBSSH2_FX_FAILURE;
        if (status == LIBSSH2_FX_NO_SUCH_FILE || status == LIBSSH2_FX_NO_SUCH_PATH)
            return true;
        fail(tr("Cannot tell whether %1 is still there: %2").arg(path, libraryError()));
        return false;
    };
    for (const QString &file : files) {
        if (!ask(file, false))
            return false;
    }
    for (const QString &folder : folders) {
        if (!ask(folder, true))
            return false;
    }
    return true;
}

bool SftpClient::openRead(const QString &path, qint64 offset)
{
    closeRead();
    if (!connectedOrFail())
        return false;
    reading = openHandle(path, LIBSSH2_FXF_READ, LIBSSH2_SFTP_OPENFILE, tr("Cannot open %1: %2"));
    if (!reading)
        return false;
    libssh2_sftp_seek64(reading, libssh2_uint64_t(qMax<qint64>(offset, 0)));
    readBuffer.resize(qsizetype(readAhead > 0 ? readAhead : readBufferBytes));
    return true;
}

bool SftpClient::readChunk(QByteArray *chunk)
{
    chunk->clear();
    if (!reading) {
        fail(tr("No file is open for reading"));
        return false;
    }
    if (cancelled()) {
        failCancelled();
        return false;
    }
    // After a wait libssh2 must be asked again with the same buffer: the answers it has
    // gathered so far are for that one.
    ssize_t rc = 0;
    if (!settle(
            [this] {
                return libssh2_sftp_read(reading, readBuffer.data(), size_t(readBuffer.size()));
            },
            &rc))
        return false;
    if (rc < 0) {
        fail(tr("Reading failed: %1").arg(libraryError()));
        return false;
    }
    *chunk = readBuffer.left(qsizetype(rc));
    return true;
}

template <typename Call> bool SftpClient::briefly(Call call)
{
    QDeadlineTimer deadline(qMin(timeoutMs, goodbyeMs));
    while (session && call() == LIBSSH2_ERROR_EAGAIN) {
        if (deadline.hasExpired())
            return false;
        const int directions = libssh2_session_block_directions(session);
        socket.wait(directions & LIBSSH2_SESSION_BLOCK_INBOUND,
                    directions & LIBSSH2_SESSION_BLOCK_OUTBOUND, waitSliceMs);
    }
    return true;
}

void SftpClient::closeRead()
{
    if (!reading)
        return;
    LIBSSH2_SFTP_HANDLE *file = std::exchange(reading, nullptr);
    // Answers still on their way to the reads the file had out are only waited for briefly.
    if (!briefly([file] { return libssh2_sftp_close_handle(file); }))
        dropConnection();
}

void SftpClient::close()
{
    if (!session && !socket.isOpen())
        return;
    closeRead();
    // The goodbye ends every channel with the connection; waiting for the SFTP channel's own
    // close first would only cost a round trip.
    if (sftp)
        (void)briefly([this] {
            return libssh2_session_disconnect(session, "Quorvane closes the connection");
        });
    dropConnection();
}

void SftpClient::dropConnection()
{
    // The socket goes first, so that nothing libssh2 still wants to send can wait.
    socket.close();
    reading = nullptr;
    stopAhead();
    // With the socket gone this frees what is left at once.
    if (sftp)
        libssh2_sftp_shutdown(std::exchange(sftp, nullptr));
    if (session) {
        LIBSSH2_SESSION *ending = std::exchange(session, nullptr);
        libssh2_session_free(ending);
    }
}
