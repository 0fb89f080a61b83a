// tarvo-service as a real process: started with temporary folders and test ports, fed a
// device report, asked by a panel, stopped with a signal, and installed as a unit.
#include "codec/RemoteControlFrame.h"
#include "engine/ObjectTable.h"
#include "link/DataExchange.h"
#include "link/LinkAuth.h"

#include "link/Settings.h"
#include "link/WindowLink.h"
#include "platform/Registry.h"
#include "tests/e2e/DevicePings.h"
#include "tests/support/DeviceEncoder.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/RecordingWindowSink.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/FileTestUtil.h"
#include "tests/support/LanguageFiles.h"
#include "tests/support/LinkPeers.h"
#include "tests/support/Stations.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkDatagram>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarvo {
namespace {

using testsupport::TByteArray;
using testsupport::TNotifySocket;

// One frame of a device over TCP reporting an event of each account.
TByteArray EventReport(const std::vector<std::uint16_t>& accounts)
{
    std::vector<testsupport::TDeviceEvent> events;
    for (const std::uint16_t account : accounts) {
        testsupport::TDeviceEvent event;
        event.Account = account;
        event.EventCode = 0x130;
        event.Zone = 1;
        events.push_back(event);
    }
    return testsupport::BuildFrame(3, testsupport::P3Payload(0, 1, events), testsupport::kDefaultPassword);
}

void SendBytes(QTcpSocket& connection, const TByteArray& bytes)
{
    connection.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    connection.flush();
}

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        devicePort = testsupport::FreePort();
        linkPort = testsupport::FreePort();
        ASSERT_TRUE(testsupport::WriteServiceSettings(Config(), devicePort, station.Port()));
        platform::TRegistry registry(Config() + "/machine-registry.ini");
        registry.OpenKey("\\Software\\Ostrel\\Identifiers", true);
        registry.WriteString("ReceiverNr", "1");
        registry.WriteString("LineNr", "1");
        ASSERT_TRUE(registry.CloseKey());
        ASSERT_TRUE(device.bind(QHostAddress::LocalHost, 0));
    }

    void TearDown() override
    {
        if (service.state() != QProcess::NotRunning) {
            service.kill();
            service.waitForFinished();
        }
    }

    QString Config() const { return dir.filePath("config"); }

    // The settings an earlier run stored, alone in the settings folder: the device
    // listeners, forwarding to the station, receiver number 1 and the data password "a1b2c3".
    bool StoreEarlierSettings()
    {
        if (!QDir(Config()).removeRecursively() ||
            !testsupport::WriteServiceSettings(Config(), devicePort, station.Port()))
            return false;
        platform::TRegistry registry(Config() + "/machine-registry.ini");
        registry.OpenKey("\\Software\\Ostrel\\Identifiers", true);
        registry.WriteString("ReceiverNr", "1");
        registry.OpenKey("\\Software\\Ostrel\\MessageReceiving", true);
        registry.WriteString("Password", "a1b2c3");
        return registry.CloseKey();
    }

    void Start()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("NOTIFY_SOCKET", notifyPath);
        if (!logRules.isEmpty())
            env.insert("QT_LOGGING_RULES", logRules);
        service.setProcessEnvironment(env);
        service.setProcessChannelMode(channels);
        service.start(executable,
                      {"--data-dir", dir.filePath("data"), "--config-dir", Config(), "--link-port",
                       QString::number(linkPort)});
        ASSERT_TRUE(service.waitForStarted());
        EXPECT_EQ(notify.Next(10000), "READY=1");
    }

    int Stop(int signal = SIGTERM)
    {
        if (service.state() != QProcess::Running)
            return -1; // gone already; its process id is 0 now, and kill(0) would signal this test
        ::kill(static_cast<pid_t>(service.processId()), signal);
        EXPECT_EQ(notify.Next(10000), "STOPPING=1");
        EXPECT_TRUE(service.waitForFinished(10000));
        return service.exitStatus() == QProcess::NormalExit ? service.exitCode() : -1;
    }

    bool Report(std::uint16_t account) { return testsupport::ReportEventOverUdp(device, devicePort, account); }

    // A run whose station acknowledges nothing, stopped with `signal`: the events of
    // 0x0101 and 0x0102 are left waiting in TCP.buf.
    void LeaveTwoEventsWaiting(int signal)
    {
        station.SetPolicy(testsupport::TAckPolicy::None);
        Start();
        ASSERT_TRUE(Report(0x0101));
        ASSERT_TRUE(Report(0x0102));
        ASSERT_TRUE(QTest::qWaitFor([&] { return station.LineCount() >= 1; }, 5000));
        EXPECT_EQ(Stop(signal), 0);
        ASSERT_TRUE(QFile::exists(dir.filePath("data/TCP.buf")));
    }

    // Event reports of `count` objects from `first` on, one after the other; how many were
    // acknowledged within the half second a device waits before it sends a report again.
    int AcknowledgedInTime(std::uint16_t first, int count)
    {
        int acknowledged = 0;
        for (std::uint16_t account = first; account < first + count; ++account) {
            const auto frame = testsupport::P3EventFrame(account, 1, 0x130, 1);
            device.writeDatagram(reinterpret_cast<const char*>(frame.data()), static_cast<qint64>(frame.size()),
                                 QHostAddress::LocalHost, devicePort);
            if (QTest::qWaitFor([&] { return device.hasPendingDatagrams(); }, 500) &&
                device.receiveDatagram().data().size() == 6)
                ++acknowledged;
        }
        return acknowledged;
    }

    // Pings of the objects `first` to `first` + `count` - 1 from `device`, a hundred to a
    // frame: true once each frame is acknowledged, so every object reports over UDP from
    // the device's socket.
    bool PingOverUdp(std::uint16_t first, int count)
    {
        for (int at = 0; at < count; at += 100) {
            std::vector<testsupport::TDeviceEvent> pings;
            for (int i = at; i < std::min(count, at + 100); ++i) {
                testsupport::TDeviceEvent ping;
                ping.Account = static_cast<std::uint16_t>(first + i);
                ping.EventCode = 0x760;
                ping.Zone = 0xFFF;
                pings.push_back(ping);
            }
            const auto frame =
                testsupport::BuildFrame(3, testsupport::P3Payload(0, 1, pings), testsupport::kDefaultPassword);
            if (!testsupport::AcknowledgedOverUdp(device, devicePort, frame))
                return false;
        }
        return true;
    }

    // An object table of objects 1 to `count`, last heard from `ip`, for the next start.
    bool FillObjects(int count, const QString& ip = QStringLiteral("10.0.0.1"))
    {
        return QDir().mkpath(dir.filePath("data")) &&
               testsupport::FillObjectTable(dir.filePath("data/") + engine::TObjectTable::kFileName, count, ip);
    }

    // Runs `statement` on the object table of the next start, through a connection of its own.
    void ChangeObjectTable(const QString& statement)
    {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "change");
            db.setDatabaseName(dir.filePath("data/") + engine::TObjectTable::kFileName);
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            ASSERT_TRUE(q.exec(statement)) << statement.toStdString();
        }
        QSqlDatabase::removeDatabase("change");
    }

    std::optional<QByteArray> Cookie() const { return link::linkauth::ReadLinkCookie(Config() + "/link.cookie"); }

    QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel;
    QString logRules; // QT_LOGGING_RULES of the service, when set
    QTemporaryDir dir;
    QString executable = QStringLiteral(TARVO_SERVICE_BINARY);
    QString notifyPath = dir.filePath("notify");
    TNotifySocket notify{notifyPath};
    testsupport::TTcpStation station;
    quint16 devicePort = 0;
    quint16 linkPort = 0;
    QUdpSocket device;
    QProcess service;
};

TEST_F(ServiceTest, ReceivesForwardsServesAPanelAndStopsCleanly)
{
    Start();
    ASSERT_TRUE(Report(0x1234));
    ASSERT_TRUE(QTest::qWaitFor([&] { return station.LineCount() == 1; }, 5000));
    EXPECT_EQ(station.Lines()[0], std::string("5011 181234E13000001\x14"));

    const auto cookie = link::linkauth::ReadLinkCookie(Config() + "/link.cookie");
    ASSERT_TRUE(cookie);
    EXPECT_EQ(QFile(Config() + "/link.cookie").permissions() & (QFile::ReadOther | QFile::WriteGroup), 0);
    link::TDataExchange panel(link::TLinkMode::Window);
    QStringList lines;
    panel.SetEngineMessageHandler([&](const QString& line) { lines << line; });
    panel.StartClient(linkPort, [&] { return link::linkauth::ReadLinkCookie(Config() + "/link.cookie"); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines.filter("Sounds=").size() == 1; }, 5000));
    EXPECT_EQ(lines.filter("AddObject=4660;").size(), 1);
    EXPECT_EQ(lines.filter("AllSettings=").size(), 1);
    EXPECT_EQ(lines.filter("Summary=0;0").size(), 1);

    EXPECT_EQ(Stop(), 0);
}

// A panel that floods the link with commands the engine refuses is served in its turn,
// after the devices: every report of a device that waits half a second for its
// acknowledgement before it would send again is acknowledged meanwhile.
TEST_F(ServiceTest, APanelFloodingTheLinkDoesNotHoldUpTheDevices)
{
    Start();
    const auto cookie = link::linkauth::ReadLinkCookie(Config() + "/link.cookie");
    ASSERT_TRUE(cookie);
    std::string refused;
    for (int i = 0; i < 32; ++i)
        refused += "SetSettings1;2;3\r\nStartModemServer=70000\r\n";
    testsupport::TLinkFlood flood(linkPort, *cookie, refused);
    ASSERT_TRUE(flood.Connected());
    ASSERT_TRUE(QTest::qWaitFor([&] { return flood.Answers() > 1000; }, 5000)) << "the flood is being served";
    EXPECT_EQ(AcknowledgedInTime(1, 30), 30);
    EXPECT_GT(flood.Stop(), 10000);
    EXPECT_EQ(Stop(), 0);
}

