// SMS through a generic GSM modem on the far side of a pseudo-terminal pair. The fake modem
// answers the AT commands as a modem does, keeps an SMS store, and remembers the commands it
// was sent, so the tests see the whole conversation and what the engine made of it.
#include "engine/MainDM.h"
#include "engine/SMSReceiving.h"

#include "tests/support/DeviceEncoder.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/ModemLine.h"
#include "tests/support/Stations.h"

#include <QSocketNotifier>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <utility>

namespace tarvo::engine {
namespace {

using link::TInternalEvent;
using testsupport::TModemLine;

struct TStoredSMS {
    QByteArray Phone;
    QByteArray Text;
    bool Read = false;
};

class TFakeModem {
public:
    TFakeModem() : m_notifier(line.Fd(), QSocketNotifier::Read)
    {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, [this] { Received(line.ReadNow()); });
    }

    TModemLine line;
    QByteArray Maker = " WAVECOM MODEM";
    bool Silent = false;
    QList<QByteArray> Unanswered; // commands the modem says nothing to
    bool ListFails = false;
    QByteArray InsideList;                  // a line the modem puts after the first SMS of a list
    std::function<void()> AfterList;       // runs once the list has been answered
    std::map<int, TStoredSMS> Store; // by storage index
    QList<QByteArray> Commands;

    void Send(const QByteArray& text) { line.Write(text + "\r\n"); }
    void Notify(int index) { Send("+CMTI: \"SM\"," + QByteArray::number(index)); }
    // The commands sent since the last call.
    QList<QByteArray> Take()
    {
        QList<QByteArray> taken = Commands;
        Commands.clear();
        return taken;
    }

private:
    void Received(const QByteArray& bytes)
    {
        m_pending += bytes;
        qsizetype end;
        while ((end = m_pending.indexOf("\r\n")) >= 0) {
            const QByteArray command = m_pending.left(end);
            m_pending.remove(0, end + 2);
            Commands << command;
            if (!Silent && !Unanswered.contains(command))
                Answer(command);
        }
    }

    void Answer(const QByteArray& command)
    {
        const bool wavecom = Maker == " WAVECOM MODEM";
        if (command == "AT+CGMI") {
            for (const QByteArray& l : {command, Maker, QByteArray(), QByteArray("OK")})
                Send(l);
        } else if (command == "AT+CMGL=\"ALL\"") {
            if (ListFails) {
                Send("+CMS ERROR: 500");
                return;
            }
            QByteArray answer = command + "\r\n";
            if (wavecom)
                answer += "\r\n"; // the second line a Wavecom modem's list begins with
            for (auto& [index, sms] : Store) {
                answer += "+CMGL: " + QByteArray::number(index) + ",\"" + (sms.Read ? "REC READ" : "REC UNREAD") +
                          "\",\"" + sms.Phone + "\",,\"26/12/13,16:20:00+08\"\r\n" + sms.Text + "\r\n";
                if (!wavecom)
                    answer += "\r\n";
                sms.Read = true;
                if (!InsideList.isEmpty())
                    answer += "\r\n" + std::exchange(InsideList, QByteArray()) + "\r\n"; // framed as modems do
            }
            line.Write(answer + "\r\nOK\r\n");
            if (AfterList)
                std::exchange(AfterList, nullptr)();
        } else if (command == "AT+CMGD=1,2") {
            std::erase_if(Store, [](const auto& entry) { return entry.second.Read; });
            Send("OK");
        } else if (command.startsWith("AT+CMGD=")) {
            Store.erase(command.mid(8).toInt());
            Send("OK");
        } else {
            Send("OK");
        }
    }

