// The device-listener port form as the operator drives it, with the window end of a real
// in-process link: what OK stores and which listener line reaches the engine's end.
#include "receiver/options/ModemPortForm.h"

#include "tests/receiver/options/DialogTexts.h"
#include "tests/support/FakeUiServices.h"
#include "tests/support/ModalScript.h"
#include "tests/support/RecordingWindowSink.h"

#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace tarvo::receiver {
namespace {

using testsupport::OnModal;
using testsupport::TFakeUiServices;

const TAddressLister kAddresses = [] { return QStringList{"192.0.2.7", "10.1.2.3"}; };

class ModemPortFormTest : public ::testing::Test {
protected:
    ModemPortFormTest()
    {
        // The engine end records each line it receives. SentLines reads that record, and the cases
        // compare against it.
        engineEnd.SetGuiCommandHandler([this](link::TLinkConnection, const QString& line) { requests << line; });
        TDataExchange::ConnectInProcess(engineEnd, windowEnd);
        tcp.Port = 8766;
        tcp.IP = "10.1.2.3";
        tcp.Started = true;
    }

    // The lines the form sent: a marker sent after the form has closed shows that
    // everything before it has arrived.
    QStringList SentLines()
    {
        // Lines cross the link in order, so once this marker shows up in requests, every line the
        // form sent before it has arrived. The marker is then removed so callers compare only the
        // form's own lines. This does not clear requests, so a loop must clear it itself.
        windowLink.SendGetAllSettings();
        EXPECT_TRUE(QTest::qWaitFor([&] { return requests.contains("GetAllSettings"); }));
        QStringList sent = requests;
        sent.removeAll("GetAllSettings");
        return sent;
    }

    bool Show(std::function<void(QWidget*)> act, TLanguage* language = nullptr)
    {
        // The script must be registered before the form opens, because ShowServerPortForm runs
        // modally and returns only after the script has pressed a button. The return value is the
        // form's result.
        OnModal(std::move(act));
        return ShowServerPortForm(nullptr, tcp, windowLink, ui, language, kAddresses);
    }

