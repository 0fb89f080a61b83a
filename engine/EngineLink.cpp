/*
 * The engine end of the window link. Each line a window sends reaches ProcessGuiCommand, which
 * Dispatch routes by its prefix to settings changes, listener and modem switches, forwarding,
 * object removal and the talk between a window and a device. The answers and broadcasts are also
 * formatted here: the object list, all settings, sounds, summaries and ZRcv lines of device bytes.
 * m_talkers records which window configures or talks to which object and decides the refusals. The
 * object list is cached per value of m_link.PanelTurn() and dropped by every line that may change
 * an object. The constructor hooks this object into the link and the engine, and the destructor
 * unhooks it.
 */
#include "engine/EngineLink.h"

#include "engine/EngineLog.h"
#include "codec/FieldBounds.h"
#include "codec/FrameHeader.h"
#include "codec/HexText.h"
#include "codec/RemoteControlFrame.h"
#include "link/RemoteControlHandler.h"
#include "link/LinkFields.h"
#include "link/OptionsPassword.h"
#include "link/SettingsRules.h"
#include "link/WindowLink.h"

#include <QLoggingCategory>

#include <charconv>
#include <chrono>
#include <cmath>
#include <iterator>

// Refused settings lines are logged under this category, each with the command, the failing field
// and the reason.
Q_LOGGING_CATEGORY(lcSettingsLines, "tarvo.settings")

