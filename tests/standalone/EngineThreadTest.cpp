// The standalone receiver's engine on its own thread: its lines reach the window end on
// the windows' thread, in order, device bytes ("ZRcv=") included; start and stop are done
// when the calls return.
#include "apps/tarvo/EngineThread.h"

#include "engine/ObjectTable.h"
#include "link/DataExchange.h"
#include "tests/support/DeviceEncoder.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/FileTestUtil.h"
#include "tests/support/Stations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUdpSocket>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

class EngineThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        devicePort = testsupport::FreePort();
        ASSERT_TRUE(testsupport::WriteServiceSettings(dir.filePath("config"), devicePort, station.Port()));
        ASSERT_TRUE(QDir().mkpath(dir.filePath("data")));
        engine::TEngineOptions options;
        options.DataDir = dir.filePath("data");
        options.Roots = {dir.filePath("config/machine-registry.ini"), dir.filePath("config/registry.ini")};
        host = std::make_unique<standalone::TEngineThread>(options);
        host->WindowEnd().SetEngineMessageHandler([this](const QString& line) {
            if (QThread::currentThread() != QCoreApplication::instance()->thread())
                offThread = true;
            lines << line;
        });
    }

    QTemporaryDir dir;
    testsupport::TTcpStation station;
    quint16 devicePort = 0;
    std::unique_ptr<standalone::TEngineThread> host;
    QStringList lines;
    bool offThread = false;
};

TEST_F(EngineThreadTest, EngineLinesReachTheWindowsThreadInOrder)
{
    QString error;
    ASSERT_TRUE(host->StartEngine(&error)) << error.toStdString();

    // Events of three objects: their memo lines come in the order the reports came.
    QUdpSocket device;
    for (const std::uint16_t account : {0x0101, 0x0102, 0x0103}) {
        const auto frame = testsupport::P3EventFrame(account, 1, 0x130, 1);
        device.writeDatagram(reinterpret_cast<const char*>(frame.data()), static_cast<qint64>(frame.size()),
                             QHostAddress::LocalHost, devicePort);
        ASSERT_TRUE(QTest::qWaitFor([&] { return device.hasPendingDatagrams(); }, 5000));
        device.receiveDatagram();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines.filter("EventsMmo.Lines.Add=").size() == 3; }, 5000)) << lines.join('\n').toStdString();
    const QStringList memo = lines.filter("EventsMmo.Lines.Add=");
    for (qsizetype i = 0; i < memo.size(); ++i)
        EXPECT_TRUE(memo[i].contains(QStringLiteral("010%1").arg(i + 1))) << memo[i].toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return station.LineCount() == 3; }, 5000));

    // Bytes from a device in conversation (the window configures it) reach the window end
    // as "ZRcv=".
    QTcpSocket tcp;
    tcp.connectToHost(QHostAddress::LocalHost, devicePort);
    ASSERT_TRUE(tcp.waitForConnected(2000));
    const auto frame = testsupport::P3EventFrame(0x00A1, 1, 0x130, 1);
    tcp.write(reinterpret_cast<const char*>(frame.data()), static_cast<qint64>(frame.size()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return station.LineCount() == 4; }, 5000));
    host->WindowEnd().SendToEngine(QStringLiteral("SetConf=00A1\r\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return station.LineCount() == 5; }, 5000)) << "the configuration-mode event";
    tcp.write(QByteArray::fromHex("0201010004000000AABBCCDD"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return lines.contains("ZRcv=00A10201010004000000AABBCCDD"); }, 5000))
        << lines.join('\n').toStdString();
    EXPECT_FALSE(offThread) << "every line is handled on the windows' thread";

    host->StopEngine();
    EXPECT_FALSE(QFile::exists(dir.filePath("data/TCP.buf")) && QFileInfo(dir.filePath("data/TCP.buf")).size() > 0)
        << "every forwarded line was acknowledged before the stop";
}

TEST_F(EngineThreadTest, AWindowRequestIsAnsweredOnTheWindowsThread)
{
    QString error;
    ASSERT_TRUE(host->StartEngine(&error)) << error.toStdString();
    host->WindowEnd().SendToEngine(QStringLiteral("GetAllSettings\r\n"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !lines.filter("AllSettings=").isEmpty(); }, 5000));
    EXPECT_FALSE(offThread);
    // Destroyed while running: the engine stops on its own thread first.
    host.reset();
}

// Over a damaged object table the engine starts all the same, and the window learns at its
// first "GetAllSettings" that the supervision of the objects was reset, and why; once, as
// the reset is over by then.
TEST_F(EngineThreadTest, TheWindowLearnsOnceThatADamagedTableWasSetAside)
{
    testsupport::WriteBytes(dir.filePath("data/DB.db"), testsupport::RandomBytes(4096));
    ASSERT_FALSE(HasFatalFailure());
    QString error;
    ASSERT_TRUE(host->StartEngine(&error)) << error.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines.filter("Sounds=").size() == 1; }, 5000)) << "the start's";
    for (const char* request : {"GetAllSettings\r\n", "GetAllSettings\r\n", "GetSounds\r\n"})
        host->WindowEnd().SendToEngine(QString::fromLatin1(request));
    // Answered in order: the sounds come after whatever the two requests before them gave.
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines.filter("Sounds=").size() == 2; }, 5000));
    EXPECT_EQ(lines.filter("AllSettings=").size(), 2);
    const QStringList told = lines.filter(QRegularExpression(
        "^Msg=The object table .*/DB\\.db is damaged \\(file is not a database\\) and was set aside as .*: the "
        "supervision of the objects was reset"));
    EXPECT_EQ(told.size(), 1) << lines.join('\n').toStdString();
    EXPECT_FALSE(offThread);
}

TEST_F(EngineThreadTest, AStartThatFailsSaysWhy)
{
    engine::TObjectTable owner; // another engine holds the object table
    ASSERT_TRUE(owner.Open(dir.filePath("data/DB.db"), nullptr));
    QString error;
    EXPECT_FALSE(host->StartEngine(&error));
    EXPECT_TRUE(error.contains("in use by another engine")) << error.toStdString();
}

} // namespace
} // namespace tarvo
