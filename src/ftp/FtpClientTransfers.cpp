// Passive data connections, listings, file queries and downloads of FtpClient.
#include "ftp/FtpClient.h"

#include "ftp/FtpParsers.h"
#include "ftp/WireText.h"

#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslSocket>

#include <algorithm>
#include <memory>
#include <utility>

namespace {
// Far above any real folder (a million entries is some 100 MiB); a server that streams
// without end must not exhaust memory.
constexpr qint64 maxListingBytes = qint64(256) << 20;
constexpr int disconnectWaitMs = 2000;
constexpr int tlsCloseGraceMs = 200;
// Commands sent together before their replies are read. A server may stop reading until its
// replies are taken, so what is in flight each way stays far below any system's socket buffers:
// 64 short commands and their replies are a few KiB, and long names end a batch sooner.
constexpr qsizetype mdtmWindow = 64;
constexpr qsizetype mdtmWindowCharacters = 8192;

const QRegularExpression &epsvPattern()
{
    static const QRegularExpression pattern(QStringLiteral("\\(\\s*\\|\\|\\|(\\d+)\\|\\s*\\)"));
    return pattern;
}

const QRegularExpression &pasvPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("(\\d{1,3})\\s*,\\s*(\\d{1,3})\\s*,\\s*(\\d{1,3})\\s*,\\s*(\\d{1,3})\\s*,"
                       "\\s*(\\d{1,3})\\s*,\\s*(\\d{1,3})"));
    return pattern;
}

// The port of a 229 reply, or 0 when it names none that can be used.
quint16 epsvPort(const QString &reply)
{
    const QRegularExpressionMatch match = epsvPattern().match(reply);
    if (!match.hasMatch())
        return 0;
    bool ok = false;
    const uint port = match.capturedView(1).toUInt(&ok);
    return ok && port <= 65535 ? quint16(port) : 0;
}

// The port of a 227 reply, or 0 when it holds no valid six numbers.
quint16 pasvPort(const QString &reply)
{
    const QRegularExpressionMatch match = pasvPattern().match(reply);
    if (!match.hasMatch())
        return 0;
    for (int i = 1; i <= 6; ++i) {
        if (match.capturedView(i).toUInt() > 255)
            return 0;
    }
    return quint16(match.capturedView(5).toUInt() * 256 + match.capturedView(6).toUInt());
}

// Where the batch of commands that begins at first ends: one window, or less for long names.
qsizetype batchEnd(const QStringList &commands, qsizetype first)
{
    qsizetype end = first + 1;
    qsizetype characters = commands.at(first).size();
    while (end < commands.size() && end - first < mdtmWindow &&
           characters + commands.at(end).size() <= mdtmWindowCharacters)
        characters += commands.at(end++).size();
    return end;
}

struct SocketDeleter
{
    void operator()(QTcpSocket *socket) const
    {
        socket->abort();
        delete socket;
    }
};
using DataSocket = std::unique_ptr<QTcpSocket, SocketDeleter>;
} // namespace

QTcpSocket *FtpClient::openDataConnection()
{
    if (sparePassivePort != 0) {
        const quint16 spare = std::exchange(sparePassivePort, quint16(0));
        if (QTcpSocket *data = connectDataSocket(spare))
            return data;
        // The server let the early port go: ask as usual, and from now on only when needed.
        passiveAhead = false;
        if (failIfCancelled() || !isConnected())
            return nullptr;
    }
    const quint16 port = askPassivePort();
    return port != 0 ? connectDataSocket(port) : nullptr;
}

quint16 FtpClient::askPassivePort()
{
    int code = 0;
    QString text;
    quint16 port = 0;
    if (sendCommand(QStringLiteral("EPSV"), &code, &text) && code == 229)
        port = epsvPort(text);
    extendedPassive = port != 0;
    if (port == 0) {
        if (!sendCommand(QStringLiteral("PASV"), &code, &text) || code != 227) {
            fail(tr("Server refused passive mode"));
            return 0;
        }
        port = pasvPort(text);
        if (port == 0)
            fail(tr("Could not parse the PASV reply"));
    }
    return port;
}

