/*
 * Builds and reads the configurator's frames. EncodePacket writes a packet as text lines: the
 * command line, one id-and-value line per parameter, then CR. It pads the payload to 8-byte
 * blocks, puts a frame header with the CRC16 of the plain padded payload in front, and
 * Blowfish-encrypts the payload with the configurator key. DecodePacket undoes this: it checks the
 * size, type, header and CRC, then splits the decrypted text into a command and parameters. The
 * Build* functions fill a TPacket and pass it through EncodePacket; F0, F1, FF and FE carry a
 * fixed code instead of the caller's.
 */
#include "configurator/PacketParser.h"

#include "codec/Blowfish_simple.h"
#include "codec/CRC16.h"
#include "codec/FrameHeader.h"
#include "codec/HexText.h"

#include <algorithm>

namespace tarvo::configurator {

namespace {

constexpr std::uint8_t kLF = 0x0A;
constexpr std::uint8_t kCR = 0x0D;
// Fills every code character of the commands UsesFixedCode names, whatever access code the caller
// passed.
constexpr std::uint8_t kFixedCode = 0x07;

bool UsesFixedCode(std::string_view command)
{
    return command == "F0" || command == "F1" || command == "FF" || command == "FE";
}

void Append(TByteArray& payload, std::string_view text)
{
    payload.insert(payload.end(), text.begin(), text.end());
}

// Command line of an "F" command: two characters, six code characters, LF.
void AddCodedCommand(TByteArray& payload, std::string_view command, std::string_view code)
{
    Append(payload, command.substr(0, 2));
    // Only the first two characters of an "F" command are sent, then the padded code cut to
    // kCodeLength: "F4" with code "1234" becomes "F4123400" and LF.
    if (UsesFixedCode(command))
        payload.insert(payload.end(), kCodeLength, kFixedCode);
    else
        Append(payload, code.substr(0, kCodeLength));
    payload.push_back(kLF);
}

void AddTextCommand(TByteArray& payload, std::string_view command)
{
    Append(payload, command);
    payload.push_back(kLF);
}

void AddParameterLines(TByteArray& payload, const TPacketDataArray& parameters)
{
    for (const TPacketData& p : parameters) {
        Append(payload, p.Id);
        Append(payload, p.Value);
        payload.push_back(kLF);
    }
}

// Always at least one zero byte, so a payload is never without padding.
void PadToBlock(TByteArray& payload)
{
    // A 13-byte payload gets 3 zero bytes and becomes 16; a 16-byte payload gets a whole block of
    // 8 and becomes 24.
    payload.insert(payload.end(), 8 - payload.size() % 8, 0);
}

TFrameWrite Refuse(std::string error)
{
    return {std::nullopt, std::move(error)};
}

std::optional<std::string> Refusal(const TPacket& packet, std::string_view code)
{
    const bool coded = !packet.Command.empty() && packet.Command[0] == 'F';
    // For an "F" command only the two characters that reach the frame are checked; the code is
    // checked only when it is sent rather than replaced by the fixed code.
    if (HoldsLineBreak(coded ? std::string_view(packet.Command).substr(0, 2) : std::string_view(packet.Command)))
        return "the command holds CR, LF or NUL";
    if (coded && !UsesFixedCode(packet.Command) && HoldsLineBreak(code.substr(0, kCodeLength)))
        return "the access code holds CR, LF or NUL";
    for (std::size_t i = 0; i < packet.Parameters.size(); ++i) {
        const TPacketData& p = packet.Parameters[i];
        const std::string which = "parameter " + std::to_string(i + 1) + " (id \"" + p.Id + "\")";
        if (HoldsLineBreak(p.Id))
            return "the id of parameter " + std::to_string(i + 1) + " holds CR, LF or NUL";
        // Only the firmware command "FA" may send an empty id, because BuildFirmwareCommand puts
        // its version on a line of its own with no id.
        if (p.Id.empty() && packet.Command != "FA")
            return "parameter " + std::to_string(i + 1) + " has an empty id";
        if (HoldsLineBreak(p.Value))
            return "the value of " + which + " holds CR, LF or NUL";
    }
    return std::nullopt;
}

TFrameWrite Simple(std::string_view command, std::string_view accessCode)
{
    TPacket packet;
    packet.Count = 1;
    packet.Number = 1;
    packet.Command = command;
    return TPacketParser::EncodePacket(packet, accessCode);
}

// Builders of frames that carry no access code cannot be refused.
TByteArray Fixed(std::string_view command, std::uint8_t count, std::uint8_t number)
{
    TPacket packet;
    packet.Count = count;
    packet.Number = number;
    packet.Command = command;
    return *TPacketParser::EncodePacket(packet, {}).Frame;
}

// Lines of a plain payload up to its first CR: every LF ends a line, empty lines are
// skipped, bytes after the last LF are not a line.
std::vector<std::string> SplitPacketLines(std::span<const std::uint8_t> plain)
{
    // The first CR ends the text, so the zero bytes of the padding after it never reach a line.
    // For example, "F2…\n0121234\n\r\0\0" gives "F2…" and "0121234".
    const auto end = std::find(plain.begin(), plain.end(), kCR);
    std::vector<std::string> lines;
    auto start = plain.begin();
    for (auto it = plain.begin(); it != end; ++it) {
        if (*it != kLF)
            continue;
        if (it != start)
            lines.emplace_back(start, it);
        start = it + 1;
    }
    return lines;
}

TPacketData AddPacketLine(const std::string& line)
{
    // The first three characters are the id and the rest is the value: "0121234" gives id "012"
    // and value "1234". A line of three characters or fewer gives an empty value.
    return {line.substr(0, 3), line.size() > 3 ? line.substr(3) : std::string()};
}

TPacketRead Fail(std::string error)
{
    return {std::nullopt, std::move(error)};
}

} // namespace

bool HoldsLineBreak(std::string_view text) noexcept
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string TPacketParser::PadAccessCode(std::string_view accessCode)
{
    std::string code(accessCode);
    // Short codes are padded on the right with '0' ("1234" becomes "123400"). Longer codes stay
    // whole here, and AddCodedCommand cuts them to kCodeLength.
    if (code.size() < kCodeLength)
        code.append(kCodeLength - code.size(), '0');
    return code;
}

TFrameWrite TPacketParser::EncodePacket(const TPacket& packet, std::string_view accessCode)
{
    const std::string code = PadAccessCode(accessCode);
    if (auto refusal = Refusal(packet, code))
        return Refuse(std::move(*refusal));

    TByteArray payload;
    if (!packet.Command.empty() && packet.Command[0] == 'F')
        AddCodedCommand(payload, packet.Command, code);
    else
        AddTextCommand(payload, packet.Command);
    AddParameterLines(payload, packet.Parameters);
    payload.push_back(kCR);
    PadToBlock(payload);
    // The limit is checked after padding, so it bounds the length that the header announces and
    // that the cipher text takes.
    if (payload.size() > kMaxPayloadLength)
        return Refuse("the padded payload of " + std::to_string(payload.size()) + " bytes exceeds " +
                      std::to_string(kMaxPayloadLength));

    const auto length = static_cast<std::uint16_t>(payload.size());
    // The CRC is taken over the plain padded payload, before encryption; DecodePacket checks it
    // the same way, after decrypting.
    const auto header = codec::WriteFrameHeader(codec::kFrameTypeConfiguration, packet.Count, packet.Number, 0,
                                                length, codec::CalcCRC16(payload));
    const TByteArray cipher = codec::BlowfishSimpleEncryptBytes(payload, kConfiguratorKey);
    TByteArray frame(header.begin(), header.end());
    frame.insert(frame.end(), cipher.begin(), cipher.end());
    return {std::move(frame), {}};
}

TPacketRead TPacketParser::DecodePacket(std::span<const std::uint8_t> frame)
{
    const std::size_t n = frame.size();
    // Each failure returns its error key as the text. The checks run from the cheapest to
    // decryption and CRC, so a malformed frame is never decrypted.
    if (n < 16 || (n - codec::kFrameHeaderSize) % 8 != 0)
        return Fail("ErrorBadPacketSize");
    if (frame[0] != codec::kFrameTypeConfiguration)
        return Fail("ErrorBadHeaderIdentifier");
    if (frame[3] != 0)
        return Fail("ErrorBadHeader");
    const auto header = codec::ReadFrameHeader(frame);
    // The announced length must equal the bytes actually received, so a frame with extra bytes
    // after it is refused as well.
    if (!header || header->PayloadLength != n - codec::kFrameHeaderSize)
        return Fail("ErrorHeaderLength");
    const TByteArray plain =
        codec::BlowfishSimpleDecryptBytes(frame.subspan(codec::kFrameHeaderSize), kConfiguratorKey);
    if (codec::CalcCRC16(plain) != header->CRC)
        return Fail("ErrorBadCRC");

    TPacket packet;
    packet.Count = header->Param1;
    packet.Number = header->Param2;
    packet.PayloadLength = header->PayloadLength;
    packet.CRC = header->CRC;
    const std::vector<std::string> lines = SplitPacketLines(plain);
    if (!lines.empty()) {
        // A device's data packet carries code characters after "F1"/"F3"; they mean nothing here.
        packet.Command = lines[0][0] == 'F' ? lines[0].substr(0, 2) : lines[0];
        for (std::size_t i = 1; i < lines.size(); ++i)
            packet.Parameters.push_back(AddPacketLine(lines[i]));
    }
    return {std::move(packet), {}};
}

TByteArray TPacketParser::BuildStatusCommand()
{
    return Fixed("F0", 1, 1);
}

TFrameWrite TPacketParser::BuildReadCommand(std::string_view accessCode)
{
    return Simple("F2", accessCode);
}

TFrameWrite TPacketParser::BuildResetCommand(std::string_view accessCode)
{
    return Simple("F5", accessCode);
}

TFrameWrite TPacketParser::BuildWriteCommand(std::string_view accessCode, const TPacketDataArray& parameters,
                                             std::uint8_t count, std::uint8_t number)
{
    TPacket packet;
    packet.Count = count;
    packet.Number = number;
    packet.Command = "F4";
    packet.Parameters = parameters;
    return EncodePacket(packet, accessCode);
}

TFrameWrite TPacketParser::BuildFirmwareCommand(std::string_view accessCode, std::string_view firmwareVersion)
{
    TPacket packet;
    packet.Count = 1;
    packet.Number = 1;
    packet.Command = "FA";
    packet.Parameters.push_back({std::string(), std::string(firmwareVersion)});
    return EncodePacket(packet, accessCode);
}

TFrameWrite TPacketParser::BuildRestartCommand(std::string_view accessCode)
{
    return Simple("FB", accessCode);
}

TByteArray TPacketParser::BuildNextPacketCommand(std::uint8_t count, std::uint8_t number)
{
    return Fixed("FF", count, number);
}

TByteArray TPacketParser::BuildCommandFE(std::uint8_t count, std::uint8_t number)
{
    return Fixed("FE", count, number);
}

std::optional<std::size_t> AnnouncedFrameLength(std::span<const std::uint8_t> bytes) noexcept
{
    // Tells a reader of a byte stream how many bytes make up the frame: the header size plus the
    // payload length the header announces. It gives none while the bytes hold no complete header,
    // or when they hold a header of another frame type.
    const auto header = codec::ReadFrameHeader(bytes);
    if (!header || header->FrameType != codec::kFrameTypeConfiguration)
        return std::nullopt;
    return codec::kFrameHeaderSize + header->PayloadLength;
}

std::optional<TByteArray> HexToBytes(std::string_view text, std::string* error)
{
    TByteArray bytes;
    bytes.reserve(text.size() / 2);
    // Reads pairs only, so an odd last character is ignored: "ABC" gives one byte. The error
    // position is counted from 1.
    for (std::size_t pos = 0; pos + 1 < text.size(); pos += 2) {
        const auto byte = codec::HexPairAt(text, pos);
        if (!byte) {
            if (error)
                *error = "\"" + std::string(text.substr(pos, 2)) + "\" at position " + std::to_string(pos + 1) +
                         " is not a hexadecimal pair";
            return std::nullopt;
        }
        bytes.push_back(*byte);
    }
    return bytes;
}

} // namespace tarvo::configurator
