// An acknowledged event is never lost: tarvo-service as a real process is fed event
// reports over UDP by simulated devices, each waiting for the acknowledgement of its
// report, and is killed with SIGKILL right after an acknowledgement; started again with
// a station that acknowledges, it must forward every event it had acknowledged. Each row
// adds a trouble: a station that is silent or down, a file system that fills up, the
// descriptors used up by idle device connections. Others start it with lines waiting in its
// buffer file and kill it while they drain or while the file is rewritten, cut its power
// while they drain, or start it with the file a power cut left. And the service's own files
// never stop it: a full disk at the start, a damaged table on a disk with no room for a copy
// of it or with no room at all, a table it cannot use, a kill while a damaged table is set
// aside.
#include "tests/e2e/DevicePings.h"
#include "tests/support/DeviceEncoder.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/LinkPeers.h"
#include "tests/support/MountSpace.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/Stations.h"

#include "engine/Buffer.h"
#include "link/LinkAuth.h"
#include "platform/Registry.h"
#include "tests/support/FileTestUtil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTest>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <linux/capability.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarvo {
namespace {

using testsupport::TAckPolicy;
using testsupport::TTcpStation;

sockaddr_in Loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

struct TDriveResult {
    std::set<int> Acked;
    int Unanswered = 0;
};

// Simulated devices on UDP: each sends its reports one at a time and waits up to
// `ackWaitMs` for the acknowledgement of each, sends it again `resends` times, and then
// gives it up; `pauseMs` after each answer before its next report. Accounts [first, first +
// count) are dealt out round robin. `afterAck` runs after every acknowledgement and stops
// everything when it returns false.
TDriveResult Drive(quint16 port, int devices, int first, int count, int pauseMs, int ackWaitMs,
                   const std::function<bool(const TDriveResult&)>& afterAck, int resends = 0)
{
    struct TDevice {
        int Fd = -1;
        std::deque<int> Left;
        std::optional<int> Outstanding;
        int Sent = 0; // times the outstanding report was sent
        std::vector<std::uint8_t> Frame;
        std::uint8_t Crc[2] = {};
        qint64 SentAt = 0;
        qint64 NextAt = 0;
    };
    std::vector<TDevice> all(static_cast<std::size_t>(devices));
    for (int i = 0; i < count; ++i)
        all[static_cast<std::size_t>(i % devices)].Left.push_back(first + i);
    const sockaddr_in target = Loopback(port);
    for (TDevice& device : all) {
        device.Fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in any = Loopback(0);
        ::bind(device.Fd, reinterpret_cast<const sockaddr*>(&any), sizeof any);
    }
    TDriveResult result;
    QElapsedTimer clock;
    clock.start();
    bool stop = false;
    while (!stop) {
        bool busy = false;
        for (TDevice& device : all) {
            const auto send = [&] {
                ::sendto(device.Fd, device.Frame.data(), device.Frame.size(), 0,
                         reinterpret_cast<const sockaddr*>(&target), sizeof target);
                ++device.Sent;
                device.SentAt = clock.elapsed();
            };
            if (device.Outstanding && clock.elapsed() - device.SentAt > ackWaitMs) {
                if (device.Sent <= resends) {
                    send();
                } else {
                    ++result.Unanswered;
                    device.Outstanding.reset();
                }
            }
            if (!device.Outstanding && !device.Left.empty() && clock.elapsed() >= device.NextAt) {
                const int account = device.Left.front();
                device.Left.pop_front();
                const auto frame =
                    testsupport::P3EventFrame(static_cast<std::uint16_t>(account), static_cast<std::uint64_t>(account),
                                              0x130, 1);
                device.Frame.assign(frame.begin(), frame.end());
                device.Crc[0] = frame[6];
                device.Crc[1] = frame[7];
                device.Outstanding = account;
                device.Sent = 0;
                send();
            }
            busy = busy || device.Outstanding || !device.Left.empty();
        }
        if (!busy)
            break;
        std::vector<pollfd> polls;
        for (const TDevice& device : all)
            polls.push_back({device.Fd, POLLIN, 0});
        if (::poll(polls.data(), polls.size(), 2) <= 0)
            continue;
        for (std::size_t i = 0; i < all.size() && !stop; ++i) {
            TDevice& device = all[i];
            std::uint8_t answer[16];
            if (!(polls[i].revents & POLLIN) || ::recv(device.Fd, answer, sizeof answer, 0) != 6)
                continue;
            if (!device.Outstanding || answer[3] != 0xFF || answer[4] != device.Crc[0] || answer[5] != device.Crc[1])
                continue;
            result.Acked.insert(*device.Outstanding);
            device.Outstanding.reset();
            device.NextAt = clock.elapsed() + pauseMs;
            stop = !afterAck(result);
        }
    }
    for (const TDevice& device : all)
        ::close(device.Fd);
    return result;
}

// The account of a forwarded event line of receiver 1, line 1: "5011 18" and 4 hex digits.
std::optional<int> Account(const std::string& line)
{
    if (line.size() < 11 || line.compare(0, 7, "5011 18") != 0)
        return std::nullopt;
    bool ok = false;
    const int account = QString::fromStdString(line.substr(7, 4)).toInt(&ok, 16);
    return ok ? std::optional<int>(account) : std::nullopt;
}

// How many times the station got the event line of each account, from its line `from` on.
std::map<int, int> ForwardedAccounts(testsupport::TStation& station, std::size_t from = 0)
{
    std::map<int, int> forwarded;
    const std::vector<std::string> lines = station.Lines();
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (const auto account = Account(lines[i]))
            ++forwarded[*account];
    }
    return forwarded;
}

// Lines forwarded more than once.
int Duplicates(const std::map<int, int>& forwarded)
{
    int duplicates = 0;
    for (const auto& [account, times] : forwarded)
        duplicates += times - 1;
    return duplicates;
}

// Waits until the station has got, from its line `from` on, the event line of every one of
// `accounts`; how often it got each is left in `forwarded`.
bool WaitForAll(testsupport::TStation& station, const std::set<int>& accounts, std::map<int, int>& forwarded,
                std::size_t from = 0)
{
    const auto allThere = [&] {
        if (station.LineCount() < from + accounts.size())
            return false; // not yet: spares copying every line the station holds
        forwarded = ForwardedAccounts(station, from);
        return std::all_of(accounts.begin(), accounts.end(), [&](int account) { return forwarded.count(account) != 0; });
    };
    return QTest::qWaitFor(allThere, 60000);
}