QTcpSocket *FtpClient::connectDataSocket(quint16 port)
{
    // Always the control connection's peer: an address in a reply may be private, wrong, or
    // someone else's.
    const QHostAddress address = control->peerAddress();
    DataSocket data(dataProtected ? new QSslSocket : new QTcpSocket);
    dataPeerClosed = false;
    dataTlsClosed = false;
    QTcpSocket *socket = data.get();
    connect(socket, &QAbstractSocket::errorOccurred, this,
            [this, socket](QAbstractSocket::SocketError error) {
                if (error != QAbstractSocket::RemoteHostClosedError)
                    return;
                dataPeerClosed = true;
                // Qt reports the peer's TLS close and a bare TCP close as the same error; only
                // its text tells them apart, in the socket's own translation.
                if (socket->errorString() ==
                    QSslSocket::tr("The TLS/SSL connection has been closed"))
                    dataTlsClosed = true;
            });
    if (failIfCancelled())
        return nullptr;
    QString why;
    const Wait connected = connectSocket(data.get(), {address}, port, &why);
    if (!waitOk(connected, tr("Cannot open the data connection to %1:%2 (%3)")
                               .arg(address.toString(), QString::number(port), why)))
        return nullptr;
    // The handshake and our TLS close are small writes that must not wait for an ACK.
    data->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return data.release();
}

bool FtpClient::secureDataConnection(QTcpSocket *socket)
{
    auto *data = qobject_cast<QSslSocket *>(socket);
    // The control connection's configuration carries its session, which the data connection
    // resumes.
    QSslConfiguration configuration = secureControl()->sslConfiguration();
    configuration.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    // Narrowing trust to the control connection's anchors never admits a peer the full list
    // would refuse, and a server that does a full handshake here is verified against them.
    if (!dataTrustAnchors.isEmpty())
        configuration.setCaCertificates(dataTrustAnchors);
    if (!dataCurves.isEmpty())
        configuration.setEllipticCurves(dataCurves);
    data->setSslConfiguration(configuration);
    data->setPeerVerifyName(host);
    data->startClientEncryption();
    if (waitForEncrypted(data))
        return true;
    if (!failIfCancelled())
        fail(tr("Data channel TLS handshake failed: %1").arg(data->errorString()));
    return false;
}

bool FtpClient::readAllFromData(QTcpSocket *data, QByteArray *out)
{
    const QString timedOut = tr("Timed out reading from the data connection");
    for (;;) {
        if (failIfCancelled())
            return false;
        if (data->bytesAvailable() > 0) {
            if (out->size() + data->bytesAvailable() > maxListingBytes) {
                fail(tr("The listing is too large"));
                return false;
            }
            out->append(data->readAll());
            continue;
        }
        if (data->state() != QAbstractSocket::ConnectedState || dataPeerClosed)
            return endedCleanly();
        if (!readWaitOk(waitForReadable(data, true, timeoutMs), timedOut))
            return false;
    }
}

bool FtpClient::endedCleanly()
{
    // Asked of the session, since a socket forgets it was encrypted once it is unconnected.
    if (!dataProtected || dataTlsClosed)
        return true;
    fail(tr("The data connection was cut without the server's TLS close; the data may be "
            "incomplete"));
    return false;
}

void FtpClient::finishDataConnection(QTcpSocket *data)
{
    // Sends our TLS close and FIN; some servers hold the closing reply until they see them.
    data->disconnectFromHost();
    if (data->state() != QAbstractSocket::UnconnectedState)
        data->waitForDisconnected(qMin(qMax(timeoutMs, 1), disconnectWaitMs));
}

