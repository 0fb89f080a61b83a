/*
 * Tests TIniFile against files as a Windows program would write them. The file is read into memory
 * at construction, optionally in a named code page. Section and key lookups ignore case and
 * surrounding blanks, and the first of duplicate sections or keys wins. Writes change only the
 * in-memory copy until UpdateFile writes it back, changing just the lines touched and appending
 * new keys and sections. A file that cannot be read or decoded leaves the object invalid, with
 * ErrorString saying why, and UpdateFile then refuses to write.
 */
#include "platform/IniFile.h"
#include "tests/support/FileTestUtil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

#include <sys/stat.h>

namespace tarvo::platform {
namespace {

// As another installation would have written it: windows-1252, CR LF, a duplicate key
// and a duplicate section, blanks around a name and its value.
const QByteArray kFixture = "; Written by the receiver\r\n"
                            "\r\n"
                            "[General]\r\n"
                            "Language=Deutsch\r\n"
                            "  Hearbit interval  =  30  \r\n"
                            "\r\n"
                            "[external COM Port]\r\n"
                            "Baud Rate=9600\r\n"
                            "Init string=AT&F=1;E0\r\n"
                            "baud rate=4800\r\n"
                            "Company=K\xE4ltetechnik Nord\r\n"
                            "no equals sign here\r\n"
                            "# Parity=odd\r\n"
                            "\r\n"
                            "[Unrelated]\r\n"
                            "Key=Value\r\n"
                            "\r\n"
                            "[GENERAL]\r\n"
                            "Language=English\r\n"
                            "Extra=1\r\n";

// Replaces only the first occurrence. When `from` is absent it returns a marker text instead of
// the unchanged bytes, so an expectation built from a mistyped line fails rather than matching the
// original file.
QByteArray Replaced(QByteArray bytes, const QByteArray& from, const QByteArray& to)
{
    const qsizetype at = bytes.indexOf(from);
    return at < 0 ? QByteArray("<not found: ") + from + ">" : bytes.replace(at, from.size(), to);
}

class IniFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString Path() const { return m_dir.filePath("Ostrel.ini"); }

