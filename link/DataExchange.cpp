// The line grammar, the dispatch of a line to its handler, and TDataExchange: the end and
// the one transport it runs on, its handlers, and its senders, which send each line the way
// that transport goes (link/DataExchangeEnd.h lists the pieces).
#include "link/DataExchangeClient.h"
#include "link/DataExchangeEnd.h"
#include "link/DataExchangeInProcess.h"
#include "link/DataExchangeServer.h"

#include <variant>

Q_LOGGING_CATEGORY(lcLink, "tarvo.link")

namespace tarvo::link {

using codec::AppendHexBytes;
using codec::HexPairAt;
using codec::ToHex;

// ---- Line grammar -------------------------------------------------------------------

bool StartsWith(QStringView command, QStringView line)
{
    // Case-sensitive, with no word boundary checked: "GetSounds" also matches a line "GetSoundsX",
    // so dispatchers must test longer words before their prefixes.
    return line.startsWith(command, Qt::CaseSensitive);
}

QString StripPrefix(const QString& line, QStringView command)
{
    // Only drops as many characters as the command has, without checking them; callers test
    // StartsWith first, and a line shorter than the command gives an empty text.
    return line.mid(command.size());
}

TParamArray SplitParams(const QString& text)
{
    // KeepEmptyParts keeps field positions stable: "1;;2" gives "1", "" and "2", so ParamInt index
    // 2 still finds "2".
    return text.split(QLatin1Char(';'), Qt::KeepEmptyParts);
}

int ParamInt(const TParamArray& params, qsizetype index, int defaultValue)
{
    if (index < 0 || index >= params.size())
        return defaultValue;
    const QString& field = params[index];
    // Only a leading "-" is accepted as a sign, so "+5" and " 5" fall back to the default.
    const qsizetype first = field.startsWith(QLatin1Char('-')) ? 1 : 0;
    // A lone "-" or an empty field has no digits and gives the default.
    if (field.size() == first)
        return defaultValue;
    for (qsizetype i = first; i < field.size(); ++i) {
        if (field[i] < QLatin1Char('0') || field[i] > QLatin1Char('9'))
            return defaultValue;
    }
    bool ok = false;
    const int value = field.toInt(&ok, 10);
    // The digit scan accepts any length, so toInt's ok flag catches values past the int range:
    // "99999999999" gives the default, while "007" gives 7.
    return ok ? value : defaultValue;
}

QString FormatZFields(quint16 objectNumber, std::span<const std::uint8_t> bytes)
{
    // With four object digits first, "1234" plus the byte 0x0A makes "12340A".
    std::string text = ToHex(objectNumber, 4);
    AppendHexBytes(text, bytes.data(), bytes.size());
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

std::optional<TZFields> ParseZFields(QStringView fieldText)
{
    // Needs 4 object digits plus whole pairs: length 4 gives an empty payload, and length 7 is
    // rejected before any digit is looked at.
    if (fieldText.size() < 4 || (fieldText.size() - 4) % 2 != 0)
        return std::nullopt;
    const QByteArray latin = fieldText.toLatin1();
    const std::string_view text(latin.constData(), static_cast<std::size_t>(latin.size()));
    for (std::size_t i = 0; i < 4; ++i) {
        if (HexDigitValue(text[i]) < 0)
            return std::nullopt;
    }
    TZFields fields;
    // The object digits are kept as text, not converted, so their case survives: "00a1FF02" keeps
    // "00a1" and yields the bytes 0xFF and 0x02.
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
    // Only one trailing CR LF is cut; "A\r\nB\r\n" becomes "A  B", and a lone trailing LF turns
    // into a blank.
    if (line.endsWith(QLatin1String("\r\n")))
        line.chop(2);
    for (QChar& c : line) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0))
            c = QLatin1Char(' ');
    }
    return line;
}


// ---- Link ends ---------------------------------------------------------------------

void TLinkEnd::DispatchWindowLine(TLinkConnection connection, const QString& line) const
{
    // Empty lines and lines arriving before a handler is set are dropped here, never queued.
    if (!line.isEmpty() && GuiHandler)
        GuiHandler(connection, line);
}

void TLinkEnd::DispatchEngineLine(const QString& line) const
{
    if (!line.isEmpty() && EngineHandler)
        EngineHandler(line);
}

// The end, and the one transport it runs on: none until ConnectInProcess, ActivateLinkServer
// (once it listens) or StartClient gives it one, which it keeps from then on, so that no
// call posted to the end outlives the transport it was posted for. Another is refused.
struct TDataExchange::TImpl {
    TLinkEnd End;
    // monostate means no transport yet; once another alternative is set it is only replaced by the
    // destructor, or by ActivateLinkServer when listening fails.
    std::variant<std::monostate, TInProcessEnd, TLinkServer, TLinkClient> Transport;

