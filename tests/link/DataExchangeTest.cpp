#include "link/DataExchange.h"

#include "link/LinkAuth.h"
#include "tests/support/LinkPeers.h"
#include "tests/support/LogCapture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace tarvo::link {
namespace {

using testsupport::TEngineThread;
using testsupport::TRawLinkClient;

const QByteArray kCookie = QByteArray(32, 'k');
const QStringList kOnConnectRequests = {"RefreshAllSummarys", "GetObjectList", "GetAllSettings", "GetSounds"};

TLinkLimits FastLimits()
{
    TLinkLimits limits;
    limits.HandshakeTimeoutMs = 300;
    limits.ReconnectDelayMs = 200;
    return limits;
}

// A panel's window end on the test thread, recording what the engine sends it.
struct TPanel {
    TDataExchange End{TLinkMode::Window};
    QStringList Lines;
    std::atomic<int> Count{0};

    TPanel(quint16 port, const QByteArray& cookie, const TLinkLimits& limits = FastLimits())
    {
        End.SetLimits(limits);
        End.SetEngineMessageHandler([this](const QString& line) {
            Lines << line;
            ++Count;
        });
        End.StartClient(port, [cookie] { return std::optional<QByteArray>(cookie); });
    }
};

QStringList Lines(const std::vector<TEngineThread::TReceived>& received, TLinkConnection only = 0)
{
    QStringList lines;
    for (const auto& r : received) {
        if (only == 0 || r.Connection == only)
            lines << r.Line;
    }
    return lines;
}

TEST(DataExchangeInProcess, KeepsOrderAcrossThreadsAndSharesNothing)
{
    QThread engineThread;
    engineThread.start();
    auto* engineEnd = new TDataExchange(TLinkMode::Engine);
    engineEnd->moveToThread(&engineThread);
    auto windowEnd = std::make_unique<TDataExchange>(TLinkMode::Window);
    TDataExchange::ConnectInProcess(*engineEnd, *windowEnd);

    std::mutex mutex;
    QStringList atEngine;
    bool engineOnItsThread = true;
    engineEnd->SetGuiCommandHandler([&](TLinkConnection connection, const QString& line) {
        const std::lock_guard lock(mutex);
        engineOnItsThread = engineOnItsThread && QThread::currentThread() == &engineThread &&
                            connection == kNoLinkConnection;
        atEngine << line;
    });
    QStringList atWindow;
    bool windowOnItsThread = true;
    windowEnd->SetEngineMessageHandler([&](const QString& line) {
        windowOnItsThread = windowOnItsThread && QThread::currentThread() == qApp->thread();
        atWindow << line;
    });

    const int count = 5000;
    QMetaObject::invokeMethod(
        engineEnd,
        [&] {
            for (int i = 0; i < count; ++i)
                engineEnd->BroadcastLine(QStringLiteral("EventsMmo.Lines.Add=%1").arg(i));
            engineEnd->SendToGuiConnection(kNoLinkConnection, QStringLiteral("Msg=a\r\nb\r\n"));
        },
        Qt::QueuedConnection);
    for (int i = 0; i < count; ++i)
        windowEnd->SendToEngine(QStringLiteral("Echo=%1\r\n").arg(i));

    ASSERT_TRUE(QTest::qWaitFor([&] { return atWindow.size() == count + 1; }, 10000)) << atWindow.size();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::lock_guard lock(mutex);
            return atEngine.size() == count;
        },
        10000));
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(atWindow[i], QStringLiteral("EventsMmo.Lines.Add=%1").arg(i));
        ASSERT_EQ(atEngine[i], QStringLiteral("Echo=%1").arg(i));
    }
    EXPECT_EQ(atWindow.last(), "Msg=a  b");
    EXPECT_TRUE(windowOnItsThread);
    EXPECT_TRUE(engineOnItsThread);

    // The window end goes away while the engine keeps sending: the lines go nowhere.
    windowEnd.reset();
    QMetaObject::invokeMethod(
        engineEnd,
        [&] {
            for (int i = 0; i < 100; ++i)
                engineEnd->BroadcastLine(QStringLiteral("EventsMmo.Lines.Add=late"));
            delete engineEnd;
        },
        Qt::BlockingQueuedConnection);
    engineThread.quit();
    engineThread.wait();
}

