#include "engine/Forwarding.h"

#include "codec/HexText.h"
#include "engine/SerialPort.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/FileTestUtil.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Stations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <ostream>

#include <unistd.h>

namespace tarvo::engine {
namespace {

using link::TSerialSettings;
using link::TSettings;
using testsupport::FileBytes;
using testsupport::TAckPolicy;
using testsupport::TSerialStation;
using testsupport::TTcpStation;
using testsupport::WriteBytes;

struct TRecordingHost : IForwardingHost {
    QStringList Lines;
    int DebugMessages = 0;
    std::vector<int> StatusBars;
    int AllSettings = 0;
    int Summaries = 0;
    void BroadcastLine(const QString& text) override { Lines << text; }
    void SendDebugMsg(const QString&) override { ++DebugMessages; }
    void SendStatusBar(int which) override { StatusBars.push_back(which); }
    void BroadcastAllSettings() override { ++AllSettings; }
    void BroadcastSummary() override { ++Summaries; }
};

struct TCountingPlayer : ISoundPlayer {
    int Plays = 0;
    int Beeps = 0;
    QString LastPlayed;
    bool IsPlaying() const override { return false; }
    void Play(const QString& path) override
    {
        ++Plays;
        LastPlayed = path;
    }
    void Beep() override { ++Beeps; }
};

codec::TMyMessage Event(int i)
{
    codec::TMyMessage m;
    m.ObjectID = std::to_string(1000 + i);
    m.Qualifier = "1";
    m.EventCode = "130";
    m.Group = "01";
    m.Zone = codec::ToHex(static_cast<std::uint32_t>(i % 4096), 3);
    return m;
}

TEST(ForwardingLines, TheLinesTheMonitoringSoftwareReads)
{
    const TLineIdentity one{"1", "1", ""};
    codec::TMyMessage m = Event(0);
    m.ObjectID = "1234";
    m.Zone = "015";
    EXPECT_EQ(FormatEventLine(m, one), std::string("5011 1804D2E13001015\x14"));
    EXPECT_EQ(FormatHeartbeatLine(one), std::string("1011") + std::string(11, ' ') + "@    \x14");
    EXPECT_EQ(FormatHeartbeatLine(one).size(), 21u);

    struct Case {
        const char* what;
        TLineIdentity identity;
        std::string objectId, qualifier, code, group, zone;
        std::string line;
    };
    const Case cases[] = {
        {"receiver 7 line 3", {"7", "3", ""}, "1234", "3", "130", "01", "015", "5073 1804D2R13001015"},
        {"long receiver number", {"123", "1", ""}, "1", "1", "130", "01", "015", "51231 180001E13001015"},
        {"empty receiver number", {"", "1", ""}, "1", "1", "130", "01", "015", "5001 180001E13001015"},
        {"account FFFF", {"1", "1", ""}, "65535", "6", "130", "01", "015", "5011 18FFFFP13001015"},
        {"five-digit account", {"1", "1", ""}, "70000", "2", "130", "01", "015", "5011 1811170?13001015"},
        {"not a number", {"1", "1", ""}, "12a", "1", "130", "01", "015", "5011 18FFFFE13001015"},
        {"classificator", {"1", "1", "P"}, "1", "", "130", "01", "015", "5011 180001P13001015"},
        {"no classificator", {"1", "1", ""}, "1", "", "130", "01", "015", "5011 180001E13001015"},
        {"empty fields", {"1", "1", ""}, "1", "1", "", "", "", "5011 180001E00000000"},
        {"a control character", {"1\r", "1", ""}, "1", "1", "1\x06" "0", "01", "015", "51?1 180001E1?001015"},
    };
    for (const auto& c : cases) {
        codec::TMyMessage e;
        e.ObjectID = c.objectId;
        e.Qualifier = c.qualifier;
        e.EventCode = c.code;
        e.Group = c.group;
        e.Zone = c.zone;
        EXPECT_EQ(FormatEventLine(e, c.identity), c.line + '\x14') << c.what;
    }
    EXPECT_EQ(FormatHeartbeatLine({"7", "3", ""}).substr(0, 4), "1073");
}

// The event line of account `i`, zone 001.
std::string L(int i)
{
    codec::TMyMessage m = Event(0);
    m.ObjectID = std::to_string(i);
    m.Zone = "001";
    return FormatEventLine(m, {"1", "1", ""});
}

// The operator counts events waiting; a heartbeat waits only for its answer. A loaded file
// may hold heartbeats of other identities, and an event line never reads as one.
TEST(ForwardingLines, ABufferCountsItsEventsApartFromItsHeartbeats)
{
    TBuffer buffer;
    EXPECT_EQ(buffer.EventCount(), 0u);
    buffer.Add(FormatHeartbeatLine({"1", "1", ""}));
    EXPECT_EQ(buffer.EventCount(), 0u);
    EXPECT_EQ(buffer.Count(), 1u);
    buffer.Add(L(1));
    buffer.Add(FormatHeartbeatLine({"123", "A", ""}));
    buffer.Add(L(0x1011));
    EXPECT_EQ(buffer.Count(), 4u);
    EXPECT_EQ(buffer.EventCount(), 2u);
    buffer.DeleteFirst();
    EXPECT_EQ(buffer.EventCount(), 2u);
    buffer.DeleteFirst();
    EXPECT_EQ(buffer.EventCount(), 1u);

    EXPECT_TRUE(IsHeartbeatLine(FormatHeartbeatLine({"7", "3", ""})));
    EXPECT_TRUE(IsHeartbeatLine(FormatHeartbeatLine({"7", "3", ""}).substr(0, 20))) << "without its DC4";
    EXPECT_FALSE(IsHeartbeatLine(L(1)));
    EXPECT_FALSE(IsHeartbeatLine("1011@    \x14")) << "not a whole heartbeat";
    EXPECT_FALSE(IsHeartbeatLine(""));
}

TEST(ForwardingBuffer, CapacityFilesAndOrder)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("TCP.buf");
    TBuffer buffer;
    buffer.SetFile(path);
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(buffer.Add(L(i)));
    EXPECT_FALSE(buffer.Add(L(1000))) << "the 1001st line is dropped";
    buffer.DeleteFirst();
    EXPECT_TRUE(buffer.Add(L(1000)));
    ASSERT_TRUE(buffer.Sync());
    EXPECT_EQ(testsupport::ModeOf(path), 0600u);

    TBuffer reloaded;
    reloaded.SetFile(path);
    const TBuffer::TLoadResult loaded = reloaded.Load();
    EXPECT_TRUE(loaded.Error.isEmpty());
    EXPECT_TRUE(loaded.Rejected.empty());
    ASSERT_EQ(reloaded.Count(), 1000u) << "a head removed before the sync never reached the file";
    EXPECT_EQ(*reloaded.GetFirst(), L(1));

