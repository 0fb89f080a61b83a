// The road of a report: from a device's datagram or TCP frame through the listeners,
// the queue and processing to the line at the monitoring software's station.
#include "engine/ForwardingLines.h"
#include "engine/MainDM.h"

#include "platform/Limits.h"

#include "tests/support/DeviceEncoder.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/FileTestUtil.h"
#include "tests/support/Stations.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <set>

namespace tarvo::engine {
namespace {

using testsupport::BuildFrame;
using testsupport::BuildHexText;
using testsupport::CIDPayload;
using testsupport::P3Payload;
using testsupport::TDeviceEvent;
using testsupport::TEngineFixture;
using testsupport::TTcpStation;

constexpr const char* kPassword = "907518";

TDeviceEvent Event(std::uint16_t account, std::uint16_t code, std::uint16_t zone)
{
    TDeviceEvent e;
    e.Account = account;
    e.EventCode = code;
    e.Zone = zone;
    e.Group = 1;
    return e;
}

QByteArray Q(const codec::TByteArray& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

std::string ExpectedLine(std::uint16_t account, const char* code, const char* zone)
{
    codec::TMyMessage m;
    m.ObjectID = std::to_string(account);
    m.Qualifier = "1";
    m.EventCode = code;
    m.Group = "01";
    m.Zone = zone;
    return FormatEventLine(m, {"1", "1", ""});
}

// The messages of one logging category, captured while the object lives.
class TCapturedLog {
public:
    explicit TCapturedLog(const char* category)
    {
        s_category = category;
        s_lines.clear();
        m_previous = qInstallMessageHandler(&Capture);
    }
    ~TCapturedLog() { qInstallMessageHandler(m_previous); }
    TCapturedLog(const TCapturedLog&) = delete;
    TCapturedLog& operator=(const TCapturedLog&) = delete;

    QStringList Lines() const { return s_lines; }

private:
    static void Capture(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        if (context.category && qstrcmp(context.category, s_category) == 0)
            s_lines << message;
    }
    static inline const char* s_category = nullptr;
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

// A device on a plain blocking socket that nothing in the test's event loop reads: it
// takes the engine's bytes only when the test asks it to.
class TRawDevice {
public:
    // A receive buffer of `receiveBuffer` bytes when above 0, so that few bytes fill it.
    explicit TRawDevice(quint16 port, int receiveBuffer = 0)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            return;
        if (receiveBuffer > 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in engine{};
        engine.sin_family = AF_INET;
        engine.sin_port = htons(port);
        engine.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&engine), sizeof engine) == 0;
    }
    ~TRawDevice()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    TRawDevice(const TRawDevice&) = delete;
    TRawDevice& operator=(const TRawDevice&) = delete;

    bool Connected() const { return m_connected; }
    bool Send(const QByteArray& bytes)
    {
        return ::send(m_fd, bytes.constData(), static_cast<std::size_t>(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }
    // What has arrived so far, without waiting.
    QByteArray Take()
    {
        QByteArray taken;
        char chunk[16384];
        ssize_t n = 0;
        while ((n = ::recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT)) > 0)
            taken.append(chunk, n);
        return taken;
    }
    // Leaves: with a FIN, or with a reset when `reset`.
    void Close(bool reset)
    {
        if (reset) {
            const linger now{1, 0};
            ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        }
        ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

class DeviceRoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        port = testsupport::FreePort();
        ASSERT_NE(port, 0);
        fixture.PresetListeners(port);
        fixture.PresetForwardingTcp(station.Port());
        QString error;
        ASSERT_TRUE(fixture.Create().StartEngine(&error)) << error.toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return engine().Forwarder().ExternalTCPIsConnected(); }));
        ASSERT_TRUE(device.bind(QHostAddress::LocalHost, 0));
    }

    TMainDataModule& engine() { return fixture.Engine(); }

    // Sends a datagram from the device; returns the acknowledgement, empty when none came.
    // Other datagrams (the device-information query a ping brings) are passed over.
    QByteArray SendUdp(const QByteArray& datagram, int waitMs = 2000)
    {
        device.writeDatagram(datagram, QHostAddress::LocalHost, port);
        QByteArray ack;
        (void)QTest::qWaitFor([&] {
            while (ack.isEmpty() && device.hasPendingDatagrams()) {
                const QByteArray data = device.receiveDatagram().data();
                if (data.size() == 6 && data.startsWith(QByteArray("\x00\x00\x00\xFF", 4)))
                    ack = data;
            }
            return !ack.isEmpty();
        }, waitMs);
        return ack;
    }

    QByteArray Report(std::uint16_t account, std::uint16_t code = 0x130)
    {
        return Q(BuildFrame(3, P3Payload(0x102, 1, {Event(account, code, 1)}), kPassword));
    }

    // The connection the object of `account` is bound to, once it is; kNoConnection when
    // it does not get bound.
    codec::TConnectionId BoundConnection(std::uint16_t account)
    {
        const codec::TMyObject* object = nullptr;
        (void)QTest::qWaitFor([&] {
            object = engine().Objects().Find(std::to_string(account));
            return object && object->Connection != codec::kNoConnection;
        });
        return object ? object->Connection : codec::kNoConnection;
    }

    TEngineFixture fixture;
    TTcpStation station;
    quint16 port = 0;
    QUdpSocket device;
};

