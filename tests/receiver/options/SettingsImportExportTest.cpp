// The settings import and export against a real link pair in this process (the engine end
// records what the window end sends) and real files in a temporary folder; and the options
// password prompt on the offscreen platform with scripted boxes.
#include "receiver/options/OptionsPassFrm.h"
#include "receiver/options/SettingsImportExport.h"

#include "link/OptionsPassword.h"
#include "platform/IniFile.h"
#include "tests/support/FakeUiServices.h"
#include "tests/support/FileTestUtil.h" // readable QStrings in failures
#include "tests/support/ModalScript.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace tarvo::receiver {
namespace {

using tarvo::testsupport::OnModal;
using tarvo::testsupport::TFakeUiServices;

// Discards every window callback, so a TWindowLink can be built without a real window. These tests
// only look at the lines that reach the engine end.
class TNullSink final : public IWindowSink {
public:
    void EventMsg(const QString&) override {}
    void ShowMessage(const QString&) override {}
    void RefreshSummary() override {}
    void UpdateStatusBar(int, const QString&) override {}
    void BeginObjectList() override {}
    void AddObject(const codec::TMyObject&) override {}
    void EndObjectList() override {}
    void SettingsChanged() override {}
    void RouteDeviceData(const QString&, const TByteArray&) override {}
    void ShowDebugMessage(const QString&) override {}
};

// A window copy in which every pushed value differs from its default.
TGuiSettings BusyCopy()
{
    TGuiSettings copy;
    link::TSettings& s = copy.Settings;
    auto& mr = s.MessageReceiving;
    mr.GPRSLastSignal = 600;
    mr.GSMLastSignal = 900;
    mr.GPRSRecoveryCount = 3;
    mr.GSMRecoveryCount = 4;
    mr.PingTimeMultiplier = 2;
    mr.PingTimeError = 30;
    mr.GSMPingTimeMultiplier = 5;
    mr.GSMPingTimeError = 40;
    mr.Password = QStringLiteral("123456");
    mr.CloseConnections = true;
    // Stored in its spaced display form. The export writes it as shown, while the import sends it
    // without the spaces ("E11122333" in SetSettings).
    mr.EventCode(link::TInternalEvent::ConfigMode) = QStringLiteral("E 111 22 333"); // display form
    mr.EventCode(link::TInternalEvent::ConnectionRestore) = QStringLiteral("R44455666");
    mr.Enabled(link::TInternalEvent::GSMmodemOffline) = false;
    mr.RemoveAllObjectsOnStart = true;
    s.Identifiers.ReceiverNr = QStringLiteral("12");
    s.Identifiers.LineNr = QStringLiteral("3");
    s.Identifiers.ObjectNr = QStringLiteral("31");
    s.Identifiers.GPRSDeviceLost = QStringLiteral("legacy text");
    // The third value, 5000, is exported as HearbitInterval 5 in seconds, and it comes back as
    // 5000 in SetSettings.
    s.ExternalTCP = {QStringLiteral("monitoring.example.org"), 9100, 5000, true, true, true};
    // The link settings hold ordinals. The export writes the name for each ordinal: baud ordinal 9
    // becomes "19200" in the file.
    s.ExternalCOM.Port = {QStringLiteral("/dev/ttyUSB0"), 9, 2, 0, 3, 0};
    s.ExternalCOM.HeartbeatIntervalMs = 0;
    s.ExternalCOM.Started = true;
    // Only the hash is held. The import sends this exact hash back in SetOptionsPassword rather
    // than hashing anything again.
    s.General = {link::HashOptionsPassword(QStringLiteral("secret"), 1000), 1};
    s.Sounds = {false, QStringLiteral("alarm.wav"), true, 7, true, QStringLiteral("tcp.wav"), false, 9};
    s.TCPInfo.Port = 9001;
    s.TCPInfo.Started = true;
    s.UDPInfo.Port = 9002;
    s.UDPInfo.Started = false;
    s.Modem.Port = {QStringLiteral("/dev/ttyS1"), 11, 0, 2, 3, 1};
    copy.ModemOpen = true;
    copy.TCPHearbitEnabled = true;
    return copy;
}

// Links an engine end and a window end in this process. Every command line the window end sends
// arrives at the engine end's handler and is collected in requests.
class SettingsImportExportTest : public ::testing::Test {
protected:
    SettingsImportExportTest()
    {
        // Each GUI command line the engine end receives is appended in arrival order. That order
        // is the order the import tests compare against.
        engineEnd.SetGuiCommandHandler([this](link::TLinkConnection, const QString& line) { requests << line; });
        TDataExchange::ConnectInProcess(engineEnd, windowEnd);
    }