class DataExchangeTcp : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(engine.Listen(0, kCookie)); }

    TEngineThread engine{FastLimits()};
};

TEST_F(DataExchangeTcp, LinesInPiecesAndSeveralInOneRead)
{
    TRawLinkClient client;
    ASSERT_TRUE(client.Connect(engine.Port()));
    ASSERT_TRUE(client.Handshake(kCookie));

    ASSERT_TRUE(client.Send("Echo=ab"));
    QTest::qWait(100);
    EXPECT_TRUE(Lines(engine.Received()).isEmpty()) << "dispatched before its CR LF arrived";
    ASSERT_TRUE(client.Send("cd\r"));
    QTest::qWait(50);
    ASSERT_TRUE(client.Send("\n"));
    EXPECT_EQ(client.ReadLine(), "Echoed=abcd");

    ASSERT_TRUE(client.Send("Echo=1\r\nEcho=2\r\n\r\nEcho=3\r\n"));
    EXPECT_EQ(client.ReadLine(), "Echoed=1");
    EXPECT_EQ(client.ReadLine(), "Echoed=2");
    EXPECT_EQ(client.ReadLine(), "Echoed=3");
    const auto received = engine.Received();
    EXPECT_EQ(Lines(received), QStringList({"Echo=abcd", "Echo=1", "Echo=2", "Echo=3"}));
    for (const auto& r : received)
        EXPECT_TRUE(r.OnEngineThread);
}

// A burst of far more lines than one turn of the event loop handles, larger than what the
// service reads at once, arrives whole and in order.
TEST_F(DataExchangeTcp, ABurstIsHandledWholeAndInOrder)
{
    TRawLinkClient client;
    ASSERT_TRUE(client.Connect(engine.Port()));
    ASSERT_TRUE(client.Handshake(kCookie));
    constexpr int kLines = 5000;
    std::string burst;
    for (int i = 0; i < kLines; ++i)
        burst += "Echo=" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), 'x') + "\r\n";
    ASSERT_GT(burst.size(), 256u * 1024u);
    ASSERT_TRUE(client.Send(burst));
    for (int i = 0; i < kLines; ++i)
        ASSERT_EQ(client.ReadLine(), "Echoed=" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), 'x'));
}

TEST_F(DataExchangeTcp, RepliesGoToTheAskerAndBroadcastsToAll)
{
    TPanel first(engine.Port(), kCookie);
    TPanel second(engine.Port(), kCookie);
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.End.IsClientConnected() && second.End.IsClientConnected(); }));
    // Each connection asks for everything once; the engine sees both sets of requests.
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine.Received().size() == 8; }));
    QTest::qWait(100);
    first.Lines.clear();
    second.Lines.clear();

    first.End.SendToEngine(QStringLiteral("GetObjectList\r\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.Lines.size() == 2; }));
    second.End.SendToEngine(QStringLiteral("GetAllSettings\r\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.Lines.size() == 3 && second.Lines.size() == 1; }));
    QTest::qWait(100);
    EXPECT_EQ(first.Lines, QStringList({"ObjectListBegin", "ObjectListEnd", "AllSettings=1;2;3"}));
    EXPECT_EQ(second.Lines, QStringList({"AllSettings=1;2;3"}));

    engine.End().BroadcastLine(QStringLiteral("EventsMmo.Lines.Add=from another thread"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.Lines.size() == 4 && second.Lines.size() == 2; }));
    EXPECT_EQ(second.Lines.last(), "EventsMmo.Lines.Add=from another thread");
}

// The engine builds its lines for the windows only while someone takes them: a window end
// in process, or a panel.
TEST_F(DataExchangeTcp, ItKnowsWhetherALineReachesAnyone)
{
    const auto hasReceivers = [&] {
        bool has = true;
        engine.Run([&] { has = engine.End().HasReceivers(); });
        return has;
    };
    EXPECT_FALSE(hasReceivers()) << "a server without panels";
    {
        TPanel panel(engine.Port(), kCookie);
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel.End.IsClientConnected(); }));
        EXPECT_TRUE(hasReceivers());
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return !hasReceivers(); })) << "the panel went away";

    TDataExchange engineEnd(TLinkMode::Engine);
    EXPECT_FALSE(engineEnd.HasReceivers());
    {
        TDataExchange windowEnd(TLinkMode::Window);
        TDataExchange::ConnectInProcess(engineEnd, windowEnd);
        EXPECT_TRUE(engineEnd.HasReceivers());
    }
    EXPECT_FALSE(engineEnd.HasReceivers()) << "the window end went away";
}