    QSocketNotifier m_notifier;
    QByteArray m_pending;
};

QByteArray Report(const std::string& account)
{
    testsupport::TPlainRecord record;
    record.Account = account;
    return QByteArray::fromStdString(testsupport::BuildPlainText({record}));
}

class SMSModemTest : public ::testing::Test {
protected:
    void Start(const QByteArray& maker = " WAVECOM MODEM", std::function<void(platform::TRegistry&)> more = {})
    {
        modem.Maker = maker;
        fixture.Preset("\\Software\\Ostrel\\Modem", [&](platform::TRegistry& r) {
            if (more)
                more(r);
            r.WriteBool("WavecomStarted", true);
            r.WriteString("Port", modem.line.Name());
            r.WriteString("Baud rate", "115200");
            r.WriteString("Flow control", "None");
        });
        ASSERT_TRUE(fixture.Create().StartEngine());
        engine().Settings().General.ModemType = 1;
        ASSERT_TRUE(engine().SMSModem().IsOpen());
    }
    bool Idle()
    {
        return QTest::qWaitFor([&] { return !engine().SMSModem().Busy() && !engine().ReadingSMS(); }, 5000);
    }
    const codec::TMyObject* WaitForObject(const std::string& id)
    {
        const codec::TMyObject* object = nullptr;
        [[maybe_unused]] const bool found =
            QTest::qWaitFor([&] { return (object = engine().Objects().Find(id)) != nullptr; }, 5000);
        return object;
    }

    TMainDataModule& engine() { return fixture.Engine(); }

    // Starts with a first read of the store that fails, so that the two SMS are still
    // there once `hold` has made the reports impossible to take; then reads the store and
    // expects it kept whole, none of its reports taken.
    void StartAndExpectTheStoreKeptWhole(const std::function<void()>& hold)
    {
        modem.ListFails = true;
        Start();
        ASSERT_TRUE(Idle());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return modem.Commands.contains("AT+CMGF=1") && modem.Commands.last() == "AT+CMGF=1"; }));
        QTest::qWait(50); // its "OK" is back
        hold();
        modem.ListFails = false;
        modem.Take();
        engine().ReadSMSMessages();
        ASSERT_TRUE(Idle());
        EXPECT_EQ(modem.Take(), QList<QByteArray>{"AT+CMGL=\"ALL\""}) << "nothing deleted";
        EXPECT_EQ(modem.Store.size(), 2u);
        EXPECT_EQ(engine().Objects().Find("1234"), nullptr) << "none of the store's reports is taken alone";
    }

    TFakeModem modem;
    testsupport::TEngineFixture fixture;
};

TEST(SMSModemLines, Identification)
{
    const struct {
        QList<QByteArray> lines;
        int type;
    } cases[] = {
        {{"AT+CGMI", " WAVECOM MODEM", "", "OK"}, kModemWavecom},
        {{"AT+CGMI", " SIMCOM_Ltd", "", "OK"}, kModemOther},
        {{"AT+CGMI", " WAVECOM MODEM", " Undefined", "", "OK"}, kModemOther},
        {{"AT+CGMI", "WAVECOM MODEM", "OK"}, kModemOther},
    };
    for (const auto& c : cases) {
        TComPortHandler h;
        h.State = TComPortHandler::kCollecting;
        h.ListState = TComPortHandler::kListCollecting;
        for (const QByteArray& l : c.lines)
            h.HandleModemLine(l);
        EXPECT_EQ(h.DetectedModemType, c.type) << c.lines.join('|').toStdString();
        EXPECT_EQ(h.State, TComPortHandler::kIdle);
    }
}

TEST(SMSModemLines, ListParsing)
{
    TMessages messages;
    std::vector<int> indices;
    const QByteArray h1 = "+CMGL: 3,\"REC UNREAD\",\"+3725551234\",,\"26/12/13,16:20:00+08\"";
    const QByteArray h2 = "+CMGL: 17,\"REC READ\",\"5550000\",,\"26/12/13,16:21:05+08\"";
    ParseSMSList({"AT+CMGL=\"ALL\"", h1, "first", "", h2, "second", "", "", "OK"}, kModemOther, messages, indices);
    EXPECT_EQ(messages, (TMessages{{0, "+3725551234", "26/12/13,16:20:00+08", "first"},
                                   {1, "5550000", "26/12/13,16:21:05+08", "second"}}));
    EXPECT_EQ(indices, (std::vector<int>{3, 17}));

    ParseSMSList({"AT+CMGL=\"ALL\"", "", h1, "body", "", "OK"}, kModemWavecom, messages, indices);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].Text, "body");
    EXPECT_TRUE(indices.empty()) << "a Wavecom modem's store is cleared at once";

    ParseSMSList({"AT+CMGL=\"ALL\"", "", "OK"}, kModemWavecom, messages, indices);
    EXPECT_TRUE(messages.empty());

    // A name between the number and the time stamp: no number, the time from the fourth
    // character of the header.
    ParseSMSList({"echo", "+CMGL: 4,\"REC READ\",\"+372\",\"Name, Surname\",\"26/12/13,16:20:00+08\"", "text", "",
                  "OK"},
                 kModemOther, messages, indices);
    EXPECT_EQ(messages, (TMessages{{0, "+372", "26/12/13,16:20:00+08", "text"}})) << "a sender's name";
    EXPECT_EQ(indices, std::vector<int>{4});

    // Bodies that read like result codes, and a body of two lines.
    ParseSMSList({"echo", "", h1, "OK", h2, "ERROR", h1, "one", "two", "", "OK"}, kModemWavecom, messages, indices);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].Text, "OK");
    EXPECT_EQ(messages[1].Text, "ERROR");
    EXPECT_EQ(messages[2].Text, "one\ntwo");

    ParseSMSList({"echo", "+CMGL: x,\"REC READ\",\"+372\",,\"26/12/13,16:20:00+08\"", "text", "", "OK"},
                 kModemOther, messages, indices);
    EXPECT_EQ(indices, std::vector<int>{-1}) << "an unreadable storage index is never deleted";
}