void FtpClient::abandonTransfer()
{
    // The server still owes the closing reply of the transfer that ended early.
    ++pendingReplies;
    if (cancelled())
        return;
    const QString reason = lastErrorText;
    (void)resynchronise();
    lastErrorText = reason;
}

bool FtpClient::completeTransfer(QString *closing)
{
    // Asked now, the next transfer's passive port comes back right behind this transfer's
    // closing reply, which the server sends only once it has seen our end of the data: the
    // round trip of asking is spent waiting anyway.
    const bool ahead = passiveAhead && extendedPassive && sendOnly(QStringLiteral("EPSV"));
    int code = 0;
    QString text;
    const bool replied = readLoggedReply(&code, &text);
    if (ahead)
        takeSparePassivePort(replied);
    if (!replied)
        return false;
    if (closing)
        *closing = text;
    if (code == 226 || code == 250)
        return true;
    fail(tr("Transfer did not complete cleanly: %1").arg(shownReply(text)));
    return false;
}

void FtpClient::takeSparePassivePort(bool inStep)
{
    // Behind a reply that did not come, the answer to the early EPSV is owed as well.
    if (!inStep) {
        if (isConnected())
            ++pendingReplies;
        return;
    }
    const QString failure = lastErrorText;
    int code = 0;
    QString text;
    if (readLoggedReply(&code, &text) && code == 229)
        sparePassivePort = epsvPort(text);
    if (sparePassivePort == 0)
        passiveAhead = false;
    // The transfer's own outcome is the one to report.
    lastErrorText = failure;
}

bool FtpClient::list(const QString &path, QList<RemoteEntry> *entries)
{
    entries->clear();
    unreadLines = 0;
    timesOwed = false;
    int code = 0;
    // A command that got no answer keeps its own failure: a time-out or a lost connection is
    // tried again over a new one, a refused folder is not.
    if (!sendCommand(QStringLiteral("CWD %1").arg(path), &code))
        return false;
    if (code != 250 && code != 200) {
        fail(tr("Cannot change to remote directory '%1'").arg(path));
        return false;
    }
    if (!ensureBinaryMode())
        return false;
    bool machineListing = hasMlsd();
    DataSocket data(openDataConnection());
    if (!data)
        return false;
    bool refused =
        !sendCommand(machineListing ? QStringLiteral("MLSD") : QStringLiteral("LIST -a"), &code) ||
        (code != 150 && code != 125);
    if (refused && machineListing && givesUpMlsd(code)) {
        machineListing = false;
        data.reset(openDataConnection());
        if (!data)
            return false;
        refused = !sendCommand(QStringLiteral("LIST -a"), &code) || (code != 150 && code != 125);
    }
    if (refused) {
        fail(tr("Server refused the listing command"));
        return false;
    }
    QByteArray raw;
    if ((dataProtected && !secureDataConnection(data.get())) ||
        !readAllFromData(data.get(), &raw)) {
        data.reset();
        abandonTransfer();
        return false;
    }
    finishDataConnection(data.get());
    data.reset();
    QString closing;
    if (!completeTransfer(&closing))
        return false;
    // vsftpd answers a folder it may enter but not read with an empty listing and a 226 that
    // says so; taken as empty, the folder's local copies would be pruned.
    if (closing.contains(QLatin1String("failed to open directory"), Qt::CaseInsensitive)) {
        fail(tr("The server could not read the folder: %1").arg(shownReply(closing)));
        return false;
    }

    QStringList unread;
    *entries = machineListing ? FtpParsers::parseMlsd(raw, &unread, serverEncoding)
                              : FtpParsers::parseList(raw, &unread, serverEncoding);
    raw.clear();
    unreadLines = int(unread.size());
    for (const QString &line : std::as_const(unread))
        log(tr("Cannot read this listing line: %1").arg(line));
    if (machineListing || !mdtmOffered)
        return true;
    const auto files = std::count_if(entries->cbegin(), entries->cend(),
                                     [](const RemoteEntry &entry) { return !entry.isDir; });
    timesOwed = owedTimesAbove > 0 && files > owedTimesAbove;
    if (!timesOwed)
        fetchModificationTimes(entries);
    return true;
}

