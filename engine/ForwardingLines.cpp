/*
 * Builds and checks the text lines forwarded to the monitoring software. An event line is '5', the
 * receiver and line identity, " 18", the account, a qualifier letter and the event, group and zone
 * codes. A heartbeat line is '1', the identity and a fixed tail of spaces around '@'.
 * IsForwardingLine checks a line without its end against these two shapes, and IsHeartbeatLine
 * narrows that to heartbeats.
 */
#include "engine/ForwardingLines.h"

#include "codec/HexText.h"

#include <algorithm>
#include <charconv>

namespace tarvo::engine {

namespace {

// Control bytes and DEL become '?', so no field can carry a line end into the middle of a line.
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

// A decimal object ID within 32 bits becomes hex without leading zeros, padded to at least four
// digits: "4660" gives 00001234, then 1234; "74565" gives 12345; "0" loses every digit and pads to
// 0000. Empty, signed, too large or trailing text gives FFFF.
std::string Account(const std::string& objectId)
{
    std::uint64_t value = 0;
    const char* end = objectId.data() + objectId.size();
    const auto [ptr, error] = std::from_chars(objectId.data(), end, value);
    if (objectId.empty() || error != std::errc() || ptr != end || value > 0xFFFFFFFFull)
        return "FFFF";
    std::string hex = codec::ToHex(static_cast<std::uint32_t>(value), 8);
    hex.erase(0, hex.find_first_not_of('0') == std::string::npos ? hex.size() : hex.find_first_not_of('0'));
    return PadLeftZeros(hex, 4);
}

// Without a qualifier, the classificator's first character stands in, or E when that is empty too.
// A numeric qualifier maps 1, 3 and 6 to E, R and P; anything else gives '?'.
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

// Receiver "1", line "2", object "4660", qualifier "1" and codes "130", "01", "005" give 5012
// 181234E13001005, then the line end.
std::string FormatEventLine(const codec::TMyMessage& message, const TLineIdentity& identity)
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

bool IsForwardingLine(std::string_view text)
{
    constexpr std::size_t kIdentity = 2; // the receiver number at least (padded to 2)
    constexpr std::size_t kCodes = 8;    // event code, group, zone
    constexpr std::string_view kHeartbeatTail = "           @    ";
    const auto printable = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte != 0x7F;
    };
    const auto hex = [](char c) { return codec::HexDigitValue(c) >= 0; };
    if (text.size() < 1 + kIdentity)
        return false;
    if (text.front() == '1') {
        // A heartbeat needs its 16-character tail and at least two non-space identity characters
        // before it.
        if (text.size() < 1 + kIdentity + kHeartbeatTail.size() || !text.ends_with(kHeartbeatTail))
            return false;
        const std::string_view identity = text.substr(1, text.size() - 1 - kHeartbeatTail.size());
        return std::all_of(identity.begin(), identity.end(), printable);
    }
    // Identity characters must be printable and not spaces, so the first " 18" found is the marker
    // itself.
    const std::size_t marker = text.find(" 18");
    if (text.front() != '5' || marker == std::string_view::npos || marker < 1 + kIdentity ||
        !std::all_of(text.begin() + 1, text.begin() + static_cast<std::ptrdiff_t>(marker), printable))
        return false;
    const std::string_view rest = text.substr(marker + 3);
    if (rest.size() < 4 + 1 + kCodes)
        return false;
    // Fields are read from the right. The last eight characters are the codes, the one before them
    // is the qualifier, and all between the marker and it is the account, at least four hex
    // digits.
    const std::string_view account = rest.substr(0, rest.size() - 1 - kCodes);
    const char qualifier = rest[account.size()];
    const std::string_view codes = rest.substr(account.size() + 1);
    return std::all_of(account.begin(), account.end(), hex) &&
           ((qualifier >= 'A' && qualifier <= 'Z') || (qualifier >= 'a' && qualifier <= 'z') || qualifier == '?') &&
           std::all_of(codes.begin(), codes.end(), [&](char c) { return hex(c) || c == '?'; });
}

bool IsHeartbeatLine(std::string_view line)
{
    // Drops one trailing line end, so a line as queued can be checked.
    if (line.ends_with(kLineEnd))
        line.remove_suffix(1);
    return line.starts_with('1') && IsForwardingLine(line);
}

std::string FormatHeartbeatLine(const TLineIdentity& identity)
{
    // This tail must match kHeartbeatTail in IsForwardingLine, or heartbeats would no longer be
    // recognised.
    std::string line = "1";
    line += Identity(identity);
    line.append(11, ' ');
    line += '@';
    line.append(4, ' ');
    line += kLineEnd;
    return line;
}

} // namespace tarvo::engine
