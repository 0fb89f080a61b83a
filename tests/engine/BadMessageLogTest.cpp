#include "engine/BadMessageLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace tarvo::engine {
namespace {

constexpr std::int64_t kNoLimit = 1 << 30;

QList<QByteArray> Lines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = file.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Whether `lines` are the lines of `texts`, in order; the date and time before each text
// are written in the system's formats, which may hold blanks themselves.
::testing::AssertionResult HasTexts(const QList<QByteArray>& lines, const QList<QByteArray>& texts)
{
    if (lines.size() != texts.size())
        return ::testing::AssertionFailure() << lines.size() << " lines, expected " << texts.size();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!lines[i].endsWith(' ' + texts[i]))
            return ::testing::AssertionFailure() << "line " << i << ": " << lines[i].toStdString();
    }
    return ::testing::AssertionSuccess();
}

qint64 SizeOf(const QString& path)
{
    return QFileInfo(path).size();
}

// A log in a temporary folder whose clock stands still until moved.
class BadMessageLogTest : public ::testing::Test {
protected:
    TBadMessageLog& Log(std::int64_t maxSize)
    {
        owner = std::make_unique<TBadMessageLog>(dir.filePath(QString::fromLatin1(TBadMessageLog::kFileName)), maxSize);
        owner->SetClock([this] { return now; });
        return *owner;
    }

    QTemporaryDir dir;
    std::int64_t now = 5000;
    std::unique_ptr<TBadMessageLog> owner;
};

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

TEST_F(BadMessageLogTest, AppendsOneLinePerMessageAndCreatesTheFile)
{
    TBadMessageLog& log = Log(kNoLimit);
    log.Append("first");
    log.Append("second\r\nline");
    const auto lines = Lines(log.FilePath());
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(" first")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(" second\\x0D\\x0Aline")) << lines[1].toStdString();
    // date, blank, time, blank, text: the date and time come first
    EXPECT_GE(lines[0].count(' '), 2);
}

TEST_F(BadMessageLogTest, AtItsSizeLimitTheFileBecomesTheOneOlderFile)
{
    TBadMessageLog& log = Log(1000);
    const std::string padding(90, 'p');
    for (int i = 0; i < 30; ++i) {
        log.Append("line" + std::to_string(100 + i) + padding);
        now += 1000; // never over the rate
    }
    const QList<QByteArray> older = Lines(log.RotatedFilePath());
    const QList<QByteArray> current = Lines(log.FilePath());
    ASSERT_FALSE(older.isEmpty());
    ASSERT_FALSE(current.isEmpty());
    EXPECT_LE(SizeOf(log.FilePath()), 1000);
    EXPECT_LE(SizeOf(log.RotatedFilePath()), 1000);
    // The two files hold the newest lines without a gap; older ones went with an earlier rotation.
    const QList<QByteArray> both = older + current;
    EXPECT_LT(both.size(), 30);
    QList<QByteArray> newest;
    for (int i = 30 - static_cast<int>(both.size()); i < 30; ++i)
        newest << QByteArray::fromStdString("line" + std::to_string(100 + i) + padding);
    EXPECT_TRUE(HasTexts(both, newest));
    EXPECT_FALSE(QFile::exists(log.FilePath() + ".2"));

    // A line longer than the limit goes in whole, alone in its file.
    const QByteArray longText(3000, 'L');
    log.Append(longText.toStdString());
    now += 1000;
    EXPECT_TRUE(HasTexts(Lines(log.FilePath()), {longText}));
    log.Append("after");
    EXPECT_TRUE(HasTexts(Lines(log.RotatedFilePath()), {longText}));
    EXPECT_TRUE(HasTexts(Lines(log.FilePath()), {"after"}));

    // A smaller limit holds from the next line on.
    log.SetMaxSize(10);
    now += 1000;
    log.Append("x");
    EXPECT_TRUE(HasTexts(Lines(log.FilePath()), {"x"}));
}

TEST_F(BadMessageLogTest, LinesOverTheRateAreCountedAndTheCountIsWrittenWhenLoggingResumes)
{
    TBadMessageLog& log = Log(kNoLimit);
    for (int i = 0; i < TBadMessageLog::kLinesPerSecond + 5; ++i)
        log.Append("burst" + std::to_string(i));
    now += 999;
    log.Append("still too soon");
    EXPECT_EQ(Lines(log.FilePath()).size(), TBadMessageLog::kLinesPerSecond);

    now += 1;
    log.Append("resumed");
    QList<QByteArray> expected;
    for (int i = 0; i < TBadMessageLog::kLinesPerSecond; ++i)
        expected << "burst" + QByteArray::number(i);
    expected << "6 bad messages were not logged" << "resumed";
    EXPECT_TRUE(HasTexts(Lines(log.FilePath()), expected));

    // The count is written once; a stop writes one still owed. "resumed" was the first
    // line of its second, so the last of these is one too many.
    for (int i = 0; i < TBadMessageLog::kLinesPerSecond; ++i)
        log.Append("again");
    for (int i = 1; i < TBadMessageLog::kLinesPerSecond; ++i)
        expected << "again";
    owner.reset();
    expected << "1 bad message was not logged";
    EXPECT_TRUE(HasTexts(Lines(dir.filePath(QString::fromLatin1(TBadMessageLog::kFileName))), expected));
}

TEST_F(BadMessageLogTest, ConcurrentAppendsKeepWholeLinesAndTheBound)
{
    const struct {
        const char* what;
        std::int64_t maxSize;
    } cases[] = {
        {"no rotation: every line arrives", kNoLimit},
        {"rotating all the time", 16 * 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        TBadMessageLog log(folder.filePath(QStringLiteral("BadMessages.txt")), c.maxSize);
        // A new rate window for every line, so only the bound and the threads are tested.
        std::atomic<std::int64_t> clock{0};
        log.SetClock([&clock] { return clock.fetch_add(1000); });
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

        const QList<QByteArray> lines = Lines(log.RotatedFilePath()) + Lines(log.FilePath());
        if (c.maxSize == kNoLimit)
            EXPECT_EQ(lines.size(), threads * perThread);
        else
            EXPECT_GT(lines.size(), 0);
        EXPECT_LE(SizeOf(log.FilePath()), c.maxSize);
        EXPECT_LE(SizeOf(log.RotatedFilePath()), c.maxSize);
        for (const QByteArray& line : lines) {
            const qsizetype at = line.indexOf("thread");
            ASSERT_GE(at, 0) << line.toStdString();
            const char fill = static_cast<char>('a' + (line[at + 6] - '0'));
            EXPECT_EQ(line.mid(at + 7), QByteArray(300, fill));
        }
    }
}

TEST_F(BadMessageLogTest, AnUnwritableFileChangesNothingAndIsCounted)
{
    const QString folder = dir.filePath(QStringLiteral("missing"));
    TBadMessageLog log(folder + QStringLiteral("/BadMessages.txt"), kNoLimit);
    log.SetClock([this] { return now; });
    log.Append("lost"); // must neither throw nor crash
    EXPECT_FALSE(QFile::exists(log.FilePath()));

    ASSERT_TRUE(QDir().mkdir(folder));
    log.Append("kept");
    EXPECT_TRUE(HasTexts(Lines(log.FilePath()), {"1 bad message was not logged", "kept"}));

    TBadMessageLog nowhere(QString(), kNoLimit);
    nowhere.Append("ignored");
}

} // namespace
} // namespace tarvo::engine