// A local process that opens link connections without the cookie, thousands of them, costs
// the service's log a line for the first of each way they end and then their number, and
// a panel connecting meanwhile gets through.
TEST_F(ServiceTest, ConnectionsWithoutTheCookieAreCountedInTheLogAndAPanelGetsThrough)
{
    channels = QProcess::SeparateChannels;
    Start();
    constexpr long kConnections = 4000;
    testsupport::THandshakeFlood flood(linkPort, kConnections, 200);
    ASSERT_TRUE(QTest::qWaitFor([&] { return flood.Opened() >= kConnections / 2; }, 30000)) << flood.Opened();
    link::TDataExchange panel(link::TLinkMode::Window);
    QStringList lines;
    panel.SetEngineMessageHandler([&](const QString& line) { lines << line; });
    panel.StartClient(linkPort, [&] { return Cookie(); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return lines.filter("Sounds=").size() == 1; }, 10000)) << "during the flood";
    ASSERT_TRUE(QTest::qWaitFor([&] { return flood.Done(); }, 30000)) << flood.Opened();
    flood.Stop();
    panel.StopClient();
    QTest::qWait(200); // the last connections closed are seen
    EXPECT_EQ(Stop(), 0);

    const QStringList log = QString::fromUtf8(service.readAllStandardError()).split('\n');
    const QStringList refusals = log.filter("panel connection").filter(QRegularExpression(
        "closed: (sent a line before|failed to prove|ended before|did not complete)"));
    EXPECT_EQ(refusals.size(), 3) << refusals.join('\n').toStdString();
    // One more when more connections await their handshake than the service holds at once.
    EXPECT_LE(log.filter("more panel connections in the last").size(), 4) << log.join('\n').toStdString();
    EXPECT_LT(log.size(), 60) << "a line a connection would be thousands";
}

// Panels that ask for a long object list over and over, half of them reading every list
// and half reading nothing, are served in their share of the engine's time: every report
// of a device that waits half a second for its acknowledgement is acknowledged meanwhile,
// every list comes whole, and the panels that do not read are held back, not dropped.
TEST_F(ServiceTest, PanelsAskingForTheObjectListDoNotHoldUpTheDevices)
{
#if defined(__SANITIZE_ADDRESS__)
    // The checked build builds a list several times slower, and beside the other tests
    // of a parallel run a list this size would hold the devices up by itself.
    constexpr int kObjects = 10000;
#else
    constexpr int kObjects = 40000; // a list of about 2.5 MB
#endif
    ASSERT_TRUE(FillObjects(kObjects));
    channels = QProcess::SeparateChannels;
    Start();
    const auto cookie = Cookie();
    ASSERT_TRUE(cookie);
    testsupport::TObjectListPanel::TOptions reading;
    reading.Requests = 5;
    reading.OneAtATime = true;
    testsupport::TObjectListPanel::TOptions deaf;
    deaf.Requests = 30; // more than a panel could once leave unread
    deaf.Reads = false;
    std::vector<std::unique_ptr<testsupport::TObjectListPanel>> readers, deafPanels;
    for (int i = 0; i < 10; ++i) {
        readers.push_back(std::make_unique<testsupport::TObjectListPanel>(linkPort, *cookie, kObjects, reading));
        deafPanels.push_back(std::make_unique<testsupport::TObjectListPanel>(linkPort, *cookie, kObjects, deaf));
        ASSERT_TRUE(readers.back()->Connected() && deafPanels.back()->Connected());
    }

    EXPECT_EQ(AcknowledgedInTime(1, 30), 30) << "reports of objects in the list";
    for (const auto& panel : readers) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel->Done() || panel->Closed(); }, 60000));
        EXPECT_EQ(panel->Whole(), 5);
        EXPECT_EQ(panel->Broken(), 0);
        EXPECT_FALSE(panel->Closed());
    }
    EXPECT_FALSE(service.readAllStandardError().contains("does not read")) << "held back, not dropped";
    EXPECT_EQ(Stop(), 0);
}

// A panel that asks for many object lists and reads slowly is served as it reads: every
// list comes whole and in the table's order, the event lines come between the lists, and
// it is not dropped, though the lists together are far more than a panel may leave unread.
TEST_F(ServiceTest, ASlowPanelGetsEveryObjectListWholeAndInOrder)
{
    constexpr int kObjects = 10000; // a list of about 600 kB
    ASSERT_TRUE(FillObjects(kObjects));
    Start();
    const auto cookie = Cookie();
    ASSERT_TRUE(cookie);
    testsupport::TObjectListPanel::TOptions slow;
    slow.Requests = 40;
    slow.ReadChunk = 64 * 1024;
    slow.ReadPause = std::chrono::milliseconds(2);
    slow.ReceiveBuffer = 64 * 1024;
    testsupport::TObjectListPanel panel(linkPort, *cookie, kObjects, slow);
    ASSERT_TRUE(panel.Connected());
    for (std::uint16_t account = 1; account <= 10; ++account)
        ASSERT_TRUE(Report(account));

    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.Done() || panel.Closed(); }, 120000)) << panel.Whole();
    EXPECT_EQ(panel.Whole(), 40);
    EXPECT_EQ(panel.Broken(), 0);
    EXPECT_FALSE(panel.Closed());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto lines = panel.OtherLines();
            return std::ranges::count_if(lines, [](const std::string& line) {
                       return line.starts_with("EventsMmo.Lines.Add=") && line.find("Event code: 130") != std::string::npos;
                   }) == 10;
        },
        5000));
    EXPECT_EQ(Stop(), 0);
}

// A panel that reads nothing while lines for every panel keep coming is dropped with a log
// line once it has left more unread than a panel may, long before its lines could fill the
// service's memory; the panel that reads goes on being served, and the devices too.
TEST_F(ServiceTest, APanelThatDoesNotReadIsDroppedAndTheOthersGoOn)
{
    channels = QProcess::SeparateChannels;
    Start();
    const auto cookie = Cookie();
    ASSERT_TRUE(cookie);
    testsupport::TRawLinkClient stalled;
    ASSERT_TRUE(stalled.Connect(linkPort, 4096));
    ASSERT_TRUE(stalled.Handshake(*cookie));
    // Each "AllSettings=" answer goes to every panel.
    std::string asks;
    for (int i = 0; i < 32; ++i)
        asks += "GetAllSettings\r\n";
    testsupport::TLinkFlood flood(linkPort, *cookie, asks);
    ASSERT_TRUE(flood.Connected());

    QByteArray log;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            log += service.readAllStandardError();
            return log.contains("the panel does not read its lines");
        },
        60000))
        << flood.AnswerBytes() << " bytes of answers";
    EXPECT_LT(flood.AnswerBytes(), 32L * 1024 * 1024) << "dropped while its unread lines were still few";
    EXPECT_TRUE(stalled.WaitClosed(10000));

    const long answers = flood.Answers();
    EXPECT_TRUE(QTest::qWaitFor([&] { return flood.Answers() > answers + 1000; }, 10000)) << "the reader is served";
    EXPECT_EQ(AcknowledgedInTime(1, 10), 10);
    flood.Stop();
    EXPECT_EQ(Stop(), 0);
}

// The lines of a panel handled in one turn share one object list until a line that may
// change the objects: the lists after it show the change.
TEST_F(ServiceTest, AnObjectListAfterAChangeShowsTheChange)
{
    Start();
    ASSERT_TRUE(Report(0x0101)); // object 257
    ASSERT_TRUE(Report(0x0102)); // object 258
    const auto cookie = Cookie();
    ASSERT_TRUE(cookie);
    testsupport::TRawLinkClient panel;
    ASSERT_TRUE(panel.Connect(linkPort));
    ASSERT_TRUE(panel.Handshake(*cookie));
    // In one write: the service reads them together.
    ASSERT_TRUE(panel.Send("GetObjectList\r\nSetConf=0101\r\nGetObjectList\r\nRemoveObject=258\r\nGetObjectList\r\n"));

    // Each list as "number:state" of its rows; the removal sends the list to every panel.
    std::vector<QStringList> lists;
    for (int ended = 0; ended < 4;) {
        const auto line = panel.ReadLine(10000);
        ASSERT_TRUE(line) << ended << " lists came";
        const QString text = QString::fromStdString(*line);
        if (text == "ObjectListBegin") {
            lists.emplace_back();
        } else if (text == "ObjectListEnd") {
            ++ended;
        } else if (text.startsWith("AddObject=") && !lists.empty()) {
            const QStringList fields = text.mid(10).split(';');
            lists.back() << fields[0] + ':' + fields[5];
        }
    }
    EXPECT_EQ(lists[0], QStringList({"257:1", "258:1"}));
    EXPECT_EQ(lists[1], QStringList({"257:3", "258:1"})) << "configuration mode";
    EXPECT_EQ(lists[2], QStringList({"257:3"})) << "the list after the removal";
    EXPECT_EQ(lists[3], QStringList({"257:3"}));
    EXPECT_EQ(Stop(), 0);
}

