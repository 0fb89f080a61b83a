/*
 * Checks the text grammar of the link's lines with tables of input and expected output: command
 * prefixes, ";"-separated parameters and how they read as numbers, the hexadecimal
 * object-and-bytes form of ZSnd lines, how a line is cleaned before it is sent, the refusal text
 * shown to a second configurator window, the DeviceListeners line, and the station state carried
 * in status panel 3. Where a formatter and a parser both exist, a value goes through one and back
 * through the other, so the two must be changed together.
 */
#include "link/DataExchange.h"
#include "link/DeviceListenersLine.h"
#include "link/LinkFields.h"
#include "link/StationState.h"

#include <gtest/gtest.h>

namespace tarvo::link {
namespace {

TEST(LinkGrammar, CommandsMatchByCaseSensitivePrefix)
{
    // StartsWith takes the command first and the received text second. The command must match
    // exactly at the start, and what follows it, "120;300", is the parameter text that StripPrefix
    // hands back.
    EXPECT_TRUE(StartsWith(u"SetSettings", u"SetSettings120;300"));
    EXPECT_EQ(StripPrefix(QStringLiteral("SetSettings120;300"), u"SetSettings"), "120;300");
    EXPECT_TRUE(StartsWith(u"GetObjectList", u"GetObjectList"));
    // A command with nothing after it leaves an empty parameter text, not a failure.
    EXPECT_EQ(StripPrefix(QStringLiteral("GetObjectList"), u"GetObjectList"), "");
    // Case counts: a lower-case spelling is not the command.
    EXPECT_FALSE(StartsWith(u"GetObjectList", u"getobjectlist"));
    // A text shorter than the command never matches, even when it is the start of the command.
    EXPECT_FALSE(StartsWith(u"GetObjectList", u"GetObject"));
    EXPECT_TRUE(StartsWith(u"ZSnd=", u"ZSnd=00A1"));
}

TEST(LinkGrammar, SplitParams)
{
    // Splitting never drops a field, so n separators give n+1 fields. An empty text is therefore
    // one empty field, and ";;;" is four.
    const std::pair<QString, QStringList> cases[] = {
        {"", {""}},
        {"abc", {"abc"}},
        {"a;b", {"a", "b"}},
        {"a;;b", {"a", "", "b"}},
        {"a;", {"a", ""}},
        {";", {"", ""}},
        {";;;", {"", "", "", ""}},
        {"COM1;7;0;0;3;2", {"COM1", "7", "0", "0", "3", "2"}},
    };
    for (const auto& [text, fields] : cases)
        EXPECT_EQ(SplitParams(text), fields) << text.toStdString();
}

TEST(LinkGrammar, NumberFieldsTakeTheirDefaultUnlessDecimal)
{
    // Of fields 0 to 10, only 0, 1 and 10 are plain decimals. The others fall back to the default
    // 42: an empty field, letters, trailing letters, a plus sign, a leading space, hexadecimal in
    // two notations, and a number too large for an int.
    const TParamArray fields = SplitParams(QStringLiteral("120;-5;;abc;12a;+7; 8;0x10;$10;99999999999;0"));
    const std::pair<int, int> cases[] = {
        {0, 120}, {1, -5}, {2, 42}, {3, 42}, {4, 42}, {5, 42}, {6, 42}, {7, 42}, {8, 42}, {9, 42}, {10, 0},
        {11, 42}, // missing field
        {-1, 42},
    };
    for (const auto& [index, value] : cases)
        EXPECT_EQ(ParamInt(fields, index, 42), value) << "field " << index;
}

TEST(LinkGrammar, ZFieldsRoundTrip)
{
    // FormatZFields writes the object number as four upper-case hex digits and each byte as two.
    // So 0x00A1 with four bytes is 4 + 8 = 12 characters, and no bytes leaves the four digits
    // alone.
    const std::vector<std::uint8_t> bytes = {0x07, 0x01, 0x00, 0xAB};
    EXPECT_EQ(FormatZFields(0x00A1, bytes), "00A1070100AB");
    EXPECT_EQ(FormatZFields(0xFFFF, {}), "FFFF");

    // Parsing accepts lower-case digits and keeps the object number's text exactly as written,
    // while the bytes are compared as numbers.
    const auto parsed = ParseZFields(u"00a1070100ab");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->ObjectNumber, "00a1");
    EXPECT_EQ(parsed->Bytes, codec::TByteArray(bytes.begin(), bytes.end()));

    // Four object digits with nothing after them are a valid line with no bytes.
    const auto empty = ParseZFields(u"00A1");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->Bytes.empty());

    // Refused: an empty text, fewer than four object digits, a non-hex digit in the object or in
    // the bytes, an odd count of byte digits, and a space.
    for (const char16_t* bad : {u"", u"00A", u"0G01", u"00A1070", u"00A107G1", u"00A1 7"})
        EXPECT_FALSE(ParseZFields(bad)) << QString::fromUtf16(bad).toStdString();
}

