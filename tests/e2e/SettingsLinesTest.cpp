// Settings lines a mistaken or hostile panel sends tarvo-service: each with one bad field
// is refused as a whole, the asking panel is told which setting, and nothing changes: not
// the engine's settings, not its settings file, not the other panels, not reception.
#include "link/DataExchange.h"
#include "link/LinkAuth.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/LinkPeers.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/Stations.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo {
namespace {

using namespace std::string_literals;
using link::SplitParams;
using link::StripPrefix;

// Checks that the service refuses settings lines with one bad field each, and that the refusals
// leave everything else as it was. The fixture starts the service on a temporary config folder. It
// connects a raw panel that asks the questions and a second panel that only listens. Ask and Only
// send a line and collect what comes back before a status answer. The test takes snapshots of the
// settings, the sounds and the settings file, then runs every case through Ask. Last, it compares
// the snapshots again and checks that reception, the listening panel and the service log are
// unaffected.
QByteArray FileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class SettingsLinesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The settings must be written before Start so the service comes up pointing at this
        // test's device port and station.
        ASSERT_TRUE(testsupport::WriteServiceSettings(Config(), devicePort, station.Port()));
        ASSERT_TRUE(service.Start()) << service.Stderr().toStdString();
        ASSERT_TRUE(device.bind(QHostAddress::LocalHost, 0));
        // The cookie is read only after the service has started; an empty optional fails the setup
        // before any connection is tried.
        const auto cookie = link::linkauth::ReadLinkCookie(Config() + "/link.cookie");
        ASSERT_TRUE(cookie);
        ASSERT_TRUE(asker.Connect(linkPort));
        ASSERT_TRUE(asker.Handshake(*cookie));
        // The handler is set before StartClient so that no line the bystander receives is missed.
        bystander.SetEngineMessageHandler([this](const QString& line) { bystanderLines << line; });
        // The bystander gets a function rather than a cookie value, so it reads the cookie file
        // whenever it needs one.
        bystander.StartClient(linkPort, [this] { return link::linkauth::ReadLinkCookie(Config() + "/link.cookie"); });
        // A "Sounds=" line is taken as the sign that the bystander has joined; the later check
        // that it saw no "Msg=" only means something if it was receiving all along.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !bystanderLines.filter("Sounds=").isEmpty(); }, 10000));
    }

    QString Config() const { return dir.filePath("config"); }

    // Sends a line and returns the answers to it: everything the service sends this panel
    // before its answer to a status request sent right after.
    std::vector<std::string> Ask(const std::string& line)
    {
        // The line and a status request go out in one write, so the status answer marks where the
        // answers to the line end.
        EXPECT_TRUE(asker.Send(line + "\r\nGetMovrentModemStatus\r\n"));
        std::vector<std::string> answers;
        // When ReadLine yields nothing within 10000 the loop ends and the failure below is
        // recorded.
        while (const auto reply = asker.ReadLine(10000)) {
            if (reply->starts_with("MovrentModemStatus="))
                return answers;
            answers.push_back(*reply);
        }
        // ADD_FAILURE is used instead of an ASSERT because gtest's fatal assertions only work in
        // functions returning void; the line is cut to 80 characters so oversize cases do not
        // flood the message.
        ADD_FAILURE() << "no answer to " << line.substr(0, 80);
        return answers;
    }

    // Returns the first answer that starts with the prefix, or an empty string when none does;
    // callers treat empty as a failure.
    std::string Only(const std::string& prefix, const std::string& request)
    {
        for (const std::string& line : Ask(request)) {
            if (line.starts_with(prefix))
                return line;
        }
        return {};
    }

    // The directory and both ports are declared before service because members are built in
    // declaration order, and service's initializer reads dir, Config() and linkPort.
    QTemporaryDir dir;
    testsupport::TTcpStation station;
    // Free ports are picked once, when the fixture is built, and shared by the settings file and
    // the service.
    quint16 devicePort = testsupport::FreePort();
    quint16 linkPort = testsupport::FreePort();
    testsupport::TServiceProcess service{QStringLiteral(TARVO_SERVICE_BINARY), dir.path(), dir.filePath("data"),
                                         Config(), linkPort};
    QUdpSocket device;
    testsupport::TRawLinkClient asker;
    link::TDataExchange bystander{link::TLinkMode::Window};
    QStringList bystanderLines;
};

