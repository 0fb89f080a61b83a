// The device listeners' public face: three objects, each with its own state, and what
// the public calls ask of each.
//   TTcpListeners    (DeviceListenersTcp.h)       the TCP listeners, the device connections
//                                                  and GPRS programming on one of them
//   TUdpListeners    (DeviceListenersUdp.h)       the UDP listeners and their acknowledgements
//   TAddressFollower (DeviceListenersAddresses.h) the machine's addresses followed: it binds
//                                                  and lets go the listeners of both kinds
//                                                  through IAddressListeners
// Engine thread only; the acknowledgement senders' threads see only their TAckSocket.
#include "engine/DeviceListeners.h"

#include "engine/DeviceListenersAddresses.h"
#include "engine/DeviceListenersTcp.h"
#include "engine/DeviceListenersUdp.h"

Q_LOGGING_CATEGORY(lcListeners, "tarvo.listeners")

namespace tarvo::engine {

struct TDeviceListeners::TImpl {
    TImpl(TDeviceListeners& self, IListenerHost& host)
        : Tcp(host, self), Udp(host, self), Addresses(host, self, Tcp, Udp)
    {
    }

    TTcpListeners Tcp;
    TUdpListeners Udp;
    TAddressFollower Addresses; // last: it reaches the listeners, so it goes first
    quint16 TcpPort = 8766;     // the last port the TCP listeners were started on
};

TDeviceListeners::TDeviceListeners(IListenerHost& host, QObject* parent)
    : QObject(parent), m_impl(std::make_unique<TImpl>(*this, host))
{
}

// The listeners and connections close with their owners, before the QObject that is the
// parent of their notifiers and timers.
TDeviceListeners::~TDeviceListeners() = default;

void TDeviceListeners::SetLocalAddresses(std::function<TAddressLook()> addresses)
{
    m_impl->Addresses.SetLocalAddresses(std::move(addresses));
}

void TDeviceListeners::SetFirstFrameTimeout(std::chrono::milliseconds timeout)
{
    m_impl->Tcp.SetFirstFrameTimeout(timeout);
}

void TDeviceListeners::StartTCPServers(quint16 port)
{
    TImpl& d = *m_impl;
    StopTCPServers(false);
    d.TcpPort = port;
    d.Addresses.Start(TListenerKind::Tcp, port);
}

void TDeviceListeners::StartUDPServers(quint16 port)
{
    TImpl& d = *m_impl;
    if (!StopUDPServers())
        return;
    d.Addresses.Start(TListenerKind::Udp, port);
}

void TDeviceListeners::StopTCPServers(bool report)
{
    TImpl& d = *m_impl;
    d.Addresses.Stop(TListenerKind::Tcp);
    d.Tcp.Stop(report);
}

bool TDeviceListeners::StopUDPServers()
{
    TImpl& d = *m_impl;
    d.Addresses.Stop(TListenerKind::Udp);
    d.Udp.Stop();
    return true;
}

bool TDeviceListeners::TCPServersActive() const
{
    return m_impl->Tcp.Active();
}

bool TDeviceListeners::UDPServersActive() const
{
    return m_impl->Udp.Active();
}

link::TListenersRunning TDeviceListeners::TCPRunning() const
{
    return m_impl->Addresses.Running(TListenerKind::Tcp);
}

link::TListenersRunning TDeviceListeners::UDPRunning() const
{
    return m_impl->Addresses.Running(TListenerKind::Udp);
}

QString TDeviceListeners::StateText() const
{
    return m_impl->Addresses.Described(TListenerKind::Tcp) + QStringLiteral(". ") +
           m_impl->Addresses.Described(TListenerKind::Udp) + QLatin1Char('.');
}

bool TDeviceListeners::TCPBindFailed() const
{
    return m_impl->Addresses.BindFailed(TListenerKind::Tcp);
}

bool TDeviceListeners::UDPBindFailed() const
{
    return m_impl->Addresses.BindFailed(TListenerKind::Udp);
}

std::vector<QHostAddress> TDeviceListeners::TCPAddresses() const
{
    return m_impl->Tcp.Addresses();
}

std::vector<QHostAddress> TDeviceListeners::UDPAddresses() const
{
    return m_impl->Udp.Addresses();
}

std::size_t TDeviceListeners::ConnectionCount() const
{
    return m_impl->Tcp.ConnectionCount();
}

std::vector<codec::TConnectionId> TDeviceListeners::ConnectionIds() const
{
    return m_impl->Tcp.ConnectionIds();
}

bool TDeviceListeners::IsConnected(codec::TConnectionId connection) const
{
    return m_impl->Tcp.IsConnected(connection);
}

void TDeviceListeners::CloseConnection(codec::TConnectionId connection)
{
    m_impl->Tcp.CloseConnection(connection);
}

void TDeviceListeners::StopTCPServers()
{
    StopTCPServers(false);
}

void TDeviceListeners::StartTCPServers()
{
    StartTCPServers(m_impl->TcpPort);
}

bool TDeviceListeners::WriteToConnection(codec::TConnectionId connection, const codec::TByteArray& bytes)
{
    return m_impl->Tcp.Write(connection, bytes);
}

bool TDeviceListeners::SendDatagram(const std::string& localIP, const std::string& ip, std::int32_t port,
                                    const codec::TByteArray& bytes)
{
    return m_impl->Udp.SendDatagram(localIP, ip, port, bytes);
}

bool TDeviceListeners::BindProgramming(codec::TConnectionId connection, codec::TProgrammingFrames frames,
                                       codec::TProgrammingDone done)
{
    return m_impl->Tcp.BindProgramming(connection, std::move(frames), std::move(done));
}

bool TDeviceListeners::WriteProgrammingLine(std::string_view text)
{
    return m_impl->Tcp.WriteProgrammingLine(text);
}

void TDeviceListeners::EndProgramming()
{
    m_impl->Tcp.EndProgramming();
}

bool TDeviceListeners::IsProgrammingConnected() const
{
    return m_impl->Tcp.IsProgrammingConnected();
}

} // namespace tarvo::engine
