// Hexadecimal text helpers shared by the codecs. Digits are read in either case and
// written in upper case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::codec {

// Value of one hexadecimal digit, or -1.
constexpr int HexDigitValue(char c) noexcept
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Value of a text of hexadecimal digits: 0 for an empty text; no value for any other
// character or for more digits than 32 bits hold.
std::optional<std::uint32_t> HexTextToInt(std::string_view text) noexcept;

// The byte that the digit pair at `pos` (0-based) stands for; no value when the pair is
// not hexadecimal or runs past the end of the text.
std::optional<std::uint8_t> HexPairAt(std::string_view text, std::size_t pos) noexcept;

// `value` as exactly `digits` upper-case hexadecimal digits (the low `digits` nibbles).
std::string ToHex(std::uint32_t value, int digits);

// Appends the bytes as upper-case digit pairs.
void AppendHexBytes(std::string& text, const std::uint8_t* bytes, std::size_t count);

} // namespace tarvo::codec