TEST(DataExchangeReconnect, PanelReconnectsAfterServiceRestartWithoutSpinning)
{
    auto engine = std::make_unique<TEngineThread>(FastLimits());
    ASSERT_TRUE(engine->Listen(0, kCookie));
    const quint16 port = engine->Port();

    TLinkLimits limits = FastLimits();
    limits.ReconnectDelayMs = 500;
    TPanel panel(port, kCookie, limits);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.End.IsClientConnected(); }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine->Received().size() == 4; }));
    EXPECT_EQ(Lines(engine->Received()), kOnConnectRequests);

    engine.reset(); // the service stops
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.End.IsClientConnected(); }));
    panel.End.SendToEngine(QStringLiteral("GetSounds\r\n")); // lost: nobody to take it
    const int before = panel.End.ConnectAttempts();
    QTest::qWait(2000);
    const int attempts = panel.End.ConnectAttempts() - before;
    EXPECT_GE(attempts, 2);
    EXPECT_LE(attempts, 5) << "a refused loopback connect must not be retried at once";

    engine = std::make_unique<TEngineThread>(FastLimits());
    ASSERT_TRUE(engine->Listen(port, kCookie));
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.End.IsClientConnected(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine->Received().size() == 4; }));
    EXPECT_EQ(Lines(engine->Received()), kOnConnectRequests);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.Lines.contains("AllSettings=1;2;3"); }));
}

TEST_F(DataExchangeTcp, RefusesPeersThatDoNotProveTheCookie)
{
    const struct {
        const char* what;
        std::string firstBytes;
    } cases[] = {
        {"a command before the handshake", "GetObjectList\r\n"},
        {"a malformed proof", "LinkAuth=00;11\r\n"},
        {"a proof made with another cookie", ""}, // filled in below
        {"nothing at all", ""},
    };
    for (const auto& c : cases) {
        TRawLinkClient client;
        ASSERT_TRUE(client.Connect(engine.Port())) << c.what;
        const auto hello = client.ReadLine();
        ASSERT_TRUE(hello && hello->rfind("LinkHello=1;", 0) == 0) << c.what;
        std::string bytes = c.firstBytes;
        if (std::string_view(c.what) == "a proof made with another cookie") {
            namespace la = linkauth;
            const QByteArray serverNonce = QByteArray::fromHex(QByteArray::fromStdString(hello->substr(12)));
            const QByteArray clientNonce = la::RandomBytes(la::kNonceSize);
            bytes = (la::kAuthCommand + clientNonce.toHex() + ';' +
                     la::Proof(QByteArray(32, 'x'), la::kPanelRole, serverNonce, clientNonce).toHex() + "\r\n")
                        .toStdString();
        }
        if (!bytes.empty())
            client.Send(bytes + "Echo=smuggled\r\n");
        EXPECT_TRUE(client.WaitClosed()) << c.what;
    }
    EXPECT_TRUE(Lines(engine.Received()).isEmpty());
    EXPECT_EQ(engine.ConnectionCount(), 0);

    // A panel holding the wrong cookie never gets through, and keeps trying.
    TPanel panel(engine.Port(), QByteArray(32, 'x'));
    QTest::qWait(700);
    EXPECT_FALSE(panel.End.IsClientConnected());
    EXPECT_GE(panel.End.ConnectAttempts(), 2);
    EXPECT_TRUE(Lines(engine.Received()).isEmpty());
}

