// The TCP listeners: devices accepted into one epoll set (never into the descriptors kept
// for the receiver's own files), the first-frame deadline of each new connection, the
// frames read from a connection's stream, the bytes written to it, its closure, and GPRS
// programming over one connection at a time (DeviceListenersProgramming.cpp). Every
// listener socket, the epoll set and every connection are owned here and closed by their
// owner, once. Engine thread only.
//
// Device connections are plain non-blocking descriptors in one epoll set, and the engine
// thread watches only the set: however many devices stay connected, a turn of the event
// loop costs what the ready ones cost. Each epoll entry carries its connection's id, so
// an event of a connection closed meanwhile finds the id unknown.
#pragma once

#include "engine/DeviceListeners.h"
#include "engine/DeviceListenersAddresses.h"
#include "engine/DeviceListenersShared.h"
#include "engine/ProgrammingSession.h"

#include <QTimer>

#include <array>
#include <deque>
#include <map>
#include <optional>

namespace tarvo::engine {

class TTcpListeners final : public IAddressListeners, private IProgrammingHost {
public:
    // Notifiers and timers are children of `owner`; its thread is the engine thread.
    TTcpListeners(IListenerHost& host, QObject& owner);
    TTcpListeners(const TTcpListeners&) = delete;
    TTcpListeners& operator=(const TTcpListeners&) = delete;

    // IAddressListeners
    std::vector<QHostAddress> Addresses() const override;
    bool Listen(const QHostAddress& address, quint16 port, QString* reason) override;
    void LetGo(const QHostAddress& address) override;

    // Closes every listener and every connection. A listener whose close fails is logged,
    // and with `report` the windows are told why.
    void Stop(bool report);
    bool Active() const;

    // What TDeviceListeners says of them (engine/DeviceListeners.h).
    void SetFirstFrameTimeout(std::chrono::milliseconds timeout);
    std::size_t ConnectionCount() const;
    std::vector<codec::TConnectionId> ConnectionIds() const;
    bool IsConnected(codec::TConnectionId connection) const;
    void CloseConnection(codec::TConnectionId connection);
    bool Write(codec::TConnectionId id, const codec::TByteArray& bytes) override;
    bool BindProgramming(codec::TConnectionId connection, codec::TProgrammingFrames frames,
                         codec::TProgrammingDone done);
    bool WriteProgrammingLine(std::string_view text);
    void EndProgramming();
    bool IsProgrammingConnected() const;

private:
    struct TConnection {
        platform::TUniqueFd Fd;
        QByteArray Buffer; // received bytes of a frame that has not fully arrived
        QByteArray Output; // bytes for the device that its socket has not taken yet
        std::string PeerIP;
        std::string LocalIP;
        bool Proven = false;  // has sent a valid frame
        bool Closing = false; // a write failed or too much waits; closed on the next turn of the event loop
    };
    struct TTcpListener {
        TTcpListener(platform::TUniqueFd fd, const QHostAddress& address, QObject& owner)
            : Socket(std::move(fd), owner), Address(address)
        {
        }

        TWatchedFd Socket;
        QHostAddress Address;
        bool Starved = false; // out of descriptors: devices wait in the listen queue
    };
    // A connection that has yet to send a valid frame, with the moment by which it must have.
    struct TFirstFrameDue {
        std::chrono::steady_clock::time_point Deadline;
        codec::TConnectionId Connection;
    };

    // Connections accepted in one turn of the event loop before the other work gets its turn.
    static constexpr int kAcceptsPerTurn = 256;
    // How long a listener rests when the process is out of descriptors or memory.
    static constexpr int kStarvedPauseMs = 200;
    // Connections that fall due within this time of the first are checked together, so a
    // flood of silent connections costs a log line a second, not one per connection.
    static constexpr std::chrono::milliseconds kFirstFrameGrouping{1000};
    // Ready connections served in one turn of the event loop, and what one of them may
    // send in that turn: the others get their turn first. The set is level-triggered, so
    // whatever waits still calls the notifier on the next turn.
    static constexpr int kReadyPerTurn = 64;
    static constexpr std::size_t kReadBytesPerTurn = 64 * 1024;
    // Bytes for a device that its connection may hold back; a device that takes none of
    // them is closed rather than kept with an ever growing buffer.
    static constexpr qsizetype kMaxPendingOutput = 1024 * 1024;

    // IProgrammingHost: the session's view of a connection (DeviceListenersProgramming.cpp).
    QByteArray* Unread(codec::TConnectionId id) override;
    std::string PeerIP(codec::TConnectionId id) const override;

    void Accept(TTcpListener& listener);
    void Starve(TTcpListener& listener, const QString& reason);
    bool OpenEpoll(QString* reason);

    void ArmFirstFrameTimer();
    void CloseSilentNewcomers();
    void Closed(codec::TConnectionId id, bool report = true);
    void CloseAllConnections();

    void ServeReady();
    void Receive(codec::TConnectionId id, std::uint32_t events);
    bool Flush(codec::TConnectionId id);
    static bool SendPending(TConnection& connection);
    void WatchOutput(codec::TConnectionId id, TConnection& connection);
    void CloseLater(codec::TConnectionId id, TConnection& connection);
    void ReadFrames(codec::TConnectionId id);
    void Proven(codec::TConnectionId id);
    bool HandleTcpFrame(codec::TConnectionId id, const codec::TFrameHeader& header, std::span<const std::uint8_t> frame,
                        const std::string& peer, const std::string& local);

    IListenerHost& m_host;
    QObject* m_owner;
    // The epoll set of every connection: made with the first listener and kept until the
    // end. The listeners, then the connections, then the set close, in that order.
    std::optional<TWatchedFd> m_epoll;
    std::map<codec::TConnectionId, TConnection> m_connections;
    std::vector<std::unique_ptr<TTcpListener>> m_listeners;
    codec::TConnectionId m_lastConnection = codec::kNoConnection;

    // The GPRS programming session, on one of the connections at a time.
    TProgrammingSession m_programming{*this};

    // Connections that have yet to send a valid frame, in accept order: one timer checks
    // them all.
    std::deque<TFirstFrameDue> m_firstFrameDue;
    std::chrono::milliseconds m_firstFrameTimeout = kFirstFrameTimeout;
    QTimer m_firstFrameTimer;

    std::array<char, 16 * 1024> m_readChunk;
};

} // namespace tarvo::engine
