#include "engine/DeviceListeners.h"

#include "engine/FrameHeader.h"

#include <QLoggingCategory>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <map>

Q_LOGGING_CATEGORY(lcListeners, "tarvo.listeners")

namespace tarvo::engine {

namespace {

bool IsTcpFrameType(std::uint8_t type)
{
    return type == 1 || type == 2 || type == 3 || type == 5 || type == 7;
}

bool IsRelayedType(std::uint8_t type)
{
    return type == kFrameTypeConfiguration || type == kFrameTypeRemoteControl;
}

QList<QHostAddress> AllIPv4Addresses()
{
    QList<QHostAddress> addresses;
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            addresses << address;
    }
    return addresses;
}

std::span<const std::uint8_t> Bytes(const QByteArray& data, qsizetype offset = 0, qsizetype length = -1)
{
    if (length < 0)
        length = data.size() - offset;
    return {reinterpret_cast<const std::uint8_t*>(data.constData()) + offset, static_cast<std::size_t>(length)};
}

TByteArray ToByteArray(const QByteArray& data)
{
    const auto bytes = Bytes(data);
    return TByteArray(bytes.begin(), bytes.end());
}

// The CRC field of a hexadecimal text message (characters 13-16, low byte first), which
// its acknowledgement repeats as a binary frame's acknowledgement repeats header bytes 6
// and 7; 0 0 for a text without one.
std::pair<std::uint8_t, std::uint8_t> TextCrcField(const QByteArray& text)
{
    const auto pair = [&](qsizetype at) -> std::uint8_t {
        bool ok = false;
        const int value = text.mid(at, 2).toInt(&ok, 16);
        return ok ? static_cast<std::uint8_t>(value) : 0;
    };
    if (text.size() < 16)
        return {0, 0};
    return {pair(12), pair(14)};
}

} // namespace

struct TDeviceListeners::TImpl {
    struct TConnection {
        QTcpSocket* Socket = nullptr;
        QByteArray Buffer;
        std::string PeerIP;
        std::string LocalIP;
    };
    struct TUdpListener {
        QUdpSocket* Socket = nullptr;
        QHostAddress Address;
    };

    TDeviceListeners* Self;
    IListenerHost& Host;
    std::function<QList<QHostAddress>()> LocalAddresses = AllIPv4Addresses;
    std::vector<QTcpServer*> TcpServers;
    std::vector<TUdpListener> UdpServers;
    std::map<TConnectionId, TConnection> Connections;
    TConnectionId LastConnection = kNoConnection;
    bool TcpBindFailed = false;
    bool UdpBindFailed = false;
    quint16 TcpPort = 8766;

    TImpl(TDeviceListeners* self, IListenerHost& host) : Self(self), Host(host) {}

    // The addresses to bind: every local one, then 127.0.0.1 when none of them is it.
    struct TBinding {
        QHostAddress Address;
        bool Reported;
    };
    std::vector<TBinding> Bindings() const
    {
        std::vector<TBinding> bindings;
        bool loopback = false;
        for (const QHostAddress& address : LocalAddresses()) {
            bindings.push_back({address, true});
            loopback = loopback || address == QHostAddress(QHostAddress::LocalHost);
        }
        if (!loopback)
            bindings.push_back({QHostAddress(QHostAddress::LocalHost), false});
        return bindings;
    }

    // Binds one listener per address; every address that cannot be bound is logged, and
    // reported to the windows unless it is the extra loopback one. True when any failed.
    template <class Bind>
    bool BindEvery(const char* kind, quint16 port, const Bind& bind)
    {
        QStringList failed;
        for (const TBinding& binding : Bindings()) {
            QString reason;
            if (bind(binding.Address, &reason))
                continue;
            qCWarning(lcListeners).noquote() << "cannot listen for devices on" << kind << binding.Address.toString()
                                             << port << reason;
            if (binding.Reported)
                failed << binding.Address.toString();
        }
        for (const QString& address : failed)
            Host.BroadcastLine(QStringLiteral("Msg=Could not bind %1 socket on IP %2").arg(QLatin1String(kind), address));
        Host.SendStatusBar(0);
        return !failed.isEmpty();
    }