// Connections that never prove the cookie, thousands of them, cost the log one line for
// the first of each way they end and then their number, said when the end goes; a panel
// that connects meanwhile gets through. Each kind is said at its first: closed at once,
// a line that is no handshake, a wrong proof, silent until its time is over.
TEST(DataExchangeHandshakeFlood, IsCountedInTheLogAndAPanelGetsThrough)
{
    testsupport::TLogCapture log("tarvo.link");
    auto engine = std::make_unique<TEngineThread>(FastLimits());
    ASSERT_TRUE(engine->Listen(0, kCookie));
    constexpr long kConnections = 4000;
    constexpr std::size_t kHeldSilent = 100;
    testsupport::THandshakeFlood flood(engine->Port(), kConnections, kHeldSilent);
    ASSERT_TRUE(QTest::qWaitFor([&] { return flood.Opened() >= kConnections / 2; }, 30000)) << flood.Opened();
    TPanel panel(engine->Port(), kCookie);
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel.End.IsClientConnected(); }, 10000)) << "during the flood";
    ASSERT_TRUE(QTest::qWaitFor([&] { return flood.Done(); }, 30000)) << flood.Opened();
    // The silent ones held at the end run out of time.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !log.Messages().filter("in time").isEmpty(); }));
    QTest::qWait(FastLimits().HandshakeTimeoutMs * 2);
    const long opened = flood.Stop();
    // A panel's attempt may be made room for too; it says so once and tries again.
    const int panelAttempts = panel.End.ConnectAttempts();
    engine.reset(); // says what it counted
    const QStringList lines = log.Messages();
    long counted = 0;
    // More than kMaxPendingHandshakes wait only while the flood outpaces their time.
    const struct {
        const char* reason;
        bool always;
    } ends[] = {
        {"did not complete the link handshake in time", true},
        {"sent a line before the link handshake", true},
        {"failed to prove the link cookie", true},
        {"ended before the link handshake", true},
        {"made room for a newer connection while too many awaited the link handshake", false},
    };
    for (const auto& [reason, always] : ends) {
        const QStringList first = lines.filter(QStringLiteral("closed: %1").arg(QLatin1String(reason)));
        const QStringList more = lines.filter(QRegularExpression(
            QStringLiteral("^\\d+ more panel connections in the last \\d+ s: %1$").arg(QLatin1String(reason))));
        if (always)
            EXPECT_EQ(first.size(), 1) << reason << "\n" << lines.join('\n').toStdString();
        else
            EXPECT_LE(first.size(), 1) << reason;
        EXPECT_LE(more.size(), 1) << reason;
        counted += first.size();
        for (const QString& line : more)
            counted += line.section(' ', 0, 0).toLong();
    }
    EXPECT_EQ(counted, opened + panelAttempts - 1);
    EXPECT_LE(lines.size(), 15) << lines.join('\n').toStdString();
}

