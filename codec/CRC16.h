// CRC-16 of the device protocols: reflected, polynomial 0x8408, initial value 0, no final
// XOR, over a table that differs from the textbook one in entry 0x5F. Every device
// computes its CRC over this same table, so the changed entry is part of the wire protocol.
// The configurator's packet CRC is this same routine.
#pragma once

#include "codec/DataTypes.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tarvo::codec {

using TCRC16Table = std::array<std::uint16_t, 256>;

// The device CRC table.
const TCRC16Table& CRC16Table() noexcept;

// CRC of all bytes.
std::uint16_t CalcCRC16(std::span<const std::uint8_t> data) noexcept;

// CRC of the first `count` bytes at `data`.
std::uint16_t CalcCRC16Buffer(const std::uint8_t* data, std::uint16_t count) noexcept;

// CRC of the bytes that the digit pairs stand for; an odd last digit is ignored and an
// empty text gives 0. No value (a conversion error) when a pair is not hexadecimal.
std::optional<std::uint16_t> CalcCRC16Hex(std::string_view hex) noexcept;

} // namespace tarvo::codec
