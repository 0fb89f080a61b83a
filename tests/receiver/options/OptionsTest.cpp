// The options dialog as the operator drives it, offscreen, with the window end of a real
// in-process link (the engine end records what arrives and may answer "GetAllSettings"),
// scripted boxes, a temporary XDG_CONFIG_HOME for the autostart entry and a stand-in for
// systemctl for the panel's service restart.
#include "receiver/options/Options.h"

#include "link/OptionsPassword.h"
#include "platform/Autostart.h"
#include "tests/receiver/options/DialogTexts.h"
#include "tests/support/AccessibleText.h"
#include "tests/support/FakeSystemctl.h"
#include "tests/support/FakeUiServices.h"
#include "tests/support/FileTestUtil.h"
#include "tests/support/ModalScript.h"
#include "tests/support/RecordingWindowSink.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace tarvo::receiver {
namespace {

using testsupport::OnModal;
using testsupport::TFakeUiServices;
using TCallKind = TFakeUiServices::TCallKind;

template <class T>
T* Control(QWidget* dialog, const char* name)
{
    // The lookup uses EXPECT, so a missing control is reported and null is returned.
    T* control = dialog->findChild<T*>(QLatin1String(name));
    EXPECT_NE(control, nullptr) << name;
    return control;
}

void Click(QWidget* dialog, const char* name)
{
    // A missing button is skipped, and Control has already recorded a failure for it.
    if (auto* button = Control<QAbstractButton>(dialog, name))
        button->click();
}

class OptionsTest : public ::testing::Test {
protected:
    OptionsTest()
        : m_oldConfigHome(qgetenv("XDG_CONFIG_HOME"))
    {
        qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
        engineEnd.SetGuiCommandHandler([this](link::TLinkConnection, const QString& line) {
            requests << line;
            // The engine end answers with an empty AllSettings while answerSettings is true. The
            // restart tests turn this off to make the service seem silent.
            if (line == QLatin1String("GetAllSettings") && answerSettings)
                engineEnd.BroadcastLine(QStringLiteral("AllSettings="));
        });
        TDataExchange::ConnectInProcess(engineEnd, windowEnd);

        TGuiSettings& copy = windowLink.Settings();
        copy.Settings.ExternalTCP.Host = "10.0.0.7";
        copy.Settings.ExternalTCP.Port = 9100;
        copy.Settings.ExternalCOM.Port = {"/dev/ttyUSB0", 9, 2, 0, 3, 0};
        copy.Settings.Modem.Port = {"/dev/ttyS1", 11, 0, 2, 3, 1};
        copy.Settings.TCPInfo.Port = 8766;
        copy.Settings.TCPInfo.Started = true;
        copy.Settings.UDPInfo.Port = 8767;
        copy.Settings.UDPInfo.Started = true;
        // The engine's settings have come since the link was made, as the main window
        // requires before it opens the dialog; this answer leaves the copy as it is.
        engineEnd.BroadcastLine(QStringLiteral("AllSettings="));
        // The test waits until exactly one answer has been counted, so the dialog opens after the
        // settings have arrived, as the main window requires.
        EXPECT_TRUE(QTest::qWaitFor([&] { return windowLink.AllSettingsAnswers() == 1; }));
    }
    ~OptionsTest() override
    {
        // isNull tells a variable that was never set from one set to empty, so an unset variable
        // is unset again.
        if (m_oldConfigHome.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", m_oldConfigHome);
    }

    // The dialog in the shipped language, with its start-up group shown.
    TOptionsSetup TranslatedSetup(TLanguage& language)
    {
        testsupport::LoadShippedLanguage(language);
        TOptionsSetup setup = OptionsSetup();
        setup.Language = &language;
        // A non-empty AutostartExecutable makes the dialog show its start-up group. The autostart
        // test hides the group by clearing this.
        setup.AutostartExecutable = "/usr/bin/tarvo";
        return setup;
    }

    TOptionsSetup OptionsSetup()
    {
        TOptionsSetup setup;
        setup.Link = &windowLink;
        setup.Ui = &ui;
        // No serial ports are offered to the dialog's port lists.
        setup.Ports = [] { return QStringList{}; };
        setup.ModemStatusIntervalMs = 60000;
        return setup;
    }

    // Everything sent so far, in order: a marker sent now arrives after all of it.
    QStringList SentLines()
    {
        // GetSounds is the marker here because OK itself ends with GetAllSettings. Clearing the
        // record means each call returns only the lines sent since the last call.
        windowLink.SendGetSounds();
        EXPECT_TRUE(QTest::qWaitFor([&] { return requests.contains("GetSounds"); }));
        QStringList sent = requests;
        sent.removeAll("GetSounds");
        requests.clear();
        return sent;
    }

    bool Show(std::function<void(QWidget*)> act, const TOptionsSetup& setup)
    {
        // The script is registered before ShowOptions runs the dialog modally. ShowOptions returns
        // after the script has pressed a button.
        OnModal(std::move(act));
        return ShowOptions(setup, nullptr);
    }

    // Only message boxes. Questions are read separately through CallsOf(Question).
    std::vector<TFakeUiServices::TCall> Boxes() const { return ui.CallsOf(TCallKind::Message); }

    QTemporaryDir dir;
    link::TDataExchange engineEnd{link::TLinkMode::Engine};
    link::TDataExchange windowEnd{link::TLinkMode::Window};
    testsupport::TRecordingWindowSink sink;
    TWindowLink windowLink{windowEnd, sink};
    TFakeUiServices ui;
    QStringList requests;
    bool answerSettings = true;

private:
    QByteArray m_oldConfigHome;
};

TEST_F(OptionsTest, OkSendsIdentifiersSettingsAndSoundsThenAsksForTheSettings)
{
    TOptionsFrm dialog(OptionsSetup());
    dialog.Fill();
    dialog.show();
    Control<QSpinBox>(&dialog, "ObjectNrSpn")->setValue(0x1F);
    Control<QSpinBox>(&dialog, "ReceiverNrSpn")->setValue(0x1A);
    Control<QSpinBox>(&dialog, "SignalMultiplierSpn")->setValue(0);
    Control<QSpinBox>(&dialog, "TCPhearbitIntervalSpn")->setValue(5);
    Control<QLineEdit>(&dialog, "ConfigModeEventMed")->setText("e11122333"); // typed through the mask
    Click(&dialog, "OkBtn");

    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const QStringList lines = SentLines();
    // OK sends four lines in a fixed order: identifiers, settings, sounds, then a request for all
    // settings.
    ASSERT_EQ(lines.size(), 4) << qPrintable(lines.join('\n'));
    // What the operator did not touch goes as the window's copy holds it (here: the COM
    // heartbeat off at 1 s), or, where the receiver has no line number yet, as shown.
    EXPECT_EQ(lines[0], "SetIdentifiers=1A;0;P;31");
    // "SetSettings" has no '=', so the first field sticks to the name. Splitting on ';' therefore
    // gives the same indexes as SetSettingsFields: 9 is the tolerance and 11 the data password.
    EXPECT_EQ(lines[1], "SetSettings120;300;2;2;10.0.0.7;9100;1000;0;1;20;0;907518;E11122333;E76200000;R76200000;"
                        "E75200000;R75200000;111111111111;E00000000;R00000000;E00000000;R00000000;R75599000;0;0;5000;1;"
                        "E35000000;R35000000;1;20");
    EXPECT_EQ(lines[2], "SetSounds=1;COMSOUND.wav;1;3;0;3;0;1;TCPSOUND.wav;1;5;0;0");
    EXPECT_EQ(lines[3], "GetAllSettings");
    EXPECT_EQ(windowLink.Settings().Settings.Identifiers.ObjectNr, "31") << "the copy holds what was sent";
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(OptionsTest, AShortDataPasswordSendsNothingAndTheTypedValuesSurviveTheBox)
{
    TOptionsFrm dialog(OptionsSetup());
    dialog.Fill();
    dialog.show();
    // Five characters: OK must refuse before anything is sent.
    Control<QLineEdit>(&dialog, "edtPassword")->setText("12345");
    Control<QSpinBox>(&dialog, "SignalErrorSpn")->setValue(77);
    Click(&dialog, "OkBtn");

    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].Box, TBoxKind::Error);
    EXPECT_EQ(Boxes()[0].Text, "Password length must be 6 characters long!");
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(SentLines(), QStringList());

