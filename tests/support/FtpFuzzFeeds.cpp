#include "FtpFuzzFeeds.h"

#include "ftp/FtpClient.h"

#include <QSslSocket>
#include <QTcpServer>
#include <memory>

// Reaches the reply reader of a client whose control connection is attached by hand.
struct FtpReplyProbe
{
    static int readAll(FtpClient *client, QSslSocket *socket)
    {
        client->control = socket;
        int replies = 0;
        int code = 0;
        QString text;
        while (client->control && client->readReply(&code, &text))
            ++replies;
        client->control = nullptr;
        return replies;
    }
};

namespace FtpFuzzFeeds {
int replies(const QByteArray &bytes)
{
    static QTcpServer *server = [] {
        auto *listener = new QTcpServer;
        listener->listen(QHostAddress::LocalHost, 0);
        return listener;
    }();
    auto *socket = new QSslSocket;
    socket->connectToHost(QHostAddress::LocalHost, server->serverPort());
    if (!socket->waitForConnected(5000) || !server->waitForNewConnection(5000)) {
        delete socket;
        return 0;
    }
    std::unique_ptr<QTcpSocket> peer(server->nextPendingConnection());
    peer->write(bytes);
    while (peer->bytesToWrite() > 0 && peer->waitForBytesWritten(5000)) {
    }
    peer->disconnectFromHost();

    FtpClient client;
    client.setTimeout(2000);
    // The reader may hand the socket over for deletion itself when it gives up on the server.
    socket->setParent(&client);
    return FtpReplyProbe::readAll(&client, socket);
}
} // namespace FtpFuzzFeeds
