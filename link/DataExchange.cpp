// The line grammar, the in-process channel between an engine end and a window end, the
// dispatch of a line to its handler, and TDataExchange's construction, handlers and senders,
// which send each line the way its end goes (link/DataExchangeImpl.h lists the parts).
#include "link/DataExchangeImpl.h"

Q_LOGGING_CATEGORY(lcLink, "tarvo.link")

namespace tarvo::link {

using codec::AppendHexBytes;
using codec::HexPairAt;
using codec::ToHex;

// ---- Line grammar -------------------------------------------------------------------

bool StartsWith(QStringView command, QStringView line)
{
    return line.startsWith(command, Qt::CaseSensitive);
}

QString StripPrefix(const QString& line, QStringView command)
{
    return line.mid(command.size());
}

TParamArray SplitParams(const QString& text)
{
    return text.split(QLatin1Char(';'), Qt::KeepEmptyParts);
}

int ParamInt(const TParamArray& params, qsizetype index, int defaultValue)
{
    if (index < 0 || index >= params.size())
        return defaultValue;
    const QString& field = params[index];
    const qsizetype first = field.startsWith(QLatin1Char('-')) ? 1 : 0;
    if (field.size() == first)
        return defaultValue;
    for (qsizetype i = first; i < field.size(); ++i) {
        if (field[i] < QLatin1Char('0') || field[i] > QLatin1Char('9'))
            return defaultValue;
    }
    bool ok = false;
    const int value = field.toInt(&ok, 10);
    return ok ? value : defaultValue;
}

QString FormatZFields(quint16 objectNumber, std::span<const std::uint8_t> bytes)
{
    std::string text = ToHex(objectNumber, 4);
    AppendHexBytes(text, bytes.data(), bytes.size());
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

std::optional<TZFields> ParseZFields(QStringView fieldText)
{
    if (fieldText.size() < 4 || (fieldText.size() - 4) % 2 != 0)
        return std::nullopt;
    const QByteArray latin = fieldText.toLatin1();
    const std::string_view text(latin.constData(), static_cast<std::size_t>(latin.size()));
    for (std::size_t i = 0; i < 4; ++i) {
        if (HexDigitValue(text[i]) < 0)
            return std::nullopt;
    }
    TZFields fields;
    fields.ObjectNumber = fieldText.left(4).toString();
    fields.Bytes.reserve((text.size() - 4) / 2);
    for (std::size_t pos = 4; pos < text.size(); pos += 2) {
        const auto byte = HexPairAt(text, pos);
        if (!byte)
            return std::nullopt;
        fields.Bytes.push_back(*byte);
    }
    return fields;
}

QString SanitizeLine(QString line)
{
    if (line.endsWith(QLatin1String("\r\n")))
        line.chop(2);
    for (QChar& c : line) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0))
            c = QLatin1Char(' ');
    }
    return line;
}


// ---- Link ends ---------------------------------------------------------------------

namespace {

// Splits a block of CR LF-ended lines into its lines, without their CR LF.
QList<QByteArray> BlockLines(const QByteArray& lines)
{
    QList<QByteArray> split = lines.split('\n');
    split.removeLast(); // what follows the last LF: nothing
    for (QByteArray& line : split)
        line.chop(line.endsWith('\r') ? 1 : 0);
    return split;
}

} // namespace

void TDataExchange::TImpl::DeliverToPeer(const QString& body)
{
    const std::lock_guard lock(Channel->Mutex);
    TDataExchange* peer = Mode == TLinkMode::Engine ? Channel->WindowEnd : Channel->EngineEnd;
    if (!peer)
        return;
    QMetaObject::invokeMethod(peer, [peer, body] { peer->m_impl->DispatchLocal(body); }, Qt::QueuedConnection);
}

void TDataExchange::TImpl::DeliverBlockToPeer(const QByteArray& lines)
{
    const std::lock_guard lock(Channel->Mutex);
    if (TDataExchange* peer = Channel->WindowEnd) {
        QMetaObject::invokeMethod(
            peer,
            [peer, lines] {
                for (const QByteArray& line : BlockLines(lines))
                    peer->m_impl->DispatchLocal(QString::fromUtf8(line));
            },
            Qt::QueuedConnection);
    }
}

void TDataExchange::TImpl::DispatchLocal(const QString& body)
{
    if (body.isEmpty())
        return;
    if (Mode == TLinkMode::Window) {
        if (EngineHandler)
            EngineHandler(body);
    } else if (GuiHandler) {
        GuiHandler(kNoLinkConnection, body);
    }
}

TDataExchange::TDataExchange(TLinkMode mode, QObject* parent)
    : QObject(parent), m_impl(std::make_unique<TImpl>(this, mode))
{
}

