// Supervision of objects second by second, the internal events, the connection sweeps,
// device-information bookkeeping, and the start and stop of a whole engine.
#include "engine/MainDM.h"
#include "engine/MessageProcessing.h"

#include "tests/support/DeviceEncoder.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Stations.h"

#include <QDir>
#include <QNetworkDatagram>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <ctime>
#include <limits>

namespace tarvo::engine {
namespace {

using link::TInternalEvent;
using link::TMessageReceivingSettings;
using testsupport::TEngineFixture;

codec::TMyMessage Gprs(const std::string& id, std::int32_t pingSeconds = 0)
{
    codec::TMyMessage m;
    m.ObjectID = id;
    m.Channel = codec::kChannelGPRS;
    m.IP = "10.0.0.1";
    m.Qualifier = "1";
    m.EventCode = "130";
    m.Group = "01";
    m.Zone = "001";
    if (pingSeconds != 0) {
        m.IsPing = true;
        m.EventCode = "760";
        m.GPRSPingInterval = pingSeconds;
    }
    return m;
}

class SupervisionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixture.ManualClock = true;
        QString error;
        ASSERT_TRUE(fixture.Create().StartEngine(&error)) << error.toStdString();
    }

    TMainDataModule& engine() { return fixture.Engine(); }

    void Process(const codec::TMyMessage& message)
    {
        engine().QueueMessage(message);
        engine().Processor().ProcessQueue();
    }

    // One tick of the per-second pass, one second later.
    void Tick(int times = 1)
    {
        for (int i = 0; i < times; ++i) {
            fixture.Advance(1000);
            engine().CheckTimeoutTimerTimer();
        }
    }

    // The event codes of the event-memo lines since the last call ("E350" ...).
    QStringList Events()
    {
        const QStringList codes = fixture.Lines.MemoCodes(m_seen);
        m_seen = static_cast<int>(fixture.Lines.Memo().size());
        return codes;
    }

    TEngineFixture fixture;
    int m_seen = 0;
};

TEST_F(SupervisionTest, AGprsObjectFallingSilentIsLost)
{
    Process(Gprs("100", 60));
    codec::TMyObject& object = *engine().Objects().Find("100");
    EXPECT_EQ(object.Countdown, 80) << "M x interval + E";
    Events();
    Tick(79);
    EXPECT_TRUE(Events().isEmpty());
    EXPECT_EQ(object.State, codec::kStateGPRS);
    Tick();
    EXPECT_EQ(Events(), QStringList{"E350"}) << "connection trouble: no GSM path";
    EXPECT_EQ(object.State, codec::kStateLost);
    Tick(100);
    EXPECT_TRUE(Events().isEmpty()) << "a lost object is not timed out again";
}

// With no forwarding path on, events are acknowledged and shown but kept for nobody: the
// log says so at the first, then at most once an hour while they come, with how many came
// since; pings are no events, and a path switched on ends it.
TEST_F(SupervisionTest, EventsThatNoPathKeepsAreSaidAtTheFirstThenHourly)
{
    testsupport::TLogCapture log("tarvo.engine");
    const QString first = "no forwarding path is on: an event was acknowledged and shown, but not kept for the "
                          "monitoring software; said again at most once an hour while events come";
    Process(Gprs("100", 60));
    EXPECT_TRUE(log.Take().isEmpty()) << "a ping is not forwarded anyway";
    Process(Gprs("100"));
    EXPECT_EQ(log.Take(), QStringList{first});
    Process(Gprs("100"));
    fixture.Advance(TEventsNotKept::kIntervalMs - 1);
    Process(Gprs("100"));
    EXPECT_TRUE(log.Take().isEmpty());
    fixture.Advance(1);
    Process(Gprs("100"));
    EXPECT_EQ(log.Take(), QStringList{"no forwarding path is on: 3 more events were acknowledged and shown, but not "
                                      "kept for the monitoring software"});
    fixture.Advance(TEventsNotKept::kIntervalMs);
    Process(Gprs("100"));
    EXPECT_EQ(log.Take(), QStringList{"no forwarding path is on: 1 more event was acknowledged and shown, but not "
                                      "kept for the monitoring software"});

    engine().Settings().ExternalTCP.Reconnect = true; // wanted, though no station is there
    fixture.Advance(TEventsNotKept::kIntervalMs);
    Process(Gprs("100"));
    EXPECT_TRUE(log.Take().isEmpty()) << "the line waits in the TCP buffer";
    EXPECT_EQ(engine().Forwarder().TcpBuffer().Count(), 1u);
}

