#include "engine/ForwardingLines.h"

#include "engine/HexText.h"

#include <algorithm>
#include <charconv>

namespace tarvo::engine {

namespace {

std::string Clean(std::string_view text)
{
    std::string out(text);
    std::replace_if(out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; },
                    '?');
    return out;
}

std::string OrDefault(std::string_view text, std::string_view fallback)
{
    return text.empty() ? std::string(fallback) : Clean(text);
}

std::string Account(const std::string& objectId)
{
    std::uint64_t value = 0;
    const char* end = objectId.data() + objectId.size();
    const auto [ptr, error] = std::from_chars(objectId.data(), end, value);
    if (objectId.empty() || error != std::errc() || ptr != end || value > 0xFFFFFFFFull)
        return "FFFF";
    std::string hex = ToHex(static_cast<std::uint32_t>(value), 8);
    hex.erase(0, hex.find_first_not_of('0') == std::string::npos ? hex.size() : hex.find_first_not_of('0'));
    return PadLeftZeros(hex, 4);
}

char QualifierLetter(const std::string& qualifier, const std::string& classificator)
{
    if (qualifier.empty())
        return classificator.empty() ? 'E' : Clean(classificator)[0];
    int value = 0;
    const auto [ptr, error] = std::from_chars(qualifier.data(), qualifier.data() + qualifier.size(), value);
    if (error != std::errc() || ptr != qualifier.data() + qualifier.size())
        return '?';
    switch (value) {
    case 1:
        return 'E';
    case 3:
        return 'R';
    case 6:
        return 'P';
    default:
        return '?';
    }
}

std::string Identity(const TLineIdentity& identity)
{
    return PadLeftZeros(Clean(identity.ReceiverNr), 2) + Clean(identity.LineNr);
}

} // namespace

std::string PadLeftZeros(std::string_view text, std::size_t width)
{
    std::string out(text);
    if (out.size() < width)
        out.insert(0, width - out.size(), '0');
    return out;
}

std::string FormatEventLine(const TMyMessage& message, const TLineIdentity& identity)
{
    std::string line = "5";
    line += Identity(identity);
    line += " 18";
    line += Account(message.ObjectID);
    line += QualifierLetter(message.Qualifier, identity.Classificator);
    line += OrDefault(message.EventCode, "000");
    line += OrDefault(message.Group, "00");
    line += OrDefault(message.Zone, "000");
    line += kLineEnd;
    return line;
}

std::string FormatHeartbeatLine(const TLineIdentity& identity)
{
    std::string line = "1";
    line += Identity(identity);
    line.append(11, ' ');
    line += '@';
    line.append(4, ' ');
    line += kLineEnd;
    return line;
}

} // namespace tarvo::engine
