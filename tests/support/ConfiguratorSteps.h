// Configuring a device from a receiver's window, for the end-to-end tests of every build
// that carries the configurators (the standalone receiver, the panel): simulated device
// programs reporting to a device port, the object's row in the main window's grid, the
// object menu's configuration item, and the configurator window scripted by its controls'
// names only (the plug-in's window is the library's own copy of the class).
// Test thread only; the device programs run as processes of their own.
#pragma once

#include "configurator/Main.h"
#include "receiver/main/MainUnit.h"
#include "tests/support/ObjectMenuSteps.h"

#include <QAction>
#include <QFile>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tarvo::testsupport {

constexpr int kConfigureBoundMs = 20000;
// The devices' access code; they report it as parameter 012 (its four digits), so a write
// leaves it as it is.
constexpr const char* kDeviceAccessCode = "123400";

// The technician's remembered access code, in the configurators' settings of the user
// whose settings root is `registryFile`: both configurators take it from there.
inline bool RememberDeviceAccessCode(const QString& registryFile,
                                     const QString& code = QString::fromLatin1(kDeviceAccessCode))
{
    configurator::TMainFormSettings settings;
    settings.Remember = true;
    settings.AccessCode = code;
    return configurator::SaveMainFormSettings(registryFile, settings);
}

// How a simulated device program differs from the others.
struct TDeviceProgramOptions {
    QString AccessCode = QString::fromLatin1(kDeviceAccessCode);
    QString FirstCode = QStringLiteral("1234"); // the value of parameter 012 it reports
    QString HangUpOn;                           // a request it closes its connection on
    QString SilentOn;                           // a request it leaves unanswered, once
};

// Simulated device programs reporting to a receiver's device port; what each holds goes to
// a state file of its own in `folder`.
class TDevicePrograms {
public:
    TDevicePrograms(quint16 devicePort, QString folder)
        : m_devicePort(devicePort), m_folder(std::move(folder))
    {
    }

    // A device of `type` reporting as object `account`.
    void Start(const QString& account, int type, const TDeviceProgramOptions& options = {})
    {
        auto& device = *m_programs.emplace_back(std::make_unique<QProcess>());
        device.setProcessChannelMode(QProcess::ForwardedChannels);
        QStringList arguments{"--port", QString::number(m_devicePort), "--account", account, "--device-type",
                              QString::number(type), "--access-code", options.AccessCode, "--parameter",
                              "012=" + options.FirstCode, "--state-file", StateFile(account)};
        if (!options.HangUpOn.isEmpty())
            arguments << "--hang-up-on" << options.HangUpOn;
        if (!options.SilentOn.isEmpty())
            arguments << "--silent-on" << options.SilentOn;
        device.start(TARVO_SIMULATED_DEVICE, arguments);
        ASSERT_TRUE(device.waitForStarted(kConfigureBoundMs));
    }

    QString StateFile(const QString& account) const { return m_folder + "/device-" + account; }
    QByteArray State(const QString& account) const
    {
        QFile file(StateFile(account));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // After the receiver's device port closed: each program ends with its connection.
    void ExpectEnded()
    {
        for (auto& device : m_programs) {
            // One that hung up by itself may have ended long before.
            if (device->state() != QProcess::NotRunning && !device->waitForFinished(kConfigureBoundMs)) {
                ADD_FAILURE() << "a device program outlived the receiver";
                device->kill();
                device->waitForFinished();
            }
        }
    }

private:
    quint16 m_devicePort;
    QString m_folder;
    std::vector<std::unique_ptr<QProcess>> m_programs;
};

// The object menu's configuration item for the object.
inline QAction* ConfigurationItem(receiver::TMainFrm& window, const QString& objectNumber)
{
    return ObjectMenuItem(window, objectNumber, "configPmi");
}

// Inside the configurator window: connect, read, change the APN, write, close. What the
// read showed of the account name.
inline QString ReadAndWriteAPN(QWidget* configurator, const QString& apn)
{
    const auto button = [configurator](const char* name) { return configurator->findChild<QPushButton*>(name); };
    button("ConnectDisconnectBtn")->click();
    EXPECT_TRUE(button("ReadBtn")->isEnabled()) << "connected";
    button("ReadBtn")->click();
    EXPECT_TRUE(button("WriteBtn")->isEnabled()) << "the settings were read";
    const QString accountName = configurator->findChild<QLineEdit*>("AccountNameEdt")->text();
    configurator->findChild<QLineEdit*>("APNedt")->setText(apn);
    button("WriteBtn")->click();
    configurator->close(); // restarts the device first
    return accountName;
}

// The state file's line of the APN (parameter 030) once a device holds `apn`.
inline QByteArray APNLine(const QString& apn)
{
    return "\n030=" + apn.toLatin1() + '\n';
}

} // namespace tarvo::testsupport