namespace tarvo::engine {

// The engine end speaks the link's whole grammar.
using namespace link;
using namespace link::linkfields;

namespace {

// The 6 serial fields from `first` on, once the line's rules have passed them.
TSerialSettings SerialOf(const TParamArray& fields, qsizetype first)
{
    // Fields in the order port, baud rate, parity, stop bits, data bits, flow control; a number
    // that cannot be read gets ParamInt's fallback of 0. With first = 0 it reads fields 0 to 5.
    TSerialSettings s;
    s.Port = fields.value(first);
    s.BaudRate = ParamInt(fields, first + 1, 0);
    s.Parity = ParamInt(fields, first + 2, 0);
    s.StopBits = ParamInt(fields, first + 3, 0);
    s.DataBits = ParamInt(fields, first + 4, 0);
    s.FlowControl = ParamInt(fields, first + 5, 0);
    return s;
}

// The modem fields of "StartGSMModem"/"StopGSMModem": the 6 serial fields, then the
// modem type; taken only when all 7 are there.
void ApplyModemFields(TSettings& s, const TParamArray& f)
{
    // A line of 6 or 8 fields leaves both the modem port and the modem type as they are. Field 6
    // is the type, fields 0-5 the serial settings.
    if (f.size() != 7)
        return;
    s.General.ModemType = ParamInt(f, 6, 0);
    s.Modem.Port = SerialOf(f, 0);
}

// How often the frames that reached no window are counted in the log.
constexpr std::chrono::minutes kDroppedFrameLogInterval{1};

bool IsDeviceInfoReply(const codec::TByteArray& frame)
{
    // A frame of fewer than 2 bytes is never taken as a reply; the type byte must be the
    // remote-control type and the second byte the query kind.
    return frame.size() >= 2 && frame[0] == codec::kFrameTypeRemoteControl && frame[1] == codec::kRemoteKindQuery;
}

QString ZRcvLine(const std::string& objectId, const codec::TByteArray& bytes)
{
    // With no bytes the line is "ZRcv=" and the object number alone, which the callers below send
    // to tell a window that the object is gone or cannot be reached for it.
    std::string hex;
    codec::AppendHexBytes(hex, bytes.data(), bytes.size());
    return QStringLiteral("ZRcv=") + ObjectNumberHex(objectId) +
           QString::fromLatin1(hex.data(), static_cast<qsizetype>(hex.size()));
}

bool IsOn(const QString& flag)
{
    // Only the exact text "1" is on: "true", " 1" or an empty field all count as off.
    return flag == QLatin1String("1");
}


// The windows' lines that change no object (by the dispatcher's first prefix match).
bool ChangesNoObject(const QString& line)
{
    // ProcessGuiCommand uses this to decide whether the cached object list may be kept; a line
    // matching none of these prefixes drops it.
    for (const QStringView command : {u"RefreshAllSummarys", u"GetObjectList", u"SetDeviceStates", u"GetAllSettings",
                                      u"GetMovrentModemStatus", u"GetSounds"}) {
        if (StartsWith(command, line))
            return true;
    }
    return false;
}

} // namespace

qint64 LinkSeconds(double dateTime)
{
    // A zero date means "never". Otherwise the days since kDaysTo1970, with their fraction, become
    // rounded seconds: kDaysTo1970 + 1.5 gives 1.5 × 86400 = 129600.
    if (dateTime == 0)
        return kSecondsNever;
    return static_cast<qint64>(std::llround((dateTime - kDaysTo1970) * 86400.0));
}

namespace {

// An object's text (UTF-8, as every text of an object is kept) as a link field: without
// what could end a line, split a field or reach a terminal as a command; a byte that is no
// part of a UTF-8 character goes as U+FFFD, so the line stays UTF-8.
void AppendField(std::string& out, const std::string& text)
{
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    // The text is walked one UTF-8 character at a time. A byte that starts no valid character is
    // replaced and skipped by itself alone, so the next byte gets its own chance to start a
    // character.
    for (std::size_t at = 0; at < text.size();) {
        const codec::TUtf8Character c = codec::FirstUtf8Character(std::string_view(text).substr(at));
        if (c.Length == 0) {
            out += kReplacement;
            ++at;
            continue;
        }
        // A ';' or a control character is dropped rather than replaced: "a;b\n" goes out as "ab".
        if (c.Value != U';' && !codec::IsControlCharacter(c.Value))
            out.append(text, at, c.Length);
        at += c.Length;
    }
}

void AppendNumber(std::string& out, qint64 value)
{
    // 24 characters hold any qint64 in decimal, whose longest form with its sign is 20.
    char digits[24];
    const char* end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
}

// The "AddObject=" line of an object in UTF-8, as it travels. The object list is made of
// these, so they are built as bytes, without a text per field.
void AppendAddObject(std::string& out, const codec::TMyObject& o)
{
    // Twelve fields separated by ';', with none after the last: ObjectID, IP, phone number, the
    // two last times in seconds, state, the two ping intervals, path, device type, version and
    // IMEI.
    out += "AddObject=";
    for (const std::string* text : {&o.ObjectID, &o.IP, &o.PhoneNumber}) {
        AppendField(out, *text);
        out += ';';
    }
    for (const qint64 number : {LinkSeconds(o.LastGPRSTime), LinkSeconds(o.LastGSMTime), qint64{o.State},
                                qint64{o.GPRSPingInterval}, qint64{o.GSMPingInterval}}) {
        AppendNumber(out, number);
        out += ';';
    }
    AppendField(out, o.Path);
    out += ';';
    AppendNumber(out, o.DeviceType);
    out += ';';
    AppendField(out, o.DeviceVer);
    out += ';';
    AppendField(out, o.DeviceIMEI);
}

QString FromUtf8(const std::string& bytes)
{
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

} // namespace

QString FormatAddObject(const codec::TMyObject& o)
{
    // The line is built as UTF-8 bytes and turned into a QString once. AppendField keeps only
    // whole characters, so the conversion meets no broken sequence.
    std::string line;
    AppendAddObject(line, o);
    return FromUtf8(line);
}

QString FormatAllSettings(const TSettings& s, const TForwarder& forwarder, bool modemOpen)
{
    // The field positions, numbered on the right, are the line's meaning: putting a field in
    // between shifts every later one. SetSettings reads its own, different layout.
    const TMessageReceivingSettings& mr = s.MessageReceiving;
    const auto code = [&](TInternalEvent e) { return mr.EventCode(e); };
    using E = TInternalEvent;
    QStringList f = SerialFields(s.ExternalCOM.Port);                                  // 0-5
    f << Flag(forwarder.ExternalCOMIsOpen()) << s.General.OptPassword;                 // 6, 7
    f << SerialFields(s.Modem.Port) << Flag(modemOpen);                                // 8-14
    f << QString::number(mr.GPRSLastSignal) << QString::number(mr.GSMLastSignal)        // 15, 16
      << QString::number(mr.GPRSRecoveryCount) << QString::number(mr.GSMRecoveryCount) // 17, 18
      << s.ExternalTCP.Host << QString::number(s.ExternalTCP.Port)                     // 19, 20
      << Flag(s.ExternalTCP.Reconnect)                                                 // 21
      << QString::number(s.ExternalCOM.HeartbeatIntervalMs) << Flag(forwarder.ComHeartbeatActive()) // 22, 23
      << QString::number(mr.PingTimeMultiplier) << QString::number(mr.PingTimeError)   // 24, 25
      << Flag(mr.CloseConnections) << mr.Password << code(E::ConfigMode)               // 26-28
      << s.Identifiers.ReceiverNr << s.Identifiers.LineNr                              // 29, 30
      << Flag(s.UDPInfo.Started) << QString::number(s.UDPInfo.Port)                    // 31, 32
      << Flag(s.TCPInfo.Started) << QString::number(s.TCPInfo.Port)                    // 33, 34
      << code(E::GPRSdeviceLost) << code(E::GPRSdeviceRestored)                        // 35, 36
      << code(E::GSMdeviceLost) << code(E::GSMdeviceRestored)                          // 37, 38
      << QString::number(s.General.ModemType) << Switches(mr)                          // 39, 40
      << code(E::GSMmodemDisconnected) << code(E::GSMmodemConnected)                   // 41, 42
      << code(E::GSMmodemOffline) << code(E::GSMmodemOnline)                           // 43, 44
      << s.Identifiers.ObjectNr << code(E::GSMdeviceMode)                              // 45, 46
      << Flag(mr.RemoveAllObjectsOnStart) << Flag(mr.RemoveAllObjectsOnStartOnce)      // 47, 48
      << QString::number(s.ExternalTCP.HeartbeatIntervalMs) << Flag(forwarder.TcpHeartbeatActive()) // 49, 50
      << code(E::ConnectionTrouble) << code(E::ConnectionRestore)                      // 51, 52
      << QString::number(mr.GSMPingTimeMultiplier) << QString::number(mr.GSMPingTimeError); // 53, 54
    // Fields are joined as they are: a ';' inside a text field such as a host or a password would
    // split it.
    return QStringLiteral("AllSettings=") + f.join(QLatin1Char(';'));
}

QString FormatSounds(const TSoundSettings& s, const TSoundState& state)
{
    return QStringLiteral("Sounds=") + SoundFields(s, state).join(QLatin1Char(';'));
}

// The counted log reports the frames RelayFrame could not deliver as one line per interval with
// their count, not one line per frame.
TEngineLink::TEngineLink(TDataExchange& link, TMainDataModule& engine)
    : m_link(link)
    , m_engine(engine)
    , m_droppedFrames(kDroppedFrameLogInterval, [](std::uint64_t count, std::chrono::milliseconds elapsed) {
        qCWarning(lcConfiguration, "%llu more device frames of type 2 or 7 dropped in the last %lld s",
                  static_cast<unsigned long long>(count), platform::TCountedLog::Seconds(elapsed));
    })
{
    // Every line from any window reaches ProcessGuiCommand, and SetLines makes this object the
    // engine's outlet for what it reports.
    m_link.SetGuiCommandHandler(
        [this](TLinkConnection connection, const QString& line) { ProcessGuiCommand(connection, line); });
    m_engine.SetLines(this);
    // The connection's context object is m_link, not this, so Qt would not break it when this
    // object dies; the destructor disconnects it by the handle kept here.
    m_panelGone = QObject::connect(&m_link, &TDataExchange::GuiConnectionClosed, &m_link,
                                   [this](TLinkConnection connection) { PanelGone(connection); });
}

TEngineLink::~TEngineLink()
{
    // Neither the engine nor the link end may reach this object once it is gone.
    m_engine.SetLines(nullptr);
    m_link.SetGuiCommandHandler({});
    QObject::disconnect(m_panelGone);
}

void TEngineLink::Send(TLinkConnection connection, const QString& line)
{
    // In process there is one window end: replies go to it like everything else.
    if (connection == kNoLinkConnection)
        m_link.SendToAllGuis(line + QStringLiteral("\r\n"));
    else
        m_link.SendToGuiConnection(connection, line + QStringLiteral("\r\n"));
}

void TEngineLink::ProcessGuiCommand(TLinkConnection connection, const QString& line)
{
    // Lines such as "RemoveObject=5" may change the objects, so the cache is dropped before the
    // line is handled and again after it.
    const bool keepsObjects = ChangesNoObject(line);
    if (!keepsObjects)
        m_objectListTurn = 0;
    Dispatch(connection, line);
    if (!keepsObjects)
        m_objectListTurn = 0; // also a list built while it was handled
}

// A stop of the device listeners may bring the port the operator changed while switching
// them off; without one the port stays. False when the port is refused.
bool TEngineLink::TakeStopPort(TLinkConnection connection, const QString& line, QStringView command,
                               const TLineRules& rules, TTCPConnectionInfo& info)
{
    // A bare "StopModemServer" with no '=' keeps the port and lets the stop go on.
    if (!line.startsWith(command))
        return true;
    const QString port = StripPrefix(line, command);
    // The rest after the '=' is checked as a single field. On refusal the caller returns before
    // clearing Started, so the listeners stay as they were.
    if (Refused(connection, rules, TParamArray{port}))
        return false;
    // "StopModemServer=5000" stores port 5000 before the listeners are stopped.
    info.Port = port.toInt();
    return true;
}

void TEngineLink::Dispatch(TLinkConnection connection, const QString& line)
{
    // The prefixes are tried in order and the first match wins; a line matching none is ignored
    // without an answer. Every branch that changes settings checks its fields first and changes
    // nothing when they are refused.
    TSettings& s = m_engine.Settings();
    TSettingsStore& store = m_engine.Store();
    const auto is = [&](QStringView command) { return StartsWith(command, line); };
    const auto rest = [&](QStringView command) { return StripPrefix(line, command); };

    if (is(u"RefreshAllSummarys")) {
        SendSummary(connection);
    } else if (is(u"RemoveObject=")) {
        RemoveObject(connection, rest(u"RemoveObject="));
    } else if (is(u"RemoveAllObjects")) {
        RemoveAllObjects(connection);
    } else if (is(u"GetObjectList")) {
        SendObjectList(connection);
    } else if (is(u"StartModemServer=")) {
        // Here the whole rest is one field, not split at ';'.
        const TParamArray f{rest(u"StartModemServer=")};
        if (Refused(connection, kStartModemServerRules, f))
            return;
        s.TCPInfo.Started = true;
        s.TCPInfo.Port = f[0].toInt();
        m_engine.StartTCPServers(true);
    } else if (is(u"StopModemServer")) {
        if (!TakeStopPort(connection, line, u"StopModemServer=", kStopModemServerRules, s.TCPInfo))
            return;
        s.TCPInfo.Started = false;
        m_engine.StopTCPServers(false, true);
    } else if (is(u"StartUDPServer=")) {
        const TParamArray f{rest(u"StartUDPServer=")};
        if (Refused(connection, kStartUDPServerRules, f))
            return;
        s.UDPInfo.Started = true;
        s.UDPInfo.Port = f[0].toInt();
        m_engine.StartUDPServers(true);
    } else if (is(u"StopUDPServer")) {
        if (!TakeStopPort(connection, line, u"StopUDPServer=", kStopUDPServerRules, s.UDPInfo))
            return;
        s.UDPInfo.Started = false;
        m_engine.StopUDPServers(true);
    } else if (is(u"SetIdentifiers=")) {
        // SetIdentifiers takes 3 or 4 fields, the fourth being the object number.
        const TParamArray f = SplitParams(rest(u"SetIdentifiers="));
        if (Refused(connection, kSetIdentifiersRules, f))
            return;
        TIdentifierSettings& ids = s.Identifiers;
        // Hexadecimal texts go into the forwarded lines in upper case.
        ids.ReceiverNr = f[0].toUpper();
        ids.LineNr = f[1].toUpper();
        ids.Classificator = f[2];
        if (f.size() >= 4)
            ids.ObjectNr = QString::number(f[3].toLongLong());
        store.SaveIdentifierSettings();
        // The echo carries as many fields as the request: 3 when no object number came, else 4.
        m_link.BroadcastLine(QStringLiteral("SetIdentifiers=") +
                             QStringList{ids.ReceiverNr, ids.LineNr, ids.Classificator, ids.ObjectNr}
                                 .mid(0, f.size() >= 4 ? 4 : 3)
                                 .join(QLatin1Char(';')));
    } else if (is(u"DeleteComAndTCPList")) {
        m_engine.Forwarder().DeleteComAndTCPList();
    } else if (is(u"SetSettings")) {
        SetSettings(connection, SplitParams(rest(u"SetSettings")));
    } else if (is(u"SetDeviceStates")) {
        m_engine.SendStatusBar(0);
    } else if (is(u"StartGSMModem")) {
        StartGSMModem(connection, SplitParams(rest(u"StartGSMModem")));
    } else if (is(u"StopGSMModem")) {
        const TParamArray f = SplitParams(rest(u"StopGSMModem"));
        if (Refused(connection, kStopGSMModemRules, f))
            return;
        // Both modem kinds are closed whatever the configured type, and neither counts as started
        // afterwards.
        m_engine.Movrent().Close();
        m_engine.SMSModem().ClosePort();
        ApplyModemFields(s, f);
        s.Modem.WavecomStarted = s.Modem.MovrentStarted = false;
        store.SaveModemSettings(s.Modem);
    } else if (is(u"SetOptionsPassword=")) {
        const QString password = rest(u"SetOptionsPassword=");
        if (Refused(connection, kSetOptionsPasswordRules, TParamArray{password}))
            return;
        // The password travels in its stored (hashed) form; an older panel's Base64
        // form is turned into a hash on arrival.
        s.General.OptPassword = NormalizeOptionsPassword(password);
        store.SaveGeneralSettings();
        m_link.BroadcastLine(QStringLiteral("SetOptionsPassword=") + s.General.OptPassword);
    } else if (is(u"ExternalCOMPortOpen=")) {
        ExternalCOMPortOpen(connection, SplitParams(rest(u"ExternalCOMPortOpen=")));
    } else if (is(u"ExternalCOMPortClose=")) {
        ExternalCOMPortClose(connection, SplitParams(rest(u"ExternalCOMPortClose=")));
    } else if (is(u"ExternalTCPClientConnect=")) {
        const TParamArray f = SplitParams(rest(u"ExternalTCPClientConnect="));
        if (Refused(connection, kExternalTCPConnectRules, f))
            return;
        // The forwarding paths are noted before the change so the log can name what switched.
        const TForwardingPaths before = ForwardingPathsOn(s);
        s.ExternalTCP.Host = f[0];
        s.ExternalTCP.Port = f[1].toInt();
        m_engine.Forwarder().ConnectExternalTCP();
        store.SaveExternalTCPSettings();
        LogForwardingSwitched(m_engine, before);
    } else if (is(u"ExternalTCPClientDisconnect=")) {
        const TParamArray f = SplitParams(rest(u"ExternalTCPClientDisconnect="));
        if (Refused(connection, kExternalTCPDisconnectRules, f))
            return;
        // The operator's own disconnect switches forwarding off; it is no drop.
        const TForwardingPaths before = ForwardingPathsOn(s);
        m_engine.Forwarder().DisconnectExternalTCP();
        LogForwardingSwitched(m_engine, before); // naming the peer it was forwarding to
        s.ExternalTCP.Host = f[0];
        s.ExternalTCP.Port = f[1].toInt();
        store.SaveExternalTCPSettings();
    } else if (is(u"GetAllSettings")) {
        BroadcastAllSettings();
        // A window that comes up learns why there is no data password; the start told only the log.
        if (const QString missing = store.MissingDataPassword(); !missing.isEmpty())
            Send(connection, MessageLine(missing));
        // And, once, as it is over by then, that the start reset the supervision of the objects.
        const QString& notice = m_engine.ObjectTableNotice();
        // insert(...).second is true only the first time for this connection. PanelGone erases the
        // entry, so closed connections do not stay in the set.
        if (!notice.isEmpty() && m_toldNotice.insert(connection).second)
            Send(connection, MessageLine(notice));
    } else if (is(u"GetMovrentModemStatus")) {
        Send(connection, QStringLiteral("MovrentModemStatus=%1").arg(m_engine.LastModemStatus()));
    } else if (is(u"GetSounds")) {
        SendSounds(connection);
    } else if (is(u"SetSounds=")) {
        SetSounds(connection, SplitParams(rest(u"SetSounds=")));
    } else if (is(u"ZSnd=")) {
        ZSnd(connection, rest(u"ZSnd="));
    } else if (is(u"SetGPRS=")) {
        SetChannel(connection, rest(u"SetGPRS="), true);
    } else if (is(u"SetConf=")) {
        SetChannel(connection, rest(u"SetConf="), false);
    }
}

void TEngineLink::SetChannel(TLinkConnection connection, const QString& fieldText, bool gprs)
{
    // The object number comes as hexadecimal text and becomes the decimal text that objects are
    // looked up by: "1A" gives object "26". An empty text is ignored.
    const auto number = codec::HexTextToInt(fieldText.toLatin1().toStdString());
    if (!number || fieldText.isEmpty())
        return;
    const std::string objectId = std::to_string(*number);
    if (Refused(connection, m_talkers.Refusal(gprs ? TObjectRequest::EndConfiguring : TObjectRequest::Configure,
                                              objectId, connection)))
        return;
    // Ending configuration needs no known object, while starting it does. The object's channel is
    // set in either case, once m_talkers has not refused the request.
    if (gprs)
        m_talkers.EndConfiguring(objectId);
    else if (m_engine.Objects().Find(objectId))
        m_talkers.BeginConfiguring(objectId, connection);
    m_engine.SetObjectChannel(objectId, gprs ? codec::kStateGPRS : codec::kStateConfigMode);
}

bool TEngineLink::Refused(TLinkConnection connection, const std::optional<QString>& refusal)
{
    // A refusal with an empty text still refuses, but tells the window nothing; no refusal at all
    // lets the request go on.
    if (refusal && !refusal->isEmpty())
        Send(connection, QStringLiteral("Msg=") + *refusal);
    return refusal.has_value();
}

void TEngineLink::RemoveObject(TLinkConnection connection, const QString& fieldText)
{
    // Unlike SetGPRS and ZSnd, this object number is decimal. A field that is not a number gets -1
    // and the line is ignored.
    const int number = ParamInt({fieldText}, 0, -1);
    if (number < 0)
        return;
    const std::string objectId = std::to_string(number);
    if (Refused(connection, m_talkers.Refusal(TObjectRequest::Remove, objectId, connection)))
        return;
    // Windows hear of the object only when a removal took place.
    if (m_engine.Objects().RemoveObject(objectId))
        ObjectGone(objectId);
}

void TEngineLink::RemoveAllObjects(TLinkConnection connection)
{
    if (Refused(connection, m_talkers.RefusalOfRemoveAll(connection)))
        return;
    // Each window that was talking to an object gets an empty ZRcv line for it, which tells it
    // that the object is gone.
    m_engine.Objects().RemoveAllObjects();
    for (const auto& [objectId, window] : m_talkers.AllObjectsGone())
        Send(window, ZRcvLine(objectId, {}));
}

void TEngineLink::ObjectGone(const std::string& objectId)
{
    if (const auto window = m_talkers.ObjectGone(objectId))
        Send(*window, ZRcvLine(objectId, {}));
}

void TEngineLink::PanelGone(TLinkConnection connection)
{
    // The objects a closing window was configuring go back to the GPRS channel, so none stays in
    // configuration mode without a window.
    m_toldNotice.erase(connection);
    for (const std::string& objectId : m_talkers.WindowGone(connection))
        m_engine.SetObjectChannel(objectId, codec::kStateGPRS);
}

bool TEngineLink::Refused(TLinkConnection connection, const TLineRules& rules, const TParamArray& fields)
{
    // RefusalOfLine names the failing field and the reason, or nothing when every field passes its
    // rule.
    const auto refusal = RefusalOfLine(rules, fields);
    if (!refusal)
        return false;
    Refuse(connection, rules, refusal->Field, refusal->Text());
    return true;
}

void TEngineLink::Refuse(TLinkConnection connection, const TLineRules& rules, qsizetype field, const QString& reason)
{
    // A field below 0 leaves the field out of the log: field 5 gives " (field 5)", -1 gives
    // nothing.
    const QString where = field < 0 ? QString() : QStringLiteral(" (field %1)").arg(field);
    qCWarning(lcSettingsLines).noquote() << QStringLiteral("\"%1\" refused%2: %3; nothing was changed")
                                                 .arg(QLatin1String(rules.Command), where, reason);
    // The window gets the rule's own refusal text and the reason, ending with a full stop.
    Send(connection, QStringLiteral("Msg=%1: %2.").arg(QLatin1String(rules.Refused), reason));
}

void TEngineLink::SetSettings(TLinkConnection connection, const TParamArray& f)
{
    // Fields 0-17 are read directly below, so the rules must make sure they are present.
    if (Refused(connection, kSetSettingsRules, f))
        return;
    TSettings& s = m_engine.Settings();
    // The peer by the rule the windows check their copy by: while forwarding over TCP is
    // on, one it can connect to (an import that switches the forwarding off sends that
    // first).
    if (const auto refusal = RefusalOfForwardingPeer(f[4], f[5].toInt(), s.ExternalTCP.Reconnect)) {
        Refuse(connection, kSetSettingsRules, -1, *refusal); // the reason names the field
        return;
    }
    const TForwardingPaths before = ForwardingPathsOn(s);
    TMessageReceivingSettings& mr = s.MessageReceiving;
    // Every field present has passed its rule; fields 18-30 may be missing from an older
    // sender's line, and their settings then stay as they are.
    const auto has = [&](qsizetype index) { return index < f.size(); };
    const auto number = [&](qsizetype index, int& target) {
        if (has(index))
            target = f[index].toInt();
    };
    const QString& switches = f[17];
    // Switch characters are numbered from 1: event(13, GPRSdeviceLost, 1) takes the code from
    // field 13 and the on/off flag from the first character of field 17.
    const auto event = [&](qsizetype index, TInternalEvent e, int character) {
        if (!has(index))
            return;
        mr.EventCode(e) = f[index].toUpper();
        mr.Enabled(e) = switches[character - 1] == QLatin1Char('1');
    };

    number(0, mr.GPRSLastSignal);
    number(1, mr.GSMLastSignal);
    number(2, mr.GPRSRecoveryCount);
    number(3, mr.GSMRecoveryCount);
    s.ExternalTCP.Host = f[4];
    number(5, s.ExternalTCP.Port);
    number(6, s.ExternalCOM.HeartbeatIntervalMs);
    // The COM heartbeat is applied at once, with the interval just read and field 7 as its on/off
    // flag.
    m_engine.Forwarder().SetComHeartbeat(s.ExternalCOM.HeartbeatIntervalMs, IsOn(f[7]));
    number(8, mr.PingTimeMultiplier);
    number(9, mr.PingTimeError);
    mr.CloseConnections = IsOn(f[10]);
    mr.Password = f[11];
    event(12, TInternalEvent::ConfigMode, 6);
    event(13, TInternalEvent::GPRSdeviceLost, 1);
    event(14, TInternalEvent::GPRSdeviceRestored, 2);
    event(15, TInternalEvent::GSMdeviceLost, 3);
    event(16, TInternalEvent::GSMdeviceRestored, 4);
    event(18, TInternalEvent::GSMmodemDisconnected, 7);
    event(19, TInternalEvent::GSMmodemConnected, 8);
    event(20, TInternalEvent::GSMmodemOffline, 9);
    event(21, TInternalEvent::GSMmodemOnline, 10);
    event(22, TInternalEvent::GSMdeviceMode, 5);
    if (has(23))
        mr.RemoveAllObjectsOnStart = IsOn(f[23]);
    if (has(24))
        mr.RemoveAllObjectsOnStartOnce = IsOn(f[24]);
    // The TCP heartbeat is taken only when both its interval (25) and its flag (26) came, since
    // has(26) implies has(25).
    if (has(26)) {
        number(25, s.ExternalTCP.HeartbeatIntervalMs);
        m_engine.Forwarder().SetTcpHeartbeat(s.ExternalTCP.HeartbeatIntervalMs, IsOn(f[26]));
    }
    event(27, TInternalEvent::ConnectionTrouble, 11);
    event(28, TInternalEvent::ConnectionRestore, 12);
    number(29, mr.GSMPingTimeMultiplier);
    number(30, mr.GSMPingTimeError);

    // Confirmed changes are saved at once, so a crash loses none.
    TSettingsStore& store = m_engine.Store();
    // All four setting groups are saved whatever the line changed.
    store.SaveMessageReceivingSettings();
    store.SaveIdentifierSettings();
    store.SaveExternalCOMSettings();
    store.SaveExternalTCPSettings();
    m_engine.Forwarder().FollowExternalTCPPeer();
    LogForwardingSwitched(m_engine, before);
}

void TEngineLink::SetSounds(TLinkConnection connection, const TParamArray& f)
{
    if (Refused(connection, kSetSoundsRules, f))
        return;
    ReadSoundFields(f, m_engine.Settings().Sounds, m_engine.Forwarder().SoundState());
    m_engine.Store().SaveSoundSettings();
    // The new sounds go to every window, not only the one that sent them.
    SendSounds(kNoLinkConnection);
}

void TEngineLink::ExternalCOMPortOpen(TLinkConnection connection, const TParamArray& f)
{
    if (Refused(connection, kExternalCOMPortOpenRules, f))
        return;
    TSettings& s = m_engine.Settings();
    const TForwardingPaths before = ForwardingPathsOn(s);
    // A line of 6 fields replaces the port; any other count opens the port already set.
    if (f.size() == 6)
        s.ExternalCOM.Port = SerialOf(f, 0);
    const bool opened = m_engine.Forwarder().OpenExternalCOM();
    // The port settings are saved whether or not the port opened; only the reply to the asker
    // tells which.
    m_engine.Store().SaveExternalCOMSettings();
    LogForwardingSwitched(m_engine, before);
    Send(connection, opened ? QStringLiteral("Msg=External comport opened!")
                            : QStringLiteral("Msg=Unable to open external comport!!"));
}

void TEngineLink::ExternalCOMPortClose(TLinkConnection connection, const TParamArray& f)
{
    if (Refused(connection, kExternalCOMPortCloseRules, f))
        return;
    const TForwardingPaths before = ForwardingPathsOn(m_engine.Settings());
    m_engine.Forwarder().CloseExternalCOM();
    LogForwardingSwitched(m_engine, before); // naming the port that was closed
    if (f.size() == 6)
        m_engine.Settings().ExternalCOM.Port = SerialOf(f, 0);
    m_engine.Store().SaveExternalCOMSettings();
}

void TEngineLink::StartGSMModem(TLinkConnection connection, const TParamArray& f)
{
    if (Refused(connection, kStartGSMModemRules, f))
        return;
    TSettings& s = m_engine.Settings();
    ApplyModemFields(s, f);
    // Type 0 is the Movrent modem and type 1 the SMS modem; another type marks neither as started.
    s.Modem.WavecomStarted = s.General.ModemType == 1;
    s.Modem.MovrentStarted = s.General.ModemType == 0;
    m_engine.Store().SaveModemSettings(s.Modem);
    bool opened = false;
    if (s.General.ModemType == 0) {
        m_engine.SMSModem().ClosePort();
        m_engine.Movrent().Port = s.Modem.Port;
        // A port that stays open despite a failed Open still counts as opened.
        opened = m_engine.Movrent().Open() || m_engine.Movrent().IsOpen();
    } else if (s.General.ModemType == 1) {
        // Opening one modem kind closes the other first, so only one holds the serial port.
        m_engine.Movrent().Close();
        TSMSReceiving& sms = m_engine.SMSModem();
        sms.Port = s.Modem.Port;
        if (sms.OpenPort())
            sms.InitModem();
        opened = sms.IsOpen();
    } else {
        opened = true; // no modem of that kind: nothing to open
    }
    if (!opened)
        Send(connection, QStringLiteral("Msg=Unable to open modem comport!!"));
}

void TEngineLink::ZSnd(TLinkConnection connection, const QString& fieldText)
{
    // The first 4 characters are the object number in hexadecimal and the rest are byte pairs:
    // "001AFF00" sends FF 00 to object 26. A character outside Latin-1 becomes '?', which is no
    // hex digit.
    const QByteArray latin = fieldText.toLatin1();
    const std::string text(latin.constData(), static_cast<std::size_t>(latin.size()));
    if (text.size() < 4)
        return;
    const auto number = codec::HexTextToInt(std::string_view(text).substr(0, 4));
    if (!number)
        return;
    codec::TByteArray bytes;
    for (std::size_t pos = 4; pos + 1 < text.size(); pos += 2) { // an odd last character is ignored
        const auto byte = codec::HexPairAt(text, pos);
        // One bad pair drops the whole line, so a device never gets part of what was meant for it.
        if (!byte)
            return;
        bytes.push_back(*byte);
    }
    const std::string objectId = std::to_string(*number);
    // Bytes of a window that does not configure the object would break into the
    // conversation of the one that does: for the asker the object cannot be reached.
    if (m_talkers.ConfiguredElsewhere(objectId, connection)) {
        Send(connection, ZRcvLine(objectId, {}));
        return;
    }
    // The answer is the asker's: a window that configures nothing talks to the object too.
    if (m_engine.Objects().Find(objectId))
        m_talkers.BytesSent(objectId, connection, m_engine.Processor().MonotonicMs());
    m_engine.SendToObject(objectId, bytes);
}

void TEngineLink::SetLineObserver(std::function<void(const QString&)> observer)
{
    m_observer = std::move(observer);
}

bool TEngineLink::Listening() const
{
    // True when either an in-process observer or a link receiver would get a broadcast line.
    return m_observer || m_link.HasReceivers();
}

void TEngineLink::BroadcastLine(const QString& text)
{
    // The observer gets the line even when the link has no receivers.
    if (m_observer)
        m_observer(text);
    if (m_link.HasReceivers())
        m_link.BroadcastLine(text);
}

void TEngineLink::SendObject(const codec::TMyObject& object)
{
    // Objects are sent only to the link's receivers; the observer never gets them.
    if (m_link.HasReceivers())
        m_link.BroadcastLine(FormatAddObject(object));
}

void TEngineLink::SendObjectList()
{
    SendObjectList(kNoLinkConnection);
}

QByteArray TEngineLink::ObjectListLines() const
{
    const TObjectList& objects = m_engine.Objects();
    std::string lines = "ObjectListBegin\r\n";
    // 96 bytes per object is only a first reservation; longer lines make the string grow.
    lines.reserve(objects.Count() * 96 + 64);
    for (std::size_t i = 0; i < objects.Count(); ++i) {
        AppendAddObject(lines, objects.At(i)); // its fields can hold no CR, LF or NUL
        lines += "\r\n";
    }
    lines += "ObjectListEnd\r\n";
    return QByteArray(lines.data(), static_cast<qsizetype>(lines.size()));
}

const QByteArray& TEngineLink::SharedObjectList()
{
    // The list is rebuilt when the value of m_link.PanelTurn() differs from the one it was built
    // at, or when that value is 0. So two requests at the same nonzero value share one build,
    // unless a line in between reset m_objectListTurn to 0.
    const quint64 turn = m_link.PanelTurn();
    if (turn == 0 || turn != m_objectListTurn) {
        m_objectList = ObjectListLines();
        m_objectListTurn = turn;
    }
    return m_objectList;
}

void TEngineLink::SendObjectList(TLinkConnection connection)
{
    // Built whole and sent as one block: the list is a snapshot, and no other line comes
    // between its lines.
    if (connection == kNoLinkConnection)
        m_link.SendBlockToAllGuis(SharedObjectList());
    else
        m_link.SendBlockToGuiConnection(connection, SharedObjectList());
}

void TEngineLink::SendZRcv(const std::string& objectId, const codec::TByteArray& bytes)
{
    if (const auto window = m_talkers.Talker(objectId, m_engine.Processor().MonotonicMs()))
        Send(*window, ZRcvLine(objectId, bytes));
}

void TEngineLink::RelayFrame(const std::vector<std::string>& objects, const codec::TByteArray& frame,
                             const std::string& from)
{
    // An information reply that cannot be read is relayed to no window: the loop below skips it,
    // and it is logged as dropped.
    const bool infoReply = IsDeviceInfoReply(frame);
    if (infoReply && TakeDeviceInfoReply(objects, frame))
        return;
    bool relayed = false;
    // Each of the objects at the device's address whose talker is found gets the frame, so one
    // frame may reach several windows.
    for (std::size_t i = 0; i < objects.size() && !infoReply; ++i) {
        if (const auto window = m_talkers.Talker(objects[i], m_engine.Processor().MonotonicMs())) {
            Send(*window, ZRcvLine(objects[i], frame));
            relayed = true;
        }
    }
    // An empty frame has no type to name.
    if (relayed || frame.empty() || !m_droppedFrames.Note())
        return;
    // The first case that fits gives the reason: with 3 objects, none of them talked to, it reads
    // "no window talks to any of its 3 objects".
    const QString why = objects.empty()       ? QStringLiteral("no object reports from there")
                        : infoReply            ? QStringLiteral("it is no reply to the engine's device-information query")
                        : objects.size() == 1 ? QStringLiteral("no window talks to its object %1")
                                                    .arg(ObjectNumberHex(objects.front()))
                                             : QStringLiteral("no window talks to any of its %1 objects")
                                                    .arg(objects.size());
    qCWarning(lcConfiguration).noquote()
        << QStringLiteral("a device frame of type %1 from %2 was dropped: %3")
               .arg(static_cast<int>(frame.front()))
               .arg(QString::fromStdString(from), why);
}

bool TEngineLink::TakeDeviceInfoReply(const std::vector<std::string>& objects, const codec::TByteArray& frame)
{
    // With no objects the reply is not taken, and the caller logs it as dropped.
    if (objects.empty())
        return false;
    // Deciphered once, however many objects report from the device's address.
    const auto info =
        ParseDeviceInfoReply(frame, m_engine.Settings().MessageReceiving.Password.toLatin1().toStdString());
    if (!info)
        return false;
    // Every object reporting from that address gets the same version and IMEI.
    for (const std::string& objectId : objects) {
        m_engine.SetDeviceVersion(objectId, info->Version);
        m_engine.SetDeviceIMEI(objectId, info->Identifier);
    }
    return true;
}

void TEngineLink::SendSummary(TLinkConnection connection)
{
    // The lines waiting (what the alarm sounds go by), then the events among them (what
    // the status panels count): a heartbeat waits only until the station answers it.
    const TBuffer& com = m_engine.Forwarder().ComBuffer();
    const TBuffer& tcp = m_engine.Forwarder().TcpBuffer();
    // Four counts: waiting lines on COM and on TCP, then the events among them on COM and on TCP.
    Send(connection, QStringLiteral("Summary=%1;%2;%3;%4")
                         .arg(com.Count())
                         .arg(tcp.Count())
                         .arg(com.EventCount())
                         .arg(tcp.EventCount()));
}

void TEngineLink::BroadcastSummary()
{
    SendSummary(kNoLinkConnection);
}

void TEngineLink::BroadcastAllSettings()
{
    m_link.BroadcastLine(FormatAllSettings(m_engine.Settings(), m_engine.Forwarder(), m_engine.SelectedModemOpen()));
}

void TEngineLink::SendSounds()
{
    SendSounds(kNoLinkConnection);
}

void TEngineLink::SendSounds(TLinkConnection connection)
{
    Send(connection, FormatSounds(m_engine.Settings().Sounds, m_engine.Forwarder().SoundState()));
}

void TEngineLink::SendDebugMsg(const QString& text)
{
    if (!m_link.HasReceivers())
        return;
    // The text is trimmed and its control characters are dropped, so it stays one line on the
    // link.
    QString cleaned;
    for (const QChar c : text.trimmed()) {
        if (!codec::IsControlCharacter(c.unicode()))
            cleaned += c;
    }
    m_link.BroadcastLine(QStringLiteral("DebugMsg=") + cleaned);
}

} // namespace tarvo::engine
