// GPRS programming over a device's own TCP connection: the engine binds the connection of
// an object, runs the exchange with a simulated module on 127.0.0.1, tells how it ended,
// and reads the connection as frames again, so the device's events still reach the
// monitoring software before and after.
#include "engine/MainDM.h"

#include "tests/support/DeviceEncoder.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SimulatedModule.h"
#include "tests/support/Stations.h"

#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <optional>

namespace tarvo::engine {
namespace {

using testsupport::TSimulatedModule;

// Builds one text frame of the exchange: a start byte, then the serial after "17", the password
// after "02" and the command after "98", each ended by a newline, and the frame closed by "\r\n".
// For example, Frame("SN1001", "Secret77", "OK") gives "\x02" "17SN1001\n02Secret77\n98OK\n\r\n".
std::string Frame(const std::string& serial, const std::string& password, const std::string& command)
{
    // The start byte and "17" are separate literals because a hex escape takes in every hex digit
    // after it, so "\x0217" would be read as a single escape.
    return "\x02" "17" + serial + "\n02" + password + "\n98" + command + "\n\r\n";
}

// The record the engine writes to the module. The module keeps it without its closing "\r\n",
// which is why the first test compares against kRecord minus its last 2 characters.
const std::string kRecord = "\x02" "00\n04apn.example\n17\n\r\n";

// The three frames handed to the engine, in this order: the PROGRAM request, the record, and the
// OK. The OK reaches the module only when the module answers with a record of its own.
codec::TProgrammingFrames Frames(const std::string& serial = "SN1001", const std::string& password = "Secret77")
{
    return {Frame(serial, password, "PROGRAM"), kRecord, Frame(serial, password, "OK")};
}

// What the engine's callback reported at the end of an exchange. Record is non-empty only for the
// Record result.
struct TEnd {
    codec::TProgrammingResult Result;
    std::string Record;
};

class ProgrammingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets a free port, so the listeners and the simulated modules meet there and
        // not on a fixed port.
        port = testsupport::FreePort();
        fixture.PresetListeners(port);
        fixture.PresetForwardingTcp(station.Port());
        QString error;
        ASSERT_TRUE(fixture.Create().StartEngine(&error)) << error.toStdString();
        // Forwarded counts lines at the station, so no test may start before the forwarder's TCP
        // link to the station is up.
        ASSERT_TRUE(QTest::qWaitFor([&] { return engine().Forwarder().ExternalTCPIsConnected(); }));
    }

    TMainDataModule& engine() { return fixture.Engine(); }

    // An event from the module reaches the station.
    bool Forwarded(TSimulatedModule& module)
    {
        // Waiting for exactly before + 1 lines shows that this one event was forwarded as one
        // line, and not lost or doubled.
        const std::size_t before = station.LineCount();
        module.ReportEvent(0x130);
        return QTest::qWaitFor([&] { return station.LineCount() == before + 1; });
    }

    // Binds the object's connection; the end of the exchange lands in `end`.
    bool Bind(std::uint16_t account, codec::TProgrammingFrames frames = Frames())
    {
        // Clearing the result first keeps an earlier case's end from satisfying the next wait on
        // end.has_value().
        end.reset();
        return engine().BindProgrammingConnection(std::to_string(account), std::move(frames),
                                                  [this](codec::TProgrammingResult result, const std::string& record) {
                                                      end = TEnd{result, record};
                                                  });
    }

    testsupport::TEngineFixture fixture;
    testsupport::TTcpStation station;
    quint16 port = 0;
    // Set only by the callback. It stays empty while an exchange runs, or when the exchange ended
    // through EndProgramming.
    std::optional<TEnd> end;
};

