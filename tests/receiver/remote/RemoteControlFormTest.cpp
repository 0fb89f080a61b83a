/*
 * Drives the remote-control window for object 1 through a TRemoteControl built on fake services,
 * with no modal loop. Lines the window sends land in `sent` through the send callback, and codec
 * frames land in `frames` through SendZSnd. Replies go in through PostRemoteReply and are handled
 * only when the event loop is pumped. Timer slots are called by hand, and each test checks the
 * pages, buttons and fields they change. The last test wires the remote control to TConversations
 * and lets OnModal operate the window inside the real modal loop.
 */
#include "receiver/remote/remoteControlForm.h"

#include "codec/RemoteControlFrame.h"
#include "receiver/ObjectGridModel.h"
#include "tests/receiver/ConversationFakes.h"
#include "tests/receiver/ReceiverTestTexts.h"
#include "tests/support/FakeUiServices.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ModalScript.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

namespace tarvo::receiver {
namespace {

using tarvo::testsupport::TFakeUiServices;
using tarvo::testsupport::OnModal;
using tarvo::testsupport::TLogCapture;

// The same key feeds the services' Key callback and BuildRemoteFrame, so frames built here can be
// read back by ParseRemoteReply.
constexpr const char* kKey = "907518";
// A frozen clock. The PC-time label, the SET_TIME lines and the receiver-clock label in the clock
// tests are this value formatted, or this value plus one tick.
const QDateTime kNow(QDate(2026, 12, 13), QTime(14, 5, 9));

// The window of object 1 from the main window's long-lived remote control, created
// without its modal loop. Lines the window sends are recorded, frames the codec sends too;
// replies are fed in as the codec posts them. Timers never fire by themselves: the test
// ticks them.
class RemoteControlFormTest : public ::testing::Test {
protected:
    // `remote` is declared after `ui`, `sent` and `frames`, so those members already exist when
    // Services() takes their addresses. The send callback is set before CreateWindow so that no
    // line the window sends goes unrecorded.
    RemoteControlFormTest()
        : remote(Services())
    {
        remote.SetSendCallback([this](const QString& line) { sent << line; });
        // Object number 1 shows as "0001" in the label and in every RCTRL line. The window is
        // shown so that the isVisible checks mean something.
        window = remote.CreateWindow(1, "Z71");
        window->show();
    }

    TRemoteControl::TServices Services()
    {
        TRemoteControl::TServices services;
        services.Environment.Ui = &ui;
        services.Environment.Now = [] { return kNow; };
        // One day in milliseconds (86,400,000). No timer can fire during a test, so every tick
        // comes from an explicit slot call.
        services.Environment.TimerInterval = 24 * 3600 * 1000;
        // Records each frame with the object it was addressed to. The keyless test checks that
        // this list stays empty.
        services.SendZSnd = [this](const QString& object, const codec::TByteArray& frame) {
            frames << std::make_pair(object, frame);
        };
        // Copied by the keyless test, which then overrides only this callback.
        services.Key = [] { return std::string(kKey); };
        return services;
    }

