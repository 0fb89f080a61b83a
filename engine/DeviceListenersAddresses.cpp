// The device listeners follow the machine's addresses: one listener of each wanted kind on
// every local address (and on 127.0.0.1 when none is it), looked at again every
// kAddressCheckMs, so an address that comes is listened on, one that goes is let go, and one
// that could not be bound is tried again. A look that fails changes nothing.
#include "engine/DeviceListenersImpl.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <memory>

namespace tarvo::engine {

TAddressLook AllIPv4Addresses()
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return TAddressLook::Failed(platform::ErrnoText(errno));
    const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, ::freeifaddrs);
    QList<QHostAddress> addresses;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !(entry->ifa_flags & IFF_UP))
            continue;
        const QHostAddress address(entry->ifa_addr);
        if (!addresses.contains(address))
            addresses << address;
    }
    return addresses;
}

void TDeviceListeners::SetLocalAddresses(std::function<TAddressLook()> addresses)
{
    m_impl->LocalAddresses = std::move(addresses);
}

std::vector<TDeviceListeners::TImpl::TBinding> TDeviceListeners::TImpl::Bindings(const QList<QHostAddress>& addresses)
{
    std::vector<TBinding> bindings;
    bool loopback = false;
    for (const QHostAddress& address : addresses) {
        bindings.push_back({address, true});
        loopback = loopback || address == QHostAddress(QHostAddress::LocalHost);
    }
    if (!loopback)
        bindings.push_back({QHostAddress(QHostAddress::LocalHost), false});
    return bindings;
}

// A look fails when the process is out of descriptors or memory; it is said once, and
// again when a look succeeds.
const std::vector<TDeviceListeners::TImpl::TBinding>& TDeviceListeners::TImpl::LookAtAddresses()
{
    const TAddressLook look = LocalAddresses();
    if (!look.Succeeded()) {
        if (!std::exchange(AddressLookFailed, true))
            qCWarning(lcListeners).noquote() << "cannot read the machine's addresses:" << look.Failure
                                             << "- the device listeners stay as they are until they can be read";
        return LastBindings;
    }
    if (std::exchange(AddressLookFailed, false))
        qCInfo(lcListeners, "the machine's addresses can be read again");
    LastBindings = Bindings(look.Addresses);
    return LastBindings;
}

void TDeviceListeners::TImpl::CheckAddresses()
{
    if (!Tcp.Port && !Udp.Port) {
        AddressTimer->stop();
        return;
    }
    const std::vector<TBinding>& bindings = LookAtAddresses();
    if (Tcp.Port)
        Follow(Tcp, TcpServers, bindings, false);
    if (Udp.Port)
        Follow(Udp, UdpServers, bindings, false);
}

bool TDeviceListeners::TImpl::Bind(TTcpListener*, const QHostAddress& address, quint16 port, QString* reason)
{
    return BindTcp(address, port, reason);
}

bool TDeviceListeners::TImpl::Bind(TUdpListener*, const QHostAddress& address, quint16 port, QString* reason)
{
    return BindUdp(address, port, reason);
}

// Brings the kind's listeners in line with the machine's addresses: one per address
// (with the loopback one when no address is it), in the order they came. At the start
// (`starting`) every address that cannot be bound is logged and, unless it is the extra
// loopback one, reported to the windows; later only what changes is logged, and a
// failure only the first time.
template <class Listener>
void TDeviceListeners::TImpl::Follow(TKind& kind, std::vector<std::unique_ptr<Listener>>& listeners,
                                     const std::vector<TBinding>& bindings, bool starting)
{
    const quint16 port = *kind.Port;
    const auto wanted = [&](const QHostAddress& address) {
        return std::any_of(bindings.begin(), bindings.end(), [&](const TBinding& b) { return b.Address == address; });
    };
    const bool failedBefore = kind.BindFailed;
    bool changed = false;
    for (auto it = listeners.begin(); it != listeners.end();) {
        if (wanted((*it)->Address)) {
            ++it;
            continue;
        }
        qCInfo(lcListeners).noquote() << "no longer listening for devices on" << kind.Name
                                      << (*it)->Address.toString() << port << "- the address is gone";
        CloseListener(**it);
        it = listeners.erase(it);
        changed = true;
    }
    std::erase_if(kind.Failed, [&](const auto& f) { return !wanted(f.first); });

    QStringList newlyFailed;
    for (const TBinding& binding : bindings) {
        const QHostAddress& address = binding.Address;
        if (std::any_of(listeners.begin(), listeners.end(), [&](const auto& l) { return l->Address == address; }))
            continue;
        const bool triedBefore = kind.HasFailed(address);
        QString reason;
        if (Bind(static_cast<Listener*>(nullptr), address, port, &reason)) {
            kind.Forget(address);
            if (!starting)
                qCInfo(lcListeners).noquote() << "listening for devices on" << kind.Name << address.toString() << port
                                              << (triedBefore ? "- it could not be bound before" : "- a new address");
            changed = true;
            continue;
        }
        if (triedBefore)
            continue; // said already; tried again at the next look
        qCWarning(lcListeners).noquote() << "cannot listen for devices on" << kind.Name << address.toString() << port
                                         << reason << "- trying again every" << kAddressCheckMs / 1000 << "s";
        kind.Failed.emplace_back(address, binding.Reported);
        kind.Reason = reason;
        if (binding.Reported)
            newlyFailed << address.toString();
    }
    kind.BindFailed = std::any_of(kind.Failed.begin(), kind.Failed.end(), [](const auto& f) { return f.second; });
    for (const QString& address : newlyFailed)
        Host.BroadcastLine(
            QStringLiteral("Msg=Could not bind %1 socket on IP %2").arg(QLatin1String(kind.Name), address));
    if (starting || changed || kind.BindFailed != failedBefore)
        Host.SendStatusBar(0);
    if (!AddressTimer->isActive())
        AddressTimer->start(kAddressCheckMs);
}

template <class Listener>
void TDeviceListeners::TImpl::Start(TKind& kind, std::vector<std::unique_ptr<Listener>>& listeners, quint16 port)
{
    kind.Port = port;
    kind.Failed.clear();
    Follow(kind, listeners, LookAtAddresses(), true);
}

// The two kinds the public starts (DeviceListeners.cpp) ask for.
template void TDeviceListeners::TImpl::Start(TKind&, std::vector<std::unique_ptr<TTcpListener>>&, quint16);
template void TDeviceListeners::TImpl::Start(TKind&, std::vector<std::unique_ptr<TUdpListener>>&, quint16);

} // namespace tarvo::engine