std::set<int> Accounts(int first, int count)
{
    std::set<int> accounts;
    for (int account = first; account < first + count; ++account)
        accounts.insert(account);
    return accounts;
}

// A buffer file as the service writes it, holding the event lines of accounts [first,
// first + count), then `tail`.
void WriteBufferFile(const QString& path, int first, int count, const QByteArray& tail = {})
{
    QByteArray bytes;
    for (int account = first; account < first + count; ++account)
        bytes += QStringLiteral("5011 18%1E13001001\x14\r\n").arg(account, 4, 16, QLatin1Char('0')).toUpper().toLatin1();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes + tail), bytes.size() + tail.size());
}

enum class TStationKind { Silent, Down, Acking };
enum class TTrouble { None, FullFileSystem, DescriptorLimit };

struct TCase {
    const char* name;
    TStationKind station;
    TTrouble trouble;
    int events;
    int devices;
    int pauseMs;
    int killAfterAcks; // 0: right after the last acknowledgement
    int ackWaitMs = 1000;
};

void PrintTo(const TCase& c, std::ostream* out)
{
    *out << c.name;
}

// The service as a process with its own folders, a free device port and a station port.
class ServiceFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        devicePort = testsupport::FreePort();
        stationPort = testsupport::FreePort();
        ASSERT_TRUE(QDir().mkpath(Data()));
        WriteSettings(Config());
    }

    // The service's settings in `config`: the device and station ports, and identifiers.
    void WriteSettings(const QString& config)
    {
        ASSERT_TRUE(testsupport::WriteServiceSettings(config, devicePort, stationPort));
        platform::TRegistry registry(config + "/machine-registry.ini");
        registry.OpenKey("\\Software\\Ostrel\\Identifiers", true);
        registry.WriteString("ReceiverNr", "1");
        registry.WriteString("LineNr", "1");
        ASSERT_TRUE(registry.CloseKey());
    }

    void TearDown() override
    {
        service.reset();
        space.reset();
        for (const int fd : idleConnections)
            ::close(fd);
    }

    QString Data() const { return dir.filePath("data"); }
    QString Config() const { return dir.filePath("config"); }
    // A file of the data folder as this process reaches it, also over a file system of its own.
    QString DataFile(const QString& name) const
    {
        const QString path = Data() + "/" + name;
        return space ? space->Path(path) : path;
    }

    // The service, with its settings in `config` (as it sees that folder).
    std::unique_ptr<testsupport::TServiceProcess> NewService(const QString& config = {})
    {
        linkPort = testsupport::FreePort();
        auto process = std::make_unique<testsupport::TServiceProcess>(
            QStringLiteral(TARVO_SERVICE_BINARY), dir.path(), Data(), config.isEmpty() ? Config() : config, linkPort);
        if (space)
            process->SetChildSetup(space->Enter());
        return process;
    }

    // A file system of its own under the data folder, seen by the services the test starts
    // and nobody else: a small tmpfs (`size`), or, for a power cut, an ext4 image of
    // `size` megabytes. False, with the reason in `whyNot`, where the test cannot make one.
    bool MountFileSystem(const QString& size = "2m", bool image = false)
    {
        space = std::make_unique<testsupport::TMountSpace>();
        if (space->Usable() &&
            (image ? space->MountImage(dir.filePath("data.img"), size.toInt(), Data()) : space->MountTmpfs(Data(), size)))
            return true;
        whyNot = space->WhyNot();
        space.reset();
        return false;
    }

    // Fills the data folder's file system to the last byte, then frees `room` bytes.
    void FillFileSystem(qint64 room = 0)
    {
        QFile filler(DataFile("filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        const QByteArray byte(1, 'x');
        while (filler.write(byte) == 1 && filler.flush()) {
        }
        filler.close(); // what the full disk did not take is dropped
        if (room > 0) {
            const qint64 size = QFileInfo(filler.fileName()).size();
            ASSERT_EQ(::truncate(QFile::encodeName(filler.fileName()).constData(), std::max<qint64>(0, size - room)), 0);
        }
    }

    // The lines of accounts 1 to `lines` wait in TCP.buf. A service drains them into a
    // station that takes `delayMs` a line, and `trouble` ends it mid-drain, `times` times
    // over; then a service drains what is left. No line is lost; `forwarded` says how many
    // times the station got each.
    void DrainThroughTroubles(int lines, int times, int delayMs, const std::function<void()>& trouble,
                              std::map<int, int>& forwarded)
    {
        TTcpStation station(stationPort);
        station.SetPolicy(delayMs > 0 ? TAckPolicy::Delayed : TAckPolicy::Each, delayMs);
        for (int time = 0; time < times; ++time) {
            service.reset(); // its notification socket goes first
            service = NewService();
            ASSERT_TRUE(service->Start()) << service->Stderr().toStdString();
            const std::size_t from = station.LineCount();
            ASSERT_TRUE(QTest::qWaitFor([&] { return station.LineCount() >= from + lines / (times + 1); }, 30000));
            trouble();
            ASSERT_FALSE(HasFatalFailure());
        }
        station.SetPolicy(TAckPolicy::Each);
        service.reset();
        service = NewService();
        ASSERT_TRUE(service->Start()) << service->Stderr().toStdString();
        ASSERT_TRUE(WaitForAll(station, Accounts(1, lines), forwarded)) << "no line is lost";
        EXPECT_EQ(service->Stop(), 0);
    }

    // Idle device TCP connections, as many as the service takes.
    void HoldIdleConnections(int count)
    {
        const sockaddr_in target = Loopback(devicePort);
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
                ::close(fd);
                break;
            }
            idleConnections.push_back(fd);
        }
    }

    QTemporaryDir dir;
    quint16 devicePort = 0;
    quint16 stationPort = 0;
    quint16 linkPort = 0; // the last service's
    std::unique_ptr<testsupport::TMountSpace> space;
    QString whyNot;
    std::unique_ptr<testsupport::TServiceProcess> service;
    std::vector<int> idleConnections;
};

