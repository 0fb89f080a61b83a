// The reduced Blowfish of the device protocols: 16 rounds, a keyed P-array, and four
// fixed 16-entry tables indexed by the low four bits of each byte of the round input.
// Blocks are two little-endian 32-bit words, independent of each other (no chaining).
// Each thread keeps the P-array of the last key it used and computes it again only when
// the key changes, so calls from any thread may overlap. Serves event frames of types 3 and 5, text protocols "03" and
// "05", configuration packets and remote-control packets.
#pragma once

#include "codec/DataTypes.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarvo::codec {

struct TBlowfishSimpleKey {
    std::array<std::uint32_t, 18> P{};
};

// The P-array for `key`; the key must not be empty.
TBlowfishSimpleKey BlowfishSimpleSetKey(std::string_view key) noexcept;

std::uint32_t BlowfishSimpleF(std::uint32_t x) noexcept;
void BlowfishSimpleEncryptBlock(const TBlowfishSimpleKey& key, std::uint32_t& l, std::uint32_t& r) noexcept;
void BlowfishSimpleDecryptBlock(const TBlowfishSimpleKey& key, std::uint32_t& l, std::uint32_t& r) noexcept;

// `text` followed by the word's four bytes as digit pairs, lowest byte first.
std::string AppendLongWordHex(std::string text, std::uint32_t word);

// Empty when the key or the data is empty, or the data is not a whole number of 8-byte
// blocks; otherwise an array of the same length.
TByteArray BlowfishSimpleDecryptBytes(std::span<const std::uint8_t> data, std::string_view key);
TByteArray BlowfishSimpleEncryptBytes(std::span<const std::uint8_t> data, std::string_view key);

// Deciphers 16-digit groups; empty when the key or the text is empty or the text is not
// a whole number of groups. A group holding a non-hexadecimal pair ends the result.
std::string BlowfishSimpleDecryptHex(std::string_view hex, std::string_view key);

} // namespace tarvo::codec