TEST(LinkGrammar, SanitizeLineKeepsFieldsFromEndingOrInjectingLines)
{
    // A final CR LF is dropped, and every other CR, LF or NUL becomes one space. A field can thus
    // neither end the line early nor start a second command, such as AllSettings, on the same
    // line.
    const std::pair<QString, QString> cases[] = {
        {"EventsMmo.Lines.Add=abc\r\n", "EventsMmo.Lines.Add=abc"},
        {"AddObject=1;IMEI\r\nAllSettings=evil\r\n", "AddObject=1;IMEI  AllSettings=evil"},
        {QString("Msg=a") + QChar(0) + "b\n", "Msg=a b "},
        {"Msg=x\r", "Msg=x "},
        {"", ""},
    };
    for (const auto& [line, sanitized] : cases)
        EXPECT_EQ(SanitizeLine(line), sanitized) << line.toStdString();
}

// The engine's refusal of a second configurator window is a box's text that the window also
// reads the object from; no other text passes for it.
TEST(LinkGrammar, ARefusedConfigurationNamesItsObject)
{
    // The same pair of functions formats and parses this text. The parser takes only the exact
    // sentence with four upper-case hex digits and the closing full stop.
    EXPECT_EQ(linkfields::ConfiguredElsewhereText("00A1"), "Object 00A1 is being configured from another window.");
    const struct {
        const char* text;
        std::optional<QString> object;
    } cases[] = {
        {"Object 00A1 is being configured from another window.", QStringLiteral("00A1")},
        {"Object FFFF is being configured from another window.", QStringLiteral("FFFF")},
        {"Object 00a1 is being configured from another window.", std::nullopt}, // the engine writes upper case
        {"Object 0A1 is being configured from another window.", std::nullopt},
        {"Object 00G1 is being configured from another window.", std::nullopt},
        {"Object 00A1 is being configured from another window", std::nullopt},
        {"Cannot start external TCP !!!", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(linkfields::ConfiguredElsewhereObject(QString::fromLatin1(c.text)), c.object) << c.text;
}

} // namespace
} // namespace tarvo::link

namespace tarvo::link {
namespace {

TEST(LinkGrammar, DeviceListenersLineRoundTripsAndRefusesWhatIsNoState)
{
    // The TCP and UDP listener states plus a free text. The text holds a ";" that would otherwise
    // split the line's fields.
    const TDeviceListenersState state{{true, 8766, TListenersRunning::Partly},
                                      {false, 9000, TListenersRunning::Off},
                                      "TCP port 8766: listening on 127.0.0.1; not on 10.0.0.5 (Address already in use)"};
    const QString line = FormatDeviceListeners(state);
    ASSERT_TRUE(line.startsWith("DeviceListeners="));
    const auto back = ParseDeviceListeners(line.mid(QStringLiteral("DeviceListeners=").size()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->TCP, state.TCP);
    EXPECT_EQ(back->UDP, state.UDP);
    // Formatting turns each ";" of the text into ",", so the round trip gives back the text with
    // that one change.
    EXPECT_EQ(back->Text, "TCP port 8766: listening on 127.0.0.1, not on 10.0.0.5 (Address already in use)")
        << "the text cannot split the line's fields";

    // An accepted line has seven fields, each listener's three and then the text, as in
    // "1;8766;2;0;9000;0;x". Each refused list changes one thing: no fields, too few fields, a
    // flag of 2, port 0, a running state of 3, port 70000, or a port that is not a number.
    for (const char* fields : {"", "1;8766;2;0;9000", "2;8766;2;0;9000;0;x", "1;0;2;0;9000;0;x", "1;8766;3;0;9000;0;x",
                               "1;8766;2;0;70000;0;x", "1;abc;2;0;9000;0;x"}) {
        SCOPED_TRACE(fields);
        EXPECT_FALSE(ParseDeviceListeners(fields));
    }
}

// Status panel 3 carries the station's state in the engine's words; a window reads it back
// in its own, and a text it does not know says nothing of the station.
TEST(LinkGrammar, TheStationsStateRoundTripsThroughPanel3)
{
    // The caller supplies both words, so writing the panel and reading it back use the same pair.
    const QString active = "Active", inactive = "Inactive";
    for (const TStationState state : {TStationState::Off, TStationState::Away, TStationState::Connected})
        EXPECT_EQ(StationStateOf(StationPanelText(state, active, inactive), active, inactive), state);
    // Away is the active word followed by exactly one space.
    EXPECT_EQ(StationPanelText(TStationState::Away, active, inactive), "Active ");
    // StationStateOf matches whole texts only. An empty text, a second trailing space, a leading
    // space or any other panel text reads as Unknown.
    for (const QString& unknown : {QString(), QString("Active  "), QString(" Active"), QString("External TCP status:")})
        EXPECT_EQ(StationStateOf(unknown, active, inactive), TStationState::Unknown) << unknown.toStdString();
}

} // namespace
} // namespace tarvo::link
