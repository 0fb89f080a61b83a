// The entry points the fuzzers drive, shared with the regression test that replays the
// inputs kept in tests/fuzz/regressions/. Beyond not crashing (the sanitizers watch for
// that), each entry checks what its decoder promises callers, and returns the first
// promise broken, or an empty text.
#pragma once

#include "codec/Blowfish_simple.h"
#include "codec/CRC16.h"
#include "codec/ProgrammingExchange.h"
#include "codec/RemoteControlFrame.h"
#include "codec/ReportDecoder.h"
#include "configurator/PacketParser.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::fuzz {

constexpr const char* kFuzzPassword = "123456";

namespace detail {

inline bool HexDigits(const std::string& text, std::size_t count)
{
    return text.size() == count && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
           });
}

inline bool HoldsControlCharacter(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// A message the record builders made: fields of their fixed widths in upper-case digits,
// an object number of 16 bits, and the ping mark of its channel.
inline std::string BuiltMessageFault(const codec::TMyMessage& m)
{
    if (!HexDigits(m.EventCode, 3) || !HexDigits(m.Group, 2) || !HexDigits(m.Zone, 3) ||
        !HexDigits(m.Qualifier, 1) || !HexDigits(m.Path, 1))
        return "a field is not of its width in upper-case digits";
    const bool decimal = !m.ObjectID.empty() && m.ObjectID.size() <= 5 &&
                         std::all_of(m.ObjectID.begin(), m.ObjectID.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!decimal || std::stoul(m.ObjectID) > 0xFFFF)
        return "object number \"" + m.ObjectID + "\" is no 16-bit account";
    if (m.IsPing != (m.EventCode == (m.Channel == codec::kChannelGSM ? "750" : "760")))
        return "the ping mark does not follow the event code";
    return {};
}

inline codec::TDecodeContext Context(std::vector<std::string>& logged)
{
    codec::TDecodeContext context;
    context.Password = kFuzzPassword;
    context.ForgetDeviceIMEI = [](const std::string&) {};
    context.LogBadMessage = [&logged](std::string_view text) { logged.emplace_back(text); };
    return context;
}

// All answers in `bytes`, fed in pieces of `piece` bytes; `overlong` tells whether the
// reading ended on an answer past the bound.
inline std::vector<std::string> ModuleAnswers(std::string_view bytes, std::size_t piece, bool& overlong,
                                              std::string& fault)
{
    codec::TModuleAnswers reader;
    std::vector<std::string> answers;
    overlong = false;
    for (std::size_t at = 0; at < bytes.size() && !overlong; at += piece) {
        std::string_view rest = bytes.substr(at, piece);
        while (!rest.empty() && !overlong) {
            const codec::TModuleAnswers::TTaken taken = reader.Take(rest);
            if (taken.Bytes > rest.size() || (taken.Bytes == 0 && !taken.Overlong)) {
                fault = "Take used " + std::to_string(taken.Bytes) + " of " + std::to_string(rest.size()) + " bytes";
                return answers;
            }
            rest.remove_prefix(taken.Bytes);
            overlong = taken.Overlong;
            if (taken.Answer)
                answers.push_back(*taken.Answer);
        }
    }
    return answers;
}

} // namespace detail

// A datagram: the 8-byte header, then the payload cut to the header's length.
inline std::string DecodeFrameInput(const std::uint8_t* data, std::size_t size)
{
    const auto header = codec::ReadFrameHeader(std::span<const std::uint8_t>(data, size));
    if (!header)
        return {};
    const std::size_t length = std::min<std::size_t>(size - 8, header->PayloadLength);
    std::vector<std::string> logged;
    codec::TMyMessageArray messages(1); // a rejected frame must leave none behind
    const bool decoded = codec::DecodeFrame(*header, std::span<const std::uint8_t>(data + 8, length),
                                            detail::Context(logged), messages);
    if (!logged.empty())
        return "a binary frame was logged";
    if (!decoded)
        return messages.empty() ? std::string() : "a rejected frame left messages";
    // Every record takes 8 bytes at least, after a head of 8.
    if (length < 8 || messages.size() > (length - 8) / 8)
        return std::to_string(messages.size()) + " messages from a payload of " + std::to_string(length) + " bytes";
    for (const codec::TMyMessage& m : messages) {
        if (m.Channel != codec::kChannelGPRS)
            return "a frame's message is not on channel 1";
        if (auto fault = detail::BuiltMessageFault(m); !fault.empty())
            return fault;
    }
    return {};
}