    // The dialog came back to the front after the box: nothing the operator typed is lost.
    QApplication::setActiveWindow(&dialog);
    // A zero wait lets Qt handle the activation before the spin box is read.
    QTest::qWait(0);
    EXPECT_EQ(Control<QSpinBox>(&dialog, "SignalErrorSpn")->value(), 77);
    Control<QLineEdit>(&dialog, "edtPassword")->setText("123456");
    Click(&dialog, "OkBtn");
    const QStringList lines = SentLines();
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[1].split(';')[9], "77");
    EXPECT_EQ(lines[1].split(';')[11], "123456");
}

// While the dialog is open another window sets the receiver number: OK sends the operator's
// changes over it. Where the operator changed the receiver number too, one question names
// it with both values: Cancel sends nothing and leaves the dialog open, No keeps the
// other window's, Yes sends the operator's.
TEST_F(OptionsTest, OkKeepsAChangeMadeElsewhereWhileTheDialogWasOpenAndAsksWhereBothChanged)
{
    const struct {
        const char* what;
        int receiverNr; // the operator's; -1: untouched
        std::vector<TAnswer> answers;
        bool accepted;
        QString sent; // "SetIdentifiers=" line, empty when nothing is sent
    } cases[] = {
        {"the line only", -1, {}, true, "SetIdentifiers=5;3;P;31"},
        {"both, Cancel", 7, {TAnswer::Cancel}, false, ""},
        {"both, No", 7, {TAnswer::No}, true, "SetIdentifiers=5;3;P;31"},
        {"both, Yes", 7, {TAnswer::Yes}, true, "SetIdentifiers=7;3;P;31"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case resets the identifiers, which the previous case's OK may have changed, and
        // clears the recorded box calls.
        windowLink.Settings().Settings.Identifiers = {"06", "1", "31", "P", {}, {}, {}, {}, {}, {}};
        ui.Calls.clear();
        TOptionsFrm dialog(OptionsSetup());
        dialog.Fill();
        dialog.show();
        // Drains whatever the dialog sent as it opened, so the SentLines call at the end sees only
        // OK's lines.
        SentLines();
        engineEnd.BroadcastLine(QStringLiteral("SetIdentifiers=5;1;P;31")); // another window's OK
        // The broadcast is handled through the event loop, so the test waits until the window's
        // copy holds receiver 5 before it edits anything.
        ASSERT_TRUE(QTest::qWaitFor([&] { return windowLink.Settings().Settings.Identifiers.ReceiverNr == "5"; }));
        Control<QSpinBox>(&dialog, "LineNrSpn")->setValue(3);
        if (c.receiverNr >= 0)
            Control<QSpinBox>(&dialog, "ReceiverNrSpn")->setValue(c.receiverNr);
        // Queued answers are used by the question boxes in order. A case with no answers expects
        // no question at all.
        ui.Answers.assign(c.answers.begin(), c.answers.end());
        Click(&dialog, "OkBtn");

        const auto questions = ui.CallsOf(TCallKind::Question);
        ASSERT_EQ(questions.size(), c.answers.size());
        if (!questions.empty()) {
            EXPECT_EQ(questions[0].Buttons, TQuestionButtons::YesNoCancel);
            EXPECT_TRUE(questions[0].Text.contains("\nReceiver: yours 7, the receiver's now 5"))
                << questions[0].Text.toStdString();
            EXPECT_FALSE(questions[0].Text.contains("Line")) << "the line was changed here only";
        }
        // Cancel in the question keeps the dialog open. Yes and No both send and close it.
        EXPECT_EQ(dialog.isVisible(), !c.accepted);
        const QStringList lines = SentLines();
        EXPECT_EQ(lines.isEmpty() ? QString() : lines[0], c.sent) << lines.join('\n').toStdString();
        EXPECT_TRUE(Boxes().empty());
    }
}

TEST_F(OptionsTest, ARefusedValueIsNamedAndNothingIsSent)
{
    TOptionsFrm dialog(OptionsSetup());
    dialog.Fill();
    dialog.show();
    // The ';' would add a field to the settings line, so OK must name the host and send nothing.
    Control<QLineEdit>(&dialog, "ExternalTCPIPEdt")->setText("10.0.0.7;RemoveAllObjects");
    Click(&dialog, "OkBtn");
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_TRUE(Boxes()[0].Text.startsWith("The external TCP host")) << qPrintable(Boxes()[0].Text);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(SentLines(), QStringList());
}

// A forwarding peer the rules refuse is named by OK and by the TCP "Started" box alike,
// before anything is sent: a host typed or pasted with a control character, a number that
// is no address, and a port outside 1 to 65535, whose one rule has one text for 0 and
// 70000 alike.
TEST_F(OptionsTest, AForwardingPeerTheRulesRefuseIsNamedByOkAndByTheStartedBox)
{
    TOptionsFrm dialog(OptionsSetup());
    dialog.Fill();
    dialog.show();
    const QString host = QStringLiteral("must be an IP address or a host name");
    const struct {
        const char* edit;
        QString value;
        QString refusal; // the start of what both boxes say
    } cases[] = {
        {"ExternalTCPIPEdt", QStringLiteral("127.0.0.1") + QChar(0) + QStringLiteral("evil"),
         "The external TCP host " + host + ", not a text with control characters."},
        {"ExternalTCPIPEdt", QStringLiteral("1") + QChar(0) + QStringLiteral("2"), "The external TCP host " + host},
        {"ExternalTCPIPEdt", "2147483647", "The external TCP host " + host + ", not \"2147483647\"."},
        {"ExternalTCPIPEdt", "99999999999", "The external TCP host " + host},
        {"ExternalTCPIPEdt", "10.0.0.7\t", "The external TCP host " + host},
        {"ExternalTCPPortEdt", "0", "The external TCP port must be 1 to 65535, not 0."},
        {"ExternalTCPPortEdt", "70000", "The external TCP port must be 1 to 65535, not 70000."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString(c.value).replace(QChar(0), QStringLiteral("<NUL>")).toStdString());
        ui.Calls.clear();
        // Both peer edits are reset to valid values before each case, so the only refused value is
        // the one the case types.
        Control<QLineEdit>(&dialog, "ExternalTCPIPEdt")->setText("10.0.0.7");
        Control<QLineEdit>(&dialog, "ExternalTCPPortEdt")->setText("9100");
        Control<QLineEdit>(&dialog, c.edit)->setText(c.value);
        Click(&dialog, "OkBtn");
        // The Started box runs the same rules as OK. Its box starts with "Unable to connect
        // external TCP!" on a line of its own, followed by the refusal text.
        Click(&dialog, "ExternalTCPStartedChk");
        const auto boxes = Boxes();
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_TRUE(boxes[0].Text.startsWith(c.refusal)) << qPrintable(boxes[0].Text);
        EXPECT_TRUE(boxes[1].Text.startsWith("Unable to connect external TCP!\n" + c.refusal)) << qPrintable(boxes[1].Text);
        for (const auto& box : boxes)
            EXPECT_FALSE(box.Text.contains(QChar(0))) << "the box shows no raw NUL";
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_FALSE(Control<QCheckBox>(&dialog, "ExternalTCPStartedChk")->isChecked());
        EXPECT_EQ(SentLines(), QStringList());
    }
}

TEST_F(OptionsTest, ListenerBoxesApplyOnOkOnly)
{
    const int tcpPort = windowLink.Settings().Settings.TCPInfo.Port;
    const int udpPort = windowLink.Settings().Settings.UDPInfo.Port;
    // Cancel changes nothing, the device listeners included.
    EXPECT_FALSE(Show(
        [](QWidget* d) {
            Control<QSpinBox>(d, "ServerPortUDPspn")->setValue(9200);
            Control<QSpinBox>(d, "ServerPortSpn")->setValue(9300);
            Control<QCheckBox>(d, "StartedChk")->setChecked(false);
            Click(d, "CancelBtn");
        },
        OptionsSetup()));
    // Cancel sends only the modem status request the dialog makes as it opens, and the copy keeps
    // its listener ports and boxes.
    EXPECT_EQ(SentLines(), QStringList({"GetMovrentModemStatus"}));
    EXPECT_EQ(windowLink.Settings().Settings.UDPInfo.Port, udpPort);
    EXPECT_EQ(windowLink.Settings().Settings.TCPInfo.Port, tcpPort);
    EXPECT_TRUE(windowLink.Settings().Settings.TCPInfo.Started);

    // OK: a changed UDP port reaches the engine.
    EXPECT_TRUE(Show(
        [](QWidget* d) {
            Control<QSpinBox>(d, "ServerPortUDPspn")->setValue(9200);
            Click(d, "OkBtn");
        },
        OptionsSetup()));
    // The changed UDP port starts the UDP listener on that port, and Show returns true.
    EXPECT_TRUE(SentLines().contains("StartUDPServer=9200")) << qPrintable(SentLines().join('\n'));
    EXPECT_EQ(windowLink.Settings().Settings.UDPInfo.Port, 9200);

    // The same port with its box unticked stops the listeners; no port changed.
    EXPECT_FALSE(Show(
        [](QWidget* d) {
            Control<QCheckBox>(d, "StartedChk")->setChecked(false);
            Click(d, "OkBtn");
        },
        OptionsSetup()));
    // Unticking the box alone stops the listener on its current port. Show returns false because
    // no port changed.
    EXPECT_EQ(SentLines().filter("ModemServer"), QStringList({QStringLiteral("StopModemServer=%1").arg(tcpPort)}));

    // A new TCP port with its box unticked: the stop carries the port, which is kept.
    EXPECT_TRUE(Show(
        [](QWidget* d) {
            // The previous OK stored Started as false, so the box opens unticked here. The new
            // port goes out in the stop line and is kept in the copy.
            Control<QSpinBox>(d, "ServerPortSpn")->setValue(9300);
            Click(d, "OkBtn");
        },
        OptionsSetup()));
    EXPECT_EQ(SentLines().filter("ModemServer"), QStringList({"StopModemServer=9300"}));
    EXPECT_EQ(windowLink.Settings().Settings.TCPInfo.Port, 9300);
}

TEST_F(OptionsTest, TheOutputsAndTheModemSwitchAtOnce)
{
    windowLink.Settings().ModemOpen = true;
    TOptionsFrm dialog(OptionsSetup());
    dialog.Fill();
    dialog.show();
    // The copy marks the modem open, so opening the dialog starts it once and then sends the
    // device states.
    EXPECT_EQ(SentLines(), QStringList({"StartGSMModem/dev/ttyS1;11;0;2;3;1;0", "SetDeviceStates"}))
        << "an open modem is started once as the dialog opens";

    Click(&dialog, "ExternalCOMPortStartedChk");
    // Ticking the COM output arms the COM sound in the window's copy.
    EXPECT_TRUE(windowLink.Settings().ComSoundArmed);
    Click(&dialog, "ExternalCOMPortStartedChk");
    Click(&dialog, "ExternalTCPStartedChk");
    Click(&dialog, "ExternalTCPStartedChk");
    // The modem line's last field follows the type combo: 0 as the dialog opened, 1 after this
    // change.
    Control<QComboBox>(&dialog, "ModemTypeCmb")->setCurrentIndex(1);
    Click(&dialog, "GSMModemStartedChk");
    EXPECT_EQ(SentLines(), QStringList({"ExternalCOMPortOpen=/dev/ttyUSB0;9;2;0;3;0",
                                        "ExternalCOMPortClose=/dev/ttyUSB0;9;2;0;3;0",
                                        "ExternalTCPClientConnect=10.0.0.7;9100",
                                        "ExternalTCPClientDisconnect=10.0.0.7;9100", "StopGSMModem/dev/ttyS1;11;0;2;3;1;1",
                                        "SetDeviceStates"}));

    // A forwarding peer the line cannot carry is refused, and the box does not stay ticked.
    Control<QLineEdit>(&dialog, "ExternalTCPIPEdt")->setText("10.0.0.7;9");
    Click(&dialog, "ExternalTCPStartedChk");
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_TRUE(Boxes()[0].Text.startsWith("Unable to connect external TCP!")) << qPrintable(Boxes()[0].Text);
    EXPECT_FALSE(Control<QCheckBox>(&dialog, "ExternalTCPStartedChk")->isChecked());
    EXPECT_EQ(SentLines(), QStringList());

    // After the serial port set-up (Cancel here) the port is opened or closed again.
    OnModal([](QWidget* setup) { Click(setup, "CancelBtn"); });
    Click(&dialog, "ExternalCOMSetupBtn");
    Click(&dialog, "ExternalCOMPortStartedChk");
    OnModal([](QWidget* setup) { Click(setup, "CancelBtn"); });
    Click(&dialog, "ExternalCOMSetupBtn");
    EXPECT_EQ(SentLines(), QStringList({"ExternalCOMPortClose=/dev/ttyUSB0;9;2;0;3;0",
                                        "ExternalCOMPortOpen=/dev/ttyUSB0;9;2;0;3;0",
                                        "ExternalCOMPortOpen=/dev/ttyUSB0;9;2;0;3;0"}));

    // The buffers are cleared and the objects removed only when the operator confirms.
    ui.Answers = {TAnswer::No, TAnswer::Yes, TAnswer::No, TAnswer::Yes};
    Click(&dialog, "ComTCPClearBuffBtn");
    Click(&dialog, "ComTCPClearBuffBtn");
    Click(&dialog, "RemAllObjectsBtn");
    Click(&dialog, "RemAllObjectsBtn");
    EXPECT_EQ(SentLines(), QStringList({"DeleteComAndTCPList", "RemoveAllObjects"}));
    EXPECT_EQ(ui.CallsOf(TCallKind::Question)[0].Text, "Are you sure you want to clear all buffers?");
    EXPECT_EQ(ui.CallsOf(TCallKind::Question)[2].Text, "Are you sure you want to remove all objects?");
}

TEST_F(OptionsTest, SwitchesThatReachNoEngineSayItAndUntick)
{
    // This end is never connected to an engine. Its Reconnect is false, so the TCP box starts
    // unticked.
    link::TDataExchange lonelyEnd{link::TLinkMode::Window}; // a panel without its service
    TWindowLink lonelyLink{lonelyEnd, sink};
    lonelyLink.Settings().Settings.ExternalTCP = {"10.0.0.7", 9100, 1000, false, false, false};
    TOptionsSetup setup = OptionsSetup();
    setup.Link = &lonelyLink;
    TOptionsFrm dialog(setup);
    dialog.Fill();
    dialog.show();

    Click(&dialog, "ExternalCOMPortStartedChk");
    // With no engine the COM box does not arm the sound, unlike the connected case.
    EXPECT_FALSE(lonelyLink.Settings().ComSoundArmed);
    Click(&dialog, "ExternalTCPStartedChk");
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].Text, "Unable to connect external TCP!");
    EXPECT_FALSE(Control<QCheckBox>(&dialog, "ExternalTCPStartedChk")->isChecked());
}

