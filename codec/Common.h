// Decoded reports: one TMyMessage per event or ping, and the record types the decoders
// read them from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvo::codec {

// Channels a message arrives on.
enum : std::int32_t {
    kChannelNone = 0,
    kChannelGPRS = 1,   // TCP and UDP
    kChannelGSM = 2,    // SMS and the GSM receiver modem
    kChannelConfig = 3, // the engine's own configuration-mode event
};

// Refers to a device TCP connection without owning it. The connection's owner hands out
// ids that are never reused, so a message or object that outlives its connection finds
// the id unknown instead of reaching freed memory. 0 means none.
using TConnectionId = std::uint64_t;
constexpr TConnectionId kNoConnection = 0;

// One decoded event or ping.
struct TMyMessage {
    bool IsPing = false;         // event code "760" on channel 1 or "750" on channel 2
    std::string ObjectID;        // decimal text of the account number
    std::uint8_t DeviceType = 0;
    std::string Zone;            // 3 hexadecimal digits; a ping carries its interval here
    std::string Group;           // 2 hexadecimal digits
    std::string EventCode;       // 3 hexadecimal digits
    std::string IP;              // sender address; set means the message came over GPRS
    std::string LocalIP;         // address of the listener that received it
    std::int32_t UDPPort = 0;    // 0 for TCP, SMS and internal messages
    std::string PhoneNumber;
    std::string Qualifier;       // one hexadecimal digit (Contact ID qualifier)
    std::int32_t GPRSPingInterval = -1; // seconds: -1 none, 0 unreadable
    std::int32_t GSMPingInterval = 0;   // seconds: -1 none, 0 unreadable
    TConnectionId Connection = kNoConnection;
    std::string Path;            // one hexadecimal digit
    std::int32_t Channel = kChannelNone;
    bool TakeInterval = false;   // store the ping intervals even when this is no ping
    std::int64_t DeviceID = 0;   // 48-bit device id of a binary P3 frame; 0 none
};

using TMyMessageArray = std::vector<TMyMessage>;

struct TCIDRecord {
    std::uint16_t Account = 0;
    std::uint8_t MessageType = 0;
    std::uint8_t Qualifier = 0;  // 4 bits
    std::uint16_t EventCode = 0; // 12 bits
    std::uint8_t Group = 0;
    std::uint16_t Zone = 0;      // 12 bits
    std::uint8_t LastDigit = 0;  // 4 bits
};

using TCIDArray = std::vector<TCIDRecord>;

struct TP3Record {
    double Time = 0;             // local date-time; not interpreted
    std::uint8_t Info1 = 0;
    std::uint8_t Info2 = 0;      // 4 bits
    std::uint8_t Path = 0;       // 4 bits
    std::uint8_t DeviceType = 0;
    std::uint8_t Info3 = 0;
    std::uint16_t Account = 0;
    std::uint8_t MessageType = 0;
    std::uint8_t Qualifier = 0;  // 4 bits
    std::uint16_t EventCode = 0; // 12 bits
    std::uint8_t Group = 0;
    std::uint16_t Zone = 0;      // 12 bits
    std::uint8_t LastDigit = 0;  // 4 bits
    std::int64_t DeviceID = 0;
};

using TP3MessageArray = std::vector<TP3Record>;

// Object link states.
enum : std::int32_t {
    kStateLost = 0,       // connection lost
    kStateGPRS = 1,       // waiting for GPRS messages
    kStateGSM = 2,        // waiting for SMS (GSM) messages
    kStateConfigMode = 3, // configuration mode
};

// The supervision settings that give an object's expected periods.
struct TPingTiming {
    std::int32_t GPRSLastSignal = 120;      // stands in for an unknown GPRS interval
    std::int32_t GSMLastSignal = 300;       // stands in for an unknown GSM interval
    std::int32_t PingTimeMultiplier = 1;    // M
    std::int32_t PingTimeError = 20;        // E
    std::int32_t GSMPingTimeMultiplier = 1; // G
    std::int32_t GSMPingTimeError = 20;     // F
};

// The seconds a channel may stay silent: `multiplier` intervals plus `error`, with
// `lastSignal` standing in for an unknown interval (0), limited to the range of 32 bits.
// Callers decide what a negative interval (no pings) means for them.
std::int32_t PingPeriod(std::int32_t interval, std::int32_t lastSignal, std::int32_t multiplier, std::int32_t error);

// One supervised object: the stable part is mirrored in the object table, the live part
// exists only in memory. Date-times are local, in days since 30 December 1899; 0 never.
struct TMyObject {
    std::int32_t State = kStateLost;
    std::string ObjectID; // decimal text; the key of the object list
    std::uint8_t DeviceType = 0;
    std::string IP;
    std::string LocalIP;
    std::int32_t UDPPort = 0;
    std::string PhoneNumber;
    std::int32_t GPRSRecoveryPings = 0;
    std::int32_t GSMRecoveryPings = 0;
    std::int32_t Countdown = 0; // seconds before the current channel counts as silent
    TConnectionId Connection = kNoConnection;
    bool GSMModeEventDue = true;
    std::int32_t GPRSPingInterval = -1; // seconds: -1 no GPRS pings, 0 unknown
    std::int32_t GSMPingInterval = 0;   // seconds: -1 no GSM pings, 0 unknown
    double LastGPRSTime = 0;
    double LastGSMTime = 0;
    double LastGPRSRecoveryTime = 0;
    double LastGSMRecoveryTime = 0;
    std::string Path;
    std::string DeviceVer;
    std::string DeviceIMEI; // or the MAC address
    std::int64_t DeviceID = 0;
    std::int32_t InfoRequests = 0; // device-information queries sent, 0 to 3
    bool HasGSM = false;
    // The same moments on the engine's monotonic clock (milliseconds; 0 never), which
    // supervision measures durations with, so clock changes cannot upset it.
    std::int64_t LastGPRSTick = 0;
    std::int64_t LastGPRSRecoveryTick = 0;
    std::int64_t LastGSMRecoveryTick = 0;

    // Sets the countdown of `channel` (1 GPRS, 2 GSM) to its full period; acts only while
    // the object waits on that channel or has lost its link. An interval of -1 leaves a
    // countdown of 2 that the per-second pass never decrements.
    void RestartCountdown(std::int32_t channel, const TPingTiming& timing);
};

} // namespace tarvo::codec