    TImpl(TDataExchange* self, TLinkMode mode) : End(self, mode) {}

    template <class T>
    T* Get()
    {
        return std::get_if<T>(&Transport);
    }
    template <class T>
    const T* Get() const
    {
        return std::get_if<T>(&Transport);
    }

    // The transport of kind T: the one the end runs on, or a new one when it has none yet.
    // Null, and said in the log, when the end runs on another.
    template <class T>
    T* Take(const char* what)
    {
        if (std::holds_alternative<std::monostate>(Transport))
            return &Transport.template emplace<T>(End);
        if (T* transport = Get<T>())
            return transport;
        qCWarning(lcLink, "%s refused: this end of the link runs on another transport", what);
        return nullptr;
    }
};

TDataExchange::TDataExchange(TLinkMode mode, QObject* parent)
    : QObject(parent), m_impl(std::make_unique<TImpl>(this, mode))
{
}

TDataExchange::~TDataExchange()
{
    // The transport goes first: an in-process end leaves its channel, a server or a client
    // ends its sockets and timers before the end their handlers use.
    m_impl->Transport.emplace<std::monostate>();
}

void TDataExchange::SetGuiCommandHandler(TGuiCommandHandler handler)
{
    m_impl->End.GuiHandler = std::move(handler);
}

void TDataExchange::SetEngineMessageHandler(TEngineMessageHandler handler)
{
    m_impl->End.EngineHandler = std::move(handler);
}

void TDataExchange::SetLimits(const TLinkLimits& limits)
{
    m_impl->End.Limits = limits;
}

void TDataExchange::ConnectInProcess(TDataExchange& engineEnd, TDataExchange& windowEnd)
{
    TImpl& engine = *engineEnd.m_impl;
    TImpl& window = *windowEnd.m_impl;
    // Both ends must be free, so pairing an end twice is refused and leaves both ends as they
    // were.
    if (!std::holds_alternative<std::monostate>(engine.Transport) ||
        !std::holds_alternative<std::monostate>(window.Transport)) {
        qCWarning(lcLink, "pairing in process refused: an end of the link runs on a transport already");
        return;
    }
    auto channel = std::make_shared<TInProcessChannel>();
    // Each end's transport is written into the shared channel so it can reach its peer; those
    // addresses stay valid only because a set transport is not replaced while its end lives.
    channel->EngineEnd = &engine.Transport.emplace<TInProcessEnd>(engine.End, channel);
    channel->WindowEnd = &window.Transport.emplace<TInProcessEnd>(window.End, channel);
}

bool TDataExchange::ActivateLinkServer(quint16 port, const QByteArray& cookie, QString* error)
{
    TImpl& d = *m_impl;
    // If this end already runs a server, Take returns it, so a second call activates that same
    // server again.
    TLinkServer* server = d.Take<TLinkServer>("listening for panels");
    if (!server) {
        if (error)
            *error = QStringLiteral("this end of the link runs on another transport");
        return false;
    }
    if (server->Activate(port, cookie, error))
        return true;
    // A server that does not listen is no transport: the end stays as it was.
    d.Transport.emplace<std::monostate>();
    return false;
}

quint16 TDataExchange::ServerPort() const
{
    const TLinkServer* server = m_impl->Get<TLinkServer>();
    // 0 also means this end has no server, not only a server without a port.
    return server ? server->Port() : 0;
}

int TDataExchange::ConnectionCount() const
{
    const TLinkServer* server = m_impl->Get<TLinkServer>();
    return server ? server->ConnectionCount() : 0;
}

quint64 TDataExchange::PanelTurn() const
{
    const TLinkServer* server = m_impl->Get<TLinkServer>();
    return server ? server->PanelTurn() : 0;
}

bool TDataExchange::HasReceivers() const
{
    const TImpl& d = *m_impl;
    // Window ends, and calls from another thread, always answer true; only the engine thread asks
    // its transport.
    if (d.End.Mode != TLinkMode::Engine || !d.End.OnOwnThread())
        return true;
    if (const TInProcessEnd* inProcess = d.Get<TInProcessEnd>())
        return inProcess->HasPeer();
    const TLinkServer* server = d.Get<TLinkServer>();
    // A client, or no transport at all, counts as no receiver here.
    return server && server->ConnectionCount() > 0;
}

void TDataExchange::StartClient(quint16 port, TCookieReader readCookie)
{
    TImpl& d = *m_impl;
    if (!d.End.OnOwnThread()) {
        // The transport is only taken on the end's own thread, so the variant is changed on one
        // thread only; the reader moves into the posted call.
        d.End.Post([this, port, readCookie = std::move(readCookie)]() mutable {
            StartClient(port, std::move(readCookie));
        });
        return;
    }
    if (TLinkClient* client = d.Take<TLinkClient>("connecting to the service"))
        client->Start(port, std::move(readCookie));
}

