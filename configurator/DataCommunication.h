// The configurator's link to one device (TDataCommunication): sends configuration frames
// over the configurator's serial port or through the host's send function, turns every
// frame the device sends back into a link state, and runs the request/answer transactions
// (status, reading all settings, writing one packet, firmware, wake-up, restart). One link
// per configurator window, owned by it and living on its thread; the model lists and what
// else differs between the receiver's built-in copy and the plug-in library is a profile.
//
// Idle --operation--> wait state (2, 3 or 4) --answer or data--> answer state | 1
// wait state --PacketTimeout--> next try, frame sent again | operation fails
// any --"ABORT"--> 7: the transaction ends, whatever tries are left
// any --HostLost--> 13: the transaction ends; later tries end so at once, unsent, until
//   a wake-up or another link mode
// every operation --end--> Idle
// Received bytes are queued from whichever thread delivers them and handled on the link's
// thread, so only that thread writes the state, and in arrival order: by its event loop,
// by a delivering caller on that thread, and before every try of a transaction, so that
// what came between operations is handled as between operations (an answer word sets the
// state the try overwrites, a data packet is dropped) also in a host whose thread runs no
// event loop between operations. A transaction waits in a nested event loop; a second
// operation started meanwhile is refused, and texts posted during an operation are handed
// to the window after it ends.
#pragma once

#include "configurator/PacketParser.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QEventLoop;
class QSerialPort;

namespace tarvo::configurator {

class TFirmware;

using TModelList = std::vector<std::string>;

// True when `device` (the text of parameter 000, "Dev: " and the model) begins with an
// entry of the list.
bool IsModelInList(std::string_view device, const TModelList& list);

// What the receiver's built-in configurator and the plug-in library do differently.
struct TConfiguratorProfile {
    TModelList ModelListA;
    TModelList ModelListB; // model QX58
    TModelList ModelListC;
    TModelList ModelListD; // model ZR71
    std::int32_t PacketTimeout = 10000; // ms a transaction waits for each try, at start
    std::int32_t Retries = 5;           // tries of the wake-up and the restart
    // Tries of the restart when the copy fixes them; 0: the link's retries field, as the
    // plug-in (5, or 3 once a silent host initialised it).
    std::int32_t RestartTries = 0;
    // The window's rules for model Z71P (In1 and PGM hidden, no "Open/Close" event row);
    // the built-in copy predates the model and treats it as any model of list C.
    bool KnowsZ71P = true;
    // The built-in copy rebuilds the reporting lists for the device when it connects or
    // disconnects; the plug-in each time the primary channel string (020) is shown.
    bool DeviceTypeAtConnect = false;

