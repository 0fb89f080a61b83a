/*
 * Opens a non-blocking, close-on-exec IPv4 socket and binds it, returning the descriptor, or -1
 * with the errno text in the reason.
 */
#include "platform/BoundSocket.h"

#include "platform/ErrnoText.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tarvo::platform {

int OpenBoundSocket(int type, const QHostAddress& address, quint16 port, QString* reason)
{
    // Any other address, IPv6 included, is refused before a socket exists.
    if (address.protocol() != QAbstractSocket::IPv4Protocol) {
        *reason = QStringLiteral("not an IPv4 address");
        return -1;
    }
    const int fd = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *reason = ErrnoText(errno);
        return -1;
    }
    if (type == SOCK_STREAM) {
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    // toIPv4Address gives the address in host order; htonl turns it into the network order that
    // bind expects.
    local.sin_addr.s_addr = htonl(address.toIPv4Address());
    // On failure the socket is closed here, so the caller gets no descriptor to close.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        *reason = ErrnoText(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace tarvo::platform
