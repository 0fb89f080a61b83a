/*
 * Checks TFirmware's parsing of firmware text files: a first line holding a version such as
 * "01.22", read as "0122", and a second line of blank-separated hexadecimal cells that must fill
 * whole 520-byte packets. Each case writes a file of its own through the fixture's Write and loads
 * it into the single TFirmware the fixture keeps. That object is reloaded case after case, so
 * every load, failed or not, must drop what the previous load left. Cells builds the second line
 * from a byte pattern that the packet checks can recompute.
 */
#include "configurator/FirmwareFile.h"

#include "tests/support/FileTestUtil.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <unistd.h>

namespace tarvo::configurator {
namespace {

// Line 2 of a firmware file: `count` cells of the bytes 0, 1, 2 ... in the given case.
std::string Cells(int count, bool finalBlank = true, bool lowerCase = false)
{
    std::string line;
    for (int i = 0; i < count; ++i) {
        // Room for two hexadecimal digits, a blank and the terminating NUL.
        char cell[4];
        // Cell i holds (i * 7) & 0xFF. Cell 1 is therefore 07, and cell 37 is 259 & 0xFF = 03; the
        // value wraps but stays predictable.
        std::snprintf(cell, sizeof cell, lowerCase ? "%02x " : "%02X ", (i * 7) & 0xFF);
        line += cell;
    }
    // Drops the last blank so the line ends right after its last digit. An empty line stays empty.
    if (!finalBlank && !line.empty())
        line.pop_back();
    return line;
}

class FirmwareFileTest : public ::testing::Test {
protected:
    std::string Write(const std::string& text)
    {
        // A new name on each call (Z71M_1.prg, Z71M_2.prg, ...), so no case can read a file an
        // earlier case wrote.
        const QString path = m_dir.filePath(QStringLiteral("Z71M_%1.prg").arg(++m_files));
        testsupport::WriteBytes(path, QByteArray::fromStdString(text));
        return path.toStdString();
    }

