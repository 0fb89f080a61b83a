#include "engine/BadMessageLog.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tarvo::engine {
namespace {

QList<QByteArray> Lines(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = file.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

TEST(BadMessageLog, EscapesEverythingThatCouldForgeALine)
{
    const struct {
        std::string text, escaped;
    } cases[] = {
        {"06000000", "06000000"},
        {"a\r\n2026-01-01 00:00:00 forged", "a\\x0D\\x0A2026-01-01 00:00:00 forged"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"back\\slash", "back\\\\slash"},
        {"\x1B[31mred", "\\x1B[31mred"},
        {"\x7F\x80\xFF", "\\x7F\\x80\\xFF"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TBadMessageLog::EscapeText(c.text), c.escaped);
}

TEST(BadMessageLog, AppendsOneLinePerMessageAndCreatesTheFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const TBadMessageLog log(dir.filePath(QString::fromLatin1(TBadMessageLog::kFileName)));
    log.Append("first");
    log.Append("second\r\nline");
    const auto lines = Lines(log.FilePath());
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(" first")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(" second\\x0D\\x0Aline")) << lines[1].toStdString();
    // date, blank, time, blank, text: the date and time come first
    EXPECT_GE(lines[0].count(' '), 2);
}

TEST(BadMessageLog, ConcurrentAppendsNeverInterleave)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const TBadMessageLog log(dir.filePath(QStringLiteral("BadMessages.txt")));
    const int threads = 4, perThread = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&log, t] {
            const std::string text = "thread" + std::to_string(t) + std::string(300, static_cast<char>('a' + t));
            for (int i = 0; i < perThread; ++i)
                log.Append(text);
        });
    }
    for (auto& worker : workers)
        worker.join();
    const auto lines = Lines(log.FilePath());
    ASSERT_EQ(lines.size(), threads * perThread);
    for (const QByteArray& line : lines) {
        const qsizetype at = line.indexOf("thread");
        ASSERT_GE(at, 0);
        const char fill = static_cast<char>('a' + (line[at + 6] - '0'));
        EXPECT_EQ(line.mid(at + 7), QByteArray(300, fill));
    }
}

TEST(BadMessageLog, AnUnwritableFileChangesNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const TBadMessageLog log(dir.filePath(QStringLiteral("missing/folder/BadMessages.txt")));
    log.Append("lost"); // must neither throw nor crash
    EXPECT_FALSE(QFile::exists(log.FilePath()));
    LogBadMessage("ignored", QString());
}

} // namespace
} // namespace tarvo::engine
