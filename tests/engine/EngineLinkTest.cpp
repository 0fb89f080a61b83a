// The engine end of the link: every request line against a real engine in a temporary
// folder, through the in-process link, and a panel over the authenticated loopback link.
#include "engine/EngineLink.h"

#include "codec/RemoteControlFrame.h"
#include "link/OptionsPassword.h"
#include "tests/support/DeviceEncoder.h"
#include "engine/EngineLog.h"
#include "engine/ForwardingLines.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ModemLine.h"
#include "tests/support/Stations.h"

#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <algorithm>

namespace tarvo::engine {
namespace {

using namespace tarvo::link;
using testsupport::TEngineFixture;

class EngineLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TDataExchange::ConnectInProcess(engineEnd, windowEnd);
        windowEnd.SetEngineMessageHandler([this](const QString& line) { received << line; });
        fixture.Create();
        link = std::make_unique<TEngineLink>(engineEnd, fixture.Engine());
        ASSERT_TRUE(fixture.Engine().StartEngine());
    }

    // Sends a request and returns the lines that answer it. The engine takes requests in
    // order and answers each before the next, so a status request sent after it marks where
    // its answer ends, however slowly the engine runs. `settleMs` waits on for what the
    // request sets going.
    QStringList Ask(const QString& line, int settleMs = 0)
    {
        QTest::qWait(30); // lines the engine sent on its own before
        received.clear();
        windowEnd.SendToEngine(line + "\r\n");
        windowEnd.SendToEngine(QStringLiteral("GetMovrentModemStatus\r\n"));
        const qsizetype markers = line == u"GetMovrentModemStatus" ? 2 : 1;
        const auto isMarker = [](const QString& reply) { return reply.startsWith(u"MovrentModemStatus="); };
        EXPECT_TRUE(QTest::qWaitFor([&] { return std::ranges::count_if(received, isMarker) >= markers; }, 10000))
            << "no answer to " << line.toStdString();
        QStringList answer = received;
        const auto last = std::find_if(answer.rbegin(), answer.rend(), isMarker);
        if (last != answer.rend())
            answer.erase(std::next(last).base(), answer.end());
        QTest::qWait(settleMs);
        return answer;
    }

    TMainDataModule& engine() { return fixture.Engine(); }

    void AddObject(const std::string& id)
    {
        codec::TMyMessage m;
        m.ObjectID = id;
        m.Channel = codec::kChannelGPRS;
        m.IP = "10.0.0.7";
        m.EventCode = "130";
        engine().QueueMessage(m);
        engine().Processor().ProcessQueue();
    }

    TEngineFixture fixture;
    TDataExchange engineEnd{TLinkMode::Engine};
    TDataExchange windowEnd{TLinkMode::Window};
    std::unique_ptr<TEngineLink> link;
    QStringList received;
};

TEST_F(EngineLinkTest, SummaryObjectListAndCaseSensitiveMatching)
{
    EXPECT_EQ(Ask("RefreshAllSummarys"), QStringList{"Summary=0;0;0;0"});
    // The lines waiting on each path, then the events among them.
    engine().Forwarder().TcpBuffer().Add(FormatHeartbeatLine({"1", "1", ""}));
    EXPECT_EQ(Ask("RefreshAllSummarys"), QStringList{"Summary=0;1;0;0"}) << "a heartbeat is no event";
    codec::TMyMessage event;
    event.ObjectID = "161";
    event.Qualifier = "1";
    engine().Forwarder().TcpBuffer().Add(FormatEventLine(event, {"1", "1", ""}));
    engine().Forwarder().ComBuffer().Add(FormatEventLine(event, {"1", "1", ""}));
    EXPECT_EQ(Ask("RefreshAllSummarys"), QStringList{"Summary=1;2;1;1"});
    engine().Forwarder().ComBuffer().DeleteFirst();
    engine().Forwarder().TcpBuffer().DeleteFirst(2);
    AddObject("161");
    const QStringList list = Ask("GetObjectList");
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0], "ObjectListBegin");
    EXPECT_TRUE(list[1].startsWith("AddObject=161;10.0.0.7;;")) << list[1].toStdString();
    EXPECT_EQ(list[2], "ObjectListEnd");
    EXPECT_TRUE(Ask("getobjectlist").isEmpty()) << "commands are matched case-sensitively";
    EXPECT_TRUE(Ask("NoSuchCommand=1").isEmpty());
}

TEST(EngineLinkLines, AddObjectFieldsAndTimes)
{
    codec::TMyObject o;
    o.ObjectID = "4660";
    o.IP = "10.1.2.3";
    o.PhoneNumber = "+372555";
    o.LastGPRSTime = 25569.5; // 1970-01-01 12:00
    o.State = codec::kStateGSM;
    o.GPRSPingInterval = -1;
    o.GSMPingInterval = 600;
    o.Path = "A";
    o.DeviceType = 3;
    o.DeviceVer = "2.1;\r\nAllSettings=x\xC3\xA9";
    o.DeviceIMEI = std::string("3569\0" "38", 7);
    EXPECT_EQ(FormatAddObject(o),
              QString::fromUtf8("AddObject=4660;10.1.2.3;+372555;43200;-2209161600;2;-1;600;A;3;2.1AllSettings=x\u00E9;"
                                "356938"));
    EXPECT_EQ(LinkSeconds(0), -2209161600LL);
}

