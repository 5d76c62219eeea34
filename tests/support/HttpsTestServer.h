#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QUrl>

#include <functional>

// One request as the test server received it.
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
    // Listens with TLS, presenting the shared test server certificate for 127.0.0.1.
    [[nodiscard]] bool startWithTestCertificate(QString *why);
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
