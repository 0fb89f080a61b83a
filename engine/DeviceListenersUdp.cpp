// The UDP listeners: datagrams read and answered in batches on the engine thread, each a
// frame or a text message of its own, and the acknowledgements of the reports sent on the
// senders' threads once what the reports carry is on disk.
#include "engine/DeviceListenersUdp.h"

#include "codec/HexText.h"

#include "platform/BoundSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>

namespace tarvo::engine {

using platform::ErrnoText;
using platform::OpenBoundSocket;

namespace {

// The CRC field of a hexadecimal text message (characters 13-16, low byte first), which
// its acknowledgement repeats as a binary frame's acknowledgement repeats header bytes 6
// and 7; 0 0 for a text without one. A pair that is not two hexadecimal digits gives 0.
std::pair<std::uint8_t, std::uint8_t> TextCrcField(std::string_view text)
{
    if (text.size() < 16)
        return {0, 0};
    return {codec::HexPairAt(text, 12).value_or(0), codec::HexPairAt(text, 14).value_or(0)};
}

} // namespace

TUdpListeners::TUdpListener::TUdpListener(platform::TUniqueFd fd, platform::TUniqueFd ackFd,
                                          const QHostAddress& address, QObject& owner)
    : Socket(std::move(fd), owner),
      AckSocket(std::make_shared<TAckSocket>(std::move(ackFd))),
      Address(address),
      LocalIP(address.toString().toStdString())
{
}

bool TUdpListeners::TUdpListener::Close(QString* reason)
{
    AckSocket->Close(); // the port is free once the socket closes too
    return Socket.Close(reason);
}

TUdpListeners::TUdpListeners(IListenerHost& host, QObject& owner) : m_host(host), m_owner(&owner) {}

std::vector<QHostAddress> TUdpListeners::Addresses() const
{
    std::vector<QHostAddress> addresses;
    for (const auto& listener : m_listeners)
        addresses.push_back(listener->Address);
    return addresses;
}

bool TUdpListeners::Active() const
{
    return !m_listeners.empty();
}

void TUdpListeners::Stop()
{
    for (auto& listener : m_listeners) {
        QString reason;
        if (!listener->Close(&reason))
            qCWarning(lcListeners).noquote() << "closing the UDP listener on" << listener->Address.toString()
                                             << "failed:" << reason;
    }
    m_listeners.clear();
    ++m_generation;
    m_host.SendStatusBar(0);
}

void TUdpListeners::LetGo(const QHostAddress& address)
{
    std::erase_if(m_listeners, [&](const auto& listener) { return listener->Address == address; });
}

void TAckSocket::Close()
{
    m_closed.store(true);
    for (int users = m_users.load(); users != 0; users = m_users.load())
        m_users.wait(users);
    m_fd.Close();
}

void TAckSocket::Send(const TPendingAcks& pending) const
{
    m_users.fetch_add(1);
    if (!m_closed.load())
        SendOpen(pending);
    if (m_users.fetch_sub(1) == 1)
        m_users.notify_all();
}

void TAckSocket::SendOpen(const TPendingAcks& pending) const
{
    const std::size_t count = pending.Acks.size();
    std::vector<iovec> pieces(count);
    std::vector<mmsghdr> writes(count);
    for (std::size_t i = 0; i < count; ++i) {
        pieces[i] = {const_cast<char*>(pending.Acks[i].data()), pending.Acks[i].size()};
        writes[i] = {};
        writes[i].msg_hdr.msg_name = const_cast<sockaddr_in*>(&pending.Peers[i]);
        writes[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
        writes[i].msg_hdr.msg_iov = &pieces[i];
        writes[i].msg_hdr.msg_iovlen = 1;
    }
    std::size_t sent = 0;
    while (sent < count) {
        const int n = ::sendmmsg(m_fd.Get(), writes.data() + sent, static_cast<unsigned>(count - sent), MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            ++sent; // this peer cannot be reached (its address, say); the others still can
        else
            break;
    }
}

void TUdpListeners::ReadDatagrams(TUdpListener& listener)
{
    if (!m_batch)
        m_batch = std::make_unique<TUdpBatch>();
    TUdpBatch& b = *m_batch;
    const std::uint64_t generation = m_generation;
    // Devices send again and again from the same few addresses: the text of the last
    // one is kept rather than written out for every datagram.
    in_addr_t lastAddress = INADDR_ANY;
    std::string senderIP;
    for (int turn = 0; turn < kUdpBatchesPerTurn; ++turn) {
        for (int i = 0; i < kUdpBatch; ++i) {
            b.Slots[i] = {b.Buffers.get() + static_cast<std::size_t>(i) * kUdpSlot, kUdpSlot};
            b.Reads[i] = {};
            b.Reads[i].msg_hdr.msg_name = &b.Senders[i];
            b.Reads[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
            b.Reads[i].msg_hdr.msg_iov = &b.Slots[i];
            b.Reads[i].msg_hdr.msg_iovlen = 1;
        }
        const int count = ::recvmmsg(listener.Socket.Fd(), b.Reads.data(), kUdpBatch, MSG_DONTWAIT, nullptr);
        if (count <= 0) {
            if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                qCWarning(lcListeners).noquote() << "reading device datagrams on" << listener.LocalIP.c_str()
                                                 << "failed:" << ErrnoText(errno);
            return;
        }
        const codec::TDecodeContext& context = m_host.DecodeContext();
        for (int i = 0; i < count; ++i) {
            const sockaddr_in& sender = b.Senders[i];
            if (b.Reads[i].msg_hdr.msg_namelen < sizeof(sockaddr_in) || sender.sin_family != AF_INET)
                continue;
            if (senderIP.empty() || sender.sin_addr.s_addr != lastAddress) {
                char ip[INET_ADDRSTRLEN] = {};
                ::inet_ntop(AF_INET, &sender.sin_addr, ip, sizeof ip);
                senderIP = ip;
                lastAddress = sender.sin_addr.s_addr;
            }
            const std::string_view data(static_cast<const char*>(b.Slots[i].iov_base), b.Reads[i].msg_len);
            // A datagram longer than a frame is taken as consecutive pieces of 2048 bytes,
            // each a datagram of its own, so an oversized frame is never accepted whole.
            for (std::size_t at = 0; at < data.size(); at += kMaxFrameLength) {
                HandleDatagram(listener, data.substr(at, kMaxFrameLength), sender, senderIP, context);
                if (generation != m_generation)
                    return; // the listeners stopped while the datagram was handled
            }
        }
        FlushAcks(listener);
        if (count < kUdpBatch)
            return;
    }
}

void TUdpListeners::HandleDatagram(TUdpListener& listener, std::string_view data,
                                             const sockaddr_in& sender, const std::string& senderIP,
                                             const codec::TDecodeContext& context)
{
    if (data.size() < codec::kFrameHeaderSize)
        return;
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    codec::TMyMessageArray& messages = m_decoded; // the decoders empty it first
    bool decoded = false;
    std::pair<std::uint8_t, std::uint8_t> crc;
    if (data[0] == '0') {
        decoded = codec::DecodeTextMessage(codec::kChannelGPRS, data, context, messages);
        crc = TextCrcField(data);
    } else {
        const codec::TFrameHeader header = *codec::ReadFrameHeader(bytes.first(codec::kFrameHeaderSize));
        if (header.RawLength == 0 || (header.FrameType == 1 && header.RawLength <= 8))
            return;
        const std::size_t length = header.PayloadLength;
        if (data.size() < codec::kFrameHeaderSize + length)
            return;
        if (IsRelayedType(header.FrameType)) {
            m_host.RelayFrame(m_host.ObjectsAtAddress(senderIP, ntohs(sender.sin_port)),
                            codec::TByteArray(bytes.begin(), bytes.end()), senderIP);
            return;
        }
        decoded = codec::DecodeFrame(header, bytes.subspan(codec::kFrameHeaderSize, length), context, messages);
        crc = {bytes[6], bytes[7]};
    }
    if (!decoded || !m_host.CanTakeReports(messages))
        return;
    QueueAck(listener, sender, crc);
    const int senderPort = ntohs(sender.sin_port);
    for (codec::TMyMessage& message : messages) {
        message.IP = senderIP;
        message.LocalIP = listener.LocalIP;
        message.UDPPort = senderPort;
        message.Connection = codec::kNoConnection;
        m_host.QueueReportMessage(std::move(message));
    }
}

void TUdpListeners::QueueAck(TUdpListener& listener, const sockaddr_in& peer,
                                       std::pair<std::uint8_t, std::uint8_t> crc)
{
    TUdpBatch& b = *m_batch;
    if (b.AckCount == kUdpBatch)
        FlushAcks(listener);
    const int i = b.AckCount++;
    b.Acks[i] = {0, 0, 0, '\xFF', static_cast<char>(crc.first), static_cast<char>(crc.second)};
    b.AckPeers[i] = peer;
}

// Acknowledges the reports of the batch once what they carry is on disk: the events
// are processed and their lines written to the buffer files first, and the files are
// flushed once for every report that came meanwhile. When that fails nothing is
// acknowledged, and the devices send their reports again.
void TUdpListeners::FlushAcks(TUdpListener& listener)
{
    TUdpBatch& b = *m_batch;
    if (b.AckCount == 0)
        return;
    const int count = std::exchange(b.AckCount, 0);
    TPendingAcks acks;
    acks.Peers.assign(b.AckPeers.begin(), b.AckPeers.begin() + count);
    acks.Acks.assign(b.Acks.begin(), b.Acks.begin() + count);
    const std::uint64_t generation = m_generation;
    m_host.CommitReports(static_cast<std::size_t>(count),
                         [this, generation, socket = listener.AckSocket, acks = std::move(acks)](bool durable) mutable {
                             // Listeners stopped meanwhile take their acknowledgements with them.
                             if (durable && generation == m_generation)
                                 m_ackSenders[m_nextAckSender++ % m_ackSenders.size()]->Post(
                                     {std::move(socket), std::move(acks)});
                         });
}

bool TUdpListeners::Listen(const QHostAddress& address, quint16 port, QString* reason)
{
    platform::TUniqueFd fd(OpenBoundSocket(SOCK_DGRAM, address, port, reason));
    if (!fd)
        return false;
    // Room for a burst of reports while the engine thread is busy.
    const int room = 4 * 1024 * 1024;
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    platform::TUniqueFd ackFd(::fcntl(fd.Get(), F_DUPFD_CLOEXEC, 0));
    if (!ackFd) {
        *reason = ErrnoText(errno);
        return false;
    }
    while (m_ackSenders.size() < kAckSenders)
        m_ackSenders.push_back(std::make_unique<platform::TWorkerThread<TAckJob>>(
            [](TAckJob& job) { job.Socket->Send(job.Acks); }));
    auto listener = std::make_unique<TUdpListener>(std::move(fd), std::move(ackFd), address, *m_owner);
    TUdpListener* raw = listener.get();
    QObject::connect(&listener->Socket.Notifier(), &QSocketNotifier::activated, m_owner,
                     [this, raw] { ReadDatagrams(*raw); });
    m_listeners.push_back(std::move(listener));
    return true;
}

bool TUdpListeners::SendDatagram(const std::string& localIP, const std::string& ip, std::int32_t port,
                                    const codec::TByteArray& bytes)
{
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(port));
    if (port < 1 || port > 65535 || ::inet_pton(AF_INET, ip.c_str(), &peer.sin_addr) != 1)
        return false;
    for (const auto& listener : m_listeners) {
        if (listener->LocalIP == localIP) {
            if (::sendto(listener->Socket.Fd(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&peer),
                         sizeof peer) < 0)
                qCWarning(lcListeners).noquote() << "cannot send to the device at" << ip.c_str() << port << ":"
                                                 << ErrnoText(errno);
            return true;
        }
    }
    return false;
}

} // namespace tarvo::engine
