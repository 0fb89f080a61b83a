/*
 * Simulates the device behind a configurator link. Receive splits the incoming byte stream into
 * wake-up bytes, frames and, after a firmware announcement, fixed-size firmware packets. Each
 * frame is decoded with TPacketParser and answered by its command, and the answers draw on
 * parameter groups the device holds. Every answer passes the fault plans (TakeFault, then Answer),
 * which can drop, replace, change, corrupt, delay or split it before the reply callback sends it.
 * Requests, Written, Firmware and Restarts record what arrived. TPtyDevicePeer ties the device to
 * a pseudo-terminal: reads from the master feed Receive, and replies are written back to the
 * master.
 */
#include "tests/support/SimulatedDevice.h"

#include "codec/Blowfish_simple.h"
#include "configurator/FirmwareFile.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace tarvo::testsupport {

using configurator::TByteArray;
using configurator::TPacketParser;

namespace {

// A view on the array's own buffer, with no copy. It is valid only while `bytes` is alive and
// unchanged.
std::span<const std::uint8_t> Bytes(const QByteArray& bytes)
{
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

QByteArray ToQByteArray(const TByteArray& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

TPacket Packet(std::string command, std::uint8_t count = 1, std::uint8_t number = 1, TPacketDataArray parameters = {})
{
    TPacket packet;
    packet.Count = count;
    packet.Number = number;
    packet.Command = std::move(command);
    packet.Parameters = std::move(parameters);
    return packet;
}

// The six code characters of a request, which the codec drops when it decodes.
std::string CodeOf(const TByteArray& frame)
{
    // Decrypts everything after the first 8 bytes. The code is plaintext bytes 2 to 7, and a
    // plaintext shorter than 8 bytes gives an empty string.
    const TByteArray plain = codec::BlowfishSimpleDecryptBytes(
        std::span<const std::uint8_t>(frame).subspan(8), configurator::kConfiguratorKey);
    return plain.size() >= 8 ? std::string(plain.begin() + 2, plain.begin() + 8) : std::string();
}

std::string RequestName(const TPacket& packet)
{
    // Count 9 and number 2 of "FF" give "FF(9,2)".
    return packet.Command + "(" + std::to_string(packet.Count) + "," + std::to_string(packet.Number) + ")";
}

// Three bytes, a leading zero among them, that Receive takes as a wake-up request.
const QByteArray kWakeUp("\x00\x00\x07", 3);

} // namespace

TSimulatedDevice::TSimulatedDevice(QObject* parent) : QObject(parent)
{
    Groups = DefaultGroups(m_device, m_version);
}

std::vector<TPacketDataArray> TSimulatedDevice::DefaultGroups(const std::string& device, const std::string& version)
{
    // Nine groups. Groups 1 to 8 hold three items each, with ids of the group digit, "0" and the
    // index: group 3 has "300" to "302", whose values are "group 3 item 0" and so on. Group 6 is
    // then replaced. In group 0, positions 0 and 2 (device and version) are what SetProfile writes
    // and StatusPacket sends.
    std::vector<TPacketDataArray> groups(9);
    // A device always holds a panel type of its own list (group 6) and the modes of input 1
    // and the PGM output (codes of the window's lists); like a device, it sends the modes
    // after its version.
    groups[0] = {{"000", device}, {"001", "SN: 000471129"}, {"002", version}, {"010", "1"},
                 {"013", "01"},   {"018", "180"},           {"024", "01"},    {"025", "01"}};
    for (std::size_t g = 1; g < groups.size(); ++g)
        for (int i = 0; i < 3; ++i)
            groups[g].push_back({std::to_string(g) + "0" + std::to_string(i),
                                 "group " + std::to_string(g) + " item " + std::to_string(i)});
    // A list item is a two-character code, a blank and its text.
    groups[6] = {{"600", "01 Universal"}, {"601", "02 Keypad bus"}, {"602", "03 Serial bus"}};
    return groups;
}

void TSimulatedDevice::SetProfile(const std::string& device, const std::string& version)
{
    m_device = device;
    m_version = version;
    // Hold updates existing ids in place, so "000" and "002" stay at positions 0 and 2. An F5
    // reset rebuilds the groups from m_device and m_version, so the profile survives it.
    Groups[0][0].Value = device;
    Groups[0][2].Value = version;
}

bool TSimulatedDevice::Hold(const configurator::TPacketData& parameter)
{
    // The first id character picks the group: "301" goes to group 3, and an empty id to group 0. A
    // character below '0' wraps to a huge value, and one above '8' gives 9 or more, so both return
    // false.
    const std::size_t group = parameter.Id.empty() ? 0 : static_cast<std::size_t>(parameter.Id[0] - '0');
    if (group >= Groups.size())
        return false;
    auto& list = Groups[group];
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& q) { return q.Id == parameter.Id; });
    if (it != list.end())
        it->Value = parameter.Value;
    else
        list.push_back(parameter);
    return true;
}

