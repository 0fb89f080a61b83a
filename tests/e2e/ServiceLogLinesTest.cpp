// What tarvo-service says in its log, as a real process: of stored settings it does not
// take, of what it tells the windows, of a full disk under its settings and of a failed
// flush of its forwarding buffer. Each thing once, and only what happened.
#include "platform/Registry.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/FileTestUtil.h"
#include "tests/support/FlushFaults.h"
#include "tests/support/MountSpace.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/Stations.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tarvo {
namespace {

using platform::TRegistry;

// Lines of accounts 1 to `count` waiting in a buffer file, as the service writes them.
void WriteBufferFile(const QString& path, int count)
{
    QByteArray bytes;
    for (int account = 1; account <= count; ++account)
        bytes += QStringLiteral("5011 18%1E13001001\x14\r\n").arg(account, 4, 16, QLatin1Char('0')).toUpper().toLatin1();
    testsupport::WriteBytes(path, bytes);
}

// Fills the file system of `folder` to the last byte.
void Fill(const QString& folder)
{
    QFile filler(folder + "/filler");
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    for (const qsizetype size : {4096, 1}) {
        const QByteArray block(size, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
}

class ServiceLogLines : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(testsupport::WriteServiceSettings(Config(), devicePort, stationPort)); }

    QString Config() const { return dir.filePath("config"); }
    QString Data() const { return dir.filePath("data"); }
    QString SettingsFile() const { return Config() + "/machine-registry.ini"; }

    std::unique_ptr<testsupport::TServiceProcess> NewService()
    {
        return std::make_unique<testsupport::TServiceProcess>(QStringLiteral(TARVO_SERVICE_BINARY), dir.path(), Data(),
                                                              Config(), testsupport::FreePort());
    }

    // What the service wrote to its log.
    QString Log() const { return QString::fromUtf8(service->Stderr()); }

    QTemporaryDir dir;
    quint16 devicePort = testsupport::FreePort();
    quint16 stationPort = testsupport::FreePort();
    std::unique_ptr<testsupport::TServiceProcess> service;
};

// Stored values out of their range or of another kind, in a file that holds only some of
// the groups: each is named once, as it is loaded, and not again as the windows' message;
// they stay in the file after the stop; nothing calls the file damaged, and the groups it
// does not hold are said to be missing.
TEST_F(ServiceLogLines, RefusedStoredValuesAreNamedOnceAndKeptAndMissingGroupsAreSaidMissing)
{
    struct TCase {
        const char* name;
        std::function<void(TRegistry&)> store;
        const char* said;
        const char* kept; // its line in the file
    };
    const TCase cases[] = {
        {"BadMessagesMaxSize", [](TRegistry& r) { r.WriteInteger("BadMessagesMaxSize", 5); },
         "the stored BadMessagesMaxSize must be 65536 to 2147483647, not 5", "BadMessagesMaxSize=dword:5"},
        {"GPRSRecoveryCount", [](TRegistry& r) { r.WriteInteger("GPRSRecoveryCount", 0); },
         "the stored GPRSRecoveryCount must be 1 to 255, not 0", "GPRSRecoveryCount=dword:0"},
        {"GSMRecoveryCount", [](TRegistry& r) { r.WriteString("GSMRecoveryCount", "3"); },
         "the stored GSMRecoveryCount is not stored as a number", "GSMRecoveryCount=sz:3"},
    };
    const QString key = "\\Software\\Ostrel\\MessageReceiving";
    {
        TRegistry registry(SettingsFile());
        ASSERT_TRUE(registry.OpenKey(key, true));
        for (const TCase& c : cases)
            c.store(registry);
        ASSERT_TRUE(registry.CloseKey());
    }

    service = NewService();
    ASSERT_TRUE(service->Start()) << Log().toStdString();
    EXPECT_EQ(service->Stop(), 0);
    const QString log = Log();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(log.count(c.said), 1) << log.toStdString();
        EXPECT_TRUE(testsupport::FileBytes(SettingsFile()).contains(c.kept));
    }
    EXPECT_EQ(log.count(QString("the settings file %1 holds no Identifiers, External COM port, Sounds: defaults")
                            .arg(SettingsFile())),
              1)
        << log.toStdString();
    EXPECT_FALSE(log.contains("damaged", Qt::CaseInsensitive)) << log.toStdString();
    EXPECT_EQ(QDir(Config()).entryList({"machine-registry.ini.damaged-*"}), QStringList());
}

