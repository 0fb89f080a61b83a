// The service's log under pings: each event keeps a line of its own, while pings are given
// as a count per interval, so a flood of them neither fills the log nor keeps the engine
// writing it.
#include "platform/Paths.h"
#include "service/TarvoSrv.h"

#include "tests/support/DeviceEncoder.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Stations.h"

#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <utility>

namespace tarvo {
namespace {

class PingLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(devicePort, 0);
        ASSERT_TRUE(testsupport::WriteServiceSettings(dir.filePath("config"), devicePort, station.Port()));
        ASSERT_TRUE(device.bind(QHostAddress::LocalHost, 0));
    }

    bool Acknowledged(const codec::TByteArray& frame)
    {
        return testsupport::AcknowledgedOverUdp(device, devicePort, frame);
    }

    static QStringList Matching(const QStringList& messages, const QString& text) { return messages.filter(text); }

    // The pings the log has counted so far, and in how many lines.
    static std::pair<int, qsizetype> Counted(const QStringList& messages)
    {
        const QStringList counts = Matching(messages, "pings received in the last ");
        int pings = 0;
        for (const QString& count : counts)
            pings += count.section(": ", -1).toInt();
        return {pings, counts.size()};
    }

    QTemporaryDir dir;
    testsupport::TTcpStation station;
    quint16 devicePort = testsupport::FreePort();
    QUdpSocket device;
};

TEST_F(PingLogTest, PingsAreCountedPerIntervalWhileEachEventKeepsItsLine)
{
    const testsupport::TLogCapture log("tarvo."); // the engine's lines and the service's counts
    service::TServiceOptions options{platform::Paths(dir.filePath("data"), dir.filePath("config"), dir.filePath("res"))};
    options.LinkPort = testsupport::FreePort();
    options.PingLogInterval = std::chrono::milliseconds(300);
    service::TTarvoService service(options);
    QString error;
    ASSERT_TRUE(service.ServiceStart(&error)) << error.toStdString();

    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(Acknowledged(testsupport::P3EventFrame(0x1234, 1, 0x760, 6))) << "ping " << i + 1;
    ASSERT_TRUE(Acknowledged(testsupport::P3EventFrame(0x1234, 1, 0x130, 1)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Counted(log.Messages()).first == 3; }, 5000));

    const QStringList messages = log.Messages();
    EXPECT_EQ(Matching(messages, " - Object: 1234 Clasificator: E Event code: 130 Group: 00 Zone: 001").size(), 1)
        << messages.join('\n').toStdString();
    EXPECT_TRUE(Matching(messages, "PING").isEmpty()) << "no line of its own for a ping";

    // An interval without pings says nothing; the pings of the last interval are counted
    // at the stop.
    const qsizetype lines = Counted(log.Messages()).second;
    QTest::qWait(700);
    EXPECT_EQ(Counted(log.Messages()), std::make_pair(3, lines));
    ASSERT_TRUE(Acknowledged(testsupport::P3EventFrame(0x1234, 1, 0x760, 6)));
    service.ServiceStop();
    EXPECT_EQ(Counted(log.Messages()), std::make_pair(4, lines + 1));
}

} // namespace
} // namespace tarvo
