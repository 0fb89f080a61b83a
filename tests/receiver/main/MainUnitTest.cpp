// The main window against a real link pair in this process: the test drives the engine
// end (its lines in, the window's requests recorded), the window runs on the offscreen
// platform with the shipped language file and scripted boxes and sounds.
#include "receiver/catalogue/LicenseManagerDM.h"
#include "receiver/main/MainUnit.h"
#include "receiver/programmer/GprsProgrammer.h"
#include "tests/receiver/catalogue/CatalogueFiles.h"

#include "link/OptionsPassword.h"
#include "platform/Registry.h"
#include "tests/support/AccessibleText.h"
#include "tests/support/FakeUiServices.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ModalScript.h"
#include "tests/support/FileTestUtil.h" // readable QStrings in failures

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <vector>

namespace tarvo::receiver {
namespace {

using tarvo::testsupport::OnModal;
using tarvo::testsupport::TFakeUiServices;
using tarvo::testsupport::TLogCapture;
using TCallKind = TFakeUiServices::TCallKind;

constexpr int kNever = 3600 * 1000;

// An "AddObject=" line: number, IP, phone, last GPRS and GSM (Unix seconds), state, both
// ping intervals, path, device type, version, IMEI.
QString AddObject(const QString& id, int state, const QString& imei = QStringLiteral("N1"),
                  const QString& ip = QStringLiteral("10.0.0.1"))
{
    return QStringLiteral("AddObject=%1;%2;;0;0;%3;60;0;1;0;;%4").arg(id, ip).arg(state).arg(imei);
}

// "AllSettings=" with the COM output open (and its sound armed) and TCP forwarding wanted.
// An answer of the engine's that leaves the window's copy as it is.
QString AllSettingsAsTheyAre()
{
    return QStringLiteral("AllSettings=");
}

QString AllSettingsComAndTcpOn()
{
    QStringList fields(55);
    fields[6] = QStringLiteral("1");
    fields[21] = QStringLiteral("1");
    return QStringLiteral("AllSettings=") + fields.join(QLatin1Char(';'));
}

class MainUnitTest : public ::testing::Test {
protected:
    MainUnitTest()
    {
        engineEnd.SetGuiCommandHandler([this](link::TLinkConnection, const QString& line) {
            requests << line;
            // The engine's answer, when a test keeps an object list for it.
            if (line == QLatin1String("GetObjectList") && engineObjects) {
                QStringList answer{QStringLiteral("ObjectListBegin")};
                answer << *engineObjects << QStringLiteral("ObjectListEnd");
                for (const QString& row : answer)
                    engineEnd.BroadcastLine(row);
            }
        });
        TDataExchange::ConnectInProcess(engineEnd, windowEnd);
        QString error;
        EXPECT_TRUE(language.Load(QStringLiteral(TARVO_TEST_LANGUAGE_FILE), {}, "windows-1252", &error)) << qPrintable(error);
        // The operator of these tests refreshes by hand, so the requests a test sees are its
        // own; the first start's own refresh has a test of its own.
        WriteRefreshChoice(Registry(), false, std::nullopt);
    }

    static void WriteRefreshChoice(const QString& file, std::optional<bool> enabled, std::optional<int> seconds)
    {
        platform::TRegistry registry(file);
        ASSERT_TRUE(registry.OpenKey(QStringLiteral("\\Software\\Ostrel"), true));
        if (enabled)
            registry.WriteBool(QStringLiteral("Refresh grid enabled"), *enabled);
        if (seconds)
            registry.WriteInteger(QStringLiteral("Grid refresh interval"), *seconds);
        ASSERT_TRUE(registry.CloseKey());
    }

    TMainFrmSetup MakeSetup()
    {
        TMainFrmSetup setup;
        setup.Link = &windowEnd;
        setup.Language = &language;
        setup.Ui = &ui;
        setup.UserRegistry = Registry();
        setup.TrayAvailable = [this] { return tray; };
        setup.SoundFolders = {dir.path()};
        setup.Timings = {10, kNever, kNever, kNever};
        return setup;
    }
    QString Registry() const { return dir.filePath(QStringLiteral("registry.ini")); }
    // A setup whose catalogue names a plug-in that is not there, which the start says in a box.
    TMainFrmSetup SetupNamingAnAbsentPlugin(TLicenseManager& licenses)
    {
        const QString catalogue = dir.filePath("devices.cfg");
        testsupport::WriteCatalogue(catalogue, "[Dev]\r\nMVT_ID=5\r\nName=TestDev\r\nUseConfig=2\r\n"
                                               "Dll=Absent.dll\r\nMenuName=Configure it\r\n");
        TMainFrmSetup setup = MakeSetup();
        setup.Licenses = &licenses;
        setup.CatalogueFile = catalogue;
        setup.PluginFolder = dir.filePath("plugins");
        return setup;
    }

    // The requests the window sends up to a refresh it is asked for now.
    QStringList SentUpToRefresh()
    {
        Find<QPushButton>("RefreshBtn")->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return requests.contains("RefreshAllSummarys"); }));
        QStringList sent = requests;
        requests.clear();
        return sent;
    }

    // Created and first activated, with the requests up to then consumed.
    TMainFrm& Ready(TMainFrmSetup setup)
    {
        Create(std::move(setup));
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->WindowReady() && requests.contains("GetObjectList"); }));
        requests.clear();
        return *window;
    }
    TMainFrm& Create(TMainFrmSetup setup)
    {
        window = std::make_unique<TMainFrm>(setup);
        QString error;
        EXPECT_TRUE(window->FormCreate(&error)) << qPrintable(error);
        return *window;
    }

    void Send(const QString& line) { engineEnd.SendToAllGuis(line + QStringLiteral("\r\n")); }
    void SendAndWait(const QStringList& lines)
    {
        for (const QString& line : lines)
            Send(line);
        // The window answers this one; its answer comes after every line before it.
        Send(QStringLiteral("EventsMmo.Lines.Add=sync"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return MemoLines().contains("sync"); }));
        memo()->clear();
    }
    void ObjectList(const QStringList& rows)
    {
        QStringList lines{QStringLiteral("ObjectListBegin")};
        lines << rows << QStringLiteral("ObjectListEnd");
        SendAndWait(lines);
    }

    template <class T>
    T* Find(const char* name) const
    {
        T* found = window->findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QTableView* grid() const { return Find<QTableView>("ObjectGrd"); }
    QPlainTextEdit* memo() const { return Find<QPlainTextEdit>("EventsMmo"); }
    QStringList MemoLines() const
    {
        const QString text = memo()->toPlainText();
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }
    QString Cell(int row, int column) const { return grid()->model()->index(row, column).data().toString(); }
    QStringList Column(int column) const
    {
        QStringList texts;
        for (int row = 0; row < grid()->model()->rowCount(); ++row)
            texts << Cell(row, column);
        return texts;
    }
    void SelectRow(int row) const
    {
        grid()->selectionModel()->setCurrentIndex(grid()->model()->index(row, 0),
                                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    QColor PanelColour(int panel) const
    {
        static const char* const names[] = {"GPRSDeviceStatusPnl",      "GSMModemDeviceStatusPnl",
                                            "ExternalCOMPortStatusPnl", "ExternalTCPStatusPnl",
                                            "EventsInCOMBufferPnl",     "EventsInTCPBufferPnl"};
        return Find<QLabel>(names[panel])->palette().color(QPalette::Window);
    }

    QTemporaryDir dir;
    link::TDataExchange engineEnd{link::TLinkMode::Engine};
    link::TDataExchange windowEnd{link::TLinkMode::Window};
    TLanguage language;
    TFakeUiServices ui;
    bool tray = false;
    QStringList requests;
    std::optional<QStringList> engineObjects; // the rows the engine answers "GetObjectList" with
    std::unique_ptr<TMainFrm> window;
};

TEST_F(MainUnitTest, CreationAndFirstActivationAskTheEngineInOrder)
{
    Create(MakeSetup());
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->WindowReady()) << "ready only once the event loop runs";
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->WindowReady() && requests.contains("GetObjectList"); }));
    // Creation: settings and summaries, then the first pass of the device-state requests;
    // first activation: device states and the object list.
    EXPECT_EQ(requests, QStringList({"GetAllSettings", "RefreshAllSummarys", "SetDeviceStates", "SetDeviceStates",
                                     "GetObjectList"}));
}