TEST_F(SupervisionTest, RecoveryNeedsTheCountWithinThePeriod)
{
    Process(Gprs("101", 60));
    codec::TMyObject& object = *engine().Objects().Find("101");
    Tick(80);
    Events();
    ASSERT_EQ(object.State, codec::kStateLost);

    Process(Gprs("101"));
    fixture.Advance(81 * 1000); // longer than the expected period of 80 s: starts again
    Process(Gprs("101"));
    EXPECT_EQ(object.State, codec::kStateLost);
    EXPECT_EQ(object.GPRSRecoveryPings, 1);
    fixture.Advance(30 * 1000);
    Process(Gprs("101"));
    EXPECT_EQ(object.State, codec::kStateGPRS);
    EXPECT_EQ(Events(), (QStringList{"E130", "E130", "R350", "E130"})) << "the restore comes before its message";
}

TEST_F(SupervisionTest, RecoveryCountsOnTheMonotonicClockAcrossAClockChange)
{
    Process(Gprs("102", 60));
    codec::TMyObject& object = *engine().Objects().Find("102");
    Tick(80);
    ASSERT_EQ(object.State, codec::kStateLost);
    Process(Gprs("102"));
    // The local clock goes back an hour (end of daylight saving) while 10 s pass.
    std::int64_t mono = engine().Processor().MonotonicMs() + 10000;
    const QDateTime wall = fixture.Now().addSecs(-3600);
    engine().Processor().SetClock([wall] { return wall; }, [&mono] { return mono; });
    Process(Gprs("102"));
    EXPECT_EQ(object.State, codec::kStateGPRS) << "10 s apart, whatever the wall clock says";
}

TEST_F(SupervisionTest, FallbackToGsmAndBack)
{
    engine().SetGSMFallback([] { return true; });
    Process(Gprs("103", 60));
    codec::TMyObject& object = *engine().Objects().Find("103");
    object.HasGSM = true;
    object.GSMPingInterval = 600;
    Events();
    Tick(80);
    EXPECT_EQ(object.State, codec::kStateGSM);
    EXPECT_EQ(object.Countdown, 20) << "only F seconds for the first SMS";
    EXPECT_EQ(Events(), QStringList{"E762"});
    Process(Gprs("103"));
    fixture.Advance(5000);
    Process(Gprs("103"));
    EXPECT_EQ(object.State, codec::kStateGPRS);
    EXPECT_EQ(Events(), (QStringList{"E130", "R762", "E130"}));
}

// Settings of any size give a countdown within its 32 bits: a period too long to hold is
// the longest one, never a short or negative one that loses the object at once; a period
// that comes out negative is over at the next pass, however negative it is.
TEST_F(SupervisionTest, ExtremeSettingsGiveTheLongestPeriodNeverAShortOne)
{
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    const struct {
        const char* what;
        std::int32_t multiplier;
        std::int32_t error;
        std::int32_t interval; // the object's GPRS interval: 0 unknown (GPRSLastSignal 120 stands in)
        std::int32_t countdown;
        bool lost; // at the next pass
    } cases[] = {
        {"the defaults", 1, 20, 60, 80, false},
        {"a huge multiplier", kMax, 0, 60, kMax, false},
        {"a huge multiplier and error", kMax, kMax, 60, kMax, false},
        {"a huge error", 1, kMax, 60, kMax, false},
        {"a huge multiplier of an unknown interval", kMax, 20, 0, kMax, false},
        {"a long interval and a large multiplier", 1 << 20, 0, 40940, kMax, false},
        {"a zero multiplier", 0, 20, 60, 20, false},
        {"a huge negative multiplier", kMin, 0, 60, kMin, true},
        {"a huge negative error", 1, kMin, 60, kMin + 60, true},
        {"both huge and negative", kMin, kMin, 60, kMin, true},
        {"a huge multiplier and a huge negative error", kMax, kMin, 60, kMax, false},
    };
    TMessageReceivingSettings& mr = engine().Settings().MessageReceiving;
    int id = 300;
    for (const auto& c : cases) {
        const std::string objectId = std::to_string(++id);
        mr.PingTimeMultiplier = c.multiplier;
        mr.PingTimeError = c.error;
        Process(Gprs(objectId, c.interval == 0 ? 60 : c.interval)); // a device's ping
        codec::TMyObject& object = *engine().Objects().Find(objectId);
        if (c.interval == 0) {
            object.GPRSPingInterval = 0;
            Process(Gprs(objectId)); // an event restarts the countdown
        }
        EXPECT_EQ(object.Countdown, c.countdown) << c.what;
        Events();
        Tick(3);
        EXPECT_EQ(object.State, c.lost ? codec::kStateLost : codec::kStateGPRS) << c.what;
        EXPECT_EQ(Events(), c.lost ? QStringList{"E350"} : QStringList()) << c.what;
        engine().Objects().RemoveObject(objectId);
    }
}