    buffer.Clear();
    EXPECT_FALSE(QFile::exists(path)) << "a cleared buffer has no file";
}

// Lines loaded beyond the capacity are all forwarded, after the first ones; new lines wait
// until fewer than the capacity are left.
TEST(ForwardingBuffer, ALongFileIsSentWhole)
{
    QTemporaryDir dir;
    QByteArray bytes;
    for (int i = 0; i < 1200; ++i)
        bytes += QByteArray::fromStdString(L(i)) + (i % 2 ? "\r\n" : "\n");
    WriteBytes(dir.filePath("Comport.buf"), bytes);
    TBuffer com;
    com.SetFile(dir.filePath("Comport.buf"));
    EXPECT_EQ(com.Load().Loaded, 1200u);
    EXPECT_FALSE(com.Add(L(1200)));
    ASSERT_TRUE(com.Sync());
    for (int i = 0; i < 201; ++i, com.DeleteFirst())
        ASSERT_EQ(*com.GetFirst(), L(i));
    EXPECT_TRUE(com.Add(L(1200)));
    std::vector<std::string> rest;
    for (; !com.IsEmpty(); com.DeleteFirst())
        rest.push_back(*com.GetFirst());
    ASSERT_EQ(rest.size(), 1000u);
    EXPECT_EQ(rest.front(), L(201));
    EXPECT_EQ(rest[998], L(1199));
    EXPECT_EQ(rest.back(), L(1200));

    // Lines an earlier version set aside beyond the capacity come back after the file's.
    WriteBytes(dir.filePath("TCP.buf"), QByteArray::fromStdString(L(1) + "\r\n" + L(2) + "\r\n"));
    WriteBytes(dir.filePath("TCP.buf.overflow"), QByteArray::fromStdString(L(3) + "\r\n"));
    TBuffer tcp;
    tcp.SetFile(dir.filePath("TCP.buf"));
    EXPECT_EQ(tcp.Load().Merged.size(), 1);
    EXPECT_EQ(tcp.Count(), 3u);
    ASSERT_TRUE(tcp.Sync());
    EXPECT_EQ(FileBytes(dir.filePath("TCP.buf")), QByteArray::fromStdString(L(1) + "\r\n" + L(2) + "\r\n" + L(3) + "\r\n"));
    EXPECT_FALSE(QFile::exists(dir.filePath("TCP.buf.overflow")));
}

TEST(ForwardingBuffer, FilesAreReadDefensively)
{
    const std::string good = "5011 1804D2E13001015\x14";
    const std::string heartbeat = "1011" + std::string(11, ' ') + "@    \x14";
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> lines;
        std::vector<std::string> rejected;
        bool canonical;
        std::size_t unwritten = 0; // NUL bytes after the last whole line
    };
    const std::string zeros(64, '\0');
    const Case cases[] = {
        {"as the buffer writes it", good + "\r\n" + heartbeat + "\r\n", {good, heartbeat}, {}, true},
        {"LF line ends", good + "\n" + good + "\n", {good, good}, {}, false},
        {"the last line lacks its line end", good + "\r\n" + good, {good, good}, {}, false},
        {"a line without its end byte", "5011 1804D2E130\r\n" + good + "\r\n", {good}, {"5011 1804D2E130"}, false},
        {"binary garbage glued to a good line", std::string("\x01\xFEz\0", 4) + good + "\r\n", {good},
         {std::string("\x01\xFEz\0", 4)}, false},
        // What a power cut leaves when the file's size reached the disk and its last bytes did not.
        {"zeros after the last whole line", good + "\r\n" + zeros.substr(0, 6), {good}, {}, false, 6},
        {"zeros after a mark", good + "\r\n" + heartbeat + "\r\n\x06\r\n" + zeros, {heartbeat}, {}, false, 64},
        {"nothing but zeros", zeros, {}, {}, false, 64},
        {"zeros after a piece of a line are damage", good + "\r\n5011 18" + zeros.substr(0, 6), {good},
         {"5011 18" + zeros.substr(0, 6)}, false},
        {"zeros before a line are damage", zeros.substr(0, 6) + "\r\n" + good + "\r\n", {good}, {zeros.substr(0, 6)},
         false},
        {"two lines glued together", good + good + "\r\n", {good, good}, {}, false},
        {"a line of garbage", "\x02\x03\x7F\r\n" + good + "\r\n", {good}, {"\x02\x03\x7F"}, false},
        {"a run that ends in a control byte", "ab\x01\x14\r\n", {}, {"ab\x01\x14"}, false},
        {"an end byte alone", "\x14\r\n" + good + "\r\n", {good}, {"\x14"}, false},
        {"empty lines", "\r\n\n" + good + "\r\n", {good}, {}, false},
        {"nothing", "", {}, {}, true},
        {"8-bit text in a field", "5\xE9" "1 1804D2E13001015\x14\r\n", {"5\xE9" "1 1804D2E13001015\x14"}, {}, true},
        {"a DC4 in the middle of a line", "5011 1804D2\x14" "E13001015\x14\r\n" + good + "\r\n", {good},
         {"5011 1804D2\x14", "E13001015\x14"}, false},
        {"a piece of a line with a five-digit account", "5011 1811170P1300101\x14" "5\x14\r\n", {},
         {"5011 1811170P1300101\x14", "5\x14"}, false},
        {"pieces that are no forwarding line", "hello\x14" "1011@\x14" "5011 18\x14\r\n", {},
         {"hello\x14", "1011@\x14", "5011 18\x14"}, false},
        {"a mark leaves out the oldest line", good + "\r\n" + heartbeat + "\r\n\x06\r\n", {heartbeat}, {}, false},
        {"marks of lines written before", good + "\r\n\x06\r\n" + heartbeat + "\r\n\x06\n", {}, {}, false},
        {"a mark with no line before it", "\x06\r\n" + good + "\r\n", {good}, {}, false},
        {"a mark glued to a line is garbage", good + "\x06\r\n", {good}, {"\x06"}, false},
    };
    for (const Case& c : cases) {
        const TBufferFileRead read = ReadBufferFile(c.bytes);
        EXPECT_EQ(read.Lines, c.lines) << c.what;
        std::vector<std::string> rejected;
        for (const TRejectedPiece& piece : read.Rejected)
            rejected.push_back(piece.Bytes);
        EXPECT_EQ(rejected, c.rejected) << c.what;
        EXPECT_EQ(read.Canonical, c.canonical) << c.what;
        EXPECT_EQ(read.Unwritten, c.unwritten) << c.what;
    }
    EXPECT_EQ(ReadBufferFile(good + "\r\nb\r\n").Rejected.at(0).LineNumber, 2u);
}