class DurabilityTest : public ServiceFixture, public ::testing::WithParamInterface<TCase> {};

TEST_P(DurabilityTest, EveryAcknowledgedEventReachesTheStationAfterAKill)
{
    const TCase& c = GetParam();
    if (c.trouble == TTrouble::FullFileSystem && !MountFileSystem())
        GTEST_SKIP() << "a small file system cannot be mounted here: " << whyNot.toStdString();

    std::unique_ptr<TTcpStation> station;
    if (c.station != TStationKind::Down) {
        station = std::make_unique<TTcpStation>(stationPort);
        station->SetPolicy(c.station == TStationKind::Silent ? TAckPolicy::None : TAckPolicy::Each);
    }

    service = NewService();
    if (c.trouble == TTrouble::DescriptorLimit) {
        service->SetChildSetup([] {
            const rlimit few{96, 96};
            ::setrlimit(RLIMIT_NOFILE, &few);
        });
    }
    ASSERT_TRUE(service->Start()) << service->Stderr().toStdString();

    // Some reports before the trouble starts, then the rest.
    const int before = c.trouble == TTrouble::None ? 0 : c.events / 5;
    TDriveResult first =
        Drive(devicePort, c.devices, 1, before, c.pauseMs, c.ackWaitMs, [](const TDriveResult&) { return true; });
    if (c.trouble == TTrouble::FullFileSystem)
        FillFileSystem();
    if (c.trouble == TTrouble::DescriptorLimit)
        HoldIdleConnections(300);

    const TDriveResult rest = Drive(devicePort, c.devices, 1 + before, c.events - before, c.pauseMs, c.ackWaitMs,
                                    [&](const TDriveResult& sofar) {
                                        if (c.killAfterAcks > 0 && static_cast<int>(sofar.Acked.size()) >= c.killAfterAcks) {
                                            service->Kill();
                                            return false;
                                        }
                                        return true;
                                    });
    if (service->Running())
        service->Kill();
    std::set<int> acked = first.Acked;
    acked.insert(rest.Acked.begin(), rest.Acked.end());
    ASSERT_FALSE(acked.empty());
    switch (c.trouble) {
    case TTrouble::None:
        if (c.killAfterAcks == 0) {
            EXPECT_EQ(static_cast<int>(acked.size()), c.events) << "every report was taken";
        }
        break;
    case TTrouble::FullFileSystem:
        EXPECT_GT(rest.Unanswered, 0) << "reports that cannot be kept are not acknowledged";
        EXPECT_TRUE(service->Stderr().contains("device reports with events are refused"))
            << service->Stderr().toStdString();
        ASSERT_TRUE(QFile::remove(DataFile("filler")));
        break;
    case TTrouble::DescriptorLimit:
        EXPECT_EQ(static_cast<int>(acked.size()), c.events) << "the service keeps descriptors for its own files";
        for (const int fd : std::exchange(idleConnections, {}))
            ::close(fd);
        break;
    }

    // Started again with a station that acknowledges.
    std::size_t seenBefore = 0;
    if (!station)
        station = std::make_unique<TTcpStation>(stationPort);
    if (c.station == TStationKind::Silent)
        seenBefore = station->LineCount();
    station->SetPolicy(TAckPolicy::Each);
    service.reset();
    service = NewService();
    ASSERT_TRUE(service->Start()) << service->Stderr().toStdString();

    std::map<int, int> forwarded;
    const auto missing = [&] {
        forwarded = ForwardedAccounts(*station, seenBefore);
        std::vector<int> absent;
        for (const int account : acked) {
            if (!forwarded.count(account))
                absent.push_back(account);
        }
        return absent;
    };
    (void)QTest::qWaitFor([&] { return missing().empty(); }, 30000);
    const std::vector<int> absent = missing();
    EXPECT_TRUE(absent.empty()) << absent.size() << " of " << acked.size() << " acknowledged events were lost, the first "
                                << (absent.empty() ? 0 : absent.front());
    const int duplicates = Duplicates(forwarded);
    RecordProperty("acknowledged", static_cast<int>(acked.size()));
    RecordProperty("duplicates", duplicates);
    if (c.station == TStationKind::Acking) {
        EXPECT_LE(duplicates, 1) << "the kill makes the station see again at most the line in flight";
    }
    std::printf("%s: %zu acknowledged, %d not answered, %d forwarded more than once\n", c.name, acked.size(),
                first.Unanswered + rest.Unanswered, duplicates);
    EXPECT_EQ(service->Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Kills, DurabilityTest,
    ::testing::Values(TCase{"SilentStationKilledAfterTheLastAcknowledgement", TStationKind::Silent, TTrouble::None, 500,
                            1, 0, 0},
                      TCase{"StationDownKilledAfterTheLastAcknowledgement", TStationKind::Down, TTrouble::None, 500, 1,
                            0, 0},
                      TCase{"AckingStationKilledInASteadyStream", TStationKind::Acking, TTrouble::None, 400, 4, 40, 150},
                      // The lines of the first 44 reports fill most of one 4 KiB page of the
                      // buffer file; the rest need a new page, which the full file system
                      // refuses.
                      TCase{"FileSystemFillsUp", TStationKind::Down, TTrouble::FullFileSystem, 220, 1, 0, 0, 100},
                      TCase{"DescriptorsUsedUpByIdleDeviceConnections", TStationKind::Acking,
                            TTrouble::DescriptorLimit, 100, 2, 10, 0}),
    [](const ::testing::TestParamInfo<TCase>& info) { return std::string(info.param.name); });

// Killed again and again in a steady stream of reports with a station that acknowledges:
// every acknowledged event reaches the station, and each kill makes it see again at most the
// line that was in flight, since an acknowledged line is marked as such in the buffer file
// before the next one goes out.
TEST_F(ServiceFixture, AKillResendsAtMostTheLineInFlight)
{
    TTcpStation station(stationPort);
    constexpr int kKills = 6;
    constexpr int kReports = 150;
    std::set<int> acked;
    for (int kill = 0; kill < kKills; ++kill) {
        service.reset(); // its notification socket goes first
        service = NewService();
        ASSERT_TRUE(service->Start()) << service->Stderr().toStdString();
        const int first = 1 + kill * kReports;
        const TDriveResult result = Drive(devicePort, 4, first, kReports, 2, 1000, [&](const TDriveResult& sofar) {
            if (static_cast<int>(sofar.Acked.size()) < kReports * 2 / 3)
                return true;
            service->Kill();
            return false;
        });
        acked.insert(result.Acked.begin(), result.Acked.end());
        if (service->Running())
            service->Kill();
    }
    service.reset();
    service = NewService();
    ASSERT_TRUE(service->Start()) << service->Stderr().toStdString();
    std::map<int, int> forwarded;
    ASSERT_TRUE(WaitForAll(station, acked, forwarded)) << "every acknowledged event reaches the station";
    const int duplicates = Duplicates(forwarded);
    std::printf("%d kills: %zu acknowledged, %d forwarded more than once\n", kKills, acked.size(), duplicates);
    EXPECT_LE(duplicates, kKills);
    EXPECT_EQ(service->Stop(), 0);
}

// The file system of the data folder holds what was written to it so far, flushed: what a
// test put there before a power cut stays.
void SyncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::syncfs(fd), 0);
    ::close(fd);
}

