/*
 * Reads and writes the 8-byte frame header, whose two 16-bit fields are little-endian.
 * WriteFrameHeader lays out exactly the bytes that ReadFrameHeader takes apart. A header written
 * and read back therefore gives the same fields, and PayloadLength is derived on reading.
 */
#include "codec/FrameHeader.h"

namespace tarvo::codec {

std::optional<TFrameHeader> ReadFrameHeader(std::span<const std::uint8_t> bytes) noexcept
{
    if (bytes.size() < kFrameHeaderSize)
        return std::nullopt;
    TFrameHeader header;
    header.FrameType = bytes[0];
    header.Param1 = bytes[1];
    header.Param2 = bytes[2];
    header.Param3 = bytes[3];
    // The low byte comes first, so bytes 0x20 and 0x01 give 0x0120 = 288.
    header.RawLength = static_cast<std::uint16_t>(bytes[4] | bytes[5] << 8);
    header.CRC = static_cast<std::uint16_t>(bytes[6] | bytes[7] << 8);
    header.PayloadLength = header.RawLength;
    // For example, a type-1 length field of 40 gives a payload length of 32.
    if (header.FrameType == 1 && header.RawLength >= 8)
        header.PayloadLength = static_cast<std::uint16_t>(header.RawLength - 8);
    return header;
}

std::array<std::uint8_t, kFrameHeaderSize> WriteFrameHeader(std::uint8_t frameType, std::uint8_t param1,
                                                            std::uint8_t param2, std::uint8_t param3,
                                                            std::uint16_t rawLength, std::uint16_t crc) noexcept
{
    return {frameType,
            param1,
            param2,
            param3,
            static_cast<std::uint8_t>(rawLength),
            static_cast<std::uint8_t>(rawLength >> 8),
            static_cast<std::uint8_t>(crc),
            static_cast<std::uint8_t>(crc >> 8)};
}

} // namespace tarvo::codec
