#include "ftp/FtpClient.h"

#include <QSslSocket>

// Placeholder until the client lands: every operation fails cleanly.

FtpClient::FtpClient(QObject *parent) : QObject(parent) {}

FtpClient::~FtpClient()
{
    close();
}

void FtpClient::setTimeout(int ms)
{
    timeoutMs = ms;
}

void FtpClient::setUseTls(bool on)
{
    useTls = on;
}

void FtpClient::setCancelFlag(const std::atomic<bool> *flag)
{
    cancelFlag = flag;
}

bool FtpClient::connectAndLogin(const QString &newHost, quint16, const QString &, const QString &)
{
    close();
    host = newHost;
    fail(tr("Not connected"));
    return false;
}

void FtpClient::close()
{
    mlsdOffered = mdtmOffered = sizeOffered = binaryMode = dataProtected = false;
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
    return mlsdOffered;
}

bool FtpClient::hasMdtm() const
{
    return mdtmOffered;
}

bool FtpClient::hasSize() const
{
    return sizeOffered;
}

bool FtpClient::list(const QString &, QList<FtpEntry> *entries)
{
    entries->clear();
    fail(tr("Not connected"));
    return false;
}

bool FtpClient::download(const QString &, const QString &, qint64, const QDateTime &)
{
    fail(tr("Not connected"));
    return false;
}

QDateTime FtpClient::modificationTime(const QString &)
{
    return QDateTime();
}

qint64 FtpClient::fileSize(const QString &)
{
    return -1;
}

QList<FtpEntry> FtpClient::parseMlsd(const QByteArray &)
{
    return {};
}

QList<FtpEntry> FtpClient::parseList(const QByteArray &)
{
    return {};
}

bool FtpClient::parseUnixLine(const QString &, FtpEntry *)
{
    return false;
}

bool FtpClient::parseDosLine(const QString &, FtpEntry *)
{
    return false;
}

QDateTime FtpClient::parseTimeval(const QString &)
{
    return QDateTime();
}

bool FtpClient::readReply(int *, QString *)
{
    return false;
}

bool FtpClient::sendCommand(const QString &, int *, QString *, const QString &)
{
    return false;
}

bool FtpClient::negotiateFeatures()
{
    return false;
}

bool FtpClient::ensureBinaryMode()
{
    return false;
}

void FtpClient::fail(const QString &message)
{
    lastErrorText = message;
    Q_EMIT logMessage(QStringLiteral("ERROR: %1").arg(message));
}

QSslSocket *FtpClient::openDataConnection()
{
    return nullptr;
}

bool FtpClient::secureDataConnection(QSslSocket *)
{
    return false;
}

bool FtpClient::readAllFromData(QSslSocket *, QByteArray *)
{
    return false;
}

bool FtpClient::completeTransfer()
{
    return false;
}

void FtpClient::resynchronise() {}

bool FtpClient::cancelled() const
{
    return cancelFlag && cancelFlag->load();
}