// Lines that waited in the buffer file at the start are marked as the station acknowledges
// them: killed again and again while they drain, the service makes the station see again at
// most the line in flight per kill, and loses none.
TEST_F(ServiceFixture, KilledWhileTheLinesOfTheFileDrain)
{
    constexpr int kLines = 900;
    constexpr int kKills = 3;
    WriteBufferFile(Data() + "/TCP.buf", 1, kLines);
    std::map<int, int> forwarded;
    // About a millisecond a line: the kills come mid-drain.
    DrainThroughTroubles(kLines, kKills, 1, [&] { service->Kill(); }, forwarded);
    EXPECT_LE(Duplicates(forwarded), kKills) << "each kill costs at most the line in flight";
}

// A power cut while the lines that waited in the buffer file drain as fast as the station
// takes them, with no report coming meanwhile that would flush the file: the marks of the
// acknowledged lines reach the disk every few hundred lines, so the station sees again at
// most TAckJournal::kMarksAtRisk lines and the line in flight per cut, not every line
// acknowledged since the start. Twice: the second cut comes while the lines of the file
// left by the first one drain.
TEST_F(ServiceFixture, APowerCutWhileTheFileDrainsSendsAgainOnlyTheLinesOfUnflushedMarks)
{
    if (!MountFileSystem("64", true))
        GTEST_SKIP() << "no file system of its own for a power cut can be made here: " << whyNot.toStdString();
    constexpr int kLines = 4000;
    constexpr int kCuts = 2;
    WriteBufferFile(DataFile("TCP.buf"), 1, kLines);
    SyncFolder(DataFile(""));
    ASSERT_FALSE(HasFatalFailure());
    std::map<int, int> forwarded;
    DrainThroughTroubles(kLines, kCuts, 0, [&] {
        service->Kill();
        ASSERT_TRUE(space->PowerCut(Data())) << space->WhyNot().toStdString();
    }, forwarded);
    const int duplicates = Duplicates(forwarded);
    std::printf("%d power cuts while %d lines drained: %d forwarded more than once\n", kCuts, kLines, duplicates);
    EXPECT_LE(duplicates, kCuts * static_cast<int>(engine::TAckJournal::kMarksAtRisk + 1));
}

// The marks reach the disk within a short time of being written, also when no further
// mark comes: a power cut a while after the station fell silent mid-drain sends again none
// of the lines it acknowledged, only the one it left unanswered.
TEST_F(ServiceFixture, APowerCutAfterTheStationFellSilentSendsAgainOnlyTheUnansweredLine)
{
    if (!MountFileSystem("64", true))
        GTEST_SKIP() << "no file system of its own for a power cut can be made here: " << whyNot.toStdString();
    constexpr int kLines = 900;
    WriteBufferFile(DataFile("TCP.buf"), 1, kLines);
    SyncFolder(DataFile(""));
    ASSERT_FALSE(HasFatalFailure());
    TTcpStation station(stationPort);
    service = NewService();
    ASSERT_TRUE(service->Start()) << service->Stderr().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return station.LineCount() >= kLines / 3; }, 30000));
    station.SetPolicy(TAckPolicy::None);
    QTest::qWait(1000); // ten times what the marks may wait for the disk
    service->Kill();
    ASSERT_TRUE(space->PowerCut(Data())) << space->WhyNot().toStdString();

    station.SetPolicy(TAckPolicy::Each);
    service.reset();
    service = NewService();
    ASSERT_TRUE(service->Start()) << service->Stderr().toStdString();
    std::map<int, int> forwarded;
    ASSERT_TRUE(WaitForAll(station, Accounts(1, kLines), forwarded)) << "no line is lost";
    EXPECT_LE(Duplicates(forwarded), 1) << "only the line left unanswered comes again";
    EXPECT_EQ(service->Stop(), 0);
}

// The moments of a rewrite of the buffer file at which the service is killed.
struct TRewriteKill {
    const char* what;
    std::uint32_t event; // the inotify event on the data folder that marks the moment
    const char* name;    // of the file it concerns, or the start of that name
};

