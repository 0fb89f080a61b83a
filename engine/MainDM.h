// The receiver engine: one module that owns the settings, the object list and table, the
// device listeners, the message queue and processing, supervision and forwarding, and
// runs their timers on the engine thread.
#pragma once

#include "engine/BadMessageLog.h"
#include "engine/DeviceListeners.h"
#include "engine/Forwarding.h"
#include "engine/GSMModemMovrent.h"
#include "engine/SMSReceiving.h"
#include "engine/MessageProcessing.h"
#include "engine/ObjectList.h"
#include "engine/ObjectTable.h"
#include "codec/ReportDecoder.h"
#include "link/Settings.h"

#include <QObject>
#include <QTimer>

#include <functional>

namespace tarvo::engine {

// The engine's lines to the windows; the engine end of the link formats and sends them.
class IEngineLines {
public:
    virtual ~IEngineLines() = default;
    // Whether anyone takes the lines now; event-memo lines are built only then.
    virtual bool Listening() const { return true; }
    // Whether anyone takes the memo lines of pings now (a log may only count them).
    virtual bool PingLinesListening() const { return Listening(); }
    virtual void BroadcastLine(const QString& text) = 0;
    virtual void SendObject(const codec::TMyObject& object) = 0;
    virtual void SendObjectList() = 0;
    // "ZRcv=" for an object, for the window that talks to it: the bytes of its device, or
    // none when the object cannot be reached.
    virtual void SendZRcv(const std::string& objectId, const codec::TByteArray& bytes) = 0;
    // A configuration or remote-control frame of the device at `from` (an IP address) for
    // its objects, none or many: the engine's own device-information replies stay in the
    // engine, the rest goes to the windows as "ZRcv=" for the objects.
    virtual void RelayFrame(const std::vector<std::string>& objects, const codec::TByteArray& frame,
                            const std::string& from)
    {
        (void)from;
        for (const std::string& objectId : objects)
            SendZRcv(objectId, frame);
    }
    virtual void BroadcastSummary() = 0;
    virtual void BroadcastAllSettings() = 0;
    virtual void SendSounds() = 0;
    virtual void SendDebugMsg(const QString& text) = 0;
};

struct TEngineOptions {
    QString DataDir;               // object table, buffer files, logs, Sounds/
    QStringList SoundFolders;      // where the alarm sounds are looked up, in order; empty: DataDir's Sounds/
    link::TSettingsRoots Roots;    // where the settings groups and the modem settings live
    ISoundPlayer* Player = nullptr;
    std::function<QList<QHostAddress>()> LocalAddresses; // empty: every local IPv4 address
    std::function<QString(const QString& key)> Text;      // language texts; empty: the key itself
    TForwardingTimings ForwardingTimings;
    bool BuffersInMemoryOnly = false; // for measuring what keeping them on disk costs
};

class TMainDataModule : public QObject,
                        private IListenerHost,
                        private IProcessingHost,
                        private IForwardingHost,
                        private IObjectAnnouncer,
                        private link::ISettingsHost {
    Q_OBJECT

public:
    static constexpr int kSweepIntervalMs = 3600 * 1000;
    // SMS that could not be taken stay in the modem's store and are read again after this.
    static constexpr int kSMSRetryMs = 5000;
    // A refusal episode ends once reports have been taken this long without a refusal, so
    // a buffer that hovers at its limit makes one episode, not one per report.
    static constexpr int kRefusalQuietMs = 3000;
    // A damaged object table that a full disk keeps from being set aside is tried again
    // this often.
    static constexpr int kTableRetryMs = 5000;

    TMainDataModule(TEngineOptions options, IEngineLines* lines, QObject* parent = nullptr);
    ~TMainDataModule() override;

    // Starts the engine from its settings, in the order the receiver has always used.
    // False, with the reason, when a step fails; what had been started is stopped again.
    // A second start in the life of the module does nothing.
    bool StartEngine(QString* error = nullptr);
    // Stops every timer, then the pieces in order, and saves the settings groups.
    void StopEngine();
    bool EngineStarted() const { return m_started; }
    bool Running() const { return m_running; }
    // Why the start reset the supervision of the objects, or recovered it in part: the
    // object table was damaged (see TObjectTable::Recover); or that it waits to be set
    // aside until the disk has room, and then that it was. Empty when it was not damaged.
    const QString& ObjectTableNotice() const { return m_tableNotice; }

    // Where the engine's lines to the windows go (the engine end of the link).
    void SetLines(IEngineLines* lines) { m_lines = lines; }

    // The injected clocks: local date-time and monotonic milliseconds.
    void SetClock(std::function<QDateTime()> now, std::function<std::int64_t()> monotonicMs);

    const TEngineOptions& Options() const { return m_options; }
    link::TSettings& Settings() { return m_settings; }
    link::TSettingsStore& Store() { return m_store; }
    TObjectList& Objects() { return m_objects; }
    TForwarder& Forwarder() { return m_forwarder; }
    TDeviceListeners& Listeners() { return m_listeners; }
    TMessageProcessor& Processor() { return m_processor; }
    link::TTCPConnectionInfo& TCPInfo() { return m_settings.TCPInfo; }
    link::TTCPConnectionInfo& UDPInfo() { return m_settings.UDPInfo; }

    // Device listeners, with their settings saved when asked (an operator's change): the
    // stored Started is the wish in TCPInfo/UDPInfo, never what could be bound.
    void StartTCPServers(bool save);
    void StartUDPServers(bool save);
    void StopTCPServers(bool report, bool save);
    bool StopUDPServers(bool save);
    bool TCPServersActive() const;
    bool UDPServersActive() const;
    // The status-bar lines: 0 all four panels, 1 listeners, 2 GSM modem, 3 serial, 4 TCP.
    void SendStatusBar(int which);

    // Queue and processing. A report that carries events is taken only while their lines
    // can be queued and kept on disk; otherwise it is refused, not acknowledged, and its
    // device sends it again. Refusals are reported once per episode, with the reason, and
    // again with their number once reports are taken again.
    void QueueMessage(codec::TMyMessage message) override;
    void QueueReportMessage(codec::TMyMessage message) override;
    bool CanTakeReports(const codec::TMyMessageArray& messages) override;
    void CommitReports(std::size_t reports, std::function<void(bool durable)> done) override;
    void SendToObject(const std::string& objectId, const codec::TByteArray& bytes);

    // GPRS programming of an object's module (decimal number) over the device TCP
    // connection the object is bound to: TDeviceListeners::BindProgramming. False when the
    // object is unknown or holds no open connection.
    bool BindProgrammingConnection(const std::string& objectId, codec::TProgrammingFrames frames,
                                   codec::TProgrammingDone done);
    void EndProgramming();
    // Whether the object is bound to an open device TCP connection.
    bool HoldsDeviceConnection(const std::string& objectId);

    // Supervision.
    void CheckTimeoutTimerTimer();
    void DisconnectInactiveConnectionsTmrTimer();
    void DisconnectInactiveConnections();
    void CloseSilentConnection(codec::TMyObject& object);
    void SetObjectChannel(const std::string& objectId, std::int32_t state);
    void RaiseReceiverEvent(int index);

    // Device information. The query is sent for an object (decimal number); by default
    // the engine sends it to the device itself.
    void SetDeviceInfoQuery(std::function<void(const std::string& objectId)> query);
    void RequestDeviceInfo(const std::string& objectId, std::int64_t deviceId) override;
    // A reply's texts, kept to the object table's widths (codec/FieldBounds.h).
    void SetDeviceVersion(const std::string& objectId, const std::string& version);
    void SetDeviceIMEI(const std::string& objectId, const std::string& imei);
    void ForgetDeviceIMEI(const std::string& objectId);

    // The GSM modems. The fallback of a silent GPRS object needs the selected modem's
    // port open; tests may say so themselves.
    void SetGSMFallback(std::function<bool()> modemOpen);
    TGSMModemMovrent& Movrent() { return m_movrent; }
    TSMSReceiving& SMSModem() { return m_sms; }
    // A new-SMS notice: the store is read 200 ms later, outside the line handling.
    void SMSNotice();
    // Reads the SMS store, queues what decodes and deletes what was read.
    void ReadSMSMessages();
    bool ReadingSMS() const { return m_readingSMS; }
    // Polls the selected modem and raises the modem events of a change (every 5 s); a
    // modem switched on whose port is not open (not there at the start, unplugged) is
    // tried again first.
    void CheckGSMModemStatus();
    int LastModemStatus() const { return m_lastModemStatus; }
    bool SelectedModemOpen() const;

private:
    // IListenerHost
    void ConnectionClosed(codec::TConnectionId connection) override;
    std::vector<std::string> ObjectsOnConnection(codec::TConnectionId connection) override;
    std::vector<std::string> ObjectsAtAddress(const std::string& ip, int port) override;
    void RelayFrame(const std::vector<std::string>& objects, const codec::TByteArray& frame,
                    const std::string& from) override;
    void BroadcastLine(const QString& text) override;
    const codec::TDecodeContext& DecodeContext() override;
    // IProcessingHost
    void SendZRcv(const std::string& objectId, const codec::TByteArray& bytes) override;
    bool WindowsListen() const override;
    bool PingLinesListen() const override;
    bool GSMFallbackOpen() const override;
    bool UDPListenersStarted() const override;
    bool WriteToConnection(codec::TConnectionId connection, const codec::TByteArray& bytes) override;
    bool SendDatagram(const std::string& localIP, const std::string& ip, std::int32_t port,
                      const codec::TByteArray& bytes) override;
    void CloseConnection(codec::TConnectionId connection) override;
    // IForwardingHost
    void SendDebugMsg(const QString& text) override;
    void BroadcastAllSettings() override;
    void BroadcastSummary() override;
    void StorageChanged(bool failing, const QString& reason) override;
    // IObjectAnnouncer
    void SendObject(const codec::TMyObject& object) override;
    void SendObjectList() override;
    // ISettingsHost
    bool ConnectExternalTCP(const link::TExternalTCPSettings& settings) override;
    bool OpenExternalCOM(const link::TExternalCOMSettings& settings) override;
    void ResetSoundState() override;
    void ReportRefusal(const QString& text) override;

    QString Text(const char* key) const;
    void StopPieces(bool drain);
    void RetryTableRecovery();
    void ApplyModemStatus(int status);
    void TakeModemReport(const std::string& text, const std::string& phone, std::function<void(bool)> acknowledge);
    void TakeSMSReports(const TMessages& list, std::function<void(bool)> done);
    // A text report that cannot be read for want of a data password (see
    // TSettingsStore::MissingDataPassword): its sender keeps it until one is set.
    bool WaitsForPassword(std::string_view text);
    void NoteRefused(std::size_t reports, const QString& reason);
    void NoteAccepted();

    TEngineOptions m_options;
    IEngineLines* m_lines;
    link::TSettings m_settings;
    link::TSettingsStore m_store;
    TObjectTable m_table;
    TObjectList m_objects;
    TForwarder m_forwarder;
    TDeviceListeners m_listeners;
    TMessageProcessor m_processor;
    TBadMessageLog m_badMessages;
    TGSMModemMovrent m_movrent;
    TSMSReceiving m_sms;
    QTimer m_getMessagesOnSMSTimer;
    QTimer m_smsRetryTimer; // messages left in the store because they could not be taken
    bool m_readingSMS = false;
    bool m_readSMSAgain = false;
    QTimer m_gsmStatusTimer;
    int m_lastModemStatus = 0;
    bool m_modemClosedSaid = false; // the switched-on modem's port could not be opened: said once

    void ReopenSelectedModem();
    codec::TDecodeContext m_decodeContext;
    QString m_passwordSource;
    std::string m_password;
    std::function<void(const std::string&)> m_deviceInfoQuery;
    std::function<bool()> m_gsmFallback;
    QTimer m_processTimer;
    QTimer m_processSoon; // a queued message is processed in the next pass of the event loop
    QTimer m_checkTimeoutTimer;
    QTimer m_sweepTimer;
    std::int64_t m_lastSweep = 0;
    // Messages of reports taken but not yet committed: processed by their commit, after
    // whatever was queued before them, so that the lines they give are theirs alone.
    std::vector<codec::TMyMessage> m_reportMessages;
    QTimer m_refusalEnd;
    bool m_refusing = false;         // a refusal episode is going on
    std::size_t m_refusedReports = 0; // reports refused in it
    QString m_tableNotice;
    QTimer m_tableRetry; // while the damaged table waits for room to be set aside
    bool m_started = false;
    bool m_running = false;
    bool m_stopping = false;
};

} // namespace tarvo::engine