// What the windows are told is said in the log once, in the log's own words: a station
// that cannot be reached, and reports refused while the forwarding buffer is full.
TEST_F(ServiceLogLines, WhatTheWindowsAreToldIsLoggedOnce)
{
    ASSERT_TRUE(QDir().mkpath(Data()));
    WriteBufferFile(Data() + "/TCP.buf", 1000); // for a station that is not there
    service = NewService();
    ASSERT_TRUE(service->Start()) << Log().toStdString();
    QUdpSocket device;
    ASSERT_TRUE(device.bind(QHostAddress::LocalHost, 0));
    EXPECT_FALSE(testsupport::ReportEventOverUdp(device, devicePort, 0x1234)) << "no room for its line";
    EXPECT_TRUE(QTest::qWaitFor([&] { return Log().contains("cannot connect to the monitoring software"); }, 10000));
    EXPECT_EQ(service->Stop(), 0);

    const QString log = Log();
    EXPECT_EQ(log.count(QString("cannot connect to the monitoring software at 127.0.0.1:%1").arg(stationPort)), 1)
        << log.toStdString();
    EXPECT_EQ(log.count("Cannot start external TCP", Qt::CaseInsensitive), 0) << log.toStdString();
    EXPECT_EQ(log.count("device reports with events are refused", Qt::CaseInsensitive), 1) << log.toStdString();
}

// A start and a stop on a full disk under the settings say once that the settings cannot
// be saved, not once for each group.
TEST_F(ServiceLogLines, AFullDiskUnderTheSettingsIsSaidOnce)
{
    testsupport::TMountSpace space;
    if (!space.Usable() || !space.MountTmpfs(Config(), "1m"))
        GTEST_SKIP() << "a small file system cannot be mounted here: " << space.WhyNot().toStdString();
    const QString config = space.Path(Config());
    ASSERT_TRUE(testsupport::WriteServiceSettings(config, devicePort, stationPort));
    Fill(config);
    ASSERT_FALSE(HasFatalFailure());

    service = NewService();
    service->SetChildSetup(space.Enter());
    ASSERT_TRUE(service->Start()) << Log().toStdString();
    EXPECT_EQ(service->Stop(), 0);
    const QString log = Log();
    EXPECT_EQ(log.count("cannot save settings"), 1) << log.toStdString();
    EXPECT_EQ(log.count(QString("cannot save settings: cannot write %1: No space left on device").arg(SettingsFile())),
              1)
        << log.toStdString();
}

// A flush of the acknowledgement marks that fails is said once, is tried again on its
// timer while the marks wait (though no acknowledgement comes after it), and its end is
// said once the disk takes it.
TEST_F(ServiceLogLines, AFailedFlushOfTheMarksIsSaidOnceAndTriedAgain)
{
    ASSERT_TRUE(QDir().mkpath(Data()));
    const QString buffer = Data() + "/TCP.buf";
    WriteBufferFile(buffer, 10);
    testsupport::TTcpStation station(stationPort);
    station.SetPolicy(testsupport::TAckPolicy::Delayed, 200);
    testsupport::TFlushFaults faults;
    service = NewService();
    service->SetChildSetup(faults.ChildSetup());
    ASSERT_TRUE(service->Launch());
    if (!faults.Attach(10000))
        GTEST_SKIP() << "the flushes of the service cannot be made to fail here: " << faults.WhyNot().toStdString();
    faults.FailFlushesOf(buffer);
    ASSERT_TRUE(service->WaitReady()) << Log().toStdString();

    // A few lines are acknowledged, the rest wait: the buffer file is not emptied meanwhile.
    // Once the acknowledgement the station may still be sending has come, none follows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return station.LineCount() >= 3; }, 10000));
    station.SetPolicy(testsupport::TAckPolicy::None);
    QTest::qWait(600);
    const int failed = faults.Failed();
    EXPECT_GE(failed, 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return faults.Failed() >= failed + 3; }, 5000))
        << "failed flushes: " << faults.Failed();
    faults.FailFlushesOf({});
    EXPECT_TRUE(QTest::qWaitFor([&] { return Log().contains("marks reach the disk again"); }, 5000));
    EXPECT_EQ(service->Stop(), 0);

    const QString log = Log();
    EXPECT_EQ(log.count(QString("the acknowledgement marks cannot be flushed to disk: cannot flush %1: ").arg(buffer)), 1)
        << log.toStdString();
    EXPECT_EQ(log.count(QString("the acknowledgement marks reach the disk again in %1").arg(buffer)), 1)
        << log.toStdString();
}

} // namespace
} // namespace tarvo