TEST_F(DeviceRoadTest, AUdpFrameIsAcknowledgedAndForwarded)
{
    const codec::TByteArray frame = BuildFrame(3, P3Payload(0x102, 1, {Event(1234, 0x130, 0x015)}), kPassword);
    const QByteArray ack = SendUdp(Q(frame));
    EXPECT_EQ(ack, QByteArray("\x00\x00\x00\xFF", 4) + Q(frame).mid(6, 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return station.LineCount() == 1; }));
    EXPECT_EQ(station.Lines()[0], ExpectedLine(1234, "130", "015"));
    const codec::TMyObject* object = engine().Objects().Find("1234");
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->IP, "127.0.0.1");
    EXPECT_EQ(object->UDPPort, device.localPort());
    EXPECT_EQ(object->State, codec::kStateGPRS);
    const QStringList memo = fixture.Lines.Memo();
    ASSERT_EQ(memo.size(), 1);
    EXPECT_TRUE(memo[0].endsWith(" - Object: 04D2 Clasificator: E Event code: 130 Group: 01 Zone: 015"))
        << memo[0].toStdString();
    EXPECT_TRUE(fixture.Lines.Lines.contains("AddObject:1234"));
}

TEST_F(DeviceRoadTest, AHexTextMessageIsAcknowledgedWithItsCrcField)
{
    const std::string text = BuildHexText(3, P3Payload(0x102, 1, {Event(77, 0x401, 2)}), kPassword);
    const QByteArray ack = SendUdp(QByteArray::fromStdString(text));
    EXPECT_EQ(ack, QByteArray("\x00\x00\x00\xFF", 4) + QByteArray::fromHex(QByteArray::fromStdString(text.substr(12, 4))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return station.LineCount() == 1; }));
    EXPECT_EQ(station.Lines()[0], ExpectedLine(77, "401", "002"));
}

TEST_F(DeviceRoadTest, APingUpdatesItsObjectAndIsNotForwarded)
{
    codec::TMyObject* object = nullptr;
    ASSERT_FALSE(SendUdp(Q(BuildFrame(3, P3Payload(0x102, 1, {Event(5, 0x760, 0x012)}), kPassword))).isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return (object = engine().Objects().Find("5")) != nullptr; }));
    EXPECT_EQ(object->GPRSPingInterval, 180);
    QTest::qWait(150);
    EXPECT_EQ(station.LineCount(), 0u);
    const QStringList memo = fixture.Lines.Memo();
    ASSERT_EQ(memo.size(), 1);
    EXPECT_TRUE(memo[0].contains(" - PING ! Object: 0005 Event code: 760")) << memo[0].toStdString();
}

TEST_F(DeviceRoadTest, WhileTheForwardingBufferIsFullEventsAreNotAcknowledged)
{
    station.SetPolicy(testsupport::TAckPolicy::None);
    codec::TMyMessage filler;
    filler.ObjectID = "9";
    filler.EventCode = "130";
    while (engine().Forwarder().TcpBuffer().Count() < TBuffer::kCapacity)
        engine().Forwarder().ForwardEvent(filler);

    const QByteArray event = Q(BuildFrame(3, P3Payload(0x102, 1, {Event(1234, 0x130, 0x015)}), kPassword));
    EXPECT_TRUE(SendUdp(event, 300).isEmpty()) << "the device keeps the event and sends it again";
    EXPECT_TRUE(SendUdp(event, 300).isEmpty());
    EXPECT_FALSE(SendUdp(Q(BuildFrame(3, P3Payload(0x103, 1, {Event(5, 0x760, 0x012)}), kPassword))).isEmpty())
        << "pings make no lines and are still taken";
    EXPECT_EQ(fixture.Lines.Lines.filter("Msg=Device reports with events are refused: the TCP forwarding buffer is full")
                  .size(),
              1)
        << "once per episode";

    // Room again (here the operator clears the lists): the event is taken and forwarded once.
    engine().Forwarder().DeleteComAndTCPList();
    station.SetPolicy(testsupport::TAckPolicy::Each);
    EXPECT_FALSE(SendUdp(event).isEmpty());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return fixture.Lines.Lines.contains("Msg=Device reports are taken again; 2 were refused meanwhile."); },
        TMainDataModule::kRefusalQuietMs + 2000))
        << fixture.Lines.Lines.filter("Msg=").join('\n').toStdString();
    const std::string line = ExpectedLine(1234, "130", "015");
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const std::vector<std::string> lines = station.Lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }, 10000));
}

// The acknowledgement tells the device that the receiver holds its event for good: by
// then the event's line is in the buffer file.
TEST_F(DeviceRoadTest, AnEventIsAcknowledgedOnlyOnceItsLineIsOnDisk)
{
    station.SetPolicy(testsupport::TAckPolicy::None);
    const QString file = fixture.Dir.filePath("TCP.buf");
    for (std::uint16_t account = 1; account <= 20; ++account) {
        const QByteArray ack = SendUdp(Q(BuildFrame(3, P3Payload(account, 1, {Event(account, 0x130, 1)}), kPassword)));
        ASSERT_FALSE(ack.isEmpty());
        QFile buffer(file);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        const TBufferFileRead read = ReadBufferFile(buffer.readAll().toStdString());
        ASSERT_EQ(read.Lines.size(), account) << "as the acknowledgement left";
        EXPECT_EQ(read.Lines.back(), ExpectedLine(account, "130", "001"));
    }
}

