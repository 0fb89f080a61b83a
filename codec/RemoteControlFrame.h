// Remote-control frames: device frames of type 7 between the receiver and a device. The
// header's byte 1 is the kind (1 a command of the remote-control window, 2 the engine's
// device-information query and the device's reply to it); the payload is a 16-bit command
// code, little-endian, and a parameter or reply text, zero-padded to whole 8-byte blocks
// (at least one), enciphered block by block with the reduced Blowfish under the receiver
// password; the header carries the CRC-16 of the plain payload. Pure functions of their
// arguments: the "RCTRL;" lines of the remote-control window around them are link/'s.
#pragma once

#include "codec/DataTypes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvo::codec {

enum : std::uint8_t {
    kRemoteKindCommand = 1, // a command of the remote-control window
    kRemoteKindQuery = 2,   // the engine's device-information query, and its reply
};

constexpr std::uint16_t kRemoteCodeDeviceInfo = 1; // "GET_DEVICE_INFO"

// The longest parameter a frame can carry: its padded payload must fit the 16-bit length.
constexpr std::size_t kMaxRemoteParameter = 65526;

// A whole frame (header and enciphered payload); empty when the key is empty, so nothing
// is ever sent under no key, or the parameter is longer than kMaxRemoteParameter.
TByteArray BuildRemoteFrame(std::uint8_t kind, std::uint16_t code, std::string_view parameter, std::string_view key);

// The engine's query: a 16-byte frame of kind 2 with code 1 and no parameter.
TByteArray DeviceInfoQuery(std::string_view key);

// What a device's frame says: its command code and its text, the plain payload after the
// code up to its first zero byte.
struct TRemoteReply {
    std::uint16_t Code = 0;
    std::string Text;
};

// Checks and deciphers a device's frame; no value when it is dropped: fewer than 10 bytes
// or not whole 8-byte blocks, a payload length below 8, not whole blocks or beyond the
// bytes there, a CRC that does not match the plain payload, or no key.
std::optional<TRemoteReply> OpenRemoteFrame(std::span<const std::uint8_t> frame, std::string_view key);

} // namespace tarvo::codec
