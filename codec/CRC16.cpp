/*
 * Computes the device CRC-16 from a reflected 256-entry table built at compile time. Each table
 * entry is its index shifted right eight times, with the polynomial XORed in whenever a 1 bit
 * drops out; one entry is then replaced. The byte, buffer and hexadecimal forms all feed bytes
 * through the same Step from a start of 0.
 */
#include "codec/CRC16.h"

#include "codec/HexText.h"

namespace tarvo::codec {

namespace {

constexpr TCRC16Table MakeTable()
{
    TCRC16Table table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned value = i;
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1) ? (value >> 1) ^ 0x8408 : value >> 1;
        table[i] = static_cast<std::uint16_t>(value);
    }
    // The devices' table differs here (the computed entry would be 0xAA72).
    table[0x5F] = 0x0072;
    return table;
}

// Being constexpr, the table is complete before any code runs, so no call can see it half built.
constexpr TCRC16Table kTable = MakeTable();

constexpr std::uint16_t Step(std::uint16_t crc, std::uint8_t byte) noexcept
{
    // The input byte XORed with the CRC's low byte picks the entry, and the old high byte shifts
    // down. From crc 0, a zero byte reads kTable[0], which is 0, so any run of zero bytes keeps
    // the CRC at 0.
    return static_cast<std::uint16_t>(kTable[(crc ^ byte) & 0xFF] ^ (crc >> 8));
}

} // namespace

const TCRC16Table& CRC16Table() noexcept
{
    return kTable;
}

std::uint16_t CalcCRC16(std::span<const std::uint8_t> data) noexcept
{
    std::uint16_t crc = 0;
    for (const std::uint8_t byte : data)
        crc = Step(crc, byte);
    return crc;
}

std::uint16_t CalcCRC16Buffer(const std::uint8_t* data, std::uint16_t count) noexcept
{
    // A null pointer gives 0, the same as a count of 0.
    if (data == nullptr)
        return 0;
    return CalcCRC16(std::span<const std::uint8_t>(data, count));
}

std::optional<std::uint16_t> CalcCRC16Hex(std::string_view hex) noexcept
{
    std::uint16_t crc = 0;
    // The condition pos + 1 < size stops before a lone last digit; "ABC" feeds only the byte AB.
    for (std::size_t pos = 0; pos + 1 < hex.size(); pos += 2) {
        const auto byte = HexPairAt(hex, pos);
        // A bad pair discards the CRC of every pair before it.
        if (!byte)
            return std::nullopt;
        crc = Step(crc, *byte);
    }
    return crc;
}

} // namespace tarvo::codec
