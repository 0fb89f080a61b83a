// The longest texts an object's device fields hold, in characters: the widths the object
// table declares for its columns. A load from the table and a device's reply keep to the
// same bounds, so that no source can make an object (and every "AddObject=" line, every
// object list) longer than the table could.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvo::codec {

constexpr int kObjectNumberChars = 6; // TMyObject::ObjectID, 6 characters kept in the record
constexpr int kDeviceVerChars = 100;  // TMyObject::DeviceVer, column DeviceVer CHAR(100)
constexpr int kDeviceIMEIChars = 50;  // TMyObject::DeviceIMEI, column DeviceIMEI CHAR(50)

// The bytes of the first `count` characters of UTF-8 text (all of it when shorter). Only
// as far as the bound is looked at, so a text of any length costs what a short one does.
inline std::size_t CharactersPrefix(std::string_view text, int count)
{
    int characters = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const bool starts = (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
        if (starts && characters++ == count)
            return at;
    }
    return text.size();
}

// Cuts UTF-8 text after its `count`th character; true when it was longer.
inline bool CutAfter(std::string& text, int count)
{
    const std::size_t keep = CharactersPrefix(text, count);
    if (keep == text.size())
        return false;
    text.resize(keep);
    return true;
}

// The first character of UTF-8 text: its value and its length in bytes; length 0 when the
// text does not start with a whole, well-formed character (a stray byte, a cut sequence,
// an overlong form, a surrogate, a value past U+10FFFF).
struct TUtf8Character {
    char32_t Value = 0;
    std::size_t Length = 0;
};

constexpr TUtf8Character FirstUtf8Character(std::string_view text)
{
    if (text.empty())
        return {};
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80)
        return {lead, 1};
    std::size_t length = 0;
    char32_t value = 0;
    char32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, least = 0x10000;
    } else {
        return {};
    }
    if (text.size() < length)
        return {};
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80)
            return {};
        value = (value << 6) | (next & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return {};
    return {value, length};
}

// An object number as the decoders make it: the decimal text of an account, digits only.
// Nothing else can come from a device, so a stored row with any other number is not an
// object this receiver knows.
inline bool IsObjectNumber(std::string_view text)
{
    if (text.empty() || text.size() > static_cast<std::size_t>(kObjectNumberChars))
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// A character that an object's text may not carry on to the log or to a line of the link:
// one that ends a line or that a terminal takes as a command (C0, DEL and C1).
constexpr bool IsControlCharacter(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

} // namespace tarvo::codec