// The receiver went away while the dialog was open: OK and the password change each say
// so, Cancel applies nothing (the listener boxes included), and the window's copy keeps
// what the receiver has.
TEST_F(OptionsTest, WithoutTheReceiverNothingChangesAndEachChangeSaysWhy)
{
    link::TDataExchange lonelyEnd{link::TLinkMode::Window}; // a panel whose service stopped
    TWindowLink lonelyLink{lonelyEnd, sink};
    // The copy is taken from the connected link, so the test can check afterwards that it still
    // holds the same values.
    lonelyLink.Settings() = windowLink.Settings();
    TOptionsSetup setup = OptionsSetup();
    setup.Link = &lonelyLink;
    bool stillOpen = false;
    // A Yes is queued, but no question may use it. The test checks that the question list stays
    // empty.
    ui.Answers = {TAnswer::Yes};
    EXPECT_FALSE(Show(
        [&](QWidget* d) {
            Control<QSpinBox>(d, "ReceiverNrSpn")->setValue(0x2A);
            Click(d, "OkBtn");
            stillOpen = d->isVisible();
            Control<QLineEdit>(d, "edtNewPassword")->setText("newer");
            Control<QLineEdit>(d, "edtRepeatNewPassword")->setText("newer");
            Click(d, "ChangeBtn");
            Control<QSpinBox>(d, "ServerPortUDPspn")->setValue(9200);
            Click(d, "CancelBtn");
        },
        setup));
    EXPECT_TRUE(stillOpen);
    const auto boxes = Boxes();
    // Exactly two error boxes: one from OK and one from Change, each saying the receiver cannot be
    // reached.
    ASSERT_EQ(boxes.size(), 2u) << "OK and Change; Cancel leaves the listener change unmade without a word";
    for (const auto& box : boxes) {
        EXPECT_EQ(box.Box, TBoxKind::Error);
        EXPECT_TRUE(box.Text.startsWith("The receiver cannot be reached")) << qPrintable(box.Text);
    }
    EXPECT_TRUE(ui.CallsOf(TCallKind::Question).empty()) << "nothing is asked for a change that cannot be made";
    const link::TSettings& copy = lonelyLink.Settings().Settings;
    EXPECT_EQ(copy.Identifiers.ReceiverNr, windowLink.Settings().Settings.Identifiers.ReceiverNr);
    EXPECT_EQ(copy.UDPInfo.Port, 8767);
    EXPECT_TRUE(copy.General.OptPassword.isEmpty());
}