// Waits up to `timeoutMs` for `kill.event` on a file of the watched folder whose name starts
// with `kill.name`.
bool WaitForMoment(int watch, const TRewriteKill& kill, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    alignas(inotify_event) char buffer[8192];
    while (clock.elapsed() < timeoutMs) {
        pollfd p{watch, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t n = ::read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if ((event->mask & kill.event) && event->len > 0 &&
                std::string_view(event->name).substr(0, std::strlen(kill.name)) == kill.name)
                return true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return false;
}

// Once kRewriteStale of its lines have left it, the buffer file is rewritten with the rest.
// Killed while the new file is written or as it takes the old one's place, the service
// makes the station see again at most the line in flight, loses none, and leaves no
// temporary file behind at its next start.
TEST_F(ServiceFixture, KilledAroundTheRewriteOfTheFile)
{
    // The rewrite comes within the compaction's delay (200 ms) of the moment enough lines have
    // left; the lines after them last longer than that, so the buffer is not yet empty then.
    const int lines = static_cast<int>(engine::TBuffer::kRewriteStale) + 15000;
    const TRewriteKill kills[] = {
        {"while the new file is written", IN_CREATE, ".TCP.buf.tmp-"},
        {"as the new file takes the old one's place", IN_MOVED_TO, "TCP.buf"},
    };
    TTcpStation station(stationPort);
    for (const TRewriteKill& kill : kills) {
        const std::size_t from = station.LineCount();
        WriteBufferFile(Data() + "/TCP.buf", 1, lines);
        const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(Data()).constData(), IN_CREATE | IN_MOVED_TO), 0);
        service.reset();
        service = NewService();
        ASSERT_TRUE(service->Start()) << service->Stderr().toStdString();
        const bool met = WaitForMoment(watch, kill, 60000);
        ::kill(static_cast<pid_t>(service->Pid()), SIGKILL);
        ::close(watch);
        ASSERT_TRUE(met) << kill.what;
        service->Kill();
        const QStringList leftByTheKill = QDir(Data()).entryList({".TCP.buf.tmp-*"}, QDir::Files | QDir::Hidden);

        service.reset();
        service = NewService();
        ASSERT_TRUE(service->Start()) << service->Stderr().toStdString();
        std::map<int, int> forwarded;
        ASSERT_TRUE(WaitForAll(station, Accounts(1, lines), forwarded, from)) << kill.what << ": no line is lost";
        EXPECT_LE(Duplicates(forwarded), 1) << kill.what << ": at most the line in flight is sent again";
        EXPECT_EQ(service->Stop(), 0);
        const QStringList left = QDir(Data()).entryList({".TCP.buf.tmp-*"}, QDir::Files | QDir::Hidden);
        EXPECT_TRUE(left.isEmpty()) << kill.what << ": " << left.join(' ').toStdString();
        for (const QString& name : leftByTheKill) // none when the kill came after the rename
            EXPECT_TRUE(service->Stderr().contains("removed " + name.toUtf8() + ", left by a rewrite that a crash interrupted"))
                << kill.what << ": the start says so when it removes " << name.toStdString();
    }
}

// After a power cut the buffer file can end in NUL bytes: its new size reached the disk, its
// last marks did not. The start drops them with a log line and no warning of damage, and
// the station gets every line that waited once.
TEST_F(ServiceFixture, AFileEndingInZerosAfterAPowerCutIsNoDamage)
{
    WriteBufferFile(Data() + "/TCP.buf", 1, 20, QByteArray("\x06\r\n\x06\r\n") + QByteArray(4000, '\0'));
    TTcpStation station(stationPort);
    service = NewService();
    ASSERT_TRUE(service->Start()) << service->Stderr().toStdString();
    std::map<int, int> forwarded;
    ASSERT_TRUE(WaitForAll(station, Accounts(3, 18), forwarded));
    EXPECT_EQ(service->Stop(), 0);
    std::map<int, int> once;
    for (const int account : Accounts(3, 18))
        once[account] = 1;
    EXPECT_EQ(ForwardedAccounts(station), once) << "the marked lines stay out, the rest go once";
    const QString log = QString::fromUtf8(service->Stderr());
    EXPECT_FALSE(log.contains("cannot be forwarded")) << log.toStdString();
    EXPECT_TRUE(log.contains("4000 NUL bytes")) << log.toStdString();
    EXPECT_FALSE(QFile::exists(Data() + "/TCP.buf.bad"));
}

// The station acknowledges, the file system is full: a refused report leaves no line, so
// however often its device sends it, the station sees its event once, after the report
// was taken. The log tells of the episode once at its start and once at its end.
TEST_F(ServiceFixture, ARefusedReportIsNeverForwarded)
{
    if (!MountFileSystem())
        GTEST_SKIP() << "a small file system cannot be mounted here: " << whyNot.toStdString();
    TTcpStation station(stationPort);
    service = NewService();
    ASSERT_TRUE(service->Start()) << service->Stderr().toStdString();
    constexpr int kDevices = 4;
    constexpr int kAckWaitMs = 1000;
    const auto always = [](const TDriveResult&) { return true; };
    const TDriveResult before = Drive(devicePort, kDevices, 1, 20, 0, kAckWaitMs, always);
    ASSERT_EQ(before.Acked.size(), 20u);
    // Full while the buffer file holds no page: nothing frees one until the filler goes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(DataFile("TCP.buf")).size() == 0; }, 5000));
    FillFileSystem();

    std::set<int> acked = before.Acked;
    TDriveResult full;
    std::thread devices([&] { full = Drive(devicePort, kDevices, 21, 8, 0, kAckWaitMs, always, 1000); });
    QTest::qWait(4000);
    EXPECT_EQ(station.LineCount(), 20u) << "no line of a refused report reaches the station";
    ASSERT_TRUE(QFile::remove(DataFile("filler")));
    devices.join();
    acked.insert(full.Acked.begin(), full.Acked.end());
    EXPECT_EQ(acked.size(), 28u) << "every report is taken once the disk has room";
    QTest::qWait(3500); // an episode ends once reports have been kept for 3 s

    ASSERT_TRUE(QTest::qWaitFor([&] { return station.LineCount() >= acked.size(); }, 10000));
    std::map<int, int> forwarded = ForwardedAccounts(station);
    for (const int account : acked)
        EXPECT_EQ(forwarded[account], 1) << "account " << account;
    EXPECT_EQ(forwarded.size(), acked.size());
    EXPECT_EQ(service->Stop(), 0);
    const QString log = QString::fromUtf8(service->Stderr());
    EXPECT_EQ(log.count("forwarding lines cannot be kept on disk"), 1) << log.toStdString();
    EXPECT_EQ(log.count("forwarding lines are kept on disk again"), 1) << log.toStdString();
    EXPECT_EQ(log.count("device reports with events are refused"), 1) << log.toStdString();
}

// The main file of each damaged table set aside in `folder`, without its logs.
QStringList SetAside(const QString& folder)
{
    return QDir(folder).entryList({"DB.db.damaged-*"}, QDir::Files).filter(QRegularExpression("-\\d{6}(-\\d+)?$"));
}

