#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

// Someone on the way between the client and a server on another loopback address
// (tests/fixtures/datarelay.py): control connections pass unchanged, and each data connection
// is cut after a number of bytes with a bare TCP close, while the server is told nothing. It
// needs no keys, so it works on FTPS as well.
//
//     quint16 first = 0;
//     QVERIFY(CuttingRelay::freePorts(4, &first));
//     options.bindAddress = "127.0.0.2";
//     options.firstPassivePort = first;
//     options.lastPassivePort = first + 3;
//     PyFtpServer server(options);   // start it, then:
//     CuttingRelay relay;
//     QVERIFY2(relay.start(server.host(), server.port(), first, first + 3, 4000), ...);
//     client.connectAndLogin("127.0.0.1", relay.port(), ...);
class CuttingRelay
{
public:
    CuttingRelay();
    ~CuttingRelay();
    CuttingRelay(const CuttingRelay &) = delete;
    CuttingRelay &operator=(const CuttingRelay &) = delete;

    // count consecutive ports that are free on 127.0.0.1, from below the range the system
    // hands out by itself, so that no other test takes them meanwhile.
    [[nodiscard]] static bool freePorts(int count, quint16 *first);

    [[nodiscard]] bool start(const QString &targetHost, quint16 targetPort, quint16 firstDataPort,
                             quint16 lastDataPort, qint64 cutAfter);
    quint16 port() const { return listenPort; }
    QString errorString() const { return failure; }

private:
    QProcess process;
    quint16 listenPort = 0;
    QString failure;
};
