// The device listeners' construction, and the start and stop of each kind of listener with
// what they report; the listeners themselves are in DeviceListenersTcp.cpp and
// DeviceListenersUdp.cpp (engine/DeviceListenersImpl.h lists the parts).
#include "engine/DeviceListenersImpl.h"

Q_LOGGING_CATEGORY(lcListeners, "tarvo.listeners")

namespace tarvo::engine {

TDeviceListeners::TImpl::TImpl(TDeviceListeners* self, IListenerHost& host)
    : Self(self), Host(host), FirstFrameTimer(new QTimer(self)), AddressTimer(new QTimer(self))
{
    QObject::connect(AddressTimer, &QTimer::timeout, Self, [this] { CheckAddresses(); });
    FirstFrameTimer->setSingleShot(true);
    QObject::connect(FirstFrameTimer, &QTimer::timeout, Self, [this] { CloseSilentNewcomers(); });
}

TDeviceListeners::TImpl::~TImpl()
{
    for (auto& [id, connection] : Connections)
        ::close(connection.Fd);
    Connections.clear();
    delete EpollNotifier;
    if (Epoll >= 0)
        ::close(Epoll);
}

TDeviceListeners::TDeviceListeners(IListenerHost& host, QObject* parent)
    : QObject(parent), m_impl(std::make_unique<TImpl>(this, host))
{
}

TDeviceListeners::~TDeviceListeners()
{
    for (auto& listener : m_impl->TcpServers)
        TImpl::CloseListener(*listener);
    for (auto& listener : m_impl->UdpServers)
        TImpl::CloseListener(*listener);
}

void TDeviceListeners::StartTCPServers(quint16 port)
{
    TImpl& d = *m_impl;
    StopTCPServers(false);
    d.TcpPort = port;
    d.Start(d.Tcp, d.TcpServers, port);
}

void TDeviceListeners::StartUDPServers(quint16 port)
{
    TImpl& d = *m_impl;
    if (!StopUDPServers())
        return;
    d.Start(d.Udp, d.UdpServers, port);
}

void TDeviceListeners::StopTCPServers(bool report)
{
    TImpl& d = *m_impl;
    d.Tcp.Port.reset();
    d.Tcp.Failed.clear();
    d.Tcp.BindFailed = false;
    for (auto& listener : d.TcpServers) {
        QString reason;
        if (!TImpl::CloseListener(*listener, &reason) && report)
            d.Host.BroadcastLine(QStringLiteral("Msg=") + reason);
    }
    d.TcpServers.clear();
    d.CloseAllConnections();
    d.FirstFrameDue.clear();
    d.FirstFrameTimer->stop();
    d.Host.SendStatusBar(0);
}

bool TDeviceListeners::StopUDPServers()
{
    TImpl& d = *m_impl;
    d.Udp.Port.reset();
    d.Udp.Failed.clear();
    d.Udp.BindFailed = false;
    for (auto& listener : d.UdpServers)
        TImpl::CloseListener(*listener);
    d.UdpServers.clear();
    ++d.UdpGeneration;
    d.Host.SendStatusBar(0);
    return true;
}

bool TDeviceListeners::TCPServersActive() const
{
    return !m_impl->TcpServers.empty();
}

bool TDeviceListeners::UDPServersActive() const
{
    return !m_impl->UdpServers.empty();
}

bool TDeviceListeners::TCPBindFailed() const
{
    return m_impl->Tcp.BindFailed;
}

bool TDeviceListeners::UDPBindFailed() const
{
    return m_impl->Udp.BindFailed;
}

std::vector<QHostAddress> TDeviceListeners::TCPAddresses() const
{
    std::vector<QHostAddress> addresses;
    for (const auto& listener : m_impl->TcpServers)
        addresses.push_back(listener->Address);
    return addresses;
}

std::vector<QHostAddress> TDeviceListeners::UDPAddresses() const
{
    std::vector<QHostAddress> addresses;
    for (const auto& listener : m_impl->UdpServers)
        addresses.push_back(listener->Address);
    return addresses;
}

void TDeviceListeners::StopTCPServers()
{
    StopTCPServers(false);
}

void TDeviceListeners::StartTCPServers()
{
    StartTCPServers(m_impl->TcpPort);
}

} // namespace tarvo::engine
