/*
 * Accepts loopback connections, gathers the bytes of each until its request head is complete,
 * records the parsed request and writes one answer. The certificate stored by start() decides both
 * the socket type made for a connection and the scheme in url(). All of this happens in socket
 * signals, so a test has to let the event loop run before it looks at the recorded requests.
 */
#include "HttpsTestServer.h"

#include "TestCertificates.h"

#include <QFile>
#include <QSslSocket>

namespace {
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

// Header names compare without regard to case, and the first match wins. A missing header and an
// empty one both give an empty result.
QByteArray HttpRequest::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

HttpsTestServer::HttpsTestServer(QObject *parent) : QTcpServer(parent) {}

bool HttpsTestServer::start(const QSslCertificate &certificate, const QSslKey &key)
{
    this->certificate = certificate;
    this->key = key;
    // Port 0 lets the system pick a free port, which serverPort() then reports to url().
    return listen(QHostAddress::LocalHost, 0);
}

bool HttpsTestServer::startWithTestCertificate(QString *why)
{
    const TestCertificates &certificates = TestCertificates::shared();
    if (!certificates.isValid()) {
        *why = certificates.error();
        return false;
    }
    const QSslCertificate serverCertificate(readFile(certificates.serverCertFile()));
    const QSslKey serverKey(readFile(certificates.serverKeyFile()), QSsl::Ec);
    // A file that cannot be opened reads as no bytes and parses to a null object, so missing and
    // malformed files both end here.
    if (serverCertificate.isNull() || serverKey.isNull()) {
        *why = QStringLiteral("the test server certificate could not be read");
        return false;
    }
    if (!start(serverCertificate, serverKey)) {
        *why = errorString();
        return false;
    }
    return true;
}

QUrl HttpsTestServer::url(const QString &pathAndQuery) const
{
    const QString scheme = certificate.isNull() ? QStringLiteral("http") : QStringLiteral("https");
    // The path is filled in last, so a "%20" in it is not taken for a placeholder.
    return QUrl(
        QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(serverPort()).arg(pathAndQuery));
}

void HttpsTestServer::answerWith(const HttpAnswer &answer)
{
    handler = [answer](const HttpRequest &) { return answer; };
}

void HttpsTestServer::incomingConnection(qintptr descriptor)
{
    ++connections;
    QTcpSocket *socket = nullptr;
    if (certificate.isNull()) {
        socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
    } else {
        auto *secure = new QSslSocket(this);
        secure->setSocketDescriptor(descriptor);
        secure->setLocalCertificate(certificate);
        secure->setPrivateKey(key);
        secure->setPeerVerifyMode(QSslSocket::VerifyNone);
        // Returns before the handshake is done; readyRead later delivers decrypted bytes, so
        // serve() treats both socket types alike.
        secure->startServerEncryption();
        socket = secure;
    }
    // Deleted later, not at once, because the socket is still emitting this signal.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
}

// Answers once the request head is complete; the bodies of requests are not needed here.
void HttpsTestServer::serve(QTcpSocket *socket)
{
    // A head may arrive in several pieces, so what came so far is kept on the socket itself.
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    socket->setProperty("head", head);
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0 || socket->property("answered").toBool())
        return;
    socket->setProperty("answered", true);

    const QList<QByteArray> lines = head.left(end).split('\n');
    HttpRequest request;
    // value() yields an empty item where a part is missing, so a malformed request line leaves
    // fields empty.
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.target = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines.at(i).indexOf(':');
        if (colon > 0)
            request.headers.append(
                {lines.at(i).left(colon).trimmed(), lines.at(i).mid(colon + 1).trimmed()});
    }
    requests.append(request);

    const HttpAnswer answer = handler ? handler(request) : HttpAnswer{404, "Not Found", {}, {}};
    QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + answer.reason + "\r\n";
    for (const auto &[name, value] : answer.headers)
        out += name + ": " + value + "\r\n";
    if (answer.stall) {
        // Promises 4096 bytes but sends 8, so the client keeps waiting for the rest.
        out += "Content-Type: application/json\r\nContent-Length: 4096\r\n\r\n{\"latest";
        socket->write(out);
        return;
    }
    if (answer.status != 204 && answer.status != 304)
        out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n" + answer.body;
    socket->write(out);
    // Closes only after the pending answer has been written out.
    socket->disconnectFromHost();
}