    link::TDataExchange engineEnd{link::TLinkMode::Engine};
    link::TDataExchange windowEnd{link::TLinkMode::Window};
    testsupport::TRecordingWindowSink sink;
    TWindowLink windowLink{windowEnd, sink};
    TFakeUiServices ui;
    TTCPConnectionInfo tcp;
    QStringList requests;
};

template <class T>
T* Find(QWidget* modal, const char* name)
{
    // The lookup uses EXPECT, not ASSERT, so a missing control records a failure and returns null
    // instead of ending the test.
    T* found = modal->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
}

void Click(QWidget* modal, const char* name)
{
    auto* button = Find<QPushButton>(modal, name);
    // ASSERT inside a void helper ends only this helper. The caller goes on, but the failure is
    // already recorded.
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
}

void SelectIp(QWidget* modal, const QString& ip)
{
    auto* list = Find<QListWidget>(modal, "ServerIPLst");
    // An exact match on the row text. setCurrentItem then moves the selection as a click on that
    // row would.
    const auto items = list->findItems(ip, Qt::MatchExactly);
    ASSERT_FALSE(items.isEmpty()) << qPrintable(ip);
    list->setCurrentItem(items.first());
}

TEST_F(ModemPortFormTest, ShowsTheStoredValuesAndTheMachinesAddressesWithTheLoopback)
{
    Show([&](QWidget* modal) {
        EXPECT_EQ(modal->objectName(), "ModemPortFrm");
        EXPECT_EQ(modal->windowTitle(), "GPRS TCP server port form");
        auto* list = Find<QListWidget>(modal, "ServerIPLst");
        QStringList rows;
        for (int row = 0; row < list->count(); ++row)
            rows << list->item(row)->text();
        // The machine's addresses come first, then the loopback address. The stored IP is the
        // selected row.
        EXPECT_EQ(rows, QStringList({"192.0.2.7", "10.1.2.3", "127.0.0.1"}));
        ASSERT_NE(list->currentItem(), nullptr);
        EXPECT_EQ(list->currentItem()->text(), "10.1.2.3");
        EXPECT_EQ(Find<QSpinBox>(modal, "ServerPortSpn")->value(), 8766);
        EXPECT_TRUE(Find<QCheckBox>(modal, "StartedChk")->isChecked());
        Click(modal, "CancelBtn");
    });
}

TEST_F(ModemPortFormTest, OkStoresAndSendsTheListenerLineCancelChangesNothing)
{
    // The port is left as shown when it is 0, and the address when ip is empty. The Started box is
    // always set, even to its stored value.
    struct Case {
        const char* what;
        int port;        // 0: left as shown
        QString ip;      // empty: left as shown
        bool started;
        const char* button;
        bool result;
        QStringList sent;
        int storedPort;
        QString storedIp;
        bool storedStarted;
    };
    // In these cases the form returns true only when the port or the address changed. Unticking
    // Started alone returns false, yet it still sends the stop line with the stored port. Cancel
    // returns false and leaves tcp untouched even after every control was edited.
    const std::vector<Case> cases = {
        {"nothing changed", 0, {}, true, "OkBtn", false, {}, 8766, "10.1.2.3", true},
        {"stopped only", 0, {}, false, "OkBtn", false, {"StopModemServer=8766"}, 8766, "10.1.2.3", false},
        {"another port, started", 9000, {}, true, "OkBtn", true, {"StartModemServer=9000"}, 9000, "10.1.2.3", true},
        {"another address, stopped", 0, "127.0.0.1", false, "OkBtn", true, {"StopModemServer=8766"}, 8766, "127.0.0.1",
         false},
        {"everything changed, then Cancel", 9000, "192.0.2.7", false, "CancelBtn", false, {}, 8766, "10.1.2.3",
         true},
    };
    for (const Case& c : cases) {
        tcp = {};
        tcp.Port = 8766;
        tcp.IP = "10.1.2.3";
        tcp.Started = true;
        requests.clear();
        const bool result = Show([&](QWidget* modal) {
            if (c.port)
                Find<QSpinBox>(modal, "ServerPortSpn")->setValue(c.port);
            if (!c.ip.isEmpty())
                SelectIp(modal, c.ip);
            Find<QCheckBox>(modal, "StartedChk")->setChecked(c.started);
            Click(modal, c.button);
        });
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(SentLines(), c.sent) << c.what;
        EXPECT_EQ(tcp.Port, c.storedPort) << c.what;
        EXPECT_EQ(tcp.IP, c.storedIp) << c.what;
        EXPECT_EQ(tcp.Started, c.storedStarted) << c.what;
    }
}

TEST_F(ModemPortFormTest, OkWithoutAnAddressAsksForOneAndKeepsTheFormOpen)
{
    tcp.IP = "198.51.100.1"; // not one of this machine's: nothing is selected
    bool stayedOpen = false;
    bool listFocused = false;
    const bool result = Show([&](QWidget* modal) {
        auto* list = Find<QListWidget>(modal, "ServerIPLst");
        EXPECT_TRUE(list->selectedItems().isEmpty());
        Click(modal, "OkBtn");
        stayedOpen = modal->isVisible();
        // Either check is accepted. hasFocus needs an active window, while focusWidget names the
        // widget that would get focus once the window is active.
        listFocused = list->hasFocus() || modal->focusWidget() == list;
        SelectIp(modal, "192.0.2.7");
        Click(modal, "OkBtn");
    });
    EXPECT_TRUE(stayedOpen);
    EXPECT_TRUE(listFocused);
    const auto boxes = ui.CallsOf(TFakeUiServices::TCallKind::Message);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "Choose server IP");
    // The form returns true here because the address changed. Started is still ticked, so the line
    // starts the listener on the unchanged port 8766.
    EXPECT_TRUE(result);
    EXPECT_EQ(tcp.IP, "192.0.2.7");
    EXPECT_EQ(SentLines(), QStringList({"StartModemServer=8766"}));
}

TEST_F(ModemPortFormTest, TheShippedLanguageNamesEveryCaption)
{
    TLanguage language;
    testsupport::LoadShippedLanguage(language);
    QStringList texts;
    Show(
        [&](QWidget* modal) {
            texts = testsupport::CaptionTexts(modal);
            Click(modal, "CancelBtn");
        },
        &language);
    // The order is the window title, then the labels, then the buttons, as CaptionTexts collects
    // them. CaptionTexts also expects each label to show plain text.
    EXPECT_EQ(texts, QStringList({"GPRS TCP server port form", "Server IP", "Server Port", "Started", "Ok", "Cancel"}));
    testsupport::ExpectNoMissingKey(texts);
}

} // namespace
} // namespace tarvo::receiver