TEST_F(SMSModemTest, AWavecomModemIsSetUpItsStoreReadDecodedAndCleared)
{
    modem.Store[1] = {"+3725551234", Report("04D2")};
    modem.Store[2] = {"+3725550000", ""}; // an empty body is skipped
    Start();
    const codec::TMyObject* object = WaitForObject("1234");
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->PhoneNumber, "+3725551234");
    EXPECT_EQ(object->State, codec::kStateGSM);
    ASSERT_TRUE(Idle());
    EXPECT_EQ(modem.Take(), (QList<QByteArray>{"AT+CGMI", "AT&F0", "AT+CMGF=1", "ATE1", "AT+CSMS=0",
                                               "AT+CNMI=0,1,0,0,0", "AT+CMGL=\"ALL\"", "AT+CMGD=1,2"}));
    EXPECT_TRUE(modem.Store.empty());

    // A new SMS is announced; two notices close together make one read.
    modem.Store[3] = {"+3725559999", Report("0929")};
    modem.Notify(3);
    modem.Notify(3);
    object = WaitForObject("2345");
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->PhoneNumber, "+3725559999");
    ASSERT_TRUE(Idle());
    EXPECT_EQ(modem.Take(), (QList<QByteArray>{"AT+CMGL=\"ALL\"", "AT+CMGD=1,2"}));
}

TEST_F(SMSModemTest, BodiesLikeResultCodesAndANoticeDuringAList)
{
    modem.Store[1] = {"+3725550001", "OK"};
    modem.Store[2] = {"+3725550002", "+CMS ERROR: 1"};
    modem.Store[3] = {"+3725551234", Report("04D2")};
    // A new SMS arrives while the store is being listed.
    modem.InsideList = "+CMTI: \"SM\",4";
    modem.AfterList = [&] { modem.Store[4] = {"+3725559999", Report("0929")}; };
    Start();
    const codec::TMyObject* object = WaitForObject("1234");
    ASSERT_NE(object, nullptr) << "the list went on past bodies reading OK and ERROR";
    EXPECT_EQ(object->PhoneNumber, "+3725551234");
    ASSERT_NE(WaitForObject("2345"), nullptr) << "the notice was served after the list";
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(modem.Store.empty());
    EXPECT_EQ(modem.Take().count("AT+CMGF=1"), 1) << "only the set-up's: no body was taken for an error line";
}

TEST_F(SMSModemTest, AnotherModemDeletesEachListedSMSByItsIndex)
{
    modem.Store[3] = {"+3725551234", Report("04D2")};
    modem.Store[7] = {"+3725559999", Report("0929")};
    Start(" SIMCOM_Ltd");
    ASSERT_NE(WaitForObject("2345"), nullptr);
    ASSERT_NE(WaitForObject("1234"), nullptr);
    ASSERT_TRUE(Idle());
    EXPECT_EQ(modem.Take(), (QList<QByteArray>{"AT+CGMI", "AT&F0", "AT+CMGF=1", "ATE1", "AT+CSMS=1",
                                               "AT+CNMI=1,1,0,0,0", "AT+CMGL=\"ALL\"", "AT+CMGD=3", "AT+CMGD=7"}));
    EXPECT_TRUE(modem.Store.empty());
}

