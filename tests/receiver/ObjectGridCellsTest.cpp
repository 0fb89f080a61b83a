/*
 * Tests the functions that turn an object record into grid cell texts and colours: the object
 * number in hexadecimal, ping interval and time texts, the day-number date display, the per-column
 * texts of a row, the frozen interval texts of a row in configuration mode, state colours and the
 * %s formatting of language texts. Context() gives a cell context whose date and device callbacks
 * are stubs, so the expected texts show which callback a cell used. Most tests are tables of cases
 * checked in a loop, with the case name as the failure message.
 */
#include "receiver/ObjectGridCells.h"

#include "tests/receiver/ReceiverTestTexts.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QLocale>

namespace tarvo::receiver {
namespace {

using testsupport::Object;
using testsupport::Texts;

// DateTime prints its raw argument and DeviceName names only type 26, so an expected "time
// 45000.5" or "Z71" shows that the cell went through these callbacks rather than its own fallback.
TObjectCellContext Context()
{
    TObjectCellContext context;
    context.Texts = Texts();
    context.DateTime = [](double dateTime) { return QStringLiteral("time %1").arg(dateTime); };
    context.DeviceName = [](std::uint8_t type) { return type == 26 ? QStringLiteral("Z71") : QStringLiteral("Unknown"); };
    return context;
}

TEST(ObjectGridCellsTest, ObjectNumberAsHexadecimal)
{
    // Decimal text is read as a 32-bit value and printed as upper-case hex of at least four
    // digits: 161 is 0xA1, giving "00A1", and 43981 gives "ABCD". Text that is not a plain decimal
    // number, or does not fit 32 bits, comes back as given, while -1 prints as its 32-bit pattern.
    const struct {
        const char* what;
        std::string id;
        QString text;
    } cases[] = {
        {"padded to four digits", "161", "00A1"},
        {"upper case", "43981", "ABCD"},
        {"more than four digits stay", "1048575", "FFFFF"},
        {"empty number", "", "0000"},
        {"zero", "0", "0000"},
        {"not decimal: unchanged", "12a", "12a"},
        {"blank inside: unchanged", "1 2", "1 2"},
        {"beyond 32 bits: unchanged", "99999999999", "99999999999"},
        {"negative as 32-bit", "-1", "FFFFFFFF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ObjectIDText(c.id), c.text) << c.what;
}

TEST(ObjectGridCellsTest, IntervalsAndTimes)
{
    const struct {
        const char* what;
        std::int32_t seconds;
        QString text;
    } intervals[] = {
        {"no pings", -1, "No pings"},
        {"unknown", 0, "N/A"},
        {"seconds", 300, "300"},
        {"other negative shown as a number", -5, "-5"},
    };
    for (const auto& c : intervals)
        EXPECT_EQ(PingIntervalText(c.seconds), c.text) << c.what;

    const auto display = [](double) { return QStringLiteral("shown"); };
    // Zero means no time was recorded, so the display callback is not used for it.
    EXPECT_EQ(LastPingText(0, display), "N/A");
    EXPECT_EQ(LastPingText(45000.5, display), "shown");
}

TEST(ObjectGridCellsTest, DateTimeDisplayOfLocalDays)
{
    // The C locale fixes the short date format, so the expected texts do not depend on the
    // machine's locale.
    const QLocale c = QLocale::c();
    const QString date = c.toString(QDate(2023, 3, 15), QLocale::ShortFormat);
    // The value is a day number whose fraction is the time of day: 0.5 is 12:00:00, and 13:05:07
    // is 47107 of 86400 seconds. The last fraction is less than a second short of midnight, and
    // the time is cut to 23:59:59 instead of rolling over to the next day.
    const struct {
        const char* what;
        double value;
        QString text;
    } cases[] = {
        {"noon", 45000.5, date + " 12:00:00"},
        {"seconds kept", 45000 + (13 * 3600 + 5 * 60 + 7) / 86400.0, date + " 13:05:07"},
        {"a fraction rounding to a whole day stays on its day", 45000.9999999999, date + " 23:59:59"},
    };
    for (const auto& t : cases)
        EXPECT_EQ(DateTimeDisplay(t.value, c), t.text) << t.what;
}

TEST(ObjectGridCellsTest, EveryColumnOfAnObject)
{
    codec::TMyObject o = Object("161", codec::kStateGPRS, "356000000000001");
    o.IP = "10.0.0.7";
    o.PhoneNumber = "+37255500001";
    o.Path = "3";
    o.LastGPRSTime = 45000.5;
    o.GPRSPingInterval = 60;
    o.GSMPingInterval = -1;
    o.DeviceType = 26;
    o.DeviceVer = "2.14";
    const TObjectRowTexts texts = ObjectRowTexts(o, Context());
    // Columns follow the kObjectColumns order; GPRSPingInterval 60 gives "60" and GSMPingInterval
    // -1 gives "No pings", while LastGSMTime is not set here and reads N/A, as in the never-heard
    // case below.
    const TObjectRowTexts expected = {"00A1",        "10.0.0.7", "+37255500001", "[WaitingForGPRSmessage]",
                                      "3",           "time 45000.5", "60",        "N/A",
                                      "No pings",    "Z71",      "2.14",         "356000000000001"};
    for (int column = 0; column < kObjectColumnCount; ++column)
        EXPECT_EQ(texts[column], expected[column]) << kObjectColumns[column].Name;
}

TEST(ObjectGridCellsTest, StatesDevicesAndMissingTexts)
{
    const TObjectCellContext context = Context();
    // An undefined state gives an empty cell rather than N/A; type 0, an empty version and an
    // empty IMEI give N/A, but an empty IP stays empty.
    const struct {
        const char* what;
        codec::TMyObject object;
        int column;
        QString text;
    } cases[] = {
        {"state 0", Object("1", codec::kStateLost), kColObjectState, "[ConnectionLost]"},
        {"state 2", Object("1", codec::kStateGSM), kColObjectState, "[WaitingForSMSmessage]"},
        {"state 3", Object("1", codec::kStateConfigMode), kColObjectState, "[ConfigurationMode]"},
        {"undefined state", Object("1", 7), kColObjectState, ""},
        {"device type 0", Object("1", 1), kColDevice, "N/A"},
        {"empty version", Object("1", 1), kColDeviceVer, "N/A"},
        {"empty IMEI", Object("1", 1), kColDeviceIMEI, "N/A"},
        {"empty IP stays empty", Object("1", 1), kColIP, ""},
        {"never heard over GSM", Object("1", 1), kColGSMLastPing, "N/A"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ObjectCellText(c.object, c.column, context), c.text) << c.what;

    codec::TMyObject unknown = Object("1", 1);
    unknown.DeviceType = 9;
    EXPECT_EQ(ObjectCellText(unknown, kColDevice, context), "Unknown");
    // DefaultCellContext, built from the texts alone, also shows the unnamed type 9 as "Unknown".
    EXPECT_EQ(ObjectCellText(unknown, kColDevice, DefaultCellContext(Texts())), "Unknown");
}

TEST(ObjectGridCellsTest, ConfigurationModeKeepsTheRowsOwnIntervalTexts)
{
    const TObjectCellContext context = Context();
    codec::TMyObject o = Object("5", codec::kStateGPRS);
    o.GPRSPingInterval = 60;
    o.GSMPingInterval = 0;
    const TObjectRowTexts before = ObjectRowTexts(o, context);

    o.State = codec::kStateConfigMode;
    o.GPRSPingInterval = 5;
    o.GSMPingInterval = -1;
    // Passing the texts shown before makes a configuration-mode row keep both interval cells from
    // them, 60 and N/A here, while its state cell still follows the object.
    const TObjectRowTexts frozen = ObjectRowTexts(o, context, &before);
    EXPECT_EQ(frozen[kColGPRSPingInterval], "60");
    EXPECT_EQ(frozen[kColGSMPingInterval], "N/A");
    EXPECT_EQ(frozen[kColObjectState], "[ConfigurationMode]");

    const TObjectRowTexts firstShown = ObjectRowTexts(o, context);
    EXPECT_EQ(firstShown[kColGPRSPingInterval], "5") << "a row shown for the first time shows its intervals";

    o.State = codec::kStateGPRS;
    // Out of configuration mode the earlier texts are ignored and the object's own 5 is shown,
    // even though the texts passed still hold 60.
    EXPECT_EQ(ObjectRowTexts(o, context, &frozen)[kColGPRSPingInterval], "5") << "back from configuration mode";
}

TEST(ObjectGridCellsTest, StateCellColours)
{
    const TStatusTexts texts = Texts();
    // Only the exact waiting-for-SMS and connection-lost texts get a colour; the other states, an
    // empty text and any other text get none, which leaves the grid's own colours.
    const struct {
        const char* what;
        QString text;
        std::optional<QColor> colour;
    } cases[] = {
        {"waiting for SMS: yellow", texts.WaitingForSMSmessage, QColor(255, 255, 0)},
        {"connection lost: red", texts.ConnectionLost, QColor(255, 0, 0)},
        {"waiting for GPRS: grid colours", texts.WaitingForGPRSmessage, std::nullopt},
        {"configuration mode: grid colours", texts.ConfigurationMode, std::nullopt},
        {"empty: grid colours", QString(), std::nullopt},
        {"other text", "Connection lost ", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StateCellColour(c.text, texts), c.colour) << c.what;
}

TEST(ObjectGridCellsTest, LanguageTextFormats)
{
    // %s takes the next argument in order and %% gives one percent sign; a %s with no argument
    // left and a lone trailing % stay as written, and an inserted argument is not scanned again.
    const struct {
        const char* what;
        QString format;
        QStringList arguments;
        QString text;
    } cases[] = {
        {"one argument", "Cannot load the library %s", {"vorlek.dll"}, "Cannot load the library vorlek.dll"},
        {"arguments in order", "%s in %s", {"RxIpData", "a.dll"}, "RxIpData in a.dll"},
        {"percent sign", "100%% of %s", {"x"}, "100% of x"},
        {"missing argument stays", "%s and %s", {"a"}, "a and %s"},
        {"trailing percent", "50%", {}, "50%"},
        {"argument holding %s is not expanded", "%s!", {"%s"}, "%s!"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatLanguageText(c.format, c.arguments), c.text) << c.what;
}

} // namespace
} // namespace tarvo::receiver
