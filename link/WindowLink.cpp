/*
 * Translates between the engine's text lines and the windows' copy of its settings.
 * ProcessEngineMessage matches each incoming line by its command prefix, splits the fields,
 * updates m_copy and tells the sink; each Send* method builds one request line from its arguments
 * or from m_copy and hands it to Send. The constructor routes the link's lines and connect and
 * drop signals here, and the destructor undoes all three. Several field orders are positional and
 * shared with the engine: SetSettingsFields, SoundFields with ReadSoundFields, and
 * ApplyAllSettings' indices.
 */
#include "link/WindowLink.h"

#include "link/LinkFields.h"
#include "link/OptionsPassword.h"

#include "codec/HexText.h"
#include "codec/Saturating.h"

namespace tarvo::link {

using codec::AppendHexBytes;
using codec::TByteArray;
using codec::TMyObject;
using namespace linkfields;

// A 9-character code is split into groups of 1, 3, 2 and 3 with one blank between: "E62799000"
// becomes "E 627 99 000". A code of any other length is returned unchanged.
QString EventCodeDisplay(const QString& code)
{
    if (code.size() != 9)
        return code;
    return code.left(1) + QLatin1Char(' ') + code.mid(1, 3) + QLatin1Char(' ') + code.mid(4, 2) + QLatin1Char(' ') +
           code.mid(6, 3);
}

// The local copy is needed because QString::remove changes its string in place and the parameter
// is const; every blank goes, so "E 627 99 000" becomes "E62799000".
QString EventCodeStored(const QString& display)
{
    QString code = display;
    return code.remove(QLatin1Char(' '));
}

// The list is positional: the receiving end reads each field by its place, so adding, dropping or
// moving one shifts every later field. This order is not the one ApplyAllSettings reads
// "AllSettings=" in.
QStringList SetSettingsFields(const TGuiSettings& copy)
{
    const TSettings& s = copy.Settings;
    const TMessageReceivingSettings& mr = s.MessageReceiving;
    using E = TInternalEvent;
    // Event codes are sent without blanks, so a code the windows hold in display form still goes
    // out in stored form.
    const auto code = [&](E e) { return EventCodeStored(mr.EventCode(e)); };
    return {QString::number(mr.GPRSLastSignal),        QString::number(mr.GSMLastSignal),
            QString::number(mr.GPRSRecoveryCount),     QString::number(mr.GSMRecoveryCount),
            s.ExternalTCP.Host,                        QString::number(s.ExternalTCP.Port),
            QString::number(s.ExternalCOM.HeartbeatIntervalMs), Flag(copy.COMHearbitEnabled),
            QString::number(mr.PingTimeMultiplier),    QString::number(mr.PingTimeError),
            Flag(mr.CloseConnections),                 mr.Password,
            code(E::ConfigMode),                       code(E::GPRSdeviceLost),
            code(E::GPRSdeviceRestored),               code(E::GSMdeviceLost),
            code(E::GSMdeviceRestored),                Switches(mr),
            code(E::GSMmodemDisconnected),             code(E::GSMmodemConnected),
            code(E::GSMmodemOffline),                  code(E::GSMmodemOnline),
            code(E::GSMdeviceMode),                    Flag(mr.RemoveAllObjectsOnStart),
            Flag(mr.RemoveAllObjectsOnStartOnce),      QString::number(s.ExternalTCP.HeartbeatIntervalMs),
            Flag(copy.TCPHearbitEnabled),              code(E::ConnectionTrouble),
            code(E::ConnectionRestore),                QString::number(mr.GSMPingTimeMultiplier),
            QString::number(mr.GSMPingTimeError)};
}

// ReadSoundFields reads these by index, so both must keep the same order. The COM group puts its
// pending flag before its counters, while the TCP group puts its counter before its pending flag.
QStringList SoundFields(const TSoundSettings& s, const TSoundState& state)
{
    return {Flag(s.COMSoundEnabled),
            s.COMSoundFileName,
            Flag(s.COMRepeatSound),
            QString::number(s.COMRepeatSoundInterval),
            Flag(state.ComSoundPending),
            QString::number(state.ComRepeatCounter),
            QString::number(state.ComUnackCount),
            Flag(s.TCPSoundEnabled),
            s.TCPSoundFileName,
            Flag(s.TCPRepeatSound),
            QString::number(s.TCPRepeatSoundInterval),
            QString::number(state.TcpRepeatCounter),
            Flag(state.TcpSoundPending)};
}

bool ReadSoundFields(const TParamArray& f, TSoundSettings& s, TSoundState& state)
{
    // Returning before any assignment keeps the settings untouched on a short line and guarantees
    // indices 0 to 12 below are in range.
    if (f.size() < 13)
        return false;
    // Only the exact text "1" counts as on; "0", "" or "true" are all off.
    const auto on = [&](qsizetype i) { return f[i] == QLatin1String("1"); };
    s.COMSoundEnabled = on(0);
    if (const auto name = SoundFileNameOf(f[1]))
        s.COMSoundFileName = *name;
    s.COMRepeatSound = on(2);
    s.COMRepeatSoundInterval = ParamInt(f, 3, 0);
    state.ComSoundPending = on(4);
    // Byte counters: a wider number stops at the byte's bounds rather than wrapping.
    state.ComRepeatCounter = codec::SaturateCast<std::uint8_t>(ParamInt(f, 5, 0));
    // For example, "300" gives 255 and "-5" gives 0.
    state.ComUnackCount = codec::SaturateCast<std::uint8_t>(ParamInt(f, 6, 0));
    s.TCPSoundEnabled = on(7);
    if (const auto name = SoundFileNameOf(f[8]))
        s.TCPSoundFileName = *name;
    s.TCPRepeatSound = on(9);
    s.TCPRepeatSoundInterval = ParamInt(f, 10, 0);
    state.TcpRepeatCounter = ParamInt(f, 11, 0);
    state.TcpSoundPending = on(12);
    return true;
}

// Every engine line from now on reaches ProcessEngineMessage. Both connections use m_link as their
// context, so Qt drops them if the link object goes away first.
TWindowLink::TWindowLink(TDataExchange& link, IWindowSink& sink) : m_link(link), m_sink(sink)
{
    m_link.SetEngineMessageHandler([this](const QString& line) { ProcessEngineMessage(line); });
    // The counters change before LinkLost runs, so a sink reading AllSettingsAnswers or LinkLosses
    // from inside that call already sees 0 and the raised loss count.
    m_lossWatch = QObject::connect(&m_link, &TDataExchange::ClientDisconnected, &m_link, [this] {
        m_allSettingsAnswers = 0;
        ++m_linkLosses;
        m_sink.LinkLost();
    });
    m_upWatch = QObject::connect(&m_link, &TDataExchange::ClientConnected, &m_link, [this] { m_sink.LinkMade(); });
}

// Disconnecting and clearing the handler stops later signals or lines from the link from calling
// into this object after it is destroyed.
TWindowLink::~TWindowLink()
{
    QObject::disconnect(m_lossWatch);
    QObject::disconnect(m_upWatch);
    m_link.SetEngineMessageHandler({});
}

// Every request ends in CR LF here; callers pass the bare line.
void TWindowLink::Send(const QString& line)
{
    m_link.SendToEngine(line + QStringLiteral("\r\n"));
}

// Prefixes are tried in this order and the first match wins; a line matching none is ignored
// without a sink call.
void TWindowLink::ProcessEngineMessage(const QString& line)
{
    const auto is = [&](QStringView command) { return StartsWith(command, line); };
    const auto rest = [&](QStringView command) { return StripPrefix(line, command); };

    if (is(u"EventsMmo.Lines.Add=")) {
        m_sink.EventMsg(rest(u"EventsMmo.Lines.Add="));
    } else if (is(u"Msg=")) {
        const QString text = rest(u"Msg=");
        // An object named as configured elsewhere is reported first, and the message is still
        // shown afterwards.
        if (const auto object = ConfiguredElsewhereObject(text))
            m_sink.ConfigurationRefused(*object);
        m_sink.ShowMessage(text);
    } else if (is(u"Summary=")) {
        const TParamArray f = SplitParams(rest(u"Summary="));
        // A line with fewer than two fields is dropped whole: no counts change and no refresh is
        // requested.
        if (f.size() < 2)
            return;
        m_copy.ComLineCount = ParamInt(f, 0, 0);
        m_copy.TcpLineCount = ParamInt(f, 1, 0);
        // With four or more fields the event counts are read separately. With two or three they
        // copy the line counts: "Summary=5;2" sets ComEventCount to 5 and TcpEventCount to 2.
        m_copy.ComEventCount = f.size() >= 4 ? ParamInt(f, 2, 0) : m_copy.ComLineCount;
        m_copy.TcpEventCount = f.size() >= 4 ? ParamInt(f, 3, 0) : m_copy.TcpLineCount;
        m_sink.RefreshSummary();
    } else if (const auto panel = StatusPanelOf(line)) {
        // The pair holds the panel number and the position in the line where that panel's text
        // starts.
        m_sink.UpdateStatusBar(panel->first, line.mid(panel->second));
    } else if (is(u"ObjectListBegin")) {
        m_sink.BeginObjectList();
    } else if (is(u"ObjectListEnd")) {
        m_sink.EndObjectList();
    } else if (is(u"AddObject=")) {
        const TParamArray f = SplitParams(rest(u"AddObject="));
        // Fewer than ten fields drops the object; the version and IMEI in fields 10 and 11 are
        // optional.
        if (f.size() < 10)
            return;
        TMyObject o;
        o.ObjectID = f[0].toStdString();
        o.IP = f[1].toStdString();
        o.PhoneNumber = f[2].toStdString();
        // A time that does not parse as an integer becomes 0.0 instead of being converted.
        const auto time = [&](qsizetype i) {
            bool ok = false;
            const qint64 seconds = f[i].toLongLong(&ok);
            return ok ? DateTimeOfLinkSeconds(seconds) : 0.0;
        };
        o.LastGPRSTime = time(3);
        o.LastGSMTime = time(4);
        o.State = ParamInt(f, 5, 0);
        o.GPRSPingInterval = ParamInt(f, 6, 0);
        o.GSMPingInterval = ParamInt(f, 7, 0);
        o.Path = f[8].toStdString();
        // The cast keeps only the low byte: 260 becomes 4.
        o.DeviceType = static_cast<std::uint8_t>(ParamInt(f, 9, 0));
        if (f.size() > 10)
            o.DeviceVer = f[10].toStdString();
        if (f.size() > 11)
            o.DeviceIMEI = f[11].toStdString();
        m_sink.AddObject(o);
    } else if (is(u"SetIdentifiers=")) {
        const TFieldReader f(SplitParams(rest(u"SetIdentifiers=")));
        // Field 2 holds the "P" that SendSetIdentifiers puts there and is never read; the line is
        // used only if that field exists.
        if (!f.Has(2))
            return;
        f.Text(0, m_copy.Settings.Identifiers.ReceiverNr);
        f.Text(1, m_copy.Settings.Identifiers.LineNr);
        f.Text(3, m_copy.Settings.Identifiers.ObjectNr);
        m_sink.SettingsChanged();
    } else if (is(u"SetOptionsPassword=")) {
        // The text is stored as it arrives, already in stored form, and is not hashed again.
        m_copy.Settings.General.OptPassword = rest(u"SetOptionsPassword=");
        m_sink.SettingsChanged();
    } else if (is(u"AllSettings=")) {
        ApplyAllSettings(SplitParams(rest(u"AllSettings=")));
        // The count rises after the fields are applied and before SettingsChanged, so a window
        // reacting to the change can compare it with the count it saw before sending.
        ++m_allSettingsAnswers;
        m_sink.SettingsChanged();
    } else if (is(u"DeviceListeners=")) {
        const auto state = ParseDeviceListeners(rest(u"DeviceListeners="));
        // A line that ParseDeviceListeners rejects changes nothing and raises no SettingsChanged.
        if (!state)
            return;
        m_copy.Settings.TCPInfo.Started = state->TCP.Started;
        m_copy.Settings.TCPInfo.Port = state->TCP.Port;
        m_copy.Settings.UDPInfo.Started = state->UDP.Started;
        m_copy.Settings.UDPInfo.Port = state->UDP.Port;
        m_copy.TCPListening = state->TCP.Running;
        m_copy.UDPListening = state->UDP.Running;
        m_copy.ListenersState = state->Text;
        m_sink.SettingsChanged();
    } else if (is(u"MovrentModemStatus=")) {
        // The whole rest of the line is read as a single field. No sink call follows, so windows
        // see the new status only when they next read the copy.
        m_copy.ModemStatus = ParamInt({rest(u"MovrentModemStatus=")}, 0, 0);
    } else if (is(u"Sounds=")) {
        // SettingsChanged is raised only when the line had all 13 fields and was taken in.
        if (ReadSoundFields(SplitParams(rest(u"Sounds=")), m_copy.Settings.Sounds, m_copy.SoundState))
            m_sink.SettingsChanged();
    } else if (is(u"ZRcv=")) {
        // A "ZRcv=" line that ParseZFields rejects is dropped without a sink call.
        if (const auto fields = ParseZFields(rest(u"ZRcv=")))
            m_sink.RouteDeviceData(fields->ObjectNumber, fields->Bytes);
    } else if (is(u"DebugMsg=")) {
        m_sink.ShowDebugMessage(rest(u"DebugMsg="));
    }
}

// Fields are read by fixed index, and indices 1 to 5 and 9 to 13 are not read here. Index 6 sets
// both the COM output's started flag and ComSoundArmed, so an open output arms its alarm.
void TWindowLink::ApplyAllSettings(const TParamArray& fields)
{
    const TFieldReader f(fields);
    TSettings& s = m_copy.Settings;
    TMessageReceivingSettings& mr = s.MessageReceiving;
    using E = TInternalEvent;
    const auto code = [&](qsizetype i, E e) { f.Text(i, mr.EventCode(e)); };

    f.Serial(0, s.ExternalCOM.Port);
    f.Flag(6, s.ExternalCOM.Started);
    f.Flag(6, m_copy.ComSoundArmed);
    f.Text(7, s.General.OptPassword);
    f.Serial(8, s.Modem.Port);
    f.Flag(14, m_copy.ModemOpen);
    f.Number(15, mr.GPRSLastSignal);
    f.Number(16, mr.GSMLastSignal);
    f.Number(17, mr.GPRSRecoveryCount);
    f.Number(18, mr.GSMRecoveryCount);
    f.Text(19, s.ExternalTCP.Host);
    f.Port(20, s.ExternalTCP.Port);
    f.Flag(21, s.ExternalTCP.Reconnect);
    f.Number(22, s.ExternalCOM.HeartbeatIntervalMs);
    f.Flag(23, m_copy.COMHearbitEnabled);
    f.Number(24, mr.PingTimeMultiplier);
    f.Number(25, mr.PingTimeError);
    // Any text other than "0" turns this on, so "1" and "yes" both do.
    if (f.Has(26))
        mr.CloseConnections = f[26] != QLatin1String("0");
    // A password that IsValidReceiverPassword rejects leaves the current one in place.
    if (f.Has(27) && IsValidReceiverPassword(f[27]))
        mr.Password = f[27];
    code(28, E::ConfigMode);
    f.Text(29, s.Identifiers.ReceiverNr);
    f.Text(30, s.Identifiers.LineNr);
    f.Flag(31, s.UDPInfo.Started);
    f.Port(32, s.UDPInfo.Port);
    f.Flag(33, s.TCPInfo.Started);
    f.Port(34, s.TCPInfo.Port);
    code(35, E::GPRSdeviceLost);
    code(36, E::GPRSdeviceRestored);
    code(37, E::GSMdeviceLost);
    code(38, E::GSMdeviceRestored);
    f.Number(39, s.General.ModemType);
    if (f.Has(40)) {
        // Field 40 holds one character per internal event, in EventEnabled order; "101" turns on
        // events 0 and 2 and turns off event 1. Characters past kInternalEventCount are ignored,
        // and a shorter string leaves the later events as they were.
        for (qsizetype k = 0; k < f[40].size() && k < static_cast<qsizetype>(kInternalEventCount); ++k)
            mr.EventEnabled[static_cast<std::size_t>(k)] = f[40][k] == QLatin1Char('1');
    }
    code(41, E::GSMmodemDisconnected);
    code(42, E::GSMmodemConnected);
    code(43, E::GSMmodemOffline);
    code(44, E::GSMmodemOnline);
    f.Text(45, s.Identifiers.ObjectNr);
    code(46, E::GSMdeviceMode);
    f.Flag(47, mr.RemoveAllObjectsOnStart);
    f.Flag(48, mr.RemoveAllObjectsOnStartOnce);
    f.Number(49, s.ExternalTCP.HeartbeatIntervalMs);
    f.Flag(50, m_copy.TCPHearbitEnabled);
    code(51, E::ConnectionTrouble);
    code(52, E::ConnectionRestore);
    f.Number(53, mr.GSMPingTimeMultiplier);
    f.Number(54, mr.GSMPingTimeError);
}

void TWindowLink::SendRemoveObject(const QString& number)
{
    Send(QStringLiteral("RemoveObject=") + number);
}

void TWindowLink::SendRemoveAllObjects()
{
    Send(QStringLiteral("RemoveAllObjects"));
}

void TWindowLink::SendRefreshAllSummarys()
{
    Send(QStringLiteral("RefreshAllSummarys"));
}

void TWindowLink::SendGetObjectList()
{
    Send(QStringLiteral("GetObjectList"));
}

void TWindowLink::SendStartModemServer(int port)
{
    Send(QStringLiteral("StartModemServer=%1").arg(port));
}

void TWindowLink::SendStartUDPServer(int port)
{
    Send(QStringLiteral("StartUDPServer=%1").arg(port));
}

void TWindowLink::SendTCPListeners(const TTCPConnectionInfo& info)
{
    // A start goes through SendStartModemServer, so both paths produce the same line for the port.
    if (info.Started)
        SendStartModemServer(info.Port);
    else
        Send(QStringLiteral("StopModemServer=%1").arg(info.Port));
}

void TWindowLink::SendUDPListeners(const TTCPConnectionInfo& info)
{
    if (info.Started)
        SendStartUDPServer(info.Port);
    else
        Send(QStringLiteral("StopUDPServer=%1").arg(info.Port));
}

void TWindowLink::SendSetIdentifiers(const QString& receiverNr, const QString& lineNr, const QString& objectNr)
{
    // The fixed "P" in field 2 matches the field that ProcessEngineMessage skips when it reads
    // "SetIdentifiers=" at fields 0, 1 and 3.
    Send(QStringLiteral("SetIdentifiers=%1;%2;P;%3").arg(receiverNr, lineNr, objectNr));
}

void TWindowLink::SendDeleteComAndTCPList()
{
    Send(QStringLiteral("DeleteComAndTCPList"));
}

void TWindowLink::SendSetSettings()
{
    // The first field follows the command name directly, with no "=" between.
    Send(QStringLiteral("SetSettings") + SetSettingsFields(m_copy).join(QLatin1Char(';')));
}

void TWindowLink::SendSetDeviceStates()
{
    Send(QStringLiteral("SetDeviceStates"));
}

void TWindowLink::SendStartGSMModem(int modemType)
{
    // The serial port fields come first, joined by ";", then the modem type as the last field.
    Send(QStringLiteral("StartGSMModem") + SerialFields(m_copy.Settings.Modem.Port).join(QLatin1Char(';')) +
         QStringLiteral(";%1").arg(modemType));
}

void TWindowLink::SendStopGSMModem(int modemType)
{
    // Unlike SendStartGSMModem, this also records the modem type in the windows' copy before
    // sending.
    m_copy.Settings.General.ModemType = modemType;
    Send(QStringLiteral("StopGSMModem") + SerialFields(m_copy.Settings.Modem.Port).join(QLatin1Char(';')) +
         QStringLiteral(";%1").arg(modemType));
}

void TWindowLink::SendSetOptionsPassword(const QString& password)
{
    // The password is hashed here, so the engine only ever receives the stored form.
    Send(QStringLiteral("SetOptionsPassword=") + HashOptionsPassword(password));
}

void TWindowLink::SendStoredOptionsPassword(const QString& stored)
{
    Send(QStringLiteral("SetOptionsPassword=") + stored);
}

void TWindowLink::SendExternalCOMPortOpen()
{
    Send(QStringLiteral("ExternalCOMPortOpen=") + SerialFields(m_copy.Settings.ExternalCOM.Port).join(QLatin1Char(';')));
}

void TWindowLink::SendExternalCOMPortClose()
{
    Send(QStringLiteral("ExternalCOMPortClose=") +
         SerialFields(m_copy.Settings.ExternalCOM.Port).join(QLatin1Char(';')));
}

void TWindowLink::SendExternalTCPClientConnect(const QString& host, int port)
{
    Send(QStringLiteral("ExternalTCPClientConnect=%1;%2").arg(host).arg(port));
}

void TWindowLink::SendExternalTCPClientDisconnect(const QString& host, int port)
{
    Send(QStringLiteral("ExternalTCPClientDisconnect=%1;%2").arg(host).arg(port));
}

void TWindowLink::SendGetAllSettings()
{
    Send(QStringLiteral("GetAllSettings"));
}

void TWindowLink::SendGetMovrentModemStatus()
{
    Send(QStringLiteral("GetMovrentModemStatus"));
}

void TWindowLink::SendSetSounds()
{
    Send(QStringLiteral("SetSounds=") +
         SoundFields(m_copy.Settings.Sounds, m_copy.SoundState).join(QLatin1Char(';')));
}

void TWindowLink::SendGetSounds()
{
    Send(QStringLiteral("GetSounds"));
}

void TWindowLink::SendZSnd(const QString& objectNumber, const TByteArray& bytes)
{
    std::string hex;
    // The hexadecimal text follows the object number directly, with no separator between them.
    AppendHexBytes(hex, bytes.data(), bytes.size());
    Send(QStringLiteral("ZSnd=") + objectNumber + QString::fromLatin1(hex.data(), static_cast<qsizetype>(hex.size())));
}

void TWindowLink::SendSetChannel(const QString& objectNumber, int mode)
{
    if (mode == 1)
        Send(QStringLiteral("SetGPRS=") + objectNumber);
    else if (mode == 3)
        Send(QStringLiteral("SetConf=") + objectNumber);
}

} // namespace tarvo::link
