/*
 * Checks the settings file format through TSettingsFile's static SaveToFile and LoadFromFile, each
 * test working on files in its own temporary directory. Saving writes each parameter as its id
 * directly followed by its value on a CRLF line, closes each packet with a blank line, and drops
 * the 012 entry. Loading splits on blank lines into F3 packets. The tests also pin failures: a
 * missing or unrepresentable file loads as no packets with an error naming the path and line, and
 * a failed save leaves the earlier file, its mode and the directory as they were.
 */
#include "configurator/SettingsFile.h"

#include "tests/support/FileTestUtil.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo::configurator {
namespace {

using testsupport::FileBytes;
using testsupport::WriteBytes;

// A packet as the window hands it over; the file keeps only its parameters.
TPacket Block(TPacketDataArray parameters)
{
    TPacket packet;
    // Count, Number and Command get values only to show that saving ignores them: the expected
    // bytes below hold parameter lines alone, and loading always yields F3.
    packet.Count = 8;
    packet.Number = 2;
    packet.Command = "F1";
    packet.Parameters = std::move(parameters);
    return packet;
}

class SettingsFileTest : public ::testing::Test {
protected:
    // The default name is the one later error and listing checks look for; every name resolves
    // inside m_dir, so the files go away with the fixture.
    std::string Path(const char* name = "Office.zst") const { return m_dir.filePath(QLatin1String(name)).toStdString(); }