void TSimulatedDevice::Receive(const QByteArray& bytes)
{
    // Takes as much as is complete. A partial frame or packet stays in m_stream until more bytes
    // come.
    m_stream += bytes;
    for (;;) {
        // The link's 0x00 after a frame, before what follows is looked at.
        if (m_afterFrame && !m_stream.isEmpty()) {
            if (m_stream[0] == '\0')
                m_stream.remove(0, 1);
            m_afterFrame = false;
        }
        // While firmware packets are due, no frame parsing happens: each kFirmwarePacketSize bytes
        // plus one trailing byte make a packet. The trailing byte is dropped whatever its value.
        if (m_firmwareLeft > 0) {
            // A firmware packet and the link's 0x00 after it.
            const auto size = static_cast<qsizetype>(configurator::kFirmwarePacketSize);
            if (m_stream.size() < size + 1)
                return;
            const QByteArray packet = m_stream.left(size);
            m_stream.remove(0, size + 1);
            HandleFirmwarePacket(TByteArray(packet.begin(), packet.end()));
            continue;
        }
        if (m_stream.isEmpty())
            return;
        if (m_stream[0] == '\0') {
            if (m_stream.size() < 3)
                return; // perhaps the start of the wake-up bytes
            if (m_stream.startsWith(kWakeUp)) {
                m_stream.remove(0, 3);
                Requests.push_back("WAKE");
                Answer("WAKE", StatusPacket());
            } else {
                m_stream.remove(0, 1); // the link's 0x00 after a frame
            }
            continue;
        }
        // With no length to read, a first byte other than 0x02 is dropped to find the next frame
        // start, while 0x02 waits for more bytes.
        const auto length = configurator::AnnouncedFrameLength(Bytes(m_stream));
        if (!length) {
            if (m_stream[0] != '\x02')
                m_stream.remove(0, 1); // not the start of a frame
            else
                return;
            continue;
        }
        if (static_cast<std::size_t>(m_stream.size()) < *length)
            return;
        const QByteArray frame = m_stream.left(static_cast<qsizetype>(*length));
        m_stream.remove(0, static_cast<qsizetype>(*length));
        // Marks that a frame has just ended, so the next zero byte is discarded as the link's
        // trailer.
        m_afterFrame = true;
        HandleFrame(TByteArray(frame.begin(), frame.end()));
    }
}

