// The device listeners follow the machine's addresses (engine/DeviceListenersAddresses.h),
// and say how each kind runs.
#include "engine/DeviceListenersAddresses.h"
#include "engine/DeviceListenersShared.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <memory>

namespace tarvo::engine {

// Reads the interface list with getifaddrs and keeps each IPv4 address of an interface that is up,
// once each, in list order. When getifaddrs itself fails, the result is a failed look carrying the
// errno text, not an empty list, so the follower keeps the addresses of its last good look.
TAddressLook AllIPv4Addresses()
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return TAddressLook::Failed(platform::ErrnoText(errno));
    // Frees the list through freeifaddrs on every return after a successful getifaddrs.
    const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, ::freeifaddrs);
    QList<QHostAddress> addresses;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // Entries without an address, non-IPv4 entries and interfaces that are down are skipped.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !(entry->ifa_flags & IFF_UP))
            continue;
        const QHostAddress address(entry->ifa_addr);
        // An address reported on several entries is kept once, so a kind never tries to bind it
        // twice.
        if (!addresses.contains(address))
            addresses << address;
    }
    return addresses;
}

TAddressFollower::TAddressFollower(IListenerHost& host, QObject& owner, IAddressListeners& tcp,
                                   IAddressListeners& udp)
    : m_host(host), m_kinds{TKind("TCP", tcp), TKind("UDP", udp)}, m_addressTimer(&owner)
{
    // The owner is the connection's context, so the check stops being called once the owner is
    // destroyed.
    QObject::connect(&m_addressTimer, &QTimer::timeout, &owner, [this] { CheckAddresses(); });
}

void TAddressFollower::SetLocalAddresses(std::function<TAddressLook()> addresses)
{
    m_localAddresses = std::move(addresses);
}

std::vector<TAddressFollower::TBinding> TAddressFollower::Bindings(const QList<QHostAddress>& addresses)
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
const std::vector<TAddressFollower::TBinding>& TAddressFollower::LookAtAddresses()
{
    const TAddressLook look = m_localAddresses();
    if (!look.Succeeded()) {
        if (!std::exchange(m_addressLookFailed, true))
            qCWarning(lcListeners).noquote() << "cannot read the machine's addresses:" << look.Failure
                                             << "- the device listeners stay as they are until they can be read";
        // The bindings of the last look that succeeded. Before any success, that is only the
        // loopback from Bindings({}).
        return m_lastBindings;
    }
    if (std::exchange(m_addressLookFailed, false))
        qCInfo(lcListeners, "the machine's addresses can be read again");
    // Replaced only here, on a look that succeeded.
    m_lastBindings = Bindings(look.Addresses);
    return m_lastBindings;
}

void TAddressFollower::CheckAddresses()
{
    // The timer stops itself once no kind is wanted. Follow starts it again at the next Start.
    if (std::none_of(m_kinds.begin(), m_kinds.end(), [](const TKind& kind) { return kind.Port.has_value(); })) {
        m_addressTimer.stop();
        return;
    }
    const std::vector<TBinding>& bindings = LookAtAddresses();
    for (TKind& kind : m_kinds) {
        if (kind.Port)
            Follow(kind, bindings, false);
    }
}