// A configuration frame from the socket a thousand objects report from reaches the panel
// that configures one of them, once per frame, and no other panel: the configuring panel
// gets every one of a thousand, and the panel that configures nothing gets none and stays.
// Once the configuration is over, a thousand frames a second go nowhere and cost the log a
// line, and then a count.
TEST_F(ServiceTest, AConfigurationFrameReachesOnlyThePanelThatConfiguresItsObject)
{
    constexpr int kObjects = 1000;
    constexpr int kFrames = 1000;
    ASSERT_TRUE(FillObjects(kObjects, QStringLiteral("127.0.0.1")));
    channels = QProcess::SeparateChannels;
    Start();
    ASSERT_TRUE(PingOverUdp(1, kObjects));
    const auto cookie = Cookie();
    ASSERT_TRUE(cookie);
    testsupport::TRawLinkClient configuring;
    testsupport::TRawLinkClient other;
    ASSERT_TRUE(configuring.Connect(linkPort) && configuring.Handshake(*cookie));
    ASSERT_TRUE(other.Connect(linkPort) && other.Handshake(*cookie));
    // The lines that come to a panel up to the answer to a request sent now.
    const auto linesUpToAnAnswer = [](testsupport::TRawLinkClient& panel, const std::string& request) {
        std::vector<std::string> lines;
        if (!panel.Send(request + "\r\nGetMovrentModemStatus\r\n"))
            return lines;
        while (const auto line = panel.ReadLine(10000)) {
            if (line->starts_with("MovrentModemStatus="))
                break;
            lines.push_back(*line);
        }
        return lines;
    };
    const auto zrcv = [](const std::vector<std::string>& lines) {
        return std::ranges::count_if(lines, [](const std::string& line) { return line.starts_with("ZRcv="); });
    };
    linesUpToAnAnswer(configuring, "SetConf=0001");

    // A whole frame of type 2 (packet 1 of 1) of the largest length.
    TByteArray frame(2048, 0x5A);
    const std::uint16_t length = 2048 - 8;
    frame[0] = 2;
    frame[1] = 1;
    frame[2] = 1;
    frame[3] = 0;
    frame[4] = static_cast<std::uint8_t>(length & 0xFF);
    frame[5] = static_cast<std::uint8_t>(length >> 8);
    const auto send = [&] {
        device.writeDatagram(reinterpret_cast<const char*>(frame.data()), static_cast<qint64>(frame.size()),
                             QHostAddress::LocalHost, devicePort);
    };
    // In bursts, each read before the next goes: the frames the service has not taken
    // yet stay fewer than its socket holds, however slowly it runs beside other tests.
    constexpr int kBurst = 20;
    const QString expected = QStringLiteral("ZRcv=0001") +
                             QByteArray(reinterpret_cast<const char*>(frame.data()), 2048).toHex().toUpper();
    for (int sent = 0; sent < kFrames; sent += kBurst) {
        for (int i = 0; i < kBurst; ++i)
            send();
        for (int relayed = 0; relayed < kBurst;) {
            const auto line = configuring.ReadLine(10000);
            ASSERT_TRUE(line) << sent + relayed << " of " << kFrames << " came";
            if (!line->starts_with("ZRcv="))
                continue;
            ASSERT_EQ(QString::fromStdString(*line), expected);
            ++relayed;
        }
    }
    EXPECT_EQ(zrcv(linesUpToAnAnswer(configuring, "RefreshAllSummarys")), 0) << "each frame once";
    EXPECT_EQ(zrcv(linesUpToAnAnswer(other, "RefreshAllSummarys")), 0) << "the panel that configures nothing";

    linesUpToAnAnswer(configuring, "SetGPRS=0001");
    for (int i = 0; i < kFrames; ++i) {
        send();
        QTest::qWait(1); // about a thousand a second
    }
    EXPECT_EQ(zrcv(linesUpToAnAnswer(configuring, "RefreshAllSummarys")), 0) << "its configuration is over";
    EXPECT_EQ(zrcv(linesUpToAnAnswer(other, "RefreshAllSummarys")), 0);
    EXPECT_EQ(Stop(), 0);
    const QString log = QString::fromUtf8(service.readAllStandardError());
    EXPECT_FALSE(log.contains("does not read")) << "no panel was dropped";
    const QStringList dropped = log.split('\n').filter("dropped");
    ASSERT_EQ(dropped.size(), 2) << log.toStdString();
    EXPECT_TRUE(dropped[0].endsWith("a device frame of type 2 from 127.0.0.1 was dropped: no window talks to any of "
                                    "its 1000 objects"))
        << dropped[0].toStdString();
    EXPECT_TRUE(dropped[1].contains(" more device frames of type 2 or 7 dropped in the last ")) << dropped[1].toStdString();
}

// A configuration frame belongs to the objects of the transport it came on, whoever else
// shares the sender's address (a carrier's NAT): while a panel configures X, whose device
// is connected over TCP from 127.0.0.1, and Y, whose device reports over UDP from there, a
// datagram from any other socket at that address reaches neither, nor does one from the
// socket X reported from before it connected; one from Y's socket reaches Y's
// configuration, and a frame on X's connection X's.
TEST_F(ServiceTest, AConfigurationFrameReachesOnlyTheObjectsOfTheTransportItCameOn)
{
    Start();
    QUdpSocket former;
    QUdpSocket neighbour;
    ASSERT_TRUE(former.bind(QHostAddress::LocalHost, 0));
    ASSERT_TRUE(neighbour.bind(QHostAddress::LocalHost, 0));
    QTcpSocket connection;
    connection.connectToHost(QHostAddress::LocalHost, devicePort);
    ASSERT_TRUE(connection.waitForConnected(5000));
    ASSERT_TRUE(testsupport::AcknowledgedOverUdp(former, devicePort, testsupport::P3EventFrame(1, 0, 0x130, 1)));
    const auto overTcp = testsupport::P3EventFrame(1, 0, 0x131, 2);
    connection.write(reinterpret_cast<const char*>(overTcp.data()), static_cast<qint64>(overTcp.size()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return station.LineCount() >= 2; }, 5000)) << "X has its connection";
    ASSERT_TRUE(testsupport::AcknowledgedOverUdp(device, devicePort, testsupport::P3EventFrame(2, 0, 0x130, 1)));

    const auto cookie = Cookie();
    ASSERT_TRUE(cookie);
    testsupport::TRawLinkClient panel;
    ASSERT_TRUE(panel.Connect(linkPort) && panel.Handshake(*cookie));
    ASSERT_TRUE(panel.Send("SetConf=0001\r\nSetConf=0002\r\nGetMovrentModemStatus\r\n"));
    while (const auto line = panel.ReadLine(10000)) {
        if (line->starts_with("MovrentModemStatus="))
            break;
    }

    // A frame of type 2 of 40 bytes, its payload `fill`.
    const auto frame = [](std::uint8_t fill) {
        TByteArray bytes(40, fill);
        bytes[0] = 2;
        bytes[1] = 1;
        bytes[2] = 1;
        bytes[3] = 0;
        bytes[4] = 32;
        bytes[5] = 0;
        return bytes;
    };
    const auto zrcv = [](const char* object, const TByteArray& bytes) {
        return "ZRcv=" + std::string(object) +
               QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()))
                   .toHex()
                   .toUpper()
                   .toStdString();
    };
    const auto datagramFrom = [&](QUdpSocket& socket) {
        return [&socket, this](const TByteArray& bytes) {
            socket.writeDatagram(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()),
                                 QHostAddress::LocalHost, devicePort);
        };
    };
    const struct {
        const char* what;
        std::function<void(const TByteArray&)> send;
        const char* object; // whose configuration gets it; none when null
    } cases[] = {
        {"a datagram from another socket at X's address", datagramFrom(neighbour), nullptr},
        {"a datagram from the socket X reported from before it connected", datagramFrom(former), nullptr},
        {"a datagram from Y's socket", datagramFrom(device), "0002"},
        {"a frame on X's connection",
         [&](const TByteArray& bytes) {
             connection.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
             connection.flush();
         },
         "0001"},
    };
    // A datagram from Y's socket after each frame: once its line is in, the datagrams
    // before it have been handled.
    const TByteArray fence = frame(0xFE);
    std::uint8_t fill = 0x10;
    for (const auto& c : cases) {
        const TByteArray bytes = frame(++fill);
        c.send(bytes);
        datagramFrom(device)(fence);
        const std::vector<std::string> expected =
            c.object ? std::vector{zrcv(c.object, bytes)} : std::vector<std::string>{};
        std::vector<std::string> relayed;
        for (bool fenced = false; !fenced || relayed.size() < expected.size();) {
            const auto line = panel.ReadLine(10000);
            ASSERT_TRUE(line) << c.what;
            if (*line == zrcv("0002", fence))
                fenced = true;
            else if (line->starts_with("ZRcv="))
                relayed.push_back(*line);
        }
        EXPECT_EQ(relayed, expected) << c.what;
    }
    EXPECT_EQ(Stop(), 0);
}

// A device-information reply of any length gives the objects of its connection no longer
// a version or IMEI than the object table holds: the object list a panel gets stays as
// small as the table's bounds make it.
TEST_F(ServiceTest, ADeviceInformationReplyOfAnyLengthIsCutToTheTablesWidths)
{
    Start();
    QTcpSocket connection;
    connection.connectToHost(QHostAddress::LocalHost, devicePort);
    ASSERT_TRUE(connection.waitForConnected(5000));
    SendBytes(connection, EventReport({1, 2, 3}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return station.LineCount() >= 3; }, 5000));
    const std::string text = "V:" + std::string(1500, 'v') + ",IMEI:" + std::string(60, '7');
    SendBytes(connection, codec::BuildRemoteFrame(codec::kRemoteKindQuery, codec::kRemoteCodeDeviceInfo, text,
                                                  testsupport::kDefaultPassword));
    SendBytes(connection, EventReport({4})); // its line comes once the reply before it has been taken
    ASSERT_TRUE(QTest::qWaitFor([&] { return station.LineCount() >= 4; }, 5000));

    link::TDataExchange panel(link::TLinkMode::Window);
    QStringList lines;
    panel.SetEngineMessageHandler([&](const QString& line) { lines << line; });
    panel.StartClient(linkPort, [&] { return Cookie(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines.contains("ObjectListEnd"); }, 10000));
    for (const char* object : {"1", "2", "3"}) {
        const QStringList row = lines.filter(QStringLiteral("AddObject=%1;").arg(object));
        ASSERT_EQ(row.size(), 1) << object;
        EXPECT_EQ(row[0].section(';', 10, 10), QString(100, 'v')) << object;
        EXPECT_EQ(row[0].section(';', 11), QString(50, '7')) << object;
    }
    panel.StopClient();
    EXPECT_EQ(Stop(), 0);
}

// A value of the object table far longer than an object's field (a version of 300 KiB) is
// cut as the table is loaded: the panel gets an object list it can read, and stays.
TEST_F(ServiceTest, AnOversizeTableValueNeverBreaksAPanelsLink)
{
    ASSERT_TRUE(FillObjects(3));
    ChangeObjectTable("UPDATE DB SET DeviceVer = replace(hex(zeroblob(307200)), '00', 'v') WHERE ObjectID = '2'");
    channels = QProcess::SeparateChannels;
    Start();
    link::TDataExchange panel(link::TLinkMode::Window);
    QStringList lines;
    panel.SetEngineMessageHandler([&](const QString& line) { lines << line; });
    panel.StartClient(linkPort, [&] { return Cookie(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines.contains("ObjectListEnd") && lines.filter("Sounds=").size() == 1; },
                                10000));
    const QStringList row = lines.filter("AddObject=2;");
    ASSERT_EQ(row.size(), 1);
    EXPECT_EQ(row[0].section(';', 10, 10), QString(100, 'v'));
    EXPECT_TRUE(panel.IsClientConnected());
    EXPECT_EQ(panel.ConnectAttempts(), 1) << "never dropped";
    panel.StopClient();
    EXPECT_EQ(Stop(), 0);
    EXPECT_TRUE(service.readAllStandardError().contains("object 2 of the object table: DeviceVer cut to 100 characters"));
}

