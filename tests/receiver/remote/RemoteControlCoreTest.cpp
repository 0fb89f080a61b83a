/*
 * Tests the functions the remote-control window is built on: reading reply lines and device
 * answers, the signal level text, the command lines it sends, date parsing, which buttons are
 * enabled, the operation timeout and the lookup tables. Language texts come through Key, so each
 * expected string shows which key was used.
 */
#include "receiver/remote/RemoteControlCore.h"

#include <gtest/gtest.h>

namespace tarvo::receiver {
namespace {

// Language texts shown as their keys in brackets, so every test sees which key was used.
QString Key(const QString& key)
{
    // A key "dbm" becomes "[dbm]", which makes the chosen text visible in the expected values.
    return "[" + key + "]";
}

TEST(RemoteControlCore, RepliesForTheWindow)
{
    struct TCase {
        const char* what;
        QString line;
        std::optional<QString> command;
    };
    // A reply counts only when its object number matches the given one. A fourth field is joined
    // after "|" with blanks turned to "_", and any later fields are dropped.
    const TCase cases[] = {
        {"three fields", "RCTRL;0001;GET_TARVO_TIME", QString("GET_TARVO_TIME")},
        {"the fourth field after |, blanks as _", "RCTRL;0001;GET_TARVO_TIME;2026/12/13 14:05:09",
         QString("GET_TARVO_TIME|2026/12/13_14:05:09")},
        {"fields after the fourth are dropped", "RCTRL;0001;IS_CONNECTED;YES;more", QString("IS_CONNECTED|YES")},
        {"hexadecimal object number", "RCTRL;00a1;IS_CONNECTED;YES", std::nullopt},
        {"another object", "RCTRL;0002;IS_CONNECTED;YES", std::nullopt},
        {"too few fields", "RCTRL;0001", std::nullopt},
        {"an empty reply of the codec", "RCTRL;0001;", QString("")},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(RemoteReplyCommand(c.line, 1), c.command) << c.what;
    // The object number is read as hexadecimal: "00a1" matches 0xA1, which is why it did not match
    // 1 above.
    EXPECT_EQ(RemoteReplyCommand("RCTRL;00a1;IS_CONNECTED;YES", 0xA1), QString("IS_CONNECTED|YES"));
    EXPECT_EQ(RemoteReplyCommand("RCTRL;zz;X", 0), QString("X")) << "a number that is no number reads as 0";
    // The outgoing number is written as four upper-case hexadecimal digits.
    EXPECT_EQ(RemoteControlLine(0xA1, "IS_CONNECTED"), "RCTRL;00A1;IS_CONNECTED");
}

TEST(RemoteControlCore, SignalLevel)
{
    struct TCase {
        int q;
        QString text;
        bool gauge;
    };
    // For q from 2 to 30 the number is -114 + 2q, e.g. 15 gives -84; 0, 1 and 31 are set apart,
    // and values outside 0 to 31 give N/A except 99. Only 99 and 100 hide the gauge.
    const TCase cases[] = {
        {0, "-115 [dbmOrLess]", true}, {1, "-111 [dbm]", true},         {2, "-110 [dbm]", true},
        {15, "-84 [dbm]", true},       {30, "-54 [dbm]", true},         {31, "-52 [dbmOrGreater]", true},
        {50, "N/A", true},             {98, "N/A", true},               {99, "[unkOrUndetect]", false},
        {-1, "N/A", true},             {100, "N/A", false},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(SignalLevelText(c.q, Key), c.text) << c.q;
        EXPECT_EQ(SignalGaugeShown(c.q), c.gauge) << c.q;
    }
}

TEST(RemoteControlCore, DeviceInfoAnswer)
{
    // The unknown name X is skipped, and the later "zone_count" does not match, so ZoneCount keeps
    // 8.
    const TDeviceInfoAnswer full =
        ReadDeviceInfoAnswer("ZONE_COUNT:8,OUTPUT_COUNT:2,IMEI:356938035643809,FIRMWARE_VERSION:1.22,X:1,"
                             "zone_count:9,BOOT_VERSION:0.3,",
                             "[unknown]");
    EXPECT_EQ(full.ZoneCount, 8) << "names compare with regard to case";
    EXPECT_EQ(full.OutputCount, 2);
    EXPECT_EQ(full.Imei, QString("356938035643809"));
    EXPECT_EQ(full.FirmwareVersion, QString("1.22"));
    EXPECT_EQ(full.BootVersion, "0.3");
    EXPECT_TRUE(full.Error.isEmpty());

    // OUTPUT_COUNT "two" is no number: the text is kept, reading stops there, and BootVersion
    // falls back to the given default.
    const TDeviceInfoAnswer bad = ReadDeviceInfoAnswer("IMEI:1,OUTPUT_COUNT:two,FIRMWARE_VERSION:1.22", "[unknown]");
    EXPECT_EQ(bad.Imei, QString("1")) << "what was read before stays";
    EXPECT_EQ(bad.OutputCountText, QString("two"));
    EXPECT_FALSE(bad.OutputCount);
    EXPECT_FALSE(bad.FirmwareVersion) << "reading ends at the bad count";
    EXPECT_EQ(bad.BootVersion, "[unknown]");
    EXPECT_TRUE(bad.Error.contains("two"));
}

TEST(RemoteControlCore, StatusAnswer)
{
    const auto answer =
        ReadDeviceStatusAnswer("x,y,0192,0,1,1090,3,15,5,00,FF,13,77,2013/10/31_12:00:05", 2, Key);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->Error.isEmpty()) << answer->Error.toStdString();
    ASSERT_EQ(answer->Zones->size(), 4u);
    const auto& zones = *answer->Zones;
    EXPECT_EQ(zones[0].Name, "[zone] 1");
    EXPECT_EQ(zones[1].StatusVerbose, "[zoneStatusDesc1]");
    // A zone with state 9 is hidden from the list but still counts in the bypass command.
    EXPECT_FALSE(zones[2].Shown()) << "zone 3 has state 9";
    EXPECT_TRUE(zones[3].Bypassed) << "state 2 is bypassed";
    // The bypass command has one digit per zone, and only zone 4, with state 2, is set.
    EXPECT_EQ(BypassZonesCommand(zones), "SET_BYPASS_ZONES;0001") << "hidden zones are sent too";
    EXPECT_EQ(answer->Battery, QString("[restore]"));
    EXPECT_EQ(answer->Power, QString("[alarm]"));
    ASSERT_EQ(answer->Outputs->size(), 2u) << "no more rows than the output count";
    EXPECT_TRUE((*answer->Outputs)[0].Value);
    EXPECT_FALSE((*answer->Outputs)[1].Value);
    EXPECT_EQ((*answer->Outputs)[1].ValueVerbose, "[outputStatusDesc0]");
    EXPECT_EQ(answer->SystemState, QString("DisARM"));
    EXPECT_EQ(answer->Signal, 15);
    EXPECT_EQ(answer->Flags, 5);
    ASSERT_EQ(answer->Pgm.size(), 4u);
    EXPECT_EQ(answer->Pgm[0], QString("Bell"));
    EXPECT_EQ(answer->Pgm[1], QString("Disabled"));
    EXPECT_EQ(answer->Pgm[2], QString("FIRE_PGM"));
    EXPECT_FALSE(answer->Pgm[3]) << "an unknown code leaves the text";
    // The "_" in the device date is shown as a blank.
    EXPECT_EQ(answer->DeviceDateText, QString("2013/10/31 12:00:05"));
    EXPECT_EQ(answer->DeviceTime, QDateTime(QDate(2013, 10, 31), QTime(12, 0, 5)));

    // The system state is the seventh field: 3 reads as "DisARM", while 20 lies past the 20 names
    // at 0 to 19 and gives the unknown text.
    EXPECT_EQ(ReadDeviceStatusAnswer("x,y,0,0,0,0,3,15,5,00,FF,13,77,2013/10/31_12:00:05", 0, Key)->SystemState,
              QString("DisARM"));
    EXPECT_EQ(ReadDeviceStatusAnswer("x,y,0,0,0,0,20,15,5,00,FF,13,77,2013/10/31_12:00:05", 0, Key)->SystemState,
              QString("[unknownSystemStatus]"));
}

TEST(RemoteControlCore, StatusAnswerEndsAtTheFirstBadField)
{
    struct TCase {
        const char* what;
        QString text;
        bool zones, outputs, systemState, signal, flags, deviceDate, deviceTime;
    };
    // Each row lists which parts were read before the bad field; the parts from the bad field on
    // stay empty.
    const TCase cases[] = {
        {"a zone state that is no digit", "x,y,01a,0,0,11,3,15,5,00,00,00,00,2013/10/31_12:00:05", true, false, false,
         false, false, false, false},
        {"a system state that is no number", "x,y,01,0,0,11,z,15,5,00,00,00,00,2013/10/31_12:00:05", true, true, false,
         false, false, false, false},
        {"a signal that is no number", "x,y,01,0,0,11,3,q,5,00,00,00,00,2013/10/31_12:00:05", true, true, true, false,
         false, false, false},
        {"flags that are no number", "x,y,01,0,0,11,3,15,f,00,00,00,00,2013/10/31_12:00:05", true, true, true, true,
         false, false, false},
        {"a device clock that cannot be read", "x,y,01,0,0,11,3,15,5,00,00,00,00,2013/13/31_12:00:05", true, true,
         true, true, true, true, false},
    };
    for (const TCase& c : cases) {
        const auto answer = ReadDeviceStatusAnswer(c.text, 2, Key);
        ASSERT_TRUE(answer) << c.what;
        EXPECT_FALSE(answer->Error.isEmpty()) << c.what;
        EXPECT_EQ(answer->Zones.has_value(), c.zones) << c.what;
        EXPECT_EQ(answer->Outputs.has_value(), c.outputs) << c.what;
        EXPECT_EQ(answer->SystemState.has_value(), c.systemState) << c.what;
        EXPECT_EQ(answer->Signal.has_value(), c.signal) << c.what;
        EXPECT_EQ(answer->Flags.has_value(), c.flags) << c.what;
        EXPECT_EQ(answer->DeviceDateText.has_value(), c.deviceDate) << c.what;
        EXPECT_EQ(answer->DeviceTime.has_value(), c.deviceTime) << c.what;
    }
    // Two zone digits come before the "a", so two zones are kept.
    EXPECT_EQ(ReadDeviceStatusAnswer("x,y,01a,0,0,11,3,15,5,00,00,00,00,d", 2, Key)->Zones->size(), 2u)
        << "the zones before the bad one stay";
    EXPECT_FALSE(ReadDeviceStatusAnswer("", 2, Key)) << "an empty answer is ignored";
    // An answer with fewer than 14 fields is not read at all.
    EXPECT_FALSE(ReadDeviceStatusAnswer("x,y,0,0,0,0,3,15,5,00,00,00,00", 2, Key)) << "13 fields are ignored";
}

TEST(RemoteControlCore, LinesTheWindowSends)
{
    std::vector<TOutputRow> outputs = {
        {"o1", true, "", 0, false, "1"}, {"o2", false, "", 1, true, "0"}, {"o3", true, "", 2, true, "0"},
        {"o4", true, "", 3, true, "9"}};
    // Only o3 and o4 are sent, each as index:value followed by a comma; o4's value "9" goes out as
    // 1.
    EXPECT_EQ(OutputStatusCommand(outputs), "SET_OUTPUT_STATUS;2:0,3:1,") << "shown and modified only";
    EXPECT_EQ(OutputStatusCommand({}), "SET_OUTPUT_STATUS;");

    const QDateTime now(QDate(2013, 10, 31), QTime(9, 8, 7));
    EXPECT_EQ(SetTimeToPcCommand(now), "SET_TIME;DATE:2013/10/31;TIME:09:08:07");
    EXPECT_EQ(SetTimeChosenCommand(std::nullopt, QTime(12, 0, 0)), "SET_TIME;TIME:12:00:00");
    EXPECT_EQ(SetTimeChosenCommand(QDate(2013, 10, 31), QTime(12, 0, 0)), "SET_TIME;DATE:2013/10/31;TIME:12:00:00");
    // Without a time, the date is followed by a bare ";".
    EXPECT_EQ(SetTimeChosenCommand(QDate(2013, 10, 31), std::nullopt), "SET_TIME;DATE:2013/10/31;");
    EXPECT_EQ(kSetTimeToReceiver, "SET_TIME;TARVO_DATE_TIME");
}

TEST(RemoteControlCore, DateTimes)
{
    EXPECT_EQ(ReadRemoteDateTime("2026/12/13_14:05:09"), QDateTime(QDate(2026, 12, 13), QTime(14, 5, 9)));
    // "." also separates the date, a blank may replace "_", and the seconds may be left out.
    EXPECT_EQ(ReadRemoteDateTime("2026.1.3 4:05"), QDateTime(QDate(2026, 1, 3), QTime(4, 5)));
    EXPECT_FALSE(ReadRemoteDateTime("2026/12/13"));
    // An impossible day such as 30 February is refused, as is a date without a time.
    EXPECT_FALSE(ReadRemoteDateTime("2026/02/30 10:00:00"));
    EXPECT_FALSE(ReadRemoteDateTime(""));
    // ClockText writes dots and pads every part to two digits.
    EXPECT_EQ(ClockText(QDateTime(QDate(2026, 1, 3), QTime(4, 5, 6))), "2026.01.03 04:05:06");
}

TEST(RemoteControlCore, WhatIsEnabled)
{
    TRemoteMarks none;
    TRemoteMarks all{true, true, true, true, true, true, true};
    struct TCase {
        const char* what;
        bool online;
        TRemoteMarks marks;
        TRemotePage down;
        TRemoteEnables expected;
    };
    // Each expected row has ten flags; offline every flag is off, even with all marks and a page
    // down.
    const TCase cases[] = {
        {"offline: nothing", false, all, TRemotePage::ZoneBypass, {}},
        {"online, no marks: the information button only", true, none, TRemotePage::None,
         {true, false, false, false, false, false, false, false, false, false}},
        {"information page: restart", true, none, TRemotePage::DeviceInfo,
         {true, false, false, false, false, true, false, false, false, false}},
        {"zone page with changes", true, all, TRemotePage::ZoneBypass,
         {true, true, true, true, true, false, true, true, false, true}},
        {"output page with changes", true, all, TRemotePage::OutputStatus,
         {true, true, true, true, true, false, false, false, true, true}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(RemoteEnables(c.online, c.marks, c.down), c.expected) << c.what;
}

TEST(RemoteControlCore, OperationTimeOutExpiresOnTheEleventhTick)
{
    TOperationTimeout timeout;
    timeout.Start();
    for (int tick = 1; tick <= 10; ++tick)
        EXPECT_FALSE(timeout.Tick()) << tick;
    EXPECT_FALSE(timeout.Pending()) << "counted down";
    EXPECT_TRUE(timeout.Tick());
    timeout.Start();
    // Stop right after Start leaves nothing pending.
    timeout.Stop();
    EXPECT_FALSE(timeout.Pending());
}

TEST(RemoteControlCore, Tables)
{
    EXPECT_EQ(SystemStates().size(), 20u);
    EXPECT_EQ(SystemStateName(19), QString("STAY_waiting_prepare"));
    EXPECT_FALSE(SystemStateName(20));
    EXPECT_EQ(PgmTypes().size(), 15u);
    EXPECT_EQ(PgmTypeName("13"), QString("FIRE_PGM"));
    // PGM codes match as exact strings, so "ff" fails where "FF" matched in the status answer.
    EXPECT_FALSE(PgmTypeName("ff")) << "codes match exactly";
}

} // namespace
} // namespace tarvo::receiver