void TSimulatedDevice::HandleFrame(const TByteArray& frame)
{
    const configurator::TPacketRead read = TPacketParser::DecodePacket(frame);
    if (!read.Packet) {
        Requests.push_back("BAD");
        Answer("BAD", Packet("CRCERROR"));
        return;
    }
    const TPacket& request = *read.Packet;
    const std::string& command = request.Command;
    const std::string name = RequestName(request);
    Requests.push_back(name);
    // F0, FF and FE skip the code check. Any other command whose code is not the first six
    // characters of the padded AccessCode is answered WRONG and changes nothing.
    const bool coded = command != "F0" && command != "FF" && command != "FE";
    if (coded && CodeOf(frame) != TPacketParser::PadAccessCode(AccessCode).substr(0, 6)) {
        Answer(command, Packet("WRONG"));
        return;
    }
    const auto groups = static_cast<std::uint8_t>(Groups.size());
    if (command == "F0") {
        Answer(command, StatusPacket());
    } else if (command == "F2" || command == "F5") {
        if (command == "F5")
            Groups = DefaultGroups(m_device, m_version);
        // Both commands answer group 0 as packet 1, with the group count as Count. F5 resets the
        // groups first.
        Answer(command, DataPacket(0, groups));
    } else if (command == "FF") {
        // FF acknowledges packet Number, and the answer is the next group: "FF(9,1)" gets group 1
        // as F3 packet 2. "FF(9,9)" gets nothing.
        if (request.Number < request.Count && request.Number < Groups.size())
            Answer(command, DataPacket(request.Number, request.Count));
        // "FF" for the last packet closes the read: no answer.
    } else if (command == "F4") {
        // Parameters whose group is out of range are dropped by Hold, yet the answer is still OK.
        Written.push_back(request);
        for (const auto& p : request.Parameters)
            Hold(p);
        Answer(command, Packet("OK"));
    } else if (command == "FA") {
        // The announcement's one line has an empty id: the whole line is the version.
        FirmwareVersion = request.Parameters.empty() ? std::string()
                                                     : request.Parameters[0].Id + request.Parameters[0].Value;
        Firmware.clear();
        // Any answer word but VERNROK arms ExpectedFirmwarePackets packets, and Receive then reads
        // raw packets.
        if (FirmwareAnswer != "VERNROK")
            m_firmwareLeft = ExpectedFirmwarePackets;
        Answer(command, Packet(FirmwareAnswer));
    } else if (command == "FB") {
        ++Restarts;
        Answer(command, Packet("OK"));
    }
}

void TSimulatedDevice::HandleFirmwarePacket(const TByteArray& packet)
{
    // The number is that of the packet awaited: with two stored, the entry is "FW(3)". After a
    // silenced packet the same number is recorded again.
    Requests.push_back("FW(" + std::to_string(Firmware.size() + 1) + ")");
    TFaultPlan* fault = TakeFault("FW");
    // A packet met by silence counts as lost: the device waits for it again.
    if (!fault || fault->Fault != TDeviceFault::Silence) {
        Firmware.push_back(packet);
        --m_firmwareLeft;
    }
    Answer(Packet("OK"), fault);
}

TPacket TSimulatedDevice::StatusPacket() const
{
    // By default these are the device name, serial number and version.
    return Packet("F1", 1, 1, TPacketDataArray(Groups[0].begin(), Groups[0].begin() + 3));
}

TPacket TSimulatedDevice::DataPacket(std::size_t group, std::uint8_t count) const
{
    // Group 0 goes out as F1 number 1, and group 3 as F3 number 4.
    return Packet(group == 0 ? "F1" : "F3", count, static_cast<std::uint8_t>(group + 1), Groups[group]);
}

QByteArray TSimulatedDevice::Frame(const TPacket& packet) const
{
    const configurator::TFrameWrite frame = TPacketParser::EncodePacket(packet, AccessCode);
    if (!frame.Frame)
        throw std::logic_error("the simulated device cannot encode its answer: " + frame.Error);
    return ToQByteArray(*frame.Frame);
}

// Returns the first plan, in m_faults order, that has Times left and names this request or no
// request at all, and uses up one of its times. The pointer points into m_faults.
TFaultPlan* TSimulatedDevice::TakeFault(const std::string& request)
{
    for (TFaultPlan& plan : m_faults) {
        if (plan.Times > 0 && (plan.Command.empty() || plan.Command == request)) {
            --plan.Times;
            return &plan;
        }
    }
    return nullptr;
}

void TSimulatedDevice::Answer(const std::string& request, std::optional<TPacket> answer)
{
    // Requests are named by bare command, for example "F4", "WAKE" or "BAD", not by the counted
    // names in Requests.
    Answer(std::move(answer), TakeFault(request));
}

