// Configuring devices from the standalone receiver, end to end on loopback: the receiver
// built in this process as its program builds it (engine on its own thread, offscreen
// windows), a catalogue written by tarvo-catalogue that marks one device type for the
// built-in configurator and names the plug-in library libvorlek.so (from the build tree)
// for another, and one simulated
// device program of each type reporting to the engine's device port. For each, the
// operator selects the object, opens its configurator from the object menu, connects,
// reads the settings and writes one change; the device program shows what it holds.
#include "tests/e2e/InProcessReceiver.h"

#include "tests/support/ConfiguratorSteps.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/FakeUiServices.h"
#include "tests/support/FileTestUtil.h"
#include "tests/support/ModalScript.h"
#include "tests/support/Stations.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace tarvo {
namespace {

using testsupport::OnModal;

// The two configurators, each with its device: the object number, its menu caption and the
// APN a test writes.
struct TConfiguratorCase {
    const char* what;
    const char* account;
    const char* objectNumber;
    const char* caption;
    const char* apn;
};

const TConfiguratorCase kConfigurators[] = {
    {"the built-in configurator", "A1", "00A1", "Configure Z71", "apn.built-in"},
    {"the plug-in configurator", "A2", "00A2", "Configure Z72", "apn.plug-in"},
};

// Written as an installer writes it: the INI text through tarvo-catalogue.
const char* const kCatalogue = "[Old]\nMVT_ID=71\nName=Z71 old\nUseConfig=1\nMenuName=Configure Z71\n"
                               "[New]\nMVT_ID=0x48\nName=Z72 new\nUseConfig=2\nDll=Vorlek.dll\n"
                               "MenuName=Configure Z72\n";

class ConfiguratorEndToEndTest : public ::testing::Test, protected testsupport::TInProcessReceiver {
protected:
    ConfiguratorEndToEndTest()
        : TInProcessReceiver(QStringLiteral(TARVO_VORLEK_FOLDER))
    {
    }

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const QString config = dir.filePath("config");
        testsupport::WriteReceiverSettings(config, devicePort, station.Port());
        ASSERT_TRUE(QDir().mkpath(dir.filePath("data")));
        testsupport::WriteBytes(dir.filePath("devices.ini"), kCatalogue);
        QProcess tool;
        tool.start(QStringLiteral(TARVO_CATALOGUE_BINARY), {"--config-dir", dir.filePath("config"), "encode",
                                                            dir.filePath("devices.ini"), dir.filePath("data/devices.cfg")});
        ASSERT_TRUE(tool.waitForFinished(30000));
        ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
        // Both configurators share the technician's remembered access code.
        ASSERT_TRUE(testsupport::RememberDeviceAccessCode(config + "/registry.ini"));
        // The plug-in finds the host's folders as the program's own command line gives them.
        qputenv("TARVO_CONFIG_DIR", QFile::encodeName(config));
        qputenv("TARVO_DATA_DIR", QFile::encodeName(dir.filePath("data")));

        QString error;
        ASSERT_TRUE(receiver.Start(&error)) << error.toStdString();
    }

    void TearDown() override
    {
        receiver.Stop();
        devices.ExpectEnded();
        qunsetenv("TARVO_CONFIG_DIR");
        qunsetenv("TARVO_DATA_DIR");
    }

    // Both devices started with `options`, then each configurator opened from the object
    // menu and run by `script`: the texts of the boxes the configurators showed, the
    // plug-in's (Qt's own boxes) first, then the built-in one's (the receiver's).
    QStringList ConfigureEach(const testsupport::TDeviceProgramOptions& options,
                              const std::function<void(QWidget*, const TConfiguratorCase&)>& script)
    {
        devices.Start("A1", 71, options);
        devices.Start("A2", 72, options);
        QStringList boxes;
        const auto closer = testsupport::CloseEachDialogBut(QStringLiteral("MainFormFrm"), boxes);
        for (const auto& c : kConfigurators) {
            SCOPED_TRACE(c.what);
            QAction* item = testsupport::ConfigurationItem(receiver.Window(), c.objectNumber);
            if (!item) {
                ADD_FAILURE() << "no configuration item";
                continue;
            }
            bool scripted = false;
            OnModal([&](QWidget* window) {
                script(window, c);
                scripted = true;
            });
            item->trigger();
            EXPECT_TRUE(scripted);
        }
        for (const auto& call : ui.CallsOf(testsupport::TFakeUiServices::TCallKind::Message))
            boxes << call.Text;
        return boxes;
    }

