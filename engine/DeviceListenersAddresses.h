// The machine's addresses followed for the device listeners: one listener of each wanted
// kind on every local address (and on 127.0.0.1 when none is it), looked at again every
// kAddressCheckMs while a kind is wanted, so an address that comes is listened on, one
// that goes is let go, and one that could not be bound is tried again. A look that fails
// changes nothing. TAddressFollower keeps what each kind wants and what it could not bind;
// the listeners themselves (engine/DeviceListenersTcp.h, DeviceListenersUdp.h) are reached
// only through IAddressListeners. Engine thread only.
#pragma once

#include "engine/DeviceListeners.h"

#include <QTimer>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tarvo::engine {

// Every IPv4 address of the machine's interfaces that are up, or why they could not be read.
TAddressLook AllIPv4Addresses();

// One kind of listener as the address follower sees it: at most one listener per address.
class IAddressListeners {
public:
    virtual ~IAddressListeners() = default;
    // The addresses listened on, in the order they were bound.
    virtual std::vector<QHostAddress> Addresses() const = 0;
    // Binds a listener to `address` and `port`; false with the reason when it cannot.
    virtual bool Listen(const QHostAddress& address, quint16 port, QString* reason) = 0;
    // Closes the listener on `address`.
    virtual void LetGo(const QHostAddress& address) = 0;
};

enum class TListenerKind { Tcp, Udp };

class TAddressFollower {
public:
    // How often the machine's addresses are looked at while a kind is wanted.
    static constexpr int kAddressCheckMs = 2000;

    // The timer is a child of `owner`; what is bound or let go is said through `host`.
    TAddressFollower(IListenerHost& host, QObject& owner, IAddressListeners& tcp, IAddressListeners& udp);
    TAddressFollower(const TAddressFollower&) = delete;
    TAddressFollower& operator=(const TAddressFollower&) = delete;

    void SetLocalAddresses(std::function<TAddressLook()> addresses);

    // The kind is wanted on `port` at every local address until Stop(); its listeners are
    // bound now, and what cannot be bound is reported.
    void Start(TListenerKind kind, quint16 port);
    // The kind is no longer wanted; its listeners are the caller's to close.
    void Stop(TListenerKind kind);

    // How the kind runs, and the words for it.
    bool BindFailed(TListenerKind kind) const;
    link::TListenersRunning Running(TListenerKind kind) const;
    QString Described(TListenerKind kind) const;

private:
    // The addresses to bind: every local one, then 127.0.0.1 when none of them is it.
    struct TBinding {
        QHostAddress Address;
        bool Reported;
    };
    static std::vector<TBinding> Bindings(const QList<QHostAddress>& addresses);

    // One kind of listener as the operator wants it: on `Port` at every local address from
    // Start() to Stop(). The machine's addresses are followed while it runs: a listener is
    // bound for an address that comes (DHCP, a VPN, a second card), let go when its address
    // goes, and an address that could not be bound is tried again, so a start before the
    // network is up, or a port another socket still held, leaves no address unheard.
    struct TKind {
        TKind(const char* name, IAddressListeners& listeners) : Name(name), Listeners(listeners) {}

        const char* Name; // "TCP" or "UDP"
        IAddressListeners& Listeners;
        std::optional<quint16> Port; // set while the listeners are wanted
        // Addresses that could not be bound, and whether the windows were told of each.
        std::vector<std::pair<QHostAddress, bool>> Failed;
        bool BindFailed = false; // a reported address could not be bound
        QString Reason;          // the system's words for the last address that could not be bound

        bool HasFailed(const QHostAddress& address) const
        {
            return std::any_of(Failed.begin(), Failed.end(), [&](const auto& f) { return f.first == address; });
        }
        void Forget(const QHostAddress& address)
        {
            std::erase_if(Failed, [&](const auto& f) { return f.first == address; });
        }
    };

    TKind& Kind(TListenerKind kind) { return m_kinds[static_cast<std::size_t>(kind)]; }
    const TKind& Kind(TListenerKind kind) const { return m_kinds[static_cast<std::size_t>(kind)]; }

    const std::vector<TBinding>& LookAtAddresses();
    void CheckAddresses();
    void Follow(TKind& kind, const std::vector<TBinding>& bindings, bool starting);

    IListenerHost& m_host;
    std::function<TAddressLook()> m_localAddresses = AllIPv4Addresses;
    std::array<TKind, 2> m_kinds; // in TListenerKind order
    // What the last look that succeeded found; a look that fails leaves it as it is, so
    // running short of descriptors for a moment never closes a listener.
    std::vector<TBinding> m_lastBindings = Bindings({});
    bool m_addressLookFailed = false; // said once until a look succeeds again
    QTimer m_addressTimer;
};

} // namespace tarvo::engine
