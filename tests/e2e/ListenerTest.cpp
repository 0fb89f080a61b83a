// tarvo-service's device listeners as devices meet them: restarted on the same port while
// reports are being acknowledged, and on a machine whose addresses come and go while the
// service runs (in a network namespace of the test's own, where the test may make one).
#include "link/LinkAuth.h"
#include "platform/FileLock.h"
#include "platform/Limits.h"
#include "platform/Registry.h"
#include "tests/support/DeviceEncoder.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/LinkPeers.h"
#include "tests/support/ServiceProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace tarvo {
namespace {

using testsupport::TByteArray;

// A ping (nothing to forward, so it is acknowledged at once) from the object `account`.
TByteArray Ping(std::uint16_t account)
{
    return testsupport::P3EventFrame(account, 1, 0x760, 6);
}

// A blocking socket with a read time-out, for devices that send from a thread of their own
// or from inside a network namespace.
class TDeviceSocket {
public:
    explicit TDeviceSocket(int fd) : m_fd(fd)
    {
        const timeval wait{0, 300 * 1000};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~TDeviceSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    TDeviceSocket(const TDeviceSocket&) = delete;
    TDeviceSocket& operator=(const TDeviceSocket&) = delete;

    int Fd() const { return m_fd; }

    void SendTo(const char* address, quint16 port, const TByteArray& bytes) const
    {
        const sockaddr_in to = Address(address, port);
        ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

    // The address a 6-byte acknowledgement came from, within the time-out; none otherwise.
    std::optional<std::string> Acknowledgement() const
    {
        char bytes[64];
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const ssize_t n = ::recvfrom(m_fd, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&from), &size);
        if (n != 6)
            return std::nullopt;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        return std::string(text);
    }

    // Sends a ping to `address` until one is acknowledged (from that same address), at
    // most `tries` times.
    bool Heard(const char* address, quint16 port, int tries = 5) const
    {
        for (int i = 0; i < tries; ++i) {
            SendTo(address, port, Ping(0x4321));
            for (auto from = Acknowledgement(); from; from = Acknowledgement()) {
                if (*from == address)
                    return true;
            }
        }
        return false;
    }

    static sockaddr_in Address(const char* address, quint16 port)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &to.sin_addr);
        return to;
    }

private:
    int m_fd;
};

class ServiceListenersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        devicePort = testsupport::FreePort();
        linkPort = testsupport::FreePort();
        QDir().mkpath(Config());
        platform::TRegistry registry(Config() + "/machine-registry.ini");
        registry.OpenKey("\\Software\\Ostrel\\TCPConnection", true);
        registry.WriteBool("Started", true);
        registry.WriteInteger("Port", devicePort);
        registry.WriteBool("StartedUDP", true);
        registry.WriteInteger("PortUDP", devicePort);
        ASSERT_TRUE(registry.CloseKey());
        service = std::make_unique<testsupport::TServiceProcess>(QStringLiteral(TARVO_SERVICE_BINARY), dir.path(),
                                                                 dir.filePath("data"), Config(), linkPort);
    }

    QString Config() const { return dir.filePath("config"); }
    QString Log() const
    {
        QFile file(dir.filePath("stderr"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir dir;
    quint16 devicePort = 0;
    quint16 linkPort = 0;
    std::unique_ptr<testsupport::TServiceProcess> service;
};

// Every settings import sends "StartUDPServer=" with the port the listeners already have.
// Restarted so again and again while a device's pings are being acknowledged, the listener
// takes its port back at once every time and goes on hearing.
TEST_F(ServiceListenersTest, ARestartOnTheSamePortWhileAcknowledgingKeepsHearing)
{
    ASSERT_TRUE(service->Start());
    const auto cookie = link::linkauth::ReadLinkCookie(Config() + "/link.cookie");
    ASSERT_TRUE(cookie);
    testsupport::TRawLinkClient panel;
    ASSERT_TRUE(panel.Connect(linkPort));
    ASSERT_TRUE(panel.Handshake(*cookie));

    std::atomic<bool> flooding{true};
    std::atomic<int> acknowledged{0};
    std::thread flood([&] {
        const TDeviceSocket device(::socket(AF_INET, SOCK_DGRAM, 0));
        const TByteArray ping = Ping(0x1234);
        const sockaddr_in to = TDeviceSocket::Address("127.0.0.1", devicePort);
        char ack[16];
        while (flooding) {
            for (int i = 0; i < 16; ++i)
                ::sendto(device.Fd(), ping.data(), ping.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            ::usleep(1000); // a device's pace, not a queue the service takes seconds to empty
            while (::recv(device.Fd(), ack, sizeof ack, MSG_DONTWAIT) == 6)
                ++acknowledged;
        }
    });
    const auto stopFlood = qScopeGuard([&] {
        flooding = false;
        flood.join();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return acknowledged > 100; }, 10000))
        << "the flood is acknowledged\n" << Log().toStdString();
    const std::string restart = "StartUDPServer=" + std::to_string(devicePort) + "\r\n";
    for (int round = 0; round < 40; ++round) {
        const int before = acknowledged;
        if (!panel.Send(restart)) {
            ADD_FAILURE() << "the panel link went away in round " << round;
            break;
        }
        QTest::qWait(30);
        while (panel.ReadLine(1)) {
        }
        if (!QTest::qWaitFor([&] { return acknowledged > before; }, 5000)) {
            ADD_FAILURE() << "nothing acknowledged after restart " << round + 1;
            break;
        }
    }
    flooding = false;

    // The pings the flood left in the listener's queue are answered first.
    const TDeviceSocket device(::socket(AF_INET, SOCK_DGRAM, 0));
    EXPECT_TRUE(QTest::qWaitFor([&] { return device.Heard("127.0.0.1", devicePort, 1); }, 30000));
    EXPECT_FALSE(Log().contains("cannot listen for devices on UDP")) << Log().toStdString();
    EXPECT_EQ(service->Stop(), 0);
}

// Another program on the device port, on every address of the machine (TCP and UDP), until
// it lets go: no listener of the service can bind meanwhile.
class TPortHolder {
public:
    explicit TPortHolder(quint16 port)
        : m_tcp(Bound(SOCK_STREAM, port)), m_udp(Bound(SOCK_DGRAM, port))
    {
        if (m_tcp >= 0 && ::listen(m_tcp, 1) != 0)
            Close(m_tcp);
    }
    ~TPortHolder() { Release(); }
    TPortHolder(const TPortHolder&) = delete;
    TPortHolder& operator=(const TPortHolder&) = delete;

    bool Holding() const { return m_tcp >= 0 && m_udp >= 0; }
    void Release()
    {
        Close(m_tcp);
        Close(m_udp);
    }

private:
    static int Bound(int type, quint16 port)
    {
        const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(port);
        if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0)
            return fd;
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    static void Close(int& fd)
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    int m_tcp;
    int m_udp;
};

// Whether a TCP connection to the device port on 127.0.0.1 is taken.
bool TcpListening(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = TDeviceSocket::Address("127.0.0.1", port);
    const bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    if (fd >= 0)
        ::close(fd);
    return connected;
}

// A stored "Started" is the operator's wish: no start writes it, neither one that ends
// beside a running engine nor one that finds the device port held by another program, and
// no stop; a listener that could not bind is bound once its port is free. So the next start
// hears devices at once, however the one before went.
TEST_F(ServiceListenersTest, AStartThatCannotListenSwitchesNoListenerOff)
{
    enum class TWay { SecondStartThenFirstKilled, SecondStartThenFirstStopped, PortHeldForAWhile };
    const std::pair<TWay, const char*> ways[] = {
        {TWay::SecondStartThenFirstKilled, "a second start beside a running service, which is then killed"},
        {TWay::SecondStartThenFirstStopped, "a second start beside a running service, which is then stopped"},
        {TWay::PortHeldForAWhile, "a start while another program holds the device port for 3 s"},
    };
    const auto stored = [&] {
        platform::TRegistry registry(Config() + "/machine-registry.ini");
        registry.OpenKey("\\Software\\Ostrel\\TCPConnection", false);
        return std::pair(registry.ReadBool("Started").value_or(false), registry.ReadBool("StartedUDP").value_or(false));
    };
    for (const auto& [way, name] : ways) {
        SCOPED_TRACE(name);
        // A socket of its own for each case: no late acknowledgement of another case's pings.
        const TDeviceSocket device(::socket(AF_INET, SOCK_DGRAM, 0));
        if (way == TWay::PortHeldForAWhile) {
            TPortHolder holder(devicePort);
            ASSERT_TRUE(holder.Holding());
            ASSERT_TRUE(service->Start()) << Log().toStdString();
            EXPECT_FALSE(device.Heard("127.0.0.1", devicePort, 1)) << "the port is another program's";
            QTest::qWait(3000);
            holder.Release();
            EXPECT_TRUE(device.Heard("127.0.0.1", devicePort, 30)) << "bound once the port is free\n"
                                                                   << Log().toStdString();
            EXPECT_TRUE(QTest::qWaitFor([&] { return TcpListening(devicePort); }, 5000));
            EXPECT_EQ(service->Stop(), 0);
        } else {
            ASSERT_TRUE(service->Start()) << Log().toStdString();
            QDir().mkpath(dir.filePath("second"));
            testsupport::TServiceProcess second(QStringLiteral(TARVO_SERVICE_BINARY), dir.filePath("second"),
                                                dir.filePath("data"), Config(), linkPort);
            EXPECT_FALSE(second.Start());
            EXPECT_EQ(second.ExitCode(), 1);
            EXPECT_TRUE(second.Stderr().contains("in use by another engine")) << second.Stderr().toStdString();
            EXPECT_TRUE(device.Heard("127.0.0.1", devicePort)) << "the running service still hears";
            if (way == TWay::SecondStartThenFirstKilled)
                service->Kill();
            else
                EXPECT_EQ(service->Stop(), 0);
        }
        EXPECT_EQ(stored(), std::pair(true, true)) << "the stored switches are the operator's";
        ASSERT_TRUE(service->Start()) << Log().toStdString();
        EXPECT_TRUE(device.Heard("127.0.0.1", devicePort)) << Log().toStdString();
        EXPECT_TRUE(TcpListening(devicePort));
        EXPECT_EQ(service->Stop(), 0);
        EXPECT_EQ(stored(), std::pair(true, true));
    }
}

// An engine killed a moment ago may still hold the object table while the system ends it:
// a start waits a few seconds for it before it says that another engine has it.
TEST_F(ServiceListenersTest, AStartWaitsForATableLockThatIsLetGoSoon)
{
    QDir().mkpath(dir.filePath("data"));
    platform::TFileLock holder;
    ASSERT_EQ(holder.Lock(dir.filePath("data/DB.db.lock"), false), platform::TFileLock::TResult::Locked);
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        holder.Unlock();
    });
    const bool started = service->Start();
    release.join();
    ASSERT_TRUE(started) << Log().toStdString();
    EXPECT_TRUE(Log().contains("waiting up to")) << Log().toStdString();
    const TDeviceSocket device(::socket(AF_INET, SOCK_DGRAM, 0));
    EXPECT_TRUE(device.Heard("127.0.0.1", devicePort));
    EXPECT_EQ(service->Stop(), 0);
}