    QTemporaryDir m_dir;
    int m_files = 0;
    // One TFirmware serves every case of a test, and each load replaces whatever the previous load
    // left.
    TFirmware firmware;
};

TEST_F(FirmwareFileTest, LoadsWholePacketsOnly)
{
    struct TCase {
        const char* what;
        std::string text;
        bool loads;
        std::int32_t packets;
        std::string version;
    };
    // 520 cells make one packet and 1040 make two. 519 or 521 cells refuse the whole file, as does
    // a bad cell: "ZZ" keeps the count at 100 + 1 + 419 = 520, so only its content is wrong. A
    // refused load leaves no packets, an empty version and an error.
    const std::vector<TCase> cases = {
        {"520 cells with a final blank", "01.22\r\n" + Cells(520) + "\r\n", true, 1, "0122"},
        {"520 cells without a final blank", "01.22\r\n" + Cells(520, false) + "\r\n", true, 1, "0122"},
        {"LF line ends and a third line", "01.22\n" + Cells(1040) + "\nanything\n", true, 2, "0122"},
        {"no line end after line 2", "01.22\n" + Cells(520, false), true, 1, "0122"},
        {"lower-case cells and version", "0a.1b\r\n" + Cells(520, true, true) + "\r\n", true, 1, "0A1B"},
        {"a version with blanks around it", " 01.22 \t\r\n" + Cells(520) + "\r\n", true, 1, "0122"},
        {"519 cells", "01.22\r\n" + Cells(519) + "\r\n", false, 0, ""},
        {"521 cells", "01.22\r\n" + Cells(521) + "\r\n", false, 0, ""},
        {"one digit left at the end of the line is not read", "01.22\r\n" + Cells(519) + "7\r\n", false, 0, ""},
        {"an empty line 2", "01.22\r\n\r\n", false, 0, ""},
        {"no line 2", "01.22\r\n", false, 0, ""},
        {"an empty file", "", false, 0, ""},
        {"a version of four characters", "1.22\r\n" + Cells(520) + "\r\n", false, 0, ""},
        {"a version of six characters", "01.223\r\n" + Cells(520) + "\r\n", false, 0, ""},
        {"a version pair that is not hexadecimal", "0G.22\r\n" + Cells(520) + "\r\n", false, 0, ""},
        {"a cell that is not hexadecimal", "01.22\r\n" + Cells(100) + "ZZ " + Cells(419) + "\r\n", false, 0, ""},
        {"a cell of three digits", "01.22\r\n" + Cells(100) + "1FF" + Cells(419) + "\r\n", false, 0, ""},
        {"a blank cell", "01.22\r\n" + Cells(100) + "   " + Cells(419) + "\r\n", false, 0, ""},
    };
    // Every case reuses the fixture's firmware, so a refused case right after an accepted one also
    // checks that a failure clears the packets and the version.
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(firmware.LoadFromFile(Write(c.text), &error), c.loads) << c.what;
        EXPECT_EQ(firmware.PacketCount(), c.packets) << c.what;
        EXPECT_EQ(firmware.Version(), c.version) << c.what;
        // The error text is filled exactly when the load fails, and it stays empty when the load
        // succeeds.
        EXPECT_EQ(error.empty(), c.loads) << c.what << ": " << error;
    }
}

TEST_F(FirmwareFileTest, PacketsHoldTheCellsInFileOrder)
{
    // A cell of one digit between blanks is still one byte.
    ASSERT_TRUE(firmware.LoadFromFile(Write("01.22\r\n" + Cells(519) + " 7 " + Cells(520) + "\r\n")));
    // 519 cells, the lone " 7 " and then 520 more make 1040 cells, two packets.
    ASSERT_EQ(firmware.PacketCount(), 2);
    const auto first = firmware.GetPacket(0);
    const auto second = firmware.GetPacket(1);
    ASSERT_TRUE(first && second);
    ASSERT_EQ(first->size(), kFirmwarePacketSize);
    ASSERT_EQ(second->size(), kFirmwarePacketSize);
    // Byte 1 is pattern cell 1: 1 * 7 = 7.
    EXPECT_EQ((*first)[1], 7);
    // Byte 519, the last byte of packet 1, is the lone digit 7, read as 0x07.
    EXPECT_EQ((*first)[519], 0x07);
    // Packet 2 begins with the second Cells(520) run, which starts again at cell 0.
    EXPECT_EQ((*second)[0], 0);
    // (37 * 7) & 0xFF = 259 & 0xFF = 3.
    EXPECT_EQ((*second)[37], (37 * 7) & 0xFF);

    std::string error;
    // Index 2 lies past the two packets, so no packet comes back, and the error holds the key
    // InvalidFirmwarePacketNumber.
    EXPECT_FALSE(firmware.GetPacket(2, &error));
    EXPECT_EQ(error, "InvalidFirmwarePacketNumber");
    // A negative index is refused too; the error pointer may be left out.
    EXPECT_FALSE(firmware.GetPacket(-1));
}

// A transfer numbers at most 255 packets: a file of more is refused, and one bigger than
// the largest such file is refused before it is read, with its size and the limit.
TEST_F(FirmwareFileTest, AFileIsBoundedByTheLargestTransfer)
{
    // The largest file that still loads: kMaxFirmwarePackets packets of 520 cells each.
    const std::string most = "01.22\r\n" + Cells(kMaxFirmwarePackets * 520) + "\r\n";
    ASSERT_LT(most.size(), kMaxFirmwareFileSize);
    // Pads a third line of 'x' so the file is exactly kMaxFirmwareFileSize bytes long; the two
    // bytes subtracted are its closing CR LF.
    const std::string atLimit = most + std::string(kMaxFirmwareFileSize - most.size() - 2, 'x') + "\r\n";
    ASSERT_EQ(atLimit.size(), kMaxFirmwareFileSize);
    // Files of these sizes, all zero bytes but not stored: reading one whole would show.
    const auto sparse = [this](std::uint64_t size) {
        const std::string path = Write("");
        // truncate grows the empty file Write just made to `size` bytes without writing any data.
        EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0) << path;
        return path;
    };
    // 4 << 30 = 2^32 = 4294967296 bytes, one more than the largest 32-bit unsigned value; a size
    // cut to 32 bits would read as 0.
    const std::uint64_t huge = std::uint64_t{4} << 30;
    struct TCase {
        const char* what;
        std::string path;
        std::int32_t packets; // 0: refused
        // Texts the error must contain: a file with too many packets names the packet limit, and
        // an oversize file names its own size and the size limit, both in bytes.
        std::vector<std::string> named;
    };
    const std::vector<TCase> cases = {
        {"the most packets", Write(most), kMaxFirmwarePackets, {}},
        {"the most packets and a third line up to the limit", Write(atLimit), kMaxFirmwarePackets, {}},
        {"one packet more", Write("01.22\r\n" + Cells((kMaxFirmwarePackets + 1) * 520) + "\r\n"), 0,
         {"more than 255 packets"}},
        {"one byte over the limit", sparse(kMaxFirmwareFileSize + 1), 0,
         {std::to_string(kMaxFirmwareFileSize + 1) + " bytes", std::to_string(kMaxFirmwareFileSize) + " bytes"}},
        {"4 GiB", sparse(huge), 0, {std::to_string(huge) + " bytes", std::to_string(kMaxFirmwareFileSize)}},
    };
    for (const auto& c : cases) {
        std::string error;
        // The load succeeds only where the case expects packets.
        EXPECT_EQ(firmware.LoadFromFile(c.path, &error), c.packets > 0) << c.what << ": " << error;
        EXPECT_EQ(firmware.PacketCount(), c.packets) << c.what;
        for (const std::string& part : c.named)
            EXPECT_NE(error.find(part), std::string::npos) << c.what << ": " << error;
        // Every refused case also names the file's path in its error.
        if (c.packets == 0) {
            EXPECT_NE(error.find(c.path), std::string::npos) << c.what << ": " << error;
        }
    }
}

TEST_F(FirmwareFileTest, ALoadLeavesNothingOfTheLastOne)
{
    // Two packets, then a one-packet file with another version. The second load must not keep the
    // second packet of the first.
    ASSERT_TRUE(firmware.LoadFromFile(Write("01.22\r\n" + Cells(1040) + "\r\n")));
    ASSERT_TRUE(firmware.LoadFromFile(Write("02.00\r\n" + Cells(520) + "\r\n")));
    EXPECT_EQ(firmware.PacketCount(), 1);
    EXPECT_EQ(firmware.Version(), "0200");
    EXPECT_FALSE(firmware.GetPacket(1));

    std::string error;
    // A missing file fails. Its error names the file, and the previous load's packets and version
    // are gone.
    EXPECT_FALSE(firmware.LoadFromFile(m_dir.filePath(QStringLiteral("missing.prg")).toStdString(), &error));
    EXPECT_NE(error.find("missing.prg"), std::string::npos) << error;
    EXPECT_EQ(firmware.PacketCount(), 0);
    EXPECT_EQ(firmware.Version(), "");
    EXPECT_FALSE(firmware.GetPacket(0));
}

} // namespace
} // namespace tarvo::configurator