// A damaged file costs only its damaged pieces: they are kept beside it, and the file is
// written anew with the lines that can be forwarded.
TEST(ForwardingBuffer, DamagedPiecesAreMovedAside)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("TCP.buf");
    std::string cut = L(2);
    cut.insert(9, 1, '\x14'); // a stray DC4 in the middle of a line
    WriteBytes(path, QByteArray::fromStdString(L(1) + "\r\nb-without-end\r\n\x01\x02" + L(3) + "\r\n" + cut + "\r\n"));
    TBuffer buffer;
    buffer.SetFile(path);
    const TBuffer::TLoadResult loaded = buffer.Load();
    EXPECT_EQ(loaded.Loaded, 2u);
    ASSERT_EQ(loaded.Rejected.size(), 4u);
    EXPECT_EQ(loaded.Rejected[0].LineNumber, 2u);
    EXPECT_EQ(loaded.Rejected[3].LineNumber, 4u);
    EXPECT_EQ(FileBytes(path + ".bad"),
              QByteArray::fromStdString("b-without-end\n\x01\x02\n" + cut.substr(0, 10) + "\n" + cut.substr(10) + "\n"));
    EXPECT_EQ(testsupport::ModeOf(path + ".bad"), 0600u);
    ASSERT_TRUE(buffer.HasUnsyncedLines());
    ASSERT_TRUE(buffer.Sync());
    EXPECT_EQ(FileBytes(path), QByteArray::fromStdString(L(1) + "\r\n" + L(3) + "\r\n"));

    // A buffer file that cannot be read at all is moved aside, never written over.
    const QString other = dir.filePath("Comport.buf");
    ASSERT_TRUE(QDir().mkdir(other));
    TBuffer com;
    com.SetFile(other);
    EXPECT_TRUE(com.Load().Error.contains("moved to"));
    ASSERT_TRUE(com.Add(L(4)));
    ASSERT_TRUE(com.Sync());
    EXPECT_EQ(FileBytes(other), QByteArray::fromStdString(L(4) + "\r\n"));
    EXPECT_EQ(QDir(dir.path()).entryList({"Comport.buf.unreadable-*"}, QDir::Dirs).size(), 1);
}

// A full disk (here a file size limit) or no free descriptor: the sync says so, the file
// keeps no torn line, and once the cause is gone the next sync writes every line.
TEST(ForwardingBuffer, AFailedSyncKeepsTheLinesAndTheFileWhole)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("TCP.buf");
    TBuffer buffer;
    buffer.SetFile(path);
    ASSERT_TRUE(buffer.Add(L(0)));
    ASSERT_TRUE(buffer.Sync());
    const qint64 before = QFileInfo(path).size();
    QString error;
    {
        testsupport::FileSizeLimit limit(static_cast<rlim_t>(before + 10));
        for (int i = 1; i <= 5; ++i)
            ASSERT_TRUE(buffer.Add(L(i)));
        EXPECT_FALSE(buffer.Sync(&error));
        EXPECT_TRUE(error.contains(path)) << error.toStdString();
        EXPECT_EQ(QFileInfo(path).size(), before) << "no torn line stays behind";
    }
    ASSERT_TRUE(buffer.Sync(&error)) << error.toStdString();
    EXPECT_EQ(ReadBufferFile(FileBytes(path).toStdString()).Lines.size(), 6u);

    TBuffer fresh;
    fresh.SetFile(dir.filePath("Comport.buf"));
    ASSERT_TRUE(fresh.Add(L(0)));
    {
        std::vector<int> held;
        for (int fd; (fd = ::dup(0)) >= 0;)
            held.push_back(fd);
        EXPECT_FALSE(fresh.Sync(&error));
        for (const int fd : held)
            ::close(fd);
    }
    EXPECT_TRUE(fresh.Sync(&error)) << error.toStdString();
    EXPECT_EQ(FileBytes(dir.filePath("Comport.buf")), QByteArray::fromStdString(L(0)) + "\r\n");
}

TEST(ForwardingBuffer, AcknowledgedLinesLeaveTheFileWhenCompacted)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("TCP.buf");
    TBuffer buffer;
    buffer.SetFile(path);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(buffer.Add(L(i)));
    ASSERT_TRUE(buffer.Sync());
    buffer.DeleteFirst();
    EXPECT_TRUE(buffer.HasStaleLines());
    EXPECT_EQ(ReadBufferFile(FileBytes(path).toStdString()).Lines.size(), 3u) << "until compaction";
    ASSERT_TRUE(buffer.Compact());
    EXPECT_EQ(FileBytes(path), QByteArray::fromStdString(L(1) + "\r\n" + L(2) + "\r\n"));
    ASSERT_TRUE(buffer.Add(L(3)));
    ASSERT_TRUE(buffer.Sync()) << "appends go to the new file";
    EXPECT_EQ(ReadBufferFile(FileBytes(path).toStdString()).Lines, (std::vector<std::string>{L(1), L(2), L(3)}));
    for (int i = 0; i < 3; ++i)
        buffer.DeleteFirst();
    ASSERT_TRUE(buffer.Compact());
    EXPECT_EQ(QFileInfo(path).size(), 0) << "an emptied buffer's file is emptied";
    ASSERT_TRUE(buffer.Add(L(4)));
    ASSERT_TRUE(buffer.Sync());
    EXPECT_EQ(FileBytes(path), QByteArray::fromStdString(L(4) + "\r\n"));
    buffer.DeleteFirst();
    ASSERT_TRUE(buffer.Close());
    EXPECT_FALSE(QFile::exists(path)) << "and deleted when the buffer closes empty";
}

// While lines wait, rewriting the file (which waits for the disk) is due only once it holds
// kRewriteStale acknowledged lines; once the buffer is empty, emptying it is due at once.
TEST(ForwardingBuffer, CompactionIsDueWhenEmptyOrWhenManyLinesLeft)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("TCP.buf");
    std::string bytes;
    for (std::size_t i = 0; i <= TBuffer::kRewriteStale; ++i)
        bytes += L(static_cast<int>(i % 1000)) + "\r\n";
    WriteBytes(path, QByteArray::fromStdString(bytes));
    TBuffer buffer;
    buffer.SetFile(path);
    ASSERT_EQ(buffer.Load().Loaded, TBuffer::kRewriteStale + 1);
    EXPECT_FALSE(buffer.CompactionDue()) << "no line has left";
    buffer.AcknowledgeFirst();
    EXPECT_FALSE(buffer.CompactionDue()) << "one acknowledged line, the marked file keeps it out";
    while (buffer.Count() > 2)
        buffer.AcknowledgeFirst();
    EXPECT_FALSE(buffer.CompactionDue());
    buffer.AcknowledgeFirst();
    ASSERT_TRUE(buffer.CompactionDue()) << TBuffer::kRewriteStale << " lines have left";
    ASSERT_TRUE(buffer.Compact());
    EXPECT_EQ(FileBytes(path), QByteArray::fromStdString(L(static_cast<int>(TBuffer::kRewriteStale % 1000)) + "\r\n"));
    EXPECT_FALSE(buffer.CompactionDue());
    buffer.AcknowledgeFirst();
    EXPECT_TRUE(buffer.CompactionDue()) << "the buffer is empty";
    ASSERT_TRUE(buffer.Compact());
    EXPECT_EQ(QFileInfo(path).size(), 0);
    EXPECT_FALSE(buffer.CompactionDue());
}

