#pragma once

#include <QCoreApplication>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <functional>

// A non-blocking TCP connection on the system's own socket, for a library that reads and writes
// the socket itself (libssh2). Qt's sockets would read it too, from whatever event loop their
// thread runs, and take bytes meant for the library. One thread uses it.
class NativeSocket
{
    Q_DECLARE_TR_FUNCTIONS(NativeSocket)
public:
    NativeSocket();
    ~NativeSocket();
    NativeSocket(const NativeSocket &) = delete;
    NativeSocket &operator=(const NativeSocket &) = delete;

    // Connects to the first of addresses that answers within timeoutMs, looking at stop every
    // few milliseconds. False, with *why (a phrase that goes in brackets), when none answers or a
    // stop came (then stop() is true).
    [[nodiscard]] bool connectTo(const QList<QHostAddress> &addresses, quint16 port, int timeoutMs,
                                 const std::function<bool()> &stop, QString *why);
    // Waits up to ms for the socket to be readable (in), writable (out) or either. True when it
    // is, or when the peer hung up or the socket failed: the reader finds out which.
    bool wait(bool in, bool out, int ms);
    // Ends the connection at once; later sends and receives fail without waiting.
    void close();
    bool isOpen() const;
    // The socket as the system knows it (an int, or a SOCKET on Windows).
    qintptr handle() const { return socket; }

private:
    qintptr socket;
};