// An object's texts are kept as UTF-8: each character travels as it is, once, and what a
// terminal or the line grammar would take as a command never reaches a window.
TEST(EngineLinkLines, AnObjectsTextTravelsAsItsCharactersWithoutControls)
{
    struct Case {
        const char* what;
        std::string text;
        QString field;
    } cases[] = {
        {"letters beyond ASCII", "1.2 \xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x94", QString::fromUtf8("1.2 \u00E9\u20AC\U0001F514")},
        {"an escape sequence", "v\x1B[2J\x1B]0;x\x07", "v[2J]0x"},
        {"a C1 control (CSI)", "v\xC2\x9B" "31m", "v31m"},
        {"DEL and a tab", "a\x7F\tb", "ab"},
        {"a stray byte", "v\xFF", QString::fromUtf8("v\uFFFD")},
        {"a cut character", "v\xC3", QString::fromUtf8("v\uFFFD")},
        {"an overlong slash", "v\xC0\xAF", QString::fromUtf8("v\uFFFD\uFFFD")},
        {"a surrogate", "v\xED\xA0\x80", QString::fromUtf8("v\uFFFD\uFFFD\uFFFD")},
    };
    for (const Case& c : cases) {
        codec::TMyObject o;
        o.ObjectID = "7";
        o.DeviceVer = c.text;
        o.PhoneNumber = c.text;
        const QString line = FormatAddObject(o);
        EXPECT_EQ(line.section(';', 10, 10), c.field) << c.what;
        EXPECT_EQ(line.section(';', 2, 2), c.field) << c.what;
        EXPECT_EQ(line.count(';'), 11) << c.what;
    }
}

TEST_F(EngineLinkTest, IdentifiersAreStoredSavedAndEchoed)
{
    engine().Settings().Identifiers.ObjectNr = "77";
    EXPECT_EQ(Ask("SetIdentifiers=5;2;P"), QStringList{"SetIdentifiers=5;2;P"});
    EXPECT_EQ(engine().Settings().Identifiers.ReceiverNr, "5");
    EXPECT_EQ(engine().Settings().Identifiers.ObjectNr, "77") << "three fields keep the object number";
    EXPECT_EQ(Ask("SetIdentifiers=5;2"),
              QStringList{"Msg=The receiver identifiers were not changed: the line needs at least 3 fields, not 2."});
    EXPECT_EQ(Ask(QString("SetIdentifiers=9\x14;3;P;12")),
              QStringList{"Msg=The receiver identifiers were not changed: the receiver number must be 1 to 2 "
                          "hexadecimal digits, not a text with control characters."});
    EXPECT_EQ(engine().Settings().Identifiers.ObjectNr, "77") << "a refused line changes nothing";
    EXPECT_EQ(Ask("SetIdentifiers=a;3;P;12"), QStringList{"SetIdentifiers=A;3;P;12"}) << "stored in upper case";
    EXPECT_EQ(engine().Settings().Identifiers.LineNr, "3");

    TSettings reloaded;
    TSettingsStore(fixture.Options.Roots, &reloaded, nullptr).LoadIdentifierSettings();
    EXPECT_EQ(reloaded.Identifiers.LineNr, "3") << "saved at once";
}

// "AllSettings=" read back into "SetSettings" changes nothing.
TEST_F(EngineLinkTest, AllSettingsRoundTripThroughSetSettings)
{
    TSettings& s = engine().Settings();
    s.MessageReceiving.GPRSRecoveryCount = 4;
    s.MessageReceiving.Enabled(TInternalEvent::ConnectionTrouble) = false;
    s.ExternalTCP.Host = "monitor";
    s.ExternalTCP.Port = 7100;
    const QStringList settings = Ask("GetAllSettings");
    ASSERT_EQ(settings.size(), 1);
    const TParamArray a = SplitParams(StripPrefix(settings[0], u"AllSettings="));
    ASSERT_EQ(a.size(), 55);
    const QStringList setSettings = {a[15], a[16], a[17], a[18], a[19], a[20], a[22], a[23], a[24], a[25], a[26],
                                     a[27], a[28], a[35], a[36], a[37], a[38], a[40], a[41], a[42], a[43], a[44],
                                     a[46], a[47], a[48], a[49], a[50], a[51], a[52], a[53], a[54]};
    ASSERT_EQ(setSettings.size(), 31);
    const TSettings before = s;
    Ask("SetSettings" + setSettings.join(';'));
    EXPECT_EQ(s.MessageReceiving, before.MessageReceiving);
    EXPECT_EQ(s.ExternalTCP, before.ExternalTCP);
    EXPECT_EQ(Ask("GetAllSettings"), settings);
}

