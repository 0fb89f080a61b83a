#include "platform/LogSink.h"

#include <QList>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tarvo::platform {
namespace {

// A pipe standing in for the log's reader.
class TPipe {
public:
    TPipe()
    {
        int fds[2] = {-1, -1};
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            Read = fds[0];
            Write = fds[1];
        }
    }
    ~TPipe()
    {
        CloseRead();
        if (Write >= 0)
            ::close(Write);
    }
    TPipe(const TPipe&) = delete;
    TPipe& operator=(const TPipe&) = delete;

    void CloseRead()
    {
        if (Read >= 0)
            ::close(Read);
        Read = -1;
    }

    // What was written, read until `done` holds for it or 10 s passed.
    QByteArray ReadUntil(const std::function<bool(const QByteArray&)>& done)
    {
        QByteArray text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done(text) && std::chrono::steady_clock::now() < deadline) {
            pollfd p{Read, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buffer[65536];
            const ssize_t n = ::read(Read, buffer, sizeof buffer);
            if (n <= 0)
                break;
            text.append(buffer, n);
        }
        return text;
    }
    QByteArray ReadUntil(const QByteArray& last)
    {
        return ReadUntil([&](const QByteArray& text) { return text.endsWith(last); });
    }

    int Read = -1;
    int Write = -1;
};

// The count of a "N log lines were dropped" line, or none when the line is not one.
std::optional<qulonglong> DroppedCount(const QByteArray& line)
{
    const qulonglong count = line.split(' ').front().toULongLong();
    return line == TLogSink::DroppedLine(count) ? std::optional(count) : std::nullopt;
}

// A reader that has stopped reading: the writer waits in its write, the queue fills and
// later lines are dropped. Once the reader reads again, every line that was not dropped
// arrives in order, and where lines are missing, one line says how many.
TEST(LogSink, LinesThatFindTheQueueFullAreCountedAndReportedWhenTheLogTakesLinesAgain)
{
    TPipe pipe;
    ASSERT_GE(pipe.Read, 0);
    // A full pipe from the start, so the writer waits from its first line on.
    ::fcntl(pipe.Write, F_SETFL, O_NONBLOCK);
    qsizetype filled = 0;
    while (::write(pipe.Write, "#", 1) == 1)
        ++filled;
    ::fcntl(pipe.Write, F_SETFL, 0);
    constexpr qulonglong kLines = 1000; // far more than the queue holds
    // The lines read so far after the filling, each a number or a count of dropped ones.
    const auto accounted = [&](const QByteArray& text) {
        qulonglong count = 0;
        for (const QByteArray& line : text.mid(filled).split('\n'))
            count += line.isEmpty() ? 0 : DroppedCount(line).value_or(1);
        return count;
    };
    {
        TLogSink sink(pipe.Write, 1000);
        for (qulonglong i = 0; i < kLines; ++i)
            sink.Write(QByteArray::number(i));

        const QByteArray text = pipe.ReadUntil([&](const QByteArray& read) {
            return read.endsWith('\n') && accounted(read) == kLines;
        }).mid(filled);
        qulonglong next = 0;
        int reports = 0;
        for (const QByteArray& line : text.split('\n')) {
            if (line.isEmpty())
                continue;
            if (const std::optional<qulonglong> dropped = DroppedCount(line)) {
                next += *dropped; // the lines just before the ones that follow
                ++reports;
                continue;
            }
            EXPECT_EQ(line.toULongLong(), next) << "in order, each once, and drops counted where they happened";
            ++next;
        }
        EXPECT_EQ(next, kLines) << "every line arrived or was counted";
        EXPECT_GE(reports, 1);

        sink.Write("afterwards");
        EXPECT_EQ(pipe.ReadUntil("afterwards\n"), "afterwards\n") << "the drops are reported once";
    }
}

// A log whose reader has gone: the writes fail and the lines are counted as dropped, the
// process lives on (no SIGPIPE ends it) and the sink ends normally.
TEST(LogSink, ALogWhoseReaderHasGoneOnlyLosesLines)
{
    TPipe pipe;
    ASSERT_GE(pipe.Read, 0);
    pipe.CloseRead();
    TLogSink sink(pipe.Write);
    for (int i = 0; i < 1000; ++i)
        sink.Write("nobody reads this");
}

// Installed as the message handler: lines look as the default handler would write them,
// with the message pattern; a fatal message is out before the process ends.
TEST(LogSink, QtMessagesGoThroughTheSink)
{
    TPipe pipe;
    ASSERT_GE(pipe.Read, 0);
    qSetMessagePattern(QStringLiteral("%{type}: %{message}"));
    {
        TLogSink sink(pipe.Write);
        sink.Install();
        qInfo("first");
        qWarning("second");
    }
    qSetMessagePattern(QStringLiteral("%{message}"));
    EXPECT_EQ(pipe.ReadUntil("second\n"), "info: first\nwarning: second\n");

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            TLogSink sink(STDERR_FILENO);
            sink.Install();
            qFatal("the engine cannot go on");
        },
        "the engine cannot go on");
}

} // namespace
} // namespace tarvo::platform