    testsupport::TDevicePrograms devices{devicePort, dir.path()};
};

TEST_F(ConfiguratorEndToEndTest, EachConfiguratorReadsItsDeviceAndWritesAChangeItHolds)
{
    ASSERT_TRUE(ui.CallsOf(testsupport::TFakeUiServices::TCallKind::Message).empty()) << "the plug-in loaded";
    devices.Start("A1", 71);
    devices.Start("A2", 72);

    for (const auto& c : kConfigurators) {
        SCOPED_TRACE(c.what);
        QAction* item = testsupport::ConfigurationItem(receiver.Window(), c.objectNumber);
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(item->isVisible() && item->isEnabled());
        EXPECT_EQ(item->text(), c.caption);

        QString shownName;
        bool scripted = false;
        OnModal([&](QWidget* window) {
            EXPECT_EQ(window->objectName(), "MainFormFrm");
            // On the receiver's link the device is reached through the receiver only.
            const auto* port = window->findChild<QWidget*>("ComportPortCmb");
            EXPECT_TRUE(port && port->isHidden()) << "no serial port is offered";
            shownName = testsupport::ReadAndWriteAPN(window, c.apn);
            scripted = true;
        });
        item->trigger();
        ASSERT_TRUE(scripted);
        EXPECT_EQ(shownName, "group 1 item 0") << "the device's account name, read";
        EXPECT_TRUE(devices.State(c.account).contains(testsupport::APNLine(c.apn)))
            << devices.State(c.account).toStdString();
    }
    EXPECT_FALSE(devices.State("A1").contains("apn.plug-in")) << "each change reached its own device";
    const auto boxes = ui.CallsOf(testsupport::TFakeUiServices::TCallKind::Message);
    EXPECT_TRUE(boxes.empty()) << boxes.front().Text.toStdString();
}

// A device whose access code has six digits shows four of them as parameter 012; a write
// that leaves them sends them back, and closing restarts the device with the code it
// accepted, in either configurator, without a box.
TEST_F(ConfiguratorEndToEndTest, EachConfiguratorRestartsADeviceWithTheSixDigitCodeItAccepted)
{
    const QString code = QStringLiteral("418257");
    ASSERT_TRUE(testsupport::RememberDeviceAccessCode(dir.filePath("config/registry.ini"), code));
    testsupport::TDeviceProgramOptions sixDigits;
    sixDigits.AccessCode = sixDigits.FirstCode = code;
    const QStringList boxes = ConfigureEach(sixDigits, [](QWidget* window, const TConfiguratorCase& c) {
        testsupport::ReadAndWriteAPN(window, c.apn);
    });
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('|')).toStdString();
    for (const auto& c : kConfigurators) {
        EXPECT_TRUE(devices.State(c.account).contains(testsupport::APNLine(c.apn))) << c.what;
        EXPECT_TRUE(QTest::qWaitFor([&] { return devices.State(c.account).endsWith("\nrestarts=1\n"); },
                                    testsupport::kConfigureBoundMs))
            << c.what << ": " << devices.State(c.account).toStdString();
    }
}