// While the buffer file cannot be written, events are refused and pings still taken; the
// operator hears of it once, and again when events are taken again: once a device's report
// could be kept again, since only a write tells that the disk takes lines again.
TEST_F(DeviceRoadTest, WhileTheBufferFileCannotBeWrittenEventsAreRefused)
{
    station.SetPolicy(testsupport::TAckPolicy::None);
    const QByteArray first = Q(BuildFrame(3, P3Payload(0x102, 1, {Event(1234, 0x130, 1)}), kPassword));
    ASSERT_FALSE(SendUdp(first).isEmpty());
    const QByteArray second = Q(BuildFrame(3, P3Payload(0x102, 1, {Event(1234, 0x130, 2)}), kPassword));
    const QByteArray ping = Q(BuildFrame(3, P3Payload(0x102, 1, {Event(1234, 0x760, 0x012)}), kPassword));
    {
        // The file may not grow: a full disk, as far as this buffer is concerned.
        testsupport::FileSizeLimit limit(static_cast<rlim_t>(QFileInfo(fixture.Dir.filePath("TCP.buf")).size()));
        EXPECT_TRUE(SendUdp(second, 300).isEmpty());
        EXPECT_TRUE(SendUdp(second, 300).isEmpty());
        EXPECT_FALSE(SendUdp(ping).isEmpty());
    }
    const QStringList refused = fixture.Lines.Lines.filter("Msg=Device reports with events are refused: cannot write");
    ASSERT_EQ(refused.size(), 1) << fixture.Lines.Lines.join('\n').toStdString();
    EXPECT_TRUE(refused[0].contains("TCP.buf: File too large")) << refused[0].toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !SendUdp(second, 200).isEmpty(); }, 5000))
        << "the report is tried again when its device sends it again";
    const QRegularExpression takenAgain("^Msg=Device reports are taken again; ([0-9]+) were refused meanwhile\\.$");
    ASSERT_TRUE(QTest::qWaitFor([&] { return fixture.Lines.Lines.filter(takenAgain).size() == 1; },
                                TMainDataModule::kRefusalQuietMs + 2000));
    EXPECT_GE(takenAgain.match(fixture.Lines.Lines.filter(takenAgain).front()).captured(1).toInt(), 2);
    station.SetPolicy(testsupport::TAckPolicy::Each);
    const std::string line = ExpectedLine(1234, "130", "002");
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const std::vector<std::string> lines = station.Lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }, 10000)) << "the refused event is forwarded when it is sent again";
}

// A queued report (here as a TCP device's frame queues it) is processed in the next pass of
// the event loop, not only by the 50 ms pass.
TEST_F(DeviceRoadTest, AQueuedReportIsProcessedInTheNextPass)
{
    codec::TMyMessage message;
    message.ObjectID = "4321";
    message.Channel = codec::kChannelGPRS;
    message.Qualifier = "1";
    message.EventCode = "130";
    message.IP = "127.0.0.1";
    engine().QueueMessage(message);
    EXPECT_EQ(engine().Objects().Find("4321"), nullptr) << "queued, not processed on the spot";
    QCoreApplication::processEvents();
    EXPECT_NE(engine().Objects().Find("4321"), nullptr);
}

TEST_F(DeviceRoadTest, BadReportsGetNoAcknowledgementAndTheListenerGoesOn)
{
    const codec::TByteArray good = BuildFrame(3, P3Payload(1, 1, {Event(9, 0x130, 1)}), kPassword);
    testsupport::TFrameOptions wrongCrc;
    wrongCrc.WrongCrc = true;
    QByteArray oversize = Q(BuildFrame(0, P3Payload(1, 1, std::vector<TDeviceEvent>(200, Event(9, 0x130, 1))), ""));
    const struct {
        const char* what;
        QByteArray datagram;
    } cases[] = {
        {"wrong CRC", Q(BuildFrame(3, P3Payload(1, 1, {Event(9, 0x130, 1)}), kPassword, wrongCrc))},
        {"wrong password", Q(BuildFrame(1, CIDPayload("111111", 0, {Event(9, 0x130, 1)}), "111111"))},
        {"seven bytes", Q(good).left(7)},
        {"shorter than its length", Q(good).left(20)},
        {"a frame longer than 2048 bytes", oversize},
        {"garbage", QByteArray(64, '\x5A')},
        {"a bad text", QByteArray("0123456789")},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(SendUdp(c.datagram, 150).isEmpty()) << c.what;
    QTest::qWait(100);
    EXPECT_EQ(engine().Processor().QueuedCount(), 0u);
    EXPECT_EQ(engine().Objects().Count(), 0u);
    EXPECT_FALSE(SendUdp(Q(good)).isEmpty()) << "the listener still serves";
}

// Datagrams are read and answered in batches: a burst from several devices, many batches
// long, gets one acknowledgement per report, to the device that sent it, with that
// report's CRC; a bad datagram in the middle of a batch is left unanswered.
TEST_F(DeviceRoadTest, ABurstFromSeveralDevicesIsAnsweredReportByReport)
{
    constexpr int kDevices = 3;
    constexpr int kReports = 150;
    std::vector<std::unique_ptr<QUdpSocket>> devices;
    std::vector<std::multiset<QByteArray>> expected(kDevices);
    for (int d = 0; d < kDevices; ++d) {
        devices.push_back(std::make_unique<QUdpSocket>());
        ASSERT_TRUE(devices[d]->bind(QHostAddress::LocalHost, 0));
        devices[d]->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 1 << 20);
    }
    for (int i = 0; i < kReports; ++i) {
        for (int d = 0; d < kDevices; ++d) {
            const auto account = static_cast<std::uint16_t>(2000 + d * kReports + i);
            const QByteArray frame = Q(BuildFrame(3, P3Payload(account, 1, {Event(account, 0x760, 0)}), kPassword));
            expected[d].insert(QByteArray("\x00\x00\x00\xFF", 4) + frame.mid(6, 2));
            devices[d]->writeDatagram(frame, QHostAddress::LocalHost, port);
            if (i == kReports / 2)
                devices[d]->writeDatagram(QByteArray(40, '\x5A'), QHostAddress::LocalHost, port);
        }
    }
    std::vector<std::multiset<QByteArray>> acks(kDevices);
    const auto collect = [&] {
        std::size_t total = 0;
        for (int d = 0; d < kDevices; ++d) {
            while (devices[d]->hasPendingDatagrams()) { // pings also bring requests for device information
                const QByteArray datagram = devices[d]->receiveDatagram().data();
                if (datagram.size() == 6 && datagram.startsWith(QByteArray("\x00\x00\x00\xFF", 4)))
                    acks[d].insert(datagram);
            }
            total += acks[d].size();
        }
        return total;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return collect() >= kDevices * kReports; }, 10000));
    QTest::qWait(100);
    collect();
    for (int d = 0; d < kDevices; ++d)
        EXPECT_EQ(acks[d], expected[d]) << "device " << d;
    EXPECT_TRUE(QTest::qWaitFor([&] { return engine().Objects().Count() == kDevices * kReports; }));
}