    // ---- TCP ----

    void Accept(QTcpServer* server)
    {
        while (QTcpSocket* socket = server->nextPendingConnection()) {
            const TConnectionId id = ++LastConnection;
            TConnection& connection = Connections[id];
            connection.Socket = socket;
            connection.PeerIP = socket->peerAddress().toString().toStdString();
            connection.LocalIP = socket->localAddress().toString().toStdString();
            socket->setParent(Self);
            QObject::connect(socket, &QTcpSocket::readyRead, Self, [this, id] { Read(id); });
            QObject::connect(socket, &QTcpSocket::disconnected, Self, [this, id] { Closed(id); });
        }
    }

    void Closed(TConnectionId id)
    {
        const auto it = Connections.find(id);
        if (it == Connections.end())
            return;
        QTcpSocket* socket = it->second.Socket;
        Connections.erase(it);
        socket->disconnect(Self);
        socket->abort();
        socket->deleteLater();
        Host.ConnectionClosed(id);
        Host.SendStatusBar(0);
    }

    // Reads every complete frame of the connection's stream. A frame that has not fully
    // arrived (header or payload) waits for the rest of its bytes.
    void Read(TConnectionId id)
    {
        auto it = Connections.find(id);
        if (it == Connections.end())
            return;
        TConnection& connection = it->second;
        connection.Buffer += connection.Socket->readAll();
        const QByteArray data = std::move(connection.Buffer);
        const std::string peer = connection.PeerIP;
        const std::string local = connection.LocalIP;
        qsizetype at = 0;
        while (at < data.size()) {
            const auto type = static_cast<std::uint8_t>(data[at]);
            if (!IsTcpFrameType(type)) {
                ++at; // types 0, 4 and any other byte are dropped one by one
                continue;
            }
            if (data.size() - at < static_cast<qsizetype>(kFrameHeaderSize))
                break;
            const TFrameHeader header = *ReadFrameHeader(Bytes(data, at, kFrameHeaderSize));
            if (header.RawLength == 0 || header.RawLength > kMaxFrameLength) {
                at += kFrameHeaderSize; // the header is dropped; its payload is read as frame starts
                continue;
            }
            const qsizetype length = header.PayloadLength;
            if (data.size() - at - static_cast<qsizetype>(kFrameHeaderSize) < length)
                break;
            const QByteArray frame = data.mid(at, kFrameHeaderSize + length);
            at += kFrameHeaderSize + length;
            if (!HandleTcpFrame(id, header, frame, peer, local))
                return; // the connection went away while the frame was handled
        }
        it = Connections.find(id);
        if (it != Connections.end())
            it->second.Buffer = data.mid(at);
    }

    bool HandleTcpFrame(TConnectionId id, const TFrameHeader& header, const QByteArray& frame, const std::string& peer,
                        const std::string& local)
    {
        if (IsRelayedType(header.FrameType)) {
            const TByteArray bytes = ToByteArray(frame);
            for (const std::string& objectId : Host.ObjectsOnConnection(id))
                Host.SendZRcv(objectId, bytes);
        }
        if (header.PayloadLength == 0 || IsRelayedType(header.FrameType))
            return Connections.count(id) != 0;
        TMyMessageArray messages;
        if (DecodeFrame(header, Bytes(frame, kFrameHeaderSize), Host.DecodeContext(), messages) &&
            Host.CanTakeReports(messages)) {
            for (TMyMessage& message : messages) {
                message.IP = peer;
                message.LocalIP = local;
                message.Connection = id;
                message.UDPPort = 0;
                Host.QueueMessage(std::move(message));
            }
        }
        return Connections.count(id) != 0;
    }

    // ---- UDP ----

    void ReadDatagrams(QUdpSocket* socket, const QHostAddress& binding)
    {
        while (socket->hasPendingDatagrams()) {
            const QNetworkDatagram datagram = socket->receiveDatagram();
            const QByteArray data = datagram.data();
            // A datagram longer than a frame is taken as consecutive pieces of 2048 bytes,
            // each a datagram of its own, so an oversized frame is never accepted whole.
            for (qsizetype at = 0; at < data.size(); at += kMaxFrameLength)
                HandleDatagram(socket, binding, data.mid(at, kMaxFrameLength), datagram.senderAddress(),
                               datagram.senderPort());
        }
    }