// The same for GSM: the full period of a forced timeout, and a countdown of the error
// alone after a GPRS timeout, at either end of the range.
TEST_F(SupervisionTest, ExtremeGsmSettingsKeepTheirCountdownInRange)
{
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    engine().SetGSMFallback([] { return true; });
    TMessageReceivingSettings& mr = engine().Settings().MessageReceiving;

    mr.GSMPingTimeMultiplier = kMax;
    Process(Gprs("320", 60));
    codec::TMyMessage sms = Gprs("320");
    sms.Channel = codec::kChannelGSM;
    sms.IP.clear();
    sms.PhoneNumber = "+37060000000";
    Process(sms); // an SMS in state 1: a forced timeout with the full GSM period
    codec::TMyObject& forced = *engine().Objects().Find("320");
    EXPECT_EQ(forced.State, codec::kStateGSM);
    EXPECT_EQ(forced.Countdown, kMax);
    Tick(3);
    EXPECT_EQ(forced.State, codec::kStateGSM) << "a very long time, not lost";

    mr.GSMPingTimeError = kMin;
    Process(Gprs("321", 60));
    codec::TMyObject& fallen = *engine().Objects().Find("321");
    fallen.HasGSM = true;
    Tick(80);
    ASSERT_EQ(fallen.State, codec::kStateGSM);
    EXPECT_EQ(fallen.Countdown, kMin) << "only the error for the first SMS";
    Events();
    Tick(); // counts down from the smallest value without leaving the range
    EXPECT_EQ(fallen.State, codec::kStateLost);
    EXPECT_EQ(Events(), QStringList{"E350"});
}

// A recovery count at its largest value takes one more message without wrapping.
TEST_F(SupervisionTest, RecoveryCountsStopAtTheirLargestValue)
{
    engine().Settings().MessageReceiving.GPRSRecoveryCount = std::numeric_limits<std::int32_t>::max();
    Process(Gprs("330", 60));
    codec::TMyObject& object = *engine().Objects().Find("330");
    Tick(80);
    ASSERT_EQ(object.State, codec::kStateLost);
    Process(Gprs("330"));
    object.GPRSRecoveryPings = std::numeric_limits<std::int32_t>::max(); // as if counted that far
    Process(Gprs("330"));
    EXPECT_EQ(object.State, codec::kStateGPRS) << "the largest count reaches the largest setting";
}

TEST_F(SupervisionTest, ConfigurationModeSuspendsSupervision)
{
    Process(Gprs("104", 60));
    codec::TMyObject& object = *engine().Objects().Find("104");
    Events();
    engine().SetObjectChannel("104", codec::kStateConfigMode);
    EXPECT_EQ(object.State, codec::kStateConfigMode);
    EXPECT_EQ(Events(), QStringList{"E627"});
    Tick(500);
    EXPECT_EQ(object.State, codec::kStateConfigMode);
    EXPECT_TRUE(Events().isEmpty());
    engine().SetObjectChannel("104", codec::kStateGPRS);
    EXPECT_EQ(object.State, codec::kStateGPRS);
    EXPECT_EQ(object.Countdown, 80);
    engine().SetObjectChannel("unknown", codec::kStateGPRS); // changes nothing
}