// A private network namespace with only its loopback device, for a service started before
// the network is up. Made with iproute2's `ip`; none where the test may not make one.
class TNamespace {
public:
    TNamespace() : m_name(QStringLiteral("tarvo-test-%1").arg(::getpid()))
    {
        if (Ip({"netns", "add", m_name}) != 0)
            return;
        m_made = true;
        m_fd = ::open(QFile::encodeName("/var/run/netns/" + m_name).constData(), O_RDONLY | O_CLOEXEC);
        if (Ip({"-n", m_name, "link", "set", "lo", "up"}) != 0 && m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~TNamespace()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (m_made)
            Ip({"netns", "delete", m_name});
    }
    TNamespace(const TNamespace&) = delete;
    TNamespace& operator=(const TNamespace&) = delete;

    bool Usable() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }

    bool AddAddress(const QString& address) { return Ip({"-n", m_name, "addr", "add", address, "dev", "lo"}) == 0; }
    bool DeleteAddress(const QString& address) { return Ip({"-n", m_name, "addr", "del", address, "dev", "lo"}) == 0; }

    // A socket of `type` that lives in the namespace: made on a thread that entered it.
    int Socket(int type) const
    {
        int fd = -1;
        std::thread([&] {
            if (::setns(m_fd, CLONE_NEWNET) == 0)
                fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        }).join();
        return fd;
    }

private:
    static int Ip(const QStringList& arguments)
    {
        QProcess ip;
        ip.setProcessChannelMode(QProcess::MergedChannels);
        ip.start(QStringLiteral("ip"), arguments);
        if (!ip.waitForFinished(10000) || ip.exitStatus() != QProcess::NormalExit)
            return -1;
        return ip.exitCode();
    }

    QString m_name;
    bool m_made = false;
    int m_fd = -1;
};