    static TConfiguratorProfile BuiltIn();
    static TConfiguratorProfile Plugin();
};

enum class TLinkMode : std::uint8_t {
    Closed = 0,
    Serial = 1, // the configurator's own serial port
    Host = 2,   // frames go to the host's send function
};

enum TLinkState : std::uint8_t {
    lsIdle = 0,
    lsDataReceived = 1,
    lsWaitData = 2,   // waiting for a data packet the operation keeps
    lsWaitPacket = 3, // waiting for a data packet that goes to the window at once
    lsWaitAnswer = 4,
    lsResponseOK = 5,
    lsErrorUnknown = 6, // also: a frame the codec refuses to build, nothing sent
    lsErrorAbort = 7,
    lsErrorWrongPassword = 8,
    lsErrorCRC = 9,
    lsVersionOK = 10,
    lsReady = 11,
    lsReceivedInvalidData = 12,
    lsNoConnectionToObject = 13,
};

// Set of link states 0 to 15; a state above 15 is in no set.
class TStateSet {
public:
    constexpr TStateSet(std::initializer_list<int> states)
    {
        for (const int s : states)
            m_bits = static_cast<std::uint16_t>(m_bits | 1u << s);
    }
    constexpr bool Contains(int state) const { return state >= 0 && state < 16 && (m_bits >> state & 1u); }

private:
    std::uint16_t m_bits = 0;
};

// Error text (a configurator language key) of a state; empty for Ready and unknown states.
const char* StateErrorText(int state);

// The timings, injectable so tests run in milliseconds.
struct TLinkTimings {
    std::int32_t SlowDevicePause = 1000; // before each host-link transaction with "Ver: 1.12"
    std::int32_t InterByteTimeout = 100; // a serial frame's pieces arrive within this
};

// What the link needs of its window. Every member may be left unset.
struct TLinkOwner {
    // Data packets in state 3 and, at the end of a read, every packet read.
    std::function<void(const TPacket&)> PacketReceived;
    // The host's send function (link mode 2); unset, a frame still counts as sent.
    std::function<void(const QByteArray&)> HostSend;
    // Frame dump: "Sent" or "Received" and the bytes.
    std::function<void(const char* caption, const QByteArray&)> DumpFrame;
    // A line for the debug memo (read and write times).
    std::function<void(const QString&)> DebugLine;
    // Shows a translated text (a language key); called from the event loop, after the
    // operation during which it was posted.
    std::function<void(const QString& key)> ShowMessageText;
    // The device answered "ABORT": close the port or the remote link quietly. Runs while
    // the operation still waits, so an operation started from here is refused.
    std::function<void()> HandleAbort;
    // An empty delivery: the host says the device cannot be reached (its connection
    // closed, or its object is gone). Runs as HandleAbort does, also while an operation
    // still waits.
    std::function<void()> DeviceUnreachable;
    // Firmware packets answered so far, of all.
    std::function<void(std::int32_t done, std::int32_t total)> ReportFirmwareProgress;
};

class TDataCommunication : public QObject {
    Q_OBJECT
public:
    // `comPort` belongs to the window and may be null where no serial mode exists.
    TDataCommunication(QSerialPort* comPort, TLinkOwner owner, const TConfiguratorProfile& profile,
                       TLinkTimings timings = {}, QObject* parent = nullptr);
    ~TDataCommunication() override;

    const TConfiguratorProfile& Profile() const { return m_profile; }
    TLinkMode LinkMode() const { return m_linkMode; }
    void SetLinkMode(TLinkMode mode);
    bool IsOpen() const { return m_linkMode != TLinkMode::Closed; }
    TLinkState State() const { return m_state; }
    const std::string& ErrorText() const { return m_errorText; }
    std::int32_t PacketTimeout() const { return m_packetTimeout; }
    void SetPacketTimeout(std::int32_t ms) { m_packetTimeout = ms; }
    std::int32_t Retries() const { return m_retries; }
    void SetRetries(std::int32_t tries) { m_retries = tries; }
    // The device's version text (parameter 002), set by the window when it shows it.
    void SetDeviceVersion(std::string version) { m_deviceVersion = std::move(version); }
    // The device version in link mode 2, else empty.
    std::string GetDeviceVersion() const;
    const TPacketArray& ReadPackets() const { return m_readPackets; }
    // Stores the value in every parameter of the read packets that has this id, so a write
    // of the read packets carries it; the number of parameters changed.
    std::size_t ChangeReadParameter(std::string_view id, std::string_view value);
    const TPacket& LastReceived() const { return m_lastReceived; }
    // True while an operation runs; another one is then refused.
    bool IsBusy() const { return m_busy; }