TEST_F(SupervisionTest, EventsFollowTheirSwitchesAndCodes)
{
    TMessageReceivingSettings& mr = engine().Settings().MessageReceiving;
    mr.EventCode(TInternalEvent::ConnectionTrouble) = "E35101002";
    Process(Gprs("105", 60));
    Process(Gprs("106", 60));
    Events();
    Tick(80);
    const QStringList memo = fixture.Lines.Memo();
    EXPECT_TRUE(memo.last().endsWith("Event code: 351 Group: 01 Zone: 002")) << memo.last().toStdString();
    Events();

    mr.Enabled(TInternalEvent::ConnectionRestore) = false;
    Process(Gprs("105"));
    Process(Gprs("105"));
    EXPECT_EQ(engine().Objects().Find("105")->State, codec::kStateGPRS) << "the transition happens all the same";
    EXPECT_EQ(Events(), (QStringList{"E130", "E130"})) << "but its event is not raised";

    // Receiver events carry the receiver's own object number.
    engine().Settings().Identifiers.ObjectNr = "12";
    engine().RaiseReceiverEvent(kEventGSMmodemDisconnected);
    EXPECT_TRUE(fixture.Lines.Memo().last().contains(" - Object: 000C Clasificator: E Event code: 000"));
    engine().Settings().Identifiers.ObjectNr = "x";
    engine().RaiseReceiverEvent(kEventGSMmodemConnected);
    EXPECT_TRUE(fixture.Lines.Memo().last().contains(" - Object: 0000 Clasificator: R"));
    mr.Enabled(TInternalEvent::GSMmodemOnline) = false;
    const auto before = fixture.Lines.Memo().size();
    engine().RaiseReceiverEvent(kEventGSMmodemOnline);
    EXPECT_EQ(fixture.Lines.Memo().size(), before);
}

TEST_F(SupervisionTest, DeviceInformationIsAskedAtMostThreeTimesPerDevice)
{
    QStringList queries;
    engine().SetDeviceInfoQuery([&](const std::string& id) { queries << QString::fromStdString(id); });
    Process(Gprs("171"));
    codec::TMyObject& object = *engine().Objects().Find("171");
    for (int i = 0; i < 5; ++i)
        engine().RequestDeviceInfo("171", 0x1234);
    EXPECT_EQ(queries, (QStringList{"171", "171", "171"}));
    EXPECT_EQ(object.DeviceID, 0x1234);

    engine().RequestDeviceInfo("171", 0x5678); // another device: a new series
    EXPECT_EQ(queries.size(), 4);
    engine().SetDeviceVersion("171", "2.10");
    engine().SetDeviceIMEI("171", "356938035643809");
    engine().RequestDeviceInfo("171", 0x5678);
    EXPECT_EQ(queries.size(), 4) << "a stored version ends the series";
    EXPECT_EQ(object.DeviceID, 0x5678) << "the reply does not replace the id its series belongs to";
    EXPECT_EQ(object.DeviceIMEI, "356938035643809");

    engine().ForgetDeviceIMEI("171");
    EXPECT_TRUE(object.DeviceIMEI.empty());
    EXPECT_EQ(object.InfoRequests, 0);
    engine().RequestDeviceInfo("171", 0x5678);
    EXPECT_EQ(queries.size(), 5);

    engine().RequestDeviceInfo("171", 0);
    EXPECT_TRUE(object.DeviceVer.empty());
    EXPECT_EQ(object.DeviceID, 0);
    engine().RequestDeviceInfo("unknown", 1);
    EXPECT_EQ(queries.size(), 5);
}

TEST(EngineSweeps, HourlySweepAndSilentConnections)
{
    TEngineFixture fixture;
    fixture.ManualClock = true;
    const quint16 port = testsupport::FreePort();
    fixture.PresetListeners(port);
    ASSERT_TRUE(fixture.Create().StartEngine());
    TMainDataModule& engine = fixture.Engine();
    const auto connect = [&](std::uint16_t account) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(socket->waitForConnected(2000));
        const auto frame = testsupport::P3EventFrame(account, 1, 0x760, 6);
        socket->write(reinterpret_cast<const char*>(frame.data()), static_cast<qint64>(frame.size()));
        EXPECT_TRUE(QTest::qWaitFor([&] {
            engine.Processor().ProcessQueue();
            const codec::TMyObject* object = engine.Objects().Find(std::to_string(account));
            return object && object->Connection != codec::kNoConnection;
        }));
        return socket;
    };
    auto quiet = connect(201);
    auto configuring = connect(202);
    engine.SetObjectChannel("202", codec::kStateConfigMode);
    fixture.Advance(TMainDataModule::kSweepIntervalMs - 1000);
    engine.DisconnectInactiveConnectionsTmrTimer();
    EXPECT_EQ(engine.Listeners().ConnectionCount(), 2u) << "not yet an hour";
    fixture.Advance(1000);
    engine.DisconnectInactiveConnectionsTmrTimer();
    EXPECT_EQ(engine.Listeners().ConnectionCount(), 1u) << "the silent one goes; configuration stays";
    EXPECT_NE(engine.Objects().Find("202")->Connection, codec::kNoConnection);
    fixture.Advance(5 * TMainDataModule::kSweepIntervalMs); // a stalled schedule still sweeps
    engine.DisconnectInactiveConnectionsTmrTimer();
    EXPECT_EQ(engine.Listeners().ConnectionCount(), 1u);

    // With CloseConnections on, a GPRS object silent for interval + 10 s loses its connection.
    auto pinging = connect(203);
    engine.Settings().MessageReceiving.CloseConnections = true;
    fixture.Advance(69 * 1000);
    engine.CheckTimeoutTimerTimer();
    EXPECT_NE(engine.Objects().Find("203")->Connection, codec::kNoConnection);
    fixture.Advance(1000);
    engine.CheckTimeoutTimerTimer();
    EXPECT_EQ(engine.Objects().Find("203")->Connection, codec::kNoConnection);
    EXPECT_NE(engine.Objects().Find("202")->Connection, codec::kNoConnection)
        << "configuration mode keeps its connection";
}