TEST_F(EngineLinkTest, SetSettingsIsTakenWholeOrNotAtAll)
{
    TSettings& s = engine().Settings();
    const TMessageReceivingSettings before = s.MessageReceiving;
    const TExternalTCPSettings tcpBefore = s.ExternalTCP;
    EXPECT_EQ(Ask("SetSettings1;2;3;4;h;5;6;1;7;8;1;abcdef;E1;E2;E3;E4;E5"),
              QStringList{"Msg=The settings were not changed: the line needs at least 18 fields, not 17."});

    const QString valid = "200;400;2;3;peer;7000;0;0;2;25;0;123456;E62799001;E76200001;R76200001;E75200001;"
                          "R75200001;011111111111";
    const QStringList replies = Ask("SetSettings" + QString(valid).replace("peer;7000", "peer;70000"));
    EXPECT_EQ(replies, QStringList{"Msg=The settings were not changed: the external TCP port must be 1 to 65535, "
                                   "not 70000."});
    EXPECT_EQ(s.MessageReceiving, before) << "no field of a refused line is taken";
    EXPECT_EQ(s.ExternalTCP, tcpBefore);

    // The shortest line the engine takes: fields 18-30 keep their settings.
    EXPECT_TRUE(Ask("SetSettings" + valid).isEmpty());
    EXPECT_EQ(s.MessageReceiving.GPRSLastSignal, 200);
    EXPECT_EQ(s.MessageReceiving.GSMRecoveryCount, 3);
    EXPECT_EQ(s.ExternalTCP.Host, "peer");
    EXPECT_EQ(s.MessageReceiving.Password, "123456");
    EXPECT_EQ(s.MessageReceiving.EventCode(TInternalEvent::ConfigMode), "E62799001");
    EXPECT_FALSE(s.MessageReceiving.Enabled(TInternalEvent::GPRSdeviceLost)) << "switch character 1 is 0";
    EXPECT_TRUE(s.MessageReceiving.Enabled(TInternalEvent::ConfigMode));
    EXPECT_EQ(s.MessageReceiving.EventCode(TInternalEvent::GSMmodemOffline), before.EventCode(TInternalEvent::GSMmodemOffline))
        << "fields 18-30 are absent";
    EXPECT_FALSE(engine().Forwarder().ComHeartbeatActive()) << "field 7 \"0\" switches the heartbeat off";
}

// While forwarding over TCP is on, a settings line must leave it a peer it can connect to,
// by the rule the windows check their copy by; a refused line changes nothing and keeps the
// connection. What an import sends to switch the forwarding off and clear its peer (the
// disconnect first) is taken.
TEST_F(EngineLinkTest, SettingsLinesKeepAPeerWhileForwardingOverTcpIsOn)
{
    testsupport::TTcpStation station;
    const QString port = QString::number(station.Port());
    Ask("ExternalTCPClientConnect=127.0.0.1;" + port);
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine().Forwarder().ExternalTCPIsConnected(); }));
    TSettings& s = engine().Settings();
    const TMessageReceivingSettings before = s.MessageReceiving;
    const QString line = "SetSettings200;400;2;3;%1;%2;0;0;2;25;0;123456;E62799001;E76200001;R76200001;E75200001;"
                         "R75200001;011111111111";
    const struct {
        const char* what;
        QString host;
        QString port;
        QString reply;
    } refused[] = {
        {"no host", "", port,
         "Msg=The settings were not changed: the external TCP host must be an IP address or a host name, not an "
         "empty text."},
        {"no port", "127.0.0.1", "0",
         "Msg=The settings were not changed: the external TCP port must be 1 to 65535, not 0."},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Ask(line.arg(c.host, c.port), 200), QStringList{c.reply});
        EXPECT_EQ(s.MessageReceiving, before) << "no field of a refused line is taken";
        EXPECT_EQ(s.ExternalTCP.Host, "127.0.0.1");
        EXPECT_EQ(s.ExternalTCP.Port, station.Port());
        EXPECT_TRUE(engine().Forwarder().ExternalTCPIsConnected()) << "the forwarding keeps its peer";
        EXPECT_EQ(station.Connections(), 1);
    }

    Ask("ExternalTCPClientDisconnect=;0");
    EXPECT_EQ(Ask(line.arg("", "0")), QStringList{});
    EXPECT_EQ(s.ExternalTCP.Host, "");
    EXPECT_EQ(s.MessageReceiving.GPRSLastSignal, 200);
    // Off, a host still needs its port, as in the windows.
    EXPECT_EQ(Ask(line.arg("monitor", "0")),
              QStringList{"Msg=The settings were not changed: the external TCP port must be 1 to 65535, not 0."});
}

TEST_F(EngineLinkTest, DeviceTrafficAndChannels)
{
    AddObject("161");
    EXPECT_EQ(Ask("ZSnd=00A10701"), QStringList{"ZRcv=00A1"}) << "no route to the device";
    EXPECT_TRUE(Ask("ZSnd=00G10701").isEmpty());
    EXPECT_TRUE(Ask("ZSnd=00A107G1").isEmpty());
    Ask("SetConf=00A1");
    EXPECT_EQ(engine().Objects().Find("161")->State, codec::kStateConfigMode);
    Ask("SetGPRS=a1");
    EXPECT_EQ(engine().Objects().Find("161")->State, codec::kStateGPRS);
    Ask("SetConf=zz");
    EXPECT_EQ(engine().Objects().Find("161")->State, codec::kStateGPRS);
    Ask("RemoveObject=161");
    EXPECT_EQ(engine().Objects().Find("161"), nullptr);
}