void TDataExchange::StopClient()
{
    TImpl& d = *m_impl;
    if (!d.End.OnOwnThread()) {
        d.End.Post([this] { StopClient(); });
        return;
    }
    // Get rather than Take: stopping an end without a client does nothing and claims no transport.
    if (TLinkClient* client = d.Get<TLinkClient>())
        client->Stop();
}

bool TDataExchange::IsClientConnected() const
{
    const TLinkClient* client = m_impl->Get<TLinkClient>();
    // False when the end runs no client, e.g. in process, where ReachesEngine asks the peer
    // instead.
    return client && client->IsReady();
}

int TDataExchange::ConnectAttempts() const
{
    const TLinkClient* client = m_impl->Get<TLinkClient>();
    return client ? client->AttemptCount() : 0;
}

bool TDataExchange::ReachesEngine() const
{
    const TImpl& d = *m_impl;
    if (d.End.Mode != TLinkMode::Window)
        return false;
    if (const TInProcessEnd* inProcess = d.Get<TInProcessEnd>())
        return inProcess->HasPeer();
    return IsClientConnected();
}

void TDataExchange::SendToAllGuis(const QString& line)
{
    TImpl& d = *m_impl;
    // The line is cleaned once, before any branch, so the posted copy and the direct write carry
    // the same text.
    const QString body = SanitizeLine(line);
    if (d.End.Mode != TLinkMode::Engine)
        return;
    if (TInProcessEnd* inProcess = d.Get<TInProcessEnd>()) {
        inProcess->DeliverToPeer(body);
    } else if (TLinkServer* server = d.Get<TLinkServer>()) {
        if (!d.End.OnOwnThread())
            d.End.Post([server, body] { server->WriteToAll(body.toUtf8() + kCrLf); });
        else
            server->WriteToAll(body.toUtf8() + kCrLf);
    }
}

void TDataExchange::SendToGuiConnection(TLinkConnection connection, const QString& line)
{
    TImpl& d = *m_impl;
    const QString body = SanitizeLine(line);
    if (d.End.Mode != TLinkMode::Engine)
        return;
    // In process there is one window end, which receives everything.
    if (connection == kNoLinkConnection) {
        if (TInProcessEnd* inProcess = d.Get<TInProcessEnd>())
            inProcess->DeliverToPeer(body);
        return;
    }
    // A real connection number on an in-process end reaches no one.
    if (TLinkServer* server = d.Get<TLinkServer>()) {
        if (!d.End.OnOwnThread())
            d.End.Post([server, connection, body] { server->WriteToConnection(connection, body.toUtf8() + kCrLf); });
        else
            server->WriteToConnection(connection, body.toUtf8() + kCrLf);
    }
}

void TDataExchange::SendBlockToAllGuis(const QByteArray& lines)
{
    TImpl& d = *m_impl;
    if (d.End.Mode != TLinkMode::Engine)
        return;
    // Blocks are neither cleaned nor given CR LF: the caller's lines already end in CR LF, and no
    // posting is done because blocks come only from the end's own thread.
    if (TInProcessEnd* inProcess = d.Get<TInProcessEnd>())
        inProcess->DeliverBlockToPeer(lines);
    else if (TLinkServer* server = d.Get<TLinkServer>())
        server->WriteToAll(lines, true);
}

void TDataExchange::SendBlockToGuiConnection(TLinkConnection connection, const QByteArray& lines)
{
    TImpl& d = *m_impl;
    if (d.End.Mode != TLinkMode::Engine)
        return;
    // In process there is one window end, which receives everything.
    if (connection == kNoLinkConnection) {
        if (TInProcessEnd* inProcess = d.Get<TInProcessEnd>())
            inProcess->DeliverBlockToPeer(lines);
        return;
    }
    if (TLinkServer* server = d.Get<TLinkServer>())
        server->WriteToConnection(connection, lines, true);
}

void TDataExchange::SendToEngine(const QString& line)
{
    TImpl& d = *m_impl;
    const QString body = SanitizeLine(line);
    if (d.End.Mode != TLinkMode::Window)
        return;
    if (TInProcessEnd* inProcess = d.Get<TInProcessEnd>()) {
        inProcess->DeliverToPeer(body);
    } else if (TLinkClient* client = d.Get<TLinkClient>()) {
        if (!d.End.OnOwnThread())
            d.End.Post([client, body] { client->WriteToEngine(body); });
        else
            client->WriteToEngine(body);
    }
}

void TDataExchange::BroadcastLine(const QString& text)
{
    // SanitizeLine cuts this CR LF again, so "abc" travels as "abc"; a text already ending in CR
    // LF becomes "abc" followed by two blanks, because that inner CR LF is blanked.
    SendToAllGuis(text + QLatin1String("\r\n"));
}

} // namespace tarvo::link