// What a restart would load from the buffer file: its lines, and how many it left out for
// their marks.
std::pair<std::vector<std::string>, std::size_t> Reloaded(const QString& path)
{
    TBuffer buffer;
    buffer.SetFile(path);
    const TBuffer::TLoadResult loaded = buffer.Load();
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < buffer.Count(); ++i)
        lines.push_back(buffer.Line(i));
    return std::pair(lines, loaded.Acknowledged);
}

// An acknowledged line is marked in the file at once and stays out of the buffer at the
// next load, also when the acknowledgement came from another thread and the file was
// rewritten before the buffer heard of it.
TEST(ForwardingBuffer, AcknowledgedLinesAreMarkedInTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("TCP.buf");
    const auto reloaded = [&] { return Reloaded(path); };
    TBuffer buffer;
    buffer.SetFile(path);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(buffer.Add(L(i)));
    ASSERT_TRUE(buffer.Sync());
    buffer.AcknowledgeFirst();
    EXPECT_EQ(reloaded(), std::pair(std::vector<std::string>{L(1), L(2), L(3)}, std::size_t{1}));

    // The sender's thread marks two lines; the buffer is compacted before it applies them.
    buffer.Journal()->Acknowledged(2, 2);
    EXPECT_EQ(reloaded().first, (std::vector<std::string>{L(3)}));
    ASSERT_TRUE(buffer.Compact()) << "drops the line acknowledged first";
    EXPECT_EQ(reloaded(), std::pair(std::vector<std::string>{L(3)}, std::size_t{2}))
        << "the rewritten file holds the two lines again, and their marks";
    buffer.DeleteFirst();
    buffer.DeleteFirst();
    ASSERT_TRUE(buffer.Compact());
    EXPECT_EQ(reloaded(), std::pair(std::vector<std::string>{L(3)}, std::size_t{0}));

    // A line acknowledged before it reached the file gets no mark, so nothing marks the
    // lines appended after it.
    ASSERT_TRUE(buffer.Add(L(4)));
    buffer.Journal()->Acknowledged(1, 0);
    ASSERT_TRUE(buffer.Sync());
    EXPECT_EQ(reloaded().first, (std::vector<std::string>{L(3), L(4)}));

    // A mark that cannot be written waits for the file to take it.
    {
        testsupport::FileSizeLimit limit(static_cast<rlim_t>(QFileInfo(path).size()));
        buffer.AcknowledgeFirst();
        EXPECT_EQ(reloaded().first, (std::vector<std::string>{L(3), L(4)}));
    }
    ASSERT_TRUE(buffer.Add(L(5)));
    ASSERT_TRUE(buffer.Sync());
    EXPECT_EQ(reloaded().first, (std::vector<std::string>{L(4), L(5)}));
}

// Lines that waited in the file at the start are marked as soon as they are acknowledged,
// on either path, before any new line is appended.
TEST(ForwardingBuffer, LinesLoadedFromTheFileAreMarkedAtOnce)
{
    QTemporaryDir dir;
    for (const char* name : {"TCP.buf", "Comport.buf"}) {
        const QString path = dir.filePath(name);
        WriteBytes(path, QByteArray::fromStdString(L(0) + "\r\n" + L(1) + "\r\n" + L(2) + "\r\n"));
        TBuffer buffer;
        buffer.SetFile(path);
        ASSERT_EQ(buffer.Load().Loaded, 3u);
        buffer.AcknowledgeFirst();             // the serial path
        buffer.Journal()->Acknowledged(1, 1); // the TCP sender's thread
        EXPECT_EQ(Reloaded(path), std::pair(std::vector<std::string>{L(2)}, std::size_t{2})) << name;
    }
}

// A process killed in the middle of a burst keeps every line it reported on disk, in order.
TEST(ForwardingBuffer, SurvivesAKillInTheMiddleOfABurst)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("TCP.buf");
    QProcess child;
    child.start(QStringLiteral(TARVO_BUFFER_WRITER), {file});
    ASSERT_TRUE(child.waitForStarted());
    int persisted = 0;
    while (persisted < 300 && child.waitForReadyRead(5000)) {
        while (child.canReadLine()) {
            const QByteArray line = child.readLine().trimmed();
            if (line.startsWith("persisted "))
                persisted = line.mid(10).toInt();
        }
    }
    child.kill();
    child.waitForFinished();
    ASSERT_GE(persisted, 300);

    TBuffer buffer;
    buffer.SetFile(file);
    buffer.Load();
    ASSERT_GE(static_cast<int>(buffer.Count()), persisted);
    for (std::size_t i = 0; !buffer.IsEmpty(); ++i, buffer.DeleteFirst())
        ASSERT_EQ(*buffer.GetFirst(), L(static_cast<int>(i)));
}

class ForwardingTest : public ::testing::Test {
protected:
    ForwardingTest()
    {
        settings.ExternalTCP.HeartbeatIntervalMs = 0;
        settings.ExternalCOM.HeartbeatIntervalMs = 0;
        settings.Identifiers.ReceiverNr = "1";
        settings.Identifiers.LineNr = "1";
        Make();
    }

    // `tcpAckWaitMs`: short, so the tests of a head written again run fast; a test that
    // counts every line the station gets takes the receiver's own, so that a machine too busy
    // to answer in time cannot double a line.
    void Make(int tcpAckWaitMs = 300)
    {
        forwarder.reset();
        forwarder = std::make_unique<TForwarder>(settings, host, &player, dir.path());
        TForwardingTimings timings;
        timings.ComPauseMs = 5;
        timings.ComAckWindowMs = 150;
        timings.TcpAckWaitMs = tcpAckWaitMs;
        timings.TcpReconnectDelayMs = 100;
        timings.ComReopenDelayMs = 100;
        timings.AlarmTickMs = 20;
        timings.StorageRetryMs = 20;
        timings.StorageQuietMs = 300;
        forwarder->SetTimings(timings);
    }

    void StartTcp(std::uint16_t port)
    {
        settings.ExternalTCP.Host = "127.0.0.1";
        settings.ExternalTCP.Port = port;
        forwarder->Start();
        forwarder->ConnectExternalTCP();
    }

    // StartTcp, then waits for the connection.
    bool StartTcpConnected(std::uint16_t port)
    {
        StartTcp(port);
        return QTest::qWaitFor([&] { return forwarder->ExternalTCPIsConnected(); });
    }