void TSimulatedDevice::Answer(std::optional<TPacket> answer, const TFaultPlan* fault)
{
    // Silence sends nothing, and Unreachable sends an empty array. Abort, CrcError and Word
    // replace the answer, and WrongNumber raises its number by one, from 2 to 3.
    if (fault) {
        switch (fault->Fault) {
        case TDeviceFault::Silence: return;
        case TDeviceFault::Unreachable:
            if (m_reply)
                m_reply({});
            return;
        case TDeviceFault::Abort: answer = Packet("ABORT"); break;
        case TDeviceFault::CrcError: answer = Packet("CRCERROR"); break;
        case TDeviceFault::Word: answer = Packet(fault->Word); break;
        case TDeviceFault::WrongNumber: answer->Number = static_cast<std::uint8_t>(answer->Number + 1); break;
        default: break;
        }
    }
    QByteArray bytes = Frame(*answer);
    // Flips bits in byte 10 of the encoded frame, after encoding, so the packet no longer matches
    // its frame.
    if (fault && fault->Fault == TDeviceFault::Corrupt)
        bytes[10] = static_cast<char>(bytes[10] ^ 0x5A);
    if (fault && fault->Fault == TDeviceFault::Delay) {
        const TFaultPlan plan = *fault;
        // The delayed copy goes out whole, with no fault. The timer is tied to this object, so it
        // is dropped if the device is destroyed first.
        QTimer::singleShot(plan.DelayMs, this, [this, bytes] { Deliver(bytes, nullptr); });
        return;
    }
    Deliver(bytes, fault);
}

void TSimulatedDevice::Deliver(const QByteArray& bytes, const TFaultPlan* fault)
{
    // With no reply callback, for instance after the peer has gone, answers are dropped.
    if (!m_reply)
        return;
    if (!fault || fault->Fault != TDeviceFault::Split) {
        m_reply(bytes);
        return;
    }
    // The piece size is rounded up: 23 bytes in 3 pieces gives chunks of 8, 8 and 7, sent at 0,
    // GapMs and 2×GapMs.
    const qsizetype piece = (bytes.size() + fault->Pieces - 1) / fault->Pieces;
    for (int i = 0; i * piece < bytes.size(); ++i)
        QTimer::singleShot(i * fault->GapMs, this, [this, chunk = bytes.mid(i * piece, piece)] { m_reply(chunk); });
}

TPtyDevicePeer::TPtyDevicePeer(TSimulatedDevice& device) : m_device(device)
{
    // Non-blocking, so a full terminal buffer makes a write return EAGAIN and a read from the
    // notifier never waits.
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
        throw std::runtime_error("no pseudo-terminal");
    m_slaveName = QString::fromLocal8Bit(::ptsname(m_master));
    // The slave is opened here so it can be set raw before the receiver opens the port.
    m_slave = ::open(::ptsname(m_master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (m_slave < 0 || ::tcgetattr(m_slave, &raw) != 0)
        throw std::runtime_error("cannot open the pseudo-terminal's slave");
    // Raw from the start: no echo of what the device writes before the port is opened.
    ::cfmakeraw(&raw);
    ::tcsetattr(m_slave, TCSANOW, &raw);
    m_device.SetReply([this](const QByteArray& bytes) {
        // Writes until every byte is out, retrying on EINTR and EAGAIN. Any other error drops the
        // rest.
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t n = ::write(m_master, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
            if (n > 0)
                done += n;
            else if (errno != EINTR && errno != EAGAIN)
                return;
        }
    });
    m_notifier = std::make_unique<QSocketNotifier>(m_master, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { Read(); });
}

TPtyDevicePeer::~TPtyDevicePeer()
{
    // The reply is cleared before the descriptors close, so later answers from the device go
    // nowhere. The notifier is removed before its descriptor is closed.
    m_device.SetReply({});
    m_notifier.reset();
    ::close(m_slave);
    ::close(m_master);
}

void TPtyDevicePeer::Read()
{
    char chunk[4096];
    // Reads at most 4096 bytes for each notifier activation.
    const ssize_t n = ::read(m_master, chunk, sizeof chunk);
    if (n > 0)
        m_device.Receive(QByteArray(chunk, n));
}

} // namespace tarvo::testsupport