TDataExchange::~TDataExchange()
{
    if (m_impl->Channel) {
        const std::lock_guard lock(m_impl->Channel->Mutex);
        if (m_impl->Channel->EngineEnd == this)
            m_impl->Channel->EngineEnd = nullptr;
        if (m_impl->Channel->WindowEnd == this)
            m_impl->Channel->WindowEnd = nullptr;
    }
    // Sockets and timers go before the state their handlers use.
    m_impl->StopServer();
    delete m_impl->RestTimer;
    if (m_impl->ClientSocket) {
        m_impl->ClientSocket->disconnect();
        delete m_impl->ClientSocket;
    }
    delete m_impl->ConnectTimer;
    delete m_impl->ReconnectTimer;
    delete m_impl->HandshakeTimer;
}

void TDataExchange::SetGuiCommandHandler(TGuiCommandHandler handler)
{
    m_impl->GuiHandler = std::move(handler);
}

void TDataExchange::SetEngineMessageHandler(TEngineMessageHandler handler)
{
    m_impl->EngineHandler = std::move(handler);
}

void TDataExchange::SetLimits(const TLinkLimits& limits)
{
    m_impl->Limits = limits;
}

void TDataExchange::ConnectInProcess(TDataExchange& engineEnd, TDataExchange& windowEnd)
{
    auto channel = std::make_shared<TInProcessChannel>();
    channel->EngineEnd = &engineEnd;
    channel->WindowEnd = &windowEnd;
    engineEnd.m_impl->Channel = channel;
    windowEnd.m_impl->Channel = channel;
}

bool TDataExchange::HasReceivers() const
{
    const TImpl& d = *m_impl;
    if (d.Mode != TLinkMode::Engine || !d.OnOwnThread())
        return true;
    if (d.Channel) {
        const std::lock_guard lock(d.Channel->Mutex);
        if (d.Channel->WindowEnd)
            return true;
    }
    return !d.Connections.empty();
}

bool TDataExchange::ReachesEngine() const
{
    const TImpl& d = *m_impl;
    if (d.Mode != TLinkMode::Window)
        return false;
    if (d.Channel) {
        const std::lock_guard lock(d.Channel->Mutex);
        return d.Channel->EngineEnd != nullptr;
    }
    return d.ClientReady;
}

void TDataExchange::SendToAllGuis(const QString& line)
{
    TImpl& d = *m_impl;
    const QString body = SanitizeLine(line);
    if (d.Channel && d.Mode == TLinkMode::Engine)
        d.DeliverToPeer(body);
    if (d.Mode != TLinkMode::Engine)
        return;
    if (!d.OnOwnThread())
        d.Post([&d, body] { d.WriteToAll(body.toUtf8() + kCrLf); });
    else if (d.Listening())
        d.WriteToAll(body.toUtf8() + kCrLf);
}

void TDataExchange::SendToGuiConnection(TLinkConnection connection, const QString& line)
{
    TImpl& d = *m_impl;
    const QString body = SanitizeLine(line);
    // In process there is one window end, which receives everything.
    if (d.Channel && d.Mode == TLinkMode::Engine && connection == kNoLinkConnection)
        d.DeliverToPeer(body);
    if (d.Mode != TLinkMode::Engine || connection == kNoLinkConnection)
        return;
    if (!d.OnOwnThread())
        d.Post([&d, connection, body] { d.WriteToConnection(connection, body.toUtf8() + kCrLf); });
    else
        d.WriteToConnection(connection, body.toUtf8() + kCrLf);
}

void TDataExchange::SendBlockToAllGuis(const QByteArray& lines)
{
    TImpl& d = *m_impl;
    if (d.Mode != TLinkMode::Engine)
        return;
    if (d.Channel)
        d.DeliverBlockToPeer(lines);
    d.WriteToAll(lines, true);
}

void TDataExchange::SendBlockToGuiConnection(TLinkConnection connection, const QByteArray& lines)
{
    TImpl& d = *m_impl;
    if (d.Mode != TLinkMode::Engine)
        return;
    // In process there is one window end, which receives everything.
    if (connection == kNoLinkConnection) {
        if (d.Channel)
            d.DeliverBlockToPeer(lines);
        return;
    }
    d.WriteToConnection(connection, lines, true);
}

void TDataExchange::SendToEngine(const QString& line)
{
    TImpl& d = *m_impl;
    const QString body = SanitizeLine(line);
    if (d.Mode != TLinkMode::Window)
        return;
    if (d.Channel)
        d.DeliverToPeer(body);
    if (!d.OnOwnThread())
        d.Post([&d, body] { d.WriteToEngine(body); });
    else if (d.ClientSocket)
        d.WriteToEngine(body);
}

void TDataExchange::BroadcastLine(const QString& text)
{
    SendToAllGuis(text + QLatin1String("\r\n"));
}

} // namespace tarvo::link
