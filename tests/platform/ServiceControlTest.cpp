// The panel's service restart against a stand-in for systemctl: a script that keeps the
// service's state in a file, as a real service would move through its states.
#include "platform/ServiceControl.h"

#include "tests/support/FakeSystemctl.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace tarvo::platform {
namespace {

TEST(ServiceControl, SystemdStatesGiveTheDialogsNumbers)
{
    const struct {
        const char* state;
        int number;
    } cases[] = {{"active", 4},       {"reloading", 4},    {"inactive", 1}, {"failed", 1},
                 {"activating", 2},   {"deactivating", 3}, {"", 0},         {"maintenance", 0},
                 {"active\n", 4}};
    for (const auto& c : cases)
        EXPECT_EQ(ServiceStateNumber(QString::fromLatin1(c.state)), c.number) << c.state;
}

class ServiceRestartTest : public ::testing::Test {
protected:
    void Script(const char* initial, const char* stop, const char* start, int exitCode = 0)
    {
        systemctl.Write(initial, stop, start, exitCode);
    }

    // Runs a restart to its end; the Finished arguments.
    QList<QVariant> Restart(int stepTimeoutMs = 5000)
    {
        TServiceRestart restart({systemctl.Script, QStringLiteral("TarvoService"), 10, stepTimeoutMs, 5000});
        QSignalSpy finished(&restart, &TServiceRestart::Finished);
        restart.Start();
        EXPECT_TRUE(restart.Running());
        EXPECT_TRUE(finished.wait(20000));
        EXPECT_FALSE(restart.Running());
        return finished.isEmpty() ? QList<QVariant>{} : finished.takeFirst();
    }
    QStringList Calls() const { return systemctl.CallLines(); }

    QTemporaryDir dir;
    testsupport::TFakeSystemctl systemctl{dir.path()};
};

TEST_F(ServiceRestartTest, ARunningServiceIsStoppedThenStarted)
{
    Script("active", "inactive", "active");
    const QList<QVariant> result = Restart();
    ASSERT_EQ(result.size(), 2);
    EXPECT_TRUE(result[0].toBool()) << result[1].toString().toStdString();
    const QStringList calls = Calls();
    EXPECT_EQ(calls.first(), "show --property=ActiveState --value TarvoService.service");
    EXPECT_TRUE(calls.contains("stop --no-block TarvoService.service"));
    EXPECT_TRUE(calls.contains("start --no-block TarvoService.service"));
    EXPECT_LT(calls.indexOf("stop --no-block TarvoService.service"), calls.indexOf("start --no-block TarvoService.service"));
}

TEST_F(ServiceRestartTest, AStoppedServiceIsStarted)
{
    Script("inactive", "inactive", "active");
    const QList<QVariant> result = Restart();
    ASSERT_EQ(result.size(), 2);
    EXPECT_TRUE(result[0].toBool());
    EXPECT_FALSE(Calls().contains("stop --no-block TarvoService.service"));
}

TEST_F(ServiceRestartTest, AServiceStuckInStoppingEndsWithAnErrorNotAFrozenWindow)
{
    Script("active", "deactivating", "active");
    const QList<QVariant> result = Restart(300);
    ASSERT_EQ(result.size(), 2);
    EXPECT_FALSE(result[0].toBool());
    EXPECT_TRUE(result[1].toString().contains("did not stop")) << result[1].toString().toStdString();
    EXPECT_FALSE(Calls().contains("start --no-block TarvoService.service"));
}

TEST_F(ServiceRestartTest, ARefusedCommandSaysWhatSystemctlSaid)
{
    Script("active", "active", "active", 1);
    const QList<QVariant> result = Restart();
    ASSERT_EQ(result.size(), 2);
    EXPECT_FALSE(result[0].toBool());
    EXPECT_TRUE(result[1].toString().startsWith("QueryServiceStatus failed: ")) << result[1].toString().toStdString();
}

} // namespace
} // namespace tarvo::platform