// Runs `statements` on the SQLite file at `path` through a connection of its own.
void RunSql(const QString& path, const QStringList& statements)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "other");
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        for (const QString& statement : statements)
            ASSERT_TRUE(q.exec(statement)) << statement.toStdString();
    }
    QSqlDatabase::removeDatabase("other");
}

// The objects in the table file at `path` (number, address), read from a copy at `copy`
// (SQLite would follow the way in through /proc to the folder under a mount).
std::map<QString, QString> TableObjects(const QString& path, const QString& copy)
{
    testsupport::WriteBytes(copy, testsupport::FileBytes(path));
    std::map<QString, QString> objects;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "objects");
        db.setDatabaseName(copy);
        QSqlQuery q(db);
        EXPECT_TRUE(db.open() && q.exec("SELECT ObjectID, IP FROM DB"));
        while (q.next())
            objects.emplace(q.value(0).toString(), q.value(1).toString());
    }
    QSqlDatabase::removeDatabase("objects");
    return objects;
}

// Whether the panel gets a "Msg=" line holding `text` within `timeoutMs`.
bool SaysOnLink(testsupport::TRawLinkClient& panel, const std::string& text, int timeoutMs = 5000)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        const std::optional<std::string> line = panel.ReadLine(static_cast<int>(timeoutMs - clock.elapsed()));
        if (!line)
            return false;
        if (line->starts_with("Msg=") && line->find(text) != std::string::npos)
            return true;
    }
    return false;
}

// A damaged object table on a disk with less room than the table takes: the service sets it
// aside by moving it, which takes no room, makes the new table in the room there is, and
// takes and forwards reports.
TEST_F(ServiceFixture, ADamagedTableOnADiskWithLessRoomThanItTakesStopsNothing)
{
    if (!MountFileSystem("4m"))
        GTEST_SKIP() << "a small file system cannot be mounted here: " << whyNot.toStdString();
    // Made apart: SQLite would follow the way in through /proc to the folder under the mount.
    ASSERT_TRUE(testsupport::FillObjectTable(dir.filePath("table.db"), 20000));
    QByteArray damaged = testsupport::FileBytes(dir.filePath("table.db"));
    damaged.replace(0, 100, testsupport::RandomBytes(100));
    testsupport::WriteBytes(DataFile("DB.db"), damaged);
    FillFileSystem(damaged.size() / 2);
    ASSERT_FALSE(HasFatalFailure());

    TTcpStation station(stationPort);
    service = NewService();
    ASSERT_TRUE(service->Start()) << service->Stderr().toStdString();
    const TDriveResult result = Drive(devicePort, 1, 1, 3, 0, 1000, [](const TDriveResult&) { return true; });
    EXPECT_EQ(result.Acked.size(), 3u);
    std::map<int, int> forwarded;
    EXPECT_TRUE(WaitForAll(station, Accounts(1, 3), forwarded));
    EXPECT_EQ(service->Stop(), 0);
    const QStringList aside = SetAside(DataFile(""));
    ASSERT_EQ(aside.size(), 1) << aside.join(' ').toStdString();
    EXPECT_EQ(testsupport::FileBytes(DataFile(aside[0])), damaged) << "set aside as it was";
    EXPECT_TRUE(service->Stderr().contains(
        QStringLiteral("the object table %1/DB.db is damaged (file is not a database) and was set aside as %1/%2")
            .arg(Data(), aside[0])
            .toUtf8()))
        << service->Stderr().toStdString();
}

// A damaged table on a disk with no byte free: the service starts as it does with an intact
// table there. It hears its devices, forwards the lines that waited and keeps its objects in
// memory, new ones too; once the disk has room, it sets the table aside and makes the new one
// from them. The log and the windows say that it waits, and then that it was set aside,
// each once.
TEST_F(ServiceFixture, ADamagedTableOnAFullDiskIsSetAsideOnceTheDiskHasRoom)
{
    if (!MountFileSystem())
        GTEST_SKIP() << "a small file system cannot be mounted here: " << whyNot.toStdString();
    // A table as the service keeps it (with a write-ahead log), cut short; made apart.
    constexpr int kObjects = 2000;
    ASSERT_TRUE(testsupport::FillObjectTable(dir.filePath("table.db"), kObjects));
    RunSql(dir.filePath("table.db"), {"PRAGMA journal_mode=WAL"});
    const QByteArray damaged = testsupport::FileBytes(dir.filePath("table.db")).chopped(8192);
    testsupport::WriteBytes(DataFile("DB.db"), damaged);
    constexpr int kLines = 300;
    WriteBufferFile(DataFile("TCP.buf"), 1, kLines);
    FillFileSystem();
    ASSERT_FALSE(HasFatalFailure());

    TTcpStation station(stationPort);
    service = NewService();
    ASSERT_TRUE(service->Start()) << service->Stderr().toStdString();
    testsupport::TRawLinkClient panel;
    const auto cookie = link::linkauth::ReadLinkCookie(Config() + "/link.cookie");
    ASSERT_TRUE(cookie && panel.Connect(linkPort) && panel.Handshake(*cookie));
    ASSERT_TRUE(panel.Send("GetAllSettings\r\n"));
    EXPECT_TRUE(SaysOnLink(panel, "is damaged (database disk image is malformed) and cannot be set aside yet, as the "
                                  "disk is full"));
    QUdpSocket device;
    ASSERT_TRUE(device.bind(QHostAddress::LocalHost, 0));
    EXPECT_TRUE(testsupport::PingTaken(device, devicePort, testsupport::PingFrame(0x0999, {}))) << "a new object";
    EXPECT_TRUE(testsupport::PingTaken(device, devicePort, testsupport::PingFrame(0x0001, {}))) << "a known one";
    std::map<int, int> forwarded;
    EXPECT_TRUE(WaitForAll(station, Accounts(1, kLines), forwarded)) << "the lines that waited are forwarded";
    EXPECT_TRUE(SetAside(DataFile("")).isEmpty());

    ASSERT_TRUE(QFile::remove(DataFile("filler")));
    EXPECT_TRUE(SaysOnLink(panel, "now that the disk has room", 3 * 5000));
    EXPECT_EQ(service->Stop(), 0);
    const QStringList aside = SetAside(DataFile(""));
    ASSERT_EQ(aside.size(), 1) << aside.join(' ').toStdString();
    EXPECT_EQ(testsupport::FileBytes(DataFile(aside[0])), damaged) << "set aside as it was";
    const std::map<QString, QString> objects = TableObjects(DataFile("DB.db"), dir.filePath("recovered.db"));
    EXPECT_EQ(objects.count("2457"), 1u) << "the object that came while the disk was full";
    EXPECT_EQ(objects.count("2"), 1u) << "an object read from the damaged table";
    EXPECT_EQ(objects.count("1") ? objects.at("1") : QString(), "127.0.0.1")
        << "with what changed while the disk was full";
    EXPECT_GT(objects.size(), kObjects / 2u);
    const QString log = QString::fromUtf8(service->Stderr());
    EXPECT_EQ(log.count("cannot be set aside yet, as the disk is full"), 1) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("the object table %1/DB.db is damaged (database disk image is malformed) and "
                                       "was set aside as %1/%2 now that the disk has room")
                            .arg(Data(), aside[0])),
              1)
        << log.toStdString();
    EXPECT_FALSE(log.contains("object table is not open")) << log.toStdString();
}