TEST_F(OptionsTest, OptionsPasswordChange)
{
    windowLink.Settings().Settings.General.OptPassword = link::HashOptionsPassword("secret", 1000);
    TOptionsFrm dialog(OptionsSetup());
    dialog.Fill();
    dialog.show();
    // Fills all three password edits and presses Change. Each press clears the edits afterwards,
    // whatever the outcome.
    const auto type = [&](const char* old, const char* fresh, const char* repeat) {
        Control<QLineEdit>(&dialog, "edtOldPassword")->setText(old);
        Control<QLineEdit>(&dialog, "edtNewPassword")->setText(fresh);
        Control<QLineEdit>(&dialog, "edtRepeatNewPassword")->setText(repeat);
        Click(&dialog, "ChangeBtn");
    };

    ui.Answers = {TAnswer::No};
    type("secret", "newer", "newer");
    // Answering No to the question sends nothing, yet the edits are still cleared.
    EXPECT_EQ(SentLines(), QStringList()) << "No changes nothing";
    EXPECT_TRUE(Control<QLineEdit>(&dialog, "edtOldPassword")->text().isEmpty()) << "the edits are cleared";

    type("guess", "newer", "newer");
    EXPECT_EQ(Boxes().back().Text, "Wrong old password entered!");

    ui.Answers = {TAnswer::Yes};
    type("secret", "newer", "newer");
    const QStringList lines = SentLines();
    ASSERT_EQ(lines.size(), 1);
    ASSERT_TRUE(lines[0].startsWith("SetOptionsPassword="));
    // The line carries the new password's hash, which VerifyOptionsPassword must accept for
    // "newer".
    const QString hash = lines[0].mid(QStringLiteral("SetOptionsPassword=").size());
    EXPECT_TRUE(link::VerifyOptionsPassword("newer", hash)) << "the new password travels only as its hash";
    EXPECT_FALSE(hash.contains("newer"));
    EXPECT_EQ(Boxes().back().Text, "Password changed!");
    for (const char* edit : {"edtOldPassword", "edtNewPassword", "edtRepeatNewPassword"})
        EXPECT_TRUE(Control<QLineEdit>(&dialog, edit)->text().isEmpty()) << edit;
}