// Brings the kind's listeners in line with the machine's addresses: one per address
// (with the loopback one when no address is it), in the order they came. At the start
// (`starting`) every address that cannot be bound is logged and, unless it is the extra
// loopback one, reported to the windows; later only what changes is logged, and a
// failure only the first time.
void TAddressFollower::Follow(TKind& kind, const std::vector<TBinding>& bindings, bool starting)
{
    // Both callers only reach Follow with the kind's Port set.
    const quint16 port = *kind.Port;
    const auto wanted = [&](const QHostAddress& address) {
        return std::any_of(bindings.begin(), bindings.end(), [&](const TBinding& b) { return b.Address == address; });
    };
    const bool failedBefore = kind.BindFailed;
    bool changed = false;
    // First, every listener whose address the look no longer has is let go. Failures for such
    // addresses are dropped as well, so a vanished address cannot keep BindFailed set.
    for (const QHostAddress& address : kind.Listeners.Addresses()) {
        if (wanted(address))
            continue;
        qCInfo(lcListeners).noquote() << "no longer listening for devices on" << kind.Name << address.toString()
                                      << port << "- the address is gone";
        kind.Listeners.LetGo(address);
        changed = true;
    }
    std::erase_if(kind.Failed, [&](const auto& f) { return !wanted(f.first); });

    QStringList newlyFailed;
    for (const TBinding& binding : bindings) {
        const QHostAddress& address = binding.Address;
        // Read again for each binding, because each successful Listen adds to it.
        const std::vector<QHostAddress> bound = kind.Listeners.Addresses();
        if (std::find(bound.begin(), bound.end(), address) != bound.end())
            continue;
        // Taken before Listen, because a success forgets the address.
        const bool triedBefore = kind.HasFailed(address);
        QString reason;
        if (kind.Listeners.Listen(address, port, &reason)) {
            kind.Forget(address);
            if (!starting)
                qCInfo(lcListeners).noquote() << "listening for devices on" << kind.Name << address.toString() << port
                                              << (triedBefore ? "- it could not be bound before" : "- a new address");
            changed = true;
            continue;
        }
        // A repeat failure is neither logged nor reported again, and Reason keeps the text of the
        // first failure.
        if (triedBefore)
            continue; // said already; tried again at the next look
        qCWarning(lcListeners).noquote() << "cannot listen for devices on" << kind.Name << address.toString() << port
                                         << reason << "- trying again every" << kAddressCheckMs / 1000 << "s";
        kind.Failed.emplace_back(address, binding.Reported);
        kind.Reason = reason;
        if (binding.Reported)
            newlyFailed << address.toString();
    }
    // Only reported entries count, so a failing extra loopback never sets BindFailed or shows as
    // Partly.
    kind.BindFailed = std::any_of(kind.Failed.begin(), kind.Failed.end(), [](const auto& f) { return f.second; });
    for (const QString& address : newlyFailed)
        m_host.BroadcastLine(
            QStringLiteral("Msg=Could not bind %1 socket on IP %2").arg(QLatin1String(kind.Name), address));
    // The status bar is refreshed only at a start, on a bind or a let-go, or when BindFailed
    // flips.
    if (starting || changed || kind.BindFailed != failedBefore)
        m_host.SendStatusBar(0);
    if (!m_addressTimer.isActive())
        m_addressTimer.start(kAddressCheckMs);
}

// Clearing Failed makes every address that still cannot be bound get logged and reported anew,
// even if it failed before the last Stop.
void TAddressFollower::Start(TListenerKind which, quint16 port)
{
    TKind& kind = Kind(which);
    kind.Port = port;
    kind.Failed.clear();
    Follow(kind, LookAtAddresses(), true);
}

// Listeners stay bound here. The timer keeps running until its next check finds no kind wanted.
void TAddressFollower::Stop(TListenerKind which)
{
    TKind& kind = Kind(which);
    kind.Port.reset();
    kind.Failed.clear();
    kind.BindFailed = false;
    kind.Reason.clear();
}

bool TAddressFollower::BindFailed(TListenerKind kind) const
{
    return Kind(kind).BindFailed;
}

// A kind with nothing bound reads Off whether or not it is wanted. With any listener bound, a
// reported failure makes it Partly.
link::TListenersRunning TAddressFollower::Running(TListenerKind which) const
{
    const TKind& kind = Kind(which);
    if (kind.Listeners.Addresses().empty())
        return link::TListenersRunning::Off;
    return kind.BindFailed ? link::TListenersRunning::Partly : link::TListenersRunning::Fully;
}

// With A bound and B failing, the text reads "TCP port 8766: listening on A, not on B bound yet
// (reason); tried again every 2 s". With nothing bound and no reported failure, it reads "not
// listening, no address bound yet".
QString TAddressFollower::Described(TListenerKind which) const
{
    const TKind& kind = Kind(which);
    const QString name = QLatin1String(kind.Name);
    if (!kind.Port)
        return QStringLiteral("%1 off").arg(name);
    QStringList bound;
    for (const QHostAddress& address : kind.Listeners.Addresses())
        bound << address.toString();
    QStringList failed;
    for (const auto& [address, reported] : kind.Failed) {
        if (reported)
            failed << address.toString();
    }
    QString text = QStringLiteral("%1 port %2: ").arg(name).arg(*kind.Port);
    text += bound.isEmpty() ? QStringLiteral("not listening") : QStringLiteral("listening on ") + bound.join(u", ");
    if (!failed.isEmpty() || bound.isEmpty())
        text += QStringLiteral(", %1 bound yet%2; tried again every %3 s")
                    .arg(failed.isEmpty() ? QStringLiteral("no address")
                                          : QStringLiteral("not on ") + failed.join(u", "),
                         kind.Reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(kind.Reason))
                    .arg(kAddressCheckMs / 1000);
    return text;
}

} // namespace tarvo::engine