    void StartCom(const std::string& port)
    {
        settings.ExternalCOM.Port = {QString::fromStdString(port), 7, 0, 0, 3, 2};
        forwarder->Start();
        QString error;
        ASSERT_TRUE(forwarder->OpenExternalCOM(&error)) << error.toStdString();
    }

    std::string Line(int i) { return FormatEventLine(Event(i), {"1", "1", ""}); }

    std::vector<std::string> Lines(int first, int count)
    {
        std::vector<std::string> lines;
        for (int i = first; i < first + count; ++i)
            lines.push_back(Line(i));
        return lines;
    }

    void Forward(int first, int count)
    {
        for (int i = first; i < first + count; ++i)
            forwarder->ForwardEvent(Event(i));
    }

    QTemporaryDir dir;
    TSettings settings;
    TRecordingHost host;
    TCountingPlayer player;
    std::unique_ptr<TForwarder> forwarder;
};

TEST_F(ForwardingTest, AnUnansweredHeadIsResentAndNothingIsLostOrDoubled)
{
    TTcpStation station;
    station.SetPolicy(TAckPolicy::None);
    ASSERT_TRUE(StartTcpConnected(station.Port()));
    Forward(0, 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return station.LineCount() >= 3; }));
    for (const std::string& line : station.Lines())
        EXPECT_EQ(line, Line(0)) << "only the head goes out while it is unanswered";
    station.SetPolicy(TAckPolicy::Each);
    ASSERT_TRUE(QTest::qWaitFor([&] { return forwarder->TcpBuffer().IsEmpty(); }));
    const auto lines = station.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), Line(1)), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), Line(2)), 1);
    EXPECT_EQ(lines.back(), Line(2));
}

TEST_F(ForwardingTest, APeerThatDropsTheConnectionLeavesForwardingOn)
{
    auto station = std::make_unique<TTcpStation>();
    const std::uint16_t port = station->Port();
    ASSERT_TRUE(StartTcpConnected(port));
    station.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !forwarder->ExternalTCPIsConnected(); }));
    EXPECT_TRUE(settings.ExternalTCP.Reconnect);
    EXPECT_FALSE(settings.ExternalTCP.Started);
    EXPECT_EQ(host.AllSettings, 1);
    EXPECT_EQ(forwarder->StationState(), link::TStationState::Away);
    Forward(0, 2);
    // Lines wait and the peer is gone: the TCP alarm sounds.
    settings.Sounds.TCPRepeatSoundInterval = 1;
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.Beeps >= 2; }));

    forwarder->DisconnectExternalTCP();
    EXPECT_FALSE(settings.ExternalTCP.Reconnect) << "the operator's disconnect switches forwarding off";
    EXPECT_EQ(forwarder->StationState(), link::TStationState::Off);
    Forward(2, 1);
    EXPECT_EQ(forwarder->TcpBuffer().Count(), 2u) << "nothing queues while switched off";
}

// How the station answers and when it is there differ; in every case each line reaches it
// once, in order, and the buffer empties.
enum class TOutage {
    None,
    BeforeTheLines,           // the monitoring software is down while the lines come
    WhileTheHeadIsUnanswered, // it drops the connection before answering the first line
};

struct TDeliveryCase {
    const char* name;
    const char* what;
    TAckPolicy policy;
    int delayMs;
    int count;
    int pauseMs; // between two new lines; 0: all at once
    TOutage outage;
};

const TDeliveryCase kDeliveryCases[] = {
    {"OneAcknowledgementEach", "lines go out in order, one acknowledgement each", TAckPolicy::Each, 0, 50, 0,
     TOutage::None},
    {"ADoubleAcknowledgementRemovesOneLine", "every line reached the station once", TAckPolicy::Double, 0, 10, 0,
     TOutage::None},
    {"ASlowStationWhileNewLinesArrive", "a new line must not send the unanswered head again", TAckPolicy::Delayed,
     40, 15, 10, TOutage::None},
    {"TheBacklogOfAnOutage", "the backlog of an outage goes out in order", TAckPolicy::Each, 0, 20, 0,
     TOutage::BeforeTheLines},
    {"ALineUnansweredWhenThePeerDrops", "in order, none lost or doubled", TAckPolicy::None, 0, 3, 0,
     TOutage::WhileTheHeadIsUnanswered},
};

void PrintTo(const TDeliveryCase& c, std::ostream* out)
{
    *out << c.name;
}

class ForwardingDeliveryTest : public ForwardingTest, public ::testing::WithParamInterface<TDeliveryCase> {};

TEST_P(ForwardingDeliveryTest, EveryLineReachesTheStationOnceInOrder)
{
    const TDeliveryCase& c = GetParam();
    auto station = std::make_unique<TTcpStation>();
    station->SetPolicy(c.policy, c.delayMs);
    const std::uint16_t port = station->Port();
    if (c.outage == TOutage::BeforeTheLines) {
        station.reset();
        StartTcp(port);
    } else {
        ASSERT_TRUE(StartTcpConnected(port));
    }
    for (int i = 0; i < c.count; ++i) {
        Forward(i, 1);
        if (c.pauseMs > 0)
            QTest::qWait(c.pauseMs);
    }

    if (c.outage == TOutage::BeforeTheLines) {
        QTest::qWait(300);
        EXPECT_EQ(forwarder->TcpBuffer().Count(), static_cast<std::size_t>(c.count))
            << "lines queue while forwarding is switched on";
        station = std::make_unique<TTcpStation>(port);
    } else if (c.outage == TOutage::WhileTheHeadIsUnanswered) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return station->LineCount() >= 1; }));
        station.reset();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !forwarder->ExternalTCPIsConnected(); }));
        EXPECT_EQ(forwarder->TcpBuffer().Count(), static_cast<std::size_t>(c.count))
            << "an unanswered line stays in the buffer";
        station = std::make_unique<TTcpStation>(port);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return forwarder->TcpBuffer().IsEmpty(); }, 10000));
    EXPECT_EQ(station->Lines(), Lines(0, c.count)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Tcp, ForwardingDeliveryTest, ::testing::ValuesIn(kDeliveryCases),
                         [](const ::testing::TestParamInfo<TDeliveryCase>& info) { return info.param.name; });