TEST_F(ProgrammingTest, TheExchangeEndsAsTheModuleAnswersAndFramesAreReadAgain)
{
    using TAnswer = TSimulatedModule::TRecordAnswer;
    // received lists the frames in the order the module got them. A wrong password stops after
    // PROGRAM, an error or a rejected record stops after the record, and only an accepted own
    // record also draws the OK.
    const struct {
        const char* what;
        TAnswer answer;
        const char* password;
        codec::TProgrammingResult result;
        std::vector<std::string> received; // by the module
        const char* ownRecord = nullptr;   // the module's record, when not its usual one
    } cases[] = {
        {"OK", TAnswer::Ok, "Secret77", codec::TProgrammingResult::Written, {"PROGRAM", "record"}},
        {"its own record", TAnswer::Record, "Secret77", codec::TProgrammingResult::Record, {"PROGRAM", "record", "OK"}},
        {"an error answer to the record", TAnswer::Error, "Secret77", codec::TProgrammingResult::Rejected,
         {"PROGRAM", "record"}},
        {"a wrong password", TAnswer::Ok, "Wrong99", codec::TProgrammingResult::Refused, {"PROGRAM"}},
        {"dropped", TAnswer::Drop, "Secret77", codec::TProgrammingResult::Dropped, {"PROGRAM", "record"}},
        {"a record of another serial number", TAnswer::Record, "Secret77", codec::TProgrammingResult::Rejected,
         {"PROGRAM", "record"}, "\x02" "00V9.9\n17SN9999\n\r\n"},
        {"a record without a serial number", TAnswer::Record, "Secret77", codec::TProgrammingResult::Rejected,
         {"PROGRAM", "record"}, "\x02" "00V9.9\n04apn\n\r\n"},
    };
    // The account is incremented before each case, so the cases use objects 0x0C2 to 0x0C8, and no
    // case finds the connection or binding of the one before it.
    std::uint16_t account = 0x0C1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TLogCapture log("tarvo");
        TSimulatedModule module(port, ++account);
        module.RecordAnswer = c.answer;
        if (c.ownRecord)
            module.OwnRecord = c.ownRecord;
        ASSERT_TRUE(module.Connect());
        ASSERT_TRUE(Forwarded(module)) << "an event before";
        // Bind needs the engine to hold the object's TCP connection, keyed by the decimal account,
        // for example "194" for 0x0C2.
        ASSERT_TRUE(QTest::qWaitFor([&] { return engine().HoldsDeviceConnection(std::to_string(account)); }));

        ASSERT_TRUE(Bind(account, Frames("SN1001", c.password)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return end.has_value(); }));
        EXPECT_EQ(end->Result, c.result);
        // The module may get its last frame after the callback has fired, so the test waits for
        // the count before comparing contents.
        EXPECT_TRUE(QTest::qWaitFor([&] { return module.Received.size() >= c.received.size(); }));
        EXPECT_EQ(module.Received, c.received);
        if (c.result != codec::TProgrammingResult::Refused) {
            // Every result but Refused got past the password, so the record was written whole even
            // when the module then rejected or dropped.
            EXPECT_EQ(module.Record, kRecord.substr(0, kRecord.size() - 2)) << "the record as written";
        }
        if (c.result == codec::TProgrammingResult::Record) {
            // The module's usual record with serial SN1001 matches the serial in Frames, so it is
            // handed on. A record with another serial or with no serial gives Rejected and an
            // empty record.
            EXPECT_EQ(end->Record, "\x02" "00V2.0\n17SN1001\n");
        } else {
            EXPECT_TRUE(end->Record.empty()) << "no record handed on";
        }
        EXPECT_FALSE(engine().Listeners().IsProgrammingConnected()) << "the binding ended with the exchange";

        // Only a drop closes the connection. The module must reconnect before its event can be
        // forwarded again.
        if (c.result == codec::TProgrammingResult::Dropped) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return !module.Connected(); }));
            ASSERT_TRUE(module.Connect());
        }
        EXPECT_TRUE(Forwarded(module)) << "an event after";
        // The event sent after the end must be read as a frame and not taken as part of the
        // exchange. Nothing more may reach the module, not even an acknowledgement after an error.
        EXPECT_EQ(module.Received, c.received) << "nothing sent after the end, no acknowledgement of an error";
        // The log names the object as the grid does, 4 hexadecimal digits.
        const QString shown = "object " + QString::number(account, 16).toUpper().rightJustified(4, '0') + " ";
        // For 0x0C2 the log must show "object 00C2 ": uppercase hex padded to 4 digits. The
        // decimal form "object 194 " must never appear.
        const QString decimal = "object " + QString::number(account) + " ";
        const QStringList lines = log.Messages();
        EXPECT_FALSE(lines.filter(shown + "over its connection").isEmpty()) << shown.toStdString();
        EXPECT_FALSE(lines.filter(shown + "at 127.0.0.1 ended").isEmpty()) << shown.toStdString();
        for (const QString& line : lines) {
            EXPECT_FALSE(line.contains(c.password)) << line.toStdString();
            EXPECT_FALSE(line.contains(decimal)) << line.toStdString();
        }
    }
}

