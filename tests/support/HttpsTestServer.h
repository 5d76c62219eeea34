#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QUrl>

#include <functional>

// A certificate authority and a loopback server certificate made with openssl for one test run.
struct TestCertificates
{
    QSslCertificate authority;
    QSslCertificate server; // for 127.0.0.1 and localhost, signed by the authority
    QSslKey serverKey;

    // Writes the files into dir; false with the reason in *why when openssl fails.
    [[nodiscard]] bool create(const QString &dir, QString *why);
    // Makes this process's default TLS configuration trust the authority.
    void trustInThisProcess() const;
};

struct HttpRequest
{
    QByteArray method;
    QByteArray target; // path and query as sent
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray header(const QByteArray &name) const;
};

struct HttpAnswer
{
    int status = 200;
    QByteArray reason = "OK";
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Sends the headers and a first scrap of the body, then nothing more, keeping the line open.
    bool stall = false;
};

// A small HTTP server on loopback, with TLS when given a certificate. Each request is recorded
// and answered with what the handler returns; the connection closes after each answer.
class HttpsTestServer : public QTcpServer
{
    Q_OBJECT
public:
    using Handler = std::function<HttpAnswer(const HttpRequest &)>;

    explicit HttpsTestServer(QObject *parent = nullptr);

    // Listens on a free loopback port; a null certificate gives plain HTTP.
    [[nodiscard]] bool start(const QSslCertificate &certificate = QSslCertificate(),
                             const QSslKey &key = QSslKey());
    QUrl url(const QString &pathAndQuery) const;
    void setHandler(Handler handler) { this->handler = std::move(handler); }
    void answerWith(const HttpAnswer &answer);

    QList<HttpRequest> requests;
    int connections = 0;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void serve(QTcpSocket *socket);

    QSslCertificate certificate;
    QSslKey key;
    Handler handler;
};