// The texts of an object reach a panel as their characters, whether the object table or a
// device's reply brought them: once (no double encoding), and without what a terminal or the
// link's grammar would take as a command. A row whose number is not an object number is no
// object; the log names it without its control bytes.
TEST_F(ServiceTest, AnObjectsTextsReachAPanelAsCharactersAndNeverAsCommands)
{
    ASSERT_TRUE(FillObjects(1));
    ChangeObjectTable(QString::fromUtf8("INSERT INTO DB (ObjectID, IP, DeviceVer, DeviceIMEI) VALUES "
                                        "('5', '10.0.0.5' || char(10), 'v' || char(27) || '[31m\u00E9', "
                                        "'35' || char(155) || '69'), "
                                        "('AbC', '10.0.0.6', '', ''), "
                                        "('6' || char(10) || 'x', '10.0.0.7', '', '')"));
    channels = QProcess::SeparateChannels;
    Start();

    QTcpSocket connection;
    connection.connectToHost(QHostAddress::LocalHost, devicePort);
    ASSERT_TRUE(connection.waitForConnected(5000));
    SendBytes(connection, EventReport({1}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return station.LineCount() >= 1; }, 5000));
    // A device's own text is Latin-1: 0xE9 is "e" with an acute accent, 0x9B a terminal's
    // command introducer (a reply's items end at a blank or a byte below it).
    SendBytes(connection, codec::BuildRemoteFrame(codec::kRemoteKindQuery, codec::kRemoteCodeDeviceInfo,
                                                  "V:2.0\xE9\x9B" "31m\x7F" "b,IMEI:12;34",
                                                  testsupport::kDefaultPassword));
    SendBytes(connection, EventReport({2})); // its line comes once the reply before it has been taken
    ASSERT_TRUE(QTest::qWaitFor([&] { return station.LineCount() >= 2; }, 5000));

    link::TDataExchange panel(link::TLinkMode::Window);
    QStringList lines;
    panel.SetEngineMessageHandler([&](const QString& line) { lines << line; });
    panel.StartClient(linkPort, [&] { return Cookie(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines.contains("ObjectListEnd"); }, 10000));
    const QStringList objects = lines.filter(QRegularExpression("^AddObject="));
    ASSERT_EQ(objects.size(), 3) << qPrintable(objects.join('\n'));
    const QStringList device = lines.filter("AddObject=1;");
    ASSERT_EQ(device.size(), 1);
    EXPECT_EQ(device[0].section(';', 10, 10), QString::fromUtf8("2.0\u00E931mb"));
    EXPECT_EQ(device[0].section(';', 11), "1234");
    const QStringList stored = lines.filter("AddObject=5;");
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].section(';', 1, 1), "10.0.0.5");
    EXPECT_EQ(stored[0].section(';', 10, 10), QString::fromUtf8("v[31m\u00E9"));
    EXPECT_EQ(stored[0].section(';', 11), "3569");
    panel.StopClient();
    EXPECT_EQ(Stop(), 0);

    const QByteArray log = service.readAllStandardError();
    EXPECT_TRUE(log.contains("its ObjectID \"AbC\" is not an object number")) << log.toStdString();
    EXPECT_TRUE(log.contains("its ObjectID \"6?x\" is not an object number")) << log.toStdString();
    EXPECT_FALSE(log.contains('\x1B'));
}

// A multiplier too large for any countdown, stored before the start: a pinging device is
// supervised for a very long time instead of being declared lost at once, every ping is
// acknowledged, and the station gets no connection trouble ahead of the device's event.
TEST_F(ServiceTest, AHugePingMultiplierNeverLosesAPingingDeviceAtOnce)
{
    platform::TRegistry registry(Config() + "/machine-registry.ini");
    registry.OpenKey("\\Software\\Ostrel\\MessageReceiving", true);
    registry.WriteInteger("PingTimeMultiplier", std::numeric_limits<qint32>::max());
    registry.WriteInteger("PingTimeError", 0);
    ASSERT_TRUE(registry.CloseKey());
    Start();

    const auto acknowledged = [&](const TByteArray& frame) {
        return testsupport::AcknowledgedOverUdp(device, devicePort, frame);
    };
    const TByteArray ping = testsupport::P3EventFrame(0x2345, 1, 0x760, 6); // every 60 s
    // A few of the service's passes over its objects, one a second.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(acknowledged(ping)) << "ping " << i + 1;
        QTest::qWait(1000);
    }
    ASSERT_TRUE(acknowledged(testsupport::P3EventFrame(0x2345, 1, 0x130, 1)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return station.LineCount() >= 1; }, 5000));
    EXPECT_EQ(station.Lines(), std::vector<std::string>{"5011 182345E13000001\x14"});
    EXPECT_EQ(Stop(), 0);
}

// Each stop signal stops the service cleanly: the lines the station has not acknowledged
// and the settings are written, and the next start sends the lines on.
class ServiceStopTest : public ServiceTest, public ::testing::WithParamInterface<int> {};

TEST_P(ServiceStopTest, UnacknowledgedLinesOutliveAStop)
{
    LeaveTwoEventsWaiting(GetParam());
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(platform::TRegistry(Config() + "/machine-registry.ini").KeyExists("\\Software\\Ostrel\\MessageReceiving"))
        << "the settings are written at the stop";

    station.SetPolicy(testsupport::TAckPolicy::Each);
    const std::size_t before = station.LineCount();
    Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return station.Lines().back() == std::string("5011 180102E13000001\x14"); }, 10000));
    const auto lines = station.Lines();
    EXPECT_EQ(lines[before], std::string("5011 180101E13000001\x14")) << "in order, after the restart";
    // Emptied while the service runs (it stays open for the next line), gone after the stop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(dir.filePath("data/TCP.buf")).size() == 0; }, 5000));
    EXPECT_EQ(Stop(GetParam()), 0);
    EXPECT_FALSE(QFile::exists(dir.filePath("data/TCP.buf")));
}

INSTANTIATE_TEST_SUITE_P(Signals, ServiceStopTest, ::testing::Values(SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGHUP");
                         });


// An installed service whose language file cannot be read receives all the same: on its
// built-in English texts, with the file and the reason in its log.
class ServiceLanguageTest : public ServiceTest, public ::testing::WithParamInterface<testsupport::TDamagedLanguageFile> {};

TEST_P(ServiceLanguageTest, ReceivesOnTheBuiltInTextsAndLogsWhy)
{
    executable = testsupport::InstallProgram(QStringLiteral(TARVO_SERVICE_BINARY), dir.filePath("installed"));
    ASSERT_FALSE(executable.isEmpty());
    const QString languageFile = dir.filePath("installed/share/tarvo/Language.lng");
    testsupport::LayDamagedLanguageFile(GetParam().Damage, languageFile);
    channels = QProcess::SeparateChannels;
    Start();
    ASSERT_TRUE(Report(0x1234)) << "the report is acknowledged";
    EXPECT_TRUE(QTest::qWaitFor([&] { return station.LineCount() == 1; }, 5000)) << "and forwarded";

    link::TDataExchange panel(link::TLinkMode::Window);
    QStringList lines;
    panel.SetEngineMessageHandler([&](const QString& line) { lines << line; });
    panel.StartClient(linkPort, [&] { return link::linkauth::ReadLinkCookie(Config() + "/link.cookie"); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.IsClientConnected(); }, 5000));
    panel.SendToEngine("SetDeviceStates"); // the status texts come from the language table
    EXPECT_TRUE(QTest::qWaitFor([&] { return lines.contains("MainStatusBar.Panels[0].Text=GPRS: active"); }, 5000))
        << lines.join('\n').toStdString();

    EXPECT_EQ(Stop(), 0);
    const QString log = QString::fromLocal8Bit(service.readAllStandardError());
    EXPECT_TRUE(log.contains(languageFile) && log.contains(GetParam().Reason)) << log.toStdString();
    EXPECT_TRUE(log.contains("the built-in English texts are used")) << log.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Damaged, ServiceLanguageTest, ::testing::ValuesIn(testsupport::kDamagedLanguageFiles),
                         testsupport::DamageName);

// The alarm sounds are installed with the service, which finds them beside its program:
// with the monitoring software away and a line waiting, the TCP alarm sounds the installed
// file. The log tells of the alarm once, however often it rings (each ring is a debug line
// here). Without that file the alarm beeps, and the log says once which file is missing
// and where it was looked for.
TEST_F(ServiceTest, TheTcpAlarmSoundsTheInstalledFileAndTheLogSaysSoOnce)
{
    executable = testsupport::InstallProgram(QStringLiteral(TARVO_SERVICE_BINARY), dir.filePath("installed"));
    ASSERT_FALSE(executable.isEmpty());
    const QString sound = dir.filePath("installed/share/tarvo/Sounds/TCPSOUND.wav");
    ASSERT_TRUE(QFile::exists(sound)) << "the build placed the sound beside the program";
    const quint16 awayPort = testsupport::FreePort(); // no monitoring software there
    platform::TRegistry registry(Config() + "/machine-registry.ini");
    registry.OpenKey("\\Software\\Ostrel\\External TCP", true);
    registry.WriteInteger("Port", awayPort);
    registry.OpenKey("\\Software\\Ostrel\\Sounds", true);
    registry.WriteInteger("TCPRepeatSoundInterval", 1);
    ASSERT_TRUE(registry.CloseKey());
    channels = QProcess::SeparateChannels;
    logRules = QStringLiteral("tarvo.service.alarm.debug=true");
    QString log;
    const auto logs = [&](const QString& text, int times) {
        return QTest::qWaitFor(
            [&] {
                log += QString::fromLocal8Bit(service.readAllStandardError());
                return log.count(text) >= times;
            },
            15000);
    };

    Start();
    ASSERT_TRUE(Report(0x1234));
    EXPECT_TRUE(logs("alarm rings: " + sound, 2)) << log.toStdString();
    EXPECT_EQ(log.count("alarm sound: "), 1) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("alarm sound: %1 (the TCP alarm: lines wait while the monitoring "
                                            "software at 127.0.0.1:%2 is not connected)")
                                 .arg(sound)
                                 .arg(awayPort)))
        << log.toStdString();
    EXPECT_EQ(Stop(), 0);

    ASSERT_TRUE(QFile::remove(sound));
    log.clear();
    Start(); // the line still waits
    EXPECT_TRUE(logs("alarm rings: the beep (no sound file)", 2)) << log.toStdString();
    EXPECT_EQ(log.count("alarm sound: the beep, for want of TCPSOUND.wav (the TCP alarm: "), 1) << log.toStdString();
    const QString missing = QStringLiteral("the alarm sound TCPSOUND.wav cannot be played: the file is missing "
                                           "(looked for in %1, then %2); the beep sounds instead")
                                .arg(dir.filePath("data/Sounds"), dir.filePath("installed/share/tarvo/Sounds"));
    EXPECT_EQ(log.count(missing), 1) << log.toStdString();
    EXPECT_EQ(Stop(), 0);
}

