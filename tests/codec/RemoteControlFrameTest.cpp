// Remote-control frames byte for byte: the header, the padding of the plain payload, its
// cipher and CRC, and every frame a device may send that is dropped.
#include "codec/RemoteControlFrame.h"

#include "codec/Blowfish_simple.h"
#include "codec/CRC16.h"
#include "codec/FrameHeader.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvo::codec {
namespace {

// The key every frame in these tests is built and opened with.
constexpr const char* kKey = "907518";

// Deciphers everything after the eight-byte header, so the tests can look at the plain payload a
// built frame carries.
TByteArray PlainOf(const TByteArray& frame)
{
    return BlowfishSimpleDecryptBytes(std::span<const std::uint8_t>(frame).subspan(8), kKey);
}

TEST(RemoteControlFrame, HeaderPaddingCipherAndCrc)
{
    // A command with code 1 and no parameter has a plain payload of the code, low byte first,
    // zero-padded to one eight-byte block.
    const TByteArray frame = BuildRemoteFrame(kRemoteKindCommand, 1, {}, kKey);
    const TByteArray plain = {0x01, 0, 0, 0, 0, 0, 0, 0};
    const std::uint16_t crc = CalcCRC16(plain);
    ASSERT_EQ(frame.size(), 16u);
    // The header holds type 7, the kind, two zero parameters and a length of 8 little-endian, then
    // the CRC of the plain, not the ciphered, payload, low byte first.
    EXPECT_EQ(TByteArray(frame.begin(), frame.begin() + 8),
              (TByteArray{0x07, 0x01, 0x00, 0x00, 0x08, 0x00, static_cast<std::uint8_t>(crc),
                          static_cast<std::uint8_t>(crc >> 8)}));
    EXPECT_EQ(PlainOf(frame), plain);

    const struct {
        const char* what;
        std::string parameter;
        std::size_t size;
    } cases[] = {
        {"2 + 6: no padding", "123456", 16},
        {"2 + 7: 7 zero bytes", "1234567", 24},
        {"the longest parameter: a payload of 65528 bytes", std::string(kMaxRemoteParameter, 'x'), 8 + 65528},
    };
    // A parameter of n bytes gives 2 + n plain bytes, padded up to a multiple of 8. For example, 2
    // + 6 = 8 makes a 16-byte frame, while 2 + 7 = 9 pads to 16 and makes 24.
    for (const auto& c : cases) {
        const TByteArray built = BuildRemoteFrame(kRemoteKindCommand, 0x0603, c.parameter, kKey);
        ASSERT_EQ(built.size(), c.size) << c.what;
        const TByteArray p = PlainOf(built);
        EXPECT_EQ(p[0], 0x03) << c.what << ": the code, low byte first";
        EXPECT_EQ(p[1], 0x06) << c.what;
        EXPECT_EQ(std::string(p.begin() + 2, p.begin() + 2 + static_cast<std::ptrdiff_t>(c.parameter.size())),
                  c.parameter)
            << c.what;
        // The padding is all zeros: the frame size, less 8 header bytes, 2 code bytes and the
        // parameter.
        EXPECT_EQ(TByteArray(p.begin() + 2 + static_cast<std::ptrdiff_t>(c.parameter.size()), p.end()),
                  TByteArray(c.size - 10 - c.parameter.size(), 0))
            << c.what;
        // The length word holds the ciphered payload size, which equals the padded plain size.
        EXPECT_EQ(built[4] | built[5] << 8, static_cast<int>(c.size - 8)) << c.what;
    }
    // One byte past the longest parameter no longer fits the 16-bit length, and the builder then
    // gives an empty frame rather than a cut one.
    EXPECT_TRUE(BuildRemoteFrame(1, 3, std::string(kMaxRemoteParameter + 1, 'x'), kKey).empty())
        << "a length the header cannot hold";
    EXPECT_TRUE(BuildRemoteFrame(1, 3, "x", "").empty()) << "no key, no frame";
}

TEST(RemoteControlFrame, TheEnginesQuery)
{
    // The query has the query kind and code 1 with no parameter, the same 16-byte layout as a bare
    // command.
    const TByteArray query = DeviceInfoQuery(kKey);
    ASSERT_EQ(query.size(), 16u);
    EXPECT_EQ(query[0], kFrameTypeRemoteControl);
    EXPECT_EQ(query[1], kRemoteKindQuery);
    EXPECT_EQ(PlainOf(query), (TByteArray{0x01, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(DeviceInfoQuery("").empty());
}

TEST(RemoteControlFrame, AReplyOpensToItsCodeAndTextUpToItsFirstZero)
{
    // OpenRemoteFrame deciphers the payload, checks its CRC and returns the code and the text. The
    // text stops at the first zero byte, so padding disappears and "AB\0CD" reads as "AB".
    const auto reply = OpenRemoteFrame(BuildRemoteFrame(kRemoteKindQuery, 1, "V:1.22,IMEI:35", kKey), kKey);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Code, 1);
    EXPECT_EQ(reply->Text, "V:1.22,IMEI:35");
    const auto cut = OpenRemoteFrame(BuildRemoteFrame(1, 2, std::string("AB\0CD", 5), kKey), kKey);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->Text, "AB");
    // Code 0xFFFF is rebuilt from its two bytes, and bytes above 0x7F pass through unchanged.
    const auto high = OpenRemoteFrame(BuildRemoteFrame(1, 0xFFFF, "\xE9\xFF", kKey), kKey);
    ASSERT_TRUE(high);
    EXPECT_EQ(high->Code, 0xFFFF);
    EXPECT_EQ(high->Text, "\xE9\xFF") << "bytes as they came";
}

TEST(RemoteControlFrame, FramesThatAreDropped)
{
    // A 16-byte parameter gives 18 plain bytes, which pad to 24.
    const TByteArray good = BuildRemoteFrame(1, 2, "0123456789ABCDEF", kKey); // 8 + 24 bytes
    ASSERT_EQ(good.size(), 32u);
    const auto changed = [&](std::size_t at, std::uint8_t value) {
        TByteArray frame = good;
        frame[at] = value;
        return frame;
    };
    const auto cut = [&](std::size_t size) { return TByteArray(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size)); };
    // Offset 4 is the low byte of the length: 32 claims more than the 24 bytes present, and 20 is
    // not whole blocks. Offset 9 lies in the ciphertext, and offset 6 is the low byte of the CRC.
    const struct {
        const char* what;
        TByteArray frame;
        const char* key;
    } cases[] = {
        {"nothing", {}, kKey},
        {"the header alone", cut(8), kKey},
        {"not whole blocks", cut(31), kKey},
        {"the header claims more than is there", changed(4, 32), kKey},
        {"a length of 0", changed(4, 0), kKey},
        {"a length that is not whole blocks", changed(4, 20), kKey},
        {"a damaged payload", changed(9, good[9] ^ 1), kKey},
        {"a damaged CRC", changed(6, good[6] ^ 1), kKey},
        {"another key", good, "other1"},
        {"no key", good, ""},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(OpenRemoteFrame(c.frame, c.key)) << c.what;
    EXPECT_TRUE(OpenRemoteFrame(good, kKey));
    // Cutting the frame to 24 bytes and setting the length to 16 keeps two whole blocks that agree
    // with the header. Only the CRC, taken over the full payload, tells them apart.
    TByteArray shorter = cut(24);
    shorter[4] = 16;
    EXPECT_FALSE(OpenRemoteFrame(shorter, kKey)) << "the payload's first blocks alone: their CRC does not match";
    TByteArray longer = good;
    // Eight zero bytes are added after the payload. The length word bounds what is read, so they
    // change nothing.
    longer.resize(40, 0);
    EXPECT_TRUE(OpenRemoteFrame(longer, kKey)) << "bytes after the payload are not read";
}

} // namespace
} // namespace tarvo::codec