// Bytes for an object that reports over UDP go to the address and port it last sent from.
TEST_F(DeviceRoadTest, BytesForAUdpObjectGoToItsLastAddress)
{
    ASSERT_FALSE(SendUdp(Q(BuildFrame(3, P3Payload(1, 1, {Event(0xB2, 0x130, 1)}), kPassword))).isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine().Objects().Find("178") != nullptr; }));
    engine().SendToObject("178", {0x07, 0x02});
    ASSERT_TRUE(QTest::qWaitFor([&] { return device.hasPendingDatagrams(); }));
    EXPECT_EQ(device.receiveDatagram().data(), QByteArray("\x07\x02", 2));
}

TEST_F(DeviceRoadTest, ATcpStreamSurvivesAnySegmentation)
{
    QTcpSocket tcp;
    tcp.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(tcp.waitForConnected(2000));
    const QByteArray first = Q(BuildFrame(3, P3Payload(0x102, 1, {Event(300, 0x130, 1)}), kPassword));
    for (const char byte : first) { // one byte per segment
        tcp.write(&byte, 1);
        tcp.flush();
        QTest::qWait(2);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return station.LineCount() == 1; }));
    QByteArray several = QByteArray("\x04\x00", 2); // bytes that are no frame start are skipped
    for (int i = 0; i < 3; ++i)
        several += Q(BuildFrame(5, P3Payload(0x102, 1, {Event(300, 0x131 + i, 1)}), kPassword));
    several += Q(BuildFrame(1, CIDPayload(kPassword, 0, {Event(301, 0x400, 7)}), kPassword));
    tcp.write(several);
    ASSERT_TRUE(QTest::qWaitFor([&] { return station.LineCount() == 5; }));
    const auto lines = station.Lines();
    EXPECT_EQ(lines[1], ExpectedLine(300, "131", "001"));
    EXPECT_EQ(lines[3], ExpectedLine(300, "133", "001"));
    EXPECT_EQ(lines[4], ExpectedLine(301, "400", "007"));
    const codec::TMyObject* object = engine().Objects().Find("300");
    ASSERT_NE(object, nullptr);
    EXPECT_NE(object->Connection, codec::kNoConnection);
    EXPECT_EQ(object->UDPPort, 0);
}

// A device connection has a bounded time to send its first valid frame; one that sends
// nothing, or nothing valid, is closed then, and the closures of one check share a log
// line. A connection that sent a valid frame stays.
TEST_F(DeviceRoadTest, ConnectionsThatSendNoValidFrameInTimeAreClosed)
{
    const TCapturedLog log("tarvo.listeners");
    engine().Listeners().SetFirstFrameTimeout(std::chrono::milliseconds(300));
    testsupport::TFrameOptions wrongCrc;
    wrongCrc.WrongCrc = true;
    const struct {
        const char* what;
        QByteArray bytes;
        bool stays;
    } cases[] = {
        {"nothing", {}, false},
        {"garbage", QByteArray(64, '\x5A'), false},
        {"a report that does not decode", Q(BuildFrame(3, P3Payload(1, 1, {Event(9, 0x130, 1)}), kPassword, wrongCrc)),
         false},
        {"a configuration frame with no object bound", QByteArray::fromHex("0201010004000000AABBCCDD"), false},
        {"a report", Q(BuildFrame(3, P3Payload(1, 1, {Event(310, 0x130, 1)}), kPassword)), true},
    };
    std::vector<std::unique_ptr<QTcpSocket>> devices;
    for (const auto& c : cases) {
        devices.push_back(std::make_unique<QTcpSocket>());
        devices.back()->connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(devices.back()->waitForConnected(2000)) << c.what;
        devices.back()->write(c.bytes);
    }
    const auto closed = [&](std::size_t i) { return devices[i]->state() == QAbstractSocket::UnconnectedState; };
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed(0) && closed(1) && closed(2) && closed(3); }, 10000));
    for (std::size_t i = 0; i < devices.size(); ++i)
        EXPECT_EQ(closed(i), !cases[i].stays) << cases[i].what;
    EXPECT_EQ(engine().Listeners().ConnectionCount(), 1u);
    EXPECT_EQ(station.LineCount(), 1u) << "the report was taken";
    const QStringList closures = log.Lines().filter("sent no valid frame");
    ASSERT_EQ(closures.size(), 1) << closures.join('\n').toStdString();
    EXPECT_TRUE(closures[0].startsWith("closed 4 ")) << closures[0].toStdString();
}