    template <typename T>
    T* Find(const char* name)
    {
        // A failed lookup is reported with the widget's name, but nullptr is still returned to the
        // caller.
        T* widget = window->findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QPushButton* Button(const char* name) { return Find<QPushButton>(name); }
    QString EditText(const char* name) { return Find<QLineEdit>(name)->text(); }
    // Identifies the shown page by the object name of the pagesTbs stack's current widget.
    QString Page() { return Find<QStackedWidget>("pagesTbs")->currentWidget()->objectName(); }

    // A reply as the codec posts it, delivered through the window thread's loop.
    void Reply(const QString& line)
    {
        remote.PostRemoteReply(line);
        // PostRemoteReply only queues the reply for the window's thread. Without this pump no
        // handler runs, as the cross-thread test shows.
        QCoreApplication::processEvents();
    }
    // Returns the recorded lines and empties the record, so each check sees only what was sent
    // since the previous Take.
    QStringList Take() { return std::exchange(sent, {}); }

    // Online, information answered (8 zones, 2 outputs), status answered.
    void UpToStatus(const QString& status = "x,y,0192,0,1,1090,3,15,5,00,FF,13,77,2013/10/31_12:00:05")
    {
        Reply("RCTRL;0001;IS_CONNECTED;YES");
        Button("deviceInfoBt1")->click();
        // Four zones and two outputs. Only after this answer does the status button become usable.
        Reply("RCTRL;0001;GET_DEVICE_INFO;ZONE_COUNT:4,OUTPUT_COUNT:2,");
        Button("deviceStatusBtn")->click();
        Reply("RCTRL;0001;GET_DEVICE_STATUS;" + status);
        // A fresh presence poll after the status answer. Take then discards everything sent so
        // far, including the follow-up serial and clock requests.
        window->is_onlineTmrTimer();
        Reply("RCTRL;0001;IS_CONNECTED;YES");
        Take();
    }

    TFakeUiServices ui;
    QStringList sent;
    QList<std::pair<QString, codec::TByteArray>> frames;
    TRemoteControl remote;
    TremoteControlFrm* window = nullptr;
};

TEST_F(RemoteControlFormTest, PresenceEnablesTheInformationButtonOnlyForItsOwnObject)
{
    // Before any presence answer the information button is disabled.
    EXPECT_FALSE(Button("deviceInfoBt1")->isEnabled());
    EXPECT_EQ(Find<QLabel>("objectIDLab")->text(), "objectNr: 0001");
    EXPECT_EQ(Find<QLabel>("deviceNameLab")->text(), "module: Z71");
    // The timer slot asks presence only for the window's own object.
    window->is_onlineTmrTimer();
    EXPECT_EQ(Take(), QStringList{"RCTRL;0001;IS_CONNECTED"});

    Reply("RCTRL;0002;IS_CONNECTED;YES");
    EXPECT_FALSE(Button("deviceInfoBt1")->isEnabled()) << "another object changes nothing";
    EXPECT_TRUE(Find<QLabel>("objectOnlineLab")->isHidden());

    Reply("RCTRL;0001;IS_CONNECTED;YES");
    EXPECT_TRUE(Button("deviceInfoBt1")->isEnabled());
    // Presence alone enables only the information button. The other buttons wait for the
    // information and status answers.
    for (const char* name : {"deviceStatusBtn", "configZoneBypassBtn", "configOutputStatusBtn", "setTimeBtn"})
        EXPECT_FALSE(Button(name)->isEnabled()) << name;
    EXPECT_EQ(Find<QLabel>("objectOnlineLab")->text(), "online");
    EXPECT_TRUE(Find<QLabel>("objectOnlineLab")->isVisible());

    // An answer with no value field hides the online label and touches nothing else.
    Reply("RCTRL;0001;IS_CONNECTED");
    EXPECT_TRUE(Find<QLabel>("objectOnlineLab")->isHidden()) << "an empty answer hides the label";
    EXPECT_TRUE(Button("deviceInfoBt1")->isEnabled()) << "and changes nothing else";
}

TEST_F(RemoteControlFormTest, InformationThenStatusFillThePagesAndTables)
{
    Reply("RCTRL;0001;IS_CONNECTED;YES");
    Button("deviceInfoBt1")->click();
    EXPECT_EQ(Take(), QStringList{"RCTRL;0001;GET_DEVICE_INFO"});
    // A request stays pending, with the progress bar shown, until its answer, a CRC error or the
    // time-out.
    EXPECT_TRUE(window->OperationPending());
    EXPECT_TRUE(Find<QProgressBar>("loadingImg")->isVisible());

    Reply("RCTRL;0001;GET_DEVICE_INFO;ZONE_COUNT:4,OUTPUT_COUNT:2,IMEI:356938035643809,FIRMWARE_VERSION:1.22,");
    // The information answer triggers two follow-up requests. Fields it lacks, such as the boot
    // version, show "unknown".
    EXPECT_EQ(Take(), (QStringList{"RCTRL;0001;GET_SERIAL_NUMBER", "RCTRL;0001;GET_TARVO_TIME"}));
    EXPECT_EQ(EditText("zoneCountEdt"), "4");
    EXPECT_EQ(EditText("imeiEdt"), "356938035643809");
    EXPECT_EQ(EditText("bootVerEdt"), "unknown");
    EXPECT_EQ(Page(), "deviceInfoSht");
    EXPECT_FALSE(window->OperationPending());
    EXPECT_TRUE(Button("deviceStatusBtn")->isEnabled());
    EXPECT_TRUE(Button("setTimeBtn")->isEnabled());
    EXPECT_FALSE(Find<QProgressBar>("loadingImg")->isVisible());

    Reply("RCTRL;0001;GET_SERIAL_NUMBER;SN 42");
    // The serial number's blank comes back as an underscore.
    EXPECT_EQ(Find<QLabel>("serialNumLab")->text(), "serialNumber: SN_42") << "blanks arrive as _";

    Button("deviceStatusBtn")->click();
    EXPECT_EQ(Take(), QStringList{"RCTRL;0001;GET_DEVICE_STATUS"});
    Reply("RCTRL;0001;GET_DEVICE_STATUS;x,y,0192,0,1,1090,3,15,5,00,FF,13,77,2013/10/31 12:00:05");
    EXPECT_EQ(Page(), "deviceStatusSht");
    EXPECT_EQ(window->ZoneTable().size(), 4u);
    auto* zoneGrid = Find<QTableWidget>("zoneGrd");
    // ZoneTable keeps all four zones, but the grid lists only the three that are shown.
    ASSERT_EQ(zoneGrid->rowCount(), 3) << "zone 3 (state 9) stays hidden";
    EXPECT_EQ(zoneGrid->item(2, 0)->text(), "zone 4");
    EXPECT_EQ(Find<QTableWidget>("outputGrd")->rowCount(), 2) << "output count 2 of \"1090\"";
    EXPECT_EQ(EditText("signalLevelEdt"), "-84 dbm");
    EXPECT_FALSE(Find<QProgressBar>("signalPb")->isHidden());
    EXPECT_EQ(EditText("systemStatusEdt"), "DisARM");
    EXPECT_EQ(EditText("batteryStatusEdt"), "restore");
    EXPECT_EQ(EditText("powerStatusEdt"), "alarm");
    EXPECT_TRUE(Find<QCheckBox>("hasStayZoneChk")->isChecked());
    EXPECT_FALSE(Find<QCheckBox>("hasDelayZoneChk")->isChecked());
    EXPECT_TRUE(Find<QCheckBox>("remoteArmEnabledChk")->isChecked());
    EXPECT_EQ(EditText("pgm1Edt"), "Bell");
    EXPECT_EQ(EditText("pgm2Edt"), "Disabled");
    EXPECT_EQ(EditText("systemDateEdt"), "2013/10/31 12:00:05");
    EXPECT_TRUE(Button("configZoneBypassBtn")->isEnabled());
    EXPECT_TRUE(Button("configOutputStatusBtn")->isEnabled());
}

TEST_F(RemoteControlFormTest, ZoneAndOutputPagesSendTheirLines)
{
    UpToStatus();
    Button("configZoneBypassBtn")->click();
    EXPECT_EQ(Page(), "configZonesSht");
    window->is_onlineTmrTimer();
    Reply("RCTRL;0001;IS_CONNECTED;YES");
    EXPECT_TRUE(Find<QTableWidget>("zoneBypassGrd")->isEnabled());
    Take();
    window->saveZoneBypassBtnClick();
    // One digit per zone in zone order. The unchanged table resends the bypass state the status
    // answer gave.
    EXPECT_EQ(Take(), QStringList{"RCTRL;0001;SET_BYPASS_ZONES;0001"}) << "unchanged: zone 4 stays bypassed";

    Find<QTableWidget>("zoneBypassGrd")->item(0, 1)->setCheckState(Qt::Checked);
    // Checking a bypass cell sets the SaveZones mark. Saving sends the new digits and clears the
    // mark.
    EXPECT_TRUE(window->Marks().SaveZones);
    window->saveZoneBypassBtnClick();
    EXPECT_EQ(Take(), QStringList{"RCTRL;0001;SET_BYPASS_ZONES;1001"});
    EXPECT_FALSE(window->Marks().SaveZones);

    Button("configOutputStatusBtn")->click();
    auto* outputs = Find<QTableWidget>("outputStatusGrd");
    ASSERT_EQ(outputs->rowCount(), 2);
    outputs->item(1, 1)->setCheckState(Qt::Checked);
    window->saveOutputStatusBtnClick();
    // Only changed outputs are sent, each as number:state followed by a comma.
    EXPECT_EQ(Take(), QStringList{"RCTRL;0001;SET_OUTPUT_STATUS;2:1,"});
    outputs->item(0, 1)->setCheckState(Qt::Unchecked);
    window->saveOutputStatusBtnClick();
    // Once changed, output 2 stays in the line next to the newly changed output 1.
    EXPECT_EQ(Take(), QStringList{"RCTRL;0001;SET_OUTPUT_STATUS;1:0,2:1,"}) << "modified outputs are sent again";
}

TEST_F(RemoteControlFormTest, ClockCommandsAreAnsweredOncePerCommandSent)
{
    UpToStatus();
    Button("setTimeBtn")->click();
    EXPECT_EQ(Page(), "setTimeSht");
    // The PC-clock timer starts when the time page opens.
    EXPECT_TRUE(Find<QTimer>("currentTimeTmr")->isActive());
    window->currentTimeTmrTimer();
    EXPECT_EQ(Find<QLabel>("currentPCtimeLab")->text(), "2026.12.13 14:05:09");
    window->currentDeviceTimeTmrTimer();
    // The device-clock tick advances the time read from the status answer by one second.
    EXPECT_EQ(Find<QLabel>("currentDeviceTimeLab")->text(), "2013.10.31 12:00:06");

    Reply("RCTRL;0001;SET_TIME;OK");
    // An OK with no clock command outstanding is ignored.
    EXPECT_TRUE(Take().isEmpty()) << "no clock command sent yet: nothing to answer";

    Button("timeToTarvoBtn")->click();
    EXPECT_EQ(Take(), QStringList{"RCTRL;0001;SET_TIME;TARVO_DATE_TIME"});
    Reply("RCTRL;0001;SET_TIME;OK");
    // The OK to TARVO_DATE_TIME makes the window send the PC date and time. The OK to that line
    // ends the exchange.
    EXPECT_EQ(Take(), QStringList{"RCTRL;0001;SET_TIME;DATE:2026/12/13;TIME:14:05:09"});
    Reply("RCTRL;0001;SET_TIME;OK");
    EXPECT_TRUE(Take().isEmpty()) << "the answer to the answer ends the exchange";

    Find<QCheckBox>("useChk")->setChecked(false);
    Find<QTimeEdit>("customTimeEdt")->setTime(QTime(12, 0, 0));
    Button("SetTimeBt1")->click();
    // With useChk cleared, only the custom time is sent, without a date.
    EXPECT_EQ(Take(), QStringList{"RCTRL;0001;SET_TIME;TIME:12:00:00"});
    Find<QCheckBox>("useCh1")->setChecked(false);
    // Clearing useCh1 disables the custom-time button.
    EXPECT_FALSE(Button("SetTimeBt1")->isEnabled());
    Button("timeSetToPcBtn")->click();
    EXPECT_EQ(Take(), QStringList{"RCTRL;0001;SET_TIME;DATE:2026/12/13;TIME:14:05:09"});
}

TEST_F(RemoteControlFormTest, AnUnansweredRequestTimesOutOnTheEleventhTick)
{
    Reply("RCTRL;0001;IS_CONNECTED;YES");
    Button("deviceInfoBt1")->click();
    auto* status = Find<QLabel>("operationStatusLab");
    for (int tick = 1; tick <= 10; ++tick)
        window->operationTimeoutTmrTimer();
    EXPECT_TRUE(Button("deviceInfoBt1")->isChecked());
    EXPECT_TRUE(Find<QTimer>("operationTimeoutTmr")->isActive());
    window->operationTimeoutTmrTimer();
    EXPECT_FALSE(Find<QTimer>("operationTimeoutTmr")->isActive());
    EXPECT_FALSE(Button("deviceInfoBt1")->isChecked());
    EXPECT_EQ(status->text(), "operationTimedOut");
    EXPECT_TRUE(status->isVisible());

    Reply("RCTRL;0001;GET_DEVICE_INFO;ZONE_COUNT:4");
    // The answer arrives after the time-out. With no button pressed it is ignored and the page
    // stays empty.
    EXPECT_EQ(Page(), "emptySht") << "a late answer finds no pressed button";

    Button("deviceInfoBt1")->click();
    // A new request hides the previous status text.
    EXPECT_TRUE(status->isHidden());
    Reply("RCTRL;0001;CRC_ERROR");
    // A CRC error ends the pending request and shows its own status text.
    EXPECT_EQ(status->text(), "moduleRespCRC");
    EXPECT_FALSE(window->OperationPending());
}

TEST_F(RemoteControlFormTest, AnswersThatCannotBeReadEndTheirHandlingVisibly)
{
    // Captures log output of the "tarvo.remote" category, which the unreadable answers below must
    // add to.
    TLogCapture log("tarvo.remote");
    Reply("RCTRL;0001;IS_CONNECTED;YES");
    Button("deviceInfoBt1")->click();
    // A non-numeric zone count raises one error box naming the value. The answer's handling stops
    // there, leaving the earlier field text and the request pending.
    Reply("RCTRL;0001;GET_DEVICE_INFO;ZONE_COUNT:four,OUTPUT_COUNT:2");
    ASSERT_EQ(ui.CallsOf(TFakeUiServices::TCallKind::NonModalMessage).size(), 1u);
    EXPECT_TRUE(ui.Calls.back().Text.contains("four"));
    EXPECT_EQ(ui.Calls.back().Box, TBoxKind::Error);
    EXPECT_EQ(EditText("zoneCountEdt"), "four") << "what came before stays";
    EXPECT_FALSE(Button("deviceStatusBtn")->isEnabled()) << "the answer's later steps did not run";
    EXPECT_TRUE(window->OperationPending()) << "the request runs into its time-out";

    // This status carries an impossible date. It adds a second error box, shows the date text as
    // received, and starts neither the device clock nor the zone bypass page.
    UpToStatus("x,y,01,0,0,11,3,15,5,00,00,00,00,2013/31/31_12:00:05");
    EXPECT_EQ(ui.CallsOf(TFakeUiServices::TCallKind::NonModalMessage).size(), 2u);
    EXPECT_EQ(EditText("systemDateEdt"), "2013/31/31 12:00:05");
    EXPECT_FALSE(Find<QTimer>("currentDeviceTimeTmr")->isActive());
    EXPECT_FALSE(Button("configZoneBypassBtn")->isEnabled());
    EXPECT_FALSE(log.Take().isEmpty());
}

TEST_F(RemoteControlFormTest, OfflineTakesEveryMarkBack)
{
    UpToStatus();
    Reply("RCTRL;0001;GET_SERIAL_NUMBER;42");
    // Going offline clears every mark: all buttons are disabled, the serial label is hidden and
    // the empty page is shown.
    Reply("RCTRL;0001;IS_CONNECTED;NO");
    EXPECT_EQ(Find<QLabel>("objectOnlineLab")->text(), "offline");
    for (const char* name :
         {"deviceInfoBt1", "deviceStatusBtn", "configZoneBypassBtn", "configOutputStatusBtn", "setTimeBtn"})
        EXPECT_FALSE(Button(name)->isEnabled()) << name;
    EXPECT_TRUE(Find<QLabel>("serialNumLab")->isHidden());
    EXPECT_EQ(Page(), "emptySht");
    Reply("RCTRL;0001;IS_CONNECTED;YES");
    EXPECT_TRUE(Button("deviceInfoBt1")->isEnabled());
    // Coming back online enables only information, because the earlier answers no longer count.
    EXPECT_FALSE(Button("deviceStatusBtn")->isEnabled()) << "the information must be asked again";
}

TEST_F(RemoteControlFormTest, TheCodecCarriesLinesAndRepliesWhileTheWindowIsOpen)
{
    remote.SendRemoteCommand("RCTRL;0001;GET_DEVICE_INFO");
    ASSERT_EQ(frames.size(), 1);
    EXPECT_EQ(frames[0].first, "0001");
    // A command becomes one 16-byte frame addressed to object "0001".
    EXPECT_EQ(frames[0].second.size(), 16u);

    remote.SendRemoteCommand("RCTRL;0001;GET_TARVO_TIME");
    // The receiver-clock request is answered locally, without a frame. processEvents delivers that
    // answer to the window.
    EXPECT_EQ(frames.size(), 1) << "the receiver's clock is answered here";
    QCoreApplication::processEvents();
    Button("setTimeBtn")->setEnabled(true);
    window->setTimeBtnClick();
    window->currentTarvoTimeTmrTimer();
    // After the answer, a tick of the receiver-clock timer shows the frozen time plus one second.
    EXPECT_EQ(Find<QLabel>("currentTarvoTimeLab")->text(), "2026.12.13 14:05:10");

    // A device's reply frame reaches the window through the codec.
    Reply("RCTRL;0001;IS_CONNECTED;YES");
    Button("deviceInfoBt1")->click();
    // A device frame built with the same key is decoded and handed to the window. Its short fields
    // fill the zone count and the firmware version.
    remote.ParseRemoteReply("0001", codec::BuildRemoteFrame(1, 1, "Z:8,O:2,V:1.22", kKey));
    QCoreApplication::processEvents();
    EXPECT_EQ(EditText("zoneCountEdt"), "8");
    EXPECT_EQ(EditText("firmwareEdt"), "1.22");
}

TEST_F(RemoteControlFormTest, WithoutTheReceiversSettingsNothingIsSentAndTheWindowSaysSoOnce)
{
    // A panel before the service's first "AllSettings=": no key yet.
    TRemoteControl::TServices services = Services();
    // With an empty key, commands that need one are not framed.
    services.Key = [] { return std::string(); };
    TRemoteControl keyless(services);
    keyless.CreateWindow(1, "Z71")->show();
    keyless.SendRemoteCommand("RCTRL;0001;GET_DEVICE_INFO");
    keyless.SendRemoteCommand("RCTRL;0001;GET_DEVICE_STATUS");
    EXPECT_TRUE(frames.empty());
    const auto boxes = ui.CallsOf(TFakeUiServices::TCallKind::NonModalMessage);
    // Two refused commands still raise a single box.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].Text.contains("settings have not arrived")) << qPrintable(boxes[0].Text);

    // The receiver's clock needs no key.
    keyless.SendRemoteCommand("RCTRL;0001;GET_TARVO_TIME");
    EXPECT_TRUE(frames.empty());
    // The receiver-clock request works without a key and raises no further box.
    EXPECT_EQ(ui.CallsOf(TFakeUiServices::TCallKind::NonModalMessage).size(), 1u);
}

TEST_F(RemoteControlFormTest, RepliesFromAnotherThreadArriveOnTheWindowsThreadInOrder)
{
    // Both replies are queued from a second thread, and the join finishes before the loop runs.
    std::thread([this] {
        remote.PostRemoteReply("RCTRL;0001;IS_CONNECTED;NO");
        remote.PostRemoteReply("RCTRL;0001;IS_CONNECTED;YES");
    }).join();
    EXPECT_TRUE(Find<QLabel>("objectOnlineLab")->isHidden()) << "nothing is handled before the loop runs";
    QCoreApplication::processEvents();
    // Replies are handled in posting order, so the later YES wins.
    EXPECT_EQ(Find<QLabel>("objectOnlineLab")->text(), "online");
}

TEST_F(RemoteControlFormTest, OneWindowAtATime)
{
    remote.ShowRemoteControl(2, "Z72"); // returns at once: no second modal loop over the first
    // The existing window stays and keeps object 1.
    EXPECT_EQ(remote.Window(), window);
    EXPECT_EQ(window->ObjectNr(), 1);
}

TEST_F(RemoteControlFormTest, AReplyQueuedWhenTheWindowClosesIsDropped)
{
    EXPECT_TRUE(remote.Exists());
    // This reply is queued before the window is deleted and must never reach it.
    remote.PostRemoteReply("RCTRL;0001;IS_CONNECTED;YES");
    QPointer<TremoteControlFrm> closed = window;
    delete window;
    window = nullptr;
    // Deleting the window makes Exists false at once.
    EXPECT_FALSE(remote.Exists());
    QCoreApplication::processEvents(); // would reach a freed window if it were kept
    EXPECT_TRUE(closed.isNull());
    EXPECT_EQ(remote.Window(), nullptr);
}

// The main window's conversations with the real remote control, wired as the main window
// wires them: the window's lines go to RemoteControlSendCallback, which answers presence
// for the window's own object and hands the rest to the codec; device bytes routed by the
// conversations reach the window while it is open and are dropped after.
TEST(RemoteControlWiring, ConversationsCarryTheWindowsLinesAndReplies)
{
    using namespace testsupport;
    // Collects the actions of the fake host and configurator in order.
    QStringList log;
    const TStatusTexts texts = Texts();
    TObjectGridModel grid(DefaultCellContext(texts));
    // A single GPRS object in row 0, the row the host reports as selected.
    grid.MergeObject(Object("161", codec::kStateGPRS));
    grid.RefreshGrid();
    TFakeConversationHost host(log);
    host.SelectedRow = 0;
    TFakeConfigurator configurator(log);

    TRemoteControl::TServices services;
    services.Environment.TimerInterval = 24 * 3600 * 1000;
    services.SendZSnd = [&](const QString& object, const codec::TByteArray& frame) { host.SendZSnd(object, frame); };
    services.Key = [] { return std::string(kKey); };
    TRemoteControl remote(services);
    TConversations conversations(grid, texts, BracketText, host, configurator, remote);
    // The window's lines go through the conversations, which answer presence for the window's own
    // object and pass the rest to the codec.
    remote.SetSendCallback([&](const QString& line) { conversations.RemoteControlSendCallback(line); });

    QString online;
    QString zones;
    // Runs once the window's modal loop is up. Closing the window ends OpenRemoteControl.
    OnModal([&](QWidget* modal) {
        TremoteControlFrm* window = remote.Window();
        ASSERT_EQ(modal, window);
        window->is_onlineTmrTimer();
        QCoreApplication::processEvents();
        online = window->findChild<QLabel*>("objectOnlineLab")->text();
        window->findChild<QPushButton*>("deviceInfoBt1")->click();
        // Device data routed under the address that the first ZSnd line uses reaches the open
        // window.
        conversations.RouteDeviceData("00A1", codec::BuildRemoteFrame(1, 1, "Z:8,O:2", kKey));
        QCoreApplication::processEvents();
        zones = window->findChild<QLineEdit*>("zoneCountEdt")->text();
        window->close();
    });
    conversations.OpenRemoteControl();
    EXPECT_EQ(online, "online") << "presence answered for the window's object, waiting for GPRS";
    EXPECT_EQ(zones, "8");
    ASSERT_FALSE(log.isEmpty());
    // The first host action is the frame sent for the information request.
    EXPECT_TRUE(log.first().startsWith("ZSnd=00A1")) << log.join('\n').toStdString();
    // The conversations stay in remote-control mode after the window closes.
    EXPECT_EQ(conversations.ConfigMode(), kConfigRemoteControl);
    EXPECT_FALSE(remote.Exists());
    // With the window closed, routed device data has no window to go to and is dropped.
    conversations.RouteDeviceData("00A1", codec::BuildRemoteFrame(1, 1, "Z:8", kKey));
    QCoreApplication::processEvents(); // dropped: no window
}

} // namespace
} // namespace tarvo::receiver
