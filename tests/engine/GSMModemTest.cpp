// The GSM receiver modem on the far side of a pseudo-terminal pair: frames in, the
// acknowledgement bytes out, reports decoded and queued with their phone numbers, the
// modem's status and the modem events.
#include "engine/GSMModemMovrent.h"
#include "engine/MainDM.h"

#include "tests/support/DeviceEncoder.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/ModemLine.h"
#include "tests/support/Stations.h"

#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace tarvo::engine {
namespace {

using link::TInternalEvent;
using testsupport::TModemLine;

QByteArray Frame(const QByteArray& id, const QByteArray& phone, const QByteArray& message)
{
    return "\x02" + id + "\x06" + phone + "\x06" + "x" + "\x06" + message + "\x06" + "rest\r";
}

class GSMModemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixture.Preset("\\Software\\Ostrel\\Modem", [&](platform::TRegistry& r) {
            r.WriteBool("MovrentStarted", true);
            r.WriteString("Port", line.Name());
            r.WriteString("Baud rate", "9600");
            r.WriteString("Flow control", "None");
        });
        ASSERT_TRUE(fixture.Create().StartEngine());
        ASSERT_TRUE(engine().Movrent().IsOpen());
        line.Read(50);
    }

    TMainDataModule& engine() { return fixture.Engine(); }

    testsupport::TEngineFixture fixture;
    TModemLine line;
};

TEST(GSMModemEvents, RuleTable)
{
    const struct {
        int type, from, to;
        std::optional<int> event;
    } cases[] = {
        {0, 0, 1, 6}, {0, 0, 2, 6}, {0, 1, 0, 5}, {0, 2, 0, 5}, {0, 1, 2, 8}, {0, 2, 1, 7}, {0, 1, 1, std::nullopt},
        {1, 0, 1, std::nullopt}, {1, 1, 0, std::nullopt}, {1, 1, 2, 6}, {1, 0, 2, 6}, {1, 2, 0, 5}, {1, 2, 1, 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ModemEventFor(c.type, c.from, c.to), c.event) << c.type << ": " << c.from << " -> " << c.to;
}

TEST_F(GSMModemTest, FramesAcknowledgementsAndStatus)
{
    EXPECT_EQ(engine().Movrent().GetStatus(), 0);
    line.Write("\x02" "0001X\r");
    EXPECT_TRUE(line.Read().isEmpty()) << "status frames are not acknowledged";
    EXPECT_EQ(engine().Movrent().GetStatus(), 2);
    line.Write("noise\x02" "0000Z\r");
    line.Read();
    EXPECT_EQ(engine().Movrent().GetStatus(), 1);

    const struct {
        const char* what;
        QByteArray frame;
        QByteArray ack;
    } cases[] = {
        {"identifier", Frame("12AB", "+37255", "junk"), "\x02" "12AB\x06\r"},
        {"empty identifier", Frame("", "+37255", "junk"), "\x02" "0000\x06\r"},
        {"three ACKs", QByteArray("\x02" "77\x06+372\x06x\x06message\r"), "\x02" "77\x06\r"},
        {"no ACK", QByteArray("\x02" "nothing at all\r"), "\x02" "0000\x06\r"},
    };
    for (const auto& c : cases) {
        line.Write(c.frame);
        EXPECT_EQ(line.Read(), c.ack) << c.what;
    }
    EXPECT_EQ(engine().Processor().QueuedCount(), 0u) << "nothing decoded from these";
}

TEST_F(GSMModemTest, AReportIsDecodedOnGsmWithItsPhoneNumber)
{
    testsupport::TPlainRecord record;
    record.Account = "04D2";
    const std::string text = testsupport::BuildPlainText({record, record});
    const QByteArray frame = Frame("01", "+3725551234", QByteArray::fromStdString(text));
    line.Write(frame.left(10)); // in pieces
    QTest::qWait(30);
    line.Write(frame.mid(10));
    EXPECT_EQ(line.Read(), QByteArray("\x02" "01\x06\r"));
    const codec::TMyObject* object = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (object = engine().Objects().Find("1234")) != nullptr; }));
    EXPECT_EQ(object->PhoneNumber, "+3725551234");
    EXPECT_EQ(object->State, codec::kStateGSM);
    EXPECT_GE(engine().Movrent().GetStatus(), 1) << "a complete report is a sign of life";
}

// Forwarding to a silent station, so lines stay in the buffer and its file.
class GSMModemForwardingTest : public GSMModemTest {
protected:
    void SetUp() override
    {
        station.SetPolicy(testsupport::TAckPolicy::None);
        fixture.PresetForwardingTcp(station.Port());
        GSMModemTest::SetUp();
    }