bool FtpClient::givesUpMlsd(int code)
{
    if (code != 500 && code != 501 && code != 502 && code != 504)
        return false;
    mlsdOffered = false;
    if (!mlsdRefusal || !mlsdRefusal->exchange(true))
        log(tr("The server refused MLSD; listing with LIST from now on."));
    return true;
}

// Asks MDTM for every listed file, several commands together: a folder of thousands of files
// would otherwise cost a round trip each.
void FtpClient::fetchModificationTimes(QList<RemoteEntry> *entries)
{
    QList<RemoteEntry *> files;
    QStringList names;
    for (RemoteEntry &entry : *entries) {
        if (!entry.isDir) {
            files << &entry;
            names << entry.remoteName;
        }
    }
    QList<QDateTime> times;
    (void)modificationTimes(names, &times);
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (times.at(i).isValid())
            files[i]->modified = times.at(i);
    }
}

bool FtpClient::modificationTimes(const QStringList &paths, QList<QDateTime> *times)
{
    *times = QList<QDateTime>(paths.size());
    // A name no command can carry gets no time, as in a listing.
    QList<qsizetype> asked;
    QStringList commands;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (!containsLineBreak(paths.at(i))) {
            asked << i;
            commands << QStringLiteral("MDTM %1").arg(paths.at(i));
        }
    }
    const QList<Reply> replies = askTogether(commands);
    for (qsizetype i = 0; i < replies.size(); ++i) {
        if (replies.at(i).code == 213)
            (*times)[asked.at(i)] = FtpParsers::parseTimeval(replies.at(i).text.mid(4).trimmed());
    }
    return replies.size() == commands.size() || isConnected();
}

bool FtpClient::findPresent(const QStringList &files, const QStringList &folders,
                            QStringList *present)
{
    present->clear();
    // SIZE tells a file from a folder, and some servers refuse it in ASCII mode.
    const QString fileCommand =
        sizeOffered ? QStringLiteral("SIZE") : (mdtmOffered ? QStringLiteral("MDTM") : QString());
    if (!files.isEmpty() && fileCommand.isEmpty()) {
        fail(tr("The server offers neither SIZE nor MDTM to ask whether a file is still there"));
        return false;
    }
    if (sizeOffered && !files.isEmpty() && !ensureBinaryMode())
        return false;
    const QStringList paths = files + folders;
    QStringList commands;
    for (const QString &path : paths) {
        if (containsLineBreak(path)) {
            fail(tr("Cannot ask the server about a name that holds a line break"));
            return false;
        }
        commands << (commands.size() < files.size() ? fileCommand : QStringLiteral("CWD")) +
                        QLatin1Char(' ') + path;
    }
    const QList<Reply> replies = askTogether(commands);
    for (qsizetype i = 0; i < replies.size(); ++i) {
        const int code = replies.at(i).code;
        const bool there = i < files.size() ? code == 213 : (code == 250 || code == 200);
        if (there) {
            *present << paths.at(i);
            continue;
        }
        // 550 is "not found"; anything else (busy, not allowed, not understood) says nothing.
        if (code != 550) {
            fail(tr("No clear answer about '%1': %2")
                     .arg(paths.at(i), shownReply(replies.at(i).text)));
            return false;
        }
    }
    if (replies.size() < commands.size()) {
        if (isConnected() && !cancelled())
            fail(tr("No answer about '%1'").arg(paths.at(replies.size())));
        return false;
    }
    return true;
}