    // gtest builds a new fixture for each test, so each test starts from an empty directory and
    // the listing check sees only its own files.
    QTemporaryDir m_dir;
};

TEST_F(SettingsFileTest, SavesBlocksWithoutTheAccessCode)
{
    // Traced: the first packet writes "0101" and "018180" (012 is left out) and then a blank line;
    // the second writes "100Office \xE4" byte for byte and a blank line; the empty third writes
    // only its closing CRLF.
    const TPacketArray packets = {
        Block({{"010", "1"}, {"012", "418257"}, {"018", "180"}}),
        Block({{"100", "Office \xE4"}}),
        Block({}),
    };
    ASSERT_TRUE(TSettingsFile::SaveToFile(Path(), packets));
    EXPECT_EQ(FileBytes(QString::fromStdString(Path())), QByteArray("0101\r\n018180\r\n\r\n100Office \xE4\r\n\r\n\r\n"));

    // No packets at all give a zero-byte file, not a lone CRLF.
    ASSERT_TRUE(TSettingsFile::SaveToFile(Path("empty.zst"), {}));
    EXPECT_EQ(FileBytes(QString::fromStdString(Path("empty.zst"))), QByteArray());
}

TEST_F(SettingsFileTest, ReadsTrimmedLinesIntoF3Packets)
{
    // Raw file bytes, and the parameter lists expected for each packet read, in order.
    struct TCase {
        const char* what;
        QByteArray text;
        std::vector<TPacketDataArray> packets;
    };
    // Rules the cases pin: the first three characters are the id and the trimmed rest is the
    // value, lines shorter than three characters are skipped, and the empty tail after the last
    // blank line still counts as a packet, so an empty file gives one.
    const std::vector<TCase> cases = {
        {"a saved file reads back with one empty packet more", "0101\r\n018180\r\n\r\n100Office\r\n\r\n",
         {{{"010", "1"}, {"018", "180"}}, {{"100", "Office"}}, {}}},
        {"trailing blanks are lost, an id with blanks has an empty value", "100Office  \r\n101   \r\n",
         {{{"100", "Office"}, {"101", ""}}}},
        {"two empty lines give an empty packet between", "100a\r\n\r\n\r\n200b\r\n", {{{"100", "a"}}, {}, {{"200", "b"}}}},
        {"a line of one or two characters is skipped", "10\r\n1\r\n100a\r\n", {{{"100", "a"}}}},
        {"LF line ends and leading blanks", "  100a\n\n200b", {{{"100", "a"}}, {{"200", "b"}}}},
        {"an empty file: one packet without parameters", "", {{}}},
    };
    // WriteBytes overwrites the same file each round, so each case reads only its own text.
    for (const auto& c : cases) {
        WriteBytes(QString::fromStdString(Path()), c.text);
        const TPacketArray read = TSettingsFile::LoadFromFile(Path());
        // ASSERT_EQ leaves the test at the first count mismatch, so the index loops below never
        // read past either vector.
        ASSERT_EQ(read.size(), c.packets.size()) << c.what;
        for (std::size_t i = 0; i < read.size(); ++i) {
            // Command is F3 on every packet read, empty ones included, whatever command the saved
            // packets carried.
            EXPECT_EQ(read[i].Command, "F3") << c.what;
            ASSERT_EQ(read[i].Parameters.size(), c.packets[i].size()) << c.what << " packet " << i;
            for (std::size_t j = 0; j < c.packets[i].size(); ++j) {
                EXPECT_EQ(read[i].Parameters[j].Id, c.packets[i][j].Id) << c.what;
                EXPECT_EQ(read[i].Parameters[j].Value, c.packets[i][j].Value) << c.what;
            }
        }
    }
}

TEST_F(SettingsFileTest, AMissingFileReadsAsNoPackets)
{
    std::string error;
    // A missing file gives an empty array, unlike an empty file, which gives one empty packet; the
    // optional error string names the file.
    EXPECT_TRUE(TSettingsFile::LoadFromFile(Path("missing.zst"), &error).empty());
    EXPECT_NE(error.find("missing.zst"), std::string::npos) << error;
}

// A value the file could not hold again refuses the whole file, naming its line: it
// would load, and then no save could write it.
TEST_F(SettingsFileTest, AValueWithALoneCROrANulIsRefusedWithItsLine)
{
    const struct {
        const char* what;
        QByteArray text;
        const char* line;
    } cases[] = {
        {"a lone CR", "0101\r\n100Off\rice\r\n", " line 2: "},
        {"a NUL", QByteArray("0101\r\n\r\n200a\0b\r\n", 16), " line 3: "},
    };
    for (const auto& c : cases) {
        WriteBytes(QString::fromStdString(Path()), c.text);
        std::string error;
        EXPECT_TRUE(TSettingsFile::LoadFromFile(Path(), &error).empty()) << c.what;
        // The message must contain the full path directly followed by " line N: ", so both the
        // path and the line number are checked.
        EXPECT_NE(error.find(Path() + c.line), std::string::npos) << c.what << ": " << error;
    }
}

TEST_F(SettingsFileTest, AFailedSaveKeepsThePreviousFile)
{
    const QString path = QString::fromStdString(Path());
    ASSERT_TRUE(TSettingsFile::SaveToFile(Path(), {Block({{"100", "old"}})}));
    const QByteArray old = FileBytes(path);
    // The value alone is twice the 4096 given to the size limit below, so this save must fail, and
    // the old bytes must survive it.
    const TPacketArray large = {Block({{"100", std::string(8192, 'x')}})};
    std::string error;
    {
        // The limit lives only in this block, so the later saves in this test run without it.
        testsupport::FileSizeLimit limit(4096);
        EXPECT_FALSE(TSettingsFile::SaveToFile(Path(), large, &error));
    }
    EXPECT_NE(error.find("Office.zst"), std::string::npos) << error;
    EXPECT_EQ(FileBytes(path), old);

    // A value with a line break would read back as more lines: refused before writing.
    EXPECT_FALSE(TSettingsFile::SaveToFile(Path(), {Block({{"100", "a\r\n200b"}})}));
    EXPECT_EQ(FileBytes(path), old);
    // A save into a folder that does not exist must fail too; the listing that follows includes
    // hidden entries, so a dot-named leftover from any of these failed saves would show.
    EXPECT_FALSE(TSettingsFile::SaveToFile(m_dir.filePath(QStringLiteral("no/such/folder.zst")).toStdString(), {}));
    // Nothing is left beside the file.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Office.zst")});
}

TEST_F(SettingsFileTest, AReplacedFileKeepsItsMode)
{
    const QString path = QString::fromStdString(Path());
    ASSERT_TRUE(TSettingsFile::SaveToFile(Path(), {}));
    // Owner read and write only, mode 0600, set between the two saves; the second save replaces
    // the file and must keep this mode.
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    ASSERT_TRUE(TSettingsFile::SaveToFile(Path(), {Block({{"100", "new"}})}));
    EXPECT_EQ(testsupport::ModeOf(path), 0600u);
    // One packet with one parameter: its line, then the packet's closing blank line.
    EXPECT_EQ(FileBytes(path), QByteArray("100new\r\n\r\n"));
}

} // namespace
} // namespace tarvo::configurator