// A service that starts before its machine has the address devices report to hears them
// there once the address comes, lets the address go when it goes, and hears it again when
// it comes back; 127.0.0.1 is heard throughout.
TEST_F(ServiceListenersTest, AnAddressThatComesAfterTheStartIsHeard)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making a network namespace needs root";
    TNamespace space;
    if (!space.Usable())
        GTEST_SKIP() << "no network namespace can be made here (`ip netns add` failed or iproute2 is missing)";
    const int spaceFd = space.Fd();
    service->SetChildSetup([spaceFd] { ::setns(spaceFd, CLONE_NEWNET); });
    ASSERT_TRUE(service->Start());

    const TDeviceSocket udp(space.Socket(SOCK_DGRAM));
    ASSERT_GE(udp.Fd(), 0);
    EXPECT_TRUE(udp.Heard("127.0.0.1", devicePort));
    const auto tcpConnects = [&] {
        const TDeviceSocket tcp(space.Socket(SOCK_STREAM));
        const sockaddr_in to = TDeviceSocket::Address("10.9.9.9", devicePort);
        return ::connect(tcp.Fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    };

    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(space.AddAddress("10.9.9.9/32"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return udp.Heard("10.9.9.9", devicePort, 1); }, 15000)) << "round " << round;
        EXPECT_TRUE(tcpConnects()) << "round " << round;
        ASSERT_TRUE(space.DeleteAddress("10.9.9.9/32"));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return Log().count("no longer listening for devices on UDP 10.9.9.9") == round + 1; }, 15000))
            << Log().toStdString();
        EXPECT_TRUE(udp.Heard("127.0.0.1", devicePort));
    }
    EXPECT_EQ(Log().count(QStringLiteral("on TCP 10.9.9.9 %1 - a new address").arg(devicePort)), 2) << Log().toStdString();
    EXPECT_EQ(service->Stop(), 0);
}

// Runs `f` on a thread that has entered the network namespace `spaceFd`, and waits for it:
// the sockets `f` makes live in the namespace.
template <class F>
void InNamespace(int spaceFd, F&& f)
{
    std::thread([&] {
        if (::setns(spaceFd, CLONE_NEWNET) == 0)
            f();
    }).join();
}

// What a local process without the link cookie can do to the panel link: connections that
// never say a word, 400 a second from a thread in the namespace, the last 400 of them held
// open (more than the service may open, were each held until its handshake time is over).
class TSilentFlood {
public:
    TSilentFlood(int spaceFd, quint16 linkPort)
        : m_thread([this, spaceFd, linkPort] { InNamespace(spaceFd, [&] { Run(linkPort); }); })
    {
    }
    ~TSilentFlood() { Stop(); }
    TSilentFlood(const TSilentFlood&) = delete;
    TSilentFlood& operator=(const TSilentFlood&) = delete;

    int Opened() const { return m_opened; }
    // Ends the flood and closes what it holds; the connections it opened.
    int Stop()
    {
        m_flooding = false;
        if (m_thread.joinable())
            m_thread.join();
        return m_opened;
    }

private:
    void Run(quint16 linkPort)
    {
        std::deque<int> held;
        const sockaddr_in to = TDeviceSocket::Address("127.0.0.1", linkPort);
        while (m_flooding) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd >= 0) {
                ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
                held.push_back(fd);
                ++m_opened;
            }
            if (held.size() > 400 || (fd < 0 && !held.empty())) {
                ::close(held.front());
                held.pop_front();
            }
            ::usleep(2500);
        }
        for (const int fd : held)
            ::close(fd);
    }

    std::atomic<bool> m_flooding{true};
    std::atomic<int> m_opened{0};
    std::thread m_thread;
};

// The service in a network namespace of the test's own, where it hears devices on
// 10.9.9.9 and on 127.0.0.1, under an open-file limit of 256.
class ServiceUnderFloodTest : public ServiceListenersTest {
protected:
    static constexpr std::uint64_t kFiles = 256;

    void SetUp() override
    {
        ServiceListenersTest::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "making a network namespace needs root";
        space = std::make_unique<TNamespace>();
        if (!space->Usable())
            GTEST_SKIP() << "no network namespace can be made here (`ip netns add` failed or iproute2 is missing)";
        ASSERT_TRUE(space->AddAddress("10.9.9.9/32"));
        const int spaceFd = space->Fd();
        service->SetChildSetup([spaceFd] {
            ::setns(spaceFd, CLONE_NEWNET);
            const rlimit files{kFiles, kFiles};
            ::setrlimit(RLIMIT_NOFILE, &files);
        });
        ASSERT_TRUE(service->Start()) << Log().toStdString();
        ASSERT_TRUE(Log().contains(QStringLiteral("up to %1 open files").arg(kFiles))) << Log().toStdString();
        cookie = link::linkauth::ReadLinkCookie(Config() + "/link.cookie").value_or(QByteArray());
        ASSERT_FALSE(cookie.isEmpty());
    }

    bool PanelGetsIn()
    {
        bool in = false;
        InNamespace(space->Fd(), [&] {
            testsupport::TRawLinkClient panel;
            in = panel.Connect(linkPort) && panel.Handshake(cookie);
        });
        return in;
    }