TEST_F(MainUnitTest, AFailedEngineStartCreatesNothing)
{
    class TFakeEngine : public IEngineControl {
    public:
        explicit TFakeEngine(bool starts)
            : m_starts(starts)
        {
        }
        bool StartEngine(QString* error) override
        {
            ++Starts;
            if (!m_starts && error)
                *error = QStringLiteral("cannot bind 8766");
            return m_starts;
        }
        void StopEngine() override {}
        bool HoldsDeviceConnection(const QString&) override { return false; }
        bool BindProgrammingConnection(const QString&, TProgrammingFrames, TProgrammingDone) override { return false; }
        void EndProgramming() override {}
        int Starts = 0;

    private:
        bool m_starts;
    };
    for (const bool starts : {false, true}) {
        SCOPED_TRACE(starts);
        TFakeEngine engine(starts);
        TMainFrmSetup setup = MakeSetup();
        setup.Engine = &engine;
        window = std::make_unique<TMainFrm>(setup);
        QString error;
        EXPECT_EQ(window->FormCreate(&error), starts);
        EXPECT_EQ(engine.Starts, 1);
        if (!starts) {
            EXPECT_EQ(error, "cannot bind 8766");
            EXPECT_FALSE(window->isVisible());
            QCoreApplication::processEvents();
            EXPECT_TRUE(requests.isEmpty());
        } else {
            EXPECT_TRUE(QTest::qWaitFor([&] { return window->WindowReady(); }));
        }
        window.reset();
    }
}

TEST_F(MainUnitTest, PeriodicRequestsRunUntilExit)
{
    TMainFrmSetup setup = MakeSetup();
    setup.Timings.SummaryTimer = 20;
    setup.Timings.DeviceStates = 20;
    Ready(setup);
    ASSERT_TRUE(QTest::qWaitFor([&] { return requests.count("GetMovrentModemStatus") >= 2; }));
    EXPECT_GE(requests.count("RefreshAllSummarys"), 1);
    // Each modem status request follows a device-state request by one interval.
    const QStringList states = requests.filter(QRegularExpression("^(SetDeviceStates|GetMovrentModemStatus)$"));
    for (qsizetype i = 0; i + 1 < states.size(); i += 2)
        EXPECT_EQ(states.mid(i, 2), QStringList({"GetMovrentModemStatus", "SetDeviceStates"})) << i;

    window->ExitMnuClick();
    for (const char* name : {"SummaryTimer", "GSMStatusIdTimer", "RefreshTimer"})
        EXPECT_FALSE(Find<QTimer>(name)->isActive()) << name;
}

TEST_F(MainUnitTest, RefreshControlsAskForTheObjectList)
{
    Ready(MakeSetup());
    Find<QPushButton>("RefreshBtn")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return requests.size() == 2; }));
    EXPECT_EQ(requests, QStringList({"GetObjectList", "RefreshAllSummarys"}));

    QTimer* timer = Find<QTimer>("RefreshTimer");
    QSpinBox* seconds = Find<QSpinBox>("RefreshTimerIntervalSpn");
    seconds->setValue(2);
    EXPECT_FALSE(timer->isActive());
    Find<QCheckBox>("RefreshOnTimerChk")->setChecked(true);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 2000);
    seconds->setValue(60);
    EXPECT_EQ(timer->interval(), 60000);
    Find<QCheckBox>("RefreshOnTimerChk")->setChecked(false);
    EXPECT_FALSE(timer->isActive());
}

TEST_F(MainUnitTest, ObjectListGivesExactlyItsRowsAndRowsUpdateAtTheNextRefresh)
{
    Ready(MakeSetup());
    ObjectList({AddObject("1", 1), AddObject("2", 2), AddObject("3", 0)});
    ObjectList({AddObject("161", 1, "IMEI-A"), AddObject("162", 2), AddObject("163", 0)});
    EXPECT_EQ(Column(0), QStringList({"00A1", "00A2", "00A3"})) << "whatever the list held before";
    EXPECT_EQ(Cell(0, kColDeviceIMEI), "IMEI-A");
    EXPECT_EQ(Cell(0, kColObjectState), language.GetText("WaitingForGPRSmessage"));
    EXPECT_EQ(Find<QLabel>("WaitingGPRSCountLbl")->text(), "1");
    EXPECT_EQ(Find<QLabel>("LostCountLbl")->text(), "1");

    // One row alone changes the window's copy; the grid shows it at the next refresh.
    SendAndWait({AddObject("161", 0, "IMEI-A", "10.9.9.9")});
    EXPECT_EQ(Cell(0, kColIP), "10.0.0.1");
    SendAndWait({QStringLiteral("ObjectListEnd")});
    EXPECT_EQ(Cell(0, kColIP), "10.9.9.9");
    EXPECT_EQ(Cell(0, kColObjectState), language.GetText("ConnectionLost"));
    EXPECT_EQ(grid()->model()->index(0, kColObjectState).data(Qt::BackgroundRole).value<QColor>(), QColor(255, 0, 0));
    EXPECT_EQ(grid()->model()->index(1, kColObjectState).data(Qt::BackgroundRole).value<QColor>(),
              QColor(255, 255, 0));
    EXPECT_EQ(Find<QLabel>("LostCountLbl")->text(), "2");
    EXPECT_EQ(grid()->model()->rowCount(), 3);
}

TEST_F(MainUnitTest, SortedGridStaysSortedAndKeepsItsObjectAcrossARefresh)
{
    Ready(MakeSetup());
    ObjectList({AddObject("1", 1, "B"), AddObject("2", 1, "D"), AddObject("3", 1, "A"), AddObject("4", 1, "C")});
    grid()->sortByColumn(kColDeviceIMEI, Qt::DescendingOrder);
    ASSERT_EQ(Column(kColDeviceIMEI), QStringList({"D", "C", "B", "A"}));
    SelectRow(2); // object 1, "B"
    ASSERT_EQ(Cell(2, kColObjectID), "0001");

    // Object 2 ("D") goes, object 5 ("BB") comes: "B" moves up and stays selected.
    ObjectList({AddObject("1", 1, "B"), AddObject("3", 1, "A"), AddObject("4", 1, "C"), AddObject("5", 1, "BB")});
    EXPECT_EQ(Column(kColDeviceIMEI), QStringList({"C", "BB", "B", "A"}));
    const QModelIndex current = grid()->selectionModel()->currentIndex();
    ASSERT_TRUE(current.isValid());
    EXPECT_TRUE(grid()->selectionModel()->isRowSelected(current.row(), {}));
    EXPECT_EQ(Cell(current.row(), kColObjectID), "0001");
    EXPECT_EQ(grid()->horizontalHeader()->sortIndicatorSection(), kColDeviceIMEI);

    // Remove object: the selected row's number, decimal.
    Find<QPushButton>("RemoveObjectBtn")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !requests.isEmpty(); }));
    EXPECT_EQ(requests, QStringList({"RemoveObject=1"}));
}

TEST_F(MainUnitTest, EngineMessagesGiveNonModalBoxesInPlainText)
{
    Ready(MakeSetup());
    SendAndWait({QStringLiteral("Msg=Cannot start external TCP !!!"), QStringLiteral("Msg=<b>second</b>")});
    const auto boxes = ui.CallsOf(TCallKind::NonModalMessage);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].Text, "Cannot start external TCP !!!");
    EXPECT_EQ(boxes[1].Text, "<b>second</b>");
    EXPECT_TRUE(ui.CallsOf(TCallKind::Message).empty()) << "no box waits for the operator";
}

TEST_F(MainUnitTest, TitleBarCloseNeverEndsTheProgram)
{
    const struct {
        const char* what;
        bool tray;
        bool visibleAfter;
        bool minimisedAfter;
    } cases[] = {
        {"with a tray the window hides to it", true, false, false},
        {"without a tray it is minimised, never hidden to nowhere", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tray = c.tray;
        Create(MakeSetup());
        window->close();
        EXPECT_TRUE(window->isVisible()) << "before the first activation close does nothing";
        EXPECT_FALSE(window->isMinimized());
        window->ExitMnuClick();
        EXPECT_TRUE(window->isVisible()) << "nor does Exit";

        ASSERT_TRUE(QTest::qWaitFor([&] { return window->WindowReady(); }));
        window->close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->isVisible() == c.visibleAfter; }));
        EXPECT_EQ(window->isMinimized(), c.minimisedAfter);

        window->ShowTarvoMnuClick();
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(window->isMinimized());

        // Minimising goes the same way.
        window->showMinimized();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->isVisible() == c.visibleAfter; }));
        window->ShowTarvoMnuClick();
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(window->isMinimized());
        window.reset();
    }
}

