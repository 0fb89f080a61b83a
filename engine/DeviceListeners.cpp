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
    d.Tcp.Reason.clear();
    for (auto& listener : d.TcpServers) {
        QString reason;
        if (TImpl::CloseListener(*listener, &reason))
            continue;
        qCWarning(lcListeners).noquote() << "closing the TCP listener on" << listener->Address.toString()
                                         << "failed:" << reason;
        if (report)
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
    d.Udp.Reason.clear();
    for (auto& listener : d.UdpServers) {
        QString reason;
        if (!TImpl::CloseListener(*listener, &reason))
            qCWarning(lcListeners).noquote() << "closing the UDP listener on" << listener->Address.toString()
                                             << "failed:" << reason;
    }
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

template <class Listener>
link::TListenersRunning TDeviceListeners::TImpl::Running(const TKind& kind,
                                                         const std::vector<std::unique_ptr<Listener>>& listeners)
{
    if (listeners.empty())
        return link::TListenersRunning::Off;
    return kind.BindFailed ? link::TListenersRunning::Partly : link::TListenersRunning::Fully;
}

template <class Listener>
QString TDeviceListeners::TImpl::Described(const TKind& kind, const std::vector<std::unique_ptr<Listener>>& listeners)
{
    const QString name = QLatin1String(kind.Name);
    if (!kind.Port)
        return QStringLiteral("%1 off").arg(name);
    QStringList bound;
    for (const auto& listener : listeners)
        bound << listener->Address.toString();
    QStringList failed;
    for (const auto& [address, reported] : kind.Failed) {
        if (reported)
            failed << address.toString();
    }
    QString text = QStringLiteral("%1 port %2: ").arg(name).arg(*kind.Port);
    text += bound.isEmpty() ? QStringLiteral("not listening") : QStringLiteral("listening on ") + bound.join(u", ");
    if (!failed.isEmpty() || bound.isEmpty())
        text += QStringLiteral(", %1 bound yet%2; tried again every %3 s")
                    .arg(failed.isEmpty() ? QStringLiteral("no address") : QStringLiteral("not on ") + failed.join(u", "),
                         kind.Reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(kind.Reason))
                    .arg(kAddressCheckMs / 1000);
    return text;
}

link::TListenersRunning TDeviceListeners::TCPRunning() const
{
    return TImpl::Running(m_impl->Tcp, m_impl->TcpServers);
}

link::TListenersRunning TDeviceListeners::UDPRunning() const
{
    return TImpl::Running(m_impl->Udp, m_impl->UdpServers);
}

QString TDeviceListeners::StateText() const
{
    return TImpl::Described(m_impl->Tcp, m_impl->TcpServers) + QStringLiteral(". ") +
           TImpl::Described(m_impl->Udp, m_impl->UdpServers) + QLatin1Char('.');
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
