// Configuring devices from the standalone receiver, end to end on loopback: the receiver
// built in this process as its program builds it (engine on its own thread, offscreen
// windows), a catalogue that marks one device type for the built-in configurator and names
// the plug-in library libvorlek.so (from the build tree) for another, and one simulated
// device program of each type reporting to the engine's device port. For each, the
// operator selects the object, opens its configurator from the object menu, connects,
// reads the settings and writes one change; the device program shows what it holds.
#include "tests/e2e/InProcessReceiver.h"

#include "configurator/Main.h"
#include "tests/receiver/CatalogueFiles.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/FakeUiServices.h"
#include "tests/support/FileTestUtil.h"
#include "tests/support/ModalScript.h"
#include "tests/support/Stations.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tarvo {
namespace {

using testsupport::OnModal;

constexpr int kBoundMs = 20000;
// The devices' access code; they report it as parameter 012 (its four digits), so a write
// leaves it as it is.
constexpr const char* kDeviceCode = "123400";

const char* const kCatalogue = "[Old]\r\nMVT_ID=71\r\nName=Z71 old\r\nUseConfig=1\r\n"
                               "[New]\r\nMVT_ID=0x48\r\nName=Z72 new\r\nUseConfig=2\r\nDll=Vorlek.dll\r\n"
                               "MenuName=Configure Z72\r\n";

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
        receiver::testsupport::WriteCatalogue(dir.filePath("data/devices.cfg"), kCatalogue);
        // Both configurators share the technician's remembered access code.
        configurator::TMainFormSettings settings;
        settings.Remember = true;
        settings.AccessCode = QString::fromLatin1(kDeviceCode);
        ASSERT_TRUE(configurator::SaveMainFormSettings(config + "/registry.ini", settings));
        // The plug-in finds the host's folders as the program's own command line gives them.
        qputenv("TARVO_CONFIG_DIR", QFile::encodeName(config));
        qputenv("TARVO_DATA_DIR", QFile::encodeName(dir.filePath("data")));

        QString error;
        ASSERT_TRUE(receiver.Start(&error)) << error.toStdString();
    }

    void TearDown() override
    {
        receiver.Stop();
        for (auto& device : devices) {
            if (!device->waitForFinished(kBoundMs)) {
                ADD_FAILURE() << "a device program outlived the receiver";
                device->kill();
                device->waitForFinished();
            }
        }
        qunsetenv("TARVO_CONFIG_DIR");
        qunsetenv("TARVO_DATA_DIR");
    }

    // A device program of `type` reporting as object `account`; what it holds goes to its
    // state file.
    void StartDevice(const QString& account, int type)
    {
        auto& device = *devices.emplace_back(std::make_unique<QProcess>());
        device.setProcessChannelMode(QProcess::ForwardedChannels);
        device.start(TARVO_SIMULATED_DEVICE, {"--port", QString::number(devicePort), "--account", account,
                                              "--device-type", QString::number(type), "--access-code", kDeviceCode,
                                              "--parameter", "012=1234", "--state-file", StateFile(account)});
        ASSERT_TRUE(device.waitForStarted(kBoundMs));
    }

    QString StateFile(const QString& account) const { return dir.filePath("device-" + account); }
    QByteArray DeviceState(const QString& account) const
    {
        QFile file(StateFile(account));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTableView* Grid() { return receiver.Window().findChild<QTableView*>("ObjectGrd"); }

    // The grid's row of an object number, once the object list shows it waiting for GPRS
    // messages; -1 when it does not within the bound.
    int RowWaitingForGPRS(const QString& objectNumber)
    {
        int found = -1;
        const QString waiting = receiver.Language().GetText("WaitingForGPRSmessage");
        const bool shown = QTest::qWaitFor(
            [&] {
                const QAbstractItemModel* model = Grid()->model();
                for (int row = 0; row < model->rowCount(); ++row) {
                    if (model->index(row, 0).data().toString() == objectNumber &&
                        model->index(row, 3).data().toString() == waiting) {
                        found = row;
                        return true;
                    }
                }
                QTest::mouseClick(receiver.Window().findChild<QWidget*>("RefreshBtn"), Qt::LeftButton);
                return false;
            },
            kBoundMs);
        return shown ? found : -1;
    }

    // Selects the object's row and asks for the object menu: its configuration item.
    QAction* ConfigurationItem(const QString& objectNumber)
    {
        const int row = RowWaitingForGPRS(objectNumber);
        EXPECT_GE(row, 0) << "object " << objectNumber.toStdString() << " in the grid";
        if (row < 0)
            return nullptr;
        QTableView* grid = Grid();
        grid->selectionModel()->setCurrentIndex(grid->model()->index(row, 0),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        emit grid->customContextMenuRequested({1, 1});
        receiver.Window().findChild<QMenu*>("ObjectListPopupMenu")->hide();
        return receiver.Window().findChild<QAction*>("configPmi");
    }

    // Inside the configurator window, by its controls' names only (the plug-in's window is
    // the library's own copy of the class): connect, read, change the APN, write, close.
    // What the read showed of the account name.
    static QString ReadAndWriteAPN(QWidget* window, const QString& apn)
    {
        const auto button = [window](const char* name) { return window->findChild<QPushButton*>(name); };
        button("ConnectDisconnectBtn")->click();
        EXPECT_TRUE(button("ReadBtn")->isEnabled()) << "connected";
        button("ReadBtn")->click();
        EXPECT_TRUE(button("WriteBtn")->isEnabled()) << "the settings were read";
        const QString accountName = window->findChild<QLineEdit*>("AccountNameEdt")->text();
        window->findChild<QLineEdit*>("APNedt")->setText(apn);
        button("WriteBtn")->click();
        window->close(); // restarts the device first
        return accountName;
    }

    std::vector<std::unique_ptr<QProcess>> devices;
};

TEST_F(ConfiguratorEndToEndTest, EachConfiguratorReadsItsDeviceAndWritesAChangeItHolds)
{
    ASSERT_TRUE(ui.CallsOf(testsupport::TFakeUiServices::TCallKind::Message).empty()) << "the plug-in loaded";
    StartDevice("A1", 71);
    StartDevice("A2", 72);

    const struct {
        const char* what;
        const char* account;
        const char* objectNumber;
        const char* caption;
        const char* apn;
    } cases[] = {
        {"the built-in configurator", "A1", "00A1", "Pluvane", "apn.built-in"},
        {"the plug-in configurator", "A2", "00A2", "Configure Z72", "apn.plug-in"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QAction* item = ConfigurationItem(c.objectNumber);
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(item->isVisible() && item->isEnabled());
        EXPECT_EQ(item->text(), c.caption);

        QString shownName;
        bool scripted = false;
        OnModal([&](QWidget* window) {
            EXPECT_EQ(window->objectName(), "MainFormFrm");
            shownName = ReadAndWriteAPN(window, c.apn);
            scripted = true;
        });
        item->trigger();
        ASSERT_TRUE(scripted);
        EXPECT_EQ(shownName, "group 1 item 0") << "the device's account name, read";
        EXPECT_TRUE(DeviceState(c.account).contains(QByteArray("\n030=") + c.apn + '\n'))
            << DeviceState(c.account).toStdString();
    }
    EXPECT_FALSE(DeviceState("A1").contains("apn.plug-in")) << "each change reached its own device";
    const auto boxes = ui.CallsOf(testsupport::TFakeUiServices::TCallKind::Message);
    EXPECT_TRUE(boxes.empty()) << boxes.front().Text.toStdString();
}

} // namespace
} // namespace tarvo