TEST_F(MainUnitTest, ExitSavesTheWindowsSettingsAndTheNextStartRestoresThem)
{
    Ready(MakeSetup());
    Find<QSpinBox>("RefreshTimerIntervalSpn")->setValue(12);
    Find<QCheckBox>("RefreshOnTimerChk")->setChecked(true);
    Find<QCheckBox>("ShowPingChk")->setChecked(false);
    window->setGeometry(4, 50, 790, 560); // within the offscreen screen of 800 x 600
    window->ExitMnuClick();
    EXPECT_FALSE(window->isVisible());
    window.reset();

    platform::TRegistry registry(Registry());
    ASSERT_TRUE(registry.OpenKey(QStringLiteral("\\Software\\Ostrel"), false));
    EXPECT_EQ(registry.ReadInteger("Grid refresh interval"), 12);
    EXPECT_EQ(registry.ReadBool("Refresh grid enabled"), true);
    EXPECT_EQ(registry.ReadBool("Show incoming messages"), true);
    EXPECT_EQ(registry.ReadBool("Show incoming pings"), false);
    EXPECT_FALSE(registry.ValueExists("OptPassword")) << "the engine's values are the engine's to write";
    ASSERT_TRUE(registry.OpenKey(QStringLiteral("\\Software\\Ostrel\\Window"), false));
    EXPECT_EQ(registry.ReadInteger("WNDTOP"), 50);
    EXPECT_EQ(registry.ReadInteger("WNDWIDTH"), 790);
    EXPECT_EQ(registry.ReadInteger("WNDHEIGHT"), 560);
    EXPECT_EQ(registry.ReadInteger("WNDSTATE"), 1);

    Create(MakeSetup());
    EXPECT_EQ(Find<QSpinBox>("RefreshTimerIntervalSpn")->value(), 12);
    EXPECT_TRUE(Find<QCheckBox>("RefreshOnTimerChk")->isChecked());
    EXPECT_FALSE(Find<QCheckBox>("ShowPingChk")->isChecked());
    EXPECT_TRUE(Find<QTimer>("RefreshTimer")->isActive());
    EXPECT_EQ(Find<QTimer>("RefreshTimer")->interval(), 12000);
    EXPECT_EQ(window->geometry().top(), 50);
    EXPECT_EQ(window->geometry().size(), QSize(790, 560));
}

TEST_F(MainUnitTest, MemoTakesEventsAndPingsByItsSwitchesAndKeepsTheLast2000)
{
    Ready(MakeSetup());
    Find<QCheckBox>("ShowPingChk")->setChecked(false);
    SendAndWait({});
    for (const char* line : {"E 130 01 003", "0001 PING", "0002 ping"})
        Send(QStringLiteral("EventsMmo.Lines.Add=") + QLatin1String(line));
    ASSERT_TRUE(QTest::qWaitFor([&] { return MemoLines().contains("0002 ping"); }));
    EXPECT_EQ(MemoLines(), QStringList({"E 130 01 003", "0002 ping"}));

    Find<QAction>("ClearEventsPMI")->trigger();
    EXPECT_TRUE(MemoLines().isEmpty());

    for (int i = 0; i < 2500; ++i)
        Send(QStringLiteral("EventsMmo.Lines.Add=line %1").arg(i));
    ASSERT_TRUE(QTest::qWaitFor([&] { return MemoLines().value(1999) == "line 2499"; }));
    const QStringList lines = MemoLines();
    EXPECT_EQ(lines.size(), 2000);
    EXPECT_EQ(lines.first(), "line 500");
}

TEST_F(MainUnitTest, StatusPanelsAreColouredByTheirTexts)
{
    Ready(MakeSetup());
    const QColor green(8, 255, 128), lightRed(255, 128, 128), yellow(255, 255, 0);
    const QColor plain = window->statusBar()->palette().color(QPalette::Window);
    const auto panelLine = [](int panel, const QString& text) {
        return QStringLiteral("MainStatusBar.Panels[%1].Text=%2").arg(panel).arg(text);
    };
    SendAndWait({panelLine(0, language.GetText("GPRSstatusActive") + " "),
                 panelLine(1, language.GetText("GSMstatusActive")),
                 panelLine(2, language.GetText("ExternalCOMinactive")), panelLine(3, "something else")});
    EXPECT_EQ(PanelColour(0), yellow);
    EXPECT_EQ(PanelColour(1), green);
    EXPECT_EQ(PanelColour(2), lightRed);
    EXPECT_EQ(PanelColour(3), plain);
    EXPECT_EQ(Find<QLabel>("GSMModemDeviceStatusPnl")->text(), language.GetText("GSMstatusActive"));

    EXPECT_TRUE(Find<QLabel>("EventsInCOMBufferPnl")->text().isEmpty()) << "blank while the COM output is closed";
    SendAndWait({AllSettingsComAndTcpOn(), QStringLiteral("Summary=0;2")});
    EXPECT_EQ(Find<QLabel>("EventsInCOMBufferPnl")->text(), language.GetText("EventsInCOM") + "0");
    EXPECT_EQ(PanelColour(kPanelEventsInCOM), green);
    EXPECT_EQ(PanelColour(kPanelEventsInTCP), lightRed);
    SendAndWait({QStringLiteral("Summary=1;0")});
    EXPECT_EQ(PanelColour(kPanelEventsInCOM), lightRed);
    EXPECT_EQ(PanelColour(kPanelEventsInTCP), green);
}

// While forwarding over TCP is wanted and the station is not connected, the panel says so
// in words, to the eye and to a screen reader, not by its colour alone.
TEST_F(MainUnitTest, TheTcpPanelSaysInWordsThatTheStationIsNotConnected)
{
    Ready(MakeSetup());
    QLabel* panel = Find<QLabel>("ExternalTCPStatusPnl");
    const QString active = language.GetText("ExternalTCPactive");
    const QString notConnected = active + " " + language.GetText("ExternalTCPnotConnected");
    EXPECT_EQ(notConnected, "TCP output: active (station not connected)");
    const struct {
        QString sent;
        QString shown;
        QColor colour;
    } cases[] = {
        {active + " ", notConnected, QColor(255, 255, 0)},
        {active, active, QColor(8, 255, 128)},
        {language.GetText("ExternalTCPinactive"), "TCP output: inactive", QColor(255, 128, 128)},
        {active + " ", notConnected, QColor(255, 255, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent.toStdString());
        SendAndWait({QStringLiteral("MainStatusBar.Panels[3].Text=") + c.sent});
        EXPECT_EQ(panel->text(), c.shown);
        EXPECT_EQ(tarvo::testsupport::ReadAccessible(panel, QAccessible::Name), c.shown);
        EXPECT_EQ(PanelColour(kPanelExternalTCP), c.colour);
    }
}

TEST_F(MainUnitTest, ComAlarmBeepsForAMissingFileAndPlaysAnExistingOne)
{
    TMainFrmSetup setup = MakeSetup();
    setup.Timings.SoundTimers = 5;
    Ready(setup);
    SendAndWait({AllSettingsComAndTcpOn(), QStringLiteral("Summary=3;0")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ui.CallsOf(TCallKind::Beep).empty(); }));
    QFile sound(dir.filePath("COMSOUND.wav"));
    ASSERT_TRUE(sound.open(QIODevice::WriteOnly));
    sound.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ui.CallsOf(TCallKind::PlaySound).empty(); }));
    EXPECT_EQ(ui.CallsOf(TCallKind::PlaySound).front().Text, dir.filePath("COMSOUND.wav"));
}