// A folder in the data folder, where the language file is looked for first, is said for
// what it is at its own path when no language file is installed: not as a file missing
// from the installed resources.
TEST_F(ServiceTest, AFolderWhereTheLanguageFileShouldBeIsSaidForWhatItIs)
{
    executable = testsupport::InstallProgram(QStringLiteral(TARVO_SERVICE_BINARY), dir.filePath("installed"));
    ASSERT_FALSE(executable.isEmpty());
    ASSERT_TRUE(QFile::remove(dir.filePath("installed/share/tarvo/Language.lng")));
    const QString folder = dir.filePath("data/Language.lng");
    ASSERT_TRUE(QDir().mkpath(folder));
    channels = QProcess::SeparateChannels;
    Start();
    EXPECT_TRUE(Report(0x1234)) << "the report is acknowledged";
    EXPECT_EQ(Stop(), 0);
    const QString log = QString::fromLocal8Bit(service.readAllStandardError());
    EXPECT_TRUE(log.contains("cannot read " + folder + ": ") && log.contains("is a directory")) << log.toStdString();
    EXPECT_FALSE(log.contains("not found")) << log.toStdString();
}

// The service's standard error on a pipe of the test's, which stops taking the log: its
// reader goes away, or stops reading until the pipe is full. Reception goes on all the same.
class ServiceLogTest : public ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        int fds[2] = {-1, -1};
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        logRead = fds[0];
        logWrite = fds[1];
        ::fcntl(logWrite, F_SETPIPE_SZ, 4096); // fills sooner; the default size works as well
    }

    void TearDown() override
    {
        ServiceTest::TearDown();
        CloseLogReader();
    }

    void StartLoggingToThePipe()
    {
        service.setChildProcessModifier([fd = logWrite] { ::dup2(fd, STDERR_FILENO); });
        Start();
        ::close(logWrite);
    }

    void CloseLogReader()
    {
        if (logRead >= 0)
            ::close(logRead);
        logRead = -1;
    }

    // Whether the log, nothing of it read, has filled the pipe but for room for a line or
    // two: the lines of a few more events make the service wait for the log, or would.
    bool LogPipeFull() const
    {
        int waiting = 0;
        return ::ioctl(logRead, FIONREAD, &waiting) == 0 && ::fcntl(logRead, F_GETPIPE_SZ) - waiting < 256;
    }

    // Reports from `count` objects, each acknowledged; every event reaches the station.
    void ReportAndForward(int count)
    {
        const std::size_t before = station.LineCount();
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(Report(static_cast<std::uint16_t>(nextAccount++))) << "report " << i << " acknowledged";
        EXPECT_TRUE(QTest::qWaitFor([&] { return station.LineCount() == before + count; }, 10000))
            << station.LineCount() - before << " of " << count << " events forwarded";
    }

    int logRead = -1;
    int logWrite = -1;
    int nextAccount = 0x3000;
};

TEST_F(ServiceLogTest, ReceptionGoesOnWhenTheLogReaderHasGone)
{
    StartLoggingToThePipe();
    CloseLogReader();
    ReportAndForward(30);
    EXPECT_EQ(service.state(), QProcess::Running);
    EXPECT_EQ(Stop(), 0);
}

TEST_F(ServiceLogTest, ReceptionGoesOnWhenTheLogReaderStopsReading)
{
    StartLoggingToThePipe();
    for (int i = 0; i < 500 && !LogPipeFull(); ++i)
        ReportAndForward(1); // every event is logged
    ASSERT_TRUE(LogPipeFull());
    ReportAndForward(30);
    EXPECT_EQ(Stop(), 0) << "the stop does not wait for the log either";
}

// Replaces `from` in the file by `to`; the 1-based line where it stood, -1 when it was not
// there or the file could not be written.
int ReplaceInFile(const QString& path, const QByteArray& from, const QByteArray& to)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    QByteArray bytes = file.readAll();
    file.close();
    const qsizetype at = bytes.indexOf(from);
    if (at < 0)
        return -1;
    bytes.replace(at, from.size(), to);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return -1;
    return static_cast<int>(bytes.left(at).count('\n')) + 1;
}

// A stored value as the settings file holds it: "sz:<text>", "dword:<number>" or "(none)".
QString StoredValue(const QString& file, const QString& key, const QString& name)
{
    platform::TRegistry registry(file);
    if (!registry.OpenKey(key, false))
        return "(none)";
    if (const auto text = registry.ReadString(name))
        return "sz:" + *text;
    if (const auto number = registry.ReadInteger(name))
        return "dword:" + QString::number(*number);
    return "(none)";
}

// Whether the station received the event E130 of `account`.
bool Forwarded(testsupport::TTcpStation& station, std::uint16_t account)
{
    const std::string event = QString("%1E130").arg(account, 4, 16, QChar('0')).toUpper().toStdString();
    return QTest::qWaitFor(
        [&] {
            const auto lines = station.Lines();
            return std::any_of(lines.begin(), lines.end(),
                               [&](const std::string& line) { return line.find(event) != std::string::npos; });
        },
        5000);
}

// Sends the periodic request of the status bar; true once the engine has answered it, and
// so handled every line sent before.
bool Settled(link::TWindowLink& window, const testsupport::TRecordingWindowSink& sink)
{
    const qsizetype before = sink.Calls.filter("Status0:").size();
    window.SendSetDeviceStates();
    return QTest::qWaitFor([&] { return sink.Calls.filter("Status0:").size() > before; }, 5000);
}

// Damage done to a settings file whose MessageReceiving section holds the data password
// "a1b2c3": the 1-based line damaged, 0 for none, -1 when it failed.
int WriteRandomBytes(const QString& file)
{
    QFile out(file);
    const QByteArray bytes = testsupport::RandomBytes(4096);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(bytes) == bytes.size() ? 0 : -1;
}

int BreakThePasswordsSectionHeader(const QString& file)
{
    return ReplaceInFile(file, "[Software\\Ostrel\\MessageReceiving]", "{Software\\Ostrel\\MessageReceiving]");
}