// A full data disk at the start stops the service only where no table can be had, and then
// it says that the disk is full. Where the table can be opened the service starts, refuses
// the reports it cannot keep as a running service does when the disk fills, with the same
// words, and takes them once the disk has room again.
TEST_F(ServiceFixture, AFullDataDiskAtTheStartIsNamedOrRefusesReportsAsARunningServiceDoes)
{
    if (!MountFileSystem())
        GTEST_SKIP() << "a small file system cannot be mounted here: " << whyNot.toStdString();
    FillFileSystem();
    ASSERT_FALSE(HasFatalFailure());
    service = NewService();
    EXPECT_FALSE(service->Start()) << "no table can be made";
    EXPECT_EQ(service->ExitCode(), 1);
    QString log = QString::fromUtf8(service->Stderr());
    EXPECT_TRUE(log.contains(QStringLiteral("the disk that holds %1 is full").arg(Data()))) << log.toStdString();
    EXPECT_FALSE(log.contains("does the folder exist")) << log.toStdString();

    // A table made while there was room, the service stopped as usual.
    ASSERT_TRUE(QFile::remove(DataFile("filler")));
    service.reset();
    service = NewService();
    ASSERT_TRUE(service->Start()) << service->Stderr().toStdString();
    ASSERT_EQ(service->Stop(), 0);
    FillFileSystem();
    ASSERT_FALSE(HasFatalFailure());

    TTcpStation station(stationPort);
    service.reset();
    service = NewService();
    const qsizetype before = service->Stderr().size();
    ASSERT_TRUE(service->Start()) << service->Stderr().toStdString();
    const auto always = [](const TDriveResult&) { return true; };
    const TDriveResult full = Drive(devicePort, 1, 1, 2, 0, 500, always);
    EXPECT_TRUE(full.Acked.empty()) << "reports that cannot be kept are not acknowledged";
    ASSERT_TRUE(QFile::remove(DataFile("filler")));
    const TDriveResult room = Drive(devicePort, 1, 3, 2, 0, 500, always, 20);
    EXPECT_EQ(room.Acked, (std::set<int>{3, 4})) << "taken once the disk has room";
    std::map<int, int> forwarded;
    EXPECT_TRUE(WaitForAll(station, room.Acked, forwarded));
    EXPECT_EQ(forwarded.count(1) + forwarded.count(2), 0u) << "a refused report leaves no line";
    EXPECT_EQ(service->Stop(), 0);
    log = QString::fromUtf8(service->Stderr().mid(before));
    EXPECT_EQ(log.count("forwarding lines cannot be kept on disk"), 1) << log.toStdString();
    EXPECT_EQ(log.count("device reports with events are refused, so that their devices send them again"), 1)
        << log.toStdString();
}

// A service started on a full disk (its settings and the panels' cookie on it too, as in an
// installation) still lets panels in: the new cookie is written over the last start's.
TEST_F(ServiceFixture, APanelConnectsToAServiceStartedOnAFullDisk)
{
    if (!MountFileSystem())
        GTEST_SKIP() << "a small file system cannot be mounted here: " << whyNot.toStdString();
    WriteSettings(DataFile("config"));
    ASSERT_FALSE(HasFatalFailure());
    const QString config = Data() + "/config";
    service = NewService(config);
    ASSERT_TRUE(service->Start()) << service->Stderr().toStdString();
    ASSERT_EQ(service->Stop(), 0);
    const auto earlier = link::linkauth::ReadLinkCookie(DataFile("config/link.cookie"));
    ASSERT_TRUE(earlier);
    FillFileSystem();
    ASSERT_FALSE(HasFatalFailure());

    service.reset();
    service = NewService(config);
    ASSERT_TRUE(service->Start()) << service->Stderr().toStdString();
    const auto cookie = link::linkauth::ReadLinkCookie(DataFile("config/link.cookie"));
    ASSERT_TRUE(cookie);
    EXPECT_NE(*cookie, *earlier) << "a new cookie at every start";
    testsupport::TRawLinkClient panel;
    ASSERT_TRUE(panel.Connect(linkPort));
    EXPECT_TRUE(panel.Handshake(*cookie));
    EXPECT_FALSE(service->Stderr().contains("without the panel link")) << service->Stderr().toStdString();
}