// An alarm sound that cannot be found, or that the player cannot play, is said once per
// file and reason, in the log and in a box that does not hold the window up; the beep
// sounds in its place at every ring.
TEST_F(MainUnitTest, AnAlarmSoundThatCannotBeFoundOrPlayedIsSaidOnceNamingTheFile)
{
    TMainFrmSetup setup = MakeSetup();
    setup.Timings.SoundTimers = 5;
    setup.SoundFolders = {dir.filePath("Sounds"), dir.filePath("installed/Sounds")};
    const TLogCapture log(QStringLiteral("tarvo.window"));
    Ready(setup);
    const auto said = [&](const QString& text) {
        std::vector<TFakeUiServices::TCall> boxes;
        for (const auto& box : ui.CallsOf(TCallKind::NonModalMessage))
            if (box.Text.contains(text))
                boxes.push_back(box);
        return boxes;
    };
    SendAndWait({AllSettingsComAndTcpOn(), QStringLiteral("Summary=3;0")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.CallsOf(TCallKind::Beep).size() >= 3; }));
    const auto missing = said("COMSOUND.wav");
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].Box, TBoxKind::Warning);
    EXPECT_TRUE(missing[0].Text.startsWith("The alarm sound COMSOUND.wav cannot be played: the file is missing"))
        << qPrintable(missing[0].Text);
    EXPECT_TRUE(missing[0].Text.contains(setup.SoundFolders.join(", then "))) << qPrintable(missing[0].Text);
    EXPECT_EQ(log.Messages().filter("COMSOUND.wav").size(), 1) << qPrintable(log.Messages().join('\n'));

    // The file is there, but the player cannot play it.
    ASSERT_TRUE(QDir(dir.path()).mkpath("Sounds"));
    QFile sound(dir.filePath("Sounds/COMSOUND.wav"));
    ASSERT_TRUE(sound.open(QIODevice::WriteOnly));
    sound.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ui.CallsOf(TCallKind::PlaySound).empty(); }));
    const QString path = ui.CallsOf(TCallKind::PlaySound).front().Text;
    ui.SoundProblem(path, QStringLiteral("the format is not supported"));
    ui.SoundProblem(path, QStringLiteral("the format is not supported"));
    const auto unplayable = said(QStringLiteral("the format is not supported"));
    ASSERT_EQ(unplayable.size(), 1u);
    EXPECT_TRUE(unplayable[0].Text.contains(path)) << qPrintable(unplayable[0].Text);
    EXPECT_EQ(log.Messages().filter("the format is not supported").size(), 1);
    EXPECT_EQ(said("COMSOUND.wav").size(), 2u) << "each reason once";
}

TEST_F(MainUnitTest, ObjectMenuOffersNoConfiguratorAndTheInfoPanelShowsDebugLines)
{
    Ready(MakeSetup());
    ObjectList({AddObject("1", 1)});
    QAction* config = Find<QAction>("configPmi");
    emit grid()->customContextMenuRequested({1, 1});
    EXPECT_FALSE(config->isEnabled()) << "no row selected";
    SelectRow(0);
    emit grid()->customContextMenuRequested({1, 1});
    EXPECT_FALSE(config->isVisible()) << "no catalogue names a configurator";

    SendAndWait({QStringLiteral("DebugMsg=not shown")});
    Find<QAction>("ShowInfoPanelMmi")->trigger();
    SendAndWait({QStringLiteral("DebugMsg=shown")});
    EXPECT_EQ(Find<QPlainTextEdit>("DebugMem")->toPlainText(), "shown");
}

// The GPRS programmer is offered for an object that waits for GPRS messages on a device
// TCP connection (the panel, which cannot see the engine's connections, offers it for
// every object that waits) and opens for that object after the options password.
TEST_F(MainUnitTest, TheObjectMenuOffersTheGprsProgrammerForAnObjectOnAConnection)
{
    class TConnections final : public IEngineControl {
    public:
        bool StartEngine(QString*) override { return true; }
        void StopEngine() override {}
        bool HoldsDeviceConnection(const QString& objectId) override { return objectId == "7"; }
        bool BindProgrammingConnection(const QString&, TProgrammingFrames, TProgrammingDone) override { return false; }
        void EndProgramming() override {}
    } engine;
    const struct {
        const char* what;
        IEngineControl* engine;
        const char* object;
        int state;
        bool offered;
    } cases[] = {
        {"on a connection, waiting for GPRS messages", &engine, "7", 1, true},
        {"no connection", &engine, "8", 1, false},
        {"connection lost", &engine, "7", 0, false},
        {"the panel, waiting for GPRS messages", nullptr, "8", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TMainFrmSetup setup = MakeSetup();
        setup.Engine = c.engine;
        Ready(setup);
        TGprsProgrammerServices services;
        services.Ui = &ui;
        TForm1 programmer(services);
        window->SetGprsProgrammer(&programmer);
        ObjectList({AddObject(c.object, c.state)});
        SelectRow(0);
        emit grid()->customContextMenuRequested({1, 1});
        Find<QMenu>("ObjectListPopupMenu")->hide();
        QAction* item = Find<QAction>("GPRSProgrammerPmi");
        EXPECT_EQ(item->isVisible(), c.offered);
        EXPECT_EQ(item->isEnabled(), c.offered);
        if (!c.offered) {
            window.reset();
            continue;
        }
        EXPECT_EQ(item->text(), language.GetText("GPRSProgrammer"));

        SendAndWait({"SetOptionsPassword=" + link::HashOptionsPassword(QStringLiteral("s3cret"), 1000)});
        OnModal([](QWidget* prompt) {
            QTest::mouseClick(prompt->findChild<QPushButton*>(QStringLiteral("CancelBtn")), Qt::LeftButton);
        });
        item->trigger();
        EXPECT_FALSE(programmer.isVisible()) << "the options password was not given";
        OnModal([](QWidget* prompt) {
            prompt->findChild<QLineEdit*>(QStringLiteral("PasswordEdt"))->setText(QStringLiteral("s3cret"));
            QTest::mouseClick(prompt->findChild<QPushButton*>(QStringLiteral("OkBtn")), Qt::LeftButton);
        });
        item->trigger();
        EXPECT_TRUE(programmer.isVisible());
        EXPECT_EQ(programmer.ObjectID(), c.object);
        window.reset();
    }
}

// The catalogue names each device and the configurator it uses; a missing one is said in a
// box that does not hold up the start, with where it is looked for, and every device is
// then "Unknown". A plug-in that did not load still takes its object into configuration
// mode and back.
TEST_F(MainUnitTest, TheCatalogueNamesDevicesAndOffersTheirPluginConfigurator)
{
    const QString row = QStringLiteral("AddObject=7;10.0.0.7;;0;0;1;60;0;1;5;;I7");
    {
        TLicenseManager licenses;
        TMainFrmSetup setup = MakeSetup();
        setup.Licenses = &licenses;
        setup.CatalogueFolders = {dir.filePath("data"), dir.filePath("share")};
        Ready(setup);
        const auto boxes = ui.CallsOf(TCallKind::NonModalMessage);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].Text, language.GetText("FailedToLoadDevices") + "\ndevices.cfg not found\n" +
                                     "devices.cfg is looked for in " + dir.filePath("data") + ", then in " +
                                     dir.filePath("share"));
        ObjectList({row});
        EXPECT_EQ(Cell(0, kColDevice), "Unknown");
        window.reset();
    }
    ui.Calls.clear();
    TLicenseManager licenses;
    TMainFrmSetup setup = SetupNamingAnAbsentPlugin(licenses);
    Ready(setup);
    EXPECT_TRUE(ui.CallsOf(TCallKind::NonModalMessage).empty());
    EXPECT_EQ(ui.CallsOf(TCallKind::Message).size(), 1u) << "the named plug-in is absent";
    ObjectList({row});
    EXPECT_EQ(Cell(0, kColDevice), "TestDev");
    SelectRow(0);
    QAction* config = Find<QAction>("configPmi");
    emit grid()->customContextMenuRequested({1, 1});
    EXPECT_TRUE(config->isVisible() && config->isEnabled()) << "reachable over GPRS, with a plug-in configurator";
    EXPECT_EQ(config->text(), "Configure it");

    ui.Calls.clear();
    config->trigger();
    EXPECT_EQ(SentUpToRefresh(), QStringList({"SetConf=0007", "SetGPRS=0007", "GetObjectList", "RefreshAllSummarys"}));
    EXPECT_TRUE(ui.Calls.empty()) << "no window and no box";
}

// The engine receives while a box of the start is up (here: a plug-in the catalogue names
// is missing): the events and messages that come meanwhile are shown once the window is up,
// after that box, not lost.
TEST_F(MainUnitTest, WhatComesWhileAStartBoxIsUpIsShownAfterIt)
{
    TLicenseManager licenses;
    TMainFrmSetup setup = SetupNamingAnAbsentPlugin(licenses);
    ui.WhileShown = [this](const TFakeUiServices::TCall&) {
        ui.WhileShown = {};
        Send(QStringLiteral("EventsMmo.Lines.Add=alarm of 0007 while the box was up"));
        Send(QStringLiteral("Msg=Cannot start external TCP !!!"));
        QTest::qWait(100); // the box's own event loop
    };
    Ready(setup);
    std::vector<TFakeUiServices::TCall> boxes;
    std::ranges::copy_if(ui.Calls, std::back_inserter(boxes), [](const TFakeUiServices::TCall& call) {
        return call.Kind == TCallKind::Message || call.Kind == TCallKind::NonModalMessage;
    });
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(boxes[0].Text.contains("Absent.dll")) << qPrintable(boxes[0].Text);
    EXPECT_EQ(boxes[1].Kind, TCallKind::NonModalMessage);
    EXPECT_EQ(boxes[1].Text, "Cannot start external TCP !!!") << "after the start's own box";
    EXPECT_TRUE(QTest::qWaitFor([&] { return MemoLines().contains("alarm of 0007 while the box was up"); }))
        << qPrintable(MemoLines().join('\n'));
}