// A device that leaves in the middle of a frame: the frames it sent whole are taken, the
// part of the next one goes with the connection, and its object forgets the connection.
TEST_F(DeviceRoadTest, AConnectionThatEndsInTheMiddleOfAFrameIsClosed)
{
    const struct {
        const char* what;
        std::uint16_t account;
        bool reset;
    } cases[] = {
        {"closed right after its bytes", 321, false},
        {"reset", 322, true},
    };
    for (const auto& c : cases) {
        TRawDevice tcp(port);
        ASSERT_TRUE(tcp.Connected()) << c.what;
        const QByteArray next = Report(c.account, 0x131);
        const std::size_t lines = station.LineCount();
        ASSERT_TRUE(tcp.Send(Report(c.account) + next.left(next.size() / 2))) << c.what;
        if (c.reset) { // the whole frame is read before the reset
            ASSERT_NE(BoundConnection(c.account), codec::kNoConnection) << c.what;
        }
        tcp.Close(c.reset);
        ASSERT_TRUE(QTest::qWaitFor([&] { return engine().Listeners().ConnectionCount() == 0; })) << c.what;
        ASSERT_TRUE(QTest::qWaitFor([&] { return station.LineCount() == lines + 1; })) << c.what;
        EXPECT_EQ(station.Lines().back(), ExpectedLine(c.account, "130", "001")) << c.what;
        const codec::TMyObject* object = engine().Objects().Find(std::to_string(c.account));
        ASSERT_NE(object, nullptr) << c.what;
        EXPECT_EQ(object->Connection, codec::kNoConnection) << c.what;
    }
    QTest::qWait(100);
    EXPECT_EQ(station.LineCount(), 2u) << "half frames make no line";
}

// How many bytes the system holds for a connection like the engine's to a device with
// a receive buffer of `receiveBuffer` bytes that does not read: measured on a pair of its
// own, since it depends on the system's settings.
std::size_t BytesTheSystemHolds(int receiveBuffer)
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        return 0;
    TRawDevice device(server.serverPort(), receiveBuffer);
    if (!device.Connected() || !server.waitForNewConnection(2000))
        return 0;
    std::unique_ptr<QTcpSocket> sender(server.nextPendingConnection());
    const QByteArray chunk(64 * 1024, 'x');
    std::size_t held = 0;
    for (;;) {
        const ssize_t n = ::send(static_cast<int>(sender->socketDescriptor()), chunk.constData(),
                                 static_cast<std::size_t>(chunk.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0)
            return held;
        held += static_cast<std::size_t>(n);
    }
}

// Bytes for a device that does not read at once wait for it, and arrive whole and in order
// when it reads.
TEST_F(DeviceRoadTest, BytesWaitForADeviceThatReadsLate)
{
    constexpr int kReceiveBuffer = 4096;
    // More than the system holds, so that some wait in the engine, but less than its bound.
    const std::size_t total = BytesTheSystemHolds(kReceiveBuffer) + 512 * 1024;
    TRawDevice tcp(port, kReceiveBuffer);
    ASSERT_TRUE(tcp.Connected());
    ASSERT_TRUE(tcp.Send(Report(331)));
    const codec::TConnectionId connection = BoundConnection(331);
    ASSERT_NE(connection, codec::kNoConnection);
    QByteArray expected;
    for (int i = 0; static_cast<std::size_t>(expected.size()) < total; ++i) {
        const codec::TByteArray chunk(64 * 1024, static_cast<std::uint8_t>(i));
        engine().SendToObject("331", chunk);
        expected += Q(chunk);
    }
    EXPECT_TRUE(engine().Listeners().IsConnected(connection));
    QByteArray received;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        received += tcp.Take();
        return received.size() >= expected.size();
    }, 10000));
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected) << "the bytes arrive in the order they were sent";
    EXPECT_FALSE(fixture.Lines.Lines.contains("ZRcv:331:")) << "all were sent";
}

// A device that takes none of the bytes sent to it is closed once they pile up past the
// bound, and the engine goes on serving the others.
TEST_F(DeviceRoadTest, ADeviceThatTakesNoBytesIsClosedOnceTheyPileUp)
{
    const TCapturedLog log("tarvo.listeners");
    TRawDevice tcp(port, 4096);
    ASSERT_TRUE(tcp.Connected());
    ASSERT_TRUE(tcp.Send(Report(332)));
    const codec::TConnectionId connection = BoundConnection(332);
    ASSERT_NE(connection, codec::kNoConnection);
    const codec::TByteArray chunk(64 * 1024, 0x5A);
    for (int i = 0; i < 1000 && engine().Listeners().IsConnected(connection); ++i)
        engine().SendToObject("332", chunk);
    EXPECT_FALSE(engine().Listeners().IsConnected(connection));
    EXPECT_TRUE(fixture.Lines.Lines.contains("ZRcv:332:")) << "the window hears that the bytes did not go";
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine().Listeners().ConnectionCount() == 0; }));
    EXPECT_EQ(engine().Objects().Find("332")->Connection, codec::kNoConnection);
    EXPECT_EQ(log.Lines().filter("does not take").size(), 1) << log.Lines().join('\n').toStdString();
    EXPECT_FALSE(SendUdp(Report(333)).isEmpty()) << "the engine goes on";
}