// A settings file that cannot be read, or has damaged lines: the service says so at start,
// the damaged file is copied aside before the settings are written again, and the stop
// writes no defaults over stored values it could not read. Each case starts from the
// settings an earlier run stored: listeners, forwarding, identifiers, the data password.
// While it runs, a device finds its reports taken only under the data password it was
// given, never under the factory one; where the stored one could not be read, under none
// until the operator sets one from a panel, which learns why when it connects.
TEST_F(ServiceTest, DamagedSettingsAreReportedKeptAsideAndNotOverwrittenAtStop)
{
    struct TStored {
        const char* key;
        const char* name;
        QString value; // as StoredValue gives it
    };
    struct TRun {
        bool storedPasswordTaken; // else no password at all: the panel is told why
        bool operatorSetsOne = false; // the panel sets a password, and reports under it are taken
        bool listening = true;        // the device listener's settings could be read; else the panel starts it
        bool forwards = true;         // so could the forwarding target's: taken events reach the station
    };
    struct TCase {
        const char* what;
        std::function<int(const QString& file)> damage; // the damaged line, 0 for none, -1 when it failed
        QStringList logged; // each once; %1: the settings file, %2: the damaged line
        bool sideCopy;
        std::vector<TStored> after; // what the file holds after the start and the stop
        std::optional<TRun> run = std::nullopt; // no device listener without one
        bool unchanged = false;                 // the file stays byte for byte as the damage left it
    };
    const char* const mr = "\\Software\\Ostrel\\MessageReceiving";
    const char* const tcp = "\\Software\\Ostrel\\External TCP";
    const char* const ids = "\\Software\\Ostrel\\Identifiers";
    const char* const listeners = "\\Software\\Ostrel\\TCPConnection";
    const QString none = "(none)";
    const QString lost = "sz:"; // an empty password stands for one lost to damage
    const QString password = "sz:a1b2c3";
    const QString stationPort = "dword:" + QString::number(station.Port());
    const QString listenerPort = "dword:" + QString::number(devicePort);
    const QString receiverNr = "sz:1";
    const QString passwordUnreadable = "the data password could not be read from %1, which is damaged or cannot be "
                                       "read; enciphered reports are refused until one is set";
    const TCase cases[] = {
        {"the file is a folder",
         [](const QString& file) { return QFile::remove(file) && QDir().mkpath(file) ? 0 : -1; },
         {"cannot read %1: Is a directory; its values are not used and nothing is written over it",
          "the settings file %1 is damaged or cannot be read: defaults for MessageReceiving, Identifiers, External COM "
          "port, External TCP, General, Sounds, TCPConnection; not saved at stop unless changed: MessageReceiving, "
          "Identifiers, External COM port, External TCP, General, Sounds, TCPConnection"},
         false,
         {}},
        {"the file is empty",
         [](const QString& file) { return QFile(file).resize(0) ? 0 : -1; },
         {"the settings file %1 holds no MessageReceiving, Identifiers, External COM port, External TCP, Sounds, "
          "TCPConnection: defaults"},
         false,
         {{mr, "Password", QString("sz:") + link::kDefaultReceiverPassword}}},
        {"random bytes",
         WriteRandomBytes,
         {"%1 line 1: a line outside any section, skipped", "%1: 16 more damaged lines skipped",
          "%1 is not a settings file: copied to", "the settings file %1 is damaged or cannot be read: defaults for ",
          passwordUnreadable},
         true,
         {{mr, "Password", none}, {tcp, "IP", none}},
         std::nullopt,
         true},
        {"random bytes, then a panel starts the listener and sets a password: saved in place of them",
         WriteRandomBytes,
         {"%1 is not a settings file: copied to", passwordUnreadable},
         true,
         {{mr, "Password", "sz:n3w5et"}},
         TRun{.storedPasswordTaken = false, .operatorSetsOne = true, .listening = false, .forwards = false}},
        {"a section header with invalid UTF-8: External TCP",
         [](const QString& file) {
             return ReplaceInFile(file, "[Software\\Ostrel\\External TCP]", "[Software\\Ostrel\\External \xFFTCP]");
         },
         {"%1 line %2: a section header that is not valid UTF-8, skipped with the 4 lines under it",
          "%1 has damaged lines: copied to",
          "the settings file %1 is damaged or cannot be read: defaults for External COM port, External TCP, Sounds; ",
          // Forwarding is off: the start and the first event say what that means.
          "forwarding over TCP is off, perhaps only because its settings section External TCP in %1 was damaged; "
          "switch it on again if it should be on",
          "no forwarding path is on: events are acknowledged to their devices and shown, but neither kept nor "
          "forwarded to the monitoring software",
          "no forwarding path is on: an event was acknowledged and shown, but not kept for the monitoring software"},
         true,
         {{mr, "Password", password}, {tcp, "IP", none}, {tcp, "Port", none}, {ids, "ReceiverNr", receiverNr},
          {listeners, "Port", listenerPort}},
         TRun{.storedPasswordTaken = true, .forwards = false}},
        {"'[' turned into '{' in the header of the section holding Password",
         BreakThePasswordsSectionHeader,
         {"%1 line %2: a section header without its opening '[', skipped with the",
          "%1 has damaged lines: copied to",
          "the settings file %1 is damaged or cannot be read: defaults for MessageReceiving, External COM port, "
          "Sounds; ",
          passwordUnreadable},
         true,
         {{mr, "Password", lost},
          {tcp, "IP", "sz:127.0.0.1"},
          {tcp, "Port", stationPort},
          {ids, "ReceiverNr", receiverNr},
          {listeners, "Port", listenerPort}},
         TRun{.storedPasswordTaken = false}},
        {"the forwarding target's IP line damaged in External TCP",
         [](const QString& file) { return ReplaceInFile(file, "IP=sz:127.0.0.1", "IP=sz:127.0.0.\xFF"); },
         {"%1 line %2 in [Software\\Ostrel\\External TCP]: not valid UTF-8, skipped", "%1 has damaged lines: copied to",
          "not saved at stop unless changed: External COM port, External TCP, Sounds"},
         true,
         {{mr, "Password", password}, {tcp, "IP", none}, {tcp, "Port", stationPort}, {ids, "ReceiverNr", receiverNr}},
         TRun{.storedPasswordTaken = true, .forwards = false}},
        {"the Password line cut short mid-file",
         [](const QString& file) { return ReplaceInFile(file, "Password=sz:a1b2c3", "Password=sz:a1b2"); },
         {"the data password stored in %1 is not 6 characters long; enciphered reports are refused until one is set"},
         false,
         {{mr, "Password", "sz:a1b2"}, {tcp, "IP", "sz:127.0.0.1"}, {ids, "ReceiverNr", receiverNr}},
         TRun{.storedPasswordTaken = false}},
        {"the file ends inside the Password line",
         testsupport::EndInsideThePassword,
         {"%1 line %2 in [Software\\Ostrel\\MessageReceiving]: a line cut short by the end of the file, skipped",
          "%1 has damaged lines: copied to", passwordUnreadable},
         true,
         {{mr, "Password", lost}, {tcp, "IP", "sz:127.0.0.1"}, {ids, "ReceiverNr", receiverNr}},
         TRun{.storedPasswordTaken = false}},
        {"the Password line cut short inside its kind",
         [](const QString& file) { return ReplaceInFile(file, "Password=sz:a1b2c3", "Password=s"); },
         {"%1 line %2 in [Software\\Ostrel\\MessageReceiving]: a value of an unknown kind, skipped",
          "%1 has damaged lines: copied to", passwordUnreadable},
         true,
         {{mr, "Password", "sz:n3w5et"}, {tcp, "IP", "sz:127.0.0.1"}, {ids, "ReceiverNr", receiverNr}},
         TRun{.storedPasswordTaken = false, .operatorSetsOne = true}},
    };

    // While the service runs: what a device and a panel find.
    const auto run = [&](const TRun& r) {
        link::TDataExchange panel(link::TLinkMode::Window);
        testsupport::TRecordingWindowSink sink;
        link::TWindowLink window(panel, sink);
        panel.StartClient(linkPort, [&] { return link::linkauth::ReadLinkCookie(Config() + "/link.cookie"); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.AllSettingsAnswers() >= 1; }, 10000));
        const auto boxes = [&] { return sink.Calls.filter("Message:The data password").size(); };
        EXPECT_EQ(boxes(), r.storedPasswordTaken ? 0 : 1) << sink.Calls.join('\n').toStdString();
        if (!r.listening) {
            window.SendStartUDPServer(devicePort);
            ASSERT_TRUE(Settled(window, sink));
        }

        EXPECT_FALSE(testsupport::PingTaken(device, devicePort, testsupport::PingFrame(0x0701, link::kDefaultReceiverPassword)))
            << "under the factory password";
        EXPECT_EQ(testsupport::PingTaken(device, devicePort, testsupport::PingFrame(0x0702, "a1b2c3")), r.storedPasswordTaken)
            << "under the stored password";
        std::string_view inUse = r.storedPasswordTaken ? "a1b2c3" : "";
        if (r.operatorSetsOne) {
            window.Settings().Settings.MessageReceiving.Password = "n3w5et";
            window.SendSetSettings();
            ASSERT_TRUE(Settled(window, sink));
            EXPECT_EQ(boxes(), 1) << "no box again";
            EXPECT_FALSE(testsupport::PingTaken(device, devicePort, testsupport::PingFrame(0x0704, link::kDefaultReceiverPassword)));
            inUse = "n3w5et";
        }
        if (inUse.empty())
            return;
        EXPECT_TRUE(testsupport::ReportEventOverUdp(device, devicePort, 0x0703, inUse)) << "an event under " << inUse;
        if (r.forwards) {
            EXPECT_TRUE(Forwarded(station, 0x0703));
        }
    };

    channels = QProcess::SeparateChannels;
    const QString file = Config() + "/machine-registry.ini";
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(StoreEarlierSettings());
        const int line = c.damage(file);
        ASSERT_GE(line, 0);
        QFile damagedFile(file);
        const QByteArray damaged = damagedFile.open(QIODevice::ReadOnly) ? damagedFile.readAll() : QByteArray();

        Start();
        if (c.run)
            run(*c.run);
        EXPECT_EQ(Stop(), 0);
        const QStringList log = QString::fromUtf8(service.readAllStandardError()).split('\n');
        for (const QString& text : c.logged) {
            const QString expected = QString(text).replace("%1", file).replace("%2", QString::number(line));
            EXPECT_EQ(log.filter(expected).size(), 1) << expected.toStdString() << "\n"
                                                      << log.join('\n').toStdString();
        }
        for (const QString& message : log) {
            for (const char* secret : {"a1b2", "n3w5et"})
                EXPECT_FALSE(message.contains(secret)) << message.toStdString();
        }

        const QStringList copies = QDir(Config()).entryList({"machine-registry.ini.damaged-*"}, QDir::Files);
        ASSERT_EQ(copies.size(), c.sideCopy ? 1 : 0) << copies.join(' ').toStdString();
        if (c.sideCopy) {
            QFile copy(Config() + "/" + copies[0]);
            ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
            EXPECT_EQ(copy.readAll(), damaged) << "the damaged original, byte for byte";
            EXPECT_EQ(testsupport::ModeOf(copy.fileName()), 0600u);
        }
        if (c.after.empty()) {
            EXPECT_TRUE(QFileInfo(file).isDir()) << "nothing written over what cannot be read";
        }
        if (c.unchanged) {
            EXPECT_EQ(testsupport::FileBytes(file), damaged) << "nothing written over what is no settings file";
        }
        for (const TStored& stored : c.after)
            EXPECT_EQ(StoredValue(file, stored.key, stored.name), stored.value) << stored.key << " " << stored.name;
    }
}

// A data password lost to a damaged settings file stays lost at every later start, also
// once the file has been written again without it (by the stop, or by a listener that a
// panel switches on over a file that is no settings file): the factory password never
// stands in for it, and each start tells the log and every panel why, until the operator
// sets a password.
TEST_F(ServiceTest, ALostDataPasswordStaysLostAtEveryLaterStartUntilOneIsSet)
{
    struct TCase {
        const char* what;
        int (*damage)(const QString& file);
        bool panelStartsTheListener; // the file lost the listener's settings too
    };
    const TCase cases[] = {
        {"the file ends inside the Password line", testsupport::EndInsideThePassword, false},
        {"'[' turned into '{' in the header of the section holding Password", BreakThePasswordsSectionHeader, false},
        {"random bytes, then a panel starts the listener", WriteRandomBytes, true},
    };
    const QString unreadable = "the data password could not be read from %1, which is damaged or cannot be read; "
                               "enciphered reports are refused until one is set";
    const QString lost = "the data password stored in %1 was lost to damage and has not been set again; enciphered "
                         "reports are refused until one is set";
    constexpr int kOperatorSetsOne = 3; // the start at which a panel sets a password

    channels = QProcess::SeparateChannels;
    const QString file = Config() + "/machine-registry.ini";
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(StoreEarlierSettings());
        ASSERT_GE(c.damage(file), 0);

        for (int start = 1; start <= kOperatorSetsOne + 1; ++start) {
            SCOPED_TRACE(testing::Message() << "start " << start);
            const bool passwordSet = start > kOperatorSetsOne;
            Start();
            {
                link::TDataExchange panel(link::TLinkMode::Window);
                testsupport::TRecordingWindowSink sink;
                link::TWindowLink window(panel, sink);
                panel.StartClient(linkPort,
                                  [&] { return link::linkauth::ReadLinkCookie(Config() + "/link.cookie"); });
                ASSERT_TRUE(QTest::qWaitFor([&] { return window.AllSettingsAnswers() >= 1; }, 10000));
                const QString why = QString(start == 1 ? unreadable : lost).arg(file);
                const QString box = "Message:" + why.left(1).toUpper() + why.mid(1) + '.';
                EXPECT_EQ(sink.Calls.filter("Message:The data password").join('\n'), passwordSet ? QString() : box);
                if (c.panelStartsTheListener && start == 1) {
                    window.SendStartUDPServer(devicePort);
                    ASSERT_TRUE(Settled(window, sink));
                }
                EXPECT_FALSE(testsupport::PingTaken(device, devicePort, testsupport::PingFrame(0x0701, link::kDefaultReceiverPassword)))
                    << "under the factory password";
                EXPECT_FALSE(testsupport::PingTaken(device, devicePort, testsupport::PingFrame(0x0702, "a1b2c3"))) << "under the lost one";
                EXPECT_EQ(testsupport::PingTaken(device, devicePort, testsupport::PingFrame(0x0703, "n3w5et")), passwordSet);
                if (start == kOperatorSetsOne) {
                    window.Settings().Settings.MessageReceiving.Password = "n3w5et";
                    window.SendSetSettings();
                    ASSERT_TRUE(Settled(window, sink));
                    EXPECT_TRUE(testsupport::PingTaken(device, devicePort, testsupport::PingFrame(0x0704, "n3w5et")));
                }
            }
            EXPECT_EQ(Stop(), 0);
            const QString log = QString::fromUtf8(service.readAllStandardError());
            for (const QString& text : {unreadable, lost}) {
                const bool logged = !passwordSet && text == (start == 1 ? unreadable : lost);
                EXPECT_EQ(log.count(text.arg(file)), logged ? 1 : 0) << text.toStdString() << "\n"
                                                                     << log.toStdString();
            }
            EXPECT_EQ(StoredValue(file, "\\Software\\Ostrel\\MessageReceiving", "Password"),
                      start >= kOperatorSetsOne ? "sz:n3w5et" : "sz:");
        }
    }
}