TEST_F(EngineLinkTest, SoundsPasswordsAndModemStatus)
{
    const QStringList sounds = Ask("GetSounds");
    ASSERT_EQ(sounds.size(), 1);
    EXPECT_EQ(SplitParams(StripPrefix(sounds[0], u"Sounds=")).size(), 13);
    EXPECT_EQ(Ask("SetSounds=1;a.wav;1;3;0;0;0;1;b.wav;1;5;0"),
              QStringList{"Msg=The sound settings were not changed: the line needs at least 13 fields, not 12."})
        << "no \"Sounds=\" follows";
    EXPECT_EQ(Ask("SetSounds=0;a.wav;1;9;0;0;0;1;../b.wav;0;5;0;1"),
              QStringList{"Sounds=0;a.wav;1;9;0;0;0;1;b.wav;0;5;0;1"});
    // Values beyond the dialog's ranges are refused before any of them is taken.
    EXPECT_EQ(Ask("SetSounds=1;a.wav;1;2147483647;0;300;-5;1;b.wav;1;-2147483648;2147483647;0"),
              QStringList{"Msg=The sound settings were not changed: the COMRepeatSoundInterval must be 1 to 60, not "
                          "2147483647."});

    const QString hash = HashOptionsPassword("admin", 1000);
    EXPECT_EQ(Ask("SetOptionsPassword=" + hash), QStringList{"SetOptionsPassword=" + hash});
    const QStringList legacy = Ask("SetOptionsPassword=" + QString::fromLatin1(QByteArray("admin").toBase64()));
    ASSERT_EQ(legacy.size(), 1);
    EXPECT_TRUE(IsOptionsPasswordHash(engine().Settings().General.OptPassword)) << "never kept as Base64";
    EXPECT_TRUE(VerifyOptionsPassword("admin", engine().Settings().General.OptPassword));

    EXPECT_EQ(Ask("GetMovrentModemStatus"), QStringList{"MovrentModemStatus=0"});
    // The four status panels in their order, then how the listeners run.
    const QStringList states = Ask("SetDeviceStates");
    ASSERT_EQ(states.size(), 5);
    for (int panel = 0; panel < 4; ++panel)
        EXPECT_TRUE(states[panel].startsWith(QStringLiteral("MainStatusBar.Panels[%1].Text=").arg(panel)));
    EXPECT_TRUE(states[4].startsWith("DeviceListeners=")) << states[4].toStdString();
}

TEST_F(EngineLinkTest, GSMModemsStartAndStopOnRequest)
{
    testsupport::TModemLine line;
    const QString fields = line.Name() + ";11;0;0;3;2;";
    const TModemSettings& modem = engine().Settings().Modem;

    EXPECT_TRUE(Ask("StartGSMModem" + fields + "1").isEmpty());
    EXPECT_TRUE(engine().SMSModem().IsOpen());
    EXPECT_FALSE(engine().Movrent().IsOpen());
    EXPECT_TRUE(modem.WavecomStarted);
    EXPECT_FALSE(modem.MovrentStarted);
    EXPECT_TRUE(line.Read(50).startsWith("AT+CGMI\r\n")) << "the modem is identified";

    EXPECT_TRUE(Ask("StartGSMModem" + fields + "0").isEmpty());
    EXPECT_TRUE(engine().Movrent().IsOpen());
    EXPECT_FALSE(engine().SMSModem().IsOpen()) << "one modem at a time";
    EXPECT_EQ(engine().Settings().General.ModemType, 0);
    EXPECT_TRUE(modem.MovrentStarted);

    EXPECT_TRUE(Ask("StopGSMModem" + fields + "1").isEmpty());
    EXPECT_FALSE(engine().Movrent().IsOpen());
    EXPECT_FALSE(engine().SMSModem().IsOpen());
    EXPECT_FALSE(modem.WavecomStarted || modem.MovrentStarted);

    for (const char* type : {"0", "1"})
        EXPECT_EQ(Ask(QStringLiteral("StartGSMModem/dev/ttyS99;11;0;0;3;2;") + type),
                  QStringList{"Msg=Unable to open modem comport!!"})
            << type;
}

TEST_F(EngineLinkTest, ForwardingPathsOnRequest)
{
    testsupport::TSerialStation serial;
    EXPECT_EQ(Ask("ExternalCOMPortOpen=/etc/passwd;7;0;0;3;2"),
              QStringList{"Msg=The external COM port was not opened: the external COM port must be a serial port "
                          "(COMn or a serial device under /dev), not \"/etc/passwd\"."});
    EXPECT_TRUE(Ask(QStringLiteral("ExternalCOMPortOpen=%1;7;0;0;3;2").arg(QString::fromStdString(serial.PortName())))
                    .contains("Msg=External comport opened!"));
    EXPECT_TRUE(engine().Forwarder().ExternalCOMIsOpen());
    Ask(QStringLiteral("ExternalCOMPortClose=%1;7;0;0;3;2").arg(QString::fromStdString(serial.PortName())));
    EXPECT_FALSE(engine().Forwarder().ExternalCOMIsOpen());

    testsupport::TTcpStation station;
    Ask(QStringLiteral("ExternalTCPClientConnect=127.0.0.1;%1").arg(station.Port()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine().Forwarder().ExternalTCPIsConnected(); }));
    received.clear();
    Ask(QStringLiteral("ExternalTCPClientDisconnect=127.0.0.1;%1").arg(station.Port()), 300);
    EXPECT_FALSE(engine().Settings().ExternalTCP.Reconnect) << "the operator's disconnect is no drop";
    EXPECT_FALSE(engine().Forwarder().ExternalTCPIsConnected());
}

