// The receiver's built-in configurator over the window's device conversations, offscreen:
// its window opened for the grid's object between "SetConf=" and "SetGPRS=", its frames
// leaving as "ZSnd=" lines and the device's answers coming back as queued "ZRcv=" lines
// to the simulated device, an "ABORT" ending a transaction at once, and the settings and
// firmware file names kept for the next opening.
#include "receiver/catalogue/BuiltInConfigurator.h"

#include "configurator/Main.h"
#include "receiver/Conversations.h"
#include "receiver/ObjectGridModel.h"
#include "tests/receiver/ConversationFakes.h"
#include "tests/receiver/ReceiverTestTexts.h"
#include "tests/support/FakeUiServices.h"
#include "tests/support/FirmwareFiles.h"
#include "tests/support/ModalScript.h"
#include "tests/support/SimulatedDevice.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace tarvo::receiver {
namespace {

using namespace testsupport;
using configurator::TMainFormFrm;
using tarvo::testsupport::OnModal;
using tarvo::testsupport::TDeviceFault;
using tarvo::testsupport::TFakeUiServices;
using tarvo::testsupport::TFaultPlan;
using tarvo::testsupport::TSimulatedDevice;
using TCallKind = TFakeUiServices::TCallKind;

constexpr const char* kDeviceCode = "123400";

// The window's side of the link: "ZSnd=" lines of object 00A1 reach the simulated device,
// whose answers come back as "ZRcv=" lines, each a queued call as the link delivers them
// (or, for an object the receiver cannot reach, a line without bytes).
class TDeviceHost final : public TFakeConversationHost {
public:
    TDeviceHost(QStringList& log, TSimulatedDevice& device)
        : TFakeConversationHost(log)
        , m_device(device)
    {
    }
    void SendZSnd(const QString& objectNumber, const TByteArray& bytes) override
    {
        Log.push_back("ZSnd=" + objectNumber);
        if (objectNumber != QLatin1String("00A1"))
            return;
        if (Unreachable)
            Deliver(objectNumber, {});
        else
            m_device.Receive(QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
    }
    void Deliver(const QString& objectNumber, const TByteArray& bytes)
    {
        QMetaObject::invokeMethod(
            &m_context,
            [this, objectNumber, bytes] {
                Log.push_back("ZRcv=" + objectNumber);
                if (Route)
                    Route(objectNumber, bytes);
            },
            Qt::QueuedConnection);
    }

    bool Unreachable = false;
    std::function<void(const QString&, const TByteArray&)> Route;

private:
    TSimulatedDevice& m_device;
    QObject m_context; // pending lines die with the host
};

class BuiltInConfiguratorTest : public ::testing::Test {
protected:
    BuiltInConfiguratorTest()
    {
        codec::TMyObject a = Object("161", codec::kStateGPRS);
        codec::TMyObject b = Object("162", codec::kStateGPRS);
        grid.MergeObject(a);
        grid.MergeObject(b);
        grid.RefreshGrid();
        host.SelectedRow = 0;
        host.Route = [this](const QString& objectNumber, const TByteArray& bytes) {
            conversations.RouteDeviceData(objectNumber, bytes);
        };
        device.SetReply([this](const QByteArray& bytes) { host.Deliver("00A1", TByteArray(bytes.begin(), bytes.end())); });
        // The device reports its access code (its four digits, as the window shows and
        // writes it), so a write leaves it as it is.
        device.AccessCode = kDeviceCode;
        device.Groups[0].push_back({"012", "1234"});
        // The technician's remembered access code: reads ask for none.
        configurator::TMainFormSettings settings;
        settings.Remember = true;
        settings.AccessCode = QString::fromLatin1(kDeviceCode);
        EXPECT_TRUE(configurator::SaveMainFormSettings(Registry(), settings));
    }

    QString Registry() const { return dir.filePath(QStringLiteral("registry.ini")); }

    TBuiltInConfiguratorSetup ConfiguratorSetup()
    {
        TBuiltInConfiguratorSetup setup;
        setup.Ui = &ui;
        setup.LanguageFile = QStringLiteral(TARVO_TEST_CONFIGURATOR_LANGUAGE_FILE);
        setup.RegistryFile = Registry();
        setup.Send = [this](const TByteArray& bytes) { conversations.SendConfiguratorData(bytes); };
        return setup;
    }

