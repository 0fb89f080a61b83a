#include "codec/CRC16.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvo::codec {
namespace {

TByteArray Bytes(std::string_view text)
{
    return TByteArray(text.begin(), text.end());
}

TEST(CRC16, ByteVectors)
{
    struct Case {
        TByteArray data;
        std::uint16_t crc;
    };
    const Case cases[] = {
        {{}, 0x0000},
        {Bytes("abc"), 0x58E9},
        // The changed table entry: 0xAA72 and 0xFA4D over the textbook table.
        {{0x5F}, 0x0072},
        {{0x5F, 0x5F}, 0xFAE7},
        {Bytes("123456789"), 0x2189}, // CRC-16/KERMIT check value; no 0x5F on its path
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CalcCRC16(c.data), c.crc) << c.data.size() << " bytes";
        EXPECT_EQ(CalcCRC16Buffer(c.data.data(), static_cast<std::uint16_t>(c.data.size())), c.crc);
    }
}

TEST(CRC16, TableIsKermitButForOneEntry)
{
    const auto& table = CRC16Table();
    EXPECT_EQ(table[0x00], 0x0000);
    EXPECT_EQ(table[0x01], 0x1189);
    EXPECT_EQ(table[0xFF], 0x0F78);
    EXPECT_EQ(table[0x5F], 0x0072);
}

TEST(CRC16, BufferCountsOnlyTheFirstBytes)
{
    const TByteArray data = Bytes("abcdef");
    EXPECT_EQ(CalcCRC16Buffer(data.data(), 3), CalcCRC16(Bytes("abc")));
    EXPECT_EQ(CalcCRC16Buffer(data.data(), 0), 0);
    EXPECT_EQ(CalcCRC16Buffer(nullptr, 0), 0);
}

TEST(CRC16, HexText)
{
    struct Case {
        std::string text;
        std::optional<std::uint16_t> crc;
    };
    const Case cases[] = {
        {"", 0},
        {"5f", 0x0072},
        {"5F", 0x0072},
        {"616263", 0x58E9},
        {"61626", CalcCRC16(Bytes("ab"))}, // an odd last digit is ignored
        {"61626G", std::nullopt},          // a pair that is not hexadecimal
        {"6 ", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CalcCRC16Hex(c.text), c.crc) << '"' << c.text << '"';
}

} // namespace
} // namespace tarvo::codec