// A forwarding path that the windows switch on or off (Options, an import) is said in the
// log with the lines waiting on it, and so is what becomes of events once none is on, and
// the new peer of forwarding over TCP; a request that changes nothing says nothing.
TEST_F(EngineLinkTest, APathSwitchedOnOrOffIsSaidInTheLog)
{
    testsupport::TSerialStation serial;
    testsupport::TTcpStation station;
    testsupport::TTcpStation other;
    const QString port = QString::fromStdString(serial.PortName());
    const QString peer = QStringLiteral("127.0.0.1;%1").arg(station.Port());
    const QString otherPeer = QStringLiteral("127.0.0.1;%1").arg(other.Port());
    const QString address = QStringLiteral("127.0.0.1:%1").arg(station.Port());
    const QString otherAddress = QStringLiteral("127.0.0.1:%1").arg(other.Port());
    const QString tcp = "over TCP to " + address;
    const QString com = "over the serial port " + port;
    const auto change = [](const QString& path, const char* now) {
        return QStringLiteral("forwarding %1 is %2 now, after the operator's change; lines waiting: 0")
            .arg(path, QLatin1String(now));
    };
    const auto moved = [](const QString& to, const QString& from) {
        return QStringLiteral("forwarding over TCP now goes to %1 (was %2), after the operator's change; lines "
                              "waiting: 0")
            .arg(to, from);
    };
    // What the options dialog sends on OK, naming the peer `to`.
    const auto setSettings = [](const QString& to) {
        return "SetSettings200;400;2;3;" + to +
               ";0;0;2;25;0;123456;E62799001;E76200001;R76200001;E75200001;R75200001;011111111111";
    };
    const struct {
        const char* what;
        QString line;
        QStringList logged;
    } cases[] = {
        {"serial on", "ExternalCOMPortOpen=" + port + ";7;0;0;3;2", {change(com, "on")}},
        {"serial opened again", "ExternalCOMPortOpen=" + port + ";7;0;0;3;2", {}},
        {"TCP on", "ExternalTCPClientConnect=" + peer, {change(tcp, "on")}},
        {"the settings name the same peer", setSettings(peer), {}},
        {"the settings name another peer", setSettings(otherPeer), {moved(otherAddress, address)}},
        {"the settings name no peer: refused, the peer stays", setSettings(";0"), {}},
        {"a connect names the first peer again", "ExternalTCPClientConnect=" + peer, {moved(address, otherAddress)}},
        {"a connect names the same peer", "ExternalTCPClientConnect=" + peer, {}},
        {"serial off while TCP is on", "ExternalCOMPortClose=" + port + ";7;0;0;3;2", {change(com, "off")}},
        {"serial closed again", "ExternalCOMPortClose=" + port + ";7;0;0;3;2", {}},
        {"TCP off, the last path", "ExternalTCPClientDisconnect=" + peer,
         {change(tcp, "off"), NoForwardingPathText()}},
        {"TCP switched off again", "ExternalTCPClientDisconnect=" + peer, {}},
        {"the settings name another peer while TCP is off", setSettings(otherPeer), {}},
        {"serial on again", "ExternalCOMPortOpen=" + port + ";7;0;0;3;2", {change(com, "on")}},
        {"a port that cannot be opened leaves serial off", "ExternalCOMPortOpen=/dev/ttyTarvoNoSuchPort;7;0;0;3;2",
         {change("over the serial port /dev/ttyTarvoNoSuchPort", "off"), NoForwardingPathText()}},
    };
    for (const auto& c : cases) {
        testsupport::TLogCapture log("tarvo.engine");
        Ask(c.line);
        EXPECT_EQ(log.Messages(), c.logged) << c.what;
    }
}

// A panel over the authenticated loopback link gets summaries, objects, settings and
// sounds on connecting.
TEST(EngineLinkPanel, APanelIsBroughtUpToDateOnConnect)
{
    TEngineFixture fixture;
    fixture.Create();
    TDataExchange server(TLinkMode::Engine);
    TEngineLink link(server, fixture.Engine());
    ASSERT_TRUE(fixture.Engine().StartEngine());
    codec::TMyMessage m;
    m.ObjectID = "99";
    m.Channel = codec::kChannelGPRS;
    m.IP = "10.0.0.9";
    m.EventCode = "130";
    fixture.Engine().QueueMessage(m);
    fixture.Engine().Processor().ProcessQueue();
    const QByteArray cookie(32, 'c');
    ASSERT_TRUE(server.ActivateLinkServer(0, cookie));

    TDataExchange panel(TLinkMode::Window);
    QStringList lines;
    panel.SetEngineMessageHandler([&](const QString& line) { lines << line; });
    panel.StartClient(server.ServerPort(), [cookie] { return std::optional<QByteArray>(cookie); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines.filter("Sounds=").size() == 1; }));
    EXPECT_EQ(lines.filter("Summary=").size(), 1);
    EXPECT_TRUE(lines.contains("ObjectListBegin"));
    EXPECT_EQ(lines.filter("AddObject=99;").size(), 1);
    EXPECT_EQ(lines.filter("AllSettings=").size(), 1);
}