TEST_F(SettingsLinesTest, ALineWithABadFieldChangesNothingAndSaysWhich)
{
    // A valid line is echoed back, and this also sets the identifiers to known values before the
    // snapshots are taken.
    EXPECT_EQ(Only("SetIdentifiers=", "SetIdentifiers=1;1;P;0"), "SetIdentifiers=1;1;P;0") << "a valid line is taken";
    // The snapshots are taken after the valid change, so every later difference would come from a
    // refused line.
    const std::string settingsBefore = Only("AllSettings=", "GetAllSettings");
    const std::string soundsBefore = Only("Sounds=", "GetSounds");
    ASSERT_FALSE(settingsBefore.empty());
    ASSERT_FALSE(soundsBefore.empty());
    // The file is compared byte for byte; an empty result, from a missing or unreadable file,
    // fails here.
    const QByteArray fileBefore = FileBytes(Config() + "/machine-registry.ini");
    ASSERT_FALSE(fileBefore.isEmpty());

    // The 31 fields of "SetSettings" as the service holds them now, so each case changes
    // one field of a line that would otherwise be taken.
    const link::TParamArray a = SplitParams(StripPrefix(QString::fromStdString(settingsBefore), u"AllSettings="));
    // "AllSettings=" must have 55 fields, or the indexes picked below would not be the ones meant.
    ASSERT_EQ(a.size(), 55);
    // These 31 fields, in this order, make up a "SetSettings" line. Position 8 here is a[24], and
    // the log check at the end expects the service to report it as "field 8".
    const QStringList current = {a[15], a[16], a[17], a[18], a[19], a[20], a[22], a[23], a[24], a[25], a[26],
                                 a[27], a[28], a[35], a[36], a[37], a[38], a[40], a[41], a[42], a[43], a[44],
                                 a[46], a[47], a[48], a[49], a[50], a[51], a[52], a[53], a[54]};
    // Copies the current values and replaces only one field, so each case has exactly one bad
    // field.
    const auto setSettings = [&](int field, const std::string& value) {
        QStringList f = current;
        f[field] = QString::fromStdString(value);
        // The first field follows "SetSettings" directly, with no separator.
        return "SetSettings" + f.join(';').toStdString();
    };
    // 120000 characters is far past any field; digits test numeric fields and letters test text
    // fields.
    const std::string big(120000, '9');
    const std::string bigText(120000, 'a');
    // Six serial fields; the GSM cases add a seventh, the modem type, after them.
    const std::string serial = "COM1;7;0;0;3;2";

    struct TCase {
        const char* what;
        std::string line;
        const char* answer; // the start of the "Msg=" the asker gets
    };
    // Literals with the s suffix are std::string, so an embedded NUL stays in the line; as a plain
    // char pointer it would end there. Literals like "\x01" "000" are split because a hex escape
    // would otherwise swallow the digits that follow.
    const TCase cases[] = {
        // "SetSettings": each kind of bad field.
        {"empty multiplier", setSettings(8, ""), "Msg=The settings were not changed: the PingTimeMultiplier must be"},
        {"huge multiplier", setSettings(8, "2147483647"), "Msg=The settings were not changed: the PingTimeMultiplier"},
        {"oversize multiplier", setSettings(8, big), "Msg=The settings were not changed: the PingTimeMultiplier"},
        {"non-numeric tolerance", setSettings(9, "abc"), "Msg=The settings were not changed: the PingTimeError"},
        {"negative recovery count", setSettings(2, "-1"), "Msg=The settings were not changed: the GPRSRecoveryCount"},
        {"GSM multiplier out of range", setSettings(29, "256"), "Msg=The settings were not changed: the GSMPingTime"},
        {"oversize forwarding host", setSettings(4, bigText), "Msg=The settings were not changed: the external TCP host"},
        {"forwarding host with a control character", setSettings(4, "monitor\x01"),
         "Msg=The settings were not changed: the external TCP host"},
        {"forwarding host with a NUL", setSettings(4, "127.0.0.1\0evil"s),
         "Msg=The settings were not changed: the external TCP host must be an IP address or a host name"},
        {"forwarding host of a digit, a NUL and a digit", setSettings(4, "1\0" "2"s),
         "Msg=The settings were not changed: the external TCP host must be an IP address or a host name"},
        {"forwarding host of digits alone", setSettings(4, "2147483647"),
         "Msg=The settings were not changed: the external TCP host must be an IP address or a host name"},
        {"forwarding host of more digits than any address", setSettings(4, "99999999999"),
         "Msg=The settings were not changed: the external TCP host must be an IP address or a host name"},
        {"forwarding port out of range", setSettings(5, "70000"),
         "Msg=The settings were not changed: the external TCP port must be 1 to 65535, not 70000."},
        {"heartbeat interval out of range", setSettings(6, "2147483647"),
         "Msg=The settings were not changed: the COM heartbeat interval"},
        {"heartbeat switch neither 0 nor 1", setSettings(7, "yes"), "Msg=The settings were not changed: the COM heartbeat"},
        {"data password with a CR", setSettings(11, "12\r456"),
         "Msg=The settings were not changed: the data password must be exactly 6 characters"},
        {"empty data password", setSettings(11, ""), "Msg=The settings were not changed: the data password"},
        {"oversize data password", setSettings(11, bigText), "Msg=The settings were not changed: the data password"},
        {"empty configuration-mode code", setSettings(12, ""), "Msg=The settings were not changed: the ConfigModeEvent"},
        {"two-character event code", setSettings(13, "ZZ"), "Msg=The settings were not changed: the GPRSdeviceLostEvent"},
        {"short event code", setSettings(27, "E1"), "Msg=The settings were not changed: the ConnectionTroubleEvent"},
        {"event code with a control character", setSettings(22, "R7559\x01" "000"),
         "Msg=The settings were not changed: the GSMdeviceModeEvent"},
        {"garbage event switches", setSettings(17, "garbage"),
         "Msg=The settings were not changed: the EventGenerationSwitches"},
        // "SetIdentifiers=".
        {"empty receiver number", "SetIdentifiers=;1;P;0", "Msg=The receiver identifiers were not changed: the receiver"},
        {"oversize line number", "SetIdentifiers=1;" + bigText + ";P;0",
         "Msg=The receiver identifiers were not changed: the line number"},
        {"non-numeric object number", "SetIdentifiers=1;1;P;abc",
         "Msg=The receiver identifiers were not changed: the object number"},
        {"negative object number", "SetIdentifiers=1;1;P;-1",
         "Msg=The receiver identifiers were not changed: the object number"},
        {"receiver number out of range", "SetIdentifiers=100;1;P;0",
         "Msg=The receiver identifiers were not changed: the receiver number"},
        {"line number with a control character", "SetIdentifiers=1;\x02;P;0",
         "Msg=The receiver identifiers were not changed: the line number"},
        // "SetSounds=".
        {"empty sound file", "SetSounds=1;;1;3;0;0;0;1;b.wav;1;5;0;1",
         "Msg=The sound settings were not changed: the COM sound file"},
        {"oversize sound file", "SetSounds=1;" + bigText + ";1;3;0;0;0;1;b.wav;1;5;0;1",
         "Msg=The sound settings were not changed: the COM sound file"},
        {"non-numeric repeat interval", "SetSounds=1;a.wav;1;x;0;0;0;1;b.wav;1;5;0;1",
         "Msg=The sound settings were not changed: the COMRepeatSoundInterval"},
        {"negative repeat counter", "SetSounds=1;a.wav;1;3;0;-1;0;1;b.wav;1;5;0;1",
         "Msg=The sound settings were not changed: the COM sound repeat counter"},
        {"repeat interval out of range", "SetSounds=1;a.wav;1;3;0;0;0;1;b.wav;1;61;0;1",
         "Msg=The sound settings were not changed: the TCPRepeatSoundInterval"},
        {"sound file with a control character", "SetSounds=1;a.wav;1;3;0;0;0;1;b\x03.wav;1;5;0;1",
         "Msg=The sound settings were not changed: the TCP sound file"},
        // The device listeners.
        {"empty listener port", "StartModemServer=", "Msg=The TCP listeners were not started: the TCP listener port"},
        {"oversize listener port", "StartUDPServer=" + big, "Msg=The UDP listeners were not started: the UDP listener"},
        {"non-numeric listener port", "StartModemServer=abc", "Msg=The TCP listeners were not started"},
        {"negative listener port", "StartUDPServer=-1", "Msg=The UDP listeners were not started"},
        {"listener port out of range", "StartModemServer=65536", "Msg=The TCP listeners were not started"},
        {"listener port with a control character", "StartUDPServer=87\x01" "66", "Msg=The UDP listeners were not started"},
        {"port of a stop out of range", "StopModemServer=65536", "Msg=The TCP listeners were not switched off"},
        {"non-numeric port of a stop", "StopUDPServer=abc", "Msg=The UDP listeners were not switched off"},
        // The forwarding paths.
        {"empty serial port", "ExternalCOMPortOpen=;7;0;0;3;2", "Msg=The external COM port was not opened: the external COM port"},
        {"oversize serial port", "ExternalCOMPortOpen=/dev/tty" + bigText + ";7;0;0;3;2",
         "Msg=The external COM port was not opened: the external COM port"},
        {"non-numeric baud rate", "ExternalCOMPortClose=COM1;x;0;0;3;2",
         "Msg=The external COM port was not closed: the baud rate"},
        {"negative parity", "ExternalCOMPortOpen=COM1;7;-1;0;3;2", "Msg=The external COM port was not opened: the parity"},
        {"baud rate ordinal out of range", "ExternalCOMPortOpen=COM1;99999;0;0;3;2",
         "Msg=The external COM port was not opened: the baud rate"},
        {"serial port with a control character", "ExternalCOMPortOpen=COM\x01" "1;7;0;0;3;2",
         "Msg=The external COM port was not opened: the external COM port"},
        {"forwarding peer without a host", "ExternalTCPClientConnect=;9000",
         "Msg=The external TCP output was not started: the external TCP host"},
        {"oversize forwarding peer", "ExternalTCPClientConnect=" + bigText + ";9000",
         "Msg=The external TCP output was not started: the external TCP host"},
        {"non-numeric forwarding port", "ExternalTCPClientDisconnect=10.0.0.1;x",
         "Msg=The external TCP output was not stopped: the external TCP port"},
        {"negative forwarding port", "ExternalTCPClientConnect=10.0.0.1;-1",
         "Msg=The external TCP output was not started: the external TCP port"},
        {"forwarding port out of range", "ExternalTCPClientConnect=10.0.0.1;65536",
         "Msg=The external TCP output was not started: the external TCP port must be 1 to 65535, not 65536."},
        {"forwarding to port 0", "ExternalTCPClientConnect=10.0.0.1;0",
         "Msg=The external TCP output was not started: the external TCP port must be 1 to 65535, not 0."},
        {"a host without its port", setSettings(5, "0"),
         "Msg=The settings were not changed: the external TCP port must be 1 to 65535, not 0."},
        {"forwarding host with a control character", "ExternalTCPClientDisconnect=10.0.0.1\x01;9000",
         "Msg=The external TCP output was not stopped: the external TCP host"},
        {"forwarding peer with a NUL", "ExternalTCPClientConnect=127.0.0.1\0x;9000"s,
         "Msg=The external TCP output was not started: the external TCP host"},
        {"forwarding peer of digits alone", "ExternalTCPClientConnect=2147483647;9000",
         "Msg=The external TCP output was not started: the external TCP host"},
        {"receiver number with a NUL", "SetIdentifiers=1\0;1;P;0"s,
         "Msg=The receiver identifiers were not changed: the receiver number"},
        {"sound file with a NUL", "SetSounds=1;a.wav\0;1;3;0;0;0;1;b.wav;1;5;0;1"s,
         "Msg=The sound settings were not changed: the COM sound file"},
        {"serial port with a NUL", "ExternalCOMPortOpen=COM1\0;7;0;0;3;2"s,
         "Msg=The external COM port was not opened: the external COM port"},
        // The GSM modem.
        {"empty modem port", "StartGSMModem;7;0;0;3;2;0", "Msg=The GSM modem was not started: the modem port"},
        {"oversize modem baud rate", "StopGSMModemCOM1;" + big + ";0;0;3;2;0", "Msg=The GSM modem was not stopped: the baud rate"},
        {"non-numeric modem type", "StartGSMModem" + serial + ";x", "Msg=The GSM modem was not started: the modem type"},
        {"negative stop bits", "StartGSMModemCOM1;7;0;-1;3;2;0", "Msg=The GSM modem was not started: the stop bits"},
        {"modem type out of range", "StartGSMModem" + serial + ";2", "Msg=The GSM modem was not started: the modem type"},
        {"modem port with a control character", "StopGSMModemCOM1\x01;7;0;0;3;2;1",
         "Msg=The GSM modem was not stopped: the modem port"},
        // The options password.
        {"oversize options password", "SetOptionsPassword=" + std::string(4000, 'A'),
         "Msg=The options password was not changed: the options password"},
        {"options password with a control character", "SetOptionsPassword=YWRt\x01aW4=",
         "Msg=The options password was not changed: the options password"},
    };
    // All cases run against one running service; because each is refused, current still matches
    // the service for the next case.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> answers = Ask(c.line);
        // Only "Msg=" lines count; other answers the service sends with a refusal are ignored.
        std::erase_if(answers, [](const std::string& line) { return !line.starts_with("Msg="); });
        // A fatal assertion stops the loop here, because the checks below index answers[0].
        ASSERT_EQ(answers.size(), 1u) << (answers.empty() ? std::string("no answer") : answers.back().substr(0, 200));
        EXPECT_TRUE(answers[0].starts_with(c.answer)) << answers[0].substr(0, 300);
        // The limit holds even when the refused value was 120000 characters long.
        EXPECT_LT(answers[0].size(), 300u) << "a refusal quotes no oversize value";
        // This only matters for the data password case, but it is checked on every refusal.
        EXPECT_EQ(answers[0].find("12\r456"), std::string::npos) << "a password is never quoted";
        EXPECT_EQ(answers[0].find('\0'), std::string::npos) << "a refusal quotes no control character";
    }

    // The settings and sounds are read again only after all the cases, so any change left by any
    // case shows up here.
    EXPECT_EQ(Only("AllSettings=", "GetAllSettings"), settingsBefore);
    EXPECT_EQ(Only("Sounds=", "GetSounds"), soundsBefore);
    // An identical file shows that no refused line was saved, even partly.
    EXPECT_EQ(FileBytes(Config() + "/machine-registry.ini"), fileBefore) << "nothing was saved";

    // Reception and the other panel go on; the refusals went to the asker alone.
    ASSERT_TRUE(testsupport::ReportEventOverUdp(device, devicePort, 0x1234));
    // Exactly one line must reach the station, so reception still forwards after the refusals.
    ASSERT_TRUE(QTest::qWaitFor([&] { return station.LineCount() == 1; }, 5000));
    EXPECT_EQ(station.Lines()[0], std::string("5011 181234E13000001\x14"));
    // One connection means no refused forwarding line made the service reconnect elsewhere.
    EXPECT_EQ(station.Connections(), 1) << "no refused line moved forwarding to another peer";
    // The reported code 0x1234 is 4660 in decimal, which is how the bystander is told about the
    // new object.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !bystanderLines.filter("AddObject=4660;").isEmpty(); }, 5000));
    // The refusals must have gone only to the asker; the bystander saw every line since it joined.
    EXPECT_TRUE(bystanderLines.filter("Msg=").isEmpty()) << bystanderLines.filter("Msg=").join('\n').toStdString();
    // The service must exit with 0, and its stderr is read only after it has stopped, so the log
    // is complete.
    EXPECT_EQ(service.Stop(), 0);
    const QString log = QString::fromUtf8(service.Stderr());
    // The "huge multiplier" case is logged with the field index used by setSettings and with the
    // value quoted, since it is short.
    EXPECT_TRUE(log.contains("\"SetSettings\" refused (field 8): the PingTimeMultiplier must be 1 to 255, not "
                             "2147483647; nothing was changed"))
        << log.left(2000).toStdString();
    // "12 456" also catches a log that turns the CR of the password into a blank.
    EXPECT_FALSE(log.contains("12\r456") || log.contains("12 456")) << "no password in the log";
    EXPECT_FALSE(log.contains(QChar(0))) << "no raw NUL in the log";
    // The NUL case is logged as a description of the bad host; the NUL itself never appears, as
    // the check above shows.
    EXPECT_TRUE(log.contains("\"ExternalTCPClientConnect=\" refused (field 0): the external TCP host must be an IP "
                             "address or a host name, not a text with control characters; nothing was changed"))
        << log.left(2000).toStdString();
}

} // namespace
} // namespace tarvo