// A window of commands at a time: replies come back in order, and one that does not arrive leaves
// the rest owed, to be read before the next command. Some servers read only the first of several
// commands sent together; once one is seen, the rest go one at a time.
QList<FtpClient::Reply> FtpClient::askTogether(const QStringList &commands)
{
    QList<Reply> replies;
    qsizetype next = 0;
    while (next < commands.size()) {
        if (cancelled() || !isConnected() || !resynchronise())
            break;
        const qsizetype end = pipelineMdtm ? batchEnd(commands, next) : next + 1;
        if (!sendBatch(commands, next, end))
            break;
        const qsizetype answered = readBatchReplies(next, end, &replies);
        if (answered == end) {
            next = end;
            continue;
        }
        const bool partlyIgnored = pipelineMdtm && answered > next && isConnected() && !cancelled();
        if (!partlyIgnored) {
            if (isConnected())
                pendingReplies += int(end - answered);
            break;
        }
        if (!inStepAfterIgnoredCommands(int(end - answered)))
            break;
        log(tr("The server answers only the first of several commands; asking one at a time."));
        pipelineMdtm = false;
        next = answered;
    }
    return replies;
}

bool FtpClient::sendBatch(const QStringList &commands, qsizetype first, qsizetype end)
{
    QByteArray batch;
    for (qsizetype i = first; i < end; ++i) {
        log(QStringLiteral("> %1").arg(commands.at(i)));
        batch += WireText::toBytes(commands.at(i)) + "\r\n";
    }
    control->write(batch);
    if (waitOk(waitForWritten(control, timeoutMs), tr("Timed out sending a command")))
        return true;
    // Commands that may have gone out still owe their replies.
    pendingReplies += int(end - first);
    return false;
}

qsizetype FtpClient::readBatchReplies(qsizetype first, qsizetype end, QList<Reply> *replies)
{
    for (qsizetype i = first; i < end; ++i) {
        Reply reply;
        if (!readReply(&reply.code, &reply.text))
            return i;
        logReply(reply.text);
        *replies << reply;
    }
    return end;
}

bool FtpClient::inStepAfterIgnoredCommands(int unanswered)
{
    // NOOP's 200 is no answer MDTM gives, so it marks the point where the connection is in step
    // again, whether the missing replies were dropped or merely late.
    log(QStringLiteral("> NOOP"));
    control->write("NOOP\r\n");
    if (waitForWritten(control, timeoutMs) == Wait::Ready) {
        for (int late = 0; late <= unanswered; ++late) {
            int code = 0;
            QString text;
            if (!readReply(&code, &text))
                break;
            logReply(text);
            if (code == 200)
                return true;
        }
    }
    if (isConnected() && !cancelled()) {
        log(tr("Closing the connection: the server's replies are out of step."));
        dropControl();
    }
    return false;
}

bool FtpClient::workingDirectory(QString *path)
{
    int code = 0;
    QString text;
    if (!sendCommand(QStringLiteral("PWD"), &code, &text))
        return false;
    // 257 "/the/folder" is current; a quote inside the name is doubled.
    const qsizetype open = text.indexOf(QLatin1Char('"'));
    QString found;
    for (qsizetype i = open + 1; open >= 0 && i < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('"')) {
            found += text.at(i);
            continue;
        }
        if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
            found += QLatin1Char('"');
            ++i;
            continue;
        }
        if (code == 257 && found.startsWith(QLatin1Char('/'))) {
            *path = found;
            return true;
        }
        break;
    }
    fail(tr("The server did not say which folder is current: %1").arg(shownReply(text)));
    return false;
}

QDateTime FtpClient::modificationTime(const QString &name)
{
    if (!mdtmOffered)
        return QDateTime();
    int code = 0;
    QString text;
    if (!sendCommand(QStringLiteral("MDTM %1").arg(name), &code, &text) || code != 213)
        return QDateTime();
    return FtpParsers::parseTimeval(text.mid(4).trimmed());
}

qint64 FtpClient::fileSize(const QString &name)
{
    if (!sizeOffered || !ensureBinaryMode())
        return -1;
    int code = 0;
    QString text;
    if (!sendCommand(QStringLiteral("SIZE %1").arg(name), &code, &text) || code != 213)
        return -1;
    bool ok = false;
    const qint64 size = text.mid(4).trimmed().toLongLong(&ok);
    return ok && size >= 0 ? size : -1;
}