// A device listener switch stored as a text is named in the log; the listeners of that
// kind stay off, the others start as stored.
TEST_F(ServiceTest, AListenerSwitchOfAnotherKindIsNamedInTheLog)
{
    {
        platform::TRegistry registry(Config() + "/machine-registry.ini");
        ASSERT_TRUE(registry.OpenKey("\\Software\\Ostrel\\TCPConnection", false));
        registry.WriteString("Started", "yes");
        ASSERT_TRUE(registry.CloseKey());
    }
    channels = QProcess::SeparateChannels;
    Start();
    EXPECT_TRUE(Report(0x1234)) << "over UDP";
    EXPECT_EQ(Stop(), 0);
    const QString log = QString::fromUtf8(service.readAllStandardError());
    EXPECT_EQ(log.count("the stored Started is not stored as a number; the TCP device listeners are not started"), 1)
        << log.toStdString();
    EXPECT_TRUE(log.contains(QString("devices report on: TCP off, UDP port %1").arg(devicePort))) << log.toStdString();
}

// A settings file holding a line far longer than any setting (16 MiB here): the line is
// skipped with one log line, the rest of the file is taken as with any damaged line (the
// listeners and the forwarding work), and the file is copied aside byte for byte before
// the stop writes it again without the line.
TEST_F(ServiceTest, ASettingsLineFarLongerThanAnySettingIsSkipped)
{
    ASSERT_TRUE(StoreEarlierSettings());
    const QString file = Config() + "/machine-registry.ini";
    QByteArray bytes = testsupport::FileBytes(file) + "[Software\\Ostrel\\Sounds]\n";
    const QByteArray huge = "COMSoundFileName=sz:" + QByteArray(16 * 1024 * 1024, 'x');
    const int line = static_cast<int>(bytes.count('\n')) + 1;
    bytes += huge + "\nCOMRepeatSoundInterval=dword:4\n";
    testsupport::WriteBytes(file, bytes);
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    bytes.clear();

    channels = QProcess::SeparateChannels;
    Start();
    EXPECT_TRUE(testsupport::ReportEventOverUdp(device, devicePort, 0x1234, "a1b2c3")) << "the report is acknowledged";
    EXPECT_TRUE(QTest::qWaitFor([&] { return station.LineCount() == 1; }, 5000)) << "and forwarded";
    EXPECT_EQ(Stop(), 0);
    const QString log = QString::fromUtf8(service.readAllStandardError());
    EXPECT_EQ(log.count(QString("%1 line %2 in [Software\\Ostrel\\Sounds]: a line of %3 bytes, far longer than any "
                                "setting, skipped")
                            .arg(file)
                            .arg(line)
                            .arg(huge.size())),
              1)
        << log.toStdString();

    const QStringList copies = QDir(Config()).entryList({"machine-registry.ini.damaged-*"}, QDir::Files);
    ASSERT_EQ(copies.size(), 1);
    QFile copy(Config() + "/" + copies[0]);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    QCryptographicHash copied(QCryptographicHash::Sha256);
    ASSERT_TRUE(copied.addData(&copy));
    EXPECT_EQ(copied.result(), digest) << "the damaged original, byte for byte";
    EXPECT_LT(QFileInfo(file).size(), 4096) << "written again without the line";
    EXPECT_EQ(StoredValue(file, "\\Software\\Ostrel\\Sounds", "COMRepeatSoundInterval"), "dword:4");
}

// Device connections as the service sees them: its open sockets, counted in /proc.
class DeviceConnectionsTest : public ServiceTest {
protected:
    // Starts the service with the open-file limits given (soft, hard).
    void StartLimited(rlim_t soft, rlim_t hard)
    {
        service.setChildProcessModifier([soft, hard] {
            rlimit files{soft, hard};
            ::setrlimit(RLIMIT_NOFILE, &files);
        });
        Start();
        baseline = SteadySockets(); // the socket that told of readiness may still be open
    }

    int Sockets() const { return testsupport::OpenSockets(service.processId()); }
    int Held() const { return Sockets() - baseline; }

    // The service's processor time so far, in clock ticks.
    long CpuTicks() const
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(service.processId()));
        if (!stat.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        return fields.size() > 12 ? fields[11].toLong() + fields[12].toLong() : 0; // utime, stime
    }

    // Connects `count` devices, each sending one ping on its connection.
    void Connect(int count)
    {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(devicePort);
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ASSERT_GE(fd, 0);
            devices.push_back(fd);
            ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target), 0);
            ++lastDevice; // an object of its own: a second connection of one object replaces the first
            const auto frame = testsupport::P3EventFrame(static_cast<std::uint16_t>(0x2000 + lastDevice),
                                                         static_cast<std::uint64_t>(lastDevice), 0x760, 0);
            ASSERT_EQ(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
        }
    }

    // Waits until the count of the service's sockets stays put for half a second.
    int SteadySockets() const
    {
        int count = Sockets();
        for (int quiet = 0; quiet < 5;) {
            QTest::qWait(100);
            const int now = Sockets();
            quiet = now == count ? quiet + 1 : 0;
            count = now;
        }
        return count;
    }

    // The held connections, once their count stays put.
    int Settled() const { return SteadySockets() - baseline; }

    // The devices from the `first` on whose connection the service has not closed.
    int Kept(std::size_t first = 0) const
    {
        int kept = 0;
        for (std::size_t i = first; i < devices.size(); ++i) {
            pollfd p{devices[i], POLLRDHUP, 0};
            kept += ::poll(&p, 1, 0) == 0 ? 1 : 0;
        }
        return kept;
    }

    void TearDown() override
    {
        for (const int fd : devices)
            ::close(fd);
        ServiceTest::TearDown();
    }

    int baseline = 0;
    int lastDevice = 0;
    std::vector<int> devices;
};

// Each device holds a descriptor of the service: started under a small soft limit of open
// files, the service still takes more devices than that.
TEST_F(DeviceConnectionsTest, MoreDevicesThanTheStartingSoftLimit)
{
    rlimit own{};
    ::getrlimit(RLIMIT_NOFILE, &own);
    if (own.rlim_max < 1024)
        GTEST_SKIP() << "the hard limit of open files here is below 1024";
    StartLimited(256, own.rlim_max);
    Connect(400);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Held() >= 400; }, 20000)) << Held() << " device connections held";
    EXPECT_EQ(Stop(), 0);
}

// Device connections never take the descriptors the service keeps for itself: once only
// those are left, devices wait in the listen queue (or are turned away), the service does
// not spin on them, and its own work goes on: a panel connects, and an event is forwarded
// and kept on disk. Once devices leave, it takes the waiting ones and new ones again.
TEST_F(DeviceConnectionsTest, DevicesLeaveTheServiceDescriptorsForItsOwnWork)
{
    StartLimited(256, 256); // the hard limit too, or the service raises the soft one to it
    Connect(300);
    const int full = Settled();
    ASSERT_LT(full, 300) << "the limit was not reached";
    const long ticks = CpuTicks();
    QTest::qWait(1000);
    EXPECT_LT(CpuTicks() - ticks, ::sysconf(_SC_CLK_TCK) / 4) << "busy while devices wait";

    station.SetPolicy(testsupport::TAckPolicy::None);
    ASSERT_TRUE(Report(0x0101));
    EXPECT_TRUE(QTest::qWaitFor([&] { return station.LineCount() >= 1; }, 5000)) << "the event is forwarded";
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(dir.filePath("data/TCP.buf")); }, 5000))
        << "and kept on disk until the station acknowledges it";
    {
        link::TDataExchange panel(link::TLinkMode::Window);
        QStringList lines;
        panel.SetEngineMessageHandler([&](const QString& line) { lines << line; });
        panel.StartClient(linkPort, [&] { return link::linkauth::ReadLinkCookie(Config() + "/link.cookie"); });
        // A machine busy with other tests may take a while over the handshake.
        EXPECT_TRUE(QTest::qWaitFor([&] { return lines.filter("Sounds=").size() == 1; }, 15000)) << "a panel connects";
    }

    for (int i = 0; i < 150; ++i)
        ::close(devices[static_cast<std::size_t>(i)]);
    devices.erase(devices.begin(), devices.begin() + 150);
    // The service first sees the leaving devices and takes the waiting ones; a device that
    // comes in the very moment when that is still under way may be turned away, and would
    // come again, as devices do.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Held() == Kept(); }, 10000))
        << Held() << " device connections held, " << Kept() << " not turned away";
    Settled();
    Connect(10);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Held() == Kept(); }, 10000))
        << Held() << " device connections held, " << Kept() << " not turned away";
    EXPECT_EQ(Kept(devices.size() - 10), 10) << "new devices are taken";
    EXPECT_EQ(Stop(), 0);
}

TEST_F(ServiceTest, AStartThatFailsExitsWithTheReason)
{
    QDir().mkpath(dir.filePath("data"));
    engine::TObjectTable owner;
    ASSERT_TRUE(owner.Open(dir.filePath("data/DB.db"), nullptr));
    service.setProcessChannelMode(QProcess::SeparateChannels);
    service.start(QStringLiteral(TARVO_SERVICE_BINARY),
                  {"--data-dir", dir.filePath("data"), "--config-dir", Config(), "--link-port", QString::number(linkPort)});
    ASSERT_TRUE(service.waitForFinished(10000));
    EXPECT_EQ(service.exitCode(), 1);
    EXPECT_TRUE(service.readAllStandardError().contains("in use by another engine"));
}

// A damaged object table does not stop the receiver: the service starts on what can be read
// from it, keeps the damaged file aside, sends on the lines that waited in TCP.buf and
// takes new reports; its log and a panel that connects later say why and where the copy is.
struct TTableDamage {
    const char* name;
    std::function<QByteArray(const QByteArray& table)> damage;
    const char* reason; // what SQLite makes of it
    bool someRead;      // objects can still be read from what is left
};

