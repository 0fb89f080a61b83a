// The catalogue's writer against the receiver's reader: what EncodeCatalogue writes,
// TLicenseManager reads as it was written, and its text comes back; a text the reader
// would take otherwise than written is refused with its line, and nothing is written.
#include "receiver/catalogue/CatalogueFile.h"
#include "receiver/catalogue/LicenseManagerDM.h"

#include "tests/support/FileTestUtil.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarvo::receiver {
namespace {

using tarvo::testsupport::WriteBytes;

class CatalogueFileTest : public ::testing::Test {
protected:
    // Writes `file` and reads it back as the receiver does.
    bool Load(const QByteArray& file, QString* error = nullptr)
    {
        // The encoded bytes go through the disk and the receiver's own LoadFromFile, so the test
        // checks what the file holds and not an in-memory copy.
        WriteBytes(Path(), file);
        return reader.LoadFromFile(Path(), error);
    }
    // ReadCatalogueText later reads this same path, so the text that comes back is taken from the
    // file that was just loaded.
    QString Path() const { return dir.filePath("devices.cfg"); }

    QTemporaryDir dir;
    TLicenseManager reader;
};

TEST_F(CatalogueFileTest, WhatIsWrittenIsReadAsWrittenAndItsTextComesBack)
{
    // A byte order mark, CR LF and LF lines, blanks, a comment, a name outside ASCII, a key
    // the receiver does not read.
    const QByteArray text = "\xEF\xBB\xBF; two kinds\r\n"
                            "[Old]\r\n"
                            "MVT_ID=71\r\n"
                            "Name=Z71 K\xC3\xA4ru\r\n"
                            "UseConfig=1\r\n"
                            "MenuName=Configure the Z71\r\n"
                            "\n"
                            "[New]\n"
                            " mvt_id = 0x48 \n"
                            "Name=Z72\n"
                            "UseConfig=2\n"
                            "Dll=Vorlek.dll\n"
                            "Colour=red\n";
    // A key the receiver does not read is a warning, not an error, so the file is still written.
    const TCatalogueEncoding encoding = EncodeCatalogue(text, kDefaultCatalogueKey);
    // The message is only built when the assertion fails, that is when Errors is not empty, so
    // front() always has an element to give.
    ASSERT_TRUE(encoding.Errors.isEmpty()) << encoding.Errors.front().Text.toStdString();
    ASSERT_EQ(encoding.Warnings.size(), 1);
    EXPECT_EQ(encoding.Warnings[0].Line, 13);
    EXPECT_TRUE(encoding.Warnings[0].Text.contains("\"Colour\"")) << encoding.Warnings[0].Text.toStdString();

    QString error;
    // The load must succeed with the key the writer used, which shows both sides use the same key
    // and cipher.
    ASSERT_TRUE(Load(encoding.File, &error)) << error.toStdString();
    EXPECT_EQ(reader.SectionCount(), 2);
    // The name is UTF-8 in the source; the writer stores it in windows-1252 and the reader turns
    // it back into the same QString.
    const QString old = QString::fromUtf8("Z71 Käru");
    EXPECT_EQ(reader.GetDeviceName(71), old);
    // " mvt_id = 0x48 " is read with its key in any case and its blanks trimmed, and 0x48 is type
    // 72.
    EXPECT_EQ(reader.GetDeviceName(0x48), "Z72");
    // UseConfig=1 gives the built-in configurator and 2 a plug-in; [New] has no MenuName, so its
    // caption is the reader's default for a plug-in.
    EXPECT_EQ(reader.UseConfig(old), TConfiguratorKind::BuiltIn);
    EXPECT_EQ(reader.GetConfiguratorCaption(old), "Configure the Z71");
    EXPECT_EQ(reader.UseConfig("Z72"), TConfiguratorKind::Plugin);
    EXPECT_EQ(reader.GetConfiguratorCaption("Z72"), "Sorvane");
    // Only [New] has a Dll, so the list holds that one name.
    EXPECT_EQ(reader.PluginFileNames(), QStringList({"Vorlek.dll"}));

    // The text is deciphered back from the file on disk; `back` is empty only on failure, when
    // `error` says why.
    const auto back = reader.ReadCatalogueText(Path(), &error);
    ASSERT_TRUE(back) << error.toStdString();
    // The writer drops the 3-byte BOM and turns CR LF into LF; the comment, the blank line and the
    // unread Colour key all come back, and the name comes back in UTF-8.
    QByteArray expected = text.mid(3);
    expected.replace("\r\n", "\n");
    EXPECT_EQ(CatalogueTextForPeople(*back), expected);
    // The file on disk holds the enciphered bytes, so no plain device name can be found in it.
    EXPECT_FALSE(tarvo::testsupport::FileBytes(Path()).contains("Z72")) << "enciphered, not plain";
}

// A catalogue without devices yet is a catalogue all the same: the receiver loads it
// without a word.
TEST_F(CatalogueFileTest, AnEmptyCatalogueLoads)
{
    // One case is no text at all, the other only comments and blank lines, one with a tab after
    // the semicolon.
    for (const QByteArray& text : {QByteArray(), QByteArray("; no device yet\n\n;\tnor here\n")}) {
        SCOPED_TRACE(text.toStdString());
        const TCatalogueEncoding encoding = EncodeCatalogue(text, kDefaultCatalogueKey);
        ASSERT_TRUE(encoding.Errors.isEmpty());
        EXPECT_TRUE(encoding.Warnings.isEmpty());
        // A one-device catalogue is set first, so a load that really replaces it shows as a drop
        // from one section to none and type 5 going back to "Unknown".
        reader.SetCatalogueLines({"[A]", "MVT_ID=5", "Name=Five"});
        QString error;
        EXPECT_TRUE(Load(encoding.File, &error)) << error.toStdString();
        EXPECT_EQ(reader.SectionCount(), 0);
        EXPECT_EQ(reader.GetDeviceName(5), "Unknown");
    }
}

TEST_F(CatalogueFileTest, ATextTheReceiverWouldReadOtherwiseIsRefusedWithItsLine)
{
    const struct {
        const char* what;
        QByteArray text;
        int line;
        QString error; // the first one
    } cases[] = {
        {"not UTF-8", "[A]\nMVT_ID=1\nName=\xFF\n", 3, "not UTF-8 text"},
        {"a control character", "[A]\nMVT_ID=1\nName=a\x01z\n", 3, "a control character (U+0001)"},
        {"a lone CR", "[A]\rMVT_ID=1\nName=a\n", 1, "a control character (U+000D)"},
        {"a C1 control character", "[A]\nMVT_ID=1\nName=a\xC2\x85z\n", 3, "a control character (U+0085)"},
        {"a letter windows-1252 lacks", "[A]\nMVT_ID=1\nName=\xC5\x81odz\n", 3,
         QString::fromUtf8("\"Ł\" (U+0141) cannot be written in windows-1252")},
        {"a line of nothing the reader reads", "[A]\nMVT_ID=1\nName=a\nColour red\n", 4,
         "\"Colour red\" is none of a [section], a key=value and a ; comment"},
        {"half a section header", "[A\nMVT_ID=1\nName=a\n", 1,
         "\"[A\" is none of a [section], a key=value and a ; comment"},
        {"no key", "[A]\nMVT_ID=1\nName=a\n= x\n", 4, "\"= x\" has no key before the ="},
        {"a value before the first section", "Name=a\n[A]\nMVT_ID=1\nName=b\n", 1,
         "Name stands before the first [section]; the receiver reads no value there"},
        {"a key twice", "[A]\nMVT_ID=1\nName=a\nNAME=b\n", 4,
         "a second Name in [A] (the first is on line 3); the receiver reads only the first"},
        {"upper-case 0X", "[A]\nMVT_ID=0X1A\nName=a\n", 2,
         "MVT_ID \"0X1A\" is no type byte from 1 to 255: write 0x and hexadecimal digits (0x47) or decimal digits (71)"},
        {"hexadecimal digits without 0x", "[A]\nMVT_ID=1A\nName=a\n", 2, "MVT_ID \"1A\" is no type byte"},
        {"type 0", "[A]\nMVT_ID=0x00\nName=a\n", 2, "MVT_ID \"0x00\" is no type byte"},
        {"more than a byte", "[A]\nMVT_ID=256\nName=a\n", 2, "MVT_ID \"256\" is no type byte"},
        {"an empty type", "[A]\nMVT_ID=\nName=a\n", 2, "MVT_ID \"\" is no type byte"},
        {"an empty name", "[A]\nMVT_ID=1\nName=\n", 3, "an empty Name: the receiver finds a device's entry by its name"},
        {"UseConfig 3", "[A]\nMVT_ID=1\nName=a\nUseConfig=3\n", 4,
         "UseConfig \"3\" is none of 0 (no configurator), 1 (the built-in one) and 2 (a plug-in)"},
        {"UseConfig in words", "[A]\nMVT_ID=1\nName=a\nUseConfig=yes\n", 4, "UseConfig \"yes\" is none of"},
        {"an empty caption", "[A]\nMVT_ID=1\nName=a\nUseConfig=1\nMenuName=\n", 5,
         "an empty MenuName leaves the object menu's item without a caption"},
        {"a plug-in outside its folder", "[A]\nMVT_ID=1\nName=a\nDll=../x.dll\n", 4,
         "Dll \"../x.dll\" is no plain file name: the receiver loads plug-ins from its plug-in folder only"},
        {"a plug-in in a sub-folder", "[A]\nMVT_ID=1\nName=a\nDll=sub/x.dll\n", 4, "Dll \"sub/x.dll\" is no plain"},
        {"no name", "[A]\nMVT_ID=1\n", 1, "[A] has no Name: the receiver finds a device's entry by its name"},
        {"no type byte", "[A]\nName=a\n", 1, "[A] has no MVT_ID: no device would ever be of this kind"},
        {"a plug-in configurator without its plug-in", "[A]\nMVT_ID=1\nName=a\nUseConfig=2\n", 4,
         "UseConfig=2 in [A], but no Dll names its plug-in"},
        {"... or with an empty one", "[A]\nMVT_ID=1\nName=a\nUseConfig=2\nDll=\n", 4, "UseConfig=2 in [A], but no Dll"},
        {"a name twice", "[A]\nMVT_ID=1\nName=a\n[B]\nMVT_ID=2\nName=a\n", 6,
         "Name \"a\" is on line 3 already; the receiver reads only the first entry of a name"},
        {"a type byte twice", "[A]\nMVT_ID=0x1A\nName=a\n[B]\nMVT_ID=26\nName=b\n", 5,
         "type byte 26 is on line 2 already; the receiver names a device by the first entry of its type byte"},
        {"too long", "; " + QByteArray(10239, 'x'), 0,
         "the catalogue comes to 10248 bytes enciphered, more than the 10240 the receiver reads"},
    };
    // Every refused text gives an empty File, so a refusal never writes a partial catalogue.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TCatalogueEncoding encoding = EncodeCatalogue(c.text, kDefaultCatalogueKey);
        EXPECT_TRUE(encoding.File.isEmpty());
        ASSERT_FALSE(encoding.Errors.isEmpty());
        EXPECT_EQ(encoding.Errors[0].Line, c.line);
        EXPECT_TRUE(encoding.Errors[0].Text.startsWith(c.error)) << encoding.Errors[0].Text.toStdString();
    }
    // The longest text the reader takes is written.
    EXPECT_EQ(EncodeCatalogue("; " + QByteArray(10238, 'x'), kDefaultCatalogueKey).File.size(), 10240);
}

TEST_F(CatalogueFileTest, EveryMistakeIsSaidInLineOrder)
{
    const TCatalogueEncoding encoding = EncodeCatalogue("[A]\nName=\n[B]\nMVT_ID=x\n", kDefaultCatalogueKey);
    QList<int> lines;
    for (const TCatalogueNote& note : encoding.Errors)
        lines.push_back(note.Line);
    EXPECT_EQ(lines, QList<int>({1, 2, 3, 4})) << "[A] has no MVT_ID, an empty Name, [B] has no Name, MVT_ID x";

    // A key of seven characters is the one error reported, although the text itself is valid, and
    // no file is written.
    const TCatalogueEncoding badKey = EncodeCatalogue("[A]\nMVT_ID=1\nName=a\n", "Qm4zKp2");
    ASSERT_EQ(badKey.Errors.size(), 1);
    EXPECT_EQ(badKey.Errors[0].Text, "the catalogue key setting CatalogueKey is not 8 one-byte characters");
    EXPECT_TRUE(badKey.File.isEmpty());
}

} // namespace
} // namespace tarvo::receiver
