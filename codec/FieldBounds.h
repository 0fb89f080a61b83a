// The longest texts an object's device fields hold, in characters: the widths the object
// table declares for its columns. A load from the table and a device's reply keep to the
// same bounds, so that no source can make an object (and every "AddObject=" line, every
// object list) longer than the table could.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvo::codec {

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

} // namespace tarvo::codec