bool FtpClient::openDownload(const QString &remotePath, qint64 *offset, qint64 expectedSize)
{
    if (!ensureBinaryMode())
        return false;
    DataSocket data(openDataConnection());
    if (!data || !requestRestart(offset))
        return false;
    int code = 0;
    if (!sendCommand(QStringLiteral("RETR %1").arg(remotePath), &code) ||
        (code != 150 && code != 125)) {
        fail(tr("Server refused to send '%1'").arg(remotePath));
        return false;
    }
    if (dataProtected && !secureDataConnection(data.get())) {
        data.reset();
        abandonTransfer();
        return false;
    }
    // Under a limit the socket takes no more from the system than one read at a time: what the
    // server sends beyond that waits in the system's small window, which holds the server back,
    // instead of gathering here in memory.
    if (pacedReadBytes > 0)
        data->setReadBufferSize(pacedReadBytes);
    downloadData = data.release();
    downloadPath = remotePath;
    downloadPosition = *offset;
    downloadSize = expectedSize;
    return true;
}

bool FtpClient::requestRestart(qint64 *offset)
{
    if (*offset == 0)
        return true;
    int code = 0;
    if (!sendCommand(QStringLiteral("REST %1").arg(QString::number(*offset)), &code))
        return false;
    if (code != 350) {
        log(tr("The server cannot resume a download; fetching the whole file."));
        *offset = 0;
    }
    return true;
}

qint64 FtpClient::awaitDownloadData()
{
    const QString timedOut = tr("Timed out receiving '%1'").arg(downloadPath);
    for (;;) {
        if (failIfCancelled())
            return -1;
        if (downloadData->bytesAvailable() > 0)
            return downloadData->bytesAvailable();
        const bool allArrived = downloadSize >= 0 && downloadPosition == downloadSize;
        if (downloadData->state() != QAbstractSocket::ConnectedState || dataPeerClosed)
            return allArrived || endedCleanly() ? 0 : -1;
        // Over TLS a server may hold its close until it sees ours; the known size tells the end.
        // A short grace first, since closing before the server has finished makes it abort.
        const bool awaitingTlsClose = allArrived && dataProtected;
        const Wait waited =
            waitForReadable(downloadData, true, awaitingTlsClose ? tlsCloseGraceMs : timeoutMs);
        if (awaitingTlsClose && waited == Wait::TimedOut)
            return 0;
        if (!readWaitOk(waited, timedOut))
            return -1;
    }
}

qint64 FtpClient::readDownload(char *buffer, qint64 maxSize)
{
    const qint64 count = downloadData->read(buffer, maxSize);
    if (count > 0)
        downloadPosition += count;
    return count;
}

bool FtpClient::finishDownload()
{
    DataSocket data(std::exchange(downloadData, nullptr));
    finishDataConnection(data.get());
    data.reset();
    return completeTransfer();
}

void FtpClient::abandonDownload()
{
    DataSocket(std::exchange(downloadData, nullptr)).reset();
    abandonTransfer();
}

bool FtpClient::fileChecksum(const QString &remotePath, QByteArray *hex, QString *why)
{
    int code = 0;
    QString text;
    if (!checksum.selected) {
        if (!sendCommand(checksum.selectCommand(), &code) || code != 200) {
            *why = tr("the server would not give %1 checksums").arg(checksum.hashName);
            return false;
        }
        checksum.selected = true;
    }
    if (!sendCommand(checksum.requestFor(remotePath), &code, &text)) {
        *why = tr("the server did not give its checksum");
        return false;
    }
    *hex = checksum.checksumInReply(code, text);
    if (hex->isEmpty()) {
        *why = tr("the server gave no checksum: %1").arg(text);
        return false;
    }
    return true;
}
