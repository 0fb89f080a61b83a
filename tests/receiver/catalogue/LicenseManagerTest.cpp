/*
 * Tests TLicenseManager, the receiver's reader of device catalogues, from the cipher up to
 * lookups. The deciphering and enciphering functions are checked against known answer pairs and
 * against the test's own nettle-based writer from CatalogueFiles.h. LoadFromFile is checked with
 * files written into a temporary folder: a failed load must leave the catalogue already in memory
 * as it was and name the path and reason, and a successful one replaces it. The key comes from a
 * registry setting, with a default when none is stored. MVT_ID parsing is tested on its own, and
 * the lookups run on lines given straight to SetCatalogueLines, with no file involved.
 */
#include "receiver/catalogue/LicenseManagerDM.h"

#include "tests/receiver/catalogue/CatalogueFiles.h"

#include "link/Settings.h"
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>

namespace tarvo::receiver {
namespace {

using testsupport::WriteCatalogue;
using tarvo::testsupport::WriteBytes;

// Turns a string of hexadecimal digits into bytes, so cipher blocks can be written out readably.
QByteArray Hex(const char* digits)
{
    return QByteArray::fromHex(digits);
}

// Three kinds of device, as a maker's catalogue lists them: CR LF lines, blanks around
// names and values, a comment, a name in windows-1252.
const QString kCatalogue = QString::fromUtf8(
    "[Z71]\r\n"
    "MVT_ID=0x1A\r\n"
    "Name=Z71M\r\n"
    "Dll=Vorlek.dll\r\n"
    "UseConfig=2\r\n"
    "\r\n"
    "; the older model\r\n"
    "[Z70]\r\n"
    " mvt_id = 26 \r\n"
    "Name=Z70 shadowed\r\n"
    "[Z50]\r\n"
    "MVT_ID=80\r\n"
    "Name=Z50 Käru\r\n"
    "UseConfig=1\r\n"
    "MenuName=Configure the Z50\r\n");

TEST(LicenseManagerTest, CipherIsDesInEcbMode)
{
    // Worked out apart from nettle and from this system.
    EXPECT_EQ(DecipherCatalogue("Qm4zKp2W", Hex("EA0625BE3605494D")), QByteArray("abcdefgh"));
    // A second known pair, whose key is eight raw bytes given in hexadecimal, so the key is taken
    // as bytes, not only as printable text.
    EXPECT_EQ(DecipherCatalogue(Hex("133457799BBCDFF1"), Hex("85E813540F0AB405")), Hex("0123456789ABCDEF"));
    // The test's own writer of catalogue files agrees.
    EXPECT_EQ(testsupport::EncipherCatalogue("abcdefgh"), Hex("EA0625BE3605494D"));
    // ECB: equal blocks give equal blocks, with no chaining.
    EXPECT_EQ(DecipherCatalogue("Qm4zKp2W", Hex("EA0625BE3605494DEA0625BE3605494D")), QByteArray("abcdefghabcdefgh"));

    // A key that is not 8 bytes, or cipher text that is not a whole number of 8-byte blocks, gives
    // no result at all rather than a wrong text.
    EXPECT_FALSE(DecipherCatalogue("Qm4zKp2", Hex("EA0625BE3605494D"))) << "a key of 7 bytes";
    EXPECT_FALSE(DecipherCatalogue("Qm4zKp2W", Hex("EA0625BE360549"))) << "7 bytes of cipher text";
    // An empty cipher text is zero whole blocks, so it deciphers to empty bytes and is not a
    // failure.
    EXPECT_EQ(DecipherCatalogue("Qm4zKp2W", {}), QByteArray());

    // The writer's side: the same cipher, the text filled with zero bytes to whole blocks.
    EXPECT_EQ(EncipherCatalogue("Qm4zKp2W", "abcdefgh"), Hex("EA0625BE3605494D"));
    // Ten bytes are filled with six zero bytes to two blocks, exactly as the test writer pads
    // them.
    EXPECT_EQ(EncipherCatalogue("Qm4zKp2W", "abcdefghij"), testsupport::EncipherCatalogue("abcdefghij"));
    // The writer fills even an empty text to one whole block of zeros, so it never writes an empty
    // file, which the reader refuses.
    EXPECT_EQ(EncipherCatalogue("Qm4zKp2W", {}), testsupport::EncipherCatalogue(QByteArray(8, '\0')))
        << "an empty text is one block";
    // The writer refuses a seven-byte key just as the reader does.
    EXPECT_FALSE(EncipherCatalogue("Qm4zKp2", "abcdefgh")) << "a key of 7 bytes";
}

// Each test gets its own temporary folder; SetUp stops the test at once if that folder could not
// be made.
class LicenseManagerFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString Path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    QTemporaryDir dir;
    TLicenseManager catalogue;
};

// [Z71] and [Z70] both have type 26 (0x1A and 26); the first one wins, so type 26 is Z71M, while
// all three sections still count.
TEST_F(LicenseManagerFileTest, ReadsTheMakersFile)
{
    WriteCatalogue(Path("devices.cfg"), kCatalogue);
    QString error;
    ASSERT_TRUE(catalogue.LoadFromFile(Path("devices.cfg"), &error)) << error.toStdString();
    EXPECT_EQ(catalogue.SectionCount(), 3);
    EXPECT_EQ(catalogue.GetDeviceName(26), "Z71M");
    EXPECT_EQ(catalogue.GetDeviceName(80), QString::fromUtf8("Z50 Käru"));
    EXPECT_EQ(catalogue.PluginFileName("Z71M"), "Vorlek.dll");
    EXPECT_EQ(catalogue.GetConfiguratorCaption(QString::fromUtf8("Z50 Käru")), "Configure the Z50");
}

// Whatever is in the catalogue's place and is no catalogue fails, naming the path and why,
// so that the window can say it; what was loaded stays.
TEST_F(LicenseManagerFileTest, AFailedLoadLeavesTheCatalogueAsItWas)
{
    // Each bad file below is made to fail for one reason only; the good file is kept for the case
    // where the key, not the file, is wrong.
    const QString good = Path("devices.cfg");
    WriteCatalogue(good, kCatalogue);
    const QByteArray cipherText = testsupport::EncipherCatalogue(testsupport::CatalogueText(kCatalogue));
    // The valid cipher text is filled with zero bytes to 10248, one block more than the 10240 the
    // reader takes.
    WriteBytes(Path("long.cfg"), cipherText + QByteArray(10248 - cipherText.size(), '\0'));
    // Three bytes more than whole blocks, so the file cannot be cipher text at all.
    WriteBytes(Path("ragged.cfg"), cipherText + "abc");
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.cfg"));
    WriteBytes(Path("empty.cfg"), {});
    WriteBytes(Path("junk.cfg"), tarvo::testsupport::RandomBytes(4096));
    const QByteArray plain = testsupport::CatalogueText(kCatalogue);
    // 8 - size % 8 adds 1 to 8 spaces, never none, so the plain text reaches whole blocks, gets
    // deciphered into noise, and fails only for having no device section.
    WriteBytes(Path("plain.cfg"), plain + QByteArray(8 - plain.size() % 8, ' ')); // whole blocks, so it is deciphered
    WriteCatalogue(Path("other-key.cfg"), kCatalogue, "Abcdefgh");
    // Sections exist, but none holds a key the reader reads, so there is no device section;
    // compare nameless.cfg, where one such key is enough.
    WriteCatalogue(Path("no-device.cfg"), QStringLiteral("[A]\r\nColour=red\r\n[B]\r\n"));
    // A file of comments and blanks only is an empty catalogue that loads; one line that is no
    // comment turns it into a failed load.
    WriteCatalogue(Path("no-comment.cfg"), QStringLiteral("; no device yet\r\nnot a comment\r\n"));
    // A control character, even inside a comment, also makes the no-device file fail.
    WriteCatalogue(Path("control.cfg"), QStringLiteral("; no device \x01yet\r\n"));
    WriteCatalogue(Path("unreadable.cfg"), kCatalogue);
    // With no permissions a normal user cannot open the file; the open check below decides whether
    // that case runs.
    ASSERT_TRUE(QFile::setPermissions(Path("unreadable.cfg"), {}));
    // Root reads it all the same, and that case is left out.
    const bool unreadable = !QFile(Path("unreadable.cfg")).open(QIODevice::ReadOnly);
    // The key is checked when a file is loaded, not on construction; nine characters fail with an
    // error naming the setting.
    TLicenseManager longKey("Qm4zKp2W!");
    // All the cases where deciphering succeeds but gives no device section share this one reason.
    const QString noDevice = QStringLiteral("no device section found (wrong key or not enciphered)");

    const struct {
        const char* what;
        TLicenseManager& manager;
        QString path;
        QString error; // what the reason says after the path
        // Only the unreadable case sets this, to false when the file could still be opened.
        bool applies = true;
    } cases[] = {
        {"one block more than 10240 bytes", catalogue, Path("long.cfg"), "longer than 10240 bytes"},
        {"not whole blocks", catalogue, Path("ragged.cfg"),
         QString::number(cipherText.size() + 3) + " bytes, not a whole number of 8-byte blocks, so not enciphered"},
        {"no such file", catalogue, Path("absent.cfg"), "cannot be read: " + qt_error_string(ENOENT)},
        {"a folder", catalogue, Path("folder.cfg"), "not a file"},
        {"empty", catalogue, Path("empty.cfg"), "empty"},
        {"junk bytes", catalogue, Path("junk.cfg"), noDevice},
        {"a plain INI text, not enciphered", catalogue, Path("plain.cfg"), noDevice},
        {"enciphered with another key", catalogue, Path("other-key.cfg"), noDevice},
        {"sections without a key the receiver reads", catalogue, Path("no-device.cfg"), noDevice},
        {"no device, and a line that is no comment", catalogue, Path("no-comment.cfg"), noDevice},
        {"no device, and a control character", catalogue, Path("control.cfg"), noDevice},
        {"unreadable", catalogue, Path("unreadable.cfg"), "cannot be read: " + qt_error_string(EACCES), unreadable},
        {"a key of 9 characters", longKey, good, "the catalogue key setting CatalogueKey is not 8 one-byte characters"},
    };
    for (const auto& c : cases) {
        if (!c.applies)
            continue;
        // Each case starts from the same three-section catalogue, so the checks below show that
        // the failed load touched nothing.
        c.manager.SetCatalogueLines(kCatalogue.split("\r\n"));
        QString error;
        EXPECT_FALSE(c.manager.LoadFromFile(c.path, &error)) << c.what;
        // The whole error is the path, a colon and a space, then the reason.
        EXPECT_EQ(error, c.path + ": " + c.error) << c.what;
        EXPECT_EQ(c.manager.SectionCount(), 3) << c.what;
        EXPECT_EQ(c.manager.GetDeviceName(26), "Z71M") << c.what;
    }
}

TEST_F(LicenseManagerFileTest, WhatLoadsReplacesTheCatalogue)
{
    const QString text = QStringLiteral("[A]\nMVT_ID=5\nName=Five\n");
    // The text is 23 ASCII characters, one byte each in windows-1252; 10217 spaces bring it to
    // 10240, already whole blocks, so the file is exactly at the limit and the blanks are trimmed
    // off.
    WriteCatalogue(Path("exact.cfg"), text + QString(10240 - text.size(), QLatin1Char(' ')));
    // A lone CR also ends a line for the reader, and blanks before a section header are skipped.
    WriteCatalogue(Path("lf.cfg"), QStringLiteral("\n\n  [A]\nMVT_ID=0x05\rName=Five\n  \n"));
    // A lower-case mvt_id alone makes a device section, and one without a Name gives type 5 an
    // empty name instead of "Unknown".
    WriteCatalogue(Path("nameless.cfg"), QStringLiteral("[A]\nmvt_id=5\n"));
    WriteCatalogue(Path("comments.cfg"), QStringLiteral("; no device yet\r\n\r\n  ;\tadd one like this:\r\n; [Z]\r\n"));
    // One block of zero bytes, then one of spaces: after deciphering nothing but fill remains,
    // which is an empty catalogue.
    WriteBytes(Path("fill.cfg"), testsupport::EncipherCatalogue(QByteArray(8, '\0') + QByteArray(8, ' ')));

    const struct {
        const char* what;
        QString path;
        int sections;
        QString fiveName;
    } cases[] = {
        {"exactly 10240 bytes; the blanks that fill it are trimmed", Path("exact.cfg"), 1, "Five"},
        {"LF and CR line ends, leading blank lines", Path("lf.cfg"), 1, "Five"},
        {"one key the receiver reads makes a device section", Path("nameless.cfg"), 1, ""},
        {"an empty catalogue: comments and blank lines only", Path("comments.cfg"), 0, "Unknown"},
        {"an empty catalogue: fill only", Path("fill.cfg"), 0, "Unknown"},
    };
    // The three-section catalogue is loaded first each time, so a count of 0 proves the empty file
    // replaced it.
    for (const auto& c : cases) {
        WriteCatalogue(Path("devices.cfg"), kCatalogue);
        ASSERT_TRUE(catalogue.LoadFromFile(Path("devices.cfg"))) << c.what;
        QString error;
        EXPECT_TRUE(catalogue.LoadFromFile(c.path, &error)) << c.what << ": " << error.toStdString();
        EXPECT_EQ(catalogue.SectionCount(), c.sections) << c.what;
        EXPECT_EQ(catalogue.GetDeviceName(5), c.fiveName) << c.what;
    }
}

// The key is read from a settings file; store opens the root key, creating it if needed, writes
// the key value and closes it again.
TEST_F(LicenseManagerFileTest, KeyIsASettingWithTheKnownKeyAsDefault)
{
    const QString registryFile = Path("registry.ini");
    const auto store = [&](const QString& key) {
        platform::TRegistry registry(registryFile);
        ASSERT_TRUE(registry.OpenKey(QString::fromLatin1(link::kRootKey), true));
        registry.WriteString(QString::fromLatin1(kCatalogueKeyValue), key);
        ASSERT_TRUE(registry.CloseKey());
    };
    // The settings file does not exist yet, so the default key is returned.
    EXPECT_EQ(ReadCatalogueKey(registryFile), QByteArray(kDefaultCatalogueKey)) << "no settings file";
    store("Abcdefgh");
    EXPECT_EQ(ReadCatalogueKey(registryFile), QByteArray("Abcdefgh"));

    WriteCatalogue(Path("devices.cfg"), kCatalogue, "Abcdefgh");
    // A manager built with the key read from the setting opens the file enciphered with that key.
    TLicenseManager rekeyed(ReadCatalogueKey(registryFile));
    ASSERT_TRUE(rekeyed.LoadFromFile(Path("devices.cfg")));
    EXPECT_EQ(rekeyed.GetDeviceName(26), "Z71M");

    // A stored key that cannot be one fails the load, rather than reading with another.
    store(QString::fromUtf8("Ωmega123"));
    // Eight characters, but one needs more than a byte, so the key is not usable and the load
    // fails instead of trying the default.
    TLicenseManager unusable(ReadCatalogueKey(registryFile));
    QString error;
    EXPECT_FALSE(unusable.LoadFromFile(Path("devices.cfg"), &error));
    // The error describes the setting; the key read before must not appear in it.
    EXPECT_FALSE(error.contains("Abcdefgh")) << "never a key in an error";
}

// CatalogueDeviceType accepts only a lower-case 0x with hexadecimal digits, or decimal digits;
// anything else, and any number beyond 2147483647, gives 0, the same value that "0x00" gives.
TEST(LicenseManagerTest, DeviceTypeOfMvtId)
{
    const struct {
        const char* what;
        QString value;
        std::int64_t type;
    } cases[] = {
        {"hexadecimal", "0x1A", 26},
        {"hexadecimal, lower-case digits", "0xff", 255},
        {"decimal", "26", 26},
        {"leading zeros", "0026", 26},
        {"the default", "0x00", 0},
        {"0x alone", "0x", 0},
        {"hexadecimal digits without 0x", "1A", 0},
        {"upper-case 0X", "0X1A", 0},
        {"0x inside", "10x1A", 0},
        {"a sign", "-5", 0},
        {"a plus sign", "+5", 0},
        {"empty", "", 0},
        {"largest 32-bit number", "2147483647", 2147483647},
        {"beyond 32 bits", "2147483648", 0},
        {"beyond 64 bits", "0x1FFFFFFFFFFFFFFFF", 0},
    };
    // The expected number goes in the message's place so each failing row names its case.
    for (const auto& c : cases)
        EXPECT_EQ(CatalogueDeviceType(c.value), c.type) << c.what;
}

// Lines are given straight to the manager, so these lookups run with no file and no cipher.
TEST(LicenseManagerTest, LookUps)
{
    TLicenseManager catalogue;
    catalogue.SetCatalogueLines({
        "Name=outside any section",
        "[first]",
        "MVT_ID=0x1A",
        "Name=Z71M",
        "UseConfig=2",
        "Dll=Vorlek.dll",
        "dll=second.dll",
        "[second]",
        "MVT_ID=26",
        "Name=Z71M",
        "UseConfig=1",
        "[third]",
        "MVT_ID=27",
        "Name=Z72",
        "UseConfig=2",
        "MenuName=Configure Z72",
        "Dll=VORLEK.DLL",
        "[fourth: no MVT_ID, so type 0]",
        "Name=Z00",
        "UseConfig=3",
        "[fifth: no name]",
        "MVT_ID=99",
        "UseConfig=2",
        "Dll=nameless.dll",
        "[sixth]",
        "MVT_ID=100",
        "Name=Z100",
        "UseConfig= 1",
        "Dll=",
        "not a value",
        "[seventh]",
        "MVT_ID=101",
        "Name=Z101",
        "UseConfig=1",
        "MenuName=Configure Z101",
    });
    // Seven headers make seven sections; the Name before the first header and the line "not a
    // value" add nothing.
    EXPECT_EQ(catalogue.SectionCount(), 7);

    const struct {
        const char* what;
        std::uint8_t type;
        QString name;
    } names[] = {
        {"the first matching section wins", 26, "Z71M"},
        {"a section without MVT_ID is type 0", 0, "Z00"},
        {"a section without a name", 99, ""},
        {"no section", 200, "Unknown"},
    };
    // Example: types 26 and 0x1A are the same byte, so [first] and [second] both match 26 and the
    // first one gives Z71M.
    for (const auto& c : names)
        EXPECT_EQ(catalogue.GetDeviceName(c.type), c.name) << c.what;

    const struct {
        const char* what;
        QString device;
        QString dll;
        TConfiguratorKind kind;
        QString caption;
    } devices[] = {
        {"the first section of a name; key names without regard to case, the first wins", "Z71M", "Vorlek.dll",
         TConfiguratorKind::Plugin, "Sorvane"},
        {"a plug-in with its own caption", "Z72", "VORLEK.DLL", TConfiguratorKind::Plugin, "Configure Z72"},
        {"a value other than 1 or 2", "Z00", "", TConfiguratorKind::None, "noname"},
        {"values are trimmed", "Z100", "", TConfiguratorKind::BuiltIn, "Pluvane"},
        {"the built-in configurator with its own caption", "Z101", "", TConfiguratorKind::BuiltIn, "Configure Z101"},
        {"names compare with letter case", "z72", "", TConfiguratorKind::None, "noname"},
        {"an empty name matches no section, not even one without a name", "", "", TConfiguratorKind::None,
         "noname"},
        {"no section of that name", "Z99", "", TConfiguratorKind::None, "noname"},
    };
    // For each device: the plug-in file name, the configurator kind from UseConfig (3 gives None),
    // and the caption, which is the default for its kind when no MenuName is set.
    for (const auto& c : devices) {
        EXPECT_EQ(catalogue.PluginFileName(c.device), c.dll) << c.what;
        EXPECT_EQ(catalogue.UseConfig(c.device), c.kind) << c.what;
        EXPECT_EQ(catalogue.GetConfiguratorCaption(c.device), c.caption) << c.what;
    }
    // Key names are found in any case, and the given default comes back when the key is absent.
    EXPECT_EQ(catalogue.ReadCatalogueValue("Z72", "menuname", "x"), "Configure Z72");
    EXPECT_EQ(catalogue.ReadCatalogueValue("Z72", "Absent", "default"), "default");
    // Dll values in section order, the section without a Name included; second.dll is not listed
    // because a second Dll key in one section is not read, and the empty Dll of [sixth] is left
    // out.
    EXPECT_EQ(catalogue.PluginFileNames(), QStringList({"Vorlek.dll", "VORLEK.DLL", "nameless.dll"}));

    // Setting no lines empties the catalogue.
    catalogue.SetCatalogueLines({});
    EXPECT_EQ(catalogue.SectionCount(), 0);
    EXPECT_EQ(catalogue.GetDeviceName(26), "Unknown");
}

} // namespace
} // namespace tarvo::receiver
