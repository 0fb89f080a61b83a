// Lines per second through the loopback link (engine end on its own thread, one
// authenticated panel, broadcast event lines), beside a raw TCP connection on the same
// machine carrying the same lines, as the baseline.
#include "bench/Baselines.h"
#include "link/DataExchange.h"
#include "tests/support/LinkPeers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTest>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tarvo;

// Both measurements move this many lines, so their rates compare directly.
constexpr int kLines = 200000;

QString EventLine(int i)
{
    // The lines differ only in the trailing number, so every line on both paths has about the same
    // length.
    return QStringLiteral("EventsMmo.Lines.Add=13.12.2026 14:06:17  Object 1234  E130 01 003  GPRS %1").arg(i);
}

double LinkLinesPerSecond()
{
    // The panel's cookie provider hands back this same cookie, so the panel's handshake with the
    // engine end can succeed.
    const QByteArray cookie(32, 'c');
    testsupport::TEngineThread engine;
    engine.Listen(0, cookie);
    link::TDataExchange panel(link::TLinkMode::Window);
    int received = 0;
    // Only this handler counts lines; it runs while the QTest waits below spin this thread's event
    // loop.
    panel.SetEngineMessageHandler([&](const QString&) { ++received; });
    panel.StartClient(engine.Port(), [cookie] { return std::optional<QByteArray>(cookie); });
    if (!QTest::qWaitFor([&] { return panel.IsClientConnected(); }, 5000)) {
        std::fprintf(stderr, "the panel could not connect\n");
        return 0;
    }
    // Lines answering the on-connect requests arrive in this pause; resetting the counter after it
    // keeps them out of the figure.
    QTest::qWait(200); // the on-connect requests and their answers
    received = 0;

    QElapsedTimer clock;
    clock.start();
    // Queued onto the engine end's thread, so all the broadcasting happens there. The clock is
    // already running, so the time includes the queuing.
    QMetaObject::invokeMethod(
        &engine.End(),
        [&] {
            for (int i = 0; i < kLines; ++i)
                engine.End().BroadcastLine(EventLine(i));
        },
        Qt::QueuedConnection);
    // If lines are still missing after 120 s, the rate below is taken over what did arrive.
    if (!QTest::qWaitFor([&] { return received >= kLines; }, 120000))
        std::fprintf(stderr, "only %d of %d lines arrived\n", received, kLines);
    // For example, 200 000 lines in 2.5 s gives 80 000 lines per second.
    return received / (clock.nsecsElapsed() / 1e9);
}

double RawTcpLinesPerSecond()
{
    sockaddr_in address{};
    const int listener = bench::LoopbackListener(address);

    // The lines are built before the clock starts, so the baseline times only the sending and
    // counting.
    std::vector<std::string> lines;
    lines.reserve(kLines);
    for (int i = 0; i < kLines; ++i)
        lines.push_back(EventLine(i).toStdString() + "\r\n");

    QElapsedTimer clock;
    clock.start();
    std::thread writer([&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // TCP_NODELAY stops small writes from being held back, so the batching below alone decides
        // the write sizes.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // The ceiling: lines gathered into large writes, no framing work beyond the LF.
        std::string batch;
        // send may write only part of the batch, so the loop advances by what was written. It
        // gives up on an error or a zero return. MSG_NOSIGNAL turns a closed peer into an error
        // instead of SIGPIPE.
        const auto flush = [&] {
            for (std::size_t done = 0; done < batch.size();) {
                const ssize_t n = ::send(fd, batch.data() + done, batch.size() - done, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                done += static_cast<std::size_t>(n);
            }
            batch.clear();
        };
        for (const std::string& line : lines) {
            batch += line;
            // Lines are sent in batches of at least 64 KiB.
            if (batch.size() >= 65536)
                flush();
        }
        flush();
        ::close(fd);
    });
    const int reader = ::accept(listener, nullptr, nullptr);
    int count = 0;
    std::string pending;
    char chunk[65536];
    // The loop ends when the writer closes its socket and recv returns 0.
    for (ssize_t n; (n = ::recv(reader, chunk, sizeof chunk, 0)) > 0;) {
        pending.append(chunk, static_cast<std::size_t>(n));
        std::size_t start = 0;
        // Each LF counts as one line. A trailing partial line stays in pending until the next
        // chunk completes it.
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
            ++count;
        pending.erase(0, start);
    }
    // The writer is joined before the clock is read, so the time covers the whole transfer.
    writer.join();
    const double seconds = clock.nsecsElapsed() / 1e9;
    ::close(reader);
    ::close(listener);
    return count / seconds;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Info-level link logging is turned off, so logging does not weigh on the link figure.
    QLoggingCategory::setFilterRules(QStringLiteral("tarvo.link.info=false"));
    const double link = LinkLinesPerSecond();
    const double raw = RawTcpLinesPerSecond();
    std::printf("%-44s %14s\n", "loopback link, one panel (lines/s)", QByteArray::number(link, 'f', 0).constData());
    std::printf("%-44s %14s\n", "raw TCP socket pair, baseline (lines/s)", QByteArray::number(raw, 'f', 0).constData());
    std::printf("%-44s %14.2f\n", "link / baseline", link / raw);
    return 0;
}