TEST_F(ProgrammingTest, AnswersInPiecesAndAFrameRightAfterTheLast)
{
    QTcpSocket module;
    module.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(module.waitForConnected(5000));
    // A binary event frame from object 0x0D1 over a raw socket, so the test controls how the
    // answers are split into pieces.
    const auto report = testsupport::P3EventFrame(0x0D1, 1, 0x130, 1);
    const QByteArray event(reinterpret_cast<const char*>(report.data()), static_cast<qsizetype>(report.size()));
    module.write(event);
    ASSERT_TRUE(QTest::qWaitFor([&] { return station.LineCount() == 1u; }));
    ASSERT_TRUE(Bind(0x0D1));
    QByteArray received;
    // Gathers everything the engine sent so far until the text appears, because a frame can arrive
    // in several reads.
    const auto receive = [&](const char* text) {
        return QTest::qWaitFor([&] {
            received += module.readAll();
            return received.contains(text);
        });
    };
    ASSERT_TRUE(receive("98PROGRAM"));

    // "READY" a byte at a time, then "OK" and an event in one piece.
    for (const char c : std::string("\r\n\x02" "17SN1001\r\n98READY\r\n\r\n")) {
        // One byte per write, each flushed, so the engine must rebuild the READY answer from
        // pieces. The answer uses "\r\n" line ends and starts with a leading "\r\n".
        module.write(&c, 1);
        ASSERT_TRUE(module.waitForBytesWritten(5000));
    }
    ASSERT_TRUE(receive("04apn.example"));
    // READY alone does not end the exchange. The engine then sends the record and waits for the
    // next answer.
    EXPECT_FALSE(end);
    // The event right after OK arrives in the same read. The engine must end the exchange on OK
    // and read the rest as a frame, which gives the second station line.
    module.write(QByteArray("\x02" "17SN1001\n98OK\n\r\n") + event);
    ASSERT_TRUE(QTest::qWaitFor([&] { return end.has_value(); }));
    EXPECT_EQ(end->Result, codec::TProgrammingResult::Written);
    EXPECT_TRUE(QTest::qWaitFor([&] { return station.LineCount() == 2u; })) << "the event after the answer";
}

TEST_F(ProgrammingTest, UnansweredOrTooLongTheConnectionReadsFramesAgain)
{
    TSimulatedModule silent(port, 0x0E1);
    silent.RecordAnswer = TSimulatedModule::TRecordAnswer::Silence;
    ASSERT_TRUE(silent.Connect());
    ASSERT_TRUE(Forwarded(silent));
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine().HoldsDeviceConnection("225"); }));
    ASSERT_TRUE(Bind(0x0E1));
    // The silent module has the PROGRAM request and the record, and it never answers, so the
    // binding stays open.
    ASSERT_TRUE(QTest::qWaitFor([&] { return silent.Received.size() == 2; }));
    EXPECT_TRUE(engine().Listeners().IsProgrammingConnected());
    // Ending from outside must free the connection for frames at once, and it must not fire the
    // callback.
    engine().EndProgramming(); // the programmer's wait ran out
    EXPECT_FALSE(engine().Listeners().IsProgrammingConnected());
    EXPECT_TRUE(Forwarded(silent));
    EXPECT_FALSE(end) << "an end the programmer chose is not told back";

    QTcpSocket chatty;
    chatty.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(chatty.waitForConnected(5000));
    const auto report = testsupport::P3EventFrame(0x0E2, 1, 0x130, 1);
    chatty.write(reinterpret_cast<const char*>(report.data()), static_cast<qint64>(report.size()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine().HoldsDeviceConnection("226"); }));
    ASSERT_TRUE(Bind(0x0E2));
    // An answer one byte over kMaxModuleAnswer, with no frame end in it, makes the engine give up
    // with Refused instead of buffering without bound.
    chatty.write(QByteArray(static_cast<qsizetype>(codec::kMaxModuleAnswer) + 1, 'a'));
    ASSERT_TRUE(QTest::qWaitFor([&] { return end.has_value(); }));
    EXPECT_EQ(end->Result, codec::TProgrammingResult::Refused);
}

TEST_F(ProgrammingTest, OnlyAnObjectOnAnOpenTCPConnectionCanBeBound)
{
    QUdpSocket device;
    ASSERT_TRUE(testsupport::ReportEventOverUdp(device, port, 0x0F1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine().Objects().Find("241") != nullptr; }));
    EXPECT_FALSE(engine().HoldsDeviceConnection("241"));
    // Object 241 is known but reports over UDP, so the engine holds no connection to bind. 0x0F9
    // never reported at all.
    EXPECT_FALSE(Bind(0x0F1)) << "reports over UDP";
    EXPECT_FALSE(Bind(0x0F9)) << "unknown";

    TSimulatedModule module(port, 0x0F2);
    ASSERT_TRUE(module.Connect());
    ASSERT_TRUE(Forwarded(module));
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine().HoldsDeviceConnection("242"); }));
    // Binding is allowed only once the object's TCP connection is held. The default answer then
    // completes the exchange as Written, with no record handed on.
    EXPECT_TRUE(Bind(0x0F2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return end.has_value(); }));
    EXPECT_EQ(end->Result, codec::TProgrammingResult::Written);
    EXPECT_TRUE(end->Record.empty());
}

} // namespace
} // namespace tarvo::engine
