// The device side of the report formats: builds event frames and text messages the way
// a communicator does, for the tests, the fuzz seeds and the benchmarks. The
// standard Blowfish is taken from nettle here, so the receiver's own cipher is checked
// against an independent implementation.
#pragma once

#include "codec/DataTypes.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::testsupport {

using codec::TByteArray;

// One event record as a device sends it.
struct TDeviceEvent {
    std::uint16_t Account = 0;
    std::uint8_t Qualifier = 1; // 4 bits
    std::uint16_t EventCode = 0; // 12 bits
    std::uint8_t Group = 0;
    std::uint16_t Zone = 0; // 12 bits
    std::uint8_t Path = 0;  // 4 bits, P3 records only
    std::uint8_t DeviceType = 0; // byte 6 of a P3 record
    std::uint8_t MessageType = 0x18;
    std::uint8_t LastDigit = 0;
};

TByteArray CIDRecordBytes(const TDeviceEvent& event);
TByteArray P3RecordBytes(const TDeviceEvent& event);

// P3 payload: head (48-bit device id, kind, record count) then the records.
TByteArray P3Payload(std::uint64_t deviceId, std::uint8_t kind, const std::vector<TDeviceEvent>& events);
// Type-1 / protocol "01" payload: the password, a spare byte, the kind byte and the
// record count, then CID records. `count` overrides the record count when not negative.
TByteArray CIDPayload(std::string_view password, std::uint8_t kind, const std::vector<TDeviceEvent>& events,
                      int count = -1);

// Zero bytes up to a whole number of 8-byte blocks.
TByteArray PadToBlocks(TByteArray bytes);

// The standard Blowfish with the devices' little-endian block packing (nettle inside).
TByteArray BlowfishFullEncrypt(const TByteArray& plain, std::string_view key);

struct TFrameOptions {
    std::uint8_t Param1 = 0; // type 1: path in the low 4 bits
    std::uint8_t DeviceType = 0;
    bool WrongCrc = false;
};

// A complete binary frame (header and payload). The plain payload is padded to whole
// blocks; types 3 and 5 are enciphered with the reduced cipher and carry the CRC of the
// padded plain payload, type 1 is enciphered with the standard cipher and its length
// field counts 8 more, types 0 and 4 travel plain (with the CRC all the same).
TByteArray BuildFrame(std::uint8_t frameType, const TByteArray& plainPayload, std::string_view password,
                      const TFrameOptions& options = {});

// The receivers' default password.
inline constexpr std::string_view kDefaultPassword = "907518";

// A type-3 frame of one event (qualifier 1, group 0) from device `deviceId` of type
// `deviceType`, enciphered with `password`.
TByteArray P3EventFrame(std::uint16_t account, std::uint64_t deviceId, std::uint16_t eventCode, std::uint16_t zone,
                        std::string_view password = kDefaultPassword, std::uint8_t deviceType = 0);

// A text message of protocol 1, 3 or 5: the header as digit pairs (payload length and
// CRC low byte first), then the enciphered padded payload as upper-case digits.
std::string BuildHexText(int protocol, const TByteArray& plainPayload, std::string_view password,
                         bool wrongCrc = false);

// One 32-character record of the plain text format.
struct TPlainRecord {
    std::string Path = "0";
    std::string Account = "1234"; // 4 hexadecimal digits
    std::string Qualifier = "1";
    std::string EventCode = "130";
    std::string Group = "01";
    std::string Zone = "001";
};

// A plain-format text message: a 32-character head (protocol digits, filler, the count
// of characters after the head in 4 digits, the record count in 2), then the records.
std::string BuildPlainText(const std::vector<TPlainRecord>& records, std::string_view protocol = "06");

std::string ToHexText(const TByteArray& bytes);

} // namespace tarvo::testsupport