// A catalogue that is there but is none is said with its path and why, in the box and
// in the log, and the window goes on with an empty one.
TEST_F(MainUnitTest, ACatalogueThatFailsIsSaidWithItsPathAndReason)
{
    const QString catalogue = dir.filePath("devices.cfg");
    testsupport::WriteCatalogue(catalogue, "[Dev]\r\nMVT_ID=5\r\nName=TestDev\r\n", "Abcdefgh");
    TLicenseManager licenses;
    TMainFrmSetup setup = MakeSetup();
    setup.Licenses = &licenses;
    setup.CatalogueFile = catalogue;
    TLogCapture log(QStringLiteral("tarvo.window"));
    Ready(setup);

    const QString reason = catalogue + ": no device section found (wrong key or not enciphered)";
    const auto boxes = ui.CallsOf(TCallKind::NonModalMessage);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Box, TBoxKind::Error);
    EXPECT_EQ(boxes[0].Text, language.GetText("FailedToLoadDevices") + "\n" + reason);
    EXPECT_TRUE(log.Messages().contains("device catalogue not loaded: " + reason))
        << log.Messages().join('\n').toStdString();
    ObjectList({QStringLiteral("AddObject=7;10.0.0.7;;0;0;1;60;0;1;5;;I7")});
    EXPECT_EQ(Cell(0, kColDevice), "Unknown");
}

// A device of the built-in configurator: its item while the object waits for GPRS
// messages, opening the configurator window between "SetConf=" and "SetGPRS=".
TEST_F(MainUnitTest, TheBuiltInConfiguratorIsOfferedForItsDevicesWhileTheyWaitForGPRS)
{
    const QString catalogue = dir.filePath("devices.cfg");
    testsupport::WriteCatalogue(catalogue, "[Dev]\r\nMVT_ID=5\r\nName=OldDev\r\nUseConfig=1\r\nMenuName=Configure it\r\n");
    TLicenseManager licenses;
    TMainFrmSetup setup = MakeSetup();
    setup.Licenses = &licenses;
    setup.CatalogueFile = catalogue;
    setup.ConfiguratorLanguageFile = QStringLiteral(TARVO_TEST_CONFIGURATOR_LANGUAGE_FILE);
    Ready(setup);
    QAction* config = Find<QAction>("configPmi");
    // The object of the device in `state`, selected, and its menu asked for.
    const auto objectMenu = [&](int state) {
        ObjectList({QStringLiteral("AddObject=7;10.0.0.7;;0;0;%1;60;0;1;5;;I7").arg(state)});
        SelectRow(0);
        emit grid()->customContextMenuRequested({1, 1});
        Find<QMenu>("ObjectListPopupMenu")->hide();
    };

    const struct {
        const char* what;
        int state;
        bool offered;
    } cases[] = {
        {"waiting for GPRS messages", 1, true},
        {"connection lost", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        objectMenu(c.state);
        EXPECT_EQ(config->isVisible(), c.offered);
        EXPECT_EQ(config->isEnabled(), c.offered);
    }
    EXPECT_EQ(config->text(), "Configure it");

    objectMenu(1);
    QString shown;
    OnModal([&](QWidget* modal) {
        shown = modal->objectName();
        modal->close();
    });
    config->trigger();
    EXPECT_EQ(shown, "MainFormFrm");
    EXPECT_EQ(SentUpToRefresh(), QStringList({"SetConf=0007", "SetGPRS=0007", "GetObjectList", "RefreshAllSummarys"}));
}

TEST_F(MainUnitTest, LanguageMenuAsksForARestartOnlyWhenTheChoiceChangesAndAboutShowsTheBox)
{
    link::TLanguageFile file;
    file.Names = {"English", "Eesti"};
    file.Entries.push_back({"RestartApplication", {"Start again", "Alusta uuesti"}});
    language.Apply(file, "English");
    WriteLanguageChoice(Registry(), "English");
    Ready(MakeSetup());

    for (const int choice : {0, 1}) {
        SCOPED_TRACE(choice);
        OnModal([&](QWidget* modal) {
            modal->findChild<QGroupBox*>("ChooseLangRadioGrp")->findChildren<QRadioButton*>().at(choice)->click();
            modal->findChild<QPushButton*>("SellectLangBtn")->click();
        });
        Find<QAction>("LanguageMmi")->trigger();
    }
    const auto boxes = ui.CallsOf(TCallKind::Message);
    ASSERT_EQ(boxes.size(), 1u) << "the unchanged choice asks nothing";
    EXPECT_EQ(boxes[0].Text, "Start again");
    EXPECT_EQ(ReadLanguageChoice(Registry()), "Eesti");

    QString shown;
    OnModal([&](QWidget* modal) {
        shown = modal->objectName();
        modal->close();
    });
    Find<QAction>("AboutMmi")->trigger();
    EXPECT_EQ(shown, "AboutFrm");
}

// Before the engine's settings arrive the window holds only defaults: Options, Export and
// Import wait for them, with a box, and neither show nor send defaults for the engine's own.
TEST_F(MainUnitTest, OptionsExportAndImportWaitForTheEnginesSettings)
{
    Ready(MakeSetup());
    const QString file = dir.filePath(QStringLiteral("early.ini"));
    const struct {
        const char* what;
        std::function<void()> act;
    } ways[] = {
        {"Options", [&] { Find<QPushButton>("OptionsBtn")->click(); }},
        {"Export", [&] { Find<QAction>("ExportSettingsMmi")->trigger(); }},
        {"Import", [&] { Find<QAction>("ImportSettingsMmi")->trigger(); }},
    };
    for (const auto& way : ways) {
        ui.FileNames.push_back(file);
        EXPECT_EQ(tarvo::testsupport::ModalOpenedBy(way.act), QString()) << way.what << ": nothing is opened";
        const auto boxes = ui.CallsOf(TCallKind::Message);
        ASSERT_EQ(boxes.size(), 1u) << way.what;
        EXPECT_EQ(boxes[0].Box, TBoxKind::Information) << way.what;
        EXPECT_TRUE(boxes[0].Text.contains("settings have not arrived")) << qPrintable(boxes[0].Text);
        EXPECT_TRUE(ui.CallsOf(TCallKind::OpenFile).empty() && ui.CallsOf(TCallKind::SaveFile).empty()) << way.what;
        EXPECT_FALSE(QFile::exists(file)) << way.what;
        EXPECT_EQ(SentUpToRefresh(), QStringList({"GetObjectList", "RefreshAllSummarys"})) << way.what;
        ui.Calls.clear();
        ui.FileNames.clear();
    }
}

TEST_F(MainUnitTest, SettingsMenusAskForTheOptionsPasswordThenExportAndImport)
{
    Ready(MakeSetup());
    SendAndWait({AllSettingsAsTheyAre()});
    QAction* exportItem = Find<QAction>("ExportSettingsMmi");
    QAction* importItem = Find<QAction>("ImportSettingsMmi");
    EXPECT_TRUE(exportItem->isEnabled());
    EXPECT_TRUE(importItem->isEnabled());
    const auto enter = [](QWidget* prompt, const QString& password, const char* button) {
        prompt->findChild<QLineEdit*>(QStringLiteral("PasswordEdt"))->setText(password);
        QTest::mouseClick(prompt->findChild<QPushButton*>(QLatin1String(button)), Qt::LeftButton);
    };

    // No options password: straight to the save dialog.
    const QString file = dir.filePath(QStringLiteral("settings.ini"));
    ui.FileNames.push_back(file);
    exportItem->trigger();
    const auto saves = ui.CallsOf(TCallKind::SaveFile);
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].Request.Filter, "Settings (*.ini);;All (*)");
    EXPECT_EQ(saves[0].Request.DefaultSuffix, "ini");
    EXPECT_TRUE(saves[0].Request.ConfirmOverwrite);
    EXPECT_TRUE(QFile::exists(file));

    // A password set: a wrong one is refused and Cancel gives up before any file dialog.
    SendAndWait({"SetOptionsPassword=" + link::HashOptionsPassword(QStringLiteral("s3cret"), 1000)});
    OnModal([&](QWidget* prompt) {
        enter(prompt, QStringLiteral("secret"), "OkBtn");
        enter(prompt, QString(), "CancelBtn");
    });
    importItem->trigger();
    EXPECT_TRUE(ui.CallsOf(TCallKind::OpenFile).empty());
    const auto boxes = ui.CallsOf(TCallKind::Message);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "Wrong password entered!");
    EXPECT_EQ(SentUpToRefresh(), QStringList({"GetObjectList", "RefreshAllSummarys"}));

    // The right one: the open dialog, then the file's settings go to the engine. The file
    // was written before the password was set, so the import removes it.
    ui.FileNames.push_back(file);
    OnModal([&](QWidget* prompt) { enter(prompt, QStringLiteral("s3cret"), "OkBtn"); });
    importItem->trigger();
    const auto opens = ui.CallsOf(TCallKind::OpenFile);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_TRUE(opens[0].Request.MustExist);
    const QStringList imported = SentUpToRefresh();
    ASSERT_GE(imported.size(), 9);
    EXPECT_TRUE(imported[0].startsWith("StopGSMModem"));
    EXPECT_EQ(imported[6], "SetOptionsPassword=");
    EXPECT_TRUE(imported[8].startsWith("SetSounds="));

    // A refused file: its reason in an error box, nothing sent.
    const QString bad = dir.filePath(QStringLiteral("bad.ini"));
    QFile badFile(bad);
    ASSERT_TRUE(badFile.open(QIODevice::WriteOnly));
    badFile.write("[MessageReceiving]\r\nPassword=12345\r\n");
    badFile.close();
    ui.FileNames.push_back(bad);
    importItem->trigger();
    const auto errors = ui.CallsOf(TCallKind::Message);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1].Box, TBoxKind::Error);
    EXPECT_TRUE(errors[1].Text.contains("exactly 6 characters")) << qPrintable(errors[1].Text);
    EXPECT_EQ(SentUpToRefresh(), QStringList({"GetObjectList", "RefreshAllSummarys"}));

    // The engine's GSM modem runs and the file would stop it: the operator is asked first,
    // and No changes nothing.
    QStringList allSettings(55, QStringLiteral("0"));
    allSettings[14] = QStringLiteral("1");
    allSettings[15] = QStringLiteral("120"); // the supervision times a file does not carry
    allSettings[16] = QStringLiteral("300");
    allSettings[7] = link::HashOptionsPassword(QStringLiteral("s3cret"), 1000);
    SendAndWait({"AllSettings=" + allSettings.join(';')});
    ui.FileNames.push_back(file);
    ui.Answers.push_back(TAnswer::No);
    OnModal([&](QWidget* prompt) { enter(prompt, QStringLiteral("s3cret"), "OkBtn"); });
    importItem->trigger();
    const auto questions = ui.CallsOf(TCallKind::Question);
    ASSERT_EQ(questions.size(), 1u) << qPrintable(ui.CallsOf(TCallKind::Message).back().Text);
    EXPECT_TRUE(questions[0].Text.contains("switches off the GSM modem")) << qPrintable(questions[0].Text);
    EXPECT_EQ(SentUpToRefresh(), QStringList({"GetObjectList", "RefreshAllSummarys"}));
    EXPECT_EQ(ui.CallsOf(TCallKind::Message).size(), 2u) << "a declined import is no error";
}

