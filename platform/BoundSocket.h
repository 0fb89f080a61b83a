// The sockets the receiver listens on: non-blocking IPv4 sockets bound to one address and
// port, as the device listeners and the panel link open them.
#pragma once

#include <QHostAddress>
#include <QString>

namespace tarvo::platform {

// A non-blocking socket of `type` (SOCK_STREAM, SOCK_DGRAM) bound to an IPv4 address and
// port; -1 with the reason when it cannot be had. A TCP socket may take its port back at
// once after a restart, past connections still closing; a UDP port is never shared.
int OpenBoundSocket(int type, const QHostAddress& address, quint16 port, QString* reason);

} // namespace tarvo::platform
