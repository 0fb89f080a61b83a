// The lines the monitoring software receives: one event line per forwarded event and
// heartbeat lines while nothing else is to be sent. ASCII, ended by DC4 (0x14).
#pragma once

#include "codec/Common.h"

#include <string>
#include <string_view>

namespace tarvo::engine {

constexpr char kLineEnd = '\x14';   // DC4
constexpr char kAcknowledge = '\x06'; // ACK

struct TLineIdentity {
    std::string ReceiverNr;
    std::string LineNr;
    std::string Classificator; // qualifier letter of an event without one
};

// The text with "0" put in front until it has at least `width` characters.
std::string PadLeftZeros(std::string_view text, std::size_t width);

// "5", receiver number (2 or more), line number, " 18", account (hexadecimal, 4 or more
// digits; "FFFF" when the object number is not decimal), qualifier letter, event code,
// group, zone, DC4. A control character inside a field becomes "?", so no field can
// break the peer's framing or the buffer files.
std::string FormatEventLine(const codec::TMyMessage& message, const TLineIdentity& identity);

// "1", receiver number, line number, 11 blanks, "@", 4 blanks, DC4.
std::string FormatHeartbeatLine(const TLineIdentity& identity);

// Whether `text` (without its DC4) has the shape of a whole event line or heartbeat line as
// the two above make them, whatever the identity: an event line's account is 4 or more
// hexadecimal digits, its qualifier a letter or "?", then 8 characters of event code,
// group and zone. A piece of a line cut by a stray DC4 is neither.
bool IsForwardingLine(std::string_view text);

// Whether `line` (with or without its DC4) is a whole heartbeat line: waiting in a buffer,
// it is no event.
bool IsHeartbeatLine(std::string_view line);

} // namespace tarvo::engine