    // Places every file inside the temporary folder, which is removed with the fixture.
    QString Path(const char* name) const { return dir.filePath(QLatin1String(name)); }
    void Write(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // The lines an import sends, all of them (a marker sent after it comes last).
    QStringList Import(const QString& path, QString* error, const TConfirmSwitchOff& confirm = {})
    {
        // Cleared so that only the lines of this import are returned.
        requests.clear();
        *error = ImportSettingsFile(path, windowLink, general, confirm);
        windowLink.SendGetSounds();
        EXPECT_TRUE(QTest::qWaitFor([&] { return requests.contains(QStringLiteral("GetSounds")); }));
        QStringList lines = requests;
        // Removes the marker. It would equally remove any GetSounds line the import itself had
        // sent.
        lines.removeAll(QStringLiteral("GetSounds"));
        return lines;
    }

    // Members are built in declaration order. windowLink takes windowEnd and sink by reference, so
    // it must stay declared after both of them.
    QTemporaryDir dir;
    link::TDataExchange engineEnd{link::TLinkMode::Engine};
    link::TDataExchange windowEnd{link::TLinkMode::Window};
    TNullSink sink;
    TWindowLink windowLink{windowEnd, sink};
    // The window's general settings. The import must restore them from the file, which the
    // round-trip test proves by clearing them before importing.
    TWindowGeneralSettings general{30, true, false, true};
    QStringList requests;
};

// Exports the busy copy, checks the file's layout, then imports it and checks each line sent, in
// order.
TEST_F(SettingsImportExportTest, ExportThenImportSendsTheSameSettingsBack)
{
    windowLink.Settings() = BusyCopy();
    const QString file = Path("settings.ini");
    // An empty QString is the export's success result. Any text returned is an error message.
    ASSERT_EQ(ExportSettingsFile(file, windowLink.Settings(), general), QString());

    platform::TIniFile written(file);
    // The sections must appear in this order, and Modem must have exactly these keys in this
    // order.
    EXPECT_EQ(written.Sections(),
              (QStringList{"MessageReceiving", "Objects", "CodesAndIdentifiers", "ExternalCOM", "ExternalTCP", "General",
                           "Sounds", "UDP", "TCP", "Modem"}));
    EXPECT_EQ(written.Keys("Modem"),
              (QStringList{"Started", "Type", "Port", "Baud rate", "Data bits", "Stop bits", "Parity", "Flow control"}));
    EXPECT_EQ(written.ReadString("MessageReceiving", "ConfigModeEvent", {}), "E 111 22 333") << "kept as shown";
    EXPECT_EQ(written.ReadString("ExternalCOM", "Baud rate", {}), "19200");
    EXPECT_EQ(written.ReadInteger("ExternalTCP", "HearbitInterval", 0), 5) << "seconds";

    const TGuiSettings before = windowLink.Settings();
    // Reset before the import, so that getting {30, true, false, true} back proves the values came
    // from the file.
    general = {};
    QString error;
    const QStringList lines = Import(file, &error);
    ASSERT_EQ(error, QString());
    const QString hash = before.Settings.General.OptPassword;
    // The import sends modem, listeners, identifiers, settings, password, COM port, TCP client and
    // sounds, in that order. GetSounds comes last only because the fixture sends it as a marker.
    EXPECT_EQ(lines, (QStringList{
                         "StartGSMModem/dev/ttyS1;11;0;2;3;1;1",
                         "StopUDPServer=9002",
                         "StartModemServer=9001",
                         "SetIdentifiers=12;3;P;31",
                         "SetSettings600;900;3;4;monitoring.example.org;9100;0;0;2;30;1;123456;E11122333;E76200000;"
                         "R76200000;E75200000;R75200000;111111110111;E00000000;R00000000;E00000000;R00000000;R75599000;"
                         "1;0;5000;1;E35000000;R44455666;5;40",
                         "SetOptionsPassword=" + hash,
                         "ExternalCOMPortOpen=/dev/ttyUSB0;9;2;0;3;0",
                         "ExternalTCPClientConnect=monitoring.example.org;9100",
                         "SetSounds=0;alarm.wav;1;7;0;7;0;1;tcp.wav;0;9;0;0",
                     }));
    EXPECT_EQ(general, (TWindowGeneralSettings{30, true, false, true}));
    // The identifiers read from the file must land in the window copy as well as being sent.
    EXPECT_EQ(windowLink.Settings().Settings.Identifiers, before.Settings.Identifiers);

    // A window with other last-signal copies sends its own: the file's are never read.
    TGuiSettings fresh;
    // GSMLastSignal is left at its default. The expected line below shows that default as 300.
    fresh.Settings.MessageReceiving.GPRSLastSignal = 130;
    windowLink.Settings() = fresh;
    QStringList expected = lines;
    // Index 4 is SetSettings. Only its two leading last-signal values change, because those come
    // from the window copy.
    expected[4].replace(QStringLiteral("SetSettings600;900;"), QStringLiteral("SetSettings130;300;"));
    EXPECT_EQ(Import(file, &error), expected);
}

// Checks that an export from untouched defaults is itself accepted by the import.
TEST_F(SettingsImportExportTest, AFreshWindowsExportImportsBack)
{
    // Nothing set yet: no forwarding peer (port 0), no identifiers, no options password.
    const QString file = Path("fresh.ini");
    ASSERT_EQ(ExportSettingsFile(file, windowLink.Settings(), general), QString());
    QString error;
    const QStringList lines = Import(file, &error);
    EXPECT_EQ(error, QString());
    // A fresh export also yields nine lines. Index 4 disconnects a forwarding peer with an empty
    // host and port 0.
    ASSERT_EQ(lines.size(), 9) << qPrintable(lines.join('\n'));
    EXPECT_EQ(lines[4], "ExternalTCPClientDisconnect=;0") << "before the settings, which name no peer";
}

// Checks that sections missing from a file fall back to their defaults. That stops the modem, the
// listeners, the COM and TCP forwarding, and clears the options password.
TEST_F(SettingsImportExportTest, SoundsOnlyFileStopsEverythingAndRemovesTheOptionsPassword)
{
    windowLink.Settings() = BusyCopy();
    const QString file = Path("sounds.ini");
    // Written on Windows: CR LF line ends, a full path as the sound file.
    Write(file, "[Sounds]\r\nCOMSoundEnabled=1\r\nCOMSoundFileName=C:\\Tarvo\\Sounds\\fire.wav\r\n"
                "COMRepeatSound=0\r\nCOMRepeatSoundInterval=4\r\n");
    QString error;
    const QStringList lines = Import(file, &error);
    ASSERT_EQ(error, QString());
    ASSERT_EQ(lines.size(), 9) << qPrintable(lines.join('\n'));
    // Stop rather than Start: only the modem port settings and type are carried over from the
    // window copy.
    EXPECT_EQ(lines[0], "StopGSMModem/dev/ttyS1;11;0;2;3;1;1") << "the modem port and type are kept";
    EXPECT_EQ(lines[1], "StopUDPServer=8766");
    EXPECT_EQ(lines[2], "StopModemServer=8766");
    EXPECT_EQ(lines[3], "SetIdentifiers=12;3;P;31");
    EXPECT_EQ(lines[4], "ExternalTCPClientDisconnect=monitoring.example.org;9100")
        << "forwarding over TCP off before the settings name its peer";
    EXPECT_TRUE(lines[5].startsWith("SetSettings600;900;2;2;monitoring.example.org;9100;0;0;1;20;0;907518;E62799000;"))
        << qPrintable(lines[5]) << ": MessageReceiving defaults, the TCP peer and the COM heartbeat kept";
    EXPECT_TRUE(lines[5].endsWith(";111111111111;E00000000;R00000000;E00000000;R00000000;R75599000;0;0;1000;1;"
                                  "E35000000;R35000000;1;20"))
        << qPrintable(lines[5]) << ": the TCP heartbeat back to 1 s";
    // An empty value removes the password. The window copy's hash is emptied too.
    EXPECT_EQ(lines[6], "SetOptionsPassword=");
    EXPECT_EQ(lines[7], "ExternalCOMPortClose=/dev/ttyUSB0;9;2;0;3;0");
    EXPECT_EQ(lines[8], "SetSounds=1;fire.wav;0;4;0;4;0;1;TCPSOUND.wav;1;5;0;0");
    EXPECT_TRUE(windowLink.Settings().Settings.General.OptPassword.isEmpty());
}

// Checks that every kind of refused file sends nothing and leaves the window copy and the general
// settings as they were.
TEST_F(SettingsImportExportTest, RefusedFileChangesNothing)
{
    // A folder named like an INI file gives the "not a file" case. Its case row leaves the text
    // empty so nothing is written over it.
    QDir(dir.path()).mkdir(QStringLiteral("folder.ini"));
    // Each case gives a label, a file name, the raw bytes to write and a fragment the error text
    // must hold.
    const struct {
        const char* what;
        const char* name;
        QByteArray text; // empty: the file is not written
        const char* error;
    } cases[] = {
        {"5-character data password", "short.ini", "[MessageReceiving]\nPassword=12345\n", "exactly 6 characters"},
        {"\";\" in the TCP host", "host.ini", "[ExternalTCP]\nIP=10.0.0.1;5\nPort=9000\n", "external TCP host"},
        {"TCP host neither address nor name", "name.ini", "[ExternalTCP]\nIP=bad host!\nPort=9000\n",
         "must be an IP address or a host name"},
        {"a NUL in the TCP host", "nul.ini", QByteArray("[ExternalTCP]\nIP=127.0.0.1\0evil\nPort=9000\n", 42),
         "external TCP host must be an IP address or a host name, not a text with control characters"},
        {"a TCP host of digits alone", "digits.ini", "[ExternalTCP]\nIP=2147483647\nPort=9000\n",
         "external TCP host must be an IP address or a host name, not \"2147483647\""},
        {"a control character in a sound file name", "bell.ini", "[Sounds]\nCOMSoundFileName=a\x07.wav\n",
         "sound file must be the name of a file in the Sounds folder, not a text with control characters"},
        {"a control character in a serial port", "serial.ini", "[ExternalCOM]\nPort=/dev/ttyS0\x7f\n",
         "serial port must be a serial port"},
        {"a control character in the data password", "key.ini", "[MessageReceiving]\nPassword=12\x01" "456\n",
         "data password must be exactly 6 characters, without control characters"},
        {"forwarding port 70000", "port.ini", "[ExternalTCP]\nIP=10.0.0.1\nPort=70000\n", "external TCP port"},
        {"\";\" in a sound file name", "sound.ini", "[Sounds]\nTCPSoundFileName=a;b.wav\n", "TCP sound file"},
        {"\";\" in the receiver number", "ident.ini", "[CodesAndIdentifiers]\nReceiverNr=1;2\n", "receiver number"},
        {"\";\" in the data password", "pass.ini", "[MessageReceiving]\nPassword=123;56\n", "data password"},
        {"unknown baud rate", "baud.ini", "[Modem]\nBaud rate=12345\n", "Baud rate"},
        {"binary junk", "junk.ini", QByteArray::fromRawData("\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\xff\xfe=\x01", 20),
         "holds none of the receiver's settings sections"},
        {"another program's INI file", "other.ini", "[Window]\nWidth=800\n", "holds none of the receiver's settings"},
        {"a modem type the receiver has not", "type.ini", "[Modem]\nType=7\n", "modem type must be 0 to 1"},
        {"a multiplier that is no number", "multiplier.ini", "[MessageReceiving]\nPingTimeMultiplier=abc\n",
         "\"PingTimeMultiplier\" of section \"MessageReceiving\" must be a whole number"},
        {"a port beyond any number", "ports.ini", "[TCP]\nPort=99999999999\n", "\"Port\" of section \"TCP\" must be"},
        {"a multiplier beyond the dialog's range", "huge.ini", "[MessageReceiving]\nPingTimeMultiplier=2147483647\n",
         "PingTimeMultiplier must be 1 to 255"},
        {"a listener port beyond 65535", "listener.ini", "[UDP]\nStartedUDP=1\nPortUDP=70000\n",
         "UDP listener port must be 1 to 65535"},
        {"an event code cut short", "code.ini", "[MessageReceiving]\nConfigModeEvent=E 627\n", "ConfigModeEvent"},
        {"missing file", "missing.ini", {}, "no such file"},
        {"a folder", "folder.ini", {}, "not a file"},
    };
    // Each case starts again from the busy copy, so a refused file is checked against values that
    // all differ from the defaults.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        windowLink.Settings() = BusyCopy();
        const TGuiSettings before = windowLink.Settings();
        const TWindowGeneralSettings generalBefore = general;
        // An empty text means no file is written. This covers the missing file and the folder.
        if (!c.text.isEmpty())
            Write(Path(c.name), c.text);
        QString error;
        EXPECT_EQ(Import(Path(c.name), &error), QStringList()) << "nothing sent";
        EXPECT_TRUE(error.contains(QLatin1String(c.error))) << qPrintable(error);
        EXPECT_TRUE(error.contains(Path(c.name))) << qPrintable(error);
        // Bytes below 0x20 other than LF must not reach the error text. The NUL, BEL and 0x01
        // cases are the ones that test this.
        EXPECT_FALSE(std::ranges::any_of(error, [](QChar ch) { return ch.unicode() < 0x20 && ch != u'\n'; }))
            << "the error shows no raw control character";
        EXPECT_EQ(windowLink.Settings().Settings, before.Settings);
        EXPECT_EQ(windowLink.Settings().ModemOpen, before.ModemOpen);
        EXPECT_EQ(general, generalBefore);
    }
}

// A file that switches reception or forwarding off is applied only when the operator
// agrees; the question names what it switches off.
TEST_F(SettingsImportExportTest, AFileThatSwitchesThingsOffAsksFirst)
{
    const QString file = Path("sounds-only.ini");
    Write(file, "[Sounds]\nCOMRepeatSoundInterval=4\n");
    // The operator declines first and then agrees, each time from a fresh busy copy.
    for (const bool agree : {false, true}) {
        SCOPED_TRACE(agree ? "agreed" : "declined");
        windowLink.Settings() = BusyCopy();
        const TGuiSettings before = windowLink.Settings();
        QStringList asked;
        QString error;
        const QStringList sent = Import(file, &error, [&](const QStringList& off) {
            asked = off;
            return agree;
        });
        EXPECT_EQ(error, QString());
        // The callback receives everything the file would stop, in this order. It is called before
        // anything is sent.
        EXPECT_EQ(asked, (QStringList{"the GSM modem", "the TCP device listeners", "the external COM port",
                                      "the external TCP output"}));
        if (agree) {
            EXPECT_EQ(sent.size(), 9);
            EXPECT_EQ(windowLink.Settings().Settings.Sounds.COMRepeatSoundInterval, 4);
        } else {
            EXPECT_EQ(sent, QStringList()) << "nothing sent";
            EXPECT_EQ(windowLink.Settings().Settings, before.Settings);
        }
    }

    // Nothing switched off: nothing to ask.
    windowLink.Settings() = TGuiSettings{};
    bool askedAtAll = false;
    QString error;
    // The assignment's value, true, is also the callback's answer, so an unexpected question would
    // still let the import go ahead.
    Import(file, &error, [&](const QStringList&) { return askedAtAll = true; });
    EXPECT_EQ(error, QString());
    EXPECT_FALSE(askedAtAll);
}

// Checks that export narrows an existing file's permissions and rewrites only the receiver's
// sections, leaving others in place.
TEST_F(SettingsImportExportTest, ExportIsPrivateAndKeepsOtherSections)
{
    const QString file = Path("existing.ini");
    Write(file, "[Other]\r\nkey=kept\r\n[Sounds]\r\nCOMSoundFileName=old.wav\r\n");
    // Starts from 0644, so the result proves the export narrows an existing file's mode and does
    // not merely create new files as 0600.
    ASSERT_TRUE(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    windowLink.Settings() = BusyCopy();
    ASSERT_EQ(ExportSettingsFile(file, windowLink.Settings(), general), QString());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0);
    // Masking with 07777 keeps the setuid, setgid and sticky bits too, so any of them being set
    // would also fail the check.
    EXPECT_EQ(info.st_mode & 07777, 0600u) << "it holds the data password";
    platform::TIniFile written(file);
    EXPECT_EQ(written.ReadString("Other", "key", {}), "kept");
    // The receiver's own section is overwritten with the window copy's sound name, while "[Other]"
    // is left in place.
    EXPECT_EQ(written.ReadString("Sounds", "COMSoundFileName", {}), "alarm.wav");

    // A parent folder that does not exist makes the write fail. The result is an error text, not
    // an exception.
    const QString error = ExportSettingsFile(dir.filePath("no/such/folder/x.ini"), windowLink.Settings(), general);
    EXPECT_TRUE(error.startsWith("cannot write")) << qPrintable(error);
}

// ---- The options password prompt ----

class OptionsPassFrmTest : public ::testing::Test {
protected:
    // Sets the text directly without key events. Only the value reaches the password check.
    static void Type(QWidget* prompt, const QString& text)
    {
        prompt->findChild<QLineEdit*>(QStringLiteral("PasswordEdt"))->setText(text);
    }
    static void Click(QWidget* prompt, const char* button)
    {
        QTest::mouseClick(prompt->findChild<QPushButton*>(QLatin1String(button)), Qt::LeftButton);
    }
    TFakeUiServices ui;
    // The hash that the prompt checks typed passwords against. It is made the same way as the
    // stored options password.
    const QString stored = link::HashOptionsPassword(QStringLiteral("s3cret"), 1000);
};

// Checks that a wrong password raises an error box and clears the field while the prompt stays
// open, and that the right one is then accepted.
TEST_F(OptionsPassFrmTest, WrongPasswordKeepsThePromptOpenUntilTheRightOne)
{
    bool stillOpen = false;
    OnModal([&](QWidget* prompt) {
        EXPECT_EQ(prompt->objectName(), "OptionsPassFrm");
        Type(prompt, "secret");
        Click(prompt, "OkBtn");
        stillOpen = prompt->isVisible();
        // The wrong entry is cleared before the second try.
        EXPECT_TRUE(prompt->findChild<QLineEdit*>(QStringLiteral("PasswordEdt"))->text().isEmpty());
        Type(prompt, "s3cret");
        Click(prompt, "OkBtn");
    });
    EXPECT_TRUE(OptionsPasswordAccepted(stored, ui, nullptr, nullptr));
    EXPECT_TRUE(stillOpen);
    ASSERT_EQ(ui.Calls.size(), 1u);
    EXPECT_EQ(ui.Calls[0].Box, TBoxKind::Error);
    EXPECT_EQ(ui.Calls[0].Text, "Wrong password entered!");
}

TEST_F(OptionsPassFrmTest, CancelGivesUpAndNoPasswordAsksNothing)
{
    OnModal([&](QWidget* prompt) { Click(prompt, "CancelBtn"); });
    EXPECT_FALSE(OptionsPasswordAccepted(stored, ui, nullptr, nullptr));
    EXPECT_TRUE(ui.Calls.empty());

    // No modal script is queued for this call, so an empty stored password must be accepted
    // without opening the prompt.
    EXPECT_TRUE(OptionsPasswordAccepted(QString(), ui, nullptr, nullptr)) << "no prompt shown: it would block";
}

} // namespace
} // namespace tarvo::receiver
