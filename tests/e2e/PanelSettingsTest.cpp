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
#include <QUdpSocket>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

class PanelSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(testsupport::WriteServiceSettings(config, devicePort, station.Port()));
        ASSERT_TRUE(service.Start()) << service.Stderr().toStdString();
        panel.StartClient(linkPort, [&] { return link::linkauth::ReadLinkCookie(config + "/link.cookie"); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return windowLink.AllSettingsAnswers() >= 1; }, 10000))
            << "the service sends its settings to a panel that connects";
    }

    // The service's settings as a file, changed by `change`, then imported.
    void Import(const std::function<void(platform::TIniFile&)>& change)
    {
        const QString file = dir.filePath("settings.ini");
        ASSERT_EQ(receiver::ExportSettingsFile(file, windowLink.Settings(), general), QString());
        {
            platform::TIniFile ini(file);
            change(ini);
            ASSERT_TRUE(ini.UpdateFile());
        }
        ASSERT_EQ(receiver::ImportSettingsFile(file, windowLink, general), QString());
    }

    QTemporaryDir dir;
    testsupport::TTcpStation station;
    const QString config = dir.filePath("config");
    const quint16 devicePort = testsupport::FreePort();
    const quint16 linkPort = testsupport::FreePort();
    testsupport::TServiceProcess service{QStringLiteral(TARVO_SERVICE_BINARY), dir.path(), dir.filePath("data"), config,
                                         linkPort};
    link::TDataExchange panel{link::TLinkMode::Window};
    testsupport::TRecordingWindowSink sink;
    link::TWindowLink windowLink{panel, sink};
    link::TWindowGeneralSettings general;
};

TEST_F(PanelSettingsTest, AnImportReachesTheServiceWhoseAnswerShowsTheImportedValues)
{
    // The service's settings as a file, with a few values changed by hand.
    Import([](platform::TIniFile& ini) {
        ini.WriteInteger("MessageReceiving", "GPRSRecoveryCount", 7);
        ini.WriteString("MessageReceiving", "Password", "246810");
        ini.WriteString("CodesAndIdentifiers", "ReceiverNr", "2A");
        ini.WriteInteger("Sounds", "COMRepeatSoundInterval", 9);
    });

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

// An import that carries a new forwarding port while forwarding over TCP is on: the
// service closes its connection to the old station and goes on at the new one, with the
// line the old one left unanswered first.
TEST_F(PanelSettingsTest, AnImportedForwardingPortMovesTheLinesToTheNewStation)
{
    station.SetPolicy(testsupport::TAckPolicy::None);
    QUdpSocket device;
    ASSERT_TRUE(testsupport::ReportEventOverUdp(device, devicePort, 0x1234));
    ASSERT_TRUE(QTest::qWaitFor([&] { return station.LineCount() == 1; }, 5000));
    const std::string unanswered = station.Lines()[0];

    Import([](platform::TIniFile&) {}); // the same port: nothing moves
    testsupport::TTcpStation next;
    Import([&](platform::TIniFile& ini) { ini.WriteInteger("ExternalTCP", "Port", next.Port()); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return next.LineCount() == 1; }, 10000));
    EXPECT_EQ(next.Lines()[0], unanswered);
    EXPECT_TRUE(QTest::qWaitFor([&] { return station.Closed() == 1; }, 5000)) << "the old station's connection is closed";
    EXPECT_EQ(station.Connections(), 1) << "the import of the same port did not reconnect";
    EXPECT_EQ(service.Stop(), 0);
}

} // namespace
} // namespace tarvo
