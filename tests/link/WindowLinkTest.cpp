// The window end of the link: what each engine line does to the windows and their copy
// of the settings. The window's requests against a real engine are in
// tests/engine/WindowLinkEndToEndTest.cpp.
#include "link/WindowLink.h"

#include "tests/support/LinkPeers.h"
#include "tests/support/RecordingWindowSink.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace tarvo::link {
namespace {

using codec::kStateGSM;
using testsupport::TRecordingWindowSink;

// Members are built in the order they are declared, so end and sink exist before link is made from
// them, and link exists before copy binds to its Settings(). Moving copy above link would bind it
// to an object not yet made.
class WindowDispatcherTest : public ::testing::Test {
protected:
    TDataExchange end{TLinkMode::Window};
    TRecordingWindowSink sink;
    TWindowLink link{end, sink};
    TGuiSettings& copy = link.Settings();

    // Clearing Calls first makes the returned list hold only what these lines caused. The lines go
    // to ProcessEngineMessage one by one, in order.
    QStringList Feed(const QStringList& lines)
    {
        sink.Calls.clear();
        for (const QString& line : lines)
            link.ProcessEngineMessage(line);
        return sink.Calls;
    }
};

TEST_F(WindowDispatcherTest, EachLineKind)
{
    // Each case feeds one line and expects exactly these sink calls. A line that produces no call
    // shows as an empty list, for example "ZRcv=00A107G1", "Summary=3" with one field, or the
    // lowercase "allsettings=1".
    const struct {
        QString line;
        QStringList calls;
    } cases[] = {
        {"EventsMmo.Lines.Add=12:00 - Object: 04D2", {"Event:12:00 - Object: 04D2"}},
        {"Msg=External comport opened!", {"Message:External comport opened!"}},
        {"Msg=Object 00A1 is being configured from another window.",
         {"Refused:00A1", "Message:Object 00A1 is being configured from another window."}},
        {"Summary=3;7", {"Summary"}},
        {"Summary=3", {}},
        {"MainStatusBar.Panels[2].Text=ExternalCOMactive", {"Status2:ExternalCOMactive"}},
        {"MainStatusBar.Panels[0].Text=GPRS on ", {"Status0:GPRS on "}},
        {"MainStatusBar.Panels[3].Text=", {"Status3:"}},
        {"ZRcv=00A1", {"Device:00A1:0"}},
        {"ZRcv=00A10701", {"Device:00A1:2"}},
        {"ZRcv=00A107G1", {}},
        {"DebugMsg=COM wrote", {"Debug:COM wrote"}},
        {"Sounds=1;a.wav;1;3;0;0;0;1;b.wav;1;5;0", {}},
        {"MovrentModemStatus=2", {}},
        {"allsettings=1", {}},
        {"Unknown", {}},
    };
    // The failing line is printed with its result, so the case that broke can be found.
    for (const auto& c : cases)
        EXPECT_EQ(Feed({c.line}), c.calls) << c.line.toStdString();
    // After every case has run, the counts are still 3 and 7 from "Summary=3;7". So the one-field
    // "Summary=3" left them alone, while "MovrentModemStatus=2" reached the copy without any sink
    // call.
    EXPECT_EQ(copy.ComEventCount, 3);
    EXPECT_EQ(copy.TcpEventCount, 7);
    EXPECT_EQ(copy.ModemStatus, 2);
}

// The lines waiting on each path (the alarm sounds go by these), then the events among
// them (the status panels show these); an engine that sends two fields counts every line.
TEST_F(WindowDispatcherTest, SummaryCountsLinesAndEvents)
{
    // With two fields, both the line and event counts take those values. With four fields, the
    // line counts come first and the event counts after. A field that is not a number gives 0:
    // "4;5;x;2" sets ComEventCount to 0.
    const struct {
        QString line;
        int comLines, tcpLines, comEvents, tcpEvents;
    } cases[] = {
        {"Summary=3;7", 3, 7, 3, 7},
        {"Summary=1;2;0;1", 1, 2, 0, 1},
        {"Summary=0;1;0;0", 0, 1, 0, 0},
        {"Summary=4;5;x;2", 4, 5, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        // Every summary line, whatever its field count, produces exactly one Summary call.
        EXPECT_EQ(Feed({c.line}), QStringList{"Summary"});
        EXPECT_EQ(copy.ComLineCount, c.comLines);
        EXPECT_EQ(copy.TcpLineCount, c.tcpLines);
        EXPECT_EQ(copy.ComEventCount, c.comEvents);
        EXPECT_EQ(copy.TcpEventCount, c.tcpEvents);
    }
}

TEST_F(WindowDispatcherTest, AnObjectListArrivesWholeAndInOrder)
{
    // A line with too few fields, "3;too;few", is dropped without a call. The objects around it
    // still arrive between Begin and End, in the order they were sent.
    const QStringList calls = Feed({"ObjectListBegin", "AddObject=1;10.0.0.1;;43200;-2209161600;1;180;0;A;3;2.1;IMEI",
                                    "AddObject=2;;+372;0;0;2;-1;600;;0", "AddObject=3;too;few", "ObjectListEnd"});
    EXPECT_EQ(calls, (QStringList{"Begin", "Object:1", "Object:2", "End"}));
    ASSERT_EQ(sink.Objects.size(), 2u);
    EXPECT_DOUBLE_EQ(sink.Objects[0].LastGPRSTime, 25569.5);
    EXPECT_EQ(sink.Objects[0].LastGSMTime, 0) << "the never value";
    EXPECT_EQ(sink.Objects[0].DeviceIMEI, "IMEI");
    EXPECT_EQ(sink.Objects[1].State, kStateGSM);
    EXPECT_EQ(sink.Objects[1].GSMPingInterval, 600);
    // The first object's 12 fields reach DeviceIMEI. The second object has 10 fields, so DeviceVer
    // stays empty.
    EXPECT_TRUE(sink.Objects[1].DeviceVer.empty()) << "10 fields: no version";
}

// Preset ObjectNr to "9" to show that a three-field SetIdentifiers sets ReceiverNr and leaves
// ObjectNr as it was. In AllSettings, a field that is not a number ("x") or a port out of range
// (99999) keeps the old value.
TEST_F(WindowDispatcherTest, SettingsLinesApplyOnlyWhatTheyHold)
{
    copy.Settings.Identifiers.ObjectNr = "9";
    Feed({"SetIdentifiers=5;2;P"});
    EXPECT_EQ(copy.Settings.Identifiers.ReceiverNr, "5");
    EXPECT_EQ(copy.Settings.Identifiers.ObjectNr, "9");
    Feed({"AllSettings=COM3;13;0;0;3;2;1;;COM4;7;0;0;3;2;0;200;400;x;3;peer;99999"});
    EXPECT_EQ(copy.Settings.ExternalCOM.Port.Port, "COM3");
    EXPECT_TRUE(copy.Settings.ExternalCOM.Started);
    EXPECT_EQ(copy.Settings.MessageReceiving.GPRSLastSignal, 200);
    EXPECT_EQ(copy.Settings.MessageReceiving.GPRSRecoveryCount, 2) << "not a number: kept";
    EXPECT_EQ(copy.Settings.ExternalTCP.Host, "peer");
    EXPECT_EQ(copy.Settings.ExternalTCP.Port, 0) << "port out of range: kept";
    EXPECT_EQ(copy.Settings.MessageReceiving.Password, "907518") << "absent fields keep their values";
    // Event codes are shown grouped as 1-3-2-3 characters and stored without the blanks; each
    // function undoes the other.
    EXPECT_EQ(EventCodeDisplay("E62799000"), "E 627 99 000");
    EXPECT_EQ(EventCodeStored("E 627 99 000"), "E62799000");
}

// How the listeners run reaches the copy whoever changed it (another panel, the start, a
// port freed later), so the options show it; a line that is no such state changes nothing.
TEST_F(WindowDispatcherTest, TheDeviceListenersStateReachesTheCopy)
{
    const QStringList calls = Feed({"DeviceListeners=0;9100;0;1;9200;1;UDP port 9200: not listening on 10.0.0.5"});
    EXPECT_TRUE(calls.contains("Settings")) << qPrintable(calls.join('\n'));
    EXPECT_FALSE(copy.Settings.TCPInfo.Started);
    EXPECT_EQ(copy.Settings.TCPInfo.Port, 9100);
    EXPECT_TRUE(copy.Settings.UDPInfo.Started);
    EXPECT_EQ(copy.Settings.UDPInfo.Port, 9200);
    EXPECT_EQ(copy.UDPListening, TListenersRunning::Partly);
    EXPECT_EQ(copy.ListenersState, "UDP port 9200: not listening on 10.0.0.5");

    // This line is refused whole: no Settings call, and TCPInfo.Port stays 9100 instead of taking
    // the line's 0.
    EXPECT_TRUE(Feed({"DeviceListeners=1;0;2;1;9200;1;x"}).isEmpty());
    EXPECT_EQ(copy.Settings.TCPInfo.Port, 9100);
}

// A panel's link to its service drops and is made again: the windows hear of each, and
// what a window sends when the link is made reaches the service before the requests every
// connection makes.
TEST(WindowLinkOverTcp, TheWindowsHearTheLinkDropAndComeBack)
{
    const QByteArray cookie(32, 'k');
    auto service = std::make_unique<testsupport::TEngineThread>();
    ASSERT_TRUE(service->Listen(0, cookie));
    const quint16 port = service->Port();

    // LinkMade sends SetChannel from inside the notice. The service must then receive
    // "SetConf=00A1" before the "RefreshAllSummarys" that every connection sends.
    struct TClaimingSink : TRecordingWindowSink {
        TWindowLink* Link = nullptr;
        void LinkMade() override
        {
            TRecordingWindowSink::LinkMade();
            Link->SendSetChannel(QStringLiteral("00A1"), 3);
        }
    } sink;
    TDataExchange end{TLinkMode::Window};
    TLinkLimits limits;
    // A 100 ms reconnect delay lets the client find the restarted service well within the 5000 ms
    // wait.
    limits.ReconnectDelayMs = 100;
    end.SetLimits(limits);
    TWindowLink link{end, sink};
    // Link has to be set before StartClient, because LinkMade calls through it as soon as the
    // connection is made.
    sink.Link = &link;
    end.StartClient(port, [cookie] { return std::optional<QByteArray>(cookie); });
    const auto firstLines = [&] {
        QStringList lines;
        for (const auto& received : service->Received())
            lines << received.Line;
        // Only the first two lines received are compared. Each new TEngineThread starts with its
        // own empty Received list.
        return lines.mid(0, 2);
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstLines().size() == 2; }));
    EXPECT_EQ(firstLines(), (QStringList{"SetConf=00A1", "RefreshAllSummarys"}));
    EXPECT_EQ(sink.Calls.filter("Link"), QStringList{"LinkMade"});

    // Destroying the service drops the connection, and the window side then reports LinkLost.
    service.reset(); // the service stops
    ASSERT_TRUE(QTest::qWaitFor([&] { return sink.Calls.contains("LinkLost"); }));
    service = std::make_unique<testsupport::TEngineThread>();
    // The new service listens on the same port, because the client keeps reconnecting to the port
    // it was given.
    ASSERT_TRUE(service->Listen(port, cookie));
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstLines().size() == 2; }, 5000));
    EXPECT_EQ(firstLines(), (QStringList{"SetConf=00A1", "RefreshAllSummarys"}));
    // Each drop and each return is reported exactly once.
    EXPECT_EQ(sink.Calls.filter("Link"), (QStringList{"LinkMade", "LinkLost", "LinkMade"}));
    end.StopClient();
}

} // namespace
} // namespace tarvo::link