TEST_F(MainUnitTest, OptionsButtonAsksForTheOptionsPasswordThenRunsTheDialog)
{
    Ready(MakeSetup());
    SendAndWait({AllSettingsAsTheyAre()});
    QPushButton* options = Find<QPushButton>("OptionsBtn");
    ASSERT_TRUE(options->isEnabled());
    SendAndWait({"SetOptionsPassword=" + link::HashOptionsPassword(QStringLiteral("s3cret"), 1000)});

    // Cancel at the prompt: no dialog, nothing asked.
    OnModal([](QWidget* prompt) {
        EXPECT_EQ(prompt->objectName(), "OptionsPassFrm");
        QTest::mouseClick(prompt->findChild<QPushButton*>(QStringLiteral("CancelBtn")), Qt::LeftButton);
    });
    options->click();
    EXPECT_EQ(SentUpToRefresh(), QStringList({"GetObjectList", "RefreshAllSummarys"}));

    // The right password: the dialog, whose OK sends the settings; then the device states.
    bool dialogShown = false;
    OnModal([&](QWidget* prompt) {
        prompt->findChild<QLineEdit*>(QStringLiteral("PasswordEdt"))->setText(QStringLiteral("s3cret"));
        OnModal([&](QWidget* dialog) {
            dialogShown = dialog->objectName() == "OptionsFrm";
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("OkBtn")), Qt::LeftButton);
        });
        QTest::mouseClick(prompt->findChild<QPushButton*>(QStringLiteral("OkBtn")), Qt::LeftButton);
    });
    options->click();
    EXPECT_TRUE(dialogShown);
    const QStringList sent = SentUpToRefresh();
    ASSERT_EQ(sent.size(), 8) << qPrintable(sent.join('\n'));
    EXPECT_EQ(sent[0], "GetMovrentModemStatus");
    EXPECT_TRUE(sent[1].startsWith("SetIdentifiers="));
    EXPECT_TRUE(sent[2].startsWith("SetSettings"));
    EXPECT_TRUE(sent[3].startsWith("SetSounds="));
    EXPECT_EQ(sent[4], "GetAllSettings");
    EXPECT_EQ(sent[5], "SetDeviceStates");
}

TEST_F(MainUnitTest, ShippedLanguageLeavesNoKeyUntranslatedAndNoTextIsMarkup)
{
    Ready(MakeSetup());
    ObjectList({AddObject("1", 0), AddObject("2", 1), AddObject("3", 2), AddObject("4", 3)});
    SendAndWait({AllSettingsComAndTcpOn(), QStringLiteral("Summary=1;1")});

    QStringList texts{window->windowTitle()};
    for (const QLabel* w : window->findChildren<QLabel*>()) {
        texts << w->text();
        EXPECT_EQ(w->textFormat(), Qt::PlainText) << qPrintable(w->objectName());
    }
    for (const QAbstractButton* w : window->findChildren<QAbstractButton*>())
        texts << w->text();
    for (const QGroupBox* w : window->findChildren<QGroupBox*>())
        texts << w->title();
    // The menus as the operator sees them: the menu bar and every item of every menu.
    QList<QAction*> items = window->menuBar()->actions();
    for (const QMenu* menu : window->findChildren<QMenu*>())
        items << menu->actions();
    for (const QAction* item : items)
        texts << item->text();
    for (const QWidget* w : window->findChildren<QWidget*>())
        texts << w->accessibleName();
    for (int column = 0; column < kObjectColumnCount; ++column) {
        texts << grid()->model()->headerData(column, Qt::Horizontal).toString() << Column(column);
    }
    const QRegularExpression missing(QStringLiteral("\\?\\w+\\?"));
    for (const QString& text : texts)
        EXPECT_FALSE(text.contains(missing)) << qPrintable(text);
    EXPECT_EQ(grid()->model()->headerData(kColObjectState, Qt::Horizontal, Qt::AccessibleTextRole).toString(),
              "Communication state");
    EXPECT_EQ(grid()->model()->headerData(kColObjectState, Qt::Horizontal).toString(), "Communication\nstate")
        << "shown on two lines";
    EXPECT_EQ(Find<QLabel>("EventsInTCPBufferPnl")->text(), "Events in TCP Buffer: 1");
}

// A first start refreshes the grid by itself every 5 s; what the operator chose and saved
// wins.
TEST_F(MainUnitTest, AFirstStartRefreshesTheGridByItselfAndAStoredChoiceWins)
{
    struct Case {
        const char* what;
        std::optional<bool> enabled; // stored "Refresh grid enabled"
        std::optional<int> seconds;  // stored "Grid refresh interval"
        bool ticked;
        int interval;
    };
    const std::vector<Case> cases = {
        {"nothing stored", std::nullopt, std::nullopt, true, 5},
        {"switched off", false, 12, false, 12},
        {"every 2 s", true, 2, true, 2},
        {"only the interval stored", std::nullopt, 7, true, 7},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        TMainFrmSetup setup = MakeSetup();
        setup.UserRegistry = dir.filePath(QStringLiteral("user-%1.ini").arg(i));
        if (c.enabled || c.seconds)
            WriteRefreshChoice(setup.UserRegistry, c.enabled, c.seconds);
        Ready(setup);
        EXPECT_EQ(Find<QCheckBox>("RefreshOnTimerChk")->isChecked(), c.ticked);
        EXPECT_EQ(Find<QSpinBox>("RefreshTimerIntervalSpn")->value(), c.interval);
        EXPECT_EQ(Find<QTimer>("RefreshTimer")->isActive(), c.ticked);
        EXPECT_EQ(Find<QTimer>("RefreshTimer")->interval(), c.interval * 1000);
        window.reset();
    }
}

