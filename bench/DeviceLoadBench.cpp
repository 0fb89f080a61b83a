// Load on the device side of the receiver: enciphered type-3 frames from many simulated
// devices over UDP, counted by their acknowledgements, beside a bare UDP echo server
// (recvmmsg/sendmmsg) on the same machine as the physical limit; then how many idle
// device TCP connections the engine holds, with its memory per connection.
#include "bench/Baselines.h"
#include "engine/MainDM.h"
#include "platform/Limits.h"
#include "tests/support/EngineFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tarvo;
using bench::AcksPerSecond;
using bench::Loopback;

long ResidentKiB()
{
    return testsupport::ResidentKiB(QCoreApplication::applicationPid());
}

// Child mode: opens `count` idle connections to the port, reports how many, and keeps
// them until its standard input closes. A process of its own, so the receiver's side can
// use the whole descriptor limit.
int HoldConnections(std::uint16_t port, int count)
{
    platform::RaiseOpenFileLimit();
    std::vector<int> connections;
    const sockaddr_in target = Loopback(port);
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
            if (fd >= 0)
                ::close(fd);
            break;
        }
        connections.push_back(fd);
    }
    std::printf("connected %zu\n", connections.size());
    std::fflush(stdout);
    char byte;
    while (::read(0, &byte, 1) > 0) {
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--hold")
        return HoldConnections(static_cast<std::uint16_t>(std::stoi(argv[2])), std::stoi(argv[3]));
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("tarvo.*=false"));
    const std::uint64_t files = platform::RaiseOpenFileLimit();
    const int target = qEnvironmentVariableIsSet("TARVO_BENCH_CONNECTIONS")
                           ? qEnvironmentVariableIntValue("TARVO_BENCH_CONNECTIONS")
                           : 10000;
    const int connectionsWanted = static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(target), files - 200));

    testsupport::TEngineFixture fixture;
    const quint16 port = testsupport::FreePort();
    fixture.PresetListeners(port);
    if (!fixture.Create().StartEngine()) {
        std::fprintf(stderr, "the engine did not start\n");
        return 1;
    }
    engine::TMainDataModule& engine = fixture.Engine();

    bench::TEchoLimit echo;
    double acks = 0;
    int held = 0;
    long rssBefore = 0;
    long rssAfter = 0;
    std::thread driver([&] {
        echo = bench::EchoLimit(2);
        acks = AcksPerSecond(port, 2);
        QMetaObject::invokeMethod(&app, [&] { rssBefore = ResidentKiB(); }, Qt::BlockingQueuedConnection);
        // The connecting side runs in a process of its own.
        int toChild[2];
        int fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
            return;
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(toChild[0], 0);
            ::dup2(fromChild[1], 1);
            ::execl("/proc/self/exe", "tarvo_device_load_bench", "--hold", std::to_string(port).c_str(),
                    std::to_string(connectionsWanted).c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        char report[64] = {};
        const ssize_t n = ::read(fromChild[0], report, sizeof report - 1);
        const int opened = n > 0 ? std::atoi(report + 10) : 0;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 120000) {
            QMetaObject::invokeMethod(&app, [&] { held = static_cast<int>(engine.Listeners().ConnectionCount()); },
                                      Qt::BlockingQueuedConnection);
            if (held >= opened)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        QMetaObject::invokeMethod(&app, [&] { rssAfter = ResidentKiB(); }, Qt::BlockingQueuedConnection);
        ::close(toChild[1]);
        ::close(fromChild[0]);
        ::waitpid(child, nullptr, 0);
        QMetaObject::invokeMethod(&app, [] { QCoreApplication::quit(); });
    });
    app.exec();
    driver.join();

    std::printf("%-56s %10.0f   %d threads\n", "bare UDP echo server, best (answers/s)", echo.PerSecond,
                echo.Threads);
    std::printf("%-56s %10.0f   %5.2f of echo\n", "receiver, enciphered type-3 frames (acknowledgements/s)", acks,
                acks / echo.PerSecond);
    std::printf("%-56s %10d of %d\n", "idle device TCP connections held", held, connectionsWanted);
    if (held > 0)
        std::printf("%-56s %10.1f\n", "engine memory per connection (KiB)",
                    static_cast<double>(rssAfter - rssBefore) / held);
    return 0;
}