// A whole engine from its settings: devices report on `port`, events go to the TCP
// station `tcp`.
class EngineLife : public ::testing::Test {
protected:
    EngineLife()
    {
        fixture.PresetListeners(port);
        fixture.PresetForwardingTcp(tcp.Port());
    }

    TEngineFixture fixture;
    testsupport::TTcpStation tcp;
    const quint16 port = testsupport::FreePort();
};

// Also a serial forwarding port (a pty); a report comes out on both; stopped and started
// again on the same folder.
TEST_F(EngineLife, StartsAndStopsCleanlyTwice)
{
    testsupport::TSerialStation serial;
    fixture.Preset("\\Software\\Ostrel\\External COM port", [&](platform::TRegistry& r) {
        r.WriteBool("Started", true);
        r.WriteString("Port", QString::fromStdString(serial.PortName()));
        r.WriteString("Baud rate", "9600");
        r.WriteString("Flow control", "None");
        r.WriteInteger("Hearbit interval", 0);
    });
    QUdpSocket device;
    ASSERT_TRUE(device.bind(QHostAddress::LocalHost, 0));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        TMainDataModule& engine = fixture.Create();
        QString error;
        ASSERT_TRUE(engine.StartEngine(&error)) << error.toStdString();
        EXPECT_TRUE(engine.StartEngine()) << "a second start does nothing";
        EXPECT_TRUE(engine.Forwarder().ExternalCOMIsOpen());
        ASSERT_TRUE(QTest::qWaitFor([&] { return engine.Forwarder().ExternalTCPIsConnected(); }));
        const auto frame = testsupport::P3EventFrame(static_cast<std::uint16_t>(300 + round), 1, 0x130, 1);
        device.writeDatagram(reinterpret_cast<const char*>(frame.data()), static_cast<qint64>(frame.size()),
                             QHostAddress::LocalHost, port);
        ASSERT_TRUE(QTest::qWaitFor([&] { return device.hasPendingDatagrams(); }));
        device.receiveDatagram();
        ASSERT_TRUE(QTest::qWaitFor([&] { return tcp.LineCount() == static_cast<std::size_t>(round + 1); }));
        ASSERT_TRUE(QTest::qWaitFor([&] { return serial.LineCount() == static_cast<std::size_t>(round + 1); }));
        EXPECT_EQ(tcp.Lines().back().substr(7, 4), round == 0 ? "012C" : "012D");
        engine.StopEngine();
        EXPECT_FALSE(engine.TCPServersActive());
        EXPECT_FALSE(engine.Forwarder().ExternalCOMIsOpen());
        fixture.Destroy();
    }
}