    void HandleDatagram(QUdpSocket* socket, const QHostAddress& binding, const QByteArray& data,
                        const QHostAddress& sender, int senderPort)
    {
        if (data.size() < static_cast<qsizetype>(kFrameHeaderSize))
            return;
        const std::string senderIP = sender.toString().toStdString();
        TMyMessageArray messages;
        bool decoded = false;
        std::pair<std::uint8_t, std::uint8_t> crc;
        if (data[0] == '0') {
            const std::string_view text(data.constData(), static_cast<std::size_t>(data.size()));
            decoded = DecodeTextMessage(kChannelGPRS, text, Host.DecodeContext(), messages);
            crc = TextCrcField(data);
        } else {
            const TFrameHeader header = *ReadFrameHeader(Bytes(data, 0, kFrameHeaderSize));
            if (header.RawLength == 0 || (header.FrameType == 1 && header.RawLength <= 8))
                return;
            const qsizetype length = header.PayloadLength;
            if (data.size() < static_cast<qsizetype>(kFrameHeaderSize) + length)
                return;
            if (IsRelayedType(header.FrameType)) {
                const TByteArray bytes = ToByteArray(data);
                for (const std::string& objectId : Host.ObjectsAtAddress(senderIP))
                    Host.SendZRcv(objectId, bytes);
                return;
            }
            decoded = DecodeFrame(header, Bytes(data, kFrameHeaderSize, length), Host.DecodeContext(), messages);
            crc = {static_cast<std::uint8_t>(data[6]), static_cast<std::uint8_t>(data[7])};
        }
        if (!decoded || !Host.CanTakeReports(messages))
            return;
        const char ack[6] = {0, 0, 0, '\xFF', static_cast<char>(crc.first), static_cast<char>(crc.second)};
        socket->writeDatagram(ack, sizeof ack, sender, static_cast<quint16>(senderPort));
        const std::string local = binding.toString().toStdString();
        for (TMyMessage& message : messages) {
            message.IP = senderIP;
            message.LocalIP = local;
            message.UDPPort = senderPort;
            message.Connection = kNoConnection;
            Host.QueueMessage(std::move(message));
        }
    }

    void CloseAllConnections()
    {
        std::vector<TConnectionId> ids;
        for (const auto& [id, connection] : Connections)
            ids.push_back(id);
        for (const TConnectionId id : ids)
            Closed(id);
    }
};

TDeviceListeners::TDeviceListeners(IListenerHost& host, QObject* parent)
    : QObject(parent), m_impl(std::make_unique<TImpl>(this, host))
{
}

TDeviceListeners::~TDeviceListeners()
{
    for (auto& [id, connection] : m_impl->Connections) {
        connection.Socket->disconnect(this);
        delete connection.Socket;
    }
    m_impl->Connections.clear();
    for (QTcpServer* server : m_impl->TcpServers)
        delete server;
    for (auto& listener : m_impl->UdpServers)
        delete listener.Socket;
}

void TDeviceListeners::SetLocalAddresses(std::function<QList<QHostAddress>()> addresses)
{
    m_impl->LocalAddresses = std::move(addresses);
}

void TDeviceListeners::StartTCPServers(quint16 port)
{
    TImpl& d = *m_impl;
    StopTCPServers(false);
    d.TcpPort = port;
    d.TcpBindFailed = d.BindEvery("TCP", port, [this, &d, port](const QHostAddress& address, QString* reason) {
        auto* server = new QTcpServer(this);
        server->setListenBacklogSize(1024);
        if (!server->listen(address, port)) {
            *reason = server->errorString();
            delete server;
            return false;
        }
        connect(server, &QTcpServer::newConnection, this, [&d, server] { d.Accept(server); });
        d.TcpServers.push_back(server);
        return true;
    });
}

