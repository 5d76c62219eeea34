#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <atomic>
#include <future>
#include <thread>

// One scripted step: when a command line starting with `command` arrives, these exact bytes go
// back. "%EPSV%" in a reply becomes the port of a data listener opened for it, "%PASV%" the
// same port as the two PASV numbers ("195,149"), "%PAUSE%" splits the reply into pieces
// sent 30 ms apart, "%CLOSE%" at the end hangs up after it (also in the greeting), and
// "%MUTE%" at the end makes the server ignore everything after it until the client hangs up. With
// `closing` set, the step is a transfer: the server then accepts the data connection, sends `data`,
// holds it for holdDataMs, closes it and sends `closing`. A transfer that is `restartable` sends
// `data` from the offset of the REST just before it (if any) plus restSkew, as a server that
// resumes (or resumes at the wrong place) would.
struct ScriptedExchange
{
    ScriptedExchange(const QByteArray &command = {}, const QByteArray &reply = {},
                     const QByteArray &data = {}, const QByteArray &closing = {},
                     int holdDataMs = 0)
        : command(command), reply(reply), data(data), closing(closing), holdDataMs(holdDataMs)
    {}

    QByteArray command;
    QByteArray reply;
    QByteArray data;
    QByteArray closing;
    int holdDataMs = 0;
    bool restartable = false;
    qint64 restSkew = 0;
};

// A server of exact bytes on a thread of its own, for cases no real server produces on demand.
// Each exchange answers once, in order among those that match; when all matching ones are used,
// the last of them answers again. Unscripted commands get "502", QUIT gets "221" and a hang-up.
//
//     ScriptedFtpServer server("220-Welcome\r\n220 Ready\r\n",
//                              {{"USER", "331 Password\r\n"}, {"PASS", "230 In\r\n"}});
//     QVERIFY(server.start());
//     client.connectAndLogin("127.0.0.1", server.port(), "u", "p");
//     QCOMPARE(server.commands(), (QList<QByteArray>{"USER u", "PASS p"}));
class ScriptedFtpServer
{
public:
    ScriptedFtpServer(const QByteArray &greeting, const QList<ScriptedExchange> &exchanges);
    ~ScriptedFtpServer();
    ScriptedFtpServer(const ScriptedFtpServer &) = delete;
    ScriptedFtpServer &operator=(const ScriptedFtpServer &) = delete;

    // Like some servers, read only the first of several commands that arrive together and drop
    // the rest. Set before start().
    void setDropsPipelinedCommands(bool on) { dropsPipelined = on; }
    [[nodiscard]] bool start();
    quint16 port() const { return listenPort; }
    // Every command line received so far, without its line end.
    QList<QByteArray> commands() const;
    // How many data connections the server has accepted.
    int dataConnections() const { return acceptedData.load(); }

private:
    void run(std::promise<quint16> *ready);
    void serve(class QTcpSocket *control);
    const ScriptedExchange *match(const QByteArray &line);
    void sleepMs(int ms) const;
    bool sendScripted(class QTcpSocket *socket, const QByteArray &bytes) const;

    QByteArray greeting;
    QList<ScriptedExchange> exchanges;
    QList<bool> used;
    quint16 listenPort = 0;
    bool dropsPipelined = false;
    std::atomic<bool> stopping{false};
    std::atomic<int> acceptedData{0};
    qint64 restOffset = 0; // of the REST that came last, for the next transfer
    mutable QMutex mutex;
    QList<QByteArray> received;
    std::thread worker;
};