// The configurator's own window removes its object while the configurator is connected: the
// engine says at once that the object cannot be reached, and each configurator ends its
// connection then, as for a device whose connection closed: it no longer says it is
// connected, offers no write, and Exit closes it without waiting on a restart nobody can
// carry.
TEST_F(ConfiguratorEndToEndTest, EachConfiguratorEndsItsConnectionWhenItsOwnWindowRemovesTheObject)
{
    const QStringList boxes = ConfigureEach({}, [this](QWidget* window, const TConfiguratorCase&) {
        const auto button = [window](const char* name) { return window->findChild<QPushButton*>(name); };
        const QLabel* connected = window->findChild<QLabel*>("ConnectedLab");
        button("ConnectDisconnectBtn")->click();
        button("ReadBtn")->click();
        ASSERT_TRUE(button("WriteBtn")->isEnabled()) << "the settings were read";
        ASSERT_EQ(connected->text(), "Connected");

        // The object's row is still the one selected.
        receiver.Window().findChild<QPushButton*>("RemoveObjectBtn")->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return connected->text() != "Connected"; }, testsupport::kConfigureBoundMs));
        EXPECT_EQ(connected->text(), "Disconnected");
        EXPECT_FALSE(button("WriteBtn")->isEnabled());
        EXPECT_FALSE(button("ReadBtn")->isEnabled());

        // An event handled before Exit has returned would be one of a wait for the device.
        const auto exiting = std::make_shared<bool>(true);
        const auto waited = std::make_shared<bool>(false);
        QTimer::singleShot(0, window, [exiting, waited] { *waited = *exiting; });
        window->findChild<QAction*>("ExitMenuMmi")->trigger();
        *exiting = false;
        QCoreApplication::processEvents();
        EXPECT_FALSE(*waited) << "Exit waited on the device";
        EXPECT_FALSE(window->isVisible());
    });
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('|')).toStdString();
}

// A device that loses its connection in the middle of a read or a write: the engine says at
// once that the object cannot be reached, and each configurator ends the operation then,
// with its one box, instead of waiting out its time-out or asking for the access code again
// (which cannot help).
struct THangUpCase {
    const char* what;
    const char* request; // the device hangs up on the first of these
    bool writes;         // the operation is a write after a read
    const char* box;
};

const THangUpCase kHangUps[] = {
    {"read", "FF", false,
     "Error receiving the settings: No connection to the object\nThe connection to the device was closed."},
    {"write", "F4", true,
     "Writing the settings failed: No connection to the object\nThe connection to the device was closed."},
};

void PrintTo(const THangUpCase& hangUp, std::ostream* out)
{
    *out << hangUp.what;
}

class ConfiguratorHangUpTest : public ConfiguratorEndToEndTest, public ::testing::WithParamInterface<THangUpCase> {};

TEST_P(ConfiguratorHangUpTest, EachConfiguratorEndsTheOperationAtOnceWhenTheDevicesConnectionCloses)
{
    const THangUpCase& hangUp = GetParam();
    testsupport::TDeviceProgramOptions hangsUp;
    hangsUp.HangUpOn = QString::fromLatin1(hangUp.request);
    const QStringList boxes = ConfigureEach(hangsUp, [&hangUp](QWidget* window, const TConfiguratorCase& c) {
        const auto button = [window](const char* name) { return window->findChild<QPushButton*>(name); };
        button("ConnectDisconnectBtn")->click();
        EXPECT_TRUE(button("ReadBtn")->isEnabled()) << "connected";
        button("ReadBtn")->click(); // returns when the read has ended
        if (hangUp.writes) {
            ASSERT_TRUE(button("WriteBtn")->isEnabled()) << "the settings were read";
            window->findChild<QLineEdit*>("APNedt")->setText(c.apn);
            button("WriteBtn")->click(); // returns when the write has ended
        }
        EXPECT_FALSE(button("ReadBtn")->isEnabled()) << "the connection ended with the operation";
        window->close();
    });
    const QString box = QString::fromLatin1(hangUp.box);
    EXPECT_EQ(boxes, (QStringList{box, box})) << "one box of each configurator, and no prompt";
}

INSTANTIATE_TEST_SUITE_P(Operations, ConfiguratorHangUpTest, ::testing::ValuesIn(kHangUps),
                         [](const ::testing::TestParamInfo<THangUpCase>& info) {
                             return std::string(info.param.what);
                         });

} // namespace
} // namespace tarvo
