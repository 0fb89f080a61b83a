/*
 * Drives the configurator's request-and-answer exchange with a device, over a serial port or
 * through a host link. Each public operation takes the TOperation guard and sends a built frame
 * through Transact. Wait then runs a nested event loop until the link state leaves the awaited
 * wait state or the packet timeout expires, and UpdateErrorText records the outcome. Answers reach
 * ProcessReceived by two paths: serial bytes joined into frames by ComPortRxBuf, and host-link
 * bytes queued by HandleReceived from any thread and drained on the link's thread. ProcessReceived
 * maps reply commands to states, and those state changes are what end the waits.
 */
#include "configurator/DataCommunication.h"

#include "configurator/FirmwareFile.h"
#include "platform/Registry.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSerialPort>
#include <QThread>

#include <optional>
#include <utility>

namespace tarvo::configurator {

// HandToCurrentLink reads this under LinkLock, so a replacement made under the same lock cannot
// race a hand-over of bytes.
TDataCommunication* CurrentLink = nullptr;
std::mutex LinkLock;

namespace {

// The one device version before whose host-link transactions the device needs a pause.
constexpr std::string_view kSlowDeviceVersion = "Ver: 1.12";

// ConnectRemote sends this as it is, up to the retry count, and expects a data packet in reply.
const codec::TByteArray kWakeUp = {0x00, 0x00, 0x07};

QByteArray ToQByteArray(const codec::TByteArray& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

std::span<const std::uint8_t> Bytes(const QByteArray& bytes)
{
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

TModelList CommonModelListA()
{
    return {"Dev: QX4", "Dev: WX4", "Dev: QX46", "Dev: WX46"};
}

} // namespace

bool IsModelInList(std::string_view device, const TModelList& list)
{
    for (const std::string& entry : list)
        if (device.starts_with(entry))
            return true;
    return false;
}

TConfiguratorProfile TConfiguratorProfile::BuiltIn()
{
    TConfiguratorProfile profile;
    profile.ModelListA = CommonModelListA();
    profile.ModelListC = {"Dev: Z71", "Dev: WX71", "Dev: Z71K", "Dev: Z71M"};
    // Milliseconds each try waits for its answer; the constructor copies it into m_packetTimeout,
    // which Wait receives.
    profile.PacketTimeout = 15000;
    profile.Retries = 5;
    profile.RestartTries = 3;
    profile.KnowsZ71P = false;
    profile.DeviceTypeAtConnect = true;
    return profile;
}

TConfiguratorProfile TConfiguratorProfile::Plugin()
{
    TConfiguratorProfile profile;
    profile.ModelListA = CommonModelListA();
    profile.ModelListB = {"Dev: QX58"};
    profile.ModelListC = {"Dev: Z71", "Dev: WX71", "Dev: Z71K", "Dev: Z71M", "Dev: Z71P", "Dev: ZR71"};
    profile.ModelListD = {"Dev: ZR71"};
    profile.PacketTimeout = 10000;
    profile.Retries = 5;
    return profile;
}

const char* StateErrorText(int state)
{
    // Maps a state to the key kept in m_errorText. All three wait states read as no response,
    // because a wait that ends still in one of them has timed out.
    switch (state) {
    case lsIdle: return "Idle";
    case lsDataReceived: return "DataReceived";
    case lsWaitData:
    case lsWaitPacket:
    case lsWaitAnswer: return "ErrorNoResponse";
    case lsResponseOK: return "ResponseOK";
    case lsErrorUnknown: return "ErrorUnknown";
    case lsErrorAbort: return "ErrorAbort";
    case lsErrorWrongPassword: return "ErrorWrongPassword";
    case lsErrorCRC: return "ErrorCRC";
    case lsVersionOK: return "VersionOK";
    case lsReceivedInvalidData: return "ReceivedInvalidData";
    case lsNoConnectionToObject: return "NoConnectionToObject";
    }
    // lsReady and any value not listed give an empty text.
    return "";
}

// The single-operation guard: the first operation holds it, any other started while it
// waits is refused. Its end puts the link back to Idle and shows the texts posted meanwhile.
class TDataCommunication::TOperation {
public:
    // Only a guard that finds the link idle owns the operation; a nested guard leaves m_busy true,
    // and its destructor does nothing.
    explicit TOperation(TDataCommunication& link) : m_link(link), m_started(!link.m_busy) { link.m_busy = true; }
    ~TOperation()
    {
        if (m_started)
            m_link.EndOperation();
    }
    TOperation(const TOperation&) = delete;
    TOperation& operator=(const TOperation&) = delete;
    bool Started() const { return m_started; }

private:
    TDataCommunication& m_link;
    const bool m_started;
};

TDataCommunication::TDataCommunication(QSerialPort* comPort, TLinkOwner owner, const TConfiguratorProfile& profile,
                                       TLinkTimings timings, QObject* parent)
    : QObject(parent),
      m_comPort(comPort),
      m_owner(std::move(owner)),
      m_profile(profile),
      m_timings(timings),
      m_retries(profile.Retries),
      m_packetTimeout(profile.PacketTimeout)
{
    // Single-shot, and restarted by every serial read, so it fires only after the line has been
    // quiet for InterByteTimeout.
    m_interByteTimer.setSingleShot(true);
    connect(&m_interByteTimer, &QTimer::timeout, this, &TDataCommunication::FlushSerialBytes);
    if (m_comPort)
        connect(m_comPort, &QSerialPort::readyRead, this, &TDataCommunication::ComPortRxBuf);
}

// The window frees its link only between operations: a nested wait still on the stack
// would return into a freed object.
TDataCommunication::~TDataCommunication()
{
    Q_ASSERT(!m_busy);
}

void TDataCommunication::SetLinkMode(TLinkMode mode)
{
    m_linkMode = mode;
    // A mode change forgets a lost host and drops half-received serial bytes, so the next
    // transaction starts clean.
    m_hostLost = false;
    m_serialBytes.clear();
    m_interByteTimer.stop();
}

std::string TDataCommunication::GetDeviceVersion() const
{
    // Over the serial port no version is reported, even if one is stored.
    return m_linkMode == TLinkMode::Host ? m_deviceVersion : std::string();
}

void TDataCommunication::HandleReceived(const QByteArray& bytes)
{
    // Always queued, also on the link's own thread, so deliveries from several threads
    // and from this one keep one order.
    bool post = false;
    {
        const std::lock_guard lock(m_receivedLock);
        m_received.push_back(bytes);
        // Only the first push after a drain posts a call; later pushes find the flag set and are
        // handled by the call already pending. For example, three packets from a worker thread
        // cause one queued call that processes all three.
        post = !std::exchange(m_receivedPosted, true);
    }
    if (post)
        QMetaObject::invokeMethod(this, &TDataCommunication::HandlePendingReceived, Qt::QueuedConnection);
}

void TDataCommunication::HostLost()
{
    m_hostLost = true;
    // Outside an operation only the flag is kept; the next Transact sees it and ends with no
    // connection.
    if (m_busy)
        SetState(lsNoConnectionToObject);
}

void TDataCommunication::HandlePendingReceived()
{
    // A direct call from another thread leaves the queue alone; draining happens only on the
    // link's thread.
    if (QThread::currentThread() != thread())
        return;
    for (;;) {
        QByteArray bytes;
        {
            const std::lock_guard lock(m_receivedLock);
            if (m_received.empty()) {
                // The flag is cleared under the same lock as the emptiness check, so a push racing
                // this drain posts a new call instead of being left in the queue.
                m_receivedPosted = false;
                return;
            }
            bytes = std::move(m_received.front());
            m_received.pop_front();
        }
        ProcessReceived(bytes);
    }
}

void TDataCommunication::ProcessReceived(const QByteArray& bytes)
{
    if (m_owner.DumpFrame)
        m_owner.DumpFrame("Received", bytes);
    // An empty delivery is treated as the device being unreachable.
    if (bytes.isEmpty()) {
        SetState(lsNoConnectionToObject);
        if (m_owner.DeviceUnreachable)
            m_owner.DeviceUnreachable();
        return;
    }
    TPacketRead read = TPacketParser::DecodePacket(Bytes(bytes));
    // Bytes that do not decode, a partial serial frame flushed by the timer among them, end the
    // wait as invalid data.
    if (!read.Packet) {
        SetState(lsReceivedInvalidData);
        return;
    }
    const std::string& command = read.Packet->Command;
    // Reply commands set their states whatever was awaited; any of these ends a current wait whose
    // state differs.
    if (command == "OK") {
        SetState(lsResponseOK);
    } else if (command == "ABORT") {
        SetState(lsErrorAbort);
        if (m_owner.HandleAbort)
            m_owner.HandleAbort();
    } else if (command == "WRONG") {
        SetState(lsErrorWrongPassword);
    } else if (command == "CRCERROR") {
        SetState(lsErrorCRC);
    } else if (command == "VERNROK") {
        SetState(lsVersionOK);
    } else if (command == "READY") {
        SetState(lsReady);
    } else if (m_state == lsWaitData) {
        m_lastReceived = std::move(*read.Packet);
        SetState(lsDataReceived);
    } else if (m_state == lsWaitPacket) {
        SetState(lsDataReceived);
        DeliverPacket(*read.Packet);
    }
    // A data packet nobody waits for is dropped.
}

void TDataCommunication::ComPortRxBuf()
{
    if (!m_comPort)
        return;
    m_serialBytes += m_comPort->readAll();
    // At 9600 baud a frame arrives in pieces: join them by the header's length.
    while (!m_serialBytes.isEmpty()) {
        // For example, a header announcing 40 bytes with 25 bytes buffered waits for more; 90
        // bytes holding two 40-byte frames give up both, keep 10 and restart the timer. Without a
        // readable length, nothing is cut.
        const auto length = AnnouncedFrameLength(Bytes(m_serialBytes));
        if (!length || static_cast<std::size_t>(m_serialBytes.size()) < *length)
            break;
        const QByteArray frame = m_serialBytes.left(static_cast<qsizetype>(*length));
        m_serialBytes.remove(0, static_cast<qsizetype>(*length));
        ProcessReceived(frame);
    }
    if (m_serialBytes.isEmpty())
        m_interByteTimer.stop();
    else
        m_interByteTimer.start(m_timings.InterByteTimeout);
}

// The line fell quiet before a whole frame: what came is handled as it is (and rejected).
void TDataCommunication::FlushSerialBytes()
{
    const QByteArray bytes = std::exchange(m_serialBytes, {});
    if (!bytes.isEmpty())
        ProcessReceived(bytes);
}

void TDataCommunication::SetState(TLinkState state)
{
    m_state = state;
    // Any change away from the awaited state ends a nested Wait; setting the awaited state again
    // does not.
    if (m_wait && state != m_waitState)
        m_wait->quit();
}

void TDataCommunication::DeliverPacket(const TPacket& packet)
{
    if (m_owner.PacketReceived)
        m_owner.PacketReceived(packet);
}

bool TDataCommunication::SendData(const codec::TByteArray& frame)
{
    if (!IsOpen())
        return false;
    QByteArray bytes = ToQByteArray(frame);
    // A zero byte is appended to every outgoing frame, and the dump shows it too.
    bytes.append('\0');
    if (m_owner.DumpFrame)
        m_owner.DumpFrame("Sent", bytes);
    if (m_linkMode == TLinkMode::Serial) {
        if (m_comPort)
            m_comPort->write(bytes);
    } else if (m_owner.HostSend) {
        m_owner.HostSend(bytes);
    }
    return true;
}

void TDataCommunication::PostMessageText(const QString& key)
{
    m_postedTexts.append(key);
    // Outside an operation, the texts are shown from the event loop shortly after; inside one,
    // EndOperation schedules them.
    if (!m_busy)
        QMetaObject::invokeMethod(this, &TDataCommunication::ShowPostedTexts, Qt::QueuedConnection);
}

void TDataCommunication::ShowPostedTexts()
{
    if (m_busy)
        return; // the operation's end shows them
    // The exchange empties the list before showing it, so texts posted from a callback wait for
    // the next round instead of joining this loop.
    for (const QString& key : std::exchange(m_postedTexts, {}))
        if (m_owner.ShowMessageText)
            m_owner.ShowMessageText(key);
}

void TDataCommunication::EndOperation()
{
    m_busy = false;
    // Returning to lsIdle keeps the next operation's checks from seeing this one's result.
    m_state = lsIdle;
    if (!m_postedTexts.isEmpty())
        QMetaObject::invokeMethod(this, &TDataCommunication::ShowPostedTexts, Qt::QueuedConnection);
}

void TDataCommunication::Wait(std::int32_t ms, std::optional<TLinkState> whileState)
{
    // Nothing waits when the state has already left the awaited one, for example after an answer
    // that arrived during SendData.
    if (ms <= 0 || (whileState && m_state != *whileState))
        return;
    // A nested event loop: timers, serial reads and queued receives keep running, which is how
    // answers arrive while this call blocks.
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    timeout.start(ms);
    // Only a wait for an answer ends when the state changes; a pause runs its time.
    if (whileState) {
        m_wait = &loop;
        m_waitState = *whileState;
    }
    loop.exec();
    // Cleared so that a later SetState does not quit a loop that has already finished.
    m_wait = nullptr;
}

void TDataCommunication::Transact(const codec::TByteArray& frame, std::int32_t tries, TStateSet accepted,
                                  TLinkState waitState)
{
    // Applies only over the host link, and only to that exact device version text.
    if (m_linkMode == TLinkMode::Host && m_deviceVersion == kSlowDeviceVersion)
        Wait(m_timings.SlowDevicePause, std::nullopt);
    for (std::int32_t attempt = 0; attempt < tries; ++attempt) {
        // What came before this try is handled as what it was, before the try, not taken
        // for its answer.
        HandlePendingReceived();
        // A host that went away ends the tries at once, without sending.
        if (m_hostLost) {
            SetState(lsNoConnectionToObject);
            break;
        }
        // Before the frame leaves, so an answer that comes during the send is not lost.
        SetState(waitState);
        SendData(frame);
        // When the wait state itself counts as success, as for the closing command of a settings
        // read, the frame is sent without waiting. With 3 tries and no answer, each try sends,
        // waits out the timeout and stays in the wait state, so all three run.
        if (!accepted.Contains(waitState))
            Wait(m_packetTimeout, waitState);
        // "ABORT" ends the transaction: the device gave up, asking again cannot help.
        if (accepted.Contains(m_state) || m_state == lsErrorAbort)
            break;
    }
}

bool TDataCommunication::TransactBuilt(const TFrameWrite& frame, std::int32_t tries, TStateSet accepted,
                                       TLinkState waitState)
{
    // A frame that could not be built is never sent; lsErrorUnknown then gives UpdateErrorText its
    // text.
    if (!frame.Frame) {
        Debug(QString::fromStdString("not sent: " + frame.Error));
        SetState(lsErrorUnknown);
        return false;
    }
    Transact(*frame.Frame, tries, accepted, waitState);
    return true;
}

void TDataCommunication::UpdateErrorText(TStateSet accepted)
{
    // Success clears the text. lsReady, and states ordered after lsNoConnectionToObject, leave the
    // previous text as it was.
    if (accepted.Contains(m_state))
        m_errorText.clear();
    else if (m_state != lsReady && m_state <= lsNoConnectionToObject)
        m_errorText = StateErrorText(m_state);
}

void TDataCommunication::Debug(const QString& line) const
{
    if (m_owner.DebugLine)
        m_owner.DebugLine(line);
}

bool TDataCommunication::ReadStatus()
{
    TOperation operation(*this);
    if (!operation.Started() || !IsOpen())
        return false;
    // A single try. The status comes as a packet that goes straight to the owner and is not
    // stored.
    Transact(TPacketParser::BuildStatusCommand(), 1, {lsDataReceived}, lsWaitPacket);
    UpdateErrorText({lsDataReceived});
    return m_state == lsDataReceived;
}

bool TDataCommunication::ReadSettings(const std::string& accessCode, bool reportWrongCode, bool reset)
{
    TOperation operation(*this);
    if (!operation.Started())
        return false;
    QElapsedTimer total;
    total.start();
    QElapsedTimer one;
    one.start();

    const auto received = [this](std::uint8_t number) {
        return m_state == lsDataReceived && m_lastReceived.Number == number;
    };
    const auto fail = [&] {
        Debug(QStringLiteral("Total settings read time: %1").arg(total.elapsed()));
        // With reportWrongCode false, a wrong-code failure posts no text; every other failure
        // posts one.
        if (reportWrongCode || m_state != lsErrorWrongPassword)
            PostMessageText(QStringLiteral("ErrorReceivingPackets"));
        return false;
    };

    const TFrameWrite first =
        reset ? TPacketParser::BuildResetCommand(accessCode) : TPacketParser::BuildReadCommand(accessCode);
    TransactBuilt(first, 1, {lsDataReceived}, lsWaitData);
    UpdateErrorText({lsDataReceived});
    // A first packet of count 0 leaves nothing to fill.
    if (!received(1) || m_lastReceived.Count == 0)
        return fail();
    Debug(QStringLiteral("1 packet read time: %1").arg(one.elapsed()));

    // For example, with count 3 the first packet must be numbered 1, two next-packet commands must
    // return numbers 2 and 3 in order, and then a closing command with k equal to count is sent.
    const std::uint8_t count = m_lastReceived.Count;
    TPacketArray packets(count);
    packets[0] = m_lastReceived;
    for (std::uint8_t k = 1; k < count; ++k) {
        one.restart();
        Transact(TPacketParser::BuildNextPacketCommand(count, k), 1, {lsDataReceived}, lsWaitData);
        UpdateErrorText({lsDataReceived});
        if (!received(static_cast<std::uint8_t>(k + 1)))
            return fail();
        Debug(QStringLiteral("%1 packet read time: %2").arg(k + 1).arg(one.elapsed()));
        packets[k] = m_lastReceived;
    }
    if (count > 1) // closes the read; not answered
        Transact(TPacketParser::BuildNextPacketCommand(count, count), 1, {lsWaitData}, lsWaitData);
    // Packets reach the owner only after all of them have been read, so a failed read delivers
    // none and keeps the earlier set.
    m_readPackets = std::move(packets);
    for (const TPacket& packet : m_readPackets)
        DeliverPacket(packet);
    return true;
}

std::size_t TDataCommunication::ChangeReadParameter(std::string_view id, std::string_view value)
{
    // Changes only the stored copy. It returns the number of matching parameters, counting repeats
    // across packets.
    std::size_t changed = 0;
    for (TPacket& packet : m_readPackets)
        for (TPacketData& parameter : packet.Parameters)
            if (parameter.Id == id) {
                parameter.Value = value;
                ++changed;
            }
    return changed;
}

bool TDataCommunication::WritePacket(const std::string& accessCode, const TPacketDataArray& parameters,
                                     std::uint8_t count, std::uint8_t number)
{
    TOperation operation(*this);
    if (!operation.Started())
        return false;
    QElapsedTimer one;
    one.start();
    // A single try; success means the device answered OK.
    TransactBuilt(TPacketParser::BuildWriteCommand(accessCode, parameters, count, number), 1, {lsResponseOK},
                  lsWaitAnswer);
    UpdateErrorText({lsResponseOK});
    Debug(QStringLiteral("%1 packet write time: %2").arg(number).arg(one.elapsed()));
    return m_state == lsResponseOK;
}

bool TDataCommunication::WriteFirmwareData(const std::string& accessCode, const TFirmware& firmware)
{
    TOperation operation(*this);
    if (!operation.Started() || !IsOpen())
        return false;
    TransactBuilt(TPacketParser::BuildFirmwareCommand(accessCode, firmware.Version()), 3,
                  {lsResponseOK, lsVersionOK, lsReady}, lsWaitAnswer);
    // lsVersionOK stops the tries but is left out of this set, so its name is kept as the error
    // text.
    UpdateErrorText({lsResponseOK, lsReady});
    if (m_state == lsVersionOK)
        return true; // the device has this version already
    if (m_state != lsResponseOK && m_state != lsReady)
        return false;

    const std::int32_t total = firmware.PacketCount();
    if (m_owner.ReportFirmwareProgress)
        m_owner.ReportFirmwareProgress(0, total);
    for (std::int32_t i = 1; i <= total; ++i) {
        // Progress counts from 1 to total, while packets are indexed from 0.
        Transact(firmware.GetPacket(i - 1).value_or(codec::TByteArray()), 3, {lsResponseOK}, lsWaitAnswer);
        UpdateErrorText({lsResponseOK});
        if (m_state != lsResponseOK)
            return false;
        if (m_owner.ReportFirmwareProgress)
            m_owner.ReportFirmwareProgress(i, total);
    }
    return true;
}

bool TDataCommunication::ConnectRemote()
{
    TOperation operation(*this);
    if (!operation.Started())
        return false;
    m_deviceVersion.clear();
    m_hostLost = false; // the wake-up tries the host's way again
    // Uses the general retry count; the wake-up is answered by a packet that goes to the owner.
    Transact(kWakeUp, m_retries, {lsDataReceived}, lsWaitPacket);
    UpdateErrorText({lsDataReceived});
    return m_state == lsDataReceived;
}

bool TDataCommunication::RestartDevice(const std::string& accessCode)
{
    TOperation operation(*this);
    if (!operation.Started())
        return false;
    // A profile RestartTries of 0 or less falls back to the general retry count.
    const std::int32_t tries = m_profile.RestartTries > 0 ? m_profile.RestartTries : m_retries;
    // lsErrorAbort ends the tries, but only lsResponseOK counts as success.
    TransactBuilt(TPacketParser::BuildRestartCommand(accessCode), tries, {lsResponseOK, lsErrorAbort},
                  lsWaitPacket);
    UpdateErrorText({lsResponseOK});
    return m_state == lsResponseOK;
}

bool HandToCurrentLink(const QByteArray& bytes)
{
    const std::lock_guard lock(LinkLock);
    // False tells the caller that no link took the bytes.
    if (!CurrentLink)
        return false;
    CurrentLink->HandleReceived(bytes);
    return true;
}

namespace {

QString ConfiguratorKey(const QString& keyName)
{
    // Both settings functions share this key root; keyName chooses the sub-key.
    return QStringLiteral("\\Software\\Pluvane\\") + keyName;
}

} // namespace

bool SaveComPortSetting(const QString& registryFile, const QString& portName, const QString& keyName)
{
    platform::TRegistry registry(registryFile);
    // Saving may create the key (true); loading only opens an existing one and returns nothing
    // without it.
    if (!registry.OpenKey(ConfiguratorKey(keyName), true))
        return false;
    registry.WriteString(QStringLiteral("Port"), portName);
    return registry.CloseKey();
}

std::optional<QString> LoadComPortSetting(const QString& registryFile, const QString& keyName)
{
    platform::TRegistry registry(registryFile);
    if (!registry.OpenKey(ConfiguratorKey(keyName), false))
        return std::nullopt;
    return registry.ReadString(QStringLiteral("Port"));
}

} // namespace tarvo::configurator
