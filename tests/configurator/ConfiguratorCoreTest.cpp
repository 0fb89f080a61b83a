// The configurator's widget-free rules, and its language table in a process without
// windows (a QCoreApplication, as a host without a window system runs the plug-in).
#include "configurator/AccessCodeForm.h"
#include "configurator/EventCodeForm.h"
#include "configurator/NumEdit.h"
#include "configurator/ConfiguratorLanguage.h"

#include "tests/support/FakeConfiguratorUi.h"
#include "tests/support/LogCapture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace tarvo::configurator {
namespace {

// Each case pairs a typed key and base with the key the edit box should keep; nullopt means the
// key is refused. Backspace and Enter pass in either base as editing keys, while other control
// characters (those of Ctrl+V, Ctrl+C and Escape) are refused, and the non-Latin digit case shows
// that only ASCII digits count.
TEST(IntEditKey, PassesDigitsOfTheBaseUpperCasedAndRefusesTheRest)
{
    const struct {
        const char* what;
        QChar key;
        bool hex;
        std::optional<QChar> result;
    } cases[] = {
        {"a digit in decimal", '7', false, QChar('7')},
        {"a digit in hex", '0', true, QChar('0')},
        {"a lower-case hex letter is upper-cased", 'a', true, QChar('A')},
        {"an upper-case hex letter", 'F', true, QChar('F')},
        {"a letter in decimal", 'a', false, std::nullopt},
        {"a letter past F in hex", 'g', true, std::nullopt},
        {"minus", '-', true, std::nullopt},
        {"point", '.', false, std::nullopt},
        {"blank", ' ', true, std::nullopt},
        {"backspace passes", '\b', false, QChar('\b')},
        {"Enter passes", '\r', true, QChar('\r')},
        {"Ctrl+V's character", QChar(0x16), true, std::nullopt},
        {"Ctrl+C's character", QChar(0x03), false, std::nullopt},
        {"Escape", QChar(0x1B), false, std::nullopt},
        {"a non-Latin digit", QChar(0x0663), false, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IntEditKey(c.key, c.hex), c.result) << c.what;
    // IntEditDigit is stricter than IntEditKey: backspace, which IntEditKey passes, is no digit
    // here, so control characters inside pasted text are rejected.
    EXPECT_EQ(IntEditDigit('\b', false), std::nullopt) << "pasted control characters are no digits";
}

// Anything IntEditValue cannot read as a signed 32-bit number yields 0 rather than an error.
// "FFFFFFFF" gives -1 because eight hex digits fill all 32 bits, sign bit included; "100000000"
// needs 33 bits and gives 0, as does decimal 2147483648, one past the largest value. Blanks, a 0x
// prefix and a sign in hex all give 0, so the text must be bare digits.
TEST(IntEditValue, ReadsTheTextAsA32BitNumber)
{
    const struct {
        const char* what;
        const char* text;
        bool hex;
        qint64 value;
    } cases[] = {
        {"decimal", "65535", false, 65535},
        {"hex", "FFFF", true, 65535},
        {"hex in lower case", "ff", true, 255},
        {"hex with leading zeros", "00FF", true, 255},
        {"eight hex digits wrap to negative", "FFFFFFFF", true, -1},
        {"nine hex digits overflow", "100000000", true, 0},
        {"largest decimal", "2147483647", false, 2147483647},
        {"past the largest decimal", "2147483648", false, 0},
        {"a negative decimal set by the program", "-5", false, -5},
        {"hex text in a decimal box", "FF", false, 0},
        {"letters", "abc", false, 0},
        {"empty", "", false, 0},
        {"empty hex", "", true, 0},
        {"a prefix is not part of the text", "0x10", true, 0},
        {"blanks", " 12", false, 0},
        {"a sign in hex", "-1", true, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IntEditValue(c.text, c.hex), c.value) << c.what;
}

// In hex a negative value is written as its 32 bits, so -1 becomes "FFFFFFFF", which IntEditValue
// reads back as -1; decimal keeps the minus sign.
TEST(IntEditText, WritesUpperCaseHexWithoutLeadingZerosOrDecimal)
{
    const struct {
        const char* what;
        qint64 value;
        bool hex;
        const char* text;
    } cases[] = {
        {"zero in hex", 0, true, "0"},
        {"ten in hex", 10, true, "A"},
        {"account number", 65535, true, "FFFF"},
        {"minus one in hex is its 32 bits", -1, true, "FFFFFFFF"},
        {"decimal", 1800, false, "1800"},
        {"negative decimal", -1, false, "-1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IntEditText(c.value, c.hex), c.text) << c.what;
}

// Only the trailing 00 of a six-character stored code is dropped for display: 123400 shows as
// 1234, while 001234 and the short 12 are shown as stored, and an empty store shows as 0.
TEST(AccessCode, StoredCodesAreOfferedAndTypedCodesReturnedInTheirSixCharacterForm)
{
    const struct {
        const char* what;
        const char* stored;
        const char* shown;
    } offered[] = {
        {"a 4-digit code stored with 00", "123400", "1234"},
        {"a 6-digit code", "123456", "123456"},
        {"a 6-digit code with 00 elsewhere", "001234", "001234"},
        {"no code", "", "0"},
        {"a short code", "12", "12"},
    };
    for (const auto& c : offered)
        EXPECT_EQ(AccessCodeShown(c.stored), c.shown) << c.what;

    // AccessCodeOf appends 00 to any text that is not six characters long, whatever its length, so
    // 12345 becomes 1234500; refusing bad lengths is left to AccessCodeLengthAccepted, which
    // accepts only four or six typed digits.
    const struct {
        const char* what;
        const char* typed;
        const char* code;
        bool accepted;
    } returned[] = {
        {"four digits", "1234", "123400", true},
        {"six digits", "123456", "123456", true},
        {"two digits", "12", "1200", false},
        {"five digits", "12345", "1234500", false},
        {"empty", "", "00", false},
    };
    for (const auto& c : returned) {
        EXPECT_EQ(AccessCodeOf(c.typed), c.code) << c.what;
        EXPECT_EQ(AccessCodeLengthAccepted(c.typed), c.accepted) << c.what;
    }
}

// PadLeftText fills on the left up to the width and cuts longer text down to its first width
// characters, so 1234 at width 3 gives 123.
TEST(EventCode, PartsSitAtTheirPositionsAndArePaddedOnTheLeft)
{
    const struct {
        const char* what;
        QChar pad;
        const char* text;
        int width;
        const char* result;
    } pads[] = {
        {"shorter", '0', "15", 3, "015"},
        {"empty", '0', "", 2, "00"},
        {"equal", '0', "130", 3, "130"},
        {"longer is cut to its first characters", '0', "1234", 3, "123"},
        {"another pad character", ' ', "7", 3, "  7"},
    };
    for (const auto& c : pads)
        EXPECT_EQ(PadLeftText(c.pad, c.text, c.width), c.result) << c.what;

    // SplitEventCode splits at the blanks into four parts, and JoinEventCode pads the event to 3,
    // the subgroup to 2 and the zone to 3 with zeros: {R, A, empty, 15} joins as R 00A 00 015.
    const TEventCodeParts parts = SplitEventCode("E 130 01 015");
    EXPECT_EQ(parts.Classificator, "E");
    EXPECT_EQ(parts.Event, "130");
    EXPECT_EQ(parts.Subgroup, "01");
    EXPECT_EQ(parts.Zone, "015");
    EXPECT_EQ(JoinEventCode(parts), "E 130 01 015");
    EXPECT_EQ(JoinEventCode({"R", "A", "", "15"}), "R 00A 00 015");
    // A code with fewer parts leaves the missing ones empty instead of failing.
    const TEventCodeParts shortCode = SplitEventCode("R 1");
    EXPECT_EQ(shortCode.Event, "1");
    EXPECT_EQ(shortCode.Zone, "");
    // The classificator check is case-sensitive: E and R pass, lower-case e and the empty string
    // do not.
    EXPECT_TRUE(IsEventClassificator("E"));
    EXPECT_TRUE(IsEventClassificator("R"));
    EXPECT_FALSE(IsEventClassificator(""));
    EXPECT_FALSE(IsEventClassificator("e"));
}

// With no window system the fake UI receives no message for the missing file, and the table keeps
// answering from its built-in texts.
TEST(ZLanguageWithoutWindows, AMissingFileIsLoggedAndNeverShown)
{
    QTemporaryDir dir;
    testsupport::TFakeConfiguratorUi fake;
    testsupport::TLogCapture log("tarvo.configurator");
    TZLanguage table({dir.filePath(TZLanguage::kFileName), dir.filePath("registry.ini"), "windows-1252", &fake});
    EXPECT_FALSE(table.LoadLanguage());
    EXPECT_TRUE(fake.Messages.isEmpty()) << "no window system: nothing to show a box on";
    EXPECT_EQ(table.GetText("Connected"), "Connected") << "the built-in texts";

    // The real boxes in a process without a QApplication log instead of aborting.
    const auto real = CreateQtConfiguratorUi();
    real->Message(nullptr, "Language file not found");
    real->Beep();
    const QStringList messages = log.Messages();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_TRUE(messages[0].contains("Language file not found")) << qPrintable(messages[0]);
    EXPECT_TRUE(messages[1].contains("Language file not found")) << qPrintable(messages[1]);
}

} // namespace
} // namespace tarvo::configurator