TEST_F(OptionsTest, TheDesktopSessionStartsTheReceiverExactlyWhileTheBoxIsTicked)
{
    TOptionsSetup setup = OptionsSetup();
    // A space and a double quote in the path, and a space in one argument, make the Exec line rely
    // on DesktopExecArgument quoting.
    setup.AutostartExecutable = dir.filePath("my tarvo/tar\"vo");
    setup.AutostartArguments = {"--data-dir", "/srv/alarm data"};
    const QString entry = platform::AutostartFile();
    // The entry lies in the temporary directory because the fixture set XDG_CONFIG_HOME there.
    ASSERT_TRUE(entry.startsWith(dir.path()));

    const auto choose = [&](bool tick, const char* button) {
        Show(
            [tick, button](QWidget* d) {
                Control<QCheckBox>(d, "StartWhenWindowsStartsChk")->setChecked(tick);
                Click(d, button);
            },
            setup);
    };
    choose(true, "OkBtn");
    ASSERT_TRUE(QFile::exists(entry));
    const QString text = QString::fromUtf8(testsupport::FileBytes(entry));
    EXPECT_TRUE(text.contains("Exec=" + platform::DesktopExecArgument(setup.AutostartExecutable) + " --data-dir " +
                              platform::DesktopExecArgument("/srv/alarm data") + "\n"))
        << qPrintable(text);

    choose(false, "CancelBtn");
    // Cancel leaves the entry in place even though the box was unticked.
    EXPECT_TRUE(QFile::exists(entry)) << "Cancel keeps the choice";
    choose(false, "OkBtn");
    EXPECT_FALSE(QFile::exists(entry));

    // A program that offers no such start leaves an entry alone and hides the box.
    platform::SetAutostart(true, setup.AutostartExecutable);
    // With no executable the start-up group is hidden, and OK leaves the existing entry alone.
    setup.AutostartExecutable.clear();
    Show(
        [](QWidget* d) {
            EXPECT_FALSE(Control<QGroupBox>(d, "StartUpGrp")->isVisibleTo(d));
            Click(d, "OkBtn");
        },
        setup);
    EXPECT_TRUE(QFile::exists(entry));
}