// What stands in the object table's place and can be no table stops the start, and the log
// says what is there; a table SQLite reads but the receiver cannot use is set aside like a
// damaged one, with the reason, and the service starts on a new one.
TEST_F(ServiceFixture, WhatStandsInPlaceOfTheTableIsNamedOrSetAside)
{
    const struct {
        const char* what;
        std::function<void(const QString& path)> make;
        const char* said; // %1: the table's path
        bool starts;
        bool asUser = false; // without root's leave to pass over file modes
    } cases[] = {
        {"a folder", [](const QString& path) { ASSERT_TRUE(QDir().mkpath(path)); },
         "cannot open the object table %1: it is a folder", false},
        {"a file this user may not read",
         [](const QString& path) {
             testsupport::WriteBytes(path, "x");
             ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0), 0);
         },
         "cannot open the object table %1: Permission denied", false, true},
        {"a table without rowids",
         [](const QString& path) {
             RunSql(path, {"CREATE TABLE DB (ObjectID TEXT PRIMARY KEY, IP TEXT, PhoneNumber TEXT) WITHOUT ROWID",
                           "INSERT INTO DB VALUES ('1234', '10.0.0.1', '')"});
         },
         "the object table %1 cannot be used (no such column: rowid) and was set aside as ", true},
        {"a strict table with another type for a column",
         [](const QString& path) {
             RunSql(path, {"CREATE TABLE DB (ObjectID TEXT, IP TEXT, PhoneNumber TEXT, GPRSPingInterval TEXT) STRICT",
                           "INSERT INTO DB (ObjectID, IP, PhoneNumber) VALUES ('1234', '10.0.0.1', '')"});
         },
         "the object table %1 cannot be used (", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(QDir(Data()).removeRecursively() && QDir().mkpath(Data()));
        c.make(Data() + "/DB.db");
        ASSERT_FALSE(HasFatalFailure());
        service.reset();
        service = NewService();
        if (c.asUser) {
            service->SetChildSetup([] {
                ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
                ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
            });
        }
        const qsizetype before = service->Stderr().size();
        EXPECT_EQ(service->Start(), c.starts);
        if (c.starts) {
            EXPECT_EQ(SetAside(Data()).size(), 1);
            EXPECT_EQ(service->Stop(), 0); // its log is whole after the stop
        } else {
            EXPECT_EQ(service->ExitCode(), 1);
        }
        const QString log = QString::fromUtf8(service->Stderr().mid(before));
        EXPECT_TRUE(log.contains(QString::fromLatin1(c.said).arg(Data() + "/DB.db"))) << log.toStdString();
    }
}

// A damaged table whose latest changes are only in its log, as a kill leaves it: `objects`
// objects, one page of the file broken. The file and the log are left in `file` and `log`.
void MakeDamagedTableWithLog(const QString& path, int objects, QByteArray& file, QByteArray& log)
{
    ASSERT_TRUE(testsupport::FillObjectTable(path, objects));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "logged");
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec("PRAGMA journal_mode=WAL"));
        for (int i = 1; i <= 10; ++i)
            ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO DB (ObjectID) VALUES ('%1')").arg(objects + i)));
        file = testsupport::FileBytes(path);
        log = testsupport::FileBytes(path + "-wal");
    }
    QSqlDatabase::removeDatabase("logged");
    ASSERT_FALSE(log.isEmpty());
    constexpr int kPage = 4096;
    file.replace(2 * kPage, kPage, testsupport::RandomBytes(kPage)); // the first page of rows
    testsupport::WriteBytes(path, file);
    testsupport::WriteBytes(path + "-wal", log);
}

// Killed at any step of setting a damaged table aside, the service finishes the job at its
// next start: the damaged table is set aside once, whole, under its final name, and nothing
// the recovery made on the way is left, not even beside the table set aside, where only the
// log that came with it stays.
TEST_F(ServiceFixture, KilledWhileADamagedTableIsSetAside)
{
    const struct {
        TRewriteKill kill;
        bool withLog; // the table comes with a log of changes
    } kills[] = {
        {{"as the recovery is written down", IN_MOVED_TO, "DB.db.recovery"}, false},
        {{"as the damaged table is moved aside", IN_MOVED_TO, "DB.db.damaged-"}, false},
        // Read with its log, the table set aside gets the log's index beside it.
        {{"while the table set aside is read", IN_CREATE, "DB.db.damaged-"}, true},
        {{"while the new table is made", IN_CREATE, "DB.db.new"}, false},
        {{"as the recovery ends", IN_DELETE, "DB.db.recovery"}, false},
    };
    for (const auto& [kill, withLog] : kills) {
        SCOPED_TRACE(kill.what);
        ASSERT_TRUE(QDir(Data()).removeRecursively() && QDir().mkpath(Data()));
        QByteArray damaged;
        QByteArray log;
        if (withLog) {
            MakeDamagedTableWithLog(Data() + "/DB.db", 2000, damaged, log);
        } else {
            ASSERT_TRUE(testsupport::FillObjectTable(Data() + "/DB.db", 2000));
            damaged = testsupport::FileBytes(Data() + "/DB.db").chopped(8192);
            testsupport::WriteBytes(Data() + "/DB.db", damaged);
        }
        ASSERT_FALSE(HasFatalFailure());
        const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(Data()).constData(), IN_CREATE | IN_MOVED_TO | IN_DELETE),
                  0);
        service.reset();
        service = NewService();
        ASSERT_TRUE(service->Launch());
        const bool met = WaitForMoment(watch, kill, 30000);
        ::kill(static_cast<pid_t>(service->Pid()), SIGKILL);
        ::close(watch);
        ASSERT_TRUE(met);
        service->Kill();
        if (withLog) {
            const QStringList aside = SetAside(Data());
            EXPECT_TRUE(aside.size() == 1 && QFile::exists(Data() + "/" + aside[0] + "-shm"))
                << "the kill came before the reading ended";
        }

        for (int start = 0; start < 2; ++start) {
            service.reset();
            service = NewService();
            ASSERT_TRUE(service->Start()) << service->Stderr().toStdString();
            EXPECT_EQ(service->Stop(), 0);
            const QStringList aside = SetAside(Data());
            ASSERT_EQ(aside.size(), 1) << "start " << start << ": " << aside.join(' ').toStdString();
            EXPECT_EQ(testsupport::FileBytes(Data() + "/" + aside[0]), damaged) << "whole";
            const QStringList left = QDir(Data()).entryList({"DB.db.new*", "DB.db.recovery*", ".DB.db*"},
                                                            QDir::Files | QDir::Hidden);
            EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
            const QStringList beside = QDir(Data()).entryList({aside[0] + "-*"}, QDir::Files | QDir::Hidden);
            EXPECT_EQ(beside, withLog ? QStringList{aside[0] + "-wal"} : QStringList())
                << beside.join(' ').toStdString();
            if (withLog) {
                EXPECT_EQ(testsupport::FileBytes(Data() + "/" + aside[0] + "-wal"), log) << "with its log, whole";
            }
        }
    }
}

} // namespace
} // namespace tarvo
