/*
 * Converts between hexadecimal text and numbers or bytes. Parsing refuses any character that is
 * not a hex digit. Writing takes upper-case digits from a fixed table, most significant nibble
 * first.
 */
#include "codec/HexText.h"

namespace tarvo::codec {

std::optional<std::uint32_t> HexTextToInt(std::string_view text) noexcept
{
    // Nine or more digits would shift bits out of 32, so the text is refused before any digit is
    // read.
    if (text.size() > 8)
        return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        const int digit = HexDigitValue(c);
        if (digit < 0)
            return std::nullopt;
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return value;
}

std::optional<std::uint8_t> HexPairAt(std::string_view text, std::size_t pos) noexcept
{
    // Testing pos first keeps text.size() - pos from wrapping below zero.
    if (pos > text.size() || text.size() - pos < 2)
        return std::nullopt;
    const int high = HexDigitValue(text[pos]);
    const int low = HexDigitValue(text[pos + 1]);
    if (high < 0 || low < 0)
        return std::nullopt;
    return static_cast<std::uint8_t>(high << 4 | low);
}

std::string ToHex(std::uint32_t value, int digits)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(static_cast<std::size_t>(digits), '0');
    // Digits are filled from the right, and nibbles above `digits` are dropped, so ToHex(0x1A3, 2)
    // gives "A3".
    for (int i = digits - 1; i >= 0; --i) {
        text[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
        value >>= 4;
    }
    return text;
}

void AppendHexBytes(std::string& text, const std::uint8_t* bytes, std::size_t count)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    text.reserve(text.size() + 2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0xF]);
    }
}

} // namespace tarvo::codec