// Refreshing by itself, the window shows an object that is lost, one that comes back and
// a new one in its row and in the summary, without the Refresh button.
TEST_F(MainUnitTest, RowsAndSummaryFollowTheEnginesObjectsWithoutPressingRefresh)
{
    engineObjects = QStringList{AddObject("161", 1)};
    Ready(MakeSetup());
    Find<QSpinBox>("RefreshTimerIntervalSpn")->setValue(1);
    Find<QCheckBox>("RefreshOnTimerChk")->setChecked(true);
    const auto shows = [&](const QStringList& states, const char* waiting, const char* lost) {
        return QTest::qWaitFor([&] {
            return Column(kColObjectState) == states && Find<QLabel>("WaitingGPRSCountLbl")->text() == waiting &&
                   Find<QLabel>("LostCountLbl")->text() == lost;
        });
    };
    const QString waitingText = language.GetText("WaitingForGPRSmessage");
    const QString lostText = language.GetText("ConnectionLost");
    EXPECT_TRUE(shows({waitingText}, "1", "0")) << Column(kColObjectState).join(", ").toStdString();
    engineObjects = QStringList{AddObject("161", 0)};
    EXPECT_TRUE(shows({lostText}, "0", "1")) << "lost";
    engineObjects = QStringList{AddObject("161", 1), AddObject("162", 1)};
    EXPECT_TRUE(shows({waitingText, waitingText}, "2", "0")) << "restored, and a new object";
    EXPECT_FALSE(requests.contains("RefreshAllSummarys")) << "the Refresh button was never pressed";
}