// A panel over the authenticated loopback link, with the lines it received.
struct TLinkPanel {
    TLinkPanel(quint16 port, const QByteArray& cookie)
    {
        link.SetEngineMessageHandler([this](const QString& line) { lines << line; });
        link.StartClient(port, [cookie] { return std::optional<QByteArray>(cookie); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return lines.filter("Sounds=").size() == 1; })) << "brought up to date";
    }
    // Sends a request and waits until the engine has answered it (a status request sent
    // after it is answered after it): the lines that came meanwhile.
    QStringList Ask(const QString& line)
    {
        lines.clear();
        link.SendToEngine(line + "\r\n");
        link.SendToEngine(QStringLiteral("GetMovrentModemStatus\r\n"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !lines.filter("MovrentModemStatus=").isEmpty(); }, 10000))
            << "no answer to " << line.toStdString();
        QStringList answer = lines;
        answer.removeIf([](const QString& reply) { return reply.startsWith(u"MovrentModemStatus="); });
        return answer;
    }

    TDataExchange link{TLinkMode::Window};
    QStringList lines;
};

// An engine with its device listeners on a free port, its link end served to panels over
// the authenticated loopback link.
struct TPanelEngine {
    explicit TPanelEngine(bool manualClock = false)
    {
        Fixture.ManualClock = manualClock;
        Fixture.PresetListeners(Port);
        Link = std::make_unique<TEngineLink>(Server, Fixture.Create());
        EXPECT_TRUE(Fixture.Engine().StartEngine());
        EXPECT_TRUE(Server.ActivateLinkServer(0, Cookie));
    }

    TMainDataModule& Engine() { return Fixture.Engine(); }

    // Connects `device` and reports an event for `account` on it; true once its object is
    // bound to the connection.
    bool ReportOverTcp(QTcpSocket& device, std::uint16_t account)
    {
        if (device.state() != QAbstractSocket::ConnectedState) {
            device.connectToHost(QHostAddress::LocalHost, Port);
            if (!device.waitForConnected(2000))
                return false;
        }
        const auto frame = testsupport::P3EventFrame(account, 0, 0x130, 1);
        device.write(reinterpret_cast<const char*>(frame.data()), static_cast<qint64>(frame.size()));
        return QTest::qWaitFor([&] {
            const codec::TMyObject* object = Engine().Objects().Find(std::to_string(account));
            return object && object->Connection != codec::kNoConnection;
        });
    }

    TEngineFixture Fixture;
    quint16 Port = testsupport::FreePort();
    TDataExchange Server{TLinkMode::Engine};
    std::unique_ptr<TEngineLink> Link;
    const QByteArray Cookie = QByteArray(32, 'c');
};

// Between a panel's "SetConf=" and its "SetGPRS=" no other panel configures the object:
// a second "SetConf=" is refused with a box's text for that panel alone, and the other
// panel's "SetGPRS=" and bytes for the device go nowhere (its bytes are answered as for an
// object out of reach). When the configuring panel's connection ends, the object goes back
// to GPRS and another panel may configure it.
TEST(EngineLinkPanel, OnePanelAtATimeConfiguresAnObject)
{
    TPanelEngine engine;
    QTcpSocket device;
    ASSERT_TRUE(engine.ReportOverTcp(device, 0x00B1));
    const auto object = [&] { return engine.Engine().Objects().Find("177"); };

    auto a = std::make_unique<TLinkPanel>(engine.Server.ServerPort(), engine.Cookie);
    TLinkPanel b(engine.Server.ServerPort(), engine.Cookie);
    const QString refused = QStringLiteral("Msg=Object 00B1 is being configured from another window.");
    EXPECT_TRUE(a->Ask("SetConf=00B1").filter("Msg=").isEmpty());
    EXPECT_EQ(object()->State, codec::kStateConfigMode);
    a->lines.clear();
    EXPECT_EQ(b.Ask("SetConf=00B1").filter("Msg="), QStringList{refused});
    EXPECT_EQ(b.Ask("ZSnd=00B10701").filter("ZRcv="), QStringList{"ZRcv=00B1"}) << "out of reach for this panel";
    EXPECT_TRUE(b.Ask("SetGPRS=00B1").isEmpty());
    EXPECT_EQ(object()->State, codec::kStateConfigMode) << "only its own panel ends the configuration";
    EXPECT_EQ(a->Ask("SetConf=00B1").filter("Msg="), QStringList{}) << "its own panel asks again";
    EXPECT_TRUE(a->Ask("ZSnd=00B10702").filter("ZRcv=").isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return device.bytesAvailable() >= 2; }));
    QTest::qWait(100);
    EXPECT_EQ(device.readAll(), QByteArray("\x07\x02", 2)) << "only the configuring panel's bytes reach the device";
    EXPECT_TRUE(a->lines.filter("ZRcv=").isEmpty()) << "the other panel's answer was its own";

    a.reset(); // the configuring panel is closed without its "SetGPRS="
    ASSERT_TRUE(QTest::qWaitFor([&] { return object()->State == codec::kStateGPRS; }));
    EXPECT_TRUE(b.Ask("SetConf=00B1").filter("Msg=").isEmpty());
    EXPECT_EQ(object()->State, codec::kStateConfigMode);
    b.Ask("SetGPRS=00B1");
    EXPECT_EQ(object()->State, codec::kStateGPRS);
}

