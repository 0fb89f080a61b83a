// The options dialog's rules without widgets: the lines OK sends from the controls' values,
// the checks that keep a value off the link, the listener boxes at the close and the
// options password change.
#include "receiver/options/OptionsCore.h"

#include "link/OptionsPassword.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarvo::receiver {
namespace {

using link::TInternalEvent;

// Turns an internal event into its slot in the per-event arrays, EventCodes and EventEnabled.
constexpr std::size_t Index(TInternalEvent e)
{
    return static_cast<std::size_t>(e);
}

// The controls as an operator leaves them: every value OK sends differs from its default.
TOptionsValues EditedValues()
{
    // The second argument false leaves StartWithDesktop off. Compare the opening test, where true
    // turns it on.
    TOptionsValues v = OptionsValuesOf(TGuiSettings{}, false);
    v.GPRSLastSignal = 600;
    v.GSMLastSignal = 900;
    v.GPRSRecoveryCount = 3;
    v.GSMRecoveryCount = 4;
    v.ExternalTCPHost = QStringLiteral("10.0.0.7");
    v.ExternalTCPPort = QStringLiteral("9100");
    v.COMHearbitSeconds = 0;
    v.PingTimeMultiplier = 0;
    v.PingTimeError = 30;
    v.CloseConnections = true;
    v.DataPassword = QStringLiteral("654321");
    // Entered with blanks, as the dialog's mask shows it. OK sends it as E11122333 in field 12.
    v.EventCodes[Index(TInternalEvent::ConfigMode)] = QStringLiteral("E 111 22 333");
    v.EventEnabled[Index(TInternalEvent::GSMmodemOffline)] = false;
    v.RemoveAllObjectsOnStart = true;
    v.TCPHearbitSeconds = 5;
    v.GSMPingTimeMultiplier = 5;
    v.GSMPingTimeError = 40;
    // OK stores Receiver and Line in hex ("1A", "C") and Object in decimal: 0x1F goes out as "31".
    v.ReceiverNr = 0x1A;
    v.LineNr = 0xC;
    v.ObjectNr = 0x1F;
    v.Sounds = {true, QStringLiteral("fire.wav"), true, 7, false, QStringLiteral("tcp.wav"), true, 9};
    return v;
}

TEST(OptionsCore, OkSendsTheControlsValues)
{
    const TGuiSettings sent = SettingsOfOptions(EditedValues(), TGuiSettings{});
    // Worked fields: multiplier 0 goes out as "1" in field 8. COM heartbeat 0 gives "0;0" in
    // fields 6–7. TCP heartbeat 5 s gives "5000;1" in fields 25–26. The disabled GSMmodemOffline
    // switch is the 9th character of field 17, "111111110111".
    EXPECT_EQ(link::SetSettingsFields(sent).join(';'),
              "600;900;3;4;10.0.0.7;9100;0;0;1;30;1;654321;E11122333;E76200000;R76200000;E75200000;R75200000;"
              "111111110111;E00000000;R00000000;E00000000;R00000000;R75599000;1;0;5000;1;E35000000;R35000000;5;40");
    // The alarms restart: the COM sound repeats and is not pending, its counter at the
    // interval; the TCP sound is off and pending.
    EXPECT_EQ(link::SoundFields(sent.Settings.Sounds, sent.SoundState).join(';'), "1;fire.wav;1;7;0;7;0;0;tcp.wav;1;9;0;1");
    // The sound state sent is always the restarted state computed from the sounds being sent. Any
    // earlier pending or counter state is dropped.
    EXPECT_EQ(sent.SoundState, link::RestartedAlarmsFromWindow(sent.Settings.Sounds));
    const auto& ids = sent.Settings.Identifiers;
    EXPECT_EQ(QStringList({ids.ReceiverNr, ids.LineNr, ids.ObjectNr}), QStringList({"1A", "C", "31"}));
}

TEST(OptionsCore, FieldRules)
{
    struct Case {
        const char* what;
        void (*edit)(TOptionsValues&);
        int field; // of "SetSettings"
        const char* expected;
    };
    // The field indexes count from 0 in the list SetSettingsFields returns. A heartbeat of 0
    // seconds sends both its interval and its switch as 0; 5 seconds sends 5000 ms and switch 1.
    const std::vector<Case> cases = {
        {"GPRS multiplier 0 means 1", [](TOptionsValues& v) { v.PingTimeMultiplier = 0; }, 8, "1"},
        {"GPRS multiplier kept", [](TOptionsValues& v) { v.PingTimeMultiplier = 3; }, 8, "3"},
        {"GSM multiplier 0 means 1", [](TOptionsValues& v) { v.GSMPingTimeMultiplier = 0; }, 29, "1"},
        {"COM heartbeat 0: interval", [](TOptionsValues& v) { v.COMHearbitSeconds = 0; }, 6, "0"},
        {"COM heartbeat 0: switched off", [](TOptionsValues& v) { v.COMHearbitSeconds = 0; }, 7, "0"},
        {"COM heartbeat 5: milliseconds", [](TOptionsValues& v) { v.COMHearbitSeconds = 5; }, 6, "5000"},
        {"COM heartbeat 5: switched on", [](TOptionsValues& v) { v.COMHearbitSeconds = 5; }, 7, "1"},
        {"TCP heartbeat 0: interval", [](TOptionsValues& v) { v.TCPHearbitSeconds = 0; }, 25, "0"},
        {"TCP heartbeat 0: switched off", [](TOptionsValues& v) { v.TCPHearbitSeconds = 0; }, 26, "0"},
        {"TCP heartbeat 5: milliseconds", [](TOptionsValues& v) { v.TCPHearbitSeconds = 5; }, 25, "5000"},
        {"TCP heartbeat 5: switched on", [](TOptionsValues& v) { v.TCPHearbitSeconds = 5; }, 26, "1"},
        {"codes travel without blanks",
         [](TOptionsValues& v) { v.EventCodes[Index(TInternalEvent::ConnectionTrouble)] = "R 0AB 12 F00"; }, 27,
         "R0AB12F00"},
        {"switch 12 is the last character",
         [](TOptionsValues& v) { v.EventEnabled[Index(TInternalEvent::ConnectionRestore)] = false; }, 17,
         "111111111110"},
        {"an empty port edit is 0", [](TOptionsValues& v) { v.ExternalTCPPort = ""; }, 5, "0"},
    };
    for (const Case& c : cases) {
        // Each case starts from the defaults, so only its one edit differs from the base.
        TOptionsValues v = OptionsValuesOf(TGuiSettings{}, false);
        c.edit(v);
        const QStringList fields = link::SetSettingsFields(SettingsOfOptions(v, TGuiSettings{}));
        // The size is checked with ASSERT before c.field indexes into the list.
        ASSERT_EQ(fields.size(), 31) << c.what;
        EXPECT_EQ(fields[c.field], c.expected) << c.what;
    }
}

TEST(OptionsCore, TheDialogOpensWithTheCopysValues)
{
    TGuiSettings copy;
    // The identifiers arrive as strings: "ff" is read as hex, "3" as hex, and "31" as a decimal
    // number.
    copy.Settings.Identifiers = {"ff", "3", "31", "P", {}, {}, {}, {}, {}, {}};
    copy.Settings.MessageReceiving.EventCode(TInternalEvent::GSMdeviceMode) = "R75599000";
    copy.Settings.ExternalCOM.HeartbeatIntervalMs = 7500;
    copy.Settings.ExternalTCP.Reconnect = true;
    // Heartbeat 7500 ms opens as 7 whole seconds, cut rather than rounded. The event code is split
    // into groups of 1, 3, 2 and 3 characters for the mask.
    TOptionsValues v = OptionsValuesOf(copy, true);
    EXPECT_EQ(v.ReceiverNr, 0xFF);
    EXPECT_EQ(v.LineNr, 3);
    EXPECT_EQ(v.ObjectNr, 0x1F) << "stored in decimal";
    EXPECT_EQ(v.EventCodes[Index(TInternalEvent::GSMdeviceMode)], "R 755 99 000");
    EXPECT_EQ(v.COMHearbitSeconds, 7);
    EXPECT_TRUE(v.ExternalTCPStarted) << "the box shows the reconnect flag";
    EXPECT_TRUE(v.StartWithDesktop);

    // A stored value that does not parse ("1F" as decimal, or an empty string) opens as 0 rather
    // than refusing.
    copy.Settings.Identifiers.ObjectNr = "1F"; // no decimal number
    copy.Settings.Identifiers.ReceiverNr = "";
    v = OptionsValuesOf(copy, false);
    EXPECT_EQ(v.ObjectNr, 0);
    EXPECT_EQ(v.ReceiverNr, 0);
    // HexSpinText writes upper-case hex with no leading zeros, so 0xab becomes "AB".
    EXPECT_EQ(HexSpinText(0xab), "AB");
}

TEST(OptionsCore, ValuesALinkLineCannotCarryAreRefused)
{
    struct Case {
        const char* what;
        void (*edit)(TOptionsValues&);
        const char* refusalHolds; // nullptr: accepted
    };
    const std::vector<Case> cases = {
        {"the edited values", [](TOptionsValues&) {}, nullptr},
        {"a fresh installation: no forwarding peer, port 0",
         [](TOptionsValues& v) {
             v.ExternalTCPHost.clear();
             v.ExternalTCPPort = "0";
         },
         nullptr},
        {"a host name", [](TOptionsValues& v) { v.ExternalTCPHost = "monitoring.example.org"; }, nullptr},
        {"a host with a field separator", [](TOptionsValues& v) { v.ExternalTCPHost = "10.0.0.7;1"; }, "external TCP host"},
        {"a host that is no name", [](TOptionsValues& v) { v.ExternalTCPHost = "monitoring centre"; }, "external TCP host"},
        {"a peer on port 0", [](TOptionsValues& v) { v.ExternalTCPPort = "0"; }, "external TCP port"},
        {"a port above 65535", [](TOptionsValues& v) { v.ExternalTCPPort = "70000"; }, "external TCP port"},
        {"a data password with a separator", [](TOptionsValues& v) { v.DataPassword = "12;456"; }, "data password"},
        {"a sound file with a line break", [](TOptionsValues& v) { v.Sounds.COMSoundFileName = "a\nb.wav"; }, "COM sound file"},
        {"a sound file elsewhere", [](TOptionsValues& v) { v.Sounds.TCPSoundFileName = "/tmp/x.wav"; }, "TCP sound file"},
        {"an unfinished event code",
         [](TOptionsValues& v) { v.EventCodes[Index(TInternalEvent::ConfigMode)] = "E 12  00 000"; }, "ConfigModeEvent"},
        {"a qualifier other than E or R",
         [](TOptionsValues& v) { v.EventCodes[Index(TInternalEvent::GSMmodemOnline)] = "X 123 00 000"; },
         "GSMmodemOnlineEvent"},
    };
    for (const Case& c : cases) {
        // Each case starts from values that the first case proves are accepted, so any refusal
        // comes from that case's own edit.
        TOptionsValues v = EditedValues();
        c.edit(v);
        const auto refusal = RefusalOfOptions(v, TGuiSettings{});
        if (!c.refusalHolds) {
            EXPECT_FALSE(refusal) << c.what << ": " << refusal.value_or("").toStdString();
        } else {
            ASSERT_TRUE(refusal) << c.what;
            // The refusal must contain the name of the offending field. For an event code that is
            // the event's key, such as "ConfigModeEvent".
            EXPECT_TRUE(refusal->contains(QLatin1String(c.refusalHolds))) << c.what << ": " << refusal->toStdString();
        }
    }
    // The data password must be exactly six characters: five and seven are both refused.
    EXPECT_FALSE(DataPasswordLengthRight("12345"));
    EXPECT_TRUE(DataPasswordLengthRight("123456"));
    EXPECT_FALSE(DataPasswordLengthRight("1234567"));
}

// The window's copy as the dialog opens in these cases: the receiver's identifiers, a COM
// heartbeat of 1.5 s (which the dialog can show in whole seconds only) and a data password.
TGuiSettings OpeningCopy()
{
    TGuiSettings copy;
    copy.Settings.Identifiers.ReceiverNr = "06";
    copy.Settings.Identifiers.LineNr = "1";
    copy.Settings.Identifiers.ObjectNr = "31";
    // 1500 ms opens as 1 s. If OK sent the shown value, 500 ms would be lost, and the "nobody
    // touched" case checks that 1500 survives.
    copy.Settings.ExternalCOM.HeartbeatIntervalMs = 1500;
    copy.COMHearbitEnabled = true;
    copy.Settings.MessageReceiving.Password = "907518";
    copy.Settings.TCPInfo.Port = copy.Settings.UDPInfo.Port = 8766;
    copy.Settings.TCPInfo.Started = copy.Settings.UDPInfo.Started = true;
    return copy;
}

// OK sends what the operator changed over what the receiver has when OK is pressed, so a
// change made elsewhere while the dialog was open stays; a value both changed, to other
// values, is a conflict, which the operator settles: Yes sends theirs, No keeps the
// receiver's (the operator's other changes go all the same).
TEST(OptionsCore, OkSendsTheOperatorsChangesOverTheReceiversSettingsNow)
{
    using E = TInternalEvent;
    // Each case applies one change "elsewhere" to the receiver's copy and one edit by the operator
    // to the shown values. It then checks the conflicts found and the settings that result from
    // Yes and from No.
    struct Case {
        const char* what;
        void (*elsewhere)(TGuiSettings&); // another window, or a restart of the receiver
        void (*edit)(TOptionsValues&);    // the operator
        std::vector<TOptionsConflict> conflicts;
        // What the copy sent holds, with Yes and with No.
        std::function<void(const TGuiSettings& yes, const TGuiSettings& no)> check;
    };
    const auto ids = [](const TGuiSettings& c) {
        const auto& i = c.Settings.Identifiers;
        return QStringList{i.ReceiverNr, i.LineNr, i.ObjectNr};
    };
    const std::vector<Case> cases = {
        {"another window set Receiver 5, the operator changed Line only",
         [](TGuiSettings& c) { c.Settings.Identifiers.ReceiverNr = "5"; }, [](TOptionsValues& v) { v.LineNr = 3; }, {},
         [&](const TGuiSettings& yes, const TGuiSettings&) { EXPECT_EQ(ids(yes), QStringList({"5", "3", "31"})); }},
        {"both set Receiver, to other values",
         [](TGuiSettings& c) { c.Settings.Identifiers.ReceiverNr = "5"; }, [](TOptionsValues& v) { v.ReceiverNr = 7; },
         {{"Receiver", "7", "5"}},
         [&](const TGuiSettings& yes, const TGuiSettings& no) {
             EXPECT_EQ(ids(yes), QStringList({"7", "1", "31"}));
             EXPECT_EQ(ids(no), QStringList({"5", "1", "31"}));
         }},
        {"both set Receiver to the same value", [](TGuiSettings& c) { c.Settings.Identifiers.ReceiverNr = "7"; },
         [](TOptionsValues& v) { v.ReceiverNr = 7; }, {},
         [&](const TGuiSettings& yes, const TGuiSettings&) { EXPECT_EQ(ids(yes), QStringList({"7", "1", "31"})); }},
        {"the receiver came back with another count, the operator changed another",
         [](TGuiSettings& c) { c.Settings.MessageReceiving.GPRSRecoveryCount = 9; },
         [](TOptionsValues& v) { v.GSMRecoveryCount = 4; }, {},
         [](const TGuiSettings& yes, const TGuiSettings&) {
             EXPECT_EQ(yes.Settings.MessageReceiving.GPRSRecoveryCount, 9);
             EXPECT_EQ(yes.Settings.MessageReceiving.GSMRecoveryCount, 4);
         }},
        {"a value nobody touched is sent as the receiver has it, not as shown",
         [](TGuiSettings&) {}, [](TOptionsValues& v) { v.PingTimeError = 30; }, {},
         [](const TGuiSettings& yes, const TGuiSettings&) {
             EXPECT_EQ(yes.Settings.ExternalCOM.HeartbeatIntervalMs, 1500) << "not 1 s";
             EXPECT_EQ(yes.Settings.MessageReceiving.PingTimeError, 30);
         }},
        {"the operator's heartbeat", [](TGuiSettings&) {}, [](TOptionsValues& v) { v.COMHearbitSeconds = 0; }, {},
         [](const TGuiSettings& yes, const TGuiSettings&) {
             EXPECT_EQ(yes.Settings.ExternalCOM.HeartbeatIntervalMs, 0);
             EXPECT_FALSE(yes.COMHearbitEnabled);
         }},
        {"an event code and its switch changed both ways",
         [](TGuiSettings& c) {
             c.Settings.MessageReceiving.EventCode(E::GPRSdeviceLost) = "E11100000";
             c.Settings.MessageReceiving.Enabled(E::GPRSdeviceLost) = false;
         },
         [](TOptionsValues& v) {
             v.EventCodes[Index(E::GPRSdeviceLost)] = "R 222 00 000";
             v.EventEnabled[Index(E::GPRSdeviceLost)] = false;
         },
         {{"GPRS device lost event code", "R 222 00 000", "E 111 00 000"}},
         [](const TGuiSettings& yes, const TGuiSettings& no) {
             EXPECT_EQ(link::SetSettingsFields(yes)[13], "R22200000");
             EXPECT_EQ(link::SetSettingsFields(no)[13], "E11100000");
             EXPECT_EQ(link::SetSettingsFields(no)[17][0], '0') << "switched off on both sides: no conflict";
         }},
        {"the data password is named, never shown",
         [](TGuiSettings& c) { c.Settings.MessageReceiving.Password = "111111"; },
         [](TOptionsValues& v) { v.DataPassword = "222222"; }, {{"Data password", "", ""}},
         [](const TGuiSettings& yes, const TGuiSettings& no) {
             EXPECT_EQ(yes.Settings.MessageReceiving.Password, "222222");
             EXPECT_EQ(no.Settings.MessageReceiving.Password, "111111");
         }},
        {"a sound setting changed elsewhere, the operator changed another",
         [](TGuiSettings& c) { c.Settings.Sounds.COMRepeatSound = false; },
         [](TOptionsValues& v) { v.Sounds.TCPSoundEnabled = false; }, {},
         [](const TGuiSettings& yes, const TGuiSettings&) {
             EXPECT_FALSE(yes.Settings.Sounds.COMRepeatSound);
             EXPECT_FALSE(yes.Settings.Sounds.TCPSoundEnabled);
             EXPECT_TRUE(yes.SoundState.ComSoundPending) << "the sound state restarts from what is sent";
         }},
        {"a fresh receiver without a line number: it goes as shown, the others as they are",
         [](TGuiSettings& c) { c.Settings.Identifiers.LineNr.clear(); }, [](TOptionsValues& v) { v.ObjectNr = 0x20; }, {},
         [&](const TGuiSettings& yes, const TGuiSettings&) { EXPECT_EQ(ids(yes), QStringList({"06", "0", "32"})); }},
        {"the listeners are no part of OK", [](TGuiSettings& c) { c.Settings.UDPInfo.Port = 9000; },
         [](TOptionsValues& v) { v.UDPListenerPort = 9100; }, {},
         [](const TGuiSettings& yes, const TGuiSettings&) { EXPECT_EQ(yes.Settings.UDPInfo.Port, 9000); }},
    };
    for (const Case& c : cases) {
        const TGuiSettings opened = OpeningCopy();
        const TOptionsValues shownAtOpening = OptionsValuesOf(opened, false);
        // The opening record holds the same values twice, built from the copy as it was when the
        // dialog opened. Later edits are compared against it.
        const TOptionsOpening opening{shownAtOpening, shownAtOpening};
        TOptionsValues shown = shownAtOpening;
        c.edit(shown);
        TGuiSettings now = opened;
        c.elsewhere(now);
        const TOptionsValues nowValues = OptionsValuesOf(now, false);
        // Only fields changed on both sides, to different values, are listed. Each entry gives the
        // field name, the operator's value and the receiver's value now, in that order.
        EXPECT_EQ(OptionsConflicts(TOptionsFieldGroup::SentByOk, opening, shown, nowValues), c.conflicts) << c.what;
        // The last argument false gives the operator's value wherever there is a conflict (Yes).
        // True keeps the receiver's value (No). Changes with no conflict are applied either way.
        const TGuiSettings yes = SettingsOfChangedOptions(opening, shown, now, false);
        const TGuiSettings no = SettingsOfChangedOptions(opening, shown, now, true);
        SCOPED_TRACE(c.what);
        c.check(yes, no);
        // Whatever the merge gives for the OK group must pass the same refusal checks against the
        // current copy.
        EXPECT_FALSE(RefusalOfOptions(MergeOptions(TOptionsFieldGroup::SentByOk, opening, shown, nowValues, false), now));
    }
}

// A control shows a stored value within its range only: that it shows it otherwise is no
// change of the operator's, and the receiver's value, changed meanwhile or not, is kept.
TEST(OptionsCore, AValueTheControlCannotShowIsNoChangeOfTheOperators)
{
    TGuiSettings copy = OpeningCopy();
    copy.Settings.MessageReceiving.PingTimeError = 300; // the spin goes to 255
    TOptionsOpening opening{OptionsValuesOf(copy, false), OptionsValuesOf(copy, false)};
    opening.Shown.PingTimeError = 255;
    TOptionsValues shown = opening.Shown;
    copy.Settings.MessageReceiving.PingTimeError = 400; // changed elsewhere meanwhile
    // Shown still equals what was shown at opening, so the operator has made no change. The
    // receiver's 400 is sent, and nothing conflicts.
    EXPECT_TRUE(OptionsConflicts(TOptionsFieldGroup::SentByOk, opening, shown, OptionsValuesOf(copy, false)).empty());
    EXPECT_EQ(SettingsOfChangedOptions(opening, shown, copy, false).Settings.MessageReceiving.PingTimeError, 400);
    // Only a value that differs from what was shown counts as the operator's change. 200 against
    // the receiver's 400 is then a conflict.
    shown.PingTimeError = 200;
    EXPECT_EQ(OptionsConflicts(TOptionsFieldGroup::SentByOk, opening, shown, OptionsValuesOf(copy, false)),
              std::vector<TOptionsConflict>({{"GPRS tolerance", "200", "400"}}));
}

// The close applies the listener boxes the operator changed, over the receiver's listeners
// now; both changed is a conflict the operator settles.
TEST(OptionsCore, TheCloseAppliesTheListenerBoxesTheOperatorChanged)
{
    struct Case {
        const char* what;
        int receiverUdpPort;
        int operatorUdpPort;
        bool operatorTcpStarted;
        std::vector<TOptionsConflict> conflicts;
        int udpYes, udpNo;
        bool tcpStarted;
    };
    // With Yes the operator's UDP port is used, with No the receiver's current one. The TCP box
    // changed by the operator alone applies in both.
    const std::vector<Case> cases = {
        {"nothing changed", 8766, 8766, true, {}, 8766, 8766, true},
        {"changed elsewhere only", 9000, 8766, true, {}, 9000, 9000, true},
        {"the operator's box only", 8766, 8766, false, {}, 8766, 8766, false},
        {"both changed the port", 9000, 9100, true, {{"GPRS UDP server port", "9100", "9000"}}, 9100, 9000, true},
    };
    for (const Case& c : cases) {
        const TGuiSettings opened = OpeningCopy();
        const TOptionsOpening opening{OptionsValuesOf(opened, false), OptionsValuesOf(opened, false)};
        TOptionsValues shown = opening.Shown;
        shown.UDPListenerPort = c.operatorUdpPort;
        shown.TCPListenerStarted = c.operatorTcpStarted;
        TGuiSettings now = opened;
        now.Settings.UDPInfo.Port = c.receiverUdpPort;
        const TOptionsValues nowValues = OptionsValuesOf(now, false);
        EXPECT_EQ(OptionsConflicts(TOptionsFieldGroup::Listeners, opening, shown, nowValues), c.conflicts) << c.what;
        const TOptionsValues yes = MergeOptions(TOptionsFieldGroup::Listeners, opening, shown, nowValues, false);
        const TOptionsValues no = MergeOptions(TOptionsFieldGroup::Listeners, opening, shown, nowValues, true);
        EXPECT_EQ(yes.UDPListenerPort, c.udpYes) << c.what;
        EXPECT_EQ(no.UDPListenerPort, c.udpNo) << c.what;
        EXPECT_EQ(yes.TCPListenerStarted, c.tcpStarted) << c.what;
        // Listener fields belong only to the Listeners group, so they never raise a conflict at
        // OK.
        EXPECT_TRUE(OptionsConflicts(TOptionsFieldGroup::SentByOk, opening, shown, nowValues).empty()) << c.what;
    }
}

// Once OK has sent, the dialog (left open by the restart) counts its changes from what was
// sent: a change made elsewhere afterwards is no conflict of a value the operator changed
// before; the listeners still count from the opening.
TEST(OptionsCore, AfterOkTheChangesCountFromWhatWasSent)
{
    TGuiSettings copy = OpeningCopy();
    TOptionsOpening opening{OptionsValuesOf(copy, false), OptionsValuesOf(copy, false)};
    TOptionsValues shown = opening.Shown;
    shown.ReceiverNr = 7;
    shown.UDPListenerPort = 9100;
    // This is OK pressed with Yes. The copy becomes what was sent, and OptionsSent moves the
    // SentByOk baseline in opening to those values.
    copy = SettingsOfChangedOptions(opening, shown, copy, false);
    OptionsSent(opening, shown, OptionsValuesOf(copy, false));
    copy.Settings.Identifiers.ReceiverNr = "5"; // another window, afterwards
    const TOptionsValues now = OptionsValuesOf(copy, false);
    // Shown ReceiverNr 7 now equals the new baseline, so it is no longer the operator's change.
    // The later "5" raises no conflict and is kept.
    EXPECT_TRUE(OptionsConflicts(TOptionsFieldGroup::SentByOk, opening, shown, now).empty());
    EXPECT_EQ(SettingsOfChangedOptions(opening, shown, copy, false).Settings.Identifiers.ReceiverNr, "5");
    // The listener port 9100 still differs from its value at opening, so the close applies it.
    EXPECT_EQ(MergeOptions(TOptionsFieldGroup::Listeners, opening, shown, now, false).UDPListenerPort, 9100);
}

TEST(OptionsCore, TheConflictQuestionListsEachValueBothWays)
{
    const std::vector<TOptionsConflict> conflicts = {{"Receiver", "7", "5"}, {"Data password", "", ""}};
    // true asks at OK with a Cancel choice. false leaves Cancel out of the text. A password
    // conflict is listed by its name alone, with no values.
    const QString atOk = OptionsConflictQuestion(conflicts, true);
    EXPECT_TRUE(atOk.contains("\nReceiver: yours 7, the receiver's now 5")) << atOk.toStdString();
    EXPECT_TRUE(atOk.contains("\nData password\n")) << atOk.toStdString();
    EXPECT_TRUE(atOk.contains("Yes: your values")) << atOk.toStdString();
    EXPECT_TRUE(atOk.contains("No: the receiver's values stay")) << atOk.toStdString();
    EXPECT_TRUE(atOk.contains("Cancel: nothing is sent")) << atOk.toStdString();
    EXPECT_FALSE(OptionsConflictQuestion(conflicts, false).contains("Cancel"));
}

TEST(OptionsCore, ListenerBoxesAtTheClose)
{
    struct Case {
        const char* what;
        int port;
        bool started;
        bool apply;
        bool portChanged;
    };
    const std::vector<Case> cases = {
        {"nothing changed", 8766, true, false, false},
        {"a new port, started", 9000, true, true, true},
        {"a new port, stopped", 9000, false, true, true},
        {"the box alone", 8766, false, true, false},
    };
    for (const Case& c : cases) {
        TTCPConnectionInfo info;
        info.Port = 8766;
        info.Started = true;
        // The chosen port and box are written into info. Apply is set when either one changed.
        // PortChanged is set only when the port changed: 8766 to 9000 sets both, and unticking the
        // box alone sets Apply only.
        const TListenerChange change = ApplyListenerChoice(info, c.port, c.started);
        EXPECT_EQ(change.Apply, c.apply) << c.what;
        EXPECT_EQ(change.PortChanged, c.portChanged) << c.what;
        EXPECT_EQ(info.Port, c.port) << c.what;
        EXPECT_EQ(info.Started, c.started) << c.what;
    }
}

TEST(OptionsCore, PasswordChange)
{
    // A stored hash of "secret". The cases check typed text only against it.
    const QString stored = link::HashOptionsPassword(QStringLiteral("secret"), 1000);
    struct Case {
        const char* what;
        QString stored, old, fresh, repeat;
        const char* error;    // or the question's caption below
        const char* caption;
        const char* sends;    // the new password sent on Yes
    };
    // With a stored password the old one is checked first, so a wrong old password wins over a
    // mismatch or empty new fields. The right old password with both new fields empty removes the
    // password. With nothing stored, the two new fields must match and must not be empty.
    const std::vector<Case> cases = {
        {"change", stored, "secret", "newer", "newer", "", "Change password?", "newer"},
        {"mismatch", stored, "secret", "newer", "other", "New password mismatch!", "", ""},
        {"wrong old password, new ones equal", stored, "guess", "newer", "newer", "Wrong old password entered!", "", ""},
        {"wrong old password, nothing new", stored, "guess", "", "", "Wrong old password entered!", "", ""},
        {"removal", stored, "secret", "", "", "", "Remove password?", ""},
        {"only the repeat typed", stored, "secret", "", "x", "New password mismatch!", "", ""},
        {"first password", "", "", "first", "first", "", "Password set up", "first"},
        {"first password, mismatch", "", "", "first", "frist", "Please fill up required fields!", "", ""},
        {"first password, empty", "", "", "", "", "Please fill up required fields!", "", ""},
    };
    for (const Case& c : cases) {
        const TPasswordChangePlan plan = PlanPasswordChange(c.stored, c.old, c.fresh, c.repeat);
        EXPECT_EQ(plan.Error, QLatin1String(c.error)) << c.what;
        EXPECT_EQ(plan.QuestionCaption, QLatin1String(c.caption)) << c.what;
        // Every plan without an error also carries a question and a done message. The password it
        // sends is empty when the plan removes the password.
        if (plan.Error.isEmpty()) {
            EXPECT_EQ(plan.NewPassword, QLatin1String(c.sends)) << c.what;
            EXPECT_FALSE(plan.Question.isEmpty()) << c.what;
            EXPECT_FALSE(plan.Done.isEmpty()) << c.what;
        }
    }
}

} // namespace
} // namespace tarvo::receiver