class OptionsRestartTest : public OptionsTest {
protected:
    TOptionsSetup RestartSetup(const char* initial, const char* afterStop)
    {
        // Writes the systemctl script with the unit state before the stop, the state after it, and
        // the state reported later.
        systemctl.Write(initial, afterStop, "active");
        TOptionsSetup setup = OptionsSetup();
        setup.ServiceRestart = platform::TServiceRestart::TOptions{systemctl.Script, "TarvoService", 10, 500, 5000};
        // How long the restart waits for the service's AllSettings answer before it gives up.
        setup.SettingsAnswerTimeoutMs = 500;
        return setup;
    }
    QStringList Calls() const { return systemctl.CallLines(); }
    // Presses the restart button and waits for the sequence to end; its error text.
    QString Restart(TOptionsFrm& dialog)
    {
        // The spy is attached before the click so the finish signal cannot be missed. The signal's
        // first argument is the error text, empty on success.
        QSignalSpy finished(&dialog, &TOptionsFrm::RestartFinished);
        Click(&dialog, "restartServiceBtn");
        EXPECT_TRUE(dialog.Restarting());
        EXPECT_FALSE(Control<QPushButton>(&dialog, "restartServiceBtn")->isEnabled());
        // Closing now must not leave the service stopped: the dialog stays.
        Click(&dialog, "CancelBtn");
        dialog.reject();
        EXPECT_TRUE(dialog.isVisible());
        // The test waits up to 10 s for the restart sequence to end.
        EXPECT_TRUE(finished.wait(10000));
        EXPECT_TRUE(Control<QPushButton>(&dialog, "restartServiceBtn")->isEnabled());
        return finished.isEmpty() ? QStringLiteral("(not finished)") : finished.takeFirst()[0].toString();
    }