    // Opens the configurator for the selected row; `act` runs on its window while it is up.
    void Open(const std::function<void(TMainFormFrm&)>& act)
    {
        bool acted = false;
        OnModal([&](QWidget* modal) {
            ASSERT_EQ(modal, configurator.Window());
            acted = true;
            act(*configurator.Window());
        });
        conversations.OpenBuiltInConfigurator();
        EXPECT_TRUE(acted);
        EXPECT_FALSE(configurator.IsOpen());
    }

    static QPushButton* Button(TMainFormFrm& window, const char* name)
    {
        auto* button = window.findChild<QPushButton*>(QLatin1String(name));
        EXPECT_NE(button, nullptr) << name;
        return button;
    }

    int Count(const std::string& prefix) const
    {
        return static_cast<int>(std::count_if(device.Requests.begin(), device.Requests.end(),
                                              [&](const std::string& r) { return r.rfind(prefix, 0) == 0; }));
    }

    QStringList Boxes() const
    {
        QStringList texts;
        for (const auto& call : ui.CallsOf(TCallKind::Message))
            texts << call.Text;
        return texts;
    }

    QTemporaryDir dir;
    QStringList log;
    TStatusTexts texts = Texts();
    TObjectGridModel grid{DefaultCellContext(Texts())};
    TSimulatedDevice device;
    TDeviceHost host{log, device};
    TFakeRemoteControl remote{log};
    TFakeUiServices ui;
    TBuiltInConfigurator configurator{ConfiguratorSetup()};
    TConversations conversations{grid, texts, BracketText, host, configurator, remote};
};

TEST_F(BuiltInConfiguratorTest, ReadsAndWritesItsObjectBetweenSetConfAndSetGPRSInZSndAndZRcvLines)
{
    Open([&](TMainFormFrm& window) {
        EXPECT_EQ(window.objectName(), QStringLiteral("MainFormFrm"));
        EXPECT_EQ(window.Link().Profile().PacketTimeout, 15000) << "the built-in profile";
        EXPECT_EQ(window.Link().LinkMode(), configurator::TLinkMode::Host);
        Button(window, "ConnectDisconnectBtn")->click();
        ASSERT_TRUE(window.Connected()) << Boxes().join('|').toStdString();

        // An answer of another object never reaches the link: an "ABORT" would end the
        // connection at the next operation.
        const auto abort = configurator::TPacketParser::EncodePacket({0, 0, 0, 0, "ABORT", {}}, kDeviceCode);
        ASSERT_TRUE(abort.Frame);
        host.Deliver("00A2", *abort.Frame);
        Button(window, "ReadBtn")->click();
        ASSERT_TRUE(window.SettingsRead()) << Boxes().join('|').toStdString();
        EXPECT_TRUE(window.Connected());

        window.findChild<QLineEdit*>(QStringLiteral("APNedt"))->setText(QStringLiteral("internet.example"));
        Button(window, "WriteBtn")->click();
        window.reject(); // disconnects with "FB" first
    });

    EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join('|').toStdString();
    ASSERT_GE(log.size(), 4);
    EXPECT_EQ(log.mid(0, 3), QStringList({"password asked", "SetConf=00A1", "ZSnd=00A1"}));
    EXPECT_EQ(log.constLast(), "SetGPRS=00A1");
    const QStringList between = log.mid(2, log.size() - 3);
    EXPECT_TRUE(std::all_of(between.begin(), between.end(), [](const QString& line) {
        return line == "ZSnd=00A1" || line == "ZRcv=00A1" || line == "ZRcv=00A2";
    })) << log.join('|').toStdString();
    EXPECT_EQ(between.count("ZSnd=00A1"), static_cast<qsizetype>(device.Requests.size())) << "one line per frame";

    ASSERT_FALSE(device.Requests.empty());
    EXPECT_EQ(device.Requests.front(), "WAKE");
    EXPECT_EQ(Count("F4"), 6);
    EXPECT_EQ(device.Requests.back(), "FB(1,1)");
    const auto& group0 = device.Groups[0];
    EXPECT_TRUE(std::any_of(group0.begin(), group0.end(), [](const auto& p) {
        return p.Id == "030" && p.Value == "internet.example";
    })) << "the device holds the written APN";

    // A late answer finds no window and no link.
    const std::size_t requests = device.Requests.size();
    conversations.RouteDeviceData("00A1", {0x01});
    EXPECT_EQ(device.Requests.size(), requests);
}

TEST_F(BuiltInConfiguratorTest, AnAbortEndsTheTransactionAtOnceAndIsReportedOnce)
{
    const QString aborted = QStringLiteral("The device aborted the operation");
    const struct {
        const char* what;
        const char* request;
        bool write; // the settings are read and written before the window closes
        int restarts; // "FB" requests
        QStringList boxes;
    } cases[] = {
        {"the read's first packet", "F2", false, 0, {aborted, QStringLiteral("Error receiving the settings"), aborted}},
        {"the restart when the window closes after a write", "FB", true, 1,
         {QStringLiteral("Cannot restart the object: ") + aborted}},
        // Nothing was changed on the device: its refused restart loses nothing.
        {"the restart when the window closes after only connecting", "FB", false, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        device.Requests.clear();
        ui.Calls.clear();
        Open([&](TMainFormFrm& window) {
            Button(window, "ConnectDisconnectBtn")->click();
            ASSERT_TRUE(window.Connected());
            if (c.write) {
                Button(window, "ReadBtn")->click();
                Button(window, "WriteBtn")->click();
                ASSERT_TRUE(Boxes().isEmpty()) << Boxes().join('|').toStdString();
            }
            device.InjectFault(TFaultPlan(TDeviceFault::Abort, c.request));
            if (std::string(c.request) == "F2") {
                Button(window, "ReadBtn")->click();
                EXPECT_EQ(window.Link().ErrorText(), "ErrorAbort");
                EXPECT_FALSE(window.Connected()) << "the abort ends the connection quietly";
                // The abort's own text is posted: it shows once the event loop runs.
                EXPECT_TRUE(QTest::qWaitFor([&] { return Boxes().size() == c.boxes.size(); }));
            }
            window.reject();
        });
        EXPECT_EQ(Count(c.request), 1) << "never asked again after the abort";
        EXPECT_EQ(Count("FB"), c.restarts) << "no restart once the abort has ended the connection";
        EXPECT_EQ(Boxes(), c.boxes);
    }
}

TEST_F(BuiltInConfiguratorTest, AnObjectTheReceiverCannotReachIsSaidSo)
{
    host.Unreachable = true;
    Open([&](TMainFormFrm& window) {
        Button(window, "ConnectDisconnectBtn")->click();
        EXPECT_FALSE(window.Connected());
        EXPECT_EQ(window.Link().ErrorText(), "NoConnectionToObject");
        window.reject();
    });
    EXPECT_EQ(Boxes(), QStringList{"Cannot connect to the object: No connection to the object"});
    EXPECT_TRUE(device.Requests.empty());
}

TEST_F(BuiltInConfiguratorTest, TheNextOpeningOffersTheLastSettingsAndFirmwareFiles)
{
    const QString settings = dir.filePath(QStringLiteral("shop.zst"));
    const QString firmware = tarvo::testsupport::WriteFirmwareFile(dir.filePath(QStringLiteral("Z71M_130.prg")), 1);
    Open([&](TMainFormFrm& window) {
        EXPECT_FALSE(Button(window, "OpenLastBtn")->isEnabled());
        EXPECT_TRUE(window.findChild<QLineEdit*>(QStringLiteral("FirmwareFileNameLab"))->text().isEmpty());
        ui.FileNames = {settings, settings, firmware};
        Button(window, "SaveBtn")->click();
        Button(window, "OpenBtn")->click();
        Button(window, "BrowseFirmFileBtn")->click();
        EXPECT_TRUE(Button(window, "StartBtn")->isEnabled()) << "the chosen firmware is loaded";
        window.reject();
    });
    EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join('|').toStdString();
    EXPECT_EQ(configurator.LastSettingsFile(), settings);
    EXPECT_EQ(configurator.LastFirmwareFile(), firmware);

    Open([&](TMainFormFrm& window) {
        EXPECT_TRUE(Button(window, "OpenLastBtn")->isEnabled());
        EXPECT_EQ(window.LastSettingsFile(), settings);
        EXPECT_EQ(window.findChild<QLineEdit*>(QStringLiteral("FirmwareFileNameLab"))->text(), firmware);
        EXPECT_FALSE(Button(window, "StartBtn")->isEnabled()) << "only the name: no firmware is loaded";
        window.reject();
    });
    EXPECT_EQ(configurator.LastFirmwareFile(), firmware) << "kept though nothing was chosen";
    EXPECT_TRUE(device.Requests.empty());
}

} // namespace
} // namespace tarvo::receiver