// However long their time, no more than kMaxPendingHandshakes connections await their
// handshake: each one beyond takes the place of the one that has waited longest, which is
// said once, and a panel gets through while that many silent ones wait.
TEST(DataExchangeHandshakeFlood, BeyondTheCapTheLongestWaitingMakesRoom)
{
    testsupport::TLogCapture log("tarvo.link");
    TLinkLimits limits = FastLimits();
    limits.HandshakeTimeoutMs = 60000;
    TEngineThread engine(limits);
    ASSERT_TRUE(engine.Listen(0, kCookie));
    constexpr std::size_t kBeyond = 5;
    std::vector<std::unique_ptr<TRawLinkClient>> silent;
    for (std::size_t i = 0; i < kMaxPendingHandshakes + kBeyond; ++i) {
        silent.push_back(std::make_unique<TRawLinkClient>());
        ASSERT_TRUE(silent.back()->Connect(engine.Port())) << i;
        ASSERT_TRUE(silent.back()->ReadLine()) << "the hello of " << i; // taken in the order they came
    }
    for (std::size_t i = 0; i < kBeyond; ++i)
        EXPECT_TRUE(silent[i]->WaitClosed()) << i;
    EXPECT_FALSE(silent[kBeyond]->WaitClosed(200));

    TPanel panel(engine.Port(), kCookie, limits);
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel.End.IsClientConnected(); }, 5000));
    EXPECT_TRUE(silent[kBeyond]->WaitClosed()) << "the panel took its place";
    EXPECT_FALSE(silent[kBeyond + 1]->WaitClosed(200));
    EXPECT_EQ(log.Messages().filter("closed: made room for a newer connection").size(), 1)
        << log.Messages().join('\n').toStdString();
}

// Whoever binds the link port while the service is down must not pass for it.
TEST(DataExchangeImpostor, PanelRefusesAServerThatCannotProveTheCookie)
{
    const struct {
        const char* what;
        bool sendHello;
    } cases[] = {{"answers with a forged proof", true}, {"sends engine lines straight away", false}};
    for (const auto& c : cases) {
        QTcpServer impostor;
        ASSERT_TRUE(impostor.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&impostor, &QTcpServer::newConnection, [&] {
            QTcpSocket* socket = impostor.nextPendingConnection();
            if (c.sendHello)
                socket->write("LinkHello=1;" + QByteArray(32, '\x11').toHex() + "\r\n");
            else
                socket->write("EventsMmo.Lines.Add=forged\r\n");
            QObject::connect(socket, &QTcpSocket::readyRead, [socket] {
                if (socket->readAll().startsWith("LinkAuth="))
                    socket->write("LinkProof=" + QByteArray(32, '\x22').toHex() + "\r\nEventsMmo.Lines.Add=forged\r\n");
            });
        });
        TPanel panel(impostor.serverPort(), kCookie);
        bool everConnected = false;
        QObject::connect(&panel.End, &TDataExchange::ClientConnected, [&] { everConnected = true; });
        QTest::qWait(800);
        EXPECT_FALSE(everConnected) << c.what;
        EXPECT_TRUE(panel.Lines.isEmpty()) << c.what;
        EXPECT_GE(panel.End.ConnectAttempts(), 2) << c.what;
    }
}

// An engine end that lets a panel leave at most 1 MB unread, and a panel that never reads.
class DataExchangeSlowPanel : public ::testing::Test {
protected:
    static TLinkLimits SlowLimits()
    {
        TLinkLimits limits = FastLimits();
        limits.MaxPendingBytes = 1024 * 1024;
        return limits;
    }

    void SetUp() override
    {
        ASSERT_TRUE(engine.Listen(0, kCookie));
        ASSERT_TRUE(stalled.Connect(engine.Port()));
        ASSERT_TRUE(stalled.Handshake(kCookie));
    }

    const TLinkLimits limits = SlowLimits();
    TEngineThread engine{limits};
    TRawLinkClient stalled;
};