    testsupport::TFakeSystemctl systemctl{dir.path()};
};

TEST_F(OptionsRestartTest, TheServiceRestartsOnceItHasTheSettings)
{
    TOptionsFrm dialog(RestartSetup("active", "inactive"));
    dialog.Fill();
    dialog.show();
    Control<QCheckBox>(&dialog, "remAllOnStartChk")->setChecked(true);
    Control<QCheckBox>(&dialog, "onceChk")->setChecked(true);
    EXPECT_EQ(Restart(dialog), QString());

    const QStringList lines = SentLines();
    // The restart first sends what OK would send, four lines, before it touches systemctl.
    ASSERT_EQ(lines.size(), 4);
    // The two remove-on-start boxes go out as fields 23 and 24, just before the TCP heartbeat
    // interval.
    EXPECT_TRUE(lines[1].contains(";1;1;1000;")) << "both remove-on-start boxes were sent: " << qPrintable(lines[1]);
    const QStringList calls = Calls();
    // The stop must come before the start in the recorded calls.
    EXPECT_LT(calls.indexOf("stop --no-block TarvoService.service"), calls.indexOf("start --no-block TarvoService.service"));
    EXPECT_TRUE(dialog.isVisible()) << "the dialog stays open";
    // Objects were removed once at that start: the option is spent.
    EXPECT_FALSE(Control<QCheckBox>(&dialog, "remAllOnStartChk")->isChecked());
    EXPECT_FALSE(Control<QCheckBox>(&dialog, "onceChk")->isEnabled());
    EXPECT_FALSE(Control<QPushButton>(&dialog, "restartServiceBtn")->isVisibleTo(&dialog));
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(OptionsRestartTest, NoRestartWithoutTheServicesAnswerOrWithRefusedValues)
{
    TOptionsFrm dialog(RestartSetup("active", "inactive"));
    dialog.Fill();
    dialog.show();
    Control<QLineEdit>(&dialog, "edtPassword")->setText("12345");
    // The refusal is checked before anything starts, so the button stays enabled and an error box
    // names the password.
    Click(&dialog, "restartServiceBtn");
    EXPECT_FALSE(dialog.Restarting());
    EXPECT_TRUE(Control<QPushButton>(&dialog, "restartServiceBtn")->isEnabled());
    EXPECT_EQ(Boxes().back().Text, "Password length must be 6 characters long!");

    Control<QLineEdit>(&dialog, "edtPassword")->setText("123456");
    // With the engine silent, the restart fails after SettingsAnswerTimeoutMs. The missing call
    // record shows systemctl never ran.
    answerSettings = false;
    EXPECT_TRUE(Restart(dialog).startsWith("The service did not confirm the settings"));
    EXPECT_FALSE(QFile::exists(systemctl.Calls)) << "systemctl was never asked";
    EXPECT_TRUE(Boxes().back().Text.startsWith("The service did not confirm the settings"));
}

TEST_F(OptionsRestartTest, AServiceStuckInStoppingEndsWithAnError)
{
    TOptionsFrm dialog(RestartSetup("active", "deactivating"));
    dialog.Fill();
    dialog.show();
    const QString error = Restart(dialog);
    // The script reports "deactivating" after the stop, so the sequence ends with an error and
    // never runs start.
    EXPECT_TRUE(error.contains("did not stop")) << qPrintable(error);
    EXPECT_EQ(Boxes().back().Box, TBoxKind::Error);
    EXPECT_FALSE(Calls().contains("start --no-block TarvoService.service"));
    Click(&dialog, "CancelBtn");
    // Once the sequence has ended, Cancel closes the dialog again.
    EXPECT_FALSE(dialog.isVisible()) << "the dialog closes again";
}

TEST_F(OptionsRestartTest, ARefusedRestartShowsWhatSystemctlSaid)
{
    TOptionsFrm dialog(RestartSetup("active", "inactive"));
    // Rewrites the script so "stop" exits with status 4 and prints the given message. The dialog's
    // error quotes the command, the exit status and that message.
    systemctl.Write("active", "inactive", "active", "stop", 4, "Failed to stop TarvoService.service: Access denied");
    dialog.Fill();
    dialog.show();
    const QString error = Restart(dialog);
    EXPECT_EQ(error, "systemctl stop --no-block TarvoService.service failed (exit status 4): Failed to stop "
                     "TarvoService.service: Access denied");
    ASSERT_FALSE(Boxes().empty());
    EXPECT_EQ(Boxes().back().Box, TBoxKind::Error);
    EXPECT_EQ(Boxes().back().Text, error);
}

TEST_F(OptionsTest, TheRestartButtonFollowsTheRemoveOnStartBoxInThePanelOnlyAndEveryCaptionIsNamed)
{
    TLanguage language;
    TOptionsSetup setup = TranslatedSetup(language);
    // Setting ServiceRestart, even to default options, makes this the panel dialog. The standalone
    // dialog below never shows the restart button.
    setup.ServiceRestart = platform::TServiceRestart::TOptions{};
    TOptionsFrm dialog(setup);
    dialog.Fill();
    // Checks every caption on every page, not only the current one, for a "?key?" left by the
    // translation.
    testsupport::ExpectNoMissingKey(testsupport::CaptionTexts(&dialog));
    const auto* pages = Control<QTabWidget>(&dialog, "PageControl");
    QStringList tabs;
    for (int page = 0; page < pages->count(); ++page)
        tabs << pages->tabText(page);
    EXPECT_EQ(tabs, QStringList({"General", "Connections", "Receiver", "Internal events", "Sounds", "Password"}));
    testsupport::ExpectNoMissingKey(tabs);
    // This group's title is empty on purpose, and ExpectNoMissingKey would reject an empty text,
    // so it is checked apart.
    EXPECT_TRUE(Control<QGroupBox>(&dialog, "NoLangGrp")->title().isEmpty());

    // The panel shows the restart while the objects are to be removed at the service's start.
    auto* restart = Control<QPushButton>(&dialog, "restartServiceBtn");
    EXPECT_FALSE(restart->isVisibleTo(&dialog));
    Control<QCheckBox>(&dialog, "remAllOnStartChk")->setChecked(true);
    EXPECT_TRUE(restart->isVisibleTo(&dialog));
    Control<QCheckBox>(&dialog, "remAllOnStartChk")->setChecked(false);
    EXPECT_FALSE(restart->isVisibleTo(&dialog));

    TOptionsFrm standalone(OptionsSetup());
    Control<QCheckBox>(&standalone, "remAllOnStartChk")->setChecked(true);
    EXPECT_FALSE(Control<QPushButton>(&standalone, "restartServiceBtn")->isVisibleTo(&standalone));
}

// A screen reader reads every control of every page by its label or by its own translated
// name, and finds it by its component name.
TEST_F(OptionsTest, EveryControlOfEveryPageReadsAProperName)
{
    TLanguage language;
    TOptionsFrm dialog(TranslatedSetup(language));
    dialog.Fill();
    auto* pages = Control<QTabWidget>(&dialog, "PageControl");
    for (int page = 0; page < pages->count(); ++page) {
        // Each page is made current in turn so its controls are visible for the accessibility
        // check. The page widget itself must read as its tab's text.
        pages->setCurrentIndex(page);
        EXPECT_EQ(tarvo::testsupport::ControlsWithoutAProperName(&dialog).join('\n').toStdString(), "")
            << pages->tabText(page).toStdString();
        EXPECT_EQ(tarvo::testsupport::ReadAccessible(pages->widget(page), QAccessible::Name), pages->tabText(page));
    }
    const struct {
        const char* control;
        const char* name;
    } named[] = {
        {"edtPassword", "Password"},
        {"edtOldPassword", "Old password"},
        {"edtRepeatNewPassword", "Repeat new password"},
        {"SignalErrorSpn", "Tolerance"},
        {"GSMMessageCountForRestore", "GSM"},
        {"edtTCPSoundFile", "Sound file"},
        {"COMRepeatSoundInterval", "COM sound repeat interval in seconds"},
        {"GSMSignalLastTime", "GSM signal last time"},
        {"connectionTroubleEdt", "Connection trouble"},
        {"PageControl", "Options"},
    };
    for (const auto& c : named) {
        auto* control = Control<QWidget>(&dialog, c.control);
        EXPECT_EQ(tarvo::testsupport::ReadAccessible(control, QAccessible::Name), c.name) << c.control;
        // A control's accessible description is its object name, so a screen reader user can find
        // it by its component name.
        EXPECT_EQ(tarvo::testsupport::ReadAccessible(control, QAccessible::Description), c.control);
    }
}

} // namespace
} // namespace tarvo::receiver
