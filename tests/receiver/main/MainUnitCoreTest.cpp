/*
 * Tests TMainWindowCore, the window's logic without widgets, through fakes. TFakeView records
 * boxes, panels, the summary and memo edits as text, while the host, configurator and
 * remote-control fakes write into one shared log. A test drives the core's entry points (engine
 * lines, timer ticks, object-list begin, add and end) and reads the fakes back. The core keeps the
 * memo, grid, panel texts and alarm state between calls, so the order of steps within a test
 * matters.
 */
#include "receiver/main/MainUnitCore.h"

#include "tests/receiver/ConversationFakes.h"
#include "tests/receiver/ReceiverTestTexts.h"
#include "tests/support/FakeAlarmPlayer.h"

#include <gtest/gtest.h>

#include <QSortFilterProxyModel>

namespace tarvo::receiver {
namespace {

using namespace testsupport;

class TFakeView : public IMainView {
public:
    // Box numbers are the count of entries in Shown, not of boxes, so earlier debug or close
    // entries shift them. Clearing Shown starts the numbering at 1 again.
    int ShowMessage(const QString& text) override
    {
        Shown.push_back("box " + text);
        return static_cast<int>(Shown.size());
    }
    void CloseMessage(int box) override { Shown.push_back(QStringLiteral("closed box %1").arg(box)); }
    void SetStatusPanelText(int panel, const QString& text) override { Panels[panel] = text; }
    void ShowSummary(const TSummaryTexts& summary) override { Summary = summary; }
    bool ShowEventsTicked() const override { return ShowEvents; }
    bool ShowPingsTicked() const override { return ShowPings; }
    qsizetype MemoLineCount() const override { return Memo.size(); }
    QStringList MemoLines() const override { return Memo; }
    void RemoveFirstMemoLine() override { Memo.removeFirst(); }
    // MemoUpdates counts only whole replacements, which lets a test see that a tick with nothing
    // waiting leaves the memo alone.
    void SetMemoLines(const QStringList& lines) override
    {
        Memo = lines;
        ++MemoUpdates;
    }
    void GridRefreshed(int selectedRow) override { RefreshedAt.push_back(selectedRow); }
    void ShowDebugMessage(const QString& text) override { Shown.push_back("debug " + text); }
    void SettingsChanged() override { Shown.push_back("settings"); }

    bool ShowEvents = true;
    bool ShowPings = false;
    QStringList Memo;
    int MemoUpdates = 0;
    QStringList Shown;
    QHash<int, QString> Panels;
    TSummaryTexts Summary;
    std::vector<int> RefreshedAt;
};

class MainUnitCoreTest : public ::testing::Test {
protected:
    // This works because core is declared after every member MakeSetup points at, so those members
    // are constructed before core's constructor receives the setup.
    MainUnitCoreTest()
        : core(MakeSetup())
    {
    }

    TMainWindowSetup MakeSetup()
    {
        TMainWindowSetup setup;
        setup.Settings = &settings;
        setup.Language = BracketText;
        setup.View = &view;
        setup.Player = &player;
        setup.Host = &host;
        setup.Configurator = &configurator;
        setup.RemoteControl = &remote;
        return setup;
    }

    // Wraps the rows in begin and end as the engine does; the grid changes only at EndObjectList.
    void ObjectList(const std::vector<codec::TMyObject>& objects)
    {
        core.BeginObjectList();
        for (const auto& o : objects)
            core.AddObject(o);
        core.EndObjectList();
    }

