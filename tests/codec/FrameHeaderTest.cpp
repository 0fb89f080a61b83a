/*
 * Checks the eight-byte frame header reader against its writer. ReadFrameHeader takes bytes 0 to 3
 * as the frame type and three parameters, and bytes 4–5 and 6–7 as the little-endian length and
 * CRC. It keeps the length word as RawLength and takes eight off it for PayloadLength in type 1
 * only. Fewer than eight bytes give no header, and any bytes past the eighth are not read.
 * WriteFrameHeader lays out the same bytes, so its output reads back to the values written.
 */
#include "codec/FrameHeader.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarvo::codec {
namespace {

TEST(FrameHeader, ReadsFieldsLittleEndian)
{
    // One header as bytes, with the fields expected from it. rawLength is the length word as sent,
    // and payloadLength is what the reader makes of it.
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::uint8_t type, param1, param2, param3;
        std::uint16_t payloadLength, crc, rawLength;
    };
    // For example, a type-1 word of 0x18 (24) gives a payload of 16, and 0xFFFF gives 0xFFF7.
    const Case cases[] = {
        {{0x01, 0x00, 0x00, 0x00, 0x18, 0x00, 0x34, 0x12}, 1, 0, 0, 0, 16, 0x1234, 0x18},
        {{0x03, 0x00, 0x05, 0x00, 0x10, 0x00, 0x00, 0x00}, 3, 0, 5, 0, 16, 0x0000, 0x10},
        {{0x07, 0x02, 0x00, 0x00, 0x00, 0x01, 0xFF, 0xEE}, 7, 2, 0, 0, 256, 0xEEFF, 256},
        {{0x02, 0x04, 0x01, 0x00, 0x08, 0x00, 0x00, 0x00}, 2, 4, 1, 0, 8, 0, 8}, // no subtraction but for type 1
        // A type-1 length below 8 is kept as it came rather than wrapping around.
        {{0x01, 0x03, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00}, 1, 3, 0, 0, 5, 0, 5},
        {{0x01, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00}, 1, 0, 0, 0, 0, 0, 8},
        {{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 1, 0, 0, 0, 0, 0, 0},
        {{0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00}, 1, 0, 0, 0, 0xFFF7, 0, 0xFFFF},
    };
    for (const auto& c : cases) {
        const auto header = ReadFrameHeader(c.bytes);
        // ASSERT ends the case before an empty result could be dereferenced below.
        ASSERT_TRUE(header);
        EXPECT_EQ(header->FrameType, c.type);
        EXPECT_EQ(header->Param1, c.param1);
        EXPECT_EQ(header->Param2, c.param2);
        EXPECT_EQ(header->Param3, c.param3);
        EXPECT_EQ(header->PayloadLength, c.payloadLength);
        EXPECT_EQ(header->CRC, c.crc);
        EXPECT_EQ(header->RawLength, c.rawLength);
    }
}

TEST(FrameHeader, NeedsEightBytesAndIgnoresTheRest)
{
    // Seven bytes, one short of a header.
    const std::vector<std::uint8_t> seven = {0x03, 0, 0, 0, 0x10, 0, 0};
    EXPECT_FALSE(ReadFrameHeader(seven));
    EXPECT_FALSE(ReadFrameHeader({}));
    const std::vector<std::uint8_t> longer = {0x03, 0, 0, 0, 0x10, 0, 0xAA, 0xBB, 0xCC};
    ASSERT_TRUE(ReadFrameHeader(longer));
    // Bytes 0xAA and 0xBB at offsets 6 and 7 read little-endian as 0xBBAA, and 0xCC is never
    // looked at.
    EXPECT_EQ(ReadFrameHeader(longer)->CRC, 0xBBAA);
}

TEST(FrameHeader, WritesTheBytesItReads)
{
    const auto bytes = WriteFrameHeader(7, 2, 0, 0, 0x0123, 0xBEEF);
    // Type 7 gets no subtraction, so 0x0123 goes out low byte first as 0x23, 0x01 and reads back
    // unchanged.
    EXPECT_EQ(bytes, (std::array<std::uint8_t, 8>{7, 2, 0, 0, 0x23, 0x01, 0xEF, 0xBE}));
    const auto header = ReadFrameHeader(bytes);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->PayloadLength, 0x0123);
    EXPECT_EQ(header->CRC, 0xBEEF);
}

} // namespace
} // namespace tarvo::codec