    testsupport::TTcpStation station;
};

// The modem hands a report over until it is acknowledged, so a report is acknowledged only
// once the receiver holds it for good: its line on disk. One that cannot be taken now is
// not acknowledged; one that does not decode is, as sending it again would not help.
TEST_F(GSMModemForwardingTest, AReportIsAcknowledgedOnlyOnceItIsTaken)
{
    testsupport::TPlainRecord record;
    record.Account = "04D2";
    const QByteArray frame = Frame("01", "+3725551234", QByteArray::fromStdString(testsupport::BuildPlainText({record})));
    codec::TMyMessage filler;
    filler.ObjectID = "9";
    while (engine().Forwarder().TcpBuffer().Count() < TBuffer::kCapacity)
        engine().Forwarder().ForwardEvent(filler);
    line.Write(frame);
    EXPECT_TRUE(line.Read(300).isEmpty()) << "no room for its event";
    line.Write(Frame("02", "+3725551234", "junk"));
    EXPECT_EQ(line.Read(), QByteArray("\x02" "02\x06\r"));

    engine().Forwarder().DeleteComAndTCPList();
    line.Write(frame);
    ASSERT_EQ(line.Read(), QByteArray("\x02" "01\x06\r"));
    QFile file(fixture.Dir.filePath("TCP.buf"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const TBufferFileRead read = ReadBufferFile(file.readAll().toStdString());
    EXPECT_NE(std::find(read.Lines.begin(), read.Lines.end(), std::string("5011 1804D2E13001001\x14")), read.Lines.end())
        << "the line is on disk as the acknowledgement leaves";
}

// Without a data password (the stored one could not be read) a report enciphered with one
// stays with the modem, unacknowledged, until the operator sets one; a report that does not
// decode is acknowledged as ever.
TEST_F(GSMModemTest, AnEncipheredReportWaitsForADataPassword)
{
    testsupport::TDeviceEvent event;
    event.Account = 0x04D2;
    event.EventCode = 0x130;
    const std::string text = testsupport::BuildHexText(3, testsupport::P3Payload(0, 1, {event}), "a1b2c3");
    const QByteArray enciphered = Frame("03", "+3725551234", QByteArray::fromStdString(text));
    engine().Settings().MessageReceiving.Password.clear();
    line.Write(enciphered);
    line.Write(Frame("02", "+3725551234", "junk"));
    EXPECT_EQ(line.Read(), QByteArray("\x02" "02\x06\r")) << "only the junk is acknowledged, in order";
    EXPECT_EQ(engine().Objects().Find("1234"), nullptr);

    engine().Settings().MessageReceiving.Password = "a1b2c3";
    line.Write(enciphered);
    EXPECT_EQ(line.Read(), QByteArray("\x02" "03\x06\r"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return engine().Objects().Find("1234") != nullptr; }));
}

TEST_F(GSMModemTest, ALongRunWithoutCarriageReturnResynchronises)
{
    line.Write("\x02");
    for (int i = 0; i < 6; ++i) { // more than a frame can hold, read as it comes
        line.Write(QByteArray(1000, 'A'));
        QTest::qWait(20);
    }
    line.Write("\x02" "0001X\r");
    line.Read();
    EXPECT_EQ(engine().Movrent().GetStatus(), 2);
}

TEST_F(GSMModemTest, SilenceAndTheModemEvents)
{
    engine().Movrent().SetSilenceInterval(100);
    line.Write("\x02" "0001X\r");
    line.Read(50);
    engine().Settings().MessageReceiving.EventCode(TInternalEvent::GSMmodemConnected) = "R00100000";
    engine().Settings().MessageReceiving.EventCode(TInternalEvent::GSMmodemDisconnected) = "E00100000";
    engine().CheckGSMModemStatus();
    EXPECT_EQ(engine().LastModemStatus(), 2);
    EXPECT_EQ(fixture.Lines.MemoCodes(), QStringList{"R001"}) << "0 -> 2: connected only";
    QTest::qWait(300);
    engine().CheckGSMModemStatus();
    EXPECT_EQ(engine().LastModemStatus(), 0) << "silence";
    EXPECT_EQ(fixture.Lines.MemoCodes(), (QStringList{"R001", "E001"})) << "2 -> 0: disconnected only";
    fixture.Lines.Lines.clear();
    engine().SendStatusBar(2);
    EXPECT_EQ(fixture.Lines.Lines, QStringList{"MainStatusBar.Panels[1].Text=GSMstatusInactive"});
}

} // namespace
} // namespace tarvo::engine
