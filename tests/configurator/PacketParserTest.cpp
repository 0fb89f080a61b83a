/*
 * Tests the packet codec: encoding a packet into a frame, the ready-made command frames, decoding
 * frames back into packets, and hex text parsing. As DeviceFrame shows, a frame is an eight-byte
 * header followed by the Blowfish-encrypted payload. The header holds type 2, count, number, a
 * zero byte, the padded payload length and the CRC16 of the plain payload, both little-endian.
 * Hex, Plain, Packet and Encode let each case state a frame or payload in one line. Plain and
 * DeviceFrame use the same key as the parser, so a case can be checked on the plain side and on
 * the cipher side.
 */
#include "configurator/PacketParser.h"

#include "codec/Blowfish_simple.h"
#include "codec/CRC16.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo::configurator {
namespace {

// Records a failed expectation on bad hex text and returns an empty array, so the comparison that
// uses it fails instead of dereferencing an empty optional.
TByteArray Hex(std::string_view text)
{
    const auto bytes = HexToBytes(text);
    EXPECT_TRUE(bytes) << text;
    return bytes.value_or(TByteArray());
}

// Skips the eight header bytes and decrypts the rest with the frame key, so the string keeps the
// zero padding that the cases spell out.
std::string Plain(const TByteArray& frame)
{
    const TByteArray plain = codec::BlowfishSimpleDecryptBytes(
        std::span<const std::uint8_t>(frame).subspan(8), "6104739258");
    return std::string(plain.begin(), plain.end());
}

// Count and number default to 1, which become header bytes 1 and 2.
TPacket Packet(std::string command, TPacketDataArray parameters = {}, std::uint8_t count = 1, std::uint8_t number = 1)
{
    TPacket packet;
    packet.Count = count;
    packet.Number = number;
    packet.Command = std::move(command);
    packet.Parameters = std::move(parameters);
    return packet;
}

// An empty code suits commands that carry no access code; on failure the encoder's error text goes
// into the test output.
TByteArray Encode(const TPacket& packet, std::string_view code = "")
{
    const TFrameWrite write = TPacketParser::EncodePacket(packet, code);
    EXPECT_TRUE(write.Frame) << write.Error;
    return write.Frame.value_or(TByteArray());
}

// Frames worked out by hand from the layout, the key and the device CRC table.
TEST(PacketParserTest, FramesMatchTheDevicesBytes)
{
    const TFrameWrite read = TPacketParser::BuildReadCommand("1234");
    // Count 6 and number 2 go into header bytes 1 and 2 of the write frame.
    const TFrameWrite write = TPacketParser::BuildWriteCommand(
        "418257", {{"018", "180"}, {"200", "001 Office"}}, 6, 2);
    ASSERT_TRUE(read.Frame);
    ASSERT_TRUE(write.Frame);
    // "OK" plus LF and CR is 4 bytes, padded with four zeros to 8, so the header announces 8 and
    // the frame is 16 bytes.
    EXPECT_EQ(Encode(Packet("OK")), Hex("020101000800BD305205E8B313B3AA40"));
    EXPECT_EQ(TPacketParser::BuildStatusCommand(), Hex("0201010010005D2AC42104BB706A3399CE539A3C0AF1A566"));
    EXPECT_EQ(*read.Frame, Hex("0201010010005A361A5186A4B3D49A94CE539A3C0AF1A566"));
    EXPECT_EQ(*write.Frame, Hex("0206020020008217CDE92AD4154BF608901DB9E24B0B4D69292D694A0DB7A3F3278D861283209635"));
}

TEST(PacketParserTest, PlainPayloadsFollowTheLayout)
{
    // Six 0x07 bytes take the place of the access code in the status, F1, FE and next-packet
    // payloads.
    const std::string fixed(6, '\x07');
    struct TCase {
        const char* what;
        TByteArray frame;
        std::string plain;
    };
    // Payloads are padded with zeros to the next multiple of 8, and a full block still gets eight.
    // For example "FB120000\n\r" is 10 bytes plus 6 zeros, and "ABCDEF\n\r" is 8 bytes plus 8
    // zeros.
    const std::vector<TCase> cases = {
        {"answer word: no code characters, four zeros", Encode(Packet("OK")), std::string("OK\n\r\0\0\0\0", 8)},
        {"status request: fixed code, six zeros", TPacketParser::BuildStatusCommand(),
         "F0" + fixed + std::string("\n\r\0\0\0\0\0\0", 8)},
        {"a short access code is padded with zeros", *TPacketParser::BuildRestartCommand("12").Frame,
         std::string("FB120000\n\r\0\0\0\0\0\0", 16)},
        {"a long access code is cut to six", *TPacketParser::BuildResetCommand("1234567").Frame,
         std::string("F5123456\n\r\0\0\0\0\0\0", 16)},
        {"F1 and FE carry the fixed code whatever the access code", Encode(Packet("F1"), "123456"),
         "F1" + fixed + std::string("\n\r\0\0\0\0\0\0", 8)},
        {"next-packet request", TPacketParser::BuildNextPacketCommand(9, 3),
         "FF" + fixed + std::string("\n\r\0\0\0\0\0\0", 8)},
        {"a long F command keeps its first two characters", Encode(Packet("F2XYZ"), "654321"),
         std::string("F2654321\n\r\0\0\0\0\0\0", 16)},
        {"a length already on a block boundary gets eight zeros", Encode(Packet("ABCDEF")),
         std::string("ABCDEF\n\r\0\0\0\0\0\0\0\0", 16)},
        {"the firmware announcement's parameter has an empty id",
         *TPacketParser::BuildFirmwareCommand("111111", "0122").Frame,
         std::string("FA111111\n0122\n\r\0\0\0\0\0", 16)},
    };
    // For every case: the decrypted payload, the length in bytes 4-5, and the CRC16 in bytes 6-7,
    // which is computed over the plain padded payload, not the cipher.
    for (const auto& c : cases) {
        EXPECT_EQ(Plain(c.frame), c.plain) << c.what;
        ASSERT_GE(c.frame.size(), 8u) << c.what;
        EXPECT_EQ(c.frame[4] | c.frame[5] << 8, static_cast<int>(c.plain.size())) << c.what;
        const TByteArray plain(c.plain.begin(), c.plain.end());
        EXPECT_EQ(c.frame[6] | c.frame[7] << 8, codec::CalcCRC16(plain)) << c.what;
    }
    // The two arguments of the next-packet command land in header bytes 1 and 2.
    const TByteArray write = TPacketParser::BuildNextPacketCommand(9, 3);
    EXPECT_EQ(write[1], 9);
    EXPECT_EQ(write[2], 3);
}

TEST(PacketParserTest, EncoderRefusesWhatWouldChangeTheLines)
{
    struct TCase {
        const char* what;
        TPacket packet;
        std::string code;
    };
    // Each case would shift the line layout the device reads, or break the size limit. In the last
    // case "F4\n" is 3 bytes, the parameter line is 3 + 65520 + 1 = 65524, and CR makes 65528.
    // That is already a full block, so eight zeros push it to 65536, past 65528, the largest
    // multiple of 8 a 16-bit length can hold.
    const std::vector<TCase> cases = {
        {"LF in a value adds a line", Packet("F4", {{"100", "a\nb"}}), "123456"},
        {"CR in a value cuts the rest", Packet("F4", {{"100", "a\rb"}}), "123456"},
        {"NUL in a value", Packet("F4", {{"100", std::string("a\0b", 3)}}), "123456"},
        {"LF in an id", Packet("F4", {{"1\n0", "x"}}), "123456"},
        {"an empty id outside the firmware announcement", Packet("F4", {{"", "0122"}}), "123456"},
        {"LF in a text command", Packet("O\nK"), ""},
        {"CR in the used access code", Packet("F2"), "12\r456"},
        {"a padded payload above 65528 bytes", Packet("F4", {{"100", std::string(65520, 'x')}}), "123456"},
    };
    for (const auto& c : cases) {
        const TFrameWrite write = TPacketParser::EncodePacket(c.packet, c.code);
        EXPECT_FALSE(write.Frame) << c.what;
        EXPECT_FALSE(write.Error.empty()) << c.what;
    }
    // The largest payload that fits: command line 3, parameter line 65523, CR, one zero.
    EXPECT_TRUE(TPacketParser::EncodePacket(Packet("OK", {{"100", std::string(65519, 'x')}}), "").Frame);
    // A code the command does not use is not looked at.
    EXPECT_TRUE(TPacketParser::EncodePacket(Packet("F0"), "\n").Frame);
    // The error never shows the access code or a value.
    const TFrameWrite secret = TPacketParser::EncodePacket(Packet("F4", {{"012", "98\n76"}}), "98\n765");
    // "98" occurs in both the code and the value, so one search covers both.
    EXPECT_EQ(secret.Error.find("98"), std::string::npos) << secret.Error;
}

TEST(PacketParserTest, DecoderErrors)
{
    const TByteArray ok = Encode(Packet("OK"));
    const TByteArray f0 = TPacketParser::BuildStatusCommand();
    // Both helpers take the frame by value, so each case alters its own copy of ok or f0.
    auto changed = [](TByteArray frame, std::size_t at, std::uint8_t value) {
        frame[at] = value;
        return frame;
    };
    auto extended = [](TByteArray frame, std::size_t count) {
        frame.resize(frame.size() + count, 0);
        return frame;
    };
    struct TCase {
        const char* what;
        TByteArray frame;
        const char* error;
    };
    // The size check runs first: a 17-byte frame with a bad type still reports size. Sizes that
    // pass (16, 24, 32) are then checked against the announced length. For example, setting byte 5
    // to 1 announces 8 + 256 = 264 bytes for a 16-byte frame.
    const std::vector<TCase> cases = {
        {"empty", {}, "ErrorBadPacketSize"},
        {"15 bytes", TByteArray(ok.begin(), ok.end() - 1), "ErrorBadPacketSize"},
        {"17 bytes, before the header is looked at", extended(changed(ok, 0, 3), 1), "ErrorBadPacketSize"},
        {"the link's added zero byte", extended(ok, 1), "ErrorBadPacketSize"},
        {"frame type 3", changed(ok, 0, 3), "ErrorBadHeaderIdentifier"},
        {"byte 3 not zero", changed(ok, 3, 1), "ErrorBadHeader"},
        {"24 bytes announcing 8", changed(changed(f0, 4, 8), 5, 0), "ErrorHeaderLength"},
        {"16 bytes announcing 264", changed(ok, 5, 1), "ErrorHeaderLength"},
        {"a changed payload byte", changed(ok, 12, static_cast<std::uint8_t>(ok[12] ^ 1)), "ErrorBadCRC"},
        {"a changed CRC", changed(ok, 6, static_cast<std::uint8_t>(ok[6] ^ 1)), "ErrorBadCRC"},
        {"a second frame after the first", extended(ok, 16), "ErrorHeaderLength"},
    };
    for (const auto& c : cases) {
        const TPacketRead read = TPacketParser::DecodePacket(c.frame);
        EXPECT_FALSE(read.Packet) << c.what;
        EXPECT_EQ(read.Error, c.error) << c.what;
    }
}

// Builds a frame around any plain payload, as a device might send it.
TByteArray DeviceFrame(std::string plain, std::uint8_t count = 1, std::uint8_t number = 1)
{
    // A length already on a block boundary still gets eight zeros, as the encoder does. For
    // example "OK\r" (3 bytes) gets 5 zeros.
    plain.append(8 - plain.size() % 8, '\0');
    const TByteArray bytes(plain.begin(), plain.end());
    const TByteArray cipher = codec::BlowfishSimpleEncryptBytes(bytes, "6104739258");
    // The CRC is taken over the padded plain bytes before encryption, matching what the decoder
    // checks.
    const std::uint16_t crc = codec::CalcCRC16(bytes);
    TByteArray frame = {2, count, number, 0, static_cast<std::uint8_t>(bytes.size()),
                        static_cast<std::uint8_t>(bytes.size() >> 8), static_cast<std::uint8_t>(crc),
                        static_cast<std::uint8_t>(crc >> 8)};
    frame.insert(frame.end(), cipher.begin(), cipher.end());
    return frame;
}

TEST(PacketParserTest, DecoderReadsLinesLikeTheDevice)
{
    struct TCase {
        const char* what;
        std::string plain;
        std::string command;
        TPacketDataArray parameters;
    };
    // A line splits into its first three characters as the id and the rest as the value. Lines are
    // cut at each LF up to the first CR; an empty line adds nothing, and text after the last LF is
    // dropped.
    const std::vector<TCase> cases = {
        {"a data packet's code characters are dropped", "F1\x07\x07\x07\x07\x07\x07\n000Dev: Z71M\n\r", "F1",
         {{"000", "Dev: Z71M"}}},
        {"two LFs in a row count as one", "F3123456\n\n100Name\n\n\n101x\n\r", "F3", {{"100", "Name"}, {"101", "x"}}},
        {"text after the last LF is lost", "F3\n100Name\n101lost\r", "F3", {{"100", "Name"}}},
        {"lines after the CR are never read", "OK\n\r100after\n", "OK", {}},
        {"no LF before the CR: empty command", "OK\r", "", {}},
        {"a line of three characters or fewer: empty value", "F3\n100\n10\n\r", "F3", {{"100", ""}, {"10", ""}}},
        {"no CR: lines up to the end", std::string("WRONG\n", 6), "WRONG", {}},
        {"a value keeps its blanks and bytes above 0x7F", "F3\n100 \xE4 \n\r", "F3", {{"100", " \xE4 "}}},
    };
    for (const auto& c : cases) {
        // Count 8 and number 3 go into the header so the checks at the end of the loop can see
        // them read back.
        const TPacketRead read = TPacketParser::DecodePacket(DeviceFrame(c.plain, 8, 3));
        ASSERT_TRUE(read.Packet) << c.what << ": " << read.Error;
        EXPECT_EQ(read.Packet->Command, c.command) << c.what;
        ASSERT_EQ(read.Packet->Parameters.size(), c.parameters.size()) << c.what;
        for (std::size_t i = 0; i < c.parameters.size(); ++i) {
            EXPECT_EQ(read.Packet->Parameters[i].Id, c.parameters[i].Id) << c.what;
            EXPECT_EQ(read.Packet->Parameters[i].Value, c.parameters[i].Value) << c.what;
        }
        EXPECT_EQ(read.Packet->Count, 8) << c.what;
        EXPECT_EQ(read.Packet->Number, 3) << c.what;
    }
}

TEST(PacketParserTest, RoundTripsKeepEveryField)
{
    // 200 entries make a payload many blocks long, and each value carries bytes above 0x7F, ';',
    // '=' and a tab, which must come back unchanged.
    TPacketDataArray many;
    for (int i = 0; i < 200; ++i)
        many.push_back({std::to_string(300 + i), "zone " + std::to_string(i) + " \xC4\xD6 ;=\t"});
    const std::vector<TPacket> packets = {
        Packet("OK"),
        Packet("F3", {{"100", "Office"}, {"101", ""}}, 9, 2),
        Packet("F4", many, 255, 255),
        Packet("CRCERROR", {}, 0, 0),
    };
    for (const TPacket& packet : packets) {
        const TByteArray frame = Encode(packet, "418257");
        const TPacketRead read = TPacketParser::DecodePacket(frame);
        ASSERT_TRUE(read.Packet) << packet.Command << ": " << read.Error;
        EXPECT_EQ(read.Packet->Command, packet.Command);
        EXPECT_EQ(read.Packet->Count, packet.Count);
        EXPECT_EQ(read.Packet->Number, packet.Number);
        // The decoder reports the padded payload length, which is the frame size minus the header,
        // and the CRC read little-endian from bytes 6-7.
        EXPECT_EQ(read.Packet->PayloadLength, frame.size() - 8);
        EXPECT_EQ(read.Packet->CRC, frame[6] | frame[7] << 8);
        ASSERT_EQ(read.Packet->Parameters.size(), packet.Parameters.size());
        for (std::size_t i = 0; i < packet.Parameters.size(); ++i) {
            EXPECT_EQ(read.Packet->Parameters[i].Id, packet.Parameters[i].Id);
            EXPECT_EQ(read.Packet->Parameters[i].Value, packet.Parameters[i].Value);
        }
    }
}

TEST(PacketParserTest, HexToBytesNamesTheBadPair)
{
    // Empty text gives an empty array, and a trailing single nibble is dropped ("0aFf1" gives two
    // bytes). A bad pair makes the result empty and fills the error text; a leading blank also
    // fails.
    EXPECT_EQ(HexToBytes(""), TByteArray());
    EXPECT_EQ(HexToBytes("0aFf1"), (TByteArray{0x0A, 0xFF}));
    std::string error;
    EXPECT_FALSE(HexToBytes("00112G", &error));
    EXPECT_EQ(error, "\"2G\" at position 5 is not a hexadecimal pair");
    EXPECT_FALSE(HexToBytes(" 1", &error));
}

} // namespace
} // namespace tarvo::configurator