// A device text message, on both channels: a rejected text is logged once, as it came.
inline std::string DecodeTextInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const std::int32_t channel : {codec::kChannelGPRS, codec::kChannelGSM}) {
        std::vector<std::string> logged;
        codec::TMyMessageArray messages(1);
        const bool decoded = codec::DecodeTextMessage(channel, text, detail::Context(logged), messages);
        if (!decoded) {
            if (!messages.empty())
                return "a rejected text left messages";
            if (logged.size() != 1 || logged.front() != text)
                return "a rejected text was not logged once as it came";
            continue;
        }
        if (!logged.empty())
            return "an accepted text was logged";
        const bool plain = !codec::NeedsPassword(text);
        for (const codec::TMyMessage& m : messages) {
            if (m.Channel != channel)
                return "a message is not on the channel of its text";
            // The plain record format copies its characters as they stand, but never a
            // control character, which would break the forwarded line.
            for (const std::string* field : {&m.Path, &m.Qualifier, &m.EventCode, &m.Group, &m.Zone}) {
                if (detail::HoldsControlCharacter(*field))
                    return "a field holds a control character";
            }
            if (!plain) {
                if (auto fault = detail::BuiltMessageFault(m); !fault.empty())
                    return fault;
            }
        }
    }
    return {};
}

namespace detail {

// A decoded packet holds only whole lines, and the encoder gives back a frame that
// decodes to the same packet.
inline std::string PacketFault(std::span<const std::uint8_t> frame)
{
    using configurator::TPacketParser;
    const configurator::TPacketRead read = TPacketParser::DecodePacket(frame);
    if (!read.Packet) {
        static constexpr std::string_view kErrors[] = {"ErrorBadPacketSize", "ErrorBadHeaderIdentifier",
                                                       "ErrorBadHeader", "ErrorHeaderLength", "ErrorBadCRC"};
        return std::find(std::begin(kErrors), std::end(kErrors), read.Error) != std::end(kErrors)
                   ? std::string()
                   : "unknown decoder error \"" + read.Error + "\"";
    }
    const configurator::TPacket& packet = *read.Packet;
    if (configurator::AnnouncedFrameLength(frame) != frame.size())
        return "the announced length is not the decoded frame's";
    // Device texts may hold NUL bytes, which the encoder refuses; never CR or LF.
    const auto lineBreak = [](const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; };
    const auto nul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
    if (lineBreak(packet.Command))
        return "the command holds a line break";
    // An "F" command is two characters on the wire, its code characters aside.
    const bool coded = packet.Command.starts_with('F');
    bool encodable = !nul(packet.Command) && (!coded || packet.Command.size() == 2);
    std::size_t lines = coded ? 2 + configurator::kCodeLength + 1 : packet.Command.size() + 1;
    for (const configurator::TPacketData& p : packet.Parameters) {
        if (lineBreak(p.Id) || lineBreak(p.Value) || p.Id.empty() || p.Id.size() > 3)
            return "parameter line \"" + p.Id + p.Value + "\" is cut wrongly";
        encodable = encodable && !nul(p.Id) && !nul(p.Value);
        lines += p.Id.size() + p.Value.size() + 1;
    }
    // The code characters can make the padded payload (lines, CR, 1 to 8 zeros) too long.
    if (!encodable || (lines + 1) / 8 * 8 + 8 > configurator::kMaxPayloadLength)
        return {};
    const configurator::TFrameWrite again = TPacketParser::EncodePacket(packet, "");
    if (!again.Frame)
        return "a decoded packet cannot be encoded: " + again.Error;
    const configurator::TPacketRead back = TPacketParser::DecodePacket(*again.Frame);
    if (!back.Packet || back.Packet->Count != packet.Count || back.Packet->Number != packet.Number ||
        back.Packet->Command != packet.Command || back.Packet->Parameters.size() != packet.Parameters.size())
        return "the encoded packet does not decode to the same packet";
    for (std::size_t i = 0; i < packet.Parameters.size(); ++i) {
        if (back.Packet->Parameters[i].Id != packet.Parameters[i].Id ||
            back.Packet->Parameters[i].Value != packet.Parameters[i].Value)
            return "parameter " + std::to_string(i + 1) + " changed on the way back";
    }
    return {};
}

} // namespace detail

