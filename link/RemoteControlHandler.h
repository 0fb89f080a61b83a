// The remote-control window's "RCTRL;" lines and the engine's device-information replies
// around the remote-control frames of codec/RemoteControlFrame.h: a window line becomes a
// frame to send (or, for "GET_TARVO_TIME", a reply with the receiver's clock), a device's
// frame becomes the window's reply line, and a reply to the engine's query gives the
// device's firmware version and IMEI. Pure functions: the engine's end of the link and the
// windows' remote control both use them, each with its own key and clock.
#pragma once

#include "codec/DataTypes.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <string_view>

namespace tarvo::link {

using codec::TByteArray;

// Splits a list at `delimiter`: a field in double quotes runs to its closing quote (two
// quotes inside stand for one); others end at the delimiter or at a character from 1 to
// 32; the text ends at its first zero character.
QStringList FieldSplit(const QString& text, QChar delimiter);

// The key of a frame: the windows' copy of the receiver password when it is set, else
// the engine's.
std::string RemoteKey(const QString& windowPassword, const QString& enginePassword);

// A window's "RCTRL;" line: either the "ZSnd=" line to send, or, for "GET_TARVO_TIME",
// the reply line answered with the receiver's clock. Both empty when nothing is to be
// done (too few fields, an unknown word, a missing parameter, no key).
struct TRemoteCommand {
    QString ZSndLine;
    QString Object;   // the line's object text, for the "ZSnd=" line ...
    TByteArray Frame; // ... and the frame it carries
    QString LocalReply;
};
TRemoteCommand SendRemoteCommand(const QString& line, std::string_view key, const QDateTime& now);

// The "RCTRL;" line for the window from a device's reply; no value when the frame is
// dropped (size, length, CRC) or a device-information reply holds no item.
std::optional<QString> ParseRemoteReply(const QString& objectNumber, const TByteArray& frame, std::string_view key);

struct TDeviceInfo {
    std::string Version;
    std::string Identifier; // the IMEI, or the MAC when the reply has one
};
// A reply to the engine's query; no value when the frame is dropped or is no code 1.
std::optional<TDeviceInfo> ParseDeviceInfoReply(const TByteArray& frame, std::string_view key);

} // namespace tarvo::link