    QStringList log;
    TGuiSettings settings;
    TFakeView view;
    tarvo::testsupport::TFakeAlarmPlayer player;
    TFakeConversationHost host{log};
    TFakeConfigurator configurator{log};
    TFakeRemoteControl remote{log};
    TMainWindowCore core;
};

TEST_F(MainUnitCoreTest, EventLinesReachTheMemoOnTheTimersTick)
{
    // Trace: 1999 lines plus the two events (the ping is dropped while pings are off) make 2001,
    // so the tick keeps 2000 with both events last. "E 132", taken at 2000 lines, drops one line
    // at once. The next tick adds it and "0002 PING" to reach 2000 again, while the events box
    // drops "E 133".
    view.Memo = QStringList(1999, "old");
    core.EventMsg("E 130 01 003");
    core.EventMsg("0001 PING");
    core.EventMsg("E 131 01 003");
    EXPECT_EQ(view.Memo.size(), 1999) << "nothing before the tick but the bound";
    core.MemoTimerTimer();
    ASSERT_EQ(view.Memo.size(), 2000);
    EXPECT_EQ(view.Memo.mid(1998), QStringList({"E 130 01 003", "E 131 01 003"}));
    core.MemoTimerTimer();
    EXPECT_EQ(view.MemoUpdates, 1) << "no update while nothing waits";

    core.EventMsg("E 132");
    EXPECT_EQ(view.Memo.size(), 1999) << "a line taken at the bound drops the memo's first";

    view.ShowEvents = false;
    view.ShowPings = true;
    core.EventMsg("E 133");
    core.EventMsg("0002 PING");
    core.MemoTimerTimer();
    EXPECT_EQ(view.Memo.size(), 2000);
    EXPECT_EQ(view.Memo.mid(1998), QStringList({"E 132", "0002 PING"}));
}

TEST_F(MainUnitCoreTest, ObjectListRefreshesGridSelectionAndSummary)
{
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&core.Grid());
    // Sorted by ID descending, the proxy shows 3, 2, 1, so proxy row 1 selects object "2". After
    // the new list, where 4 and 2 are both in state 0, the selection must stay on "2", with two
    // objects lost and none waiting.
    proxy.sort(kColObjectID, Qt::DescendingOrder);
    QItemSelectionModel selection(&proxy);
    core.SetGridSelection(&selection);