TEST_F(SMSModemTest, AFailedListDeletesNothing)
{
    modem.ListFails = true;
    modem.Store[1] = {"+3725551234", Report("04D2")};
    Start();
    ASSERT_TRUE(Idle());
    ASSERT_TRUE(QTest::qWaitFor([&] { return modem.Commands.contains("AT+CMGF=1") && modem.Commands.last() == "AT+CMGF=1"; }));
    QTest::qWait(50); // its "OK" is back
    const QList<QByteArray> commands = modem.Take();
    ASSERT_GE(commands.size(), 2);
    EXPECT_EQ(commands.mid(commands.size() - 2), (QList<QByteArray>{"AT+CMGL=\"ALL\"", "AT+CMGF=1"}))
        << "an error line puts the modem back in text mode, and the store is kept";
    EXPECT_EQ(modem.Store.size(), 1u);

    modem.ListFails = false;
    engine().ReadSMSMessages();
    ASSERT_NE(WaitForObject("1234"), nullptr);
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(modem.Store.empty());
}

// The store is cleared only once its reports are taken and on disk: without room for
// their events it is left as it is and read again a little later.
TEST_F(SMSModemTest, AStoreWhoseReportsCannotBeTakenIsKeptAndReadAgain)
{
    testsupport::TTcpStation station;
    station.SetPolicy(testsupport::TAckPolicy::None);
    fixture.PresetForwardingTcp(station.Port());
    modem.Store[1] = {"+3725551234", Report("04D2")};
    modem.Store[2] = {"+3725559999", Report("0929")};
    StartAndExpectTheStoreKeptWhole([&] {
        codec::TMyMessage filler;
        filler.ObjectID = "9";
        while (engine().Forwarder().TcpBuffer().Count() < TBuffer::kCapacity)
            engine().Forwarder().ForwardEvent(filler);
    });

    engine().Forwarder().DeleteComAndTCPList();
    ASSERT_TRUE(QTest::qWaitFor([&] { return modem.Store.empty(); }, TMainDataModule::kSMSRetryMs + 3000))
        << "read again by itself";
    EXPECT_NE(engine().Objects().Find("1234"), nullptr);
    EXPECT_NE(engine().Objects().Find("2345"), nullptr);
}

// Without a data password (the stored one could not be read) a store holding a report
// enciphered with one is kept whole, as its reports are taken all or none, until the
// operator sets one.
TEST_F(SMSModemTest, AStoreWithAnEncipheredReportWaitsForADataPassword)
{
    testsupport::TDeviceEvent event;
    event.Account = 0x0929;
    event.EventCode = 0x130;
    modem.Store[1] = {"+3725551234", Report("04D2")};
    const std::string enciphered = testsupport::BuildHexText(3, testsupport::P3Payload(0, 1, {event}), "a1b2c3");
    modem.Store[2] = {"+3725559999", QByteArray::fromStdString(enciphered)};
    StartAndExpectTheStoreKeptWhole([&] { engine().Settings().MessageReceiving.Password.clear(); });

    engine().Settings().MessageReceiving.Password = "a1b2c3";
    engine().ReadSMSMessages();
    ASSERT_TRUE(QTest::qWaitFor([&] { return modem.Store.empty(); }, 5000));
    EXPECT_NE(engine().Objects().Find("1234"), nullptr);
    EXPECT_NE(engine().Objects().Find("2345"), nullptr);
}

// After a failed list the modem is put back in text mode; an "OK" of that command that
// ends the next list early must not clear a store whose SMS were never read.
TEST_F(SMSModemTest, AListEndedEarlyByAStrayResultCodeClearsNothing)
{
    modem.ListFails = true;
    modem.Store[1] = {"+3725551234", Report("04D2")};
    Start();
    ASSERT_TRUE(Idle());
    modem.ListFails = false;
    engine().ReadSMSMessages(); // at once, before the "OK" of the text mode command is in
    ASSERT_TRUE(Idle());
    QTest::qWait(100);
    EXPECT_FALSE(modem.Take().contains("AT+CMGD=1,2"));
    ASSERT_EQ(modem.Store.size(), 1u);
    engine().ReadSMSMessages();
    ASSERT_NE(WaitForObject("1234"), nullptr);
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(modem.Store.empty());
}

