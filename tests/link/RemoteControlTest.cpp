/*
 * Checks the remote-control path. SendRemoteCommand turns an "RCTRL;object;COMMAND[;params]" line
 * either into a ZSnd line carrying an enciphered frame or into a local reply. ParseRemoteReply
 * turns a device's reply frame into a line for the window, and ParseDeviceInfoReply turns one into
 * a version and an identifier. Reply frames are built with BuildRemoteFrame and the same key, so
 * decoding is checked against the codec's own framing. kNow fixes the clock that the time commands
 * read.
 */
#include "link/RemoteControlHandler.h"

#include "codec/Blowfish_simple.h"
#include "codec/CRC16.h"
#include "codec/RemoteControlFrame.h"

#include <gtest/gtest.h>

namespace tarvo::link {

using namespace codec;

namespace {

// Key shared by the command and reply sides; a reply checked with another key is refused below.
constexpr const char* kKey = "907518";
// Fixed clock passed to SendRemoteCommand instead of the current time, so the expected time texts
// stay stable.
const QDateTime kNow(QDate(2026, 12, 13), QTime(14, 5, 9));

// A device's reply frame with the given code and text.
TByteArray Reply(std::uint8_t kind, std::uint16_t code, std::string_view text)
{
    // kind and code go into the frame's header, and text becomes the reply's parameter text.
    return BuildRemoteFrame(kind, code, text, kKey);
}

TEST(RemoteControl, GetDeviceInfoFrame)
{
    const TRemoteCommand command = SendRemoteCommand("RCTRL;0001;GET_DEVICE_INFO", kKey, kNow);
    ASSERT_TRUE(command.ZSndLine.startsWith("ZSnd=0001"));
    // "ZSnd=0001" is 9 characters. The frame is 16 bytes (an 8-byte header plus one 8-byte
    // enciphered block), written as 32 hex digits.
    EXPECT_EQ(command.ZSndLine.size(), 9 + 32);
    const TByteArray plain = {0x01, 0, 0, 0, 0, 0, 0, 0};
    // plain is the block that gets enciphered, and its CRC16 is carried in the header.
    const std::uint16_t crc = CalcCRC16(plain);
    const QByteArray frame = QByteArray::fromHex(command.ZSndLine.mid(9).toLatin1());
    // Six fixed header bytes are followed by the CRC16 of the plain block, low byte first.
    EXPECT_EQ(frame.left(8), QByteArray("\x07\x01\x00\x00\x08\x00", 6) + char(crc & 0xFF) + char(crc >> 8));
    const TByteArray cipher(frame.begin() + 8, frame.end());
    // Deciphering the rest of the frame with the same key gives the plain block back.
    EXPECT_EQ(BlowfishSimpleDecryptBytes(cipher, kKey), plain);
    EXPECT_EQ(command.Object, "0001");
    EXPECT_EQ(command.Frame, TByteArray(frame.begin(), frame.end())) << "the frame the line carries";
}

TEST(RemoteControl, SetTime)
{
    // Deciphers a command's block and reads the parameter text that starts after its first two
    // bytes; trimmed drops the surrounding whitespace.
    const auto parameterOf = [](const QString& line) {
        const QByteArray frame = QByteArray::fromHex(SendRemoteCommand(line, kKey, kNow).ZSndLine.mid(9).toLatin1());
        const TByteArray plain = BlowfishSimpleDecryptBytes(TByteArray(frame.begin() + 8, frame.end()), kKey);
        return QString::fromLatin1(reinterpret_cast<const char*>(plain.data()) + 2).trimmed();
    };
    // DATE alone keeps kNow's time of day. A date given with "." comes out with "/".
    EXPECT_EQ(parameterOf("RCTRL;0001;SET_TIME;DATE:2013.10.31"), "2013/10/31 14:05:09");
    // TIME replaces the clock's time of day, with TIME given before DATE here.
    EXPECT_EQ(parameterOf("RCTRL;0001;SET_TIME;TIME:12:00:00;DATE:2013/10/31"), "2013/10/31 12:00:00");
    // This keyword takes no value and sends kNow's date and time.
    EXPECT_EQ(parameterOf("RCTRL;0001;SET_TIME;TARVO_DATE_TIME"), "2026/12/13 14:05:09");

    // No ZSnd line is made for: SET_OUTPUT_STATUS without parameters, a line without a command, a
    // lower-case command name, or an empty key.
    EXPECT_TRUE(SendRemoteCommand("RCTRL;0001;SET_OUTPUT_STATUS", kKey, kNow).ZSndLine.isEmpty());
    EXPECT_TRUE(SendRemoteCommand("RCTRL;0001", kKey, kNow).ZSndLine.isEmpty());
    EXPECT_TRUE(SendRemoteCommand("RCTRL;0001;get_device_info", kKey, kNow).ZSndLine.isEmpty());
    EXPECT_TRUE(SendRemoteCommand("RCTRL;0001;GET_DEVICE_INFO", "", kNow).ZSndLine.isEmpty()) << "no key, nothing sent";
    // The time query is answered locally from kNow as a reply line, and nothing is sent to the
    // device.
    const TRemoteCommand time = SendRemoteCommand("RCTRL;0001;GET_TARVO_TIME", kKey, kNow);
    EXPECT_TRUE(time.ZSndLine.isEmpty());
    EXPECT_EQ(time.LocalReply, "RCTRL;0001;GET_TARVO_TIME;2026/12/13 14:05:09");
}

TEST(RemoteControl, RepliesForTheWindow)
{
    const struct {
        TByteArray frame;
        std::optional<QString> line;
    } cases[] = {
        {Reply(1, 1, "Z:8,O:2,XX:5,V:1.22"), QString("RCTRL;0001;GET_DEVICE_INFO;ZONE_COUNT:8,OUTPUT_COUNT:2,FIRMWARE_VERSION:1.22,")},
        {Reply(1, 1, "V:1.22 beta,MAC:00:11"), QString("RCTRL;0001;GET_DEVICE_INFO;FIRMWARE_VERSION:1.22,MAC:00,")},
        {Reply(1, 1, ""), std::nullopt},
        {Reply(1, 2, "ARMED"), QString("RCTRL;0001;GET_DEVICE_STATUS;ARMED")},
        {Reply(1, 7, "SN123"), QString("RCTRL;0001;GET_SERIAL_NUMBER;SN123")},
        {Reply(1, 5, "x"), QString("RCTRL;0001;")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseRemoteReply("0001", c.frame, kKey), c.line);

    // A 16-character text makes a 32-byte frame. Cut to 24 bytes, 16 remain after the 8-byte
    // header, while byte 4 is set to claim 24.
    TByteArray claimsMore = Reply(1, 2, "0123456789ABCDEF");
    ASSERT_EQ(claimsMore.size(), 32u);
    claimsMore.resize(24);
    claimsMore[4] = 24;
    EXPECT_FALSE(ParseRemoteReply("0001", claimsMore, kKey)) << "n larger than the bytes after the header";
    TByteArray damaged = Reply(1, 2, "ARMED");
    // Flipping one bit in the enciphered part is enough for the reply to be refused.
    damaged[9] ^= 1;
    EXPECT_FALSE(ParseRemoteReply("0001", damaged, kKey));
    // A two-digit object number and a wrong key are refused as well.
    EXPECT_FALSE(ParseRemoteReply("01", Reply(1, 2, "x"), kKey));
    EXPECT_FALSE(ParseRemoteReply("0001", Reply(1, 2, "x"), "other1"));
}

TEST(RemoteControl, DeviceInformationReplies)
{
    const struct {
        std::string text;
        std::string version, identifier;
    } cases[] = {
        {"V:1.22,IMEI:356938035643809", "1.22", "356938035643809"},
        {"IMEI:356938035643809,MAC:00:11:22:33:44:55,V:2.0", "2.0", "00:11:22:33:44:55"},
        {"Z:8,O:2", "", ""},
        {"v:3.1,V:9", "3.1", ""},
    };
    for (const auto& c : cases) {
        const auto info = ParseDeviceInfoReply(Reply(2, 1, c.text), kKey);
        ASSERT_TRUE(info) << c.text;
        EXPECT_EQ(info->Version, c.version) << c.text;
        EXPECT_EQ(info->Identifier, c.identifier) << c.text;
    }
    // Only a reply of code 1 counts as device information.
    EXPECT_FALSE(ParseDeviceInfoReply(Reply(2, 2, "V:1"), kKey)) << "only code 1";
}

TEST(RemoteControl, FieldSplit)
{
    const std::pair<QString, QStringList> cases[] = {
        {"a,b", {"a", "b"}},
        {"a,,b", {"a", "", "b"}},
        {"a,", {"a", ""}},
        {"  a , b", {"a", "b"}},
        {"V:1.22 beta", {"V:1.22", "beta"}},
        {"\"x, \"\"y\"\"\",z", {"x, \"y\"", "z"}},
        {QString("a,b") + QChar(0) + ",c", {"a", "b"}},
        {"", {}},
    };
    for (const auto& [text, fields] : cases)
        EXPECT_EQ(FieldSplit(text, ','), fields) << text.toStdString();
    // An empty first key falls back to the second one.
    EXPECT_EQ(RemoteKey("", "907518"), "907518");
    EXPECT_EQ(RemoteKey("123456", "907518"), "123456");
}

} // namespace
} // namespace tarvo::link