// Devices that hold their connections open and say nothing leave the engine serving the
// others: with thousands of them connected a UDP report is acknowledged and a TCP device's
// report forwarded, and their leaving is seen.
TEST_F(DeviceRoadTest, ThousandsOfIdleConnectionsLeaveTheOthersServed)
{
    constexpr std::size_t kIdle = 2000;
    constexpr std::size_t kStep = 100; // fewer than the listen queue holds
    if (platform::RaiseOpenFileLimit() < 2 * kIdle + 1000)
        GTEST_SKIP() << "the open-file limit leaves no room for " << kIdle << " connections";
    std::vector<std::unique_ptr<TRawDevice>> idle;
    while (idle.size() < kIdle) {
        for (std::size_t i = 0; i < kStep; ++i) {
            idle.push_back(std::make_unique<TRawDevice>(port));
            ASSERT_TRUE(idle.back()->Connected()) << idle.size();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return engine().Listeners().ConnectionCount() == idle.size(); }))
            << engine().Listeners().ConnectionCount() << " of " << idle.size();
    }
    EXPECT_FALSE(SendUdp(Report(341)).isEmpty());
    TRawDevice tcp(port);
    ASSERT_TRUE(tcp.Connected());
    ASSERT_TRUE(tcp.Send(Report(342)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return station.LineCount() == 2; }));
    EXPECT_EQ(station.Lines()[1], ExpectedLine(342, "130", "001"));
    EXPECT_NE(BoundConnection(342), codec::kNoConnection);
    idle.clear();
    EXPECT_TRUE(QTest::qWaitFor([&] { return engine().Listeners().ConnectionCount() == 1; }, 10000));
}

TEST_F(DeviceRoadTest, ConfigurationFramesReachTheBoundObjectsWindowLink)
{
    QTcpSocket tcp;
    tcp.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(tcp.waitForConnected(2000));
    tcp.write(Q(BuildFrame(3, P3Payload(1, 1, {Event(0xA1, 0x130, 1)}), kPassword)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine().Objects().Find("161") != nullptr; }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine().Objects().Find("161")->Connection != codec::kNoConnection; }));
    const QByteArray configuration = QByteArray::fromHex("0201010004000000AABBCCDD");
    tcp.write(configuration);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fixture.Lines.Lines.contains("ZRcv:161:0201010004000000AABBCCDD"); }));

    // Bytes for the device go out on its connection; an SMS-only object is unreachable.
    engine().SendToObject("161", {0x07, 0x01});
    ASSERT_TRUE(QTest::qWaitFor([&] { return tcp.bytesAvailable() >= 2; }));
    EXPECT_EQ(tcp.readAll(), QByteArray("\x07\x01", 2));
    codec::TMyMessage sms;
    sms.ObjectID = "500";
    sms.Channel = codec::kChannelGSM;
    sms.PhoneNumber = "+3725550000";
    sms.EventCode = "130";
    engine().QueueMessage(sms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine().Objects().Find("500") != nullptr; }));
    engine().SendToObject("500", {0x07});
    EXPECT_TRUE(fixture.Lines.Lines.contains("ZRcv:500:"));
}

// When the connection of an object in configuration closes, the windows hear at once that
// the object cannot be reached ("ZRcv=" with no bytes), so a configurator waiting for the
// device ends its wait; they hear nothing of an object not in configuration, nor of one
// whose device came back on a new connection.
TEST_F(DeviceRoadTest, TheWindowsHearAtOnceThatAnObjectInConfigurationLostItsConnection)
{
    const struct {
        const char* what;
        std::uint16_t account;
        bool inConfiguration;
        bool backOnANewConnection;
        bool told;
    } cases[] = {
        {"in configuration", 0x171, true, false, true},
        {"not in configuration", 0x172, false, false, false},
        {"in configuration, its device back on a new connection", 0x173, true, true, false},
    };
    for (const auto& c : cases) {
        const std::string id = std::to_string(c.account);
        const QString told = QStringLiteral("ZRcv:%1:").arg(c.account);
        auto tcp = std::make_unique<TRawDevice>(port);
        ASSERT_TRUE(tcp->Connected()) << c.what;
        ASSERT_TRUE(tcp->Send(Report(c.account))) << c.what;
        const codec::TConnectionId first = BoundConnection(c.account);
        ASSERT_NE(first, codec::kNoConnection) << c.what;
        if (c.inConfiguration)
            engine().SetObjectChannel(id, codec::kStateConfigMode);
        std::unique_ptr<TRawDevice> again;
        if (c.backOnANewConnection) {
            again = std::make_unique<TRawDevice>(port);
            ASSERT_TRUE(again->Send(Report(c.account))) << c.what;
            ASSERT_TRUE(QTest::qWaitFor([&] {
                const codec::TMyObject* object = engine().Objects().Find(id);
                return object->Connection != codec::kNoConnection && object->Connection != first;
            })) << c.what;
        }
        tcp->Close(false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !engine().Listeners().IsConnected(first); })) << c.what;
        QCoreApplication::processEvents();
        EXPECT_EQ(fixture.Lines.Lines.count(told), c.told ? 1 : 0) << c.what;
    }
}

// An engine whose listeners start on `port` with `addresses` as the machine's.
TDeviceListeners& StartListening(TEngineFixture& fixture, quint16 port, QList<QHostAddress> addresses)
{
    fixture.LocalAddresses = std::move(addresses);
    fixture.PresetListeners(port);
    EXPECT_TRUE(fixture.Create().StartEngine());
    return fixture.Engine().Listeners();
}

