#include "engine/MainDM.h"

#include "codec/FieldBounds.h"
#include "codec/RemoteControlFrame.h"
#include "codec/Saturating.h"

#include "link/LinkFields.h"

#include <QLoggingCategory>

#include <algorithm>
#include <exception>
#include <utility>

Q_LOGGING_CATEGORY(lcEngine, "tarvo.engine")

namespace tarvo::engine {

using link::TExternalCOMSettings;
using link::TExternalTCPSettings;

TMainDataModule::TMainDataModule(TEngineOptions options, IEngineLines* lines, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_lines(lines),
      m_store(m_options.Roots, &m_settings, this), m_objects(m_table, &m_listeners, this),
      m_forwarder(m_settings, *this, m_options.Player, m_options.DataDir), m_listeners(*this),
      m_processor(m_settings, m_objects, m_forwarder, *this),
      m_badMessages(m_options.DataDir + QLatin1Char('/') + QLatin1String(TBadMessageLog::kFileName),
                    m_settings.MessageReceiving.BadMessagesMaxSize),
      m_movrent([this](const std::string& text, const std::string& phone, std::function<void(bool)> acknowledge) {
          TakeModemReport(text, phone, std::move(acknowledge));
      })
{
    m_getMessagesOnSMSTimer.setSingleShot(true);
    m_getMessagesOnSMSTimer.setInterval(200);
    connect(&m_getMessagesOnSMSTimer, &QTimer::timeout, this, [this] { ReadSMSMessages(); });
    m_refusalEnd.setSingleShot(true);
    m_refusalEnd.setInterval(kRefusalQuietMs);
    connect(&m_refusalEnd, &QTimer::timeout, this, [this] {
        qCInfo(lcEngine, "device reports are taken again; %zu were refused", m_refusedReports);
        BroadcastLine(QStringLiteral("Msg=Device reports are taken again; %1 were refused meanwhile.").arg(m_refusedReports));
        m_refusing = false;
        m_refusedReports = 0;
    });
    m_tableRetry.setInterval(kTableRetryMs);
    connect(&m_tableRetry, &QTimer::timeout, this, [this] { RetryTableRecovery(); });
    m_smsRetryTimer.setSingleShot(true);
    m_smsRetryTimer.setInterval(kSMSRetryMs);
    connect(&m_smsRetryTimer, &QTimer::timeout, this, [this] { ReadSMSMessages(); });
    m_sms.Handler().OnNewSMS = [this] { SMSNotice(); };
    m_sms.Handler().OnPingAnswered = [this] { ReadSMSMessages(); };
    m_forwarder.SetTimings(m_options.ForwardingTimings);
    if (!m_options.SoundFolders.isEmpty())
        m_forwarder.SetSoundFolders(m_options.SoundFolders);
    if (m_options.BuffersInMemoryOnly)
        m_forwarder.KeepBuffersInMemoryOnly();
    if (m_options.LocalAddresses)
        m_listeners.SetLocalAddresses(m_options.LocalAddresses);
    m_decodeContext.LogBadMessage = [this](std::string_view text) { m_badMessages.Append(text); };
    m_decodeContext.ForgetDeviceIMEI = [this](const std::string& objectId) { ForgetDeviceIMEI(objectId); };
    // The engine asks the device itself, under its own receiver password; nothing goes
    // out without a key.
    m_deviceInfoQuery = [this](const std::string& objectId) {
        const codec::TByteArray frame =
            codec::DeviceInfoQuery(m_settings.MessageReceiving.Password.toLatin1().toStdString());
        if (!frame.empty())
            SendToObject(objectId, frame);
    };

    // The drain and the hourly schedule run from the creation of the module.
    m_processTimer.setInterval(50);
    connect(&m_processTimer, &QTimer::timeout, this, [this] {
        if (m_running)
            m_processor.ProcessQueue();
    });
    m_processTimer.start();
    m_processSoon.setSingleShot(true);
    m_processSoon.setInterval(0);
    connect(&m_processSoon, &QTimer::timeout, this, [this] {
        if (m_running)
            m_processor.ProcessQueue();
    });
    m_checkTimeoutTimer.setInterval(1000);
    connect(&m_checkTimeoutTimer, &QTimer::timeout, this, [this] { CheckTimeoutTimerTimer(); });
    m_sweepTimer.setInterval(1000);
    connect(&m_sweepTimer, &QTimer::timeout, this, [this] { DisconnectInactiveConnectionsTmrTimer(); });
    m_sweepTimer.start();
    m_lastSweep = m_processor.MonotonicMs();
    m_gsmStatusTimer.setInterval(5000);
    connect(&m_gsmStatusTimer, &QTimer::timeout, this, [this] { CheckGSMModemStatus(); });
}

TMainDataModule::~TMainDataModule()
{
    m_processTimer.stop();
    m_processSoon.stop();
    m_sweepTimer.stop();
    if (m_running)
        StopEngine();
}

void TMainDataModule::SetClock(std::function<QDateTime()> now, std::function<std::int64_t()> monotonicMs)
{
    m_badMessages.SetClock(monotonicMs);
    m_processor.SetClock(std::move(now), std::move(monotonicMs));
    m_lastSweep = m_processor.MonotonicMs();
}

QString TMainDataModule::Text(const char* key) const
{
    const QString k = QString::fromLatin1(key);
    return m_options.Text ? m_options.Text(k) : k;
}

// ---- start and stop ----------------------------------------------------------------------

namespace {

QString Damage(const TObjectTable::TRecovery& recovery)
{
    return QStringLiteral("the object table %1 %2 (%3)")
        .arg(recovery.Path, recovery.Unusable ? QStringLiteral("cannot be used") : QStringLiteral("is damaged"),
             recovery.Reason);
}

QString RecoveryNotice(const TObjectTable::TRecovery& recovery)
{
    if (!recovery.Waiting.isEmpty())
        return QStringLiteral("%1 and was set aside as %2 now that the disk has room: the new table holds the "
                              "objects of the list as they are now (%3)")
            .arg(Damage(recovery), recovery.AsidePath)
            .arg(recovery.Rows);
    const QString damage = QStringLiteral("%1 and was set aside as %2: ").arg(Damage(recovery), recovery.AsidePath);
    if (recovery.Rows == 0)
        return damage + QStringLiteral("the supervision of the objects was reset, as no object could be read from "
                                       "it; each object is supervised again from its next report");
    return damage + QStringLiteral("the supervision of the objects was partly recovered, with the objects that "
                                   "could still be read from it (%1); any other object is supervised again from its "
                                   "next report")
                        .arg(recovery.Rows);
}

QString PendingNotice(const TObjectTable::TRecovery& recovery)
{
    const QString objects =
        recovery.Rows == 0
            ? QStringLiteral("the supervision of the objects was reset, as no object could be read from it; each "
                             "object is supervised again from its next report")
            : QStringLiteral("the objects that could still be read from it (%1) are supervised; any other object is "
                             "supervised again from its next report")
                  .arg(recovery.Rows);
    return QStringLiteral("%1 and cannot be set aside yet, as the disk is full (%2): %3. Changes to the objects "
                          "are kept in memory, and the table is set aside and replaced by one that holds them as soon "
                          "as the disk has room")
        .arg(Damage(recovery), recovery.Waiting, objects);
}

} // namespace

bool TMainDataModule::StartEngine(QString* error)
{
    if (m_started)
        return true;
    m_started = true;
    m_stopping = false;

    m_store.LoadMessageReceivingSettings();
    m_badMessages.SetMaxSize(m_settings.MessageReceiving.BadMessagesMaxSize);
    m_store.LoadIdentifierSettings();
    m_store.LoadExternalCOMSettings();
    m_store.LoadExternalTCPSettings();
    m_store.LoadStateCheckingSettings();
    m_store.LoadGeneralSettings();
    m_store.LoadSoundSettings();

    // The stored switches are the operator's wish and the start only follows them: a
    // listener that cannot bind yet is bound once its port is free, and nothing the start
    // meets (a port held, another engine on the table) is written back.
    m_store.LoadTCP(m_settings.TCPInfo);
    if (m_settings.TCPInfo.Started)
        StartTCPServers(false);
    m_store.LoadUDP(m_settings.UDPInfo);
    if (m_settings.UDPInfo.Started)
        StartUDPServers(false);
    m_store.ReportLoadedGroups();

    QString reason;
    if (!m_objects.LoadObjects(m_options.DataDir + QLatin1Char('/') + QLatin1String(TObjectTable::kFileName),
                               m_settings.MessageReceiving, m_processor.Timing(), &reason)) {
        // Nothing half-started stays behind: listeners, ports and connections go again.
        qCCritical(lcEngine).noquote() << "the engine cannot start:" << reason;
        if (error)
            *error = reason;
        StopPieces(false);
        return false;
    }
    if (const auto& recovery = m_table.Recovered()) {
        m_tableNotice = RecoveryNotice(*recovery);
        qCCritical(lcEngine).noquote() << m_tableNotice;
    } else if (const TObjectTable::TRecovery* pending = m_table.PendingRecovery()) {
        m_tableNotice = PendingNotice(*pending);
        qCCritical(lcEngine).noquote() << m_tableNotice;
        m_tableRetry.start();
    }

    m_running = true;
    m_store.LoadModemSettings(m_settings.Modem);
    m_movrent.Port = m_settings.Modem.Port;
    if (m_settings.Modem.MovrentStarted)
        m_movrent.Open();
    m_sms.LoadSettings(m_settings.Modem.Port, m_settings.Modem.WavecomStarted, m_settings.Modem.Ping,
                       m_settings.Modem.PingTimeout);
    SendStatusBar(0);
    m_checkTimeoutTimer.start();
    m_forwarder.Start();
    if (m_lines)
        m_lines->SendSounds();
    m_gsmStatusTimer.start();
    return true;
}

void TMainDataModule::StopPieces(bool drain)
{
    m_gsmStatusTimer.stop();
    m_checkTimeoutTimer.stop();
    // Reports already acknowledged to their devices reach the forwarding buffers (and so
    // the disk) before anything stops.
    if (drain)
        m_processor.ProcessQueue();
    m_stopping = true;
    m_forwarder.Stop();
    m_listeners.StopUDPServers();
    m_listeners.StopTCPServers(false);
    m_tableRetry.stop();
    m_objects.Clear();
    m_table.Close();
    m_movrent.Close();
    m_getMessagesOnSMSTimer.stop();
    m_smsRetryTimer.stop();
    m_refusalEnd.stop();
    m_sms.SetPingTimer(false, 0);
    m_sms.ClosePort();
}

// The windows learn it as they learn of a recovery at the start: those connected now at
// once, those that come later when they ask for the settings.
void TMainDataModule::RetryTableRecovery()
{
    if (!m_objects.RetryTableRecovery())
        return;
    m_tableRetry.stop();
    m_tableNotice = RecoveryNotice(*m_table.Recovered());
    qCWarning(lcEngine).noquote() << m_tableNotice;
    BroadcastLine(link::linkfields::MessageLine(m_tableNotice));
}

void TMainDataModule::StopEngine()
{
    if (!m_running)
        return;
    StopPieces(true);
    m_store.SaveAtEngineStop();
    m_running = false;
}

// ---- listeners ---------------------------------------------------------------------------

void TMainDataModule::StartTCPServers(bool save)
{
    m_listeners.StartTCPServers(static_cast<quint16>(m_settings.TCPInfo.Port));
    if (save)
        m_store.SaveTCP(m_settings.TCPInfo);
}

void TMainDataModule::StartUDPServers(bool save)
{
    m_listeners.StartUDPServers(static_cast<quint16>(m_settings.UDPInfo.Port));
    if (save)
        m_store.SaveUDP(m_settings.UDPInfo);
}

void TMainDataModule::StopTCPServers(bool report, bool save)
{
    m_listeners.StopTCPServers(report);
    if (save)
        m_store.SaveTCP(m_settings.TCPInfo);
}

bool TMainDataModule::StopUDPServers(bool save)
{
    const bool stopped = m_listeners.StopUDPServers();
    if (save)
        m_store.SaveUDP(m_settings.UDPInfo);
    return stopped;
}

bool TMainDataModule::TCPServersActive() const
{
    return m_listeners.TCPServersActive();
}

bool TMainDataModule::UDPServersActive() const
{
    return m_listeners.UDPServersActive();
}

void TMainDataModule::SendStatusBar(int which)
{
    if (!m_lines)
        return;
    const auto panel = [this](int n, const QString& text) {
        m_lines->BroadcastLine(link::linkfields::StatusPanelPrefix(n) + text);
    };
    if (which == 0 || which == 1) {
        const bool active = m_listeners.TCPServersActive() || m_listeners.UDPServersActive();
        const bool failed = m_listeners.TCPBindFailed() || m_listeners.UDPBindFailed();
        panel(0, active ? Text("GPRSstatusActive") + (failed ? QStringLiteral(" ") : QString())
                        : Text("GPRSstatusInactive"));
    }
    if (which == 0 || which == 2) {
        const bool active = (m_settings.General.ModemType == 0 && m_movrent.LastStatus() > 0) ||
                            (m_settings.General.ModemType == 1 && m_sms.LastStatus() == 2);
        panel(1, active ? Text("GSMstatusActive") : Text("GSMstatusInactive"));
    }
    if (which == 0 || which == 3)
        panel(2, Text(m_forwarder.ComStatusKey().toLatin1().constData()));
    if (which == 0 || which == 4)
        panel(3,
              link::StationPanelText(m_forwarder.StationState(), Text("ExternalTCPactive"), Text("ExternalTCPinactive")));
    if (which == 0 || which == 1) {
        // Whatever changes the listeners ends here, so every window learns how they run.
        const link::TTCPConnectionInfo& tcp = m_settings.TCPInfo;
        const link::TTCPConnectionInfo& udp = m_settings.UDPInfo;
        m_lines->BroadcastLine(link::FormatDeviceListeners({{tcp.Started, tcp.Port, m_listeners.TCPRunning()},
                                                            {udp.Started, udp.Port, m_listeners.UDPRunning()},
                                                            m_listeners.StateText()}));
    }
}

// ---- queue and processing ----------------------------------------------------------------

void TMainDataModule::QueueMessage(codec::TMyMessage message)
{
    m_processor.QueueMessage(std::move(message));
    // Processed in the next pass, together with whatever else is queued by then; the 50 ms
    // pass stays as the fallback.
    if (!m_processSoon.isActive())
        m_processSoon.start();
}

void TMainDataModule::QueueReportMessage(codec::TMyMessage message)
{
    m_reportMessages.push_back(std::move(message));
}

void TMainDataModule::SendToObject(const std::string& objectId, const codec::TByteArray& bytes)
{
    m_processor.SendToObject(objectId, bytes);
}

// ---- GPRS programming ----------------------------------------------------------------------

namespace {

const char* ProgrammingResultText(codec::TProgrammingResult result)
{
    switch (result) {
    case codec::TProgrammingResult::Written: return "the module took the record";
    case codec::TProgrammingResult::Record: return "the module answered with its record";
    case codec::TProgrammingResult::Refused: return "the module refused";
    case codec::TProgrammingResult::Rejected: return "the module answered the record with an error or a record not asked for";
    case codec::TProgrammingResult::Dropped: return "the connection dropped";
    }
    return "?";
}

} // namespace

bool TMainDataModule::HoldsDeviceConnection(const std::string& objectId)
{
    const codec::TMyObject* object = m_objects.Find(objectId);
    return object && object->Connection != codec::kNoConnection && m_listeners.IsConnected(object->Connection);
}

bool TMainDataModule::BindProgrammingConnection(const std::string& objectId, codec::TProgrammingFrames frames,
                                                codec::TProgrammingDone done)
{
    // The log names the object as the grid shows it.
    const QByteArray shown = ObjectNumberHex(objectId).toLatin1();
    const codec::TMyObject* object = m_objects.Find(objectId);
    if (!object || object->Connection == codec::kNoConnection) {
        qCWarning(lcEngine, "cannot program the module of object %s: it holds no device TCP connection",
                  shown.constData());
        return false;
    }
    const std::string ip = object->IP;
    auto logged = [shown, ip, done = std::move(done)](codec::TProgrammingResult result, const std::string& record) {
        qCInfo(lcEngine, "GPRS programming of object %s at %s ended: %s", shown.constData(), ip.c_str(),
               ProgrammingResultText(result));
        if (done)
            done(result, record);
    };
    if (!m_listeners.BindProgramming(object->Connection, std::move(frames), std::move(logged))) {
        qCWarning(lcEngine, "cannot program the module of object %s: its connection from %s is closed",
                  shown.constData(), ip.c_str());
        return false;
    }
    qCInfo(lcEngine, "GPRS programming of object %s over its connection from %s", shown.constData(), ip.c_str());
    return true;
}

void TMainDataModule::EndProgramming()
{
    if (m_listeners.IsProgrammingConnected())
        qCInfo(lcEngine, "GPRS programming ended by the programmer before the module answered");
    m_listeners.EndProgramming();
}

// ---- supervision -------------------------------------------------------------------------

void TMainDataModule::CheckTimeoutTimerTimer()
{
    if (m_stopping || m_objects.Stopping())
        return;
    for (std::size_t i = 0; i < m_objects.Count(); ++i) {
        codec::TMyObject& object = m_objects.At(i);
        try {
            if ((object.State == codec::kStateGPRS && object.GPRSPingInterval >= 0) ||
                (object.State == codec::kStateGSM && object.GSMPingInterval >= 0))
                object.Countdown = codec::SaturatingDecrement(object.Countdown); // a negative error may start it low
            m_processor.HandleObjectTimeout(object, false);
            if (m_settings.MessageReceiving.CloseConnections)
                CloseSilentConnection(object);
        } catch (const std::exception& failure) {
            // One object must not stop the supervision of the others.
            qCWarning(lcEngine, "supervision of object %s failed: %s", object.ObjectID.c_str(), failure.what());
        }
    }
}

void TMainDataModule::CloseSilentConnection(codec::TMyObject& object)
{
    if (object.State == codec::kStateConfigMode || object.Connection == codec::kNoConnection)
        return;
    const std::int64_t now = m_processor.MonotonicMs();
    if (object.LastGPRSTick != 0 && object.LastGPRSTick >= now)
        return;
    const std::int64_t silentMs = object.LastGPRSTick == 0 ? INT64_MAX : now - object.LastGPRSTick;
    const std::int64_t limitMs = (object.GPRSPingInterval > 0 ? std::int64_t{object.GPRSPingInterval} + 10 : 40) * 1000;
    if (silentMs >= limitMs)
        m_listeners.CloseConnection(object.Connection);
}

void TMainDataModule::DisconnectInactiveConnectionsTmrTimer()
{
    // Runs whenever an hour has passed, so a stalled tick never cancels later sweeps.
    const std::int64_t now = m_processor.MonotonicMs();
    if (now - m_lastSweep < kSweepIntervalMs)
        return;
    m_lastSweep = now;
    DisconnectInactiveConnections();
}

void TMainDataModule::DisconnectInactiveConnections()
{
    const std::int64_t now = m_processor.MonotonicMs();
    for (const codec::TConnectionId connection : m_listeners.ConnectionIds()) {
        const std::vector<codec::TMyObject*> objects = m_objects.BoundObjects(connection);
        // A connection is kept while one of its objects is in configuration mode or has
        // sent over GPRS within the last hour.
        const bool keep = std::any_of(objects.begin(), objects.end(), [&](const codec::TMyObject* object) {
            return object->State == codec::kStateConfigMode ||
                   (object->LastGPRSTick != 0 && now - object->LastGPRSTick < kSweepIntervalMs);
        });
        if (!keep)
            m_listeners.CloseConnection(connection);
    }
}

void TMainDataModule::SetObjectChannel(const std::string& objectId, std::int32_t state)
{
    codec::TMyObject* object = m_objects.Find(objectId);
    if (!object)
        return;
    object->State = state;
    if (state == codec::kStateGPRS) {
        object->RestartCountdown(codec::kChannelGPRS, m_processor.Timing());
        m_processor.TouchGPRS(*object);
    } else if (state == codec::kStateConfigMode) {
        m_processor.RaiseObjectEvent(*object, kEventConfigMode);
    }
}

void TMainDataModule::RaiseReceiverEvent(int index)
{
    std::optional<codec::TMyMessage> message = InternalEventMessage(m_settings.MessageReceiving, index);
    if (!message)
        return;
    message->Channel = codec::kChannelGSM;
    message->ObjectID = m_settings.Identifiers.ObjectNr.toStdString();
    m_processor.ShowAndForward(*message);
}

// ---- device information ------------------------------------------------------------------

void TMainDataModule::SetDeviceInfoQuery(std::function<void(const std::string&)> query)
{
    m_deviceInfoQuery = std::move(query);
}

void TMainDataModule::RequestDeviceInfo(const std::string& objectId, std::int64_t deviceId)
{
    codec::TMyObject* object = m_objects.Find(objectId);
    if (!object)
        return;
    if (deviceId == 0) {
        object->DeviceVer.clear();
        object->DeviceIMEI.clear();
        object->DeviceID = 0;
        return;
    }
    if (deviceId == object->DeviceID && object->InfoRequests >= 3)
        return;
    if (deviceId != object->DeviceID) {
        object->DeviceVer.clear();
        object->DeviceIMEI.clear();
        object->InfoRequests = 0;
        object->DeviceID = deviceId;
    }
    ++object->InfoRequests;
    if (m_deviceInfoQuery)
        m_deviceInfoQuery(objectId);
}

void TMainDataModule::SetDeviceVersion(const std::string& objectId, const std::string& version)
{
    // A reply may hold any length: it keeps to the table's width, as a load does, so one
    // frame cannot swell all the objects of a connection, and the object list, with it.
    if (codec::TMyObject* object = m_objects.Find(objectId)) {
        object->DeviceVer.assign(version, 0, codec::CharactersPrefix(version, codec::kDeviceVerChars));
        object->InfoRequests = 3;
    }
}

void TMainDataModule::SetDeviceIMEI(const std::string& objectId, const std::string& imei)
{
    // The device id stays the one the query series belongs to (the one the device's
    // frames carry): an IMEI or MAC text is stored for display only. Deriving the id
    // from it would make every later ping look like another device and start a new
    // series of queries, clearing version and IMEI each time.
    if (codec::TMyObject* object = m_objects.Find(objectId))
        object->DeviceIMEI.assign(imei, 0, codec::CharactersPrefix(imei, codec::kDeviceIMEIChars));
}

void TMainDataModule::ForgetDeviceIMEI(const std::string& objectId)
{
    if (codec::TMyObject* object = m_objects.Find(objectId)) {
        object->DeviceIMEI.clear();
        object->InfoRequests = 0;
    }
}

void TMainDataModule::SetGSMFallback(std::function<bool()> modemOpen)
{
    m_gsmFallback = std::move(modemOpen);
}

bool TMainDataModule::SelectedModemOpen() const
{
    return m_settings.General.ModemType == 0 ? m_movrent.IsOpen() : m_settings.General.ModemType == 1 && m_sms.IsOpen();
}

void TMainDataModule::ReopenSelectedModem()
{
    const link::TModemSettings& modem = m_settings.Modem;
    const int type = m_settings.General.ModemType;
    const bool wanted = (type == 0 && modem.MovrentStarted) || (type == 1 && modem.WavecomStarted);
    if (!wanted || SelectedModemOpen()) {
        m_modemClosedSaid = false;
        return;
    }
    QString reason;
    bool opened = false;
    if (type == 0) {
        m_movrent.Port = modem.Port;
        opened = m_movrent.Open(&reason);
    } else {
        m_sms.Port = modem.Port;
        opened = m_sms.OpenPort(&reason);
        if (opened)
            m_sms.InitModem();
    }
    const QString name = type == 0 ? QStringLiteral("GSM receiver modem") : QStringLiteral("SMS modem");
    if (opened) {
        qCInfo(lcEngine).noquote() << name << "port" << modem.Port.Port << "opened";
        m_modemClosedSaid = false;
    } else if (!std::exchange(m_modemClosedSaid, true)) {
        qCWarning(lcEngine).noquote() << QStringLiteral("the %1 is switched on, but its port %2 cannot be opened: %3; "
                                                        "tried again every %4 s")
                                             .arg(name, modem.Port.Port, reason)
                                             .arg(m_gsmStatusTimer.interval() / 1000);
    }
}

void TMainDataModule::CheckGSMModemStatus()
{
    ReopenSelectedModem();
    if (m_settings.General.ModemType == 1) {
        m_sms.QueryStatus([this](int status) {
            if (m_running && m_settings.General.ModemType == 1)
                ApplyModemStatus(status);
        });
        return;
    }
    ApplyModemStatus(m_settings.General.ModemType == 0 ? m_movrent.GetStatus() : 0);
}

void TMainDataModule::ApplyModemStatus(int status)
{
    if (const auto event = ModemEventFor(m_settings.General.ModemType, m_lastModemStatus, status))
        RaiseReceiverEvent(*event);
    m_lastModemStatus = status;
}

void TMainDataModule::TakeModemReport(const std::string& text, const std::string& phone,
                                      std::function<void(bool)> acknowledge)
{
    // A report through a GSM modem: a device text message on GSM with the sender's number.
    codec::TMyMessageArray messages;
    if (!codec::DecodeTextMessage(codec::kChannelGSM, text, DecodeContext(), messages)) {
        // A report that waits for a data password stays with the modem; any other was
        // logged by the decoder, and sending it again would not help.
        acknowledge(!WaitsForPassword(text));
        return;
    }
    for (codec::TMyMessage& message : messages)
        message.PhoneNumber = phone;
    if (!CanTakeReports(messages)) {
        acknowledge(false);
        return;
    }
    for (codec::TMyMessage& message : messages)
        QueueReportMessage(std::move(message));
    CommitReports(1, std::move(acknowledge));
}

void TMainDataModule::TakeSMSReports(const TMessages& list, std::function<void(bool)> done)
{
    // The store is cleared only when everything it listed is taken, so either all of its
    // reports are taken or none.
    codec::TMyMessageArray all;
    bool waiting = false;
    for (const TSMS& sms : list) {
        codec::TMyMessageArray messages;
        if (sms.Text.empty() || !codec::DecodeTextMessage(codec::kChannelGSM, sms.Text, DecodeContext(), messages)) {
            waiting = waiting || WaitsForPassword(sms.Text);
            continue;
        }
        for (codec::TMyMessage& message : messages) {
            message.PhoneNumber = sms.Phone;
            all.push_back(std::move(message));
        }
    }
    if (waiting) { // the store is kept, whole, until a data password is set
        done(false);
        return;
    }
    if (all.empty()) {
        done(true);
        return;
    }
    if (!CanTakeReports(all)) {
        done(false);
        return;
    }
    for (codec::TMyMessage& message : all)
        QueueReportMessage(std::move(message));
    CommitReports(list.size(), std::move(done));
}

bool TMainDataModule::CanTakeReports(const codec::TMyMessageArray& messages)
{
    const auto events = static_cast<std::size_t>(
        std::count_if(messages.begin(), messages.end(), [](const codec::TMyMessage& m) { return !m.IsPing; }));
    if (events == 0)
        return true; // pings make no lines
    // Every queued message may still become a line.
    const QString why = m_forwarder.WhyNot(m_processor.QueuedCount() + m_reportMessages.size() + events);
    if (!why.isEmpty()) {
        NoteRefused(1, why);
        return false;
    }
    NoteAccepted();
    return true;
}

void TMainDataModule::CommitReports(std::size_t reports, std::function<void(bool durable)> done)
{
    // What was queued before these reports is not theirs to keep or take back.
    m_processor.ProcessQueue();
    if (m_objects.ListBusy()) {
        m_reportMessages.clear();
        NoteRefused(reports, QStringLiteral("the object list is being changed"));
        done(false);
        return;
    }
    m_forwarder.BeginReports();
    for (codec::TMyMessage& message : std::exchange(m_reportMessages, {}))
        m_processor.QueueMessage(std::move(message));
    m_processor.ProcessQueue();
    m_forwarder.CommitBuffers([this, reports, done = std::move(done)](bool durable) {
        if (!durable)
            NoteRefused(reports, QString()); // the forwarder has told why
        done(durable);
    });
}

void TMainDataModule::NoteRefused(std::size_t reports, const QString& reason)
{
    m_refusedReports += reports;
    m_refusalEnd.stop();
    if (m_refusing || reason.isEmpty())
        return;
    m_refusing = true;
    qCWarning(lcEngine).noquote() << "device reports with events are refused, so that their devices send them again:"
                                  << reason;
    BroadcastLine(QStringLiteral("Msg=Device reports with events are refused: %1. The devices send them again.")
                      .arg(reason));
}

void TMainDataModule::NoteAccepted()
{
    if (m_refusing && !m_refusalEnd.isActive())
        m_refusalEnd.start();
}

void TMainDataModule::StorageChanged(bool failing, const QString& reason)
{
    if (failing)
        NoteRefused(0, reason);
    else if (m_forwarder.WhyNot(1).isEmpty())
        NoteAccepted();
}

void TMainDataModule::SMSNotice()
{
    if (m_sms.IsOpen() && !m_getMessagesOnSMSTimer.isActive())
        m_getMessagesOnSMSTimer.start();
}

void TMainDataModule::ReadSMSMessages()
{
    if (!m_sms.IsOpen())
        return;
    if (m_readingSMS) { // read again once this read is over: the store may hold more now
        m_readSMSAgain = true;
        return;
    }
    m_readingSMS = true;
    m_readSMSAgain = false;
    const auto finished = [this] {
        m_readingSMS = false;
        if (m_readSMSAgain)
            ReadSMSMessages();
    };
    m_sms.ReadAllMessages([this, finished](const TMessages& list, bool listed) {
        // Only a store that was listed completely is cleared, and only once what it held
        // is taken and on disk; what could not be taken is read again a little later. A
        // list without SMS deletes nothing: the modem's deletion takes every SMS it has
        // marked read, and an "OK" meant for another command can end a list early, after
        // the modem marked its SMS read but before any of them reached us.
        const bool empty = list.empty();
        TakeSMSReports(list, [this, listed, empty, finished](bool taken) {
            if (!taken)
                m_smsRetryTimer.start();
            if (!listed || !taken || empty || !m_sms.IsOpen()) {
                finished();
                return;
            }
            m_sms.DeleteReadMessages(finished);
        });
    });
}

// ---- hosts ---------------------------------------------------------------------------------

void TMainDataModule::ConnectionClosed(codec::TConnectionId connection)
{
    m_processor.ForgetQueuedConnection(connection);
    // A configurator talking to an object on this connection would wait out its whole
    // time-out: the windows hear at once that the object cannot be reached. (An object
    // whose device came back on a new connection was unbound from this one before.)
    std::vector<std::string> unreachable;
    for (const codec::TMyObject* object : m_objects.BoundObjects(connection))
        if (object->State == codec::kStateConfigMode)
            unreachable.push_back(object->ObjectID);
    m_objects.UnbindConnection(connection);
    for (const std::string& objectId : unreachable)
        SendZRcv(objectId, {});
}

std::vector<std::string> TMainDataModule::ObjectsOnConnection(codec::TConnectionId connection)
{
    std::vector<std::string> ids;
    for (const codec::TMyObject* object : m_objects.BoundObjects(connection))
        ids.push_back(object->ObjectID);
    return ids;
}

// A datagram is no proof of who sent it: many devices share one address behind a
// carrier's NAT, and anyone can send from any port. It belongs only to the objects whose
// device reports over UDP from that very socket: a device sends its configuration and
// remote-control answers from the socket it reports from, and the devices behind one
// address differ by port (one that a NAT moves to another port is heard again from its
// next report). An object whose latest report came over TCP has no UDP port (its frames
// come on its connection), nor has one loaded from the table and not heard from since.
std::vector<std::string> TMainDataModule::ObjectsAtAddress(const std::string& ip, int port)
{
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < m_objects.Count(); ++i) {
        const codec::TMyObject& object = m_objects.At(i);
        if (object.UDPPort >= 1 && object.UDPPort == port && object.Connection == codec::kNoConnection &&
            object.IP == ip)
            ids.push_back(object.ObjectID);
    }
    return ids;
}

void TMainDataModule::RelayFrame(const std::vector<std::string>& objects, const codec::TByteArray& frame,
                                 const std::string& from)
{
    if (m_lines)
        m_lines->RelayFrame(objects, frame, from);
}

void TMainDataModule::SendZRcv(const std::string& objectId, const codec::TByteArray& bytes)
{
    if (m_lines)
        m_lines->SendZRcv(objectId, bytes);
}

void TMainDataModule::BroadcastLine(const QString& text)
{
    if (m_lines)
        m_lines->BroadcastLine(text);
}

const codec::TDecodeContext& TMainDataModule::DecodeContext()
{
    const QString& password = m_settings.MessageReceiving.Password;
    if (password != m_passwordSource) { // the decoders keep a view of m_password
        m_passwordSource = password;
        m_password = password.toLatin1().toStdString();
        m_decodeContext.Password = m_password;
    }
    m_decodeContext.Now = ToDateTime(m_processor.Now());
    return m_decodeContext;
}

bool TMainDataModule::WaitsForPassword(std::string_view text)
{
    return DecodeContext().Password.empty() && codec::NeedsPassword(text);
}

bool TMainDataModule::WindowsListen() const
{
    return m_lines && m_lines->Listening();
}

bool TMainDataModule::PingLinesListen() const
{
    return m_lines && m_lines->PingLinesListening();
}

bool TMainDataModule::GSMFallbackOpen() const
{
    return m_gsmFallback ? m_gsmFallback() : SelectedModemOpen();
}

bool TMainDataModule::UDPListenersStarted() const
{
    return m_settings.UDPInfo.Started;
}

bool TMainDataModule::WriteToConnection(codec::TConnectionId connection, const codec::TByteArray& bytes)
{
    return m_listeners.WriteToConnection(connection, bytes);
}

bool TMainDataModule::SendDatagram(const std::string& localIP, const std::string& ip, std::int32_t port,
                                   const codec::TByteArray& bytes)
{
    return m_listeners.SendDatagram(localIP, ip, port, bytes);
}

void TMainDataModule::CloseConnection(codec::TConnectionId connection)
{
    m_listeners.CloseConnection(connection);
}

void TMainDataModule::SendDebugMsg(const QString& text)
{
    if (m_lines)
        m_lines->SendDebugMsg(text);
}

void TMainDataModule::BroadcastAllSettings()
{
    if (m_lines)
        m_lines->BroadcastAllSettings();
}

void TMainDataModule::BroadcastSummary()
{
    if (m_lines)
        m_lines->BroadcastSummary();
}

void TMainDataModule::SendObject(const codec::TMyObject& object)
{
    if (m_lines)
        m_lines->SendObject(object);
}

void TMainDataModule::SendObjectList()
{
    if (m_lines)
        m_lines->SendObjectList();
}

bool TMainDataModule::ConnectExternalTCP(const TExternalTCPSettings&)
{
    // The connection is made by the forwarder as soon as it runs; a first attempt that
    // fails reports "Cannot start external TCP !!!" then.
    m_forwarder.ConnectExternalTCP(true);
    return true;
}

bool TMainDataModule::OpenExternalCOM(const TExternalCOMSettings&)
{
    return m_forwarder.StartExternalCOM();
}

void TMainDataModule::ResetSoundState()
{
    m_forwarder.ResetSoundState();
}

void TMainDataModule::ReportRefusal(const QString& text)
{
    BroadcastLine(QStringLiteral("Msg=") + text);
}

} // namespace tarvo::engine