TEST_F(DataExchangeSlowPanel, APanelThatNeverReadsIsDroppedAndStallsNobody)
{
    TPanel reader(engine.Port(), kCookie, limits);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reader.End.IsClientConnected(); }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine.ConnectionCount() == 2; }));
    QTest::qWait(100);
    reader.Lines.clear();

    // About 24 MB in bursts, as the engine sends events from its periodic passes: far more
    // than the socket buffers and the pending limit of the stalled panel hold together.
    // The next burst waits until the reading panel has taken the one before, so only the
    // stalled panel falls behind, however loaded the machine is.
    const int bursts = 400, perBurst = 500, count = bursts * perBurst;
    const QString padding(100, QLatin1Char('x'));
    const int base = reader.Count;
    engine.Run([&] {
        auto* timer = new QTimer(&engine.End());
        auto sent = std::make_shared<int>(0);
        QObject::connect(timer, &QTimer::timeout, [this, &reader, base, timer, sent, padding] {
            if (reader.Count - base < *sent)
                return;
            for (int i = 0; i < perBurst; ++i, ++*sent)
                engine.End().BroadcastLine(QStringLiteral("EventsMmo.Lines.Add=%1;").arg(*sent) + padding);
            if (*sent == count)
                timer->deleteLater();
        });
        timer->start(1);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return reader.Lines.size() == count; }, 60000)) << reader.Lines.size();
    EXPECT_TRUE(reader.Lines.last().startsWith(QStringLiteral("EventsMmo.Lines.Add=%1;").arg(count - 1)));
    EXPECT_EQ(engine.ConnectionCount(), 1) << "the stalled panel must have been dropped";
    QElapsedTimer clock;
    clock.start();
    engine.Run([] {});
    EXPECT_LT(clock.elapsed(), 5000) << "the engine thread is held up";
    EXPECT_TRUE(stalled.WaitClosed(10000));
}

// A panel that asks for far more than it may leave unread, and reads slowly, is served as
// it reads: its further lines wait while it holds ServeBelowBytes unread, and every list
// comes whole and in order.
TEST(DataExchangeSlowReader, ItIsHeldBackNotDropped)
{
    TLinkLimits limits = FastLimits();
    limits.ServeBelowBytes = 64 * 1024;
    limits.MaxPendingBytes = 256 * 1024;
    TEngineThread engine(limits);
    ASSERT_TRUE(engine.Listen(0, kCookie));
    engine.SetObjects(1000, 100); // about 100 kB a list
    testsupport::TObjectListPanel::TOptions slow;
    slow.Requests = 100; // 10 MB, more than the kernel's buffers take in
    slow.ReadChunk = 16 * 1024;
    slow.ReadPause = std::chrono::milliseconds(2);
    slow.ReceiveBuffer = 16 * 1024;
    testsupport::TObjectListPanel panel(engine.Port(), kCookie, 1000, slow);
    ASSERT_TRUE(panel.Connected());
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.Done() || panel.Closed(); }, 60000)) << panel.Whole();
    EXPECT_EQ(panel.Whole(), 100);
    EXPECT_EQ(panel.Broken(), 0);
    EXPECT_FALSE(panel.Closed());
    EXPECT_EQ(engine.ConnectionCount(), 1);
}

// The last block sent to a panel (an object list, its bytes shared by every panel it goes
// to) is not counted against what a panel may leave unread; what came before it is.
TEST_F(DataExchangeSlowPanel, OnlyTheLastBlockIsLeftOutOfTheBound)
{
    testsupport::TObjectListPanel::TOptions reads;
    reads.Requests = 0;
    testsupport::TObjectListPanel reader(engine.Port(), kCookie, 2000, reads);
    ASSERT_TRUE(reader.Connected());
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine.ConnectionCount() == 2; }));

    // Far more than the kernel's buffers hold, so most of each stays with the link.
    const QByteArray list = TEngineThread::ObjectList(2000, 8 * 1024);
    engine.Run([&] { engine.End().SendBlockToAllGuis(list); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return reader.Whole() == 1; }, 10000));
    EXPECT_EQ(engine.ConnectionCount(), 2) << "the unread rest of the last list does not count";

    engine.Run([&] { engine.End().SendBlockToAllGuis(list); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return reader.Whole() == 2; }, 10000));
    EXPECT_EQ(reader.Broken(), 0);
    EXPECT_EQ(engine.ConnectionCount(), 1) << "the list before it does";
    EXPECT_TRUE(stalled.WaitClosed(10000));
}