TEST(DeviceListeners, OneListenerPerLocalAddressAndBindFailuresReported)
{
    TEngineFixture fixture;
    const quint16 port = testsupport::FreePort();
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress("127.0.0.2"), port));
    TDeviceListeners& listeners = StartListening(fixture, port, {QHostAddress("127.0.0.2"), QHostAddress("127.0.0.3")});
    std::vector<QHostAddress> expected = {QHostAddress("127.0.0.3"), QHostAddress("127.0.0.1")};
    EXPECT_EQ(listeners.TCPAddresses(), expected) << "the loopback listener joins when no address is it";
    EXPECT_EQ(listeners.UDPAddresses().size(), 3u);
    EXPECT_TRUE(fixture.Lines.Lines.contains("Msg=Could not bind TCP socket on IP 127.0.0.2"));
    EXPECT_TRUE(listeners.TCPBindFailed());
    fixture.Lines.Lines.clear();
    fixture.Engine().SendStatusBar(0);
    ASSERT_GE(fixture.Lines.Lines.size(), 4);
    EXPECT_EQ(fixture.Lines.Lines[0], "MainStatusBar.Panels[0].Text=GPRSstatusActive ");

    fixture.LocalAddresses = {QHostAddress("127.0.0.1"), QHostAddress("127.0.0.2"), QHostAddress("127.0.0.3")};
    squatter.close();
    fixture.Engine().StartTCPServers(false);
    EXPECT_EQ(listeners.TCPAddresses().size(), 3u);
    EXPECT_FALSE(listeners.TCPBindFailed());
    EXPECT_FALSE(listeners.WriteProgrammingLine("anything"));
}

// The listeners follow the machine's addresses while they run: one that comes is heard,
// with the acknowledgement leaving from it; one that goes is let go; one another socket
// held is taken once it is free. 127.0.0.x are all local, so they stand for addresses a
// machine gains and loses.
TEST(DeviceListeners, FollowTheAddressesTheMachineGainsAndLoses)
{
    TEngineFixture fixture;
    const quint16 port = testsupport::FreePort();
    QUdpSocket squatter;
    ASSERT_TRUE(squatter.bind(QHostAddress("127.0.0.7"), port));
    TDeviceListeners& listeners = StartListening(fixture, port, {QHostAddress("127.0.0.1"), QHostAddress("127.0.0.7")});
    ASSERT_EQ(listeners.UDPAddresses().size(), 1u);
    EXPECT_TRUE(listeners.UDPBindFailed());
    EXPECT_EQ(fixture.Lines.Lines.count("Msg=Could not bind UDP socket on IP 127.0.0.7"), 1);

    const auto has = [](const std::vector<QHostAddress>& addresses, const char* address) {
        return std::find(addresses.begin(), addresses.end(), QHostAddress(address)) != addresses.end();
    };
    const auto heard = [&](const char* address) {
        QUdpSocket device;
        if (!device.bind(QHostAddress::LocalHost, 0))
            return false;
        const codec::TByteArray frame = BuildFrame(3, P3Payload(1, 1, {Event(0x77, 0x130, 1)}), kPassword);
        device.writeDatagram(Q(frame), QHostAddress(address), port);
        return QTest::qWaitFor(
            [&] {
                while (device.hasPendingDatagrams()) {
                    const QNetworkDatagram ack = device.receiveDatagram();
                    if (ack.data().size() == 6 && ack.senderAddress() == QHostAddress(address))
                        return true;
                }
                return false;
            },
            2000);
    };

    // The address another socket held is taken once it is free, and said once only.
    squatter.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return has(listeners.UDPAddresses(), "127.0.0.7"); }, 10000));
    EXPECT_FALSE(listeners.UDPBindFailed());
    EXPECT_TRUE(heard("127.0.0.7"));
    EXPECT_EQ(fixture.Lines.Lines.count("Msg=Could not bind UDP socket on IP 127.0.0.7"), 1);

    // An address that comes is heard over both kinds; the status bar loses its warning.
    fixture.LocalAddresses << QHostAddress("127.0.0.8");
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return has(listeners.UDPAddresses(), "127.0.0.8") && has(listeners.TCPAddresses(), "127.0.0.8");
    }, 10000));
    EXPECT_TRUE(heard("127.0.0.8"));
    QTcpSocket tcp;
    tcp.connectToHost(QHostAddress("127.0.0.8"), port);
    EXPECT_TRUE(tcp.waitForConnected(2000));
    fixture.Lines.Lines.clear();
    fixture.Engine().SendStatusBar(1);
    EXPECT_TRUE(fixture.Lines.Lines.contains("MainStatusBar.Panels[0].Text=GPRSstatusActive"));

    // An address that goes is let go; the others stay.
    fixture.LocalAddresses.removeAll(QHostAddress("127.0.0.8"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !has(listeners.UDPAddresses(), "127.0.0.8"); }, 10000));
    EXPECT_FALSE(has(listeners.TCPAddresses(), "127.0.0.8"));
    QUdpSocket taker;
    EXPECT_TRUE(taker.bind(QHostAddress("127.0.0.8"), port)) << "the port of the address that went is free";
    EXPECT_TRUE(heard("127.0.0.1"));

    // Stopped listeners follow nothing.
    fixture.Engine().Listeners().StopUDPServers();
    taker.close();
    fixture.LocalAddresses << QHostAddress("127.0.0.8");
    QTest::qWait(3000);
    EXPECT_TRUE(listeners.UDPAddresses().empty());
}

