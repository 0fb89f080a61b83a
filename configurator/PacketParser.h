// Configuration packets between the configurator and a Z71-family device: the records of
// one packet, the frame layout (the common 8-byte device header with frame type 2, then a
// payload of text lines enciphered with the reduced Blowfish under the configurator key),
// the builders of every frame the configurator sends, and the one hexadecimal reader that
// turns typed or stored digit text into bytes. Stateless, plain C++: any thread may call it.
//
// Plain payload: command line, parameter lines (id, value, LF), one CR, then 1 to 8 zero
// bytes up to a whole number of 8-byte blocks. An "F" command line is its two characters,
// six code characters (0x07 for F0, F1, FE, FF; else the access code) and LF.
#pragma once

#include "codec/DataTypes.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::configurator {

using codec::TByteArray;

// One parameter line. Device texts stay 8-bit bytes here.
struct TPacketData {
    std::string Id;    // three characters; empty only in the firmware announcement
    std::string Value; // never CR, LF or NUL
};

using TPacketDataArray = std::vector<TPacketData>;

struct TPacket {
    std::uint8_t Count = 0;          // packets of the transfer this one belongs to
    std::uint8_t Number = 0;         // 1-based position in the transfer
    std::uint16_t PayloadLength = 0; // set by the decoder, ignored by the encoder
    std::uint16_t CRC = 0;           // set by the decoder, ignored by the encoder
    std::string Command;
    TPacketDataArray Parameters;
};

using TPacketArray = std::vector<TPacket>;

// One decoded packet, or which of the five decoder errors it is.
struct TPacketRead {
    std::optional<TPacket> Packet;
    std::string Error; // "ErrorBadPacketSize", "ErrorBadHeaderIdentifier", "ErrorBadHeader",
                       // "ErrorHeaderLength" or "ErrorBadCRC"
};

// One encoded frame, or why the packet cannot be sent.
struct TFrameWrite {
    std::optional<TByteArray> Frame;
    std::string Error; // names the field, never the access code or a value
};

// The key of every configuration payload, both ways.
inline constexpr std::string_view kConfiguratorKey = "6104739258";
// The largest padded payload the 16-bit length field can carry as a whole number of blocks.
inline constexpr std::size_t kMaxPayloadLength = 65528;
inline constexpr std::size_t kCodeLength = 6;

class TPacketParser {
public:
    // The frame of `packet`; the access code fills the code characters of "F" commands
    // other than F0, F1, FE and FF. Refuses a command, a used access code, an id or a value
    // holding CR, LF or NUL (each would add or cut lines on the device), an empty id except
    // in the firmware announcement "FA", and a padded payload above kMaxPayloadLength.
    static TFrameWrite EncodePacket(const TPacket& packet, std::string_view accessCode);
    static TPacketRead DecodePacket(std::span<const std::uint8_t> frame);

    // Right-pads with "0" to six characters; a longer code stays as it is.
    static std::string PadAccessCode(std::string_view accessCode);

    // The frames the configurator sends.
    static TByteArray BuildStatusCommand();                                       // "F0" (1, 1)
    static TFrameWrite BuildReadCommand(std::string_view accessCode);             // "F2" (1, 1)
    static TFrameWrite BuildResetCommand(std::string_view accessCode);            // "F5" (1, 1)
    static TFrameWrite BuildWriteCommand(std::string_view accessCode, const TPacketDataArray& parameters,
                                         std::uint8_t count, std::uint8_t number); // "F4"
    static TFrameWrite BuildFirmwareCommand(std::string_view accessCode, std::string_view firmwareVersion); // "FA"
    static TFrameWrite BuildRestartCommand(std::string_view accessCode);          // "FB" (1, 1)
    static TByteArray BuildNextPacketCommand(std::uint8_t count, std::uint8_t number); // "FF"
    static TByteArray BuildCommandFE(std::uint8_t count, std::uint8_t number);          // "FE", never sent
};

// Length of the frame that `bytes` begin with, as its header announces; no value before
// the 8 header bytes are there or when the first byte is no configuration frame type.
std::optional<std::size_t> AnnouncedFrameLength(std::span<const std::uint8_t> bytes) noexcept;

// Bytes from digit pairs in either case, in order; an odd last digit is ignored. No value,
// with the position and the pair in `error`, when a pair is not hexadecimal.
std::optional<TByteArray> HexToBytes(std::string_view text, std::string* error = nullptr);

// True when the text holds CR, LF or NUL: such a text cannot travel in a parameter line.
bool HoldsLineBreak(std::string_view text) noexcept;

} // namespace tarvo::configurator