    // Bytes received from the device, from any thread; queued and handled on the link's
    // thread in arrival order. No bytes is the host's sign that the device cannot be
    // reached: the transaction waiting ends with state 13, and the owner hears it.
    void HandleReceived(const QByteArray& bytes);
    // On the link's thread: the host has lost its way to the device (its own link to the
    // device went down). The transaction waiting now ends with state 13, as an empty
    // delivery ends it, and every further try ends so at once, sending nothing (a frame
    // the host cannot carry would only wait out its time-out), until a wake-up
    // (ConnectRemote) or another link mode tries the way again.
    void HostLost();
    // On the link's thread: handles every delivery queued so far, now. A caller on that
    // thread that delivered bytes calls it once it no longer holds LinkLock, since the
    // window's handlers run from here. Elsewhere it does nothing.
    void HandlePendingReceived();
    // The frame with one 0x00 after it, to the serial port or the host. False when closed.
    bool SendData(const codec::TByteArray& frame);
    // Shows the text once no operation runs any more.
    void PostMessageText(const QString& key);
    // The posted texts not shown yet, taken off the link: the window shows them in its own
    // order among its boxes.
    QStringList TakePostedTexts() { return std::exchange(m_postedTexts, {}); }

    // Operations: each returns its result, leaves the state at 0 and the error text of its
    // last transaction; each returns false at once, sending nothing, while another runs.
    bool ReadStatus();
    bool ReadSettings(const std::string& accessCode, bool reportWrongCode, bool reset);
    bool WritePacket(const std::string& accessCode, const TPacketDataArray& parameters, std::uint8_t count,
                     std::uint8_t number);
    bool WriteFirmwareData(const std::string& accessCode, const TFirmware& firmware);
    bool ConnectRemote();
    bool RestartDevice(const std::string& accessCode);

private:
    class TOperation;

    void ProcessReceived(const QByteArray& bytes);
    void ComPortRxBuf();
    void ShowPostedTexts();
    void FlushSerialBytes();
    void SetState(TLinkState state);
    void DeliverPacket(const TPacket& packet);
    void Transact(const codec::TByteArray& frame, std::int32_t tries, TStateSet accepted, TLinkState waitState);
    bool TransactBuilt(const TFrameWrite& frame, std::int32_t tries, TStateSet accepted, TLinkState waitState);
    void Wait(std::int32_t ms, std::optional<TLinkState> whileState);
    void UpdateErrorText(TStateSet accepted);
    void Debug(const QString& line) const;
    void EndOperation();

    QPointer<QSerialPort> m_comPort;
    TLinkOwner m_owner;
    const TConfiguratorProfile m_profile;
    const TLinkTimings m_timings;
    TLinkMode m_linkMode = TLinkMode::Closed;
    TLinkState m_state = lsIdle;
    std::string m_errorText;
    std::string m_deviceVersion;
    TPacket m_lastReceived;
    std::int32_t m_retries;
    std::int32_t m_packetTimeout;
    TPacketArray m_readPackets;
    bool m_busy = false;
    bool m_hostLost = false; // see HostLost
    QEventLoop* m_wait = nullptr; // the running nested wait, if any
    TLinkState m_waitState = lsIdle;
    QStringList m_postedTexts;
    std::mutex m_receivedLock; // guards the two below, written from any thread
    std::deque<QByteArray> m_received; // deliveries not handled yet, in arrival order
    bool m_receivedPosted = false;     // a call to handle them waits in the event queue
    QByteArray m_serialBytes; // a serial frame's pieces until it is whole
    QTimer m_interByteTimer;
};

// The one link of this configurator copy, or none, and the lock under which the window
// creates and frees it and a delivering thread hands it bytes.
extern TDataCommunication* CurrentLink;
extern std::mutex LinkLock;

// Hands received bytes to CurrentLink under LinkLock; false when there is no link.
bool HandToCurrentLink(const QByteArray& bytes);

// The configurator's serial port name, as the value "Port" of the key
// "Software\Pluvane\<keyName>" in the settings root `registryFile` (the current user's).
// The port's title is not stored. Save: false when the key cannot be created or written.
bool SaveComPortSetting(const QString& registryFile, const QString& portName, const QString& keyName);
// Load: no value when the key or the value does not exist or cannot be read.
std::optional<QString> LoadComPortSetting(const QString& registryFile, const QString& keyName);

} // namespace tarvo::configurator