    // The descriptors the service holds.
    int OpenFiles() const
    {
        const std::filesystem::path fds = "/proc/" + std::to_string(service->Pid()) + "/fd";
        std::error_code error;
        const auto count = std::distance(std::filesystem::directory_iterator(fds, error), {});
        return static_cast<int>(count);
    }

    std::unique_ptr<TNamespace> space;
    QByteArray cookie;
};

// Devices are heard on the machine's network address throughout the flood, the service
// never runs short of the descriptors its own work needs, the flood is logged once and
// then as a count, and a panel gets in once it ends.
TEST_F(ServiceUnderFloodTest, NoPingIsLostAndAPanelGetsInOnceItEnds)
{
    const TDeviceSocket udp(space->Socket(SOCK_DGRAM));
    ASSERT_GE(udp.Fd(), 0);
    ASSERT_TRUE(udp.Heard("10.9.9.9", devicePort));

    TSilentFlood flood(space->Fd(), linkPort);
    QElapsedTimer flooded;
    flooded.start();
    int pings = 0;
    int lost = 0;
    while (flooded.elapsed() < 8000) {
        ++pings;
        lost += udp.Heard("10.9.9.9", devicePort, 3) ? 0 : 1;
        QTest::qWait(50);
    }
    EXPECT_GT(flood.Stop(), 2000);
    EXPECT_EQ(lost, 0) << "of " << pings << "\n" << Log().toStdString();

    EXPECT_TRUE(QTest::qWaitFor([&] { return PanelGetsIn(); }, 15000)) << Log().toStdString();
    EXPECT_FALSE(Log().contains("Too many open files")) << Log().toStdString();
    EXPECT_FALSE(Log().contains("no longer listening for devices")) << Log().toStdString();
    EXPECT_EQ(service->Stop(), 0);
    const QStringList lines = Log().split('\n');
    EXPECT_EQ(lines.filter("closed: made room for a newer connection").size(), 1) << Log().toStdString();
    EXPECT_EQ(lines.filter(QRegularExpression("^tarvo.link: \\d+ more panel connections in the last \\d+ s: made room"))
                  .size(),
              1)
        << Log().toStdString();
}

// Devices come first: once device connections hold the panel link's share of descriptors,
// a flood of the panel link holds only a few more, so the devices that come meanwhile are
// all taken; and a panel gets in once the flood ends, while those devices stay.
TEST_F(ServiceUnderFloodTest, DevicesKeepTheRoomKeptForThem)
{
    const std::uint64_t linkShare = platform::PanelLinkDescriptorShare(kFiles);
    const std::uint64_t deviceShare = platform::DeviceDescriptorCeiling(kFiles);
    constexpr int kAbove = 4;  // device connections beyond the panel link's share, before the flood
    constexpr int kLater = 32; // devices that come during the flood
    ASSERT_GE(deviceShare, linkShare + 2 * kAbove + link::kMaxPendingHandshakesAboveShare + kLater + 8);
    std::vector<std::unique_ptr<TDeviceSocket>> devices;
    const auto connectDevices = [&](std::uint64_t count) {
        InNamespace(space->Fd(), [&] {
            const sockaddr_in to = TDeviceSocket::Address("10.9.9.9", devicePort);
            for (std::uint64_t i = 0; i < count; ++i) {
                devices.push_back(std::make_unique<TDeviceSocket>(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)));
                ::connect(devices.back()->Fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to);
            }
        });
    };
    const int before = OpenFiles();
    ASSERT_LT(before, static_cast<int>(linkShare));
    connectDevices(linkShare + kAbove - before + 4); // what the service opens now and then comes and goes
    ASSERT_TRUE(QTest::qWaitFor([&] { return OpenFiles() >= static_cast<int>(linkShare) + kAbove; }, 10000))
        << OpenFiles();

    TSilentFlood flood(space->Fd(), linkPort);
    ASSERT_TRUE(QTest::qWaitFor([&] { return flood.Opened() > 200; }, 10000));
    const int held = OpenFiles();
    connectDevices(kLater);
    EXPECT_TRUE(QTest::qWaitFor([&] { return OpenFiles() >= held + kLater - 2; }, 10000)) << OpenFiles();
    EXPECT_FALSE(Log().contains("cannot accept device connections")) << Log().toStdString();
    EXPECT_FALSE(Log().contains("Too many open files")) << Log().toStdString();

    flood.Stop();
    EXPECT_TRUE(QTest::qWaitFor([&] { return PanelGetsIn(); }, 15000)) << Log().toStdString();
    EXPECT_EQ(service->Stop(), 0);
}

} // namespace
} // namespace tarvo
