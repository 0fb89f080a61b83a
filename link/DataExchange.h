// The command-line link between the engine and the windows: one text line per message,
// a command word, then (for commands with fields) "=" and ";"-separated fields, ended by
// CR LF. "SetSettings", "StartGSMModem" and "StopGSMModem" take their fields right after
// the word; "ZSnd=" and "ZRcv=" carry 4 hexadecimal digits of object number followed
// directly by the payload bytes as upper-case digit pairs. Lines are matched by
// case-sensitive prefix in the dispatchers' fixed order.
//
// TDataExchange is one end of the link, in one of three transports:
//  - in process (standalone receiver): the engine end and the window end post each line to
//    the other end's thread, in order, and share no objects;
//  - server (tarvo-service): the engine end listens on 127.0.0.1 (port 8759) for any
//    number of panels, each authenticated by the link cookie (LinkAuth.h);
//  - client (tarvo-panel): the window end connects to the service, reconnects by itself
//    and asks for the summaries, object list, settings and sounds on every connection.
// An end runs on one transport, the first it is given, and keeps it. Every end lives on one
// thread (the engine thread or the window thread); its send operations may be called from
// any thread and are carried to that thread in order.
#pragma once

#include "codec/DataTypes.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace tarvo::link {

// ---- Line grammar -------------------------------------------------------------------

using TParamArray = QStringList;

constexpr quint16 kDefaultLinkPort = 8759;

// True when the line begins with the command word, compared case-sensitively.
bool StartsWith(QStringView command, QStringView line);

// The characters after the command word (empty when none).
QString StripPrefix(const QString& line, QStringView command);

// The ";"-separated fields of a field text: n separators give n + 1 fields, empty ones
// included; a text without ";" is one field (also when empty).
TParamArray SplitParams(const QString& text);

// Field `index` as a decimal number; `defaultValue` when the field is missing or not a
// decimal number (an optional "-" and digits only, within the range of int).
int ParamInt(const TParamArray& params, qsizetype index, int defaultValue);

// The field text of a "ZSnd=" / "ZRcv=" line: the object number as 4 hexadecimal digits,
// then each byte as 2 digits.
QString FormatZFields(quint16 objectNumber, std::span<const std::uint8_t> bytes);

struct TZFields {
    QString ObjectNumber; // the 4 hexadecimal digits as they came
    codec::TByteArray Bytes;
};

// Parses the field text of a "ZSnd=" / "ZRcv=" line; no value when the object number is
// not 4 hexadecimal digits or the payload is not whole hexadecimal digit pairs.
std::optional<TZFields> ParseZFields(QStringView fieldText);

// The line as it travels: a trailing CR LF removed, and every CR, LF and NUL inside
// replaced by a blank, so no field can end a line early or inject another one.
QString SanitizeLine(QString line);

// ---- Link ends ---------------------------------------------------------------------

enum class TLinkMode : quint8 { Window = 0, Engine = 1 };

// Names the panel connection a command came on; kNoLinkConnection in process.
using TLinkConnection = quint64;
constexpr TLinkConnection kNoLinkConnection = 0;

// Connections to the service's link server that await their handshake at once: at most
// kMaxPendingHandshakes, and kMaxPendingHandshakesAboveShare once the descriptors of the
// panel link's share (platform/Limits.h) are all taken, by devices say. A panel proves the
// cookie within moments of connecting, so when a new connection finds the most waiting,
// those that have waited longest are closed to make room for it: a local process that
// opens connections and never proves the cookie holds no more descriptors than that, and
// a panel still gets through.
constexpr std::size_t kMaxPendingHandshakes = 64;
constexpr std::size_t kMaxPendingHandshakesAboveShare = 8;

struct TLinkLimits {
    qsizetype MaxLineLength = 256 * 1024;          // longer lines close the connection
    // What a panel has not read yet. While it holds ServeBelowBytes or more, its further
    // lines wait until it has read below that again: a slow reader slows only itself.
    // With more than MaxPendingBytes, not counting the rest of the last block sent to it
    // (an object list, about 1 MB for 10 000 objects), it is dropped: it does not read
    // while broadcasts keep coming, and it will connect and ask again. The window end
    // drops its link likewise when the service leaves more than MaxPendingBytes unread.
    qint64 ServeBelowBytes = 1024 * 1024;
    qint64 MaxPendingBytes = 8 * 1024 * 1024;
    int HandshakeTimeoutMs = 5000;
    int ConnectTimeoutMs = 500;
    int ReconnectDelayMs = 1000;
};

