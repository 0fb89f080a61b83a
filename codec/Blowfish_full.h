// The standard Blowfish (16 rounds, keyed P-array and S-boxes), deciphering only: the
// devices encipher frames of type 1 and text protocol "01" with it. Blocks are packed as
// two little-endian 32-bit words, unlike the big-endian packing of the published test
// vectors. Each thread keeps the key state of the last key it used and computes it again
// only when the key changes, so calls from any thread may overlap.
#pragma once

#include "codec/DataTypes.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarvo::codec {

struct TBlowfishFullKey {
    std::array<std::uint32_t, 18> P{};
    std::array<std::array<std::uint32_t, 256>, 4> S{};
};

// Keys `state` for `key` from the published tables; the key must not be empty.
void BlowfishFullSetKey(TBlowfishFullKey& state, std::string_view key) noexcept;

std::uint32_t BlowfishFullF(const TBlowfishFullKey& state, std::uint32_t x) noexcept;
void BlowfishFullEncryptBlock(const TBlowfishFullKey& state, std::uint32_t& l, std::uint32_t& r) noexcept;
void BlowfishFullDecryptBlock(const TBlowfishFullKey& state, std::uint32_t& l, std::uint32_t& r) noexcept;

// Failure rules as for the reduced cipher: empty for an empty key, empty data or a
// partial block; the text form stops at the first non-hexadecimal group.
TByteArray BlowfishFullDecryptBytes(std::span<const std::uint8_t> data, std::string_view key);
std::string BlowfishFullDecryptHex(std::string_view hex, std::string_view key);

} // namespace tarvo::codec