TEST_F(DataExchangeTcp, LongLinesUpToTheLimitAndNoFurther)
{
    TRawLinkClient client;
    ASSERT_TRUE(client.Connect(engine.Port()));
    ASSERT_TRUE(client.Handshake(kCookie));
    const std::string payload(131000, 'A'); // a "ZSnd=" of a maximal frame
    ASSERT_TRUE(client.Send("Echo=" + payload + "\r\n"));
    EXPECT_EQ(client.ReadLine(), "Echoed=" + payload);

    ASSERT_TRUE(client.Send("Echo=" + std::string(300 * 1024, 'B')));
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_EQ(Lines(engine.Received()).size(), 1);
}

TEST_F(DataExchangeTcp, APortInUseIsReportedAndNothingElseChanges)
{
    TEngineThread second;
    QString error;
    bool ok = true;
    second.Run([&] { ok = second.End().ActivateLinkServer(engine.Port(), kCookie, &error); });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(error.contains(QString::number(engine.Port()))) << error.toStdString();
    second.Run([&] { second.End().BroadcastLine(QStringLiteral("EventsMmo.Lines.Add=to nobody")); });

    TPanel panel(engine.Port(), kCookie);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.End.IsClientConnected(); }));
}

// An end keeps the first transport it is given, so nothing posted to it outlives the
// transport it was posted for: another is refused with a log line and the end goes on as
// it was. A server that cannot listen is not kept.
TEST_F(DataExchangeTcp, AnEndKeepsTheTransportItRunsOn)
{
    testsupport::TLogCapture log("tarvo.link");
    TEngineThread second;
    QString error;
    bool ok = true;
    second.Run([&] { ok = second.End().ActivateLinkServer(engine.Port(), kCookie, &error); });
    ASSERT_FALSE(ok);

    TDataExchange windowEnd(TLinkMode::Window);
    QStringList atWindow;
    windowEnd.SetEngineMessageHandler([&](const QString& line) { atWindow << line; });
    TDataExchange::ConnectInProcess(second.End(), windowEnd);
    log.Take();

    second.Run([&] { ok = second.End().ActivateLinkServer(0, kCookie, &error); });
    EXPECT_FALSE(ok) << "an end in process does not listen";
    second.Run([&] { EXPECT_EQ(second.End().ServerPort(), 0); });
    windowEnd.StartClient(engine.Port(), [] { return std::optional<QByteArray>(kCookie); });
    EXPECT_EQ(windowEnd.ConnectAttempts(), 0) << "an end in process does not connect";
    TDataExchange stranger(TLinkMode::Window);
    QStringList atStranger;
    stranger.SetEngineMessageHandler([&](const QString& line) { atStranger << line; });
    TDataExchange::ConnectInProcess(second.End(), stranger);
    EXPECT_EQ(log.Take().size(), 3) << "each refusal is said";

    windowEnd.SendToEngine(QStringLiteral("Echo=still in process\r\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !atWindow.isEmpty(); }));
    EXPECT_EQ(atWindow, QStringList{"Echoed=still in process"});
    EXPECT_TRUE(atStranger.isEmpty());
    EXPECT_EQ(engine.ConnectionCount(), 0);
}

TEST(LinkCookie, CreatedPrivateAndReadBack)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QString::fromLatin1(linkauth::kCookieFileName));
    QString error;
    const auto cookie = linkauth::CreateLinkCookie(path, &error);
    ASSERT_TRUE(cookie) << error.toStdString();
    EXPECT_EQ(cookie->size(), linkauth::kCookieSize);
    EXPECT_EQ(QFile(path).permissions(),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup);
    EXPECT_EQ(linkauth::ReadLinkCookie(path), cookie);

    const auto next = linkauth::CreateLinkCookie(path);
    ASSERT_TRUE(next);
    EXPECT_NE(*next, *cookie) << "every start makes a new cookie";

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("short");
    file.close();
    EXPECT_FALSE(linkauth::ReadLinkCookie(path, &error));
    EXPECT_FALSE(linkauth::ReadLinkCookie(dir.filePath("missing")));
    EXPECT_FALSE(linkauth::CreateLinkCookie(dir.filePath("no/such/folder/cookie")));
}

} // namespace
} // namespace tarvo::link