// Tab and Backtab move the focus from control to control and out of the grid and the
// memo; inside the grid the arrow keys move.
TEST_F(MainUnitTest, TabLeavesTheGridAndTheMemo)
{
    Ready(MakeSetup());
    ObjectList({AddObject("1", 1), AddObject("2", 1)});
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    grid()->setFocus();
    grid()->setCurrentIndex(grid()->model()->index(0, 0));
    ASSERT_EQ(QApplication::focusWidget(), grid());
    QTest::keyClick(grid(), Qt::Key_Down);
    EXPECT_EQ(grid()->currentIndex().row(), 1) << "the arrows move within the grid";

    QStringList forward;
    for (int step = 0; step < 12; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        forward << QApplication::focusWidget()->objectName();
    }
    ASSERT_GE(forward.indexOf("ObjectGrd"), 0) << forward.join(", ").toStdString();
    EXPECT_EQ(forward.mid(0, 3), QStringList({"ShowEventsChk", "ShowPingChk", "EventsMmo"}))
        << forward.join(", ").toStdString();
    EXPECT_EQ(forward.mid(3, 5),
              QStringList({"RefreshOnTimerChk", "RefreshTimerIntervalSpn", "RefreshBtn", "OptionsBtn", "RemoveObjectBtn"}))
        << "from the memo round to the first control: " << forward.join(", ").toStdString();
    EXPECT_EQ(forward.at(8), "ObjectGrd");

    grid()->setFocus();
    QTest::keyClick(grid(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "RemoveObjectBtn");
}

TEST_F(MainUnitTest, EveryControlAndMenuReadsAProperNameAndItsComponentName)
{
    Ready(MakeSetup());
    ObjectList({AddObject("1", 0)});
    EXPECT_EQ(tarvo::testsupport::ControlsWithoutAProperName(window.get()).join('\n').toStdString(), "");
    EXPECT_EQ(tarvo::testsupport::ReadAccessible(grid(), QAccessible::Name), language.GetText("Object"));
    EXPECT_EQ(tarvo::testsupport::ReadAccessible(Find<QMenu>("ObjectListPopupMenu"), QAccessible::Name), "Object");
}

// Why a status panel does not show its text whole: narrower or lower than its text, or cut
// off by a widget it is in; empty when it shows it whole.
QString WhyCut(const QLabel* panel, const QWidget* window)
{
    if (!panel->isVisible())
        return QStringLiteral("hidden");
    const QFontMetrics& metrics = panel->fontMetrics();
    if (panel->contentsRect().width() < metrics.horizontalAdvance(panel->text()))
        return QStringLiteral("narrower than its text");
    if (panel->contentsRect().height() < metrics.height())
        return QStringLiteral("lower than its text");
    for (const QWidget* in = panel->parentWidget(); in; in = in == window ? nullptr : in->parentWidget()) {
        if (in->rect().contains(QRect(panel->mapTo(in, QPoint()), panel->size())))
            continue;
        const QString name = in->objectName();
        return QStringLiteral("cut off by ") + (name.isEmpty() ? QLatin1String(in->metaObject()->className()) : name);
    }
    return {};
}

// At the size the window opens with when no placement is stored, every status panel shows
// its text whole, whichever texts the panels show at once: their design texts before the
// receiver answers, then what it sends in the states an operator meets (the station away,
// both buffers full, the modem up or down, a listener that could not have its address),
// and the others; no panel covers another, and the panels keep their places as their texts
// change. The test's screen is narrower than the panels need side by side: the window
// opens as wide as the screen, with the panels in two rows; at the default size, which a
// screen with room for it gets, they are in one row.
TEST_F(MainUnitTest, AtTheSizeItOpensEveryStatusTextShowsWhole)
{
    Ready(MakeSetup());
    const QSize opened = window->size();
    const QSize defaultSize = window->DefaultSize();
    EXPECT_GE(defaultSize.width(), 1000);
    EXPECT_EQ(defaultSize.height(), 640);
    EXPECT_LT(opened.width(), defaultSize.width()) << "the screen is narrower than the default size";
    const auto panelLine = [](int panel, const QString& text) {
        return QStringLiteral("MainStatusBar.Panels[%1].Text=%2").arg(panel).arg(text);
    };
    QStringList outputsOff(55);
    outputsOff[6] = outputsOff[21] = QStringLiteral("0");
    const auto text = [&](const char* key) { return language.GetText(QLatin1String(key)); };
    const QString full = QString::number(kForwardingBufferLines);
    const struct {
        const char* what;
        QStringList lines;
    } states[] = {
        {"the design texts", {}},
        {"the station away, the buffers full, the modem down",
         {AllSettingsComAndTcpOn(), QStringLiteral("Summary=%1;%1").arg(full), panelLine(0, text("GPRSstatusInactive")),
          panelLine(1, text("GSMstatusInactive")), panelLine(2, text("ExternalCOMinactive")),
          panelLine(3, text("ExternalTCPactive") + " ")}},
        {"all working", {QStringLiteral("Summary=0;0"), panelLine(0, text("GPRSstatusActive")),
                         panelLine(1, text("GSMstatusActive")), panelLine(2, text("ExternalCOMactive")),
                         panelLine(3, text("ExternalTCPactive"))}},
        {"a listener failed, the outputs off",
         {QStringLiteral("AllSettings=") + outputsOff.join(';'), QStringLiteral("Summary=0;0"),
          panelLine(0, text("GPRSstatusActive") + " "), panelLine(2, text("ExternalCOMinactive")),
          panelLine(3, text("ExternalTCPinactive"))}},
    };
    const struct {
        const char* what;
        QSize size;
    } sizes[] = {{"as it opens", opened}, {"at the default size", defaultSize}};
    std::vector<QRect> places[std::size(sizes)];
    for (const auto& state : states) {
        SCOPED_TRACE(state.what);
        SendAndWait(state.lines);
        for (std::size_t at = 0; at < std::size(sizes); ++at) {
            SCOPED_TRACE(sizes[at].what);
            window->resize(sizes[at].size);
            QTest::qWait(20); // the status bar's layout
            std::vector<QRect> now;
            for (QLabel* panel : window->statusBar()->findChildren<QLabel*>()) {
                if (!panel->objectName().endsWith("Pnl"))
                    continue;
                const QRect place(panel->mapTo(window.get(), QPoint()), panel->size());
                for (const QRect& other : now)
                    EXPECT_FALSE(place.intersects(other)) << panel->objectName().toStdString() << " covers another";
                now.push_back(place);
                EXPECT_EQ(WhyCut(panel, window.get()), QString())
                    << panel->objectName().toStdString() << ": " << panel->text().toStdString();
            }
            EXPECT_EQ(now.size(), 6u);
            if (places[at].empty())
                places[at] = now;
            EXPECT_EQ(now, places[at]) << "the panels keep their places";
            EXPECT_EQ(window->size(), sizes[at].size);
        }
    }
}

// However small the operator makes the window, the grid keeps a few rows in sight, no
// control of the strip above it is cut, nor is a status text (the panels take two rows);
// a text longer than the panels were fitted for (a receiver in a language of longer words)
// that does not fit ends in "…" with the whole text in its tool tip (assistive technology
// reads it whole).
// The listeners' panel says how the listeners run, in the receiver's words, whoever changed
// them: its tool tip follows every "DeviceListeners=" line, as plain text.
TEST_F(MainUnitTest, TheListenersPanelExplainsHowTheListenersRun)
{
    Ready(MakeSetup());
    QLabel* panel = Find<QLabel>("GPRSDeviceStatusPnl");
    const auto toolTip = [&] {
        QToolTip::hideText();
        QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), panel->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(panel, &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    const QString held = "TCP port 8766: not listening, not on 10.0.0.5 bound yet (Address already in use), tried "
                         "again every 2 s. UDP port 8766: listening on 10.0.0.5.";
    SendAndWait({"DeviceListeners=1;8766;0;1;8766;2;" + held});
    EXPECT_EQ(toolTip(), held);
    SendAndWait({"DeviceListeners=1;8766;2;1;8766;2;TCP port 8766: listening on <b>10.0.0.5</b>."});
    EXPECT_TRUE(toolTip().contains("&lt;b&gt;10.0.0.5&lt;/b&gt;")) << "shown as it is, never as rich text";
}

TEST_F(MainUnitTest, ASmallWindowKeepsTheGridAndItsControlsAndElidesStatusTexts)
{
    Ready(MakeSetup());
    const QSize opened = window->DefaultSize();
    QStringList rows;
    for (int i = 1; i <= 20; ++i)
        rows << AddObject(QString::number(i), 1);
    ObjectList(rows);
    const auto panelLine = [](int panel, const QString& text) {
        return QStringLiteral("MainStatusBar.Panels[%1].Text=%2").arg(panel).arg(text);
    };
    SendAndWait({AllSettingsComAndTcpOn(), QStringLiteral("Summary=1234;5678"),
                 panelLine(0, language.GetText("GPRSstatusInactive")),
                 panelLine(1, language.GetText("GSMstatusInactive")),
                 panelLine(2, language.GetText("ExternalCOMinactive")),
                 panelLine(3, language.GetText("ExternalTCPinactive"))});
    const QStringList panels = {"GPRSDeviceStatusPnl",      "GSMModemDeviceStatusPnl", "ExternalCOMPortStatusPnl",
                                "ExternalTCPStatusPnl",     "EventsInCOMBufferPnl",    "EventsInTCPBufferPnl"};
    // What the tool tip of a status panel shows: empty when there is none.
    const auto toolTip = [&](QLabel* panel) {
        QToolTip::hideText();
        QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), panel->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(panel, &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };

    // At the default size every status text shows whole, without a tool tip.
    window->resize(opened);
    QTest::qWait(50);
    for (const QString& name : panels) {
        QLabel* panel = Find<QLabel>(name.toLatin1().constData());
        EXPECT_GE(panel->contentsRect().width(), panel->fontMetrics().horizontalAdvance(panel->text())) << name.toStdString();
        EXPECT_EQ(toolTip(panel), QString()) << name.toStdString();
    }

    window->resize(420, 300);
    QTest::qWait(50);
    const QSize smallest = window->size();
    EXPECT_EQ(smallest, window->minimumSize());
    EXPECT_LE(smallest.width(), 800) << "fits a small screen";
    EXPECT_LE(smallest.height(), 600);
    const int rowHeight = grid()->verticalHeader()->defaultSectionSize();
    EXPECT_GE(grid()->viewport()->height(), 3 * rowHeight) << "the grid keeps three rows in sight";
    const QRect inside = window->rect();
    for (const char* name : {"RefreshOnTimerChk", "RefreshTimerIntervalSpn", "SecondsLbl", "RefreshBtn", "OptionsBtn",
                             "SummaryWaitingGRPSLbl", "WaitingGPRSCountLbl", "SummaryWaintingSMSLbl",
                             "WaitingSMSCountLbl", "SummaryLostLbl", "LostCountLbl", "RemoveObjectBtn", "ShowEventsChk",
                             "ShowPingChk"}) {
        const QWidget* control = Find<QWidget>(name);
        EXPECT_TRUE(inside.contains(QRect(control->mapTo(window.get(), QPoint()), control->size()))) << name;
        EXPECT_GE(control->width(), control->sizeHint().width()) << name << " is not cut";
    }
    for (const QString& name : panels) {
        QLabel* panel = Find<QLabel>(name.toLatin1().constData());
        EXPECT_EQ(WhyCut(panel, window.get()), QString()) << name.toStdString();
        EXPECT_EQ(toolTip(panel), QString()) << name.toStdString();
    }

    SendAndWait({panelLine(0, "GPRS-Empfang: aktiv, doch eine der Adressen ist nicht verfügbar"),
                 panelLine(1, "GSM-Modem: nicht betriebsbereit"), panelLine(2, "COM-Weiterleitung: inaktiv"),
                 panelLine(3, "TCP-Weiterleitung: aktiv (die Leitstelle ist nicht verbunden)")});
    QTest::qWait(50);
    int elided = 0;
    for (const QString& name : panels) {
        QLabel* panel = Find<QLabel>(name.toLatin1().constData());
        EXPECT_TRUE(inside.contains(QRect(panel->mapTo(window.get(), QPoint()), panel->size()))) << name.toStdString();
        if (panel->fontMetrics().horizontalAdvance(panel->text()) <= panel->contentsRect().width())
            continue;
        ++elided;
        EXPECT_EQ(toolTip(panel), panel->text()) << name.toStdString();
        EXPECT_EQ(tarvo::testsupport::ReadAccessible(panel, QAccessible::Name), panel->text()) << name.toStdString();
    }
    EXPECT_GT(elided, 0) << "the longer texts do not fit beside each other in the smallest window";
    EXPECT_EQ(window->size(), smallest);
}

// The columns are as wide as what they show: no cell is cut, a short value does not take
// the room of a long caption (which goes on two lines), a longer text widens its column at
// the next refresh, and a column the operator sized keeps its width.
TEST_F(MainUnitTest, ColumnsAreSizedToTheirTextsAndKeepTheOperatorsWidth)
{
    TMainFrmSetup setup = MakeSetup();
    setup.DeviceName = [](std::uint8_t type) { return type == 71 ? QStringLiteral("Z71M GPRS") : QStringLiteral("Z"); };
    Ready(setup);
    const auto row = [](int id, const QString& ip, const QString& imei) {
        return QStringLiteral("AddObject=%1;%2;+37060012345;1767225599;-2209161600;1;60;0;1;71;1.27;%3")
            .arg(id)
            .arg(ip, imei);
    };
    const auto noCellCut = [&] {
        const QAbstractItemModel* model = grid()->model();
        for (int r = 0; r < model->rowCount(); ++r)
            for (int c = 0; c < kObjectColumnCount; ++c)
                if (grid()->columnWidth(c) < grid()->sizeHintForIndex(model->index(r, c)).width())
                    return QStringLiteral("row %1 column %2: %3").arg(r).arg(c).arg(Cell(r, c));
        return QString();
    };
    ObjectList({row(1, "10.0.0.1", "N1"), row(2, "192.168.100.200", "356938035643809")});
    EXPECT_EQ(noCellCut(), QString());
    EXPECT_EQ(Cell(0, kColDevice), "Z71M GPRS");
    QFont bold = grid()->horizontalHeader()->font();
    bold.setBold(true);
    const QString caption = grid()->model()->headerData(kColGPRSPingInterval, Qt::Horizontal, Qt::ToolTipRole).toString();
    EXPECT_EQ(caption, "GPRS ping interval");
    EXPECT_LT(grid()->columnWidth(kColGPRSPingInterval), QFontMetrics(bold).horizontalAdvance(caption))
        << "\"60\" under a caption on two lines";
    EXPECT_EQ(grid()->model()->headerData(kColGPRSPingInterval, Qt::Horizontal).toString(), "GPRS ping\ninterval");

    const int imeiWidth = grid()->columnWidth(kColDeviceIMEI);
    grid()->horizontalHeader()->resizeSection(kColIP, 40); // as the operator drags it
    ObjectList({row(1, "10.0.0.1", "N1"), row(2, "192.168.100.200", "356938035643809"),
                row(3, "10.0.0.3", "356938035643809-and-a-MAC")});
    EXPECT_GT(grid()->columnWidth(kColDeviceIMEI), imeiWidth);
    EXPECT_EQ(grid()->columnWidth(kColIP), 40) << "the operator's width stays";
}

} // namespace
} // namespace tarvo::receiver