// A new peer while forwarding is on, whichever way it comes (the settings changed, or a
// connect naming it): the old peer's connection is closed, and the line it left
// unanswered goes first to the new one, which gets every line once. The peer forwarding
// already goes to changes nothing, and with forwarding off a new peer is only kept.
TEST_F(ForwardingTest, ANewPeerTakesOverWithTheUnansweredLineFirst)
{
    const struct {
        const char* what;
        bool byConnect;
    } cases[] = {{"the settings' peer changed", false}, {"a connect naming another peer", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Make();
        const auto follow = [&] {
            if (c.byConnect)
                forwarder->ConnectExternalTCP();
            else
                forwarder->FollowExternalTCPPeer();
        };
        TTcpStation old;
        old.SetPolicy(TAckPolicy::None);
        ASSERT_TRUE(StartTcpConnected(old.Port()));
        Forward(0, 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return old.LineCount() == 1; }));

        follow();
        Forward(1, 1);
        // The unanswered head is written again, on the same connection.
        ASSERT_TRUE(QTest::qWaitFor([&] { return old.LineCount() >= 2; }));
        EXPECT_EQ(old.Connections(), 1) << "the same peer: no new connection";
        EXPECT_EQ(old.Closed(), 0);

        TTcpStation next;
        settings.ExternalTCP.Port = next.Port();
        follow();
        Forward(2, 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return forwarder->TcpBuffer().IsEmpty(); }));
        EXPECT_EQ(next.Lines(), Lines(0, 3));
        EXPECT_TRUE(QTest::qWaitFor([&] { return old.Closed() == 1; })) << "the old peer sees its connection closed";
        for (const std::string& line : old.Lines())
            EXPECT_EQ(line, Line(0));

        forwarder->DisconnectExternalTCP();
        TTcpStation unused;
        settings.ExternalTCP.Port = unused.Port();
        forwarder->FollowExternalTCPPeer();
        QTest::qWait(200);
        EXPECT_EQ(unused.Connections(), 0) << "forwarding off: nothing connects";
        EXPECT_FALSE(settings.ExternalTCP.Reconnect);
        forwarder->Stop();
    }
}

// A station given by name is looked up; an attempt that cannot connect says so once when
// asked to, and the station is tried again until it answers.
TEST_F(ForwardingTest, StationsByNameAndAttemptsThatFail)
{
    auto closed = std::make_unique<TTcpStation>();
    const std::uint16_t closedPort = closed->Port();
    closed.reset();
    TTcpStation station;
    struct TCase {
        const char* what;
        QString host;
        std::uint16_t port;
        bool connects;
    };
    const TCase cases[] = {
        {"a name is looked up", "localhost", station.Port(), true},
        {"a refused connection", "127.0.0.1", closedPort, false},
        {"a name that does not resolve", "no-such-station.invalid", station.Port(), false},
    };
    for (const TCase& c : cases) {
        Make();
        host.Lines.clear();
        settings.ExternalTCP.Host = c.host;
        settings.ExternalTCP.Port = c.port;
        forwarder->Start();
        forwarder->ConnectExternalTCP(true);
        if (c.connects) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return forwarder->ExternalTCPIsConnected(); })) << c.what;
            Forward(0, 2);
            ASSERT_TRUE(QTest::qWaitFor([&] { return forwarder->TcpBuffer().IsEmpty(); })) << c.what;
            EXPECT_EQ(station.Lines(), Lines(0, 2)) << c.what;
            EXPECT_TRUE(host.Lines.isEmpty()) << c.what;
            continue;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !host.Lines.isEmpty(); }, 10000)) << c.what;
        EXPECT_EQ(host.Lines, QStringList{"Msg=Cannot start external TCP !!!"}) << c.what;
        EXPECT_FALSE(forwarder->ExternalTCPIsConnected()) << c.what;
        EXPECT_TRUE(settings.ExternalTCP.Reconnect) << c.what;
        if (c.port == closedPort) {
            TTcpStation late(closedPort);
            ASSERT_TRUE(QTest::qWaitFor([&] { return forwarder->ExternalTCPIsConnected(); })) << c.what;
            EXPECT_EQ(host.Lines.size(), 1) << c.what << ": the failure is said once";
        }
    }
}

TEST_F(ForwardingTest, HeartbeatsOnlyWhileTheBufferIsEmptyAndThePeerOpen)
{
    settings.ExternalTCP.HeartbeatIntervalMs = 50;
    TTcpStation station;
    StartTcp(station.Port());
    ASSERT_TRUE(QTest::qWaitFor([&] { return station.LineCount() >= 2; }));
    const std::string heartbeat = FormatHeartbeatLine({"1", "1", ""});
    for (const std::string& line : station.Lines())
        EXPECT_EQ(line, heartbeat);

    // With an event waiting for its acknowledgement, no heartbeat joins it.
    forwarder->SetTcpHeartbeat(0, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return forwarder->TcpBuffer().IsEmpty(); }));
    station.SetPolicy(TAckPolicy::None);
    const std::size_t before = station.LineCount();
    Forward(0, 1);
    forwarder->SetTcpHeartbeat(50, true);
    QTest::qWait(700);
    ASSERT_TRUE(QTest::qWaitFor([&] { return station.LineCount() > before + 1; }))
        << "the event is written again while unanswered";
    const auto lines = station.Lines();
    EXPECT_TRUE(std::all_of(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end(),
                            [&](const std::string& l) { return l == Line(0); }));
    EXPECT_EQ(forwarder->TcpBuffer().Count(), 1u);
}

TEST_F(ForwardingTest, AFullBufferSaysSoOnce)
{
    auto station = std::make_unique<TTcpStation>();
    const std::uint16_t port = station->Port();
    station.reset();
    StartTcp(port);
    Forward(0, 1005);
    EXPECT_EQ(forwarder->TcpBuffer().Count(), 1000u);
    EXPECT_EQ(host.Lines.filter("forwarding buffer is full").size(), 1);
}

TEST_F(ForwardingTest, BufferFilesOutliveAStopAndGoOnceAcknowledged)
{
    {
        TTcpStation silent;
        silent.SetPolicy(TAckPolicy::None);
        ASSERT_TRUE(StartTcpConnected(silent.Port()));
        Forward(0, 5);
        forwarder->Stop();
    }
    ASSERT_TRUE(QFile::exists(dir.filePath("TCP.buf")));
    TTcpStation station;
    Make(TForwardingTimings{}.TcpAckWaitMs);
    StartTcp(station.Port());
    EXPECT_EQ(forwarder->TcpBuffer().Count(), 5u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return forwarder->TcpBuffer().IsEmpty(); }));
    EXPECT_EQ(station.Lines(), Lines(0, 5));
    ASSERT_TRUE(QTest::qWaitFor([&] { return FileBytes(dir.filePath("TCP.buf")).isEmpty(); }));
}

