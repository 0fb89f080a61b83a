// The descriptors of the device listeners: every listener socket, the acknowledgement
// senders' copy of a UDP socket, the epoll set and every device connection has one owner,
// so however often the listeners start and stop, and whatever fails on the way, the
// process holds afterwards what it held before: no descriptor more (one leaked) and none
// fewer (one closed twice, which closes whatever took its number meanwhile).
#include "engine/DeviceListeners.h"

#include "platform/Limits.h"

#include "tests/support/EngineFixture.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <vector>

namespace tarvo::engine {
namespace {

// A host that takes every report and has it on disk at once.
class TTakingHost : public IListenerHost {
public:
    TTakingHost() { m_context.Password = testsupport::kDefaultPassword; }

    void QueueMessage(codec::TMyMessage) override {}
    void ConnectionClosed(codec::TConnectionId) override {}
    std::vector<std::string> ObjectsOnConnection(codec::TConnectionId) override { return {}; }
    std::vector<std::string> ObjectsAtAddress(const std::string&, int) override { return {}; }
    void RelayFrame(const std::vector<std::string>&, const codec::TByteArray&, const std::string&) override {}
    void BroadcastLine(const QString&) override {}
    void SendStatusBar(int) override {}
    const codec::TDecodeContext& DecodeContext() override { return m_context; }

private:
    codec::TDecodeContext m_context;
};

std::size_t OpenDescriptors()
{
    std::error_code error;
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd", error), {}));
}

// The descriptor the system hands out next.
int LowestFreeDescriptor()
{
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
    return fd;
}

// A lower soft limit of open files while the object lives.
class TOpenFileLimit {
public:
    explicit TOpenFileLimit(rlim_t soft)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_old);
        rlimit lower = m_old;
        lower.rlim_cur = soft;
        m_set = ::setrlimit(RLIMIT_NOFILE, &lower) == 0;
    }
    ~TOpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &m_old); }
    TOpenFileLimit(const TOpenFileLimit&) = delete;
    TOpenFileLimit& operator=(const TOpenFileLimit&) = delete;

    bool Set() const { return m_set; }

private:
    rlimit m_old{};
    bool m_set = false;
};

// Listeners on 127.0.0.1, 127.0.0.2 and 127.0.0.3 as the machine's addresses, where
// another socket holds the TCP and the UDP port on 127.0.0.2.
class DeviceListenersDescriptorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        port = testsupport::FreePort();
        ASSERT_NE(port, 0);
        ASSERT_TRUE(tcpSquatter.listen(QHostAddress("127.0.0.2"), port));
        ASSERT_TRUE(udpSquatter.bind(QHostAddress("127.0.0.2"), port));
    }

    std::unique_ptr<TDeviceListeners> MakeListeners()
    {
        auto listeners = std::make_unique<TDeviceListeners>(host);
        listeners->SetLocalAddresses([this] { return TAddressLook(addresses); });
        return listeners;
    }

    // Both kinds started, a device connected and a report acknowledged, both kinds started
    // again, then stopped. The device leaves before the stop when `deviceLeaves`.
    void Round(TDeviceListeners& listeners, bool deviceLeaves)
    {
        listeners.StartTCPServers(port);
        listeners.StartUDPServers(port);
        ASSERT_EQ(listeners.TCPAddresses().size(), 2u);
        ASSERT_EQ(listeners.UDPAddresses().size(), 2u);
        ASSERT_TRUE(listeners.TCPBindFailed() && listeners.UDPBindFailed());
        {
            QTcpSocket device;
            device.connectToHost(QHostAddress::LocalHost, port);
            ASSERT_TRUE(device.waitForConnected(2000));
            ASSERT_TRUE(QTest::qWaitFor([&] { return listeners.ConnectionCount() == 1; }));
            QUdpSocket reporter;
            ASSERT_TRUE(reporter.bind(QHostAddress::LocalHost, 0));
            ASSERT_TRUE(testsupport::ReportEventOverUdp(reporter, port, 0x51));
            if (deviceLeaves) {
                device.close();
                ASSERT_TRUE(QTest::qWaitFor([&] { return listeners.ConnectionCount() == 0; }));
            }
            listeners.StartTCPServers();
            listeners.StartUDPServers(port);
        }
        listeners.StopTCPServers(false);
        listeners.StopUDPServers();
        ASSERT_FALSE(listeners.TCPServersActive() || listeners.UDPServersActive());
    }

    TTakingHost host;
    quint16 port = 0;
    QTcpServer tcpSquatter;
    QUdpSocket udpSquatter;
    QList<QHostAddress> addresses = {QHostAddress("127.0.0.1"), QHostAddress("127.0.0.2"), QHostAddress("127.0.0.3")};
};

TEST_F(DeviceListenersDescriptorTest, StartsAndStopsOfEveryKindGiveEveryDescriptorBack)
{
    // Whatever the first use of sockets opens for good is open before the count.
    MakeListeners().reset();
    const std::size_t before = OpenDescriptors();
    {
        const auto listeners = MakeListeners();
        ASSERT_NO_FATAL_FAILURE(Round(*listeners, false));
        const std::size_t stopped = OpenDescriptors(); // with the epoll set, kept until the end
        for (int round = 1; round < 20; ++round) {
            ASSERT_NO_FATAL_FAILURE(Round(*listeners, round % 2 == 1)) << "round " << round;
            ASSERT_EQ(OpenDescriptors(), stopped) << "round " << round;
        }

        // An address that goes while the listeners run: its listeners are let go.
        listeners->StartTCPServers(port);
        listeners->StartUDPServers(port);
        const std::size_t running = OpenDescriptors();
        addresses.removeAll(QHostAddress("127.0.0.3"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return listeners->TCPAddresses().size() == 1 && listeners->UDPAddresses().size() == 1; }, 10000));
        EXPECT_EQ(OpenDescriptors(), running - 3) << "a TCP socket, a UDP socket and its acknowledgement copy";
        // Destroyed while running: the listeners close with it.
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

// Under a limit of open files that leaves room for a few device connections, the ones
// past the descriptors kept for the receiver's own files are closed at once and the
// others wait in the listen queue; a stop then gives back every descriptor.
TEST_F(DeviceListenersDescriptorTest, ConnectionsTurnedAwayAtTheCeilingAreClosed)
{
    const auto listeners = MakeListeners();
    listeners->StartTCPServers(port);
    const std::size_t running = OpenDescriptors();
    {
        std::vector<std::unique_ptr<QTcpSocket>> devices;
        for (int i = 0; i < 8; ++i) {
            devices.push_back(std::make_unique<QTcpSocket>());
            devices.back()->connectToHost(QHostAddress::LocalHost, port);
            ASSERT_TRUE(devices.back()->waitForConnected(2000)) << i;
        }
        // Room for three of them below the ceiling.
        const int next = LowestFreeDescriptor();
        ASSERT_GE(next, 0);
        std::uint64_t limit = static_cast<std::uint64_t>(next);
        while (platform::DeviceDescriptorCeiling(limit) < static_cast<std::uint64_t>(next) + 3)
            ++limit;
        const TOpenFileLimit few(limit);
        ASSERT_TRUE(few.Set());
        ASSERT_TRUE(QTest::qWaitFor([&] { return listeners->ConnectionCount() >= 1; }));
        QTest::qWait(500); // the listener rests, then tries the waiting devices again
        EXPECT_LT(listeners->ConnectionCount(), devices.size());
        listeners->StopTCPServers(false);
    }
    EXPECT_EQ(OpenDescriptors(), running - 2) << "only the epoll set stays of what the start opened";
}

} // namespace
} // namespace tarvo::engine
