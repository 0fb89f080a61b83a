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

constexpr std::size_t Index(TInternalEvent e)
{
    return static_cast<std::size_t>(e);
}

// The controls as an operator leaves them: every value OK sends differs from its default.
TOptionsValues EditedValues()
{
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
    v.EventCodes[Index(TInternalEvent::ConfigMode)] = QStringLiteral("E 111 22 333");
    v.EventEnabled[Index(TInternalEvent::GSMmodemOffline)] = false;
    v.RemoveAllObjectsOnStart = true;
    v.TCPHearbitSeconds = 5;
    v.GSMPingTimeMultiplier = 5;
    v.GSMPingTimeError = 40;
    v.ReceiverNr = 0x1A;
    v.LineNr = 0xC;
    v.ObjectNr = 0x1F;
    v.Sounds = {true, QStringLiteral("fire.wav"), true, 7, false, QStringLiteral("tcp.wav"), true, 9};
    return v;
}

TEST(OptionsCore, OkSendsTheControlsValues)
{
    const TGuiSettings sent = SettingsOfOptions(EditedValues(), TGuiSettings{});
    EXPECT_EQ(link::SetSettingsFields(sent).join(';'),
              "600;900;3;4;10.0.0.7;9100;0;0;1;30;1;654321;E11122333;E76200000;R76200000;E75200000;R75200000;"
              "111111110111;E00000000;R00000000;E00000000;R00000000;R75599000;1;0;5000;1;E35000000;R35000000;5;40");
    // The alarms restart: the COM sound repeats and is not pending, its counter at the
    // interval; the TCP sound is off and pending.
    EXPECT_EQ(link::SoundFields(sent.Settings.Sounds, sent.SoundState).join(';'), "1;fire.wav;1;7;0;7;0;0;tcp.wav;1;9;0;1");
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
        TOptionsValues v = OptionsValuesOf(TGuiSettings{}, false);
        c.edit(v);
        const QStringList fields = link::SetSettingsFields(SettingsOfOptions(v, TGuiSettings{}));
        ASSERT_EQ(fields.size(), 31) << c.what;
        EXPECT_EQ(fields[c.field], c.expected) << c.what;
    }
}

TEST(OptionsCore, TheDialogOpensWithTheCopysValues)
{
    TGuiSettings copy;
    copy.Settings.Identifiers = {"ff", "3", "31", "P", {}, {}, {}, {}, {}, {}};
    copy.Settings.MessageReceiving.EventCode(TInternalEvent::GSMdeviceMode) = "R75599000";
    copy.Settings.ExternalCOM.HeartbeatIntervalMs = 7500;
    copy.Settings.ExternalTCP.Reconnect = true;
    TOptionsValues v = OptionsValuesOf(copy, true);
    EXPECT_EQ(v.ReceiverNr, 0xFF);
    EXPECT_EQ(v.LineNr, 3);
    EXPECT_EQ(v.ObjectNr, 0x1F) << "stored in decimal";
    EXPECT_EQ(v.EventCodes[Index(TInternalEvent::GSMdeviceMode)], "R 755 99 000");
    EXPECT_EQ(v.COMHearbitSeconds, 7);
    EXPECT_TRUE(v.ExternalTCPStarted) << "the box shows the reconnect flag";
    EXPECT_TRUE(v.StartWithDesktop);

    copy.Settings.Identifiers.ObjectNr = "1F"; // no decimal number
    copy.Settings.Identifiers.ReceiverNr = "";
    v = OptionsValuesOf(copy, false);
    EXPECT_EQ(v.ObjectNr, 0);
    EXPECT_EQ(v.ReceiverNr, 0);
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
        TOptionsValues v = EditedValues();
        c.edit(v);
        const auto refusal = RefusalOfOptions(v, TGuiSettings{});
        if (!c.refusalHolds) {
            EXPECT_FALSE(refusal) << c.what << ": " << refusal.value_or("").toStdString();
        } else {
            ASSERT_TRUE(refusal) << c.what;
            EXPECT_TRUE(refusal->contains(QLatin1String(c.refusalHolds))) << c.what << ": " << refusal->toStdString();
        }
    }
    EXPECT_FALSE(DataPasswordLengthRight("12345"));
    EXPECT_TRUE(DataPasswordLengthRight("123456"));
    EXPECT_FALSE(DataPasswordLengthRight("1234567"));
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
        const TListenerChange change = ApplyListenerChoice(info, c.port, c.started);
        EXPECT_EQ(change.Apply, c.apply) << c.what;
        EXPECT_EQ(change.PortChanged, c.portChanged) << c.what;
        EXPECT_EQ(info.Port, c.port) << c.what;
        EXPECT_EQ(info.Started, c.started) << c.what;
    }
}

TEST(OptionsCore, PasswordChange)
{
    const QString stored = link::HashOptionsPassword(QStringLiteral("secret"), 1000);
    struct Case {
        const char* what;
        QString stored, old, fresh, repeat;
        const char* error;    // or the question's caption below
        const char* caption;
        const char* sends;    // the new password sent on Yes
    };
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
        if (plan.Error.isEmpty()) {
            EXPECT_EQ(plan.NewPassword, QLatin1String(c.sends)) << c.what;
            EXPECT_FALSE(plan.Question.isEmpty()) << c.what;
            EXPECT_FALSE(plan.Done.isEmpty()) << c.what;
        }
    }
}

} // namespace
} // namespace tarvo::receiver