// What a crash leaves beside the buffer files is tidied at the start with a log line, not
// reported as damage: the temporary files of a rewrite it interrupted are removed, and the
// NUL bytes a power cut left after the last whole line are dropped.
TEST_F(ForwardingTest, WhatACrashLeftIsTidiedAtTheStart)
{
    testsupport::TLogCapture log("tarvo.forwarding");
    WriteBytes(dir.filePath("TCP.buf"),
               QByteArray::fromStdString(Line(0) + "\r\n" + Line(1) + "\r\n\x06\r\n") + QByteArray(3000, '\0'));
    const QStringList leftovers = {".TCP.buf.tmp-4242-1x2y", ".Comport.buf.tmp-4242-3z"};
    const QStringList others = {".TCP.buf.tmp", ".Other.buf.tmp-4242-1", "TCP.buf.tmp-4242-1"};
    for (const QString& name : leftovers + others)
        WriteBytes(dir.filePath(name), "5011");
    TTcpStation station;
    ASSERT_TRUE(StartTcpConnected(station.Port()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return forwarder->TcpBuffer().IsEmpty(); }));
    EXPECT_EQ(station.Lines(), Lines(1, 1));
    EXPECT_EQ(host.Lines, QStringList{}) << "no warning goes to the windows";
    EXPECT_FALSE(QFile::exists(dir.filePath("TCP.buf.bad")));
    EXPECT_EQ(log.Messages().filter("3000 NUL bytes").size(), 1) << log.Messages().join('\n').toStdString();
    for (const QString& name : leftovers) {
        EXPECT_FALSE(QFile::exists(dir.filePath(name))) << name.toStdString();
        EXPECT_EQ(log.Messages().filter(name).size(), 1) << name.toStdString();
    }
    for (const QString& name : others)
        EXPECT_TRUE(QFile::exists(dir.filePath(name))) << name.toStdString() << " is not a temporary file of a buffer file";
}

TEST_F(ForwardingTest, DeleteComAndTCPListEmptiesBuffersAndFiles)
{
    auto station = std::make_unique<TTcpStation>();
    const std::uint16_t port = station->Port();
    station.reset();
    StartTcp(port);
    Forward(0, 4);
    ASSERT_TRUE(forwarder->SyncBuffers());
    ASSERT_TRUE(QFile::exists(dir.filePath("TCP.buf")));
    forwarder->DeleteComAndTCPList();
    EXPECT_TRUE(forwarder->TcpBuffer().IsEmpty());
    EXPECT_FALSE(QFile::exists(dir.filePath("TCP.buf")));
    EXPECT_EQ(host.Summaries, 1);
}

// A report's line goes out only once it is on disk; a report whose line cannot be kept
// takes it back, so the station never sees it, not even once the disk takes lines again.
// An event the receiver raised meanwhile is not taken back. The log tells of the episode
// once at its start and once at its end.
TEST_F(ForwardingTest, ARefusedReportLeavesNoLine)
{
    testsupport::TLogCapture log("tarvo.forwarding");
    TTcpStation station;
    ASSERT_TRUE(StartTcpConnected(station.Port()));
    Forward(0, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return forwarder->TcpBuffer().IsEmpty(); }));
    const auto report = [&](int i) {
        std::optional<bool> kept;
        forwarder->BeginReports();
        forwarder->ForwardEvent(Event(i));
        if (i == 3)
            forwarder->ForwardEvent(Event(100), true);
        forwarder->CommitBuffers([&](bool durable) { kept = durable; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return kept.has_value(); })) << i;
        return kept.value_or(true);
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(dir.filePath("TCP.buf")).size() == 0; }));
    {
        testsupport::FileSizeLimit limit(1); // no line fits
        for (int i = 1; i <= 5; ++i) {
            EXPECT_FALSE(report(i)) << i;
            EXPECT_FALSE(forwarder->WhyNot(1).isEmpty()) << "reports are refused";
            QTest::qWait(50);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return forwarder->TcpBuffer().IsEmpty(); }));
        ASSERT_TRUE(QTest::qWaitFor([&] { return forwarder->WhyNot(1).isEmpty(); }))
            << "with nothing left to write, a report is let through to try";
        EXPECT_FALSE(report(6)) << "and refused while the disk still fails";
        EXPECT_FALSE(forwarder->WhyNot(1).isEmpty());
    }
    EXPECT_TRUE(report(7));
    ASSERT_TRUE(QTest::qWaitFor([&] { return forwarder->TcpBuffer().IsEmpty(); }));
    EXPECT_EQ(station.Lines(), (std::vector<std::string>{Line(0), Line(100), Line(7)}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.Messages().filter("kept on disk again").size() == 1; }));
    EXPECT_EQ(log.Messages().filter("cannot be kept on disk").size(), 1) << log.Messages().join('\n').toStdString();
    const TBufferFileRead file = ReadBufferFile(FileBytes(dir.filePath("TCP.buf")).toStdString());
    EXPECT_TRUE(std::none_of(file.Lines.begin(), file.Lines.end(), [&](const std::string& line) {
        return line == Line(1) || line == Line(6);
    })) << "nor does the file keep a refused line";
}

TEST_F(ForwardingTest, SerialLinesAcknowledgementsAndResends)
{
    TSerialStation station;
    StartCom(station.PortName());
    EXPECT_TRUE(forwarder->ExternalCOMIsOpen());
    EXPECT_TRUE(settings.ExternalCOM.Started);
    Forward(0, 5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return forwarder->ComBuffer().IsEmpty(); }));
    EXPECT_EQ(station.Lines(), Lines(0, 5));
    EXPECT_EQ(host.DebugMessages, 10) << "\"COM write: ...\" and \"COM wrote\" per write";

    station.SetPolicy(TAckPolicy::None);
    station.Write("\x06"); // a stray acknowledgement removes nothing
    Forward(5, 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return station.LineCount() >= 8; }));
    EXPECT_EQ(station.Lines()[6], Line(5)) << "the unanswered head is written again";
    station.Write("X\x06"); // a chunk that does not begin with 0x06 acknowledges nothing
    QTest::qWait(50);
    EXPECT_EQ(forwarder->ComBuffer().Count(), 2u);
    station.SetPolicy(TAckPolicy::Double);
    ASSERT_TRUE(QTest::qWaitFor([&] { return forwarder->ComBuffer().IsEmpty(); }));
    EXPECT_EQ(station.Lines().back(), Line(6));
}

TEST_F(ForwardingTest, SerialAlarmSoundsOncePerStallWithoutRepetition)
{
    settings.Sounds.COMRepeatSound = false;
    TSerialStation station;
    station.SetPolicy(TAckPolicy::None);
    StartCom(station.PortName());
    forwarder->ResetSoundState();
    Forward(0, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.Beeps == 1; }));
    QTest::qWait(300);
    EXPECT_EQ(player.Beeps, 1) << "once per stall";
    station.SetPolicy(TAckPolicy::Each);
    ASSERT_TRUE(QTest::qWaitFor([&] { return forwarder->ComBuffer().IsEmpty(); }));
    station.SetPolicy(TAckPolicy::None);
    Forward(1, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.Beeps == 2; })) << "a new stall sounds again";

    // The windows see an acknowledgement only as a buffer that empties; the engine ends a
    // stall by the same rule, so both ring again at the next one after the operator cleared
    // the buffers.
    forwarder->DeleteComAndTCPList();
    ASSERT_TRUE(QTest::qWaitFor([&] { return forwarder->SoundState().ComUnackCount == 0; }))
        << "an empty buffer ends the stall";
    Forward(2, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.Beeps == 3; })) << "the stall after a clearing sounds again";
}