// A look at the machine's addresses that fails (the process out of descriptors, say) tells
// nothing of them: no listener is let go, not at a look and not at a restart, and the
// failure is logged once however many looks fail. The first look that succeeds is followed.
TEST(DeviceListeners, ALookAtTheAddressesThatFailsLetsNoListenerGo)
{
    const TCapturedLog log("tarvo.listeners");
    TEngineFixture fixture;
    const quint16 port = testsupport::FreePort();
    TDeviceListeners& listeners = StartListening(fixture, port, {QHostAddress("127.0.0.1"), QHostAddress("127.0.0.9")});
    const std::vector<QHostAddress> both = {QHostAddress("127.0.0.1"), QHostAddress("127.0.0.9")};
    ASSERT_EQ(listeners.TCPAddresses(), both);
    ASSERT_EQ(listeners.UDPAddresses(), both);

    int looks = 0;
    bool failing = true;
    listeners.SetLocalAddresses([&]() -> TAddressLook {
        ++looks;
        if (failing)
            return TAddressLook::Failed(QStringLiteral("Too many open files"));
        return QList<QHostAddress>{QHostAddress("127.0.0.1")};
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return looks >= 2; }, 10000));
    EXPECT_EQ(listeners.TCPAddresses(), both);
    EXPECT_EQ(listeners.UDPAddresses(), both);
    fixture.Engine().StartTCPServers(false);
    EXPECT_EQ(listeners.TCPAddresses(), both) << "a restart binds the addresses of the last look that succeeded";
    EXPECT_EQ(log.Lines().filter("cannot read the machine's addresses: Too many open files").size(), 1)
        << log.Lines().join('\n').toStdString();
    EXPECT_TRUE(log.Lines().filter("no longer listening").isEmpty());

    failing = false;
    const std::vector<QHostAddress> loopback = {QHostAddress("127.0.0.1")};
    ASSERT_TRUE(QTest::qWaitFor([&] { return listeners.UDPAddresses() == loopback; }, 10000));
    EXPECT_EQ(listeners.TCPAddresses(), loopback);
    EXPECT_EQ(log.Lines().filter("the machine's addresses can be read again").size(), 1);
}

// Internal events raised while a message is processed come first, in the order the
// object's transitions raise them.
TEST_F(DeviceRoadTest, InternalEventLinesComeBeforeTheLineThatCausedThem)
{
    codec::TMyMessage sms;
    sms.ObjectID = "42";
    sms.Channel = codec::kChannelGSM;
    sms.PhoneNumber = "+3725551111";
    sms.Qualifier = "1";
    sms.EventCode = "130";
    sms.Group = "01";
    sms.Zone = "001";
    engine().QueueMessage(sms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return station.LineCount() == 3; }));
    std::vector<std::string> codes;
    for (const std::string& line : station.Lines())
        codes.push_back(line.substr(11, 4));
    EXPECT_EQ(codes, (std::vector<std::string>{"R755", "R755", "E130"})) << "a new object by SMS: two GSM-mode events";

    // An SMS from an object waiting for GPRS: GSM mode, the forced timeout, then the SMS.
    const codec::TByteArray frame = BuildFrame(3, P3Payload(1, 1, {Event(43, 0x130, 1)}), kPassword);
    ASSERT_FALSE(SendUdp(Q(frame)).isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return station.LineCount() == 4; }));
    sms.ObjectID = "43";
    engine().QueueMessage(sms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return station.LineCount() == 7; }));
    codes.clear();
    for (const std::string& line : station.Lines())
        codes.push_back(line.substr(11, 4));
    EXPECT_EQ(std::vector<std::string>(codes.begin() + 4, codes.end()),
              (std::vector<std::string>{"R755", "E350", "E130"}));
    EXPECT_EQ(engine().Objects().Find("43")->State, codec::kStateLost) << "no GSM modem: the object is lost";
}

// A device that keeps sending texts that cannot be decoded fills neither the disk nor the
// decoders' time: the engine's log of them keeps to the stored size limit and rate.
TEST_F(DeviceRoadTest, BadTextsFromADeviceKeepTheirLogToItsLimits)
{
    fixture.Destroy(); // its stop saves the settings it runs with
    fixture.Preset("\\Software\\Ostrel\\MessageReceiving",
                   [](platform::TRegistry& r) { r.WriteInteger("BadMessagesMaxSize", 64 * 1024); });
    fixture.ManualClock = true;
    ASSERT_TRUE(fixture.Create().StartEngine());
    const QString log = fixture.Dir.filePath(QString::fromLatin1(TBadMessageLog::kFileName));
    const QString older = log + ".1";
    const auto lines = [&] {
        QByteArray bytes;
        for (const QString& path : {older, log}) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                bytes += file.readAll();
        }
        return bytes.split('\n').mid(0, bytes.count('\n'));
    };

    // Each line about 8 KiB: 2047 bytes that are all written as escapes.
    const QByteArray bad = '0' + QByteArray(static_cast<qsizetype>(kMaxFrameLength) - 1, '\xFF');
    const int sent = TBadMessageLog::kLinesPerSecond + 2;
    for (int i = 0; i < sent; ++i)
        device.writeDatagram(bad, QHostAddress::LocalHost, port);
    // Datagrams are handled in order: once a good one is answered, the bad ones were seen.
    ASSERT_FALSE(SendUdp(Q(BuildFrame(3, P3Payload(1, 1, {Event(9, 0x130, 1)}), kPassword))).isEmpty());
    EXPECT_EQ(lines().size(), TBadMessageLog::kLinesPerSecond);
    EXPECT_TRUE(QFile::exists(older)) << "ten such lines pass the limit once";
    EXPECT_LE(QFileInfo(log).size(), 64 * 1024);
    EXPECT_LE(QFileInfo(older).size(), 64 * 1024);

    fixture.Advance(1000);
    device.writeDatagram(bad, QHostAddress::LocalHost, port);
    EXPECT_TRUE(QTest::qWaitFor([&] {
        const QList<QByteArray> now = lines();
        return now.size() >= 2 && now[now.size() - 2].endsWith(" 2 bad messages were not logged");
    }));
}

} // namespace
} // namespace tarvo::engine
