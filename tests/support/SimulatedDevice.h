// A Z71-family device for the configurator's tests: speaks the configuration protocol from
// the device's side. It answers the wake-up bytes and "F0" with a status packet, "F2"/"F5"
// and the "FF" requests with the packets of its settings (groups 0 to 8, group 0 first),
// stores "F4" packets and answers "OK", takes a firmware transfer ("FA", then 520-byte
// packets), answers "WRONG" to a wrong access code and restarts on "FB". Faults are
// injected per request. Reached in process (Receive and the reply function), or as a serial
// peer on a pseudo-terminal (TPtyDevicePeer). Lives on the test's thread; event-driven.
#pragma once

#include "configurator/PacketParser.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QSocketNotifier;

namespace tarvo::testsupport {

using configurator::TPacket;
using configurator::TPacketArray;
using configurator::TPacketDataArray;

enum class TDeviceFault {
    Silence,     // no answer
    Abort,       // "ABORT" in place of the answer
    CrcError,    // "CRCERROR" in place of the answer
    Corrupt,     // the answer with one enciphered byte changed
    WrongNumber, // the answer with its packet number one higher
    Delay,       // the answer after DelayMs
    Split,       // the answer in Pieces deliveries, GapMs apart
    Word,        // the answer word Word in place of the answer
    Unreachable, // an empty delivery in place of the answer: the host's sign that it
                 // cannot reach the device
};

struct TFaultPlan {
    TFaultPlan(TDeviceFault fault, std::string command, int times = 1, int delayMs = 0, int pieces = 2, int gapMs = 0)
        : Fault(fault), Command(std::move(command)), Times(times), DelayMs(delayMs), Pieces(pieces), GapMs(gapMs)
    {
    }

    TDeviceFault Fault = TDeviceFault::Silence;
    // The request it acts on: a command ("F2", "FF", ...), "WAKE" for the wake-up bytes,
    // "FW" for a firmware packet, empty for any request.
    std::string Command;
    int Times = 1; // how many such requests it acts on
    int DelayMs = 0;
    int Pieces = 2;
    int GapMs = 0;
    std::string Word;
};

class TSimulatedDevice : public QObject {
    Q_OBJECT
public:
    explicit TSimulatedDevice(QObject* parent = nullptr);

    // Where the device's answers go.
    void SetReply(std::function<void(const QByteArray&)> reply) { m_reply = std::move(reply); }
    // Bytes from the configurator, in any pieces: frames (each followed by the link's
    // 0x00), the wake-up bytes 00 00 07 and, during a transfer, firmware packets.
    void Receive(const QByteArray& bytes);

    // Group 0 shows this model and version ("Dev: Z71M", "Ver: 1.27" at start).
    void SetProfile(const std::string& device, const std::string& version);
    void InjectFault(const TFaultPlan& plan) { m_faults.push_back(plan); }
    // Holds the parameter's value from now on, in the group its id's first digit names
    // (as a stored "F4" packet does); false when there is no such group.
    bool Hold(const configurator::TPacketData& parameter);
    // The nine groups of settings as they are now; group 0 holds 000 to 002.
    std::vector<TPacketDataArray> Groups;
    std::string AccessCode = "123456";
    std::string FirmwareAnswer = "READY"; // to "FA": "READY", "OK" or "VERNROK"
    int ExpectedFirmwarePackets = 0;      // packets of a firmware transfer

    // What happened: every request as "F2(1,1)", "WAKE" or "FW(3)", in order.
    std::vector<std::string> Requests;
    TPacketArray Written; // the "F4" packets
    std::vector<configurator::TByteArray> Firmware;
    std::string FirmwareVersion;
    int Restarts = 0;

    // The settings a device has after "F5".
    static std::vector<TPacketDataArray> DefaultGroups(const std::string& device, const std::string& version);

    // What the device sends: its status packet (the answer to "F0" and the wake-up), the
    // packet of group `group` in a read of `count` packets, and the frame of a packet as
    // it goes out, enciphered with its access code.
    TPacket StatusPacket() const;
    TPacket DataPacket(std::size_t group, std::uint8_t count) const;
    QByteArray Frame(const TPacket& packet) const;

private:
    void HandleFrame(const configurator::TByteArray& frame);
    void HandleFirmwarePacket(const configurator::TByteArray& packet);
    void Answer(const std::string& request, std::optional<TPacket> answer);
    void Answer(std::optional<TPacket> answer, const TFaultPlan* fault);
    void Deliver(const QByteArray& bytes, const TFaultPlan* fault);
    TFaultPlan* TakeFault(const std::string& request);

    std::function<void(const QByteArray&)> m_reply;
    std::vector<TFaultPlan> m_faults;
    QByteArray m_stream;
    int m_firmwareLeft = 0;
    bool m_afterFrame = false;
    std::string m_device = "Dev: Z71M";
    std::string m_version = "Ver: 1.27";
};

// The device as the far side of a serial line: a pseudo-terminal whose slave the
// configurator opens as its port.
class TPtyDevicePeer {
public:
    explicit TPtyDevicePeer(TSimulatedDevice& device);
    ~TPtyDevicePeer();
    TPtyDevicePeer(const TPtyDevicePeer&) = delete;
    TPtyDevicePeer& operator=(const TPtyDevicePeer&) = delete;

    QString PortName() const { return m_slaveName; }

private:
    void Read();

    TSimulatedDevice& m_device;
    int m_master = -1;
    int m_slave = -1; // held open so the master never sees a hang-up
    QString m_slaveName;
    std::unique_ptr<QSocketNotifier> m_notifier;
};


} // namespace tarvo::testsupport