void PrintTo(const TTableDamage& damage, std::ostream* out)
{
    *out << damage.name;
}

const TTableDamage kTableDamages[] = {
    {"CutInHalf", [](const QByteArray& table) { return table.left(table.size() / 2); },
     "database disk image is malformed", true},
    {"GarbageHeader",
     [](const QByteArray& table) { return testsupport::RandomBytes(100) + table.mid(100); },
     "file is not a database", false},
};

class ServiceDamagedTableTest : public ServiceTest, public ::testing::WithParamInterface<TTableDamage> {};

TEST_P(ServiceDamagedTableTest, StartsOnWhatCanBeReadAndKeepsTheDamagedCopy)
{
    LeaveTwoEventsWaiting(SIGTERM);
    if (HasFatalFailure())
        return;
    // Objects enough for the table to span many pages, so that a cut leaves some of them.
    const QString path = dir.filePath("data/DB.db");
    {
        engine::TObjectTable table;
        ASSERT_TRUE(table.Open(path, nullptr));
        for (int i = 0; i < 400; ++i) {
            codec::TMyObject object;
            object.ObjectID = std::to_string(1000 + i);
            object.IP = "10.0.0.1";
            ASSERT_TRUE(table.Insert(object));
        }
    }
    const QByteArray damaged = GetParam().damage(testsupport::FileBytes(path));
    testsupport::WriteBytes(path, damaged);
    if (HasFatalFailure())
        return;

    station.SetPolicy(testsupport::TAckPolicy::Each);
    const std::size_t before = station.LineCount();
    channels = QProcess::SeparateChannels;
    Start();
    ASSERT_EQ(service.state(), QProcess::Running) << service.readAllStandardError().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return station.LineCount() >= before + 2; }, 10000)) << "TCP.buf is sent on";
    EXPECT_EQ(station.Lines()[before + 1], std::string("5011 180102E13000001\x14"));
    ASSERT_TRUE(Report(0x0103)) << "a new report is acknowledged";
    EXPECT_TRUE(QTest::qWaitFor([&] { return station.Lines().back() == std::string("5011 180103E13000001\x14"); },
                                5000));

    const QStringList copies = QDir(dir.filePath("data")).entryList({"DB.db.damaged-*"}, QDir::Files);
    ASSERT_EQ(copies.size(), 1) << copies.join(' ').toStdString();
    const QString copy = dir.filePath("data/" + copies[0]);
    EXPECT_TRUE(QRegularExpression("^DB\\.db\\.damaged-\\d{8}-\\d{6}$").match(copies[0]).hasMatch())
        << copies[0].toStdString();
    EXPECT_EQ(testsupport::FileBytes(copy), damaged) << "the copy is the damaged file as it was";
    EXPECT_EQ(testsupport::ModeOf(copy), 0600u);

    // A panel that connects after the start learns it too.
    link::TDataExchange panel(link::TLinkMode::Window);
    QStringList lines;
    panel.SetEngineMessageHandler([&](const QString& line) { lines << line; });
    panel.StartClient(linkPort, [&] { return link::linkauth::ReadLinkCookie(Config() + "/link.cookie"); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lines.filter(copy).isEmpty(); }, 5000)) << lines.join('\n').toStdString();
    const QString why = QStringLiteral("the object table %1 is damaged (%2) and was set aside as %3: the supervision of "
                                       "the objects was ")
                            .arg(path, GetParam().reason, copy);
    const QString told = lines.filter(copy).first();
    EXPECT_TRUE(told.startsWith("Msg=T" + why.mid(1))) << told.toStdString();
    EXPECT_TRUE(told.contains(GetParam().someRead ? "partly recovered" : "reset")) << told.toStdString();

    EXPECT_EQ(Stop(), 0);
    const QString log = QString::fromLocal8Bit(service.readAllStandardError());
    EXPECT_TRUE(log.contains(why)) << log.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Damages, ServiceDamagedTableTest, ::testing::ValuesIn(kTableDamages),
                         [](const ::testing::TestParamInfo<TTableDamage>& info) {
                             return std::string(info.param.name);
                         });

// The log tells an operator where things are, where events go, when the monitoring
// software comes and goes, and what still waits when the service stops.
TEST_F(ServiceTest, TheLogSaysWhereEventsGoAndWhatWaitsAtTheStop)
{
    QTcpServer software; // takes lines and acknowledges none
    ASSERT_TRUE(software.listen(QHostAddress::LocalHost));
    const quint16 softwarePort = software.serverPort();
    ASSERT_TRUE(testsupport::WriteServiceSettings(Config(), devicePort, softwarePort));
    channels = QProcess::SeparateChannels;
    QByteArray log;
    const auto logged = [&](const QString& text) {
        return QTest::qWaitFor([&] {
            log += service.readAllStandardError();
            return log.contains(text.toUtf8());
        }, 10000);
    };
    Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return software.hasPendingConnections(); }, 5000));
    const auto address = QStringLiteral("127.0.0.1:%1").arg(softwarePort);
    EXPECT_TRUE(logged("connected to the monitoring software at " + address)) << log.toStdString();
    for (const QString& line :
         {QStringLiteral("data in %1").arg(dir.filePath("data")),
          QStringLiteral("settings in %1/machine-registry.ini (the modem's in %1/registry.ini)").arg(Config()),
          QStringLiteral("devices report on: TCP port %1, UDP port %1").arg(devicePort),
          QStringLiteral("forwarding to the monitoring software: over TCP to %1 (lines waiting: 0), over a serial "
                         "port off")
              .arg(address),
          QStringLiteral("panels connect on 127.0.0.1:%1 with the cookie %2/link.cookie").arg(linkPort).arg(Config())})
        EXPECT_TRUE(log.contains(line.toUtf8())) << line.toStdString() << "\n" << log.toStdString();
    EXPECT_FALSE(log.contains("column")) << "a new object table is no upgrade";

    QTcpSocket* peer = software.nextPendingConnection();
    ASSERT_TRUE(Report(0x1234));
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer->bytesAvailable() > 0; }, 5000));
    peer->close();
    EXPECT_TRUE(logged("the monitoring software at " + address + " closed the connection; lines waiting: 1"))
        << log.toStdString();
    EXPECT_EQ(Stop(), 0);
    log += service.readAllStandardError();
    EXPECT_TRUE(log.contains("stopped; lines waiting for the monitoring software: 1 in TCP.buf, 0 in Comport.buf"))
        << log.toStdString();
}

// A mistyped command or option ends with the usage and status 2 and starts nothing.
TEST(ServiceCommandLine, MistakesEndWithTheUsageAndStartNothing)
{
    const struct {
        const char* what;
        QStringList arguments;
        const char* says;
    } cases[] = {
        {"a mistyped command", {"INSTAL"}, "unknown command \"INSTAL\""},
        {"an unknown option", {"--nosuch"}, "Unknown option"},
        {"a link port that is no port", {"--link-port", "70000"}, "--link-port needs a port"},
        {"two commands that exclude each other", {"INSTALL", "UNINSTALL"}, "cannot be given together"},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        QProcess service;
        service.start(QStringLiteral(TARVO_SERVICE_BINARY),
                      QStringList{"--data-dir", dir.filePath("data"), "--config-dir", dir.filePath("config")} +
                          c.arguments);
        ASSERT_TRUE(service.waitForFinished(10000)) << c.what;
        EXPECT_EQ(service.exitCode(), 2) << c.what;
        const QByteArray error = service.readAllStandardError();
        EXPECT_TRUE(error.contains(c.says)) << c.what << ": " << error.toStdString();
        EXPECT_TRUE(error.contains("Usage:")) << c.what;
        EXPECT_FALSE(QFile::exists(dir.filePath("data"))) << c.what << ": nothing started";
    }
}

TEST(ServiceInstall, WritesEnablesAndRemovesTheUnit)
{
    QTemporaryDir dir;
    const QString bin = dir.filePath("bin");
    QDir().mkpath(bin);
    const QString log = dir.filePath("calls.log");
    for (const char* tool : {"systemctl", "useradd"}) {
        QFile script(bin + "/" + tool);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\necho %1 \"$@\" >> '%2'\n").arg(tool, log).toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", bin + ":" + env.value("PATH"));
    env.insert("TARVO_UNIT_DIR", dir.filePath("units"));
    QProcess install;
    install.setProcessEnvironment(env);
    install.start(QStringLiteral(TARVO_SERVICE_BINARY), {"INSTALL", "SILENT"});
    ASSERT_TRUE(install.waitForFinished(10000));
    EXPECT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();
    EXPECT_TRUE(install.readAllStandardOutput().isEmpty()) << "SILENT";
    QFile unit(dir.filePath("units/TarvoService.service"));
    ASSERT_TRUE(unit.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(unit.readAll());
    EXPECT_TRUE(text.contains("Type=notify"));
    EXPECT_TRUE(text.contains("User=tarvo"));
    EXPECT_TRUE(text.contains("SupplementaryGroups=dialout"));
    EXPECT_TRUE(text.contains("ExecStart=" + QFileInfo(QStringLiteral(TARVO_SERVICE_BINARY)).absoluteFilePath()));
    QFile calls(log);
    ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
    const QString called = QString::fromUtf8(calls.readAll());
    EXPECT_TRUE(called.contains("systemctl daemon-reload"));
    EXPECT_TRUE(called.contains("systemctl enable TarvoService.service"));

    if (const QString analyze = QStandardPaths::findExecutable("systemd-analyze"); !analyze.isEmpty()) {
        QProcess verify;
        verify.start(analyze, {"verify", unit.fileName()});
        verify.waitForFinished(30000);
        EXPECT_FALSE(verify.readAllStandardError().contains("Unknown key")) << "the unit reads cleanly";
    }

    QProcess uninstall;
    uninstall.setProcessEnvironment(env);
    uninstall.start(QStringLiteral(TARVO_SERVICE_BINARY), {"UNINSTALL"});
    ASSERT_TRUE(uninstall.waitForFinished(10000));
    EXPECT_EQ(uninstall.exitCode(), 0);
    EXPECT_TRUE(uninstall.readAllStandardOutput().contains("Service uninstalled successfully"));
    EXPECT_FALSE(QFile::exists(unit.fileName()));
    calls.seek(0);
    EXPECT_TRUE(QString::fromUtf8(calls.readAll()).contains("systemctl disable --now TarvoService.service"));
}

} // namespace
} // namespace tarvo