class TDataExchange : public QObject {
    Q_OBJECT

public:
    // The engine dispatcher: a window's line without CR LF, and the panel it came from.
    using TGuiCommandHandler = std::function<void(TLinkConnection connection, const QString& line)>;
    // The window dispatcher: an engine line without CR LF.
    using TEngineMessageHandler = std::function<void(const QString& line)>;
    // Reads the link cookie afresh for every connection attempt of a panel.
    using TCookieReader = std::function<std::optional<QByteArray>()>;

    explicit TDataExchange(TLinkMode mode, QObject* parent = nullptr);
    ~TDataExchange() override;

    // Handlers are set before the end is connected and not changed afterwards. They run
    // on the end's own thread, one line at a time, in arrival order.
    void SetGuiCommandHandler(TGuiCommandHandler handler);
    void SetEngineMessageHandler(TEngineMessageHandler handler);
    void SetLimits(const TLinkLimits& limits);

    // Standalone receiver: pairs an engine end with a window end in this process.
    static void ConnectInProcess(TDataExchange& engineEnd, TDataExchange& windowEnd);

    // Service: listens on 127.0.0.1:`port` (0: any free port) for panels that prove
    // `cookie`. False, with `error` set and logged, when the port cannot be bound.
    bool ActivateLinkServer(quint16 port, const QByteArray& cookie, QString* error = nullptr);
    quint16 ServerPort() const;
    // Panels that have completed the handshake.
    int ConnectionCount() const;
    // Whether a line sent to all windows now reaches anyone: the window end in process, or a
    // panel connection (called on another thread, the answer is yes).
    bool HasReceivers() const;

    // Panel: connects to 127.0.0.1:`port` and keeps reconnecting until StopClient.
    void StartClient(quint16 port, TCookieReader readCookie);
    void StopClient();
    bool IsClientConnected() const;
    int ConnectAttempts() const;
    // Window end: whether a line sent now reaches an engine (the one in process, or the
    // service once the handshake is done); a line sent otherwise is lost.
    bool ReachesEngine() const;

    // Senders take the whole line, CR LF included; the link never queues a line for a
    // later connection or retries it: a line that cannot be delivered now is lost.
    void SendToAllGuis(const QString& line);
    void SendToGuiConnection(TLinkConnection connection, const QString& line);
    // A block of whole lines, each ended by CR LF and holding no CR, LF or NUL of its own
    // (the object list), sent as one: no other line comes between its lines. Its bytes are
    // shared by every panel it goes to, not copied. On the end's own thread only.
    void SendBlockToAllGuis(const QByteArray& lines);
    void SendBlockToGuiConnection(TLinkConnection connection, const QByteArray& lines);
    // Engine end: the number of the turn of the event loop in which the panels' lines are
    // being handled now, counted from 1; 0 outside one (and in process). Within one turn
    // nothing but panels' lines runs on the engine thread.
    quint64 PanelTurn() const;
    void SendToEngine(const QString& line);
    // Appends CR LF and sends to every window end.
    void BroadcastLine(const QString& text);

signals:
    // Window end: the link to the engine is up (after the handshake) or lost.
    void ClientConnected();
    void ClientDisconnected();
    // Window end: why the link cannot be made (the service is away, it refused the cookie,
    // there is no cookie to prove); once per reason until the link is up again.
    void ClientProblem(const QString& reason);
    // Engine end: a panel's connection that had proved the cookie has ended (closed or
    // dropped); no line of it comes after this. A connection refused before that never
    // reached the engine and is not told of.
    void GuiConnectionClosed(tarvo::link::TLinkConnection connection);

private:
    struct TImpl; // the end and its transport (DataExchange.cpp)
    std::unique_ptr<TImpl> m_impl;
};

} // namespace tarvo::link
