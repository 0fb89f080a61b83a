// The 8-byte header that begins every binary frame between a device and the receiver:
// type, three type-dependent bytes, payload length and CRC-16, both little-endian.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace tarvo::codec {

enum : std::uint8_t {
    kFrameTypeConfiguration = 2, // configuration packet
    kFrameTypeRemoteControl = 7, // remote-control packet
};

constexpr std::size_t kFrameHeaderSize = 8;

struct TFrameHeader {
    std::uint8_t FrameType = 0;
    std::uint8_t Param1 = 0; // event frames: low 4 bits the path of a type-1 frame
    std::uint8_t Param2 = 0; // event frames: device type
    std::uint8_t Param3 = 0;
    // Payload bytes after the header. A type-1 frame's length field counts 8 more than
    // its payload; a field below 8 is kept as it came rather than wrapping around.
    std::uint16_t PayloadLength = 0;
    std::uint16_t CRC = 0;
    // Bytes 4-5 as received, so readers can apply their own rules to short type-1 lengths.
    std::uint16_t RawLength = 0;
};

// The header held in the first 8 bytes; no value when fewer than 8 bytes are given.
std::optional<TFrameHeader> ReadFrameHeader(std::span<const std::uint8_t> bytes) noexcept;

// The 8 header bytes in wire order; `rawLength` is the length field as sent.
std::array<std::uint8_t, kFrameHeaderSize> WriteFrameHeader(std::uint8_t frameType, std::uint8_t param1,
                                                            std::uint8_t param2, std::uint8_t param3,
                                                            std::uint16_t rawLength, std::uint16_t crc) noexcept;

} // namespace tarvo::codec
