// The UDP listeners: datagrams read and answered in batches on the engine thread, each a
// frame or a text message of its own, and the acknowledgements of the reports sent on the
// senders' threads once what the reports carry is on disk.
#include "engine/DeviceListenersImpl.h"

#include "codec/HexText.h"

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

void TAckSocket::Close()
{
    m_closed.store(true);
    for (int users = m_users.load(); users != 0; users = m_users.load())
        m_users.wait(users);
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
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
        const int n = ::sendmmsg(m_fd, writes.data() + sent, static_cast<unsigned>(count - sent), MSG_DONTWAIT);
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

void TDeviceListeners::TImpl::ReadDatagrams(TUdpListener& listener)
{
    if (!Batch)
        Batch = std::make_unique<TUdpBatch>();
    TUdpBatch& b = *Batch;
    const std::uint64_t generation = UdpGeneration;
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
        const int count = ::recvmmsg(listener.Fd, b.Reads.data(), kUdpBatch, MSG_DONTWAIT, nullptr);
        if (count <= 0) {
            if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                qCWarning(lcListeners).noquote() << "reading device datagrams on" << listener.LocalIP.c_str()
                                                 << "failed:" << ErrnoText(errno);
            return;
        }
        const codec::TDecodeContext& context = Host.DecodeContext();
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
                if (generation != UdpGeneration)
                    return; // the listeners stopped while the datagram was handled
            }
        }
        FlushAcks(listener);
        if (count < kUdpBatch)
            return;
    }
}

void TDeviceListeners::TImpl::HandleDatagram(TUdpListener& listener, std::string_view data,
                                             const sockaddr_in& sender, const std::string& senderIP,
                                             const codec::TDecodeContext& context)
{
    if (data.size() < codec::kFrameHeaderSize)
        return;
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    codec::TMyMessageArray& messages = Decoded; // the decoders empty it first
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
            Host.RelayFrame(Host.ObjectsAtAddress(senderIP, ntohs(sender.sin_port)),
                            codec::TByteArray(bytes.begin(), bytes.end()), senderIP);
            return;
        }
        decoded = codec::DecodeFrame(header, bytes.subspan(codec::kFrameHeaderSize, length), context, messages);
        crc = {bytes[6], bytes[7]};
    }
    if (!decoded || !Host.CanTakeReports(messages))
        return;
    QueueAck(listener, sender, crc);
    const int senderPort = ntohs(sender.sin_port);
    for (codec::TMyMessage& message : messages) {
        message.IP = senderIP;
        message.LocalIP = listener.LocalIP;
        message.UDPPort = senderPort;
        message.Connection = codec::kNoConnection;
        Host.QueueReportMessage(std::move(message));
    }
}

void TDeviceListeners::TImpl::QueueAck(TUdpListener& listener, const sockaddr_in& peer,
                                       std::pair<std::uint8_t, std::uint8_t> crc)
{
    TUdpBatch& b = *Batch;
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
void TDeviceListeners::TImpl::FlushAcks(TUdpListener& listener)
{
    TUdpBatch& b = *Batch;
    if (b.AckCount == 0)
        return;
    const int count = std::exchange(b.AckCount, 0);
    TPendingAcks acks;
    acks.Peers.assign(b.AckPeers.begin(), b.AckPeers.begin() + count);
    acks.Acks.assign(b.Acks.begin(), b.Acks.begin() + count);
    const std::uint64_t generation = UdpGeneration;
    Host.CommitReports(static_cast<std::size_t>(count),
                       [this, generation, socket = listener.AckSocket, acks = std::move(acks)](bool durable) mutable {
                           // Listeners stopped meanwhile take their acknowledgements with them.
                           if (durable && generation == UdpGeneration)
                               AckSenders[NextAckSender++ % AckSenders.size()]->Post(
                                   {std::move(socket), std::move(acks)});
                       });
}

bool TDeviceListeners::TImpl::BindUdp(const QHostAddress& address, quint16 port, QString* reason)
{
    const int fd = OpenBoundSocket(SOCK_DGRAM, address, port, reason);
    if (fd < 0)
        return false;
    // Room for a burst of reports while the engine thread is busy.
    const int room = 4 * 1024 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    const int ackFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (ackFd < 0) {
        *reason = ErrnoText(errno);
        ::close(fd);
        return false;
    }
    while (AckSenders.size() < kAckSenders)
        AckSenders.push_back(std::make_unique<platform::TWorkerThread<TAckJob>>(
            [](TAckJob& job) { job.Socket->Send(job.Acks); }));
    auto listener = std::make_unique<TUdpListener>();
    listener->Fd = fd;
    listener->AckSocket = std::make_shared<TAckSocket>(ackFd);
    listener->Address = address;
    listener->LocalIP = address.toString().toStdString();
    listener->Notifier = new QSocketNotifier(fd, QSocketNotifier::Read, Self);
    TUdpListener* raw = listener.get();
    QObject::connect(listener->Notifier, &QSocketNotifier::activated, Self, [this, raw] { ReadDatagrams(*raw); });
    UdpServers.push_back(std::move(listener));
    return true;
}

bool TDeviceListeners::SendDatagram(const std::string& localIP, const std::string& ip, std::int32_t port,
                                    const codec::TByteArray& bytes)
{
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(port));
    if (port < 1 || port > 65535 || ::inet_pton(AF_INET, ip.c_str(), &peer.sin_addr) != 1)
        return false;
    for (const auto& listener : m_impl->UdpServers) {
        if (listener->LocalIP == localIP) {
            if (::sendto(listener->Fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&peer),
                         sizeof peer) < 0)
                qCWarning(lcListeners).noquote() << "cannot send to the device at" << ip.c_str() << port << ":"
                                                 << ErrnoText(errno);
            return true;
        }
    }
    return false;
}

} // namespace tarvo::engine