void TDeviceListeners::StartUDPServers(quint16 port)
{
    TImpl& d = *m_impl;
    if (!StopUDPServers())
        return;
    d.UdpBindFailed = d.BindEvery("UDP", port, [this, &d, port](const QHostAddress& address, QString* reason) {
        auto* socket = new QUdpSocket(this);
        if (!socket->bind(address, port, QAbstractSocket::DontShareAddress)) {
            *reason = socket->errorString();
            delete socket;
            return false;
        }
        // Room for a burst of reports while the engine thread is busy.
        socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4 * 1024 * 1024);
        connect(socket, &QUdpSocket::readyRead, this, [&d, socket, address] { d.ReadDatagrams(socket, address); });
        d.UdpServers.push_back({socket, address});
        return true;
    });
}

void TDeviceListeners::StopTCPServers(bool report)
{
    TImpl& d = *m_impl;
    for (QTcpServer* server : d.TcpServers) {
        server->close();
        if (report && server->isListening())
            d.Host.BroadcastLine(QStringLiteral("Msg=") + server->errorString());
        delete server;
    }
    d.TcpServers.clear();
    d.CloseAllConnections();
    d.Host.SendStatusBar(0);
}

bool TDeviceListeners::StopUDPServers()
{
    TImpl& d = *m_impl;
    bool stopped = true;
    for (auto& listener : d.UdpServers) {
        listener.Socket->close();
        stopped = stopped && listener.Socket->state() == QAbstractSocket::UnconnectedState;
        delete listener.Socket;
    }
    d.UdpServers.clear();
    d.Host.SendStatusBar(0);
    return stopped;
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
    return m_impl->TcpBindFailed;
}

bool TDeviceListeners::UDPBindFailed() const
{
    return m_impl->UdpBindFailed;
}

std::vector<QHostAddress> TDeviceListeners::TCPAddresses() const
{
    std::vector<QHostAddress> addresses;
    for (const QTcpServer* server : m_impl->TcpServers)
        addresses.push_back(server->serverAddress());
    return addresses;
}

std::vector<QHostAddress> TDeviceListeners::UDPAddresses() const
{
    std::vector<QHostAddress> addresses;
    for (const auto& listener : m_impl->UdpServers)
        addresses.push_back(listener.Address);
    return addresses;
}

std::size_t TDeviceListeners::ConnectionCount() const
{
    return m_impl->Connections.size();
}

std::vector<TConnectionId> TDeviceListeners::ConnectionIds() const
{
    std::vector<TConnectionId> ids;
    for (const auto& [id, connection] : m_impl->Connections)
        ids.push_back(id);
    return ids;
}

bool TDeviceListeners::IsConnected(TConnectionId connection) const
{
    const auto it = m_impl->Connections.find(connection);
    return it != m_impl->Connections.end() && it->second.Socket->state() == QAbstractSocket::ConnectedState;
}

void TDeviceListeners::CloseConnection(TConnectionId connection)
{
    m_impl->Closed(connection);
}

void TDeviceListeners::StopTCPServers()
{
    StopTCPServers(false);
}

void TDeviceListeners::StartTCPServers()
{
    StartTCPServers(m_impl->TcpPort);
}

bool TDeviceListeners::WriteToConnection(TConnectionId connection, const TByteArray& bytes)
{
    const auto it = m_impl->Connections.find(connection);
    if (it == m_impl->Connections.end())
        return false;
    it->second.Socket->write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    return true;
}

bool TDeviceListeners::SendDatagram(const std::string& localIP, const std::string& ip, std::int32_t port,
                                    const TByteArray& bytes)
{
    const QString local = QString::fromStdString(localIP);
    for (auto& listener : m_impl->UdpServers) {
        if (listener.Address.toString() == local) {
            listener.Socket->writeDatagram(reinterpret_cast<const char*>(bytes.data()),
                                           static_cast<qint64>(bytes.size()), QHostAddress(QString::fromStdString(ip)),
                                           static_cast<quint16>(port));
            return true;
        }
    }
    return false;
}

bool TDeviceListeners::WriteProgrammingLine(const QString&)
{
    return false;
}

} // namespace tarvo::engine