// An outage rings every few seconds for as long as it lasts: the log tells of it once, at
// its first ring, and once when it is over, and of the next outage again.
TEST_F(ForwardingTest, TheLogTellsOfAnAlarmOncePerEpisodeNotAtEveryRing)
{
    testsupport::TLogCapture log("tarvo.forwarding");
    const auto said = [&](const QString& start) { return log.Messages().filter(QRegularExpression("^" + start)); };
    auto closed = std::make_unique<TTcpStation>();
    const std::uint16_t port = closed->Port();
    closed.reset();
    settings.Sounds.TCPRepeatSound = true;
    settings.Sounds.TCPRepeatSoundInterval = 0; // a ring at every tick
    StartTcp(port);                              // wanted, never reached
    forwarder->ResetSoundState();
    Forward(0, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.Beeps >= 5; }));
    EXPECT_EQ(said("alarm sound: ").size(), 1) << log.Messages().join('\n').toStdString();
    EXPECT_EQ(said("alarm sound: ").value(0),
              QStringLiteral("alarm sound: the beep, for want of TCPSOUND.wav (the TCP alarm: lines wait while the "
                             "monitoring software at 127.0.0.1:%1 is not connected)")
                  .arg(port));
    EXPECT_TRUE(said("the TCP alarm is over").isEmpty());

    forwarder->DeleteComAndTCPList();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !said("the TCP alarm is over").isEmpty(); }));
    const int rings = player.Beeps;
    QTest::qWait(100);
    EXPECT_EQ(player.Beeps, rings) << "nothing waits: the alarm is silent";
    EXPECT_EQ(said("the TCP alarm is over").size(), 1);
    EXPECT_EQ(said("the TCP alarm is over").value(0), QStringLiteral("the TCP alarm is over after %1 rings").arg(rings));

    Forward(1, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return said("alarm sound: ").size() == 2; })) << "the next outage is told of";
}

// Repeat intervals and counters of any size (the settings and the link set both) keep the
// alarm counters within their types: a counter that can never meet its interval counts on
// or stops at its bound, silent, instead of wrapping round to it.
TEST_F(ForwardingTest, SerialAlarmCounterStaysWithinItsByte)
{
    settings.Sounds.COMRepeatSoundInterval = std::numeric_limits<int>::max();
    TSerialStation station;
    station.SetPolicy(TAckPolicy::None);
    StartCom(station.PortName());
    forwarder->ResetSoundState();
    Forward(0, 1);
    // Four steps, then the repeat counter counts towards an interval it cannot reach.
    ASSERT_TRUE(QTest::qWaitFor([&] { return forwarder->SoundState().ComRepeatCounter >= 3; }));
    settings.Sounds.COMRepeatSoundInterval = std::numeric_limits<int>::min();
    ASSERT_TRUE(QTest::qWaitFor([&] { return forwarder->SoundState().ComRepeatCounter == 0; }))
        << "held at the smallest value a byte has";
    EXPECT_EQ(player.Beeps, 0);
}

TEST_F(ForwardingTest, TcpAlarmCounterStaysWithinItsRange)
{
    constexpr int kMax = std::numeric_limits<int>::max();
    auto closed = std::make_unique<TTcpStation>();
    const std::uint16_t port = closed->Port();
    closed.reset();
    settings.Sounds.TCPRepeatSoundInterval = kMax;
    StartTcp(port); // wanted, never reached
    forwarder->ResetSoundState();
    forwarder->SoundState().TcpRepeatCounter = kMax - 1;
    Forward(0, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.Beeps == 1; })) << "rings on reaching the largest interval";

    settings.Sounds.TCPRepeatSoundInterval = 5;
    forwarder->SoundState().TcpRepeatCounter = kMax; // as a panel's "SetSounds=" may leave it
    QTest::qWait(300);
    EXPECT_EQ(forwarder->SoundState().TcpRepeatCounter, kMax) << "stopped at its bound";
    EXPECT_EQ(player.Beeps, 1);
}

// The alarm sound is looked up in the data folder's Sounds/ first, then in the installed
// ones; a sound in none of them beeps, and the log names it once, not at every ring.
TEST_F(ForwardingTest, TheAlarmFindsItsSoundInTheFirstFolderThatHoldsItAndSaysOnceWhenNoneDoes)
{
    const QStringList folders = {dir.filePath("Sounds"), dir.filePath("installed/Sounds")};
    ASSERT_TRUE(testsupport::Touch(folders[1] + "/TCPSOUND.wav"));
    forwarder->SetSoundFolders(folders);
    const std::uint16_t port = testsupport::FreePort(); // nothing listens there
    settings.Sounds.TCPRepeatSoundInterval = 1;
    StartTcp(port); // wanted, never reached
    Forward(0, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.Plays >= 1; }));
    EXPECT_EQ(player.LastPlayed, folders[1] + "/TCPSOUND.wav") << "the installed sound";
    ASSERT_TRUE(testsupport::Touch(folders[0] + "/TCPSOUND.wav"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.LastPlayed == folders[0] + "/TCPSOUND.wav"; }))
        << "the data folder's own comes first";
    EXPECT_EQ(player.Beeps, 0);

    testsupport::TLogCapture log("tarvo.forwarding");
    settings.Sounds.TCPSoundFileName = "missing.wav";
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.Beeps >= 3; }));
    const QStringList said = log.Messages().filter("missing.wav");
    ASSERT_EQ(said.size(), 1) << log.Messages().join('\n').toStdString();
    EXPECT_TRUE(said[0].contains(folders[0] + ", then " + folders[1])) << said[0].toStdString();
}

TEST(SerialPortSettings, ValuesLinuxCannotDoFailWithAReason)
{
    TSerialStation station;
    const QString pts = QString::fromStdString(station.PortName());
    const struct {
        TSerialSettings settings;
        const char* reason;
    } cases[] = {
        {{pts, 7, 0, 1, 3, 2}, "1.5 stop bits"},
        {{pts, 7, 0, 0, 3, 3}, "custom flow"},
        {{pts, 0, 0, 0, 3, 2}, "custom baud"},
        {{"/etc/passwd", 7, 0, 0, 3, 2}, "not a serial port"},
    };
    for (const auto& c : cases) {
        QSerialPort port;
        QString error;
        EXPECT_FALSE(OpenSerialPort(port, c.settings, &error)) << c.reason;
        EXPECT_TRUE(error.contains(c.reason)) << error.toStdString();
        EXPECT_FALSE(port.isOpen());
    }
    QSerialPort port;
    QString error;
    // A pseudo-terminal keeps 8 data bits without parity; rate, stop bits and flow apply.
    EXPECT_TRUE(OpenSerialPort(port, {pts, 13, 0, 2, 3, 1}, &error)) << error.toStdString();
}

} // namespace
} // namespace tarvo::engine
