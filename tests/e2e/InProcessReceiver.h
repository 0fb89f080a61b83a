// The standalone receiver built in a test's process as its program builds it, with folders
// of its own, devices reporting on `devicePort` and forwarding to `station`; shared by the
// end-to-end tests that drive its windows.
#pragma once

#include "apps/tarvo/Receiver.h"

#include "link/Language.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/FakeUiServices.h"
#include "tests/support/Stations.h"

#include <QApplication>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarvo::testsupport {

// Settings of a first start: the device listeners on `devicePort`, forwarding to a TCP
// station, and the language chosen (so no chooser waits for an operator).
inline void WriteReceiverSettings(const QString& configDir, quint16 devicePort, quint16 stationPort)
{
    ASSERT_TRUE(WriteServiceSettings(configDir, devicePort, stationPort));
    // The standalone receiver keeps everything as the current user's.
    ASSERT_TRUE(QFile::rename(configDir + "/machine-registry.ini", configDir + "/registry.ini"));
    link::WriteLanguageChoice(configDir + "/registry.ini", "English");
}

// Built, not started: the test writes its settings first (WriteReceiverSettings into
// dir/config). `pluginFolder` holds the configurator plug-ins; `resourceFolder`, a folder
// under dir that the test fills, stands for the installed resources (empty: the build's).
struct TInProcessReceiver {
    explicit TInProcessReceiver(const QString& pluginFolder = {}, const QString& resourceFolder = {})
        : receiver(platform::Paths(dir.filePath("data"), dir.filePath("config"),
                                   resourceFolder.isEmpty() ? BuildResources() : dir.filePath(resourceFolder)),
                   ui, pluginFolder)
    {
    }

    static QString BuildResources() { return QApplication::applicationDirPath() + "/../share/tarvo"; }

    QTemporaryDir dir;
    TTcpStation station;
    const quint16 devicePort = FreePort();
    TFakeUiServices ui;
    standalone::TStandaloneReceiver receiver;
};

} // namespace tarvo::testsupport
