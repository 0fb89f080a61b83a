// The UDP listeners: datagrams read and answered in batches on the engine thread, each a
// frame or a text message of its own, and the acknowledgements of the reports sent on the
// senders' threads once what the reports carry is on disk. Every listener socket is owned
// here; the senders' threads see only the TAckSocket of a listener, its copy of the socket.
// Engine thread only, but for TAckSocket::Send.
#pragma once

#include "engine/DeviceListeners.h"
#include "engine/DeviceListenersAddresses.h"
#include "engine/DeviceListenersShared.h"

#include "platform/WorkerThread.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <atomic>

namespace tarvo::engine {

struct TPendingAcks {
    std::vector<sockaddr_in> Peers;
    std::vector<std::array<char, 6>> Acks;
};

// The acknowledgement senders' copy of a UDP listener's socket. The listener's stop closes
// it at once (after the sends in progress, which never block), so the port is free again
// for a listener started right after, whatever batches still wait for a sender: those are
// dropped, as the listener's own reads are, and their devices send again. The senders
// never hold up the close: a lock that readers may keep taking could leave the engine
// thread waiting behind a flood of acknowledgements.
class TAckSocket {
public:
    explicit TAckSocket(platform::TUniqueFd fd) : m_fd(std::move(fd)) {}
    TAckSocket(const TAckSocket&) = delete;
    TAckSocket& operator=(const TAckSocket&) = delete;

    // On the listener's thread only.
    void Close();

    // Sends acknowledgements in one go. One the socket cannot take now is lost like any
    // datagram: the device sends its report again.
    void Send(const TPendingAcks& pending) const;

private:
    void SendOpen(const TPendingAcks& pending) const;

    // Senders in Send(); the close waits for them, and new ones see m_closed and leave.
    mutable std::atomic<int> m_users{0};
    std::atomic<bool> m_closed{false};
    platform::TUniqueFd m_fd; // read by the senders only while m_closed is false
};

// A batch of acknowledgements for the sender's thread.
struct TAckJob {
    std::shared_ptr<TAckSocket> Socket;
    TPendingAcks Acks;
};

class TUdpListeners final : public IAddressListeners {
public:
    // Notifiers are children of `owner`; its thread is the engine thread.
    TUdpListeners(IListenerHost& host, QObject& owner);
    TUdpListeners(const TUdpListeners&) = delete;
    TUdpListeners& operator=(const TUdpListeners&) = delete;

    // IAddressListeners
    std::vector<QHostAddress> Addresses() const override;
    bool Listen(const QHostAddress& address, quint16 port, QString* reason) override;
    void LetGo(const QHostAddress& address) override;

    // Closes every listener: their ports are free once this returns, and the
    // acknowledgements of their reports still on their way are dropped.
    void Stop();
    bool Active() const;
    bool SendDatagram(const std::string& localIP, const std::string& ip, std::int32_t port,
                      const codec::TByteArray& bytes);

private:
    struct TUdpListener {
        TUdpListener(platform::TUniqueFd fd, platform::TUniqueFd ackFd, const QHostAddress& address, QObject& owner);
        ~TUdpListener() { Close(); }
        TUdpListener(const TUdpListener&) = delete;
        TUdpListener& operator=(const TUdpListener&) = delete;

        // Closes the socket and the senders' copy of it, whoever still holds that; false
        // with the reason when the system reports a failure.
        bool Close(QString* reason = nullptr);

        TWatchedFd Socket;
        std::shared_ptr<TAckSocket> AckSocket; // the acknowledgement senders' copy of Socket
        QHostAddress Address;
        std::string LocalIP;
    };

    // Datagrams are read and answered in batches: one recvmmsg takes up to kUdpBatch of
    // them, and the acknowledgements of a batch leave in one sendmmsg. Each slot holds the
    // largest datagram UDP can carry, so none is ever cut short by the read.
    static constexpr int kUdpBatch = 64;
    static constexpr std::size_t kUdpSlot = 65536;
    // Batches read in one turn of the event loop before the other work gets its turn; the
    // notifier calls again at once while datagrams wait.
    static constexpr int kUdpBatchesPerTurn = 16;

    struct TUdpBatch {
        std::unique_ptr<char[]> Buffers{new char[kUdpBatch * kUdpSlot]}; // touched only as far as written
        std::array<iovec, kUdpBatch> Slots{};
        std::array<sockaddr_in, kUdpBatch> Senders{};
        std::array<mmsghdr, kUdpBatch> Reads{};

        std::array<std::array<char, 6>, kUdpBatch> Acks{};
        std::array<sockaddr_in, kUdpBatch> AckPeers{};
        int AckCount = 0;
    };

    // Send the acknowledgements on threads of their own. Sending a datagram is most of
    // what a report costs (on loopback the kernel delivers it to the device's socket in the
    // sender's time), and it need not hold up the engine thread, which goes on reading and
    // processing. Two threads take the batches in turn, as one alone could not keep up with
    // what the engine thread takes in; a device waits for the acknowledgement of one report
    // at a time, so batches that overtake each other change nothing for it.
    static constexpr std::size_t kAckSenders = 2;

    void ReadDatagrams(TUdpListener& listener);
    void HandleDatagram(TUdpListener& listener, std::string_view data, const sockaddr_in& sender,
                        const std::string& senderIP, const codec::TDecodeContext& context);
    void QueueAck(TUdpListener& listener, const sockaddr_in& peer, std::pair<std::uint8_t, std::uint8_t> crc);
    void FlushAcks(TUdpListener& listener);

    IListenerHost& m_host;
    QObject* m_owner;
    // Before the listeners, so they close before the senders finish their last batches:
    // those find their sockets closed and are dropped.
    std::vector<std::unique_ptr<platform::TWorkerThread<TAckJob>>> m_ackSenders;
    std::size_t m_nextAckSender = 0;
    std::vector<std::unique_ptr<TUdpListener>> m_listeners;
    std::unique_ptr<TUdpBatch> m_batch;
    // The messages of the datagram being handled; kept, so a report costs no allocation of it.
    codec::TMyMessageArray m_decoded;
    // Changes whenever the listeners stop, so a read in progress knows its listener is gone.
    std::uint64_t m_generation = 0;
};

} // namespace tarvo::engine