// No window removes an object that another configures, one by one or all at once: it is
// told why, and the configuration goes on. The configuring window's own removal ends its
// configuration: its configurator hears at once that the object cannot be reached, and
// the object, when its device reports again, is free for any window.
TEST(EngineLinkPanel, NoWindowRemovesAnObjectAnotherConfigures)
{
    TPanelEngine engine;
    QTcpSocket device;
    ASSERT_TRUE(engine.ReportOverTcp(device, 0x00B1));
    const auto object = [&] { return engine.Engine().Objects().Find("177"); };
    TLinkPanel a(engine.Server.ServerPort(), engine.Cookie);
    TLinkPanel b(engine.Server.ServerPort(), engine.Cookie);
    EXPECT_TRUE(a.Ask("SetConf=00B1").filter("Msg=").isEmpty());

    const QString refused = QStringLiteral("Msg=Object 00B1 cannot be removed: it is being configured from another window.");
    for (const char* removal : {"RemoveObject=177", "RemoveAllObjects"}) {
        EXPECT_EQ(b.Ask(removal), QStringList{refused}) << removal;
        ASSERT_NE(object(), nullptr) << removal;
        EXPECT_EQ(object()->State, codec::kStateConfigMode) << removal;
        EXPECT_NE(object()->Connection, codec::kNoConnection) << removal << ": the device keeps its connection";
    }
    // The configuration goes on.
    EXPECT_TRUE(a.Ask("ZSnd=00B10701").filter("ZRcv=").isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return device.bytesAvailable() >= 2; }));
    EXPECT_EQ(device.readAll(), QByteArray("\x07\x01", 2));
    device.write(QByteArray::fromHex("0201010004000000AABBCCDD"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return a.lines.contains("ZRcv=00B10201010004000000AABBCCDD"); }));

    const QStringList removed = a.Ask("RemoveObject=177");
    EXPECT_TRUE(removed.contains("ZRcv=00B1")) << "its configurator hears the object is out of reach";
    EXPECT_TRUE(removed.filter("Msg=").isEmpty());
    EXPECT_EQ(object(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return device.state() == QAbstractSocket::UnconnectedState; }));

    ASSERT_TRUE(engine.ReportOverTcp(device, 0x00B1));
    EXPECT_EQ(object()->State, codec::kStateGPRS);
    EXPECT_TRUE(b.Ask("SetConf=00B1").filter("Msg=").isEmpty()) << "the object is free";
    EXPECT_EQ(object()->State, codec::kStateConfigMode);
}