    ObjectList({Object("1", 1), Object("2", 2), Object("3", 3)});
    EXPECT_EQ(view.Summary.WaitingGPRSCount, "1");
    EXPECT_EQ(view.Summary.WaitingSMSCount, "1");
    EXPECT_EQ(view.Summary.LostCount, "0");
    selection.setCurrentIndex(proxy.index(1, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ASSERT_EQ(core.Grid().ObjectIDOfRow(core.SelectedGridRow()), "2");

    core.BeginObjectList();
    core.AddObject(Object("4", 0));
    core.AddObject(Object("2", 0));
    EXPECT_EQ(core.Grid().rowCount(), 3) << "the grid waits for the end of the list";
    core.EndObjectList();
    EXPECT_EQ(core.Grid().ObjectIDOfRow(core.SelectedGridRow()), "2");
    EXPECT_EQ(view.RefreshedAt.back(), 1);
    EXPECT_EQ(view.Summary.LostCount, "2");
    EXPECT_EQ(view.Summary.WaitingGPRSCount, "0");
}

TEST_F(MainUnitCoreTest, StatusPanelsAndTheTcpAlarm)
{
    const TStatusTexts& t = core.Texts();
    // Before any status line, the panel holds its bare caption.
    EXPECT_EQ(core.StatusPanelText(kPanelExternalTCP), "External TCP status:");
    settings.Settings.ExternalTCP.Reconnect = true;
    settings.TcpLineCount = settings.TcpEventCount = 4;
    settings.SoundState.TcpSoundPending = true;
    settings.Settings.Sounds.TCPSoundFileName = "tcp.wav";

    // No TCP panel text has arrived yet, so the peer's state is unknown and the pending alarm
    // stays silent.
    core.TcpSoundTimerTimer();
    EXPECT_TRUE(player.Played.isEmpty()) << "the peer's state is not known yet";

    core.UpdateStatusBar(kPanelExternalTCP, t.ExternalTCPactive);
    core.TcpSoundTimerTimer();
    EXPECT_TRUE(player.Played.isEmpty()) << "connected";
    EXPECT_EQ(core.PanelBackground(kPanelExternalTCP), TPanelBackground::Green);

    // Only the trailing space tells "active, not connected" apart from "connected". The view gets
    // the extra words, the core keeps the text as sent, the panel turns yellow and the alarm
    // rings.
    core.UpdateStatusBar(kPanelExternalTCP, t.ExternalTCPactive + " ");
    EXPECT_EQ(view.Panels[kPanelExternalTCP], t.ExternalTCPactive + " " + t.ExternalTCPnotConnected)
        << "shown with the words that say the station is not connected";
    EXPECT_EQ(core.StatusPanelText(kPanelExternalTCP), t.ExternalTCPactive + " ") << "as the engine sent it";
    EXPECT_EQ(core.PanelBackground(kPanelExternalTCP), TPanelBackground::Yellow);
    core.TcpSoundTimerTimer();
    EXPECT_EQ(player.Played, QStringList({"tcp.wav"}));

    core.RefreshSummary();
    // The panel shows the bracketed key followed by the TCP line count of 4; with lines waiting,
    // that panel turns light red.
    EXPECT_EQ(core.StatusPanelText(kPanelEventsInTCP), "[EventsInTCP]4");
    EXPECT_EQ(core.PanelBackground(kPanelEventsInTCP), TPanelBackground::LightRed);
    EXPECT_EQ(core.PanelBackground(kPanelEventsInCOM), TPanelBackground::Window);
}

// The box that says the station could not be reached at the start stays up while the
// engine keeps trying, and goes once the TCP panel says the station is connected; no other
// box goes with it, and a later failure gets a box of its own that goes at the next connection.
TEST_F(MainUnitCoreTest, TheStationUnreachableBoxGoesOnceTheStationIsConnected)
{
    const TStatusTexts& t = core.Texts();
    const QString unreachable = "Cannot start external TCP !!!";
    // The numbers 1 and 2 come from the fake's count of Shown entries.
    core.ShowMessage(unreachable);   // box 1
    core.ShowMessage("something else"); // box 2
    const struct {
        const char* what;
        int panel;
        QString text;
        bool closed;
    } steps[] = {
        {"wanted, not connected", kPanelExternalTCP, t.ExternalTCPactive + " ", false},
        {"switched off", kPanelExternalTCP, t.ExternalTCPinactive, false},
        {"the COM output open", kPanelExternalCOM, t.ExternalCOMactive, false},
        {"the active text on another panel", kPanelGPRS, t.ExternalTCPactive, false},
        {"connected", kPanelExternalTCP, t.ExternalTCPactive, true},
    };
    // Only the TCP panel receiving exactly the active text closes box 1. The trailing space, the
    // inactive text, the COM panel and the active text on another panel all leave it open.
    for (const auto& step : steps) {
        core.UpdateStatusBar(step.panel, step.text);
        EXPECT_EQ(view.Shown.contains("closed box 1"), step.closed) << step.what;
    }
    // Box 2 must stay open, so exactly one close appears.
    EXPECT_EQ(view.Shown.filter("closed").size(), 1) << view.Shown.join(", ").toStdString();

    view.Shown.clear();
    core.UpdateStatusBar(kPanelExternalTCP, t.ExternalTCPactive);
    EXPECT_TRUE(view.Shown.filter("closed").isEmpty()) << "closed once";
    // Shown was cleared, so this box is number 1 again, and the next connection closes it.
    core.ShowMessage(unreachable); // box 1 again: the fake counts its lines anew
    core.UpdateStatusBar(kPanelExternalTCP, t.ExternalTCPactive);
    EXPECT_EQ(view.Shown, QStringList({"box " + unreachable, "closed box 1"}));
}

TEST_F(MainUnitCoreTest, OtherLinesPassThrough)
{
    core.ShowMessage("first");
    core.ShowMessage("second");
    core.ShowDebugMessage("dbg");
    core.SettingsChanged();
    EXPECT_EQ(view.Shown, QStringList({"box first", "box second", "debug dbg", "settings"}));

    // The configurator is linked to "00A1", so device data for that ID goes to it; the log shows
    // the bytes in hex, "z" as 7a.
    configurator.Linked = "00A1";
    core.RouteDeviceData("00A1", Bytes("z"));
    EXPECT_EQ(log, QStringList({"configurator got 7a"}));
}

} // namespace
} // namespace tarvo::receiver
