// A settings import in a window end that talks to tarvo-service over the authenticated
// loopback link, as a panel does: the imported values reach the running engine, and the
// engine's own answer to "GetAllSettings" then shows them.
#include "receiver/options/SettingsImportExport.h"

#include "link/LinkAuth.h"
#include "link/WindowLink.h"
#include "platform/IniFile.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/RecordingWindowSink.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/Stations.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(PanelSettingsTest, AnImportReachesTheServiceWhoseAnswerShowsTheImportedValues)
{
    QTemporaryDir dir;
    testsupport::TTcpStation station;
    const QString config = dir.filePath("config");
    ASSERT_TRUE(testsupport::WriteServiceSettings(config, testsupport::FreePort(), station.Port()));
    const quint16 linkPort = testsupport::FreePort();
    testsupport::TServiceProcess service(QStringLiteral(TARVO_SERVICE_BINARY), dir.path(), dir.filePath("data"), config,
                                         linkPort);
    ASSERT_TRUE(service.Start()) << service.Stderr().toStdString();

    link::TDataExchange panel(link::TLinkMode::Window);
    testsupport::TRecordingWindowSink sink;
    link::TWindowLink windowLink(panel, sink);
    panel.StartClient(linkPort, [&] { return link::linkauth::ReadLinkCookie(config + "/link.cookie"); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return windowLink.AllSettingsAnswers() >= 1; }, 10000))
        << "the service sends its settings to a panel that connects";

    // The service's settings as a file, with a few values changed by hand.
    const QString file = dir.filePath("settings.ini");
    link::TWindowGeneralSettings general;
    ASSERT_EQ(receiver::ExportSettingsFile(file, windowLink.Settings(), general), QString());
    {
        platform::TIniFile ini(file);
        ini.WriteInteger("MessageReceiving", "GPRSRecoveryCount", 7);
        ini.WriteString("MessageReceiving", "Password", "246810");
        ini.WriteString("CodesAndIdentifiers", "ReceiverNr", "2A");
        ini.WriteInteger("Sounds", "COMRepeatSoundInterval", 9);
        ASSERT_TRUE(ini.UpdateFile());
    }
    ASSERT_EQ(receiver::ImportSettingsFile(file, windowLink, general), QString());

    // Only the service's answer can put the values back into a copy that forgot them.
    link::TSettings& copy = windowLink.Settings().Settings;
    copy.MessageReceiving.GPRSRecoveryCount = 0;
    copy.MessageReceiving.Password.clear();
    copy.Identifiers.ReceiverNr.clear();
    copy.Sounds.COMRepeatSoundInterval = 0;
    const int before = windowLink.AllSettingsAnswers();
    windowLink.SendGetAllSettings();
    windowLink.SendGetSounds();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return windowLink.AllSettingsAnswers() > before && copy.Sounds.COMRepeatSoundInterval != 0; }, 10000));
    EXPECT_EQ(copy.MessageReceiving.GPRSRecoveryCount, 7);
    EXPECT_EQ(copy.MessageReceiving.Password, "246810");
    EXPECT_EQ(copy.Identifiers.ReceiverNr, "2A");
    EXPECT_EQ(copy.Sounds.COMRepeatSoundInterval, 9);
    EXPECT_EQ(service.Stop(), 0);
}

} // namespace
} // namespace tarvo