TEST_F(SMSModemTest, UnansweredSetUpCommandsAreNotRepeated)
{
    modem.Unanswered = {"AT&F0", "ATE1"};
    modem.Store[1] = {"+3725551234", Report("04D2")};
    Start();
    ASSERT_NE(WaitForObject("1234"), nullptr) << "the set-up went on and the store was read";
    ASSERT_TRUE(Idle());
    EXPECT_EQ(modem.Take(), (QList<QByteArray>{"AT+CGMI", "AT&F0", "AT+CMGF=1", "ATE1", "AT+CSMS=0",
                                               "AT+CNMI=0,1,0,0,0", "AT+CMGL=\"ALL\"", "AT+CMGD=1,2"}));
}

TEST_F(SMSModemTest, AnAnsweredPeriodicPingReadsTheStore)
{
    Start(" WAVECOM MODEM", [](platform::TRegistry& r) {
        r.WriteBool("Ping", true);
        r.WriteInteger("Ping timeout", 200);
    });
    ASSERT_TRUE(Idle());
    modem.Take();
    modem.Store[1] = {"+3725551234", Report("04D2")}; // stored without a notice
    ASSERT_NE(WaitForObject("1234"), nullptr);
    ASSERT_TRUE(Idle());
    const QList<QByteArray> commands = modem.Take();
    EXPECT_TRUE(commands.contains("AT"));
    EXPECT_FALSE(commands.contains("AT+CGMI")) << "reads, not set-ups, follow a ping";
}

TEST_F(SMSModemTest, StatusAndTheModemEvents)
{
    Start();
    ASSERT_TRUE(Idle());
    engine().Settings().MessageReceiving.EventCode(TInternalEvent::GSMmodemConnected) = "R00100000";
    engine().Settings().MessageReceiving.EventCode(TInternalEvent::GSMmodemDisconnected) = "E00100000";
    const auto status = [&] {
        engine().CheckGSMModemStatus();
        EXPECT_TRUE(Idle());
        return engine().LastModemStatus();
    };
    EXPECT_EQ(status(), 2);
    modem.Take();
    modem.Silent = true;
    EXPECT_EQ(status(), 1);
    EXPECT_EQ(modem.Take(), (QList<QByteArray>{"AT", "AT", "AT"})) << "three tries";
    engine().Settings().Modem.WavecomStarted = false; // switched off: its port stays closed
    engine().SMSModem().ClosePort();
    EXPECT_EQ(status(), 0);
    EXPECT_TRUE(modem.Take().isEmpty()) << "a closed port is not pinged";

    EXPECT_EQ(fixture.Lines.MemoCodes(), (QStringList{"R001", "E001"}));
}

// A modem switched on whose port closed (unplugged, or not there at the start) is opened
// again by the next look at its state, without a word from the operator.
TEST_F(SMSModemTest, AModemSwitchedOnWhosePortClosedIsOpenedAgain)
{
    Start();
    ASSERT_TRUE(Idle());
    ASSERT_TRUE(engine().Settings().Modem.WavecomStarted);
    engine().SMSModem().ClosePort();
    modem.Take();
    engine().CheckGSMModemStatus();
    EXPECT_TRUE(engine().SMSModem().IsOpen());
    EXPECT_TRUE(Idle());
    EXPECT_FALSE(modem.Take().isEmpty()) << "the modem is set up again";
}

TEST_F(SMSModemTest, TheStatusQueryLeavesARunningListAlone)
{
    modem.Store[1] = {"+3725551234", Report("04D2")};
    Start();
    ASSERT_TRUE(Idle());
    modem.Take();
    modem.Silent = true; // the list stays unanswered
    engine().ReadSMSMessages();
    QTest::qWait(50);
    engine().CheckGSMModemStatus();
    EXPECT_EQ(modem.Take(), QList<QByteArray>{"AT+CMGL=\"ALL\""}) << "no ping in the middle of a list";
    EXPECT_EQ(engine().SMSModem().LastStatus(), 0) << "the last status stands";
}

} // namespace
} // namespace tarvo::engine