    void WriteFile(const QByteArray& bytes) const
    {
        QFile file(Path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    QByteArray FileBytes() const
    {
        QFile file(Path());
        // A missing file reads as a marker text, which no expected content equals.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir m_dir;
};

// Lines without '=' are not keys, '#' lines are not read as keys, and a later section repeating an
// earlier name is ignored whole, which is why Extra is not found under General.
TEST_F(IniFile, ReadsWhatWindowsWrote)
{
    struct Case {
        const char* section;
        const char* key;
        std::optional<QString> value;
    };
    // Each query differs from the file in case or blanks where it can. nullopt means the key must
    // not be found, so ReadString returns the given default and ValueExists is false.
    const Case cases[] = {
        {"General", "Language", "Deutsch"},
        {"general", "HEARBIT INTERVAL", "30"},
        {" General ", " Hearbit interval ", "30"},
        {"External COM port", "baud rate", "9600"}, // the first of two
        {"External COM port", "Init string", "AT&F=1;E0"},
        {"External COM port", "Company", QString::fromUtf8("K\xC3\xA4ltetechnik Nord")},
        {"External COM port", "no equals sign here", std::nullopt},
        {"External COM port", "# Parity", std::nullopt},
        {"General", "Extra", std::nullopt}, // only in the later duplicate section
        {"UNRELATED", "key", "Value"},
        {"Missing", "Key", std::nullopt},
    };
    // Both line-end styles must give the same answers; for the second pass the fixture is
    // rewritten with LF only.
    for (const char* lineEnd : {"\r\n", "\n"}) {
        WriteFile(QByteArray(kFixture).replace("\r\n", lineEnd));
        const TIniFile ini(Path());
        ASSERT_TRUE(ini.IsValid()) << ini.ErrorString().toStdString();
        for (const Case& c : cases) {
            EXPECT_EQ(ini.ReadString(c.section, c.key, "<default>"), c.value.value_or("<default>"))
                << c.section << "/" << c.key;
            EXPECT_EQ(ini.ValueExists(c.section, c.key), c.value.has_value()) << c.section << "/" << c.key;
        }
        // Section and key lists keep the spelling and order of each first occurrence; the repeated
        // [GENERAL] and the second 'baud rate' are left out.
        EXPECT_EQ(ini.Sections(), (QStringList{"General", "external COM Port", "Unrelated"}));
        EXPECT_EQ(ini.Keys("External COM Port"), (QStringList{"Baud Rate", "Init string", "Company"}));
        EXPECT_TRUE(ini.SectionExists("unrelated"));
        EXPECT_FALSE(ini.SectionExists("Missing"));
    }
}

TEST_F(IniFile, RewritingAValueKeepsEveryOtherByte)
{
    struct Case {
        const char* section;
        const char* key;
        QString value;
        QByteArray oldLine;
        QByteArray newLine;
    };
    // Each case names the one line that must change. A rewritten line keeps the key's own spelling
    // and the blanks around '=', but the old value's trailing blanks go: '  Hearbit interval  =
    // 30  ' becomes '  Hearbit interval  =  45'. The Company text is written back in the file's
    // code page, and an empty value still writes 'Key='.
    const Case cases[] = {
        {"EXTERNAL com port", "BAUD RATE", "19200", "Baud Rate=9600", "Baud Rate=19200"},
        {"General", "hearbit interval", "45", "  Hearbit interval  =  30  ", "  Hearbit interval  =  45"},
        {"External COM port", "Company", QString::fromUtf8("K\xC3\xBChlhaus"), "Company=K\xE4ltetechnik Nord",
         "Company=K\xFChlhaus"},
        {"Unrelated", "Key", "", "Key=Value", "Key="},
    };
    for (const Case& c : cases) {
        // Every case starts from the fixture, so earlier cases' writes do not show up in this
        // one's bytes.
        WriteFile(kFixture);
        {
            TIniFile ini(Path());
            ini.WriteString(c.section, c.key, c.value);
            EXPECT_EQ(ini.ReadString(c.section, c.key, "<default>"), c.value);
            ASSERT_TRUE(ini.UpdateFile()) << ini.ErrorString().toStdString();
        }
        EXPECT_EQ(FileBytes(), Replaced(kFixture, c.oldLine, c.newLine)) << c.key;
        // A fresh object reading the rewritten file shows the change was stored, not just kept in
        // memory.
        EXPECT_EQ(TIniFile(Path()).ReadString(c.section, c.key, "<default>"), c.value) << c.key;
    }
}

TEST_F(IniFile, NewKeysEndTheirSectionAndNewSectionsTheFile)
{
    WriteFile(kFixture);
    TIniFile ini(Path());
    // 'general' matches the first [General], so the new key goes there and keeps the file's
    // section spelling.
    ini.WriteString("general", "Protocol", "SIA");
    ini.WriteString("Unrelated", "Second", "2");
    ini.WriteInteger("New section", "Count", -5);
    // 'new SECTION' joins the section first written as 'New section', whose spelling is kept.
    ini.WriteBool("new SECTION", "Flag", true);
    ini.WriteBool("New section", "Off", false);
    ASSERT_TRUE(ini.UpdateFile()) << ini.ErrorString().toStdString();

    // Protocol goes right after the last key of the first [General], the one lookups use, not into
    // the repeated [GENERAL] further down.
    QByteArray expected = Replaced(kFixture, "  Hearbit interval  =  30  \r\n",
                                   "  Hearbit interval  =  30  \r\nProtocol=SIA\r\n");
    expected = Replaced(expected, "Key=Value\r\n", "Key=Value\r\nSecond=2\r\n");
    // A new section is appended after one blank line, with integers in decimal and booleans as 1
    // and 0.
    expected += "\r\n[New section]\r\nCount=-5\r\nFlag=1\r\nOff=0\r\n";
    EXPECT_EQ(FileBytes(), expected);

    const TIniFile reread(Path());
    EXPECT_EQ(reread.ReadInteger("New Section", "count", 0), -5);
    EXPECT_TRUE(reread.ReadBool("New Section", "flag", false));
    EXPECT_FALSE(reread.ReadBool("New Section", "off", true));
}

TEST_F(IniFile, DeletingTakesEveryDuplicate)
{
    WriteFile(kFixture);
    TIniFile ini(Path());
    ini.DeleteKey("External COM port", "BAUD RATE");
    ini.EraseSection("general");
    EXPECT_FALSE(ini.ValueExists("External COM port", "Baud rate"));
    EXPECT_FALSE(ini.SectionExists("General"));
    ASSERT_TRUE(ini.UpdateFile()) << ini.ErrorString().toStdString();
    // Each section runs from its header to the next header, blank lines included. Erasing General
    // removes the blank line that followed its values, while the blank line before [GENERAL]
    // belongs to [Unrelated] and stays. Both spellings of the deleted key go, and lines that are
    // not keys are kept.
    EXPECT_EQ(FileBytes(), "; Written by the receiver\r\n"
                           "\r\n"
                           "[external COM Port]\r\n"
                           "Init string=AT&F=1;E0\r\n"
                           "Company=K\xE4ltetechnik Nord\r\n"
                           "no equals sign here\r\n"
                           "# Parity=odd\r\n"
                           "\r\n"
                           "[Unrelated]\r\n"
                           "Key=Value\r\n"
                           "\r\n");
}

// ReadInteger takes only a decimal number with an optional sign and surrounding blanks that fits
// an int. Anything else, including hex, a fraction, trailing text or 99999999999, gives the
// default.
TEST_F(IniFile, NumbersAndTheirDefaults)
{
    WriteFile("[Numbers]\r\n"
              "Plain=12\r\n"
              "Negative=-7\r\n"
              "Plus=+3\r\n"
              "Blanks=  42  \r\n"
              "Zero=0\r\n"
              "Word=abc\r\n"
              "Empty=\r\n"
              "Suffix=12abc\r\n"
              "Hex=0x10\r\n"
              "Huge=99999999999\r\n"
              "Fraction=1.5\r\n");
    struct Case {
        const char* key;
        int integer; // with default -1
        std::optional<bool> flag; // nullopt: the default
    };
    // ReadBool follows ReadInteger: a readable nonzero number is true and zero is false. An
    // unreadable value gives whichever default is passed, so both defaults are tried.
    const Case cases[] = {
        {"Plain", 12, true},  {"Negative", -7, true}, {"Plus", 3, true},     {"Blanks", 42, true},
        {"Zero", 0, false},   {"Word", -1, {}},       {"Empty", -1, {}},     {"Suffix", -1, {}},
        {"Hex", -1, {}},      {"Huge", -1, {}},       {"Fraction", -1, {}},  {"Missing", -1, {}},
    };
    const TIniFile ini(Path());
    for (const Case& c : cases) {
        EXPECT_EQ(ini.ReadInteger("Numbers", c.key, -1), c.integer) << c.key;
        EXPECT_EQ(ini.ReadBool("Numbers", c.key, false), c.flag.value_or(false)) << c.key;
        EXPECT_EQ(ini.ReadBool("Numbers", c.key, true), c.flag.value_or(true)) << c.key;
    }
}

// A missing file is no error: the object is valid and empty until something is written.
TEST_F(IniFile, MissingFileIsEmptyAndIsWrittenPrivate)
{
    TIniFile ini(Path());
    EXPECT_TRUE(ini.IsValid()) << ini.ErrorString().toStdString();
    EXPECT_TRUE(ini.Sections().isEmpty());
    EXPECT_EQ(ini.ReadString("General", "Language", "English"), "English");

    ini.WriteString("General", "Language", "Deutsch");
    // With umask cleared, the created file's mode comes from UpdateFile alone; the old mask is
    // restored before any assertion can end the test.
    const mode_t old = ::umask(0);
    const bool written = ini.UpdateFile();
    ::umask(old);
    ASSERT_TRUE(written) << ini.ErrorString().toStdString();
    EXPECT_EQ(FileBytes(), "[General]\r\nLanguage=Deutsch\r\n");
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(Path()).constData(), &info), 0);
    // Masking with 07777 drops the file-type bits, leaving only permission and special bits to
    // compare.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(IniFile, LineBreaksInValuesBecomeBlanks)
{
    TIniFile ini(Path());
    ini.WriteString("Modem", "Init", "ATZ\r\nATE0\nATX3\r");
    // Each CR and each LF becomes one blank, so CR LF gives two: 'ATZ\r\nATE0\nATX3\r' is stored
    // as 'ATZ  ATE0 ATX3 '. Reads drop the trailing blank both before and after the file is
    // written.
    EXPECT_EQ(ini.ReadString("Modem", "Init", {}), "ATZ  ATE0 ATX3");
    ASSERT_TRUE(ini.UpdateFile()) << ini.ErrorString().toStdString();
    EXPECT_EQ(FileBytes(), "[Modem]\r\nInit=ATZ  ATE0 ATX3 \r\n");
    EXPECT_EQ(TIniFile(Path()).ReadString("Modem", "Init", {}), "ATZ  ATE0 ATX3");
}

TEST_F(IniFile, UnusableFileIsInvalidAndNotOverwritten)
{
    WriteFile(kFixture);
    // An unknown code page name makes the object invalid even though the file itself is fine, and
    // the fixture bytes must survive the refused UpdateFile.
    TIniFile unknownCodePage(Path(), "no-such-code-page");
    EXPECT_FALSE(unknownCodePage.IsValid());
    EXPECT_FALSE(unknownCodePage.ErrorString().isEmpty());
    unknownCodePage.WriteString("General", "Language", "English");
    EXPECT_FALSE(unknownCodePage.UpdateFile());
    EXPECT_EQ(FileBytes(), kFixture);

    // A folder at the path cannot be read as a file; the error string must name the path.
    const QString folder = m_dir.filePath("folder.ini");
    ASSERT_TRUE(QDir().mkdir(folder));
    TIniFile unreadable(folder);
    EXPECT_FALSE(unreadable.IsValid());
    EXPECT_TRUE(unreadable.ErrorString().contains(folder)) << unreadable.ErrorString().toStdString();
    EXPECT_FALSE(unreadable.UpdateFile());
}

} // namespace
} // namespace tarvo::platform