TEST_F(EngineLife, AFailedStartLeavesNothingRunning)
{
    ASSERT_TRUE(QDir(fixture.Dir.path()).mkdir("DB.db")); // the object table cannot be opened
    QString error;
    TMainDataModule& engine = fixture.Create();
    EXPECT_FALSE(engine.StartEngine(&error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(engine.TCPServersActive());
    EXPECT_FALSE(engine.UDPServersActive());
    EXPECT_FALSE(engine.Running());
    QTest::qWait(300);
    EXPECT_EQ(tcp.Connections(), 0) << "forwarding never started";
}

// A table found damaged by a running engine stops no report: each is acknowledged and
// forwarded, the damage is logged once, not for every statement, and the next start sets
// the table aside and recovers its rows.
TEST_F(EngineLife, ATableDamagedWhileRunningStopsNoReport)
{
    QUdpSocket device;
    ASSERT_TRUE(device.bind(QHostAddress::LocalHost, 0));
    TMainDataModule& engine = fixture.Create();
    ASSERT_TRUE(engine.StartEngine());
    ASSERT_TRUE(testsupport::ReportEventOverUdp(device, port, 0x0101));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tcp.LineCount() == 1; }));

    // Another hand breaks the table's schema: every statement of the engine now meets a
    // malformed database.
    const QString path = fixture.Dir.filePath("DB.db");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "breaker");
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec("PRAGMA schema_version"));
        ASSERT_TRUE(q.next());
        const int version = q.value(0).toInt();
        ASSERT_TRUE(q.exec("PRAGMA writable_schema=ON"));
        ASSERT_TRUE(q.exec("UPDATE sqlite_master SET sql = 'CREATE INDEX DB_ObjectID ON' WHERE name = 'DB_ObjectID'"));
        ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA schema_version=%1").arg(version + 1)));
    }
    QSqlDatabase::removeDatabase("breaker");

    {
        testsupport::TLogCapture log("tarvo.objects");
        for (const std::uint16_t account : {0x0102, 0x0103, 0x0104})
            ASSERT_TRUE(testsupport::ReportEventOverUdp(device, port, account)) << "acknowledged";
        ASSERT_TRUE(QTest::qWaitFor([&] { return tcp.LineCount() == 4; })) << "and forwarded";
        EXPECT_EQ(engine.Objects().Count(), 4u);
        ASSERT_EQ(log.Messages().size(), 1) << log.Messages().join('\n').toStdString();
        EXPECT_TRUE(log.Messages()[0].startsWith(QStringLiteral("the object table %1 is damaged (malformed").arg(path)))
            << log.Messages()[0].toStdString();
    }
    engine.StopEngine();
    fixture.Destroy();

    QString error;
    TMainDataModule& again = fixture.Create();
    ASSERT_TRUE(again.StartEngine(&error)) << error.toStdString();
    EXPECT_TRUE(again.ObjectTableNotice().contains("partly recovered")) << again.ObjectTableNotice().toStdString();
    EXPECT_NE(again.Objects().Find("257"), nullptr) << "the object stored before the damage";
}

// The memo's time stamp is kept for the second it shows: it must never show another
// second's or another day's text, and midnight itself shows the date alone.
TEST(MemoDateTime, ShowsTheSecondItIsGiven)
{
    const QLocale locale = QLocale::system();
    const auto fresh = [&](const QDateTime& t) {
        QString text = locale.toString(t.date(), QLocale::ShortFormat);
        if (t.time() != QTime(0, 0))
            text += QLatin1Char(' ') + locale.toString(t.time(), QLocale::LongFormat);
        return text;
    };
    const QDate day(2026, 3, 29);
    const QDateTime times[] = {
        QDateTime(day, QTime(12, 0, 1, 100)), QDateTime(day, QTime(12, 0, 1, 900)), // one second, twice
        QDateTime(day, QTime(12, 0, 2, 0)),   QDateTime(day.addDays(1), QTime(12, 0, 2, 0)),
        QDateTime(day, QTime(0, 0)),          QDateTime(day, QTime(0, 0, 0, 500)),
        QDateTime(day, QTime(0, 0)),          QDateTime(day, QTime(23, 59, 59, 999)),
    };
    for (const QDateTime& t : times)
        EXPECT_EQ(MemoDateTime(t), fresh(t)) << t.toString(Qt::ISODateWithMs).toStdString();
    EXPECT_FALSE(MemoDateTime(QDateTime(day, QTime(0, 0))).contains(QLatin1Char(':')));
}

// The engine's own clock reads the local wall-clock time, in a zone far from UTC too.
TEST(EngineClock, ReadsLocalTime)
{
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "Asia/Kathmandu"); // +05:45: a wrong offset cannot hide in whole hours
    ::tzset();
    {
        TEngineFixture fixture;
        ASSERT_TRUE(fixture.Create().StartEngine());
        for (int i = 0; i < 2; ++i) { // a fresh reading, then one from the minute's offset
            const double engine = ToDateTime(fixture.Engine().Processor().Now());
            const double wall = ToDateTime(QDateTime::currentDateTime());
            EXPECT_NEAR(engine, wall, 2.0 / 86400) << "local times, in days";
        }
    }
    if (zone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", zone);
    ::tzset();
}

} // namespace
} // namespace tarvo::engine