// A configuration frame as the configurator's device link cuts it from the stream; then
// the same bytes as the plain payload of a frame of their own, since the lines behind the
// cipher and the CRC are out of reach of bytes taken as a frame.
inline std::string DecodePacketInput(const std::uint8_t* data, std::size_t size)
{
    if (auto fault = detail::PacketFault(std::span<const std::uint8_t>(data, size)); !fault.empty())
        return fault;
    codec::TByteArray plain(data, data + std::min(size, configurator::kMaxPayloadLength));
    plain.resize(std::max<std::size_t>(8, (plain.size() + 7) / 8 * 8), 0);
    const auto header = codec::WriteFrameHeader(codec::kFrameTypeConfiguration, 1, 1, 0,
                                                static_cast<std::uint16_t>(plain.size()), codec::CalcCRC16(plain));
    codec::TByteArray frame(header.begin(), header.end());
    const codec::TByteArray cipher = codec::BlowfishSimpleEncryptBytes(plain, configurator::kConfiguratorKey);
    frame.insert(frame.end(), cipher.begin(), cipher.end());
    if (!configurator::TPacketParser::DecodePacket(frame).Packet)
        return "a frame around a plain payload does not decode";
    return detail::PacketFault(frame);
}

// Bytes a module sends on its connection during GPRS programming. The answers do not
// depend on how the stream is cut into pieces; each is whole lines, within the bound.
inline std::string ModuleAnswersInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string fault;
    bool overlongWhole = false;
    bool overlongBytes = false;
    const auto whole = detail::ModuleAnswers(bytes, std::max<std::size_t>(size, 1), overlongWhole, fault);
    const auto single = detail::ModuleAnswers(bytes, 1, overlongBytes, fault);
    if (!fault.empty())
        return fault;
    if (whole != single || overlongWhole != overlongBytes)
        return "the answers depend on how the stream is cut";
    for (const std::string& answer : whole) {
        // The bound counts the bytes before an answer's last LF.
        if (answer.empty() || answer.back() != '\n' || answer.front() == '\n' ||
            answer.find("\n\n") != std::string::npos || answer.size() - 1 > codec::kMaxModuleAnswer)
            return "an answer is not whole lines within the bound";
        const codec::TModuleWord word = codec::AnswerWord(answer);
        if (word != codec::TModuleWord::Other && codec::IsParameterRecord(answer))
            return "an answer is both a programming frame and a parameter record";
        if (const auto serial = codec::SerialNumberOf(answer); serial && serial->find('\n') != std::string::npos)
            return "a serial number runs past its line";
    }
    return {};
}

namespace detail {

// A frame built from `code` and `parameter` is of its parameter's size and opens to the same
// code and to the parameter up to its first zero byte; a parameter the header cannot hold
// builds no frame.
inline std::string RemoteRoundTrip(std::uint8_t kind, std::uint16_t code, const std::string& parameter)
{
    const codec::TByteArray frame = codec::BuildRemoteFrame(kind, code, parameter, kFuzzPassword);
    if (parameter.size() > codec::kMaxRemoteParameter)
        return frame.empty() ? std::string() : "a parameter too long for the header was built";
    if (frame.size() != 8 + (parameter.size() + 2 + 7) / 8 * 8 || frame[0] != codec::kFrameTypeRemoteControl ||
        frame[1] != kind)
        return "a built frame is not of its parameter's size and kind";
    const auto back = codec::OpenRemoteFrame(frame, kFuzzPassword);
    if (!back || back->Code != code || back->Text != parameter.substr(0, parameter.find('\0')))
        return "a built frame does not open to its code and parameter";
    return {};
}

} // namespace detail

// A remote-control frame as a device sends it: an opened one has a text within its payload
// and builds again; then the same bytes as a command code and parameter, since the text
// behind the cipher and the CRC is out of reach of bytes taken as a frame.
inline std::string RemoteFrameInput(const std::uint8_t* data, std::size_t size)
{
    if (const auto reply = codec::OpenRemoteFrame(std::span<const std::uint8_t>(data, size), kFuzzPassword)) {
        if (size < 16 || size % 8 != 0)
            return "a frame of " + std::to_string(size) + " bytes was opened";
        const std::size_t payload = static_cast<std::size_t>(data[4] | data[5] << 8);
        if (reply->Text.size() + 2 > payload || reply->Text.find('\0') != std::string::npos)
            return "the text runs past its payload or holds a zero byte";
        if (auto fault = detail::RemoteRoundTrip(data[1], reply->Code, reply->Text); !fault.empty())
            return fault;
    }
    const std::size_t head = std::min<std::size_t>(size, 2);
    const auto code = static_cast<std::uint16_t>(head == 2 ? data[0] | data[1] << 8 : 0);
    return detail::RemoteRoundTrip(codec::kRemoteKindCommand, code,
                                   std::string(reinterpret_cast<const char*>(data) + head, size - head));
}

// For the fuzz targets: a broken promise aborts, so libFuzzer keeps the input.
inline int Check(const std::string& fault)
{
    if (!fault.empty()) {
        std::fprintf(stderr, "fuzz: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}

} // namespace tarvo::fuzz
