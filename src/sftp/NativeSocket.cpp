#include "sftp/NativeSocket.h"

#include <QDeadlineTimer>

#include <cstring>
#include <mutex>
#include <utility>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {
// How often a wait for the connection looks at the stop.
constexpr int waitSliceMs = 20;

#ifdef Q_OS_WIN
using Handle = SOCKET;
const qintptr noSocket = qintptr(INVALID_SOCKET);

void startSockets()
{
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}
int pollOne(Handle socket, short events, int ms)
{
    WSAPOLLFD entry{socket, events, 0};
    return WSAPoll(&entry, 1, ms);
}
void closeHandle(Handle socket)
{
    ::shutdown(socket, SD_BOTH);
    ::closesocket(socket);
}
bool setNonBlocking(Handle socket)
{
    u_long on = 1;
    return ::ioctlsocket(socket, FIONBIO, &on) == 0;
}
bool connectPending()
{
    return WSAGetLastError() == WSAEWOULDBLOCK;
}
#else
using Handle = int;
const qintptr noSocket = -1;

void startSockets() {}
int pollOne(Handle socket, short events, int ms)
{
    pollfd entry{socket, events, 0};
    return ::poll(&entry, 1, ms);
}
void closeHandle(Handle socket)
{
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
}
bool setNonBlocking(Handle socket)
{
    const int flags = ::fcntl(socket, F_GETFL, 0);
    return flags >= 0 && ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}
bool connectPending()
{
    return errno == EINPROGRESS;
}
#endif

Handle native(qintptr socket)
{
    return static_cast<Handle>(socket);
}

socklen_t socketAddress(const QHostAddress &address, quint16 port, sockaddr_storage *storage)
{
    *storage = sockaddr_storage{};
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, bytes.c, sizeof bytes.c);
        return sizeof *in6;
    }
    auto *in4 = reinterpret_cast<sockaddr_in *>(storage);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(port);
    in4->sin_addr.s_addr = htonl(address.toIPv4Address());
    return sizeof *in4;
}
} // namespace

NativeSocket::NativeSocket() : socket(noSocket)
{
    startSockets();
}

NativeSocket::~NativeSocket()
{
    close();
}

bool NativeSocket::isOpen() const
{
    return socket != noSocket;
}

void NativeSocket::close()
{
    if (isOpen())
        closeHandle(native(std::exchange(socket, noSocket)));
}

bool NativeSocket::wait(bool in, bool out, int ms)
{
    const short events = short((in || !out ? POLLIN : 0) | (out ? POLLOUT : 0));
    return pollOne(native(socket), events, ms) != 0;
}

bool NativeSocket::connectTo(const QList<QHostAddress> &addresses, quint16 port, int timeoutMs,
                             const std::function<bool()> &stop, QString *why)
{
    close();
    for (const QHostAddress &address : addresses) {
        sockaddr_storage storage;
        const socklen_t length = socketAddress(address, port, &storage);
        const Handle candidate = ::socket(storage.ss_family, SOCK_STREAM, IPPROTO_TCP);
        if (qintptr(candidate) == noSocket || !setNonBlocking(candidate)) {
            *why = tr("no socket can be made");
            if (qintptr(candidate) != noSocket)
                closeHandle(candidate);
            continue;
        }
        // One round trip per exchange: small requests must not wait for Nagle.
        const int on = 1;
        ::setsockopt(candidate, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on),
                     sizeof on);
        if (::connect(candidate, reinterpret_cast<sockaddr *>(&storage), length) != 0 &&
            !connectPending()) {
            *why = tr("connection refused");
            closeHandle(candidate);
            continue;
        }
        const QDeadlineTimer deadline(timeoutMs);
        int ready = 0;
        while (ready == 0 && !deadline.hasExpired() && !stop())
            ready = pollOne(candidate, POLLOUT,
                            int(qMin<qint64>(waitSliceMs, deadline.remainingTime())));
        int error = 0;
        socklen_t errorLength = sizeof error;
        if (ready > 0)
            ::getsockopt(candidate, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error),
                         &errorLength);
        if (ready > 0 && error == 0) {
            socket = qintptr(candidate);
            return true;
        }
        closeHandle(candidate);
        if (stop())
            return false;
        *why = ready > 0 ? tr("connection refused") : tr("timed out");
    }
    if (why->isEmpty())
        *why = tr("no address");
    return false;
}