// A device's configuration and remote-control frames go to the window that talks to its
// object, and to no other: to the panel that configures it while it does, then to nobody;
// to a panel that sends it bytes without configuring it (the remote-control window), for
// their answers, for a while; never to a panel that does neither. The engine keeps the
// answers to its own device-information query. Frames that reach no window are said in
// the log once, then counted.
TEST(EngineLinkPanel, DeviceFramesReachOnlyTheWindowThatTalksToTheObject)
{
    testsupport::TLogCapture log("tarvo.configuration");
    TPanelEngine engine(true);
    const quint16 port = engine.Port;
    QUdpSocket device; // the device of object 00B1, and eight others behind the same address
    ASSERT_TRUE(device.bind(QHostAddress::LocalHost, 0));
    for (std::uint16_t account = 0x00B1; account <= 0x00B9; ++account)
        ASSERT_TRUE(testsupport::ReportEventOverUdp(device, port, account));
    TLinkPanel a(engine.Server.ServerPort(), engine.Cookie);
    TLinkPanel b(engine.Server.ServerPort(), engine.Cookie);
    const auto fromDevice = [&](const QByteArray& hex) {
        device.writeDatagram(QByteArray::fromHex(hex), QHostAddress::LocalHost, port);
    };
    // The lines of a frame that reached the panels come before the answer to a request
    // sent after them.
    const auto zrcv = [](TLinkPanel& panel) { return panel.Ask("GetMovrentModemStatus").filter("ZRcv="); };
    const QByteArray configuration = "0201010004000000AABBCCDD";

    EXPECT_TRUE(a.Ask("SetConf=00B1").filter("Msg=").isEmpty());
    fromDevice(configuration);
    ASSERT_TRUE(QTest::qWaitFor([&] { return a.lines.contains("ZRcv=00B1" + configuration); }));
    EXPECT_EQ(zrcv(b), QStringList{}) << "a panel that configures nothing";

    a.Ask("SetGPRS=00B1");
    fromDevice(configuration);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !log.Messages().filter("dropped").isEmpty(); }));
    EXPECT_EQ(log.Messages().filter("dropped"),
              QStringList{"a device frame of type 2 from 127.0.0.1 was dropped: no window talks to any of its 9 "
                          "objects"});
    EXPECT_EQ(zrcv(a), QStringList{}) << "its configuration is over";
    EXPECT_EQ(zrcv(b), QStringList{});

    // The remote-control window talks without configuring: its bytes go to the device, and
    // the device's answer comes back to it alone.
    b.Ask("ZSnd=00B10701AA");
    ASSERT_TRUE(QTest::qWaitFor([&] { return device.hasPendingDatagrams(); }));
    EXPECT_EQ(device.receiveDatagram().data(), QByteArray::fromHex("0701AA"));
    const QByteArray answer = "0701010004000000EEFF0011";
    fromDevice(answer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return b.lines.contains("ZRcv=00B1" + answer); }));
    EXPECT_EQ(zrcv(a), QStringList{});

    // A reply to the engine's own query reaches no window; the engine keeps it. One that is
    // none (under another key) is dropped.
    const codec::TByteArray forged = codec::BuildRemoteFrame(codec::kRemoteKindQuery, 1, "V:6.6", "000000");
    const codec::TByteArray reply = codec::BuildRemoteFrame(codec::kRemoteKindQuery, 1, "V:2.5,IMEI:356938035643809",
                                                            testsupport::kDefaultPassword);
    for (const codec::TByteArray* frame : {&forged, &reply})
        device.writeDatagram(reinterpret_cast<const char*>(frame->data()), static_cast<qint64>(frame->size()),
                             QHostAddress::LocalHost, port);
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine.Engine().Objects().Find("178")->DeviceVer == "2.5"; }));
    EXPECT_EQ(zrcv(a), QStringList{});
    EXPECT_EQ(zrcv(b), QStringList{});

    // The answers of a device are heard for a while after the bytes that asked for them.
    engine.Fixture.Advance(TObjectTalkers::kAnswerWaitMs + 1);
    fromDevice(answer);

    // Frames for nobody, from anywhere, cost the log one more line, when the engine's link
    // end goes.
    QUdpSocket stranger;
    ASSERT_TRUE(stranger.bind(QHostAddress("127.0.0.2"), 0));
    for (int i = 0; i < 200; ++i)
        stranger.writeDatagram(QByteArray::fromHex(configuration), QHostAddress::LocalHost, port);
    a.Ask("SetConf=00B2"); // a frame after them reaches this panel once they are all handled
    fromDevice(configuration);
    ASSERT_TRUE(QTest::qWaitFor([&] { return a.lines.contains("ZRcv=00B2" + configuration); }));
    EXPECT_EQ(zrcv(b), QStringList{}) << "the answer came too late";
    engine.Link.reset();
    const QStringList dropped = log.Messages().filter("dropped");
    ASSERT_EQ(dropped.size(), 2) << dropped.join('\n').toStdString();
    EXPECT_TRUE(dropped[1].startsWith("202 more device frames of type 2 or 7 dropped in the last "))
        << dropped[1].toStdString();
}

// The engine asks a device on a TCP connection for its information, at most three times
// per device id, and keeps what the device answers.
TEST(DeviceInformation, AskedOverTheDevicesConnectionAndStored)
{
    TEngineFixture fixture;
    const quint16 port = testsupport::FreePort();
    fixture.PresetListeners(port);
    TDataExchange engineEnd(TLinkMode::Engine);
    TDataExchange windowEnd(TLinkMode::Window);
    TDataExchange::ConnectInProcess(engineEnd, windowEnd);
    TEngineLink link(engineEnd, fixture.Create());
    ASSERT_TRUE(fixture.Engine().StartEngine());

    QTcpSocket device;
    device.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(device.waitForConnected(2000));
    const auto frame = testsupport::P3EventFrame(0x1234, 0xABCDEF, 0x760, 0x012);
    const auto sendPing = [&] {
        device.write(reinterpret_cast<const char*>(frame.data()), static_cast<qint64>(frame.size()));
    };
    QByteArray queries;
    for (int i = 0; i < 4; ++i) {
        sendPing();
        QTest::qWait(150);
        queries += device.readAll();
    }
    (void)QTest::qWaitFor([&] { // a slow engine may still be answering the last pings
        queries += device.readAll();
        return queries.size() >= 3 * 16;
    }, 5000);
    QTest::qWait(150);
    queries += device.readAll();
    ASSERT_EQ(queries.size(), 3 * 16) << "three queries for one device id";
    const codec::TByteArray query(queries.begin(), queries.begin() + 16);
    EXPECT_EQ(query[0], 7);
    EXPECT_EQ(query[1], codec::kRemoteKindQuery);

    const codec::TByteArray reply =
        codec::BuildRemoteFrame(codec::kRemoteKindQuery, 1, "V:1.5,IMEI:356938035643809,MAC:00:11:22", "907518");
    device.write(reinterpret_cast<const char*>(reply.data()), static_cast<qint64>(reply.size()));
    codec::TMyObject* object = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        object = fixture.Engine().Objects().Find("4660");
        return object && !object->DeviceVer.empty();
    }));
    EXPECT_EQ(object->DeviceVer, "1.5");
    EXPECT_EQ(object->DeviceIMEI, "00:11:22");
    EXPECT_EQ(object->DeviceID, 0xABCDEF);
    EXPECT_EQ(object->InfoRequests, 3);
}

} // namespace
} // namespace tarvo::engine
