// The panel's service restart against a stand-in for systemctl: a script that keeps the
// service's state in a file, as a real service would move through its states.
#include "platform/ServiceControl.h"

#include "tests/support/FileTestUtil.h"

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
    // `stop` and `start` are what the stand-in does to the state file for each verb.
    void Script(const char* initial, const char* stop, const char* start, int exitCode = 0)
    {
        testsupport::WriteBytes(state, initial);
        testsupport::WriteBytes(script, QStringLiteral("#!/bin/sh\n"
                                                       "echo \"$@\" >> '%1'\n"
                                                       "case \"$1\" in\n"
                                                       "show) cat '%2' ;;\n"
                                                       "stop) printf %3 > '%2' ;;\n"
                                                       "start) printf %4 > '%2' ;;\n"
                                                       "esac\n"
                                                       "exit %5\n")
                                            .arg(calls, state, QLatin1String(stop), QLatin1String(start))
                                            .arg(exitCode)
                                            .toUtf8());
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Runs a restart to its end; the Finished arguments.
    QList<QVariant> Restart(int stepTimeoutMs = 5000)
    {
        TServiceRestart restart({script, QStringLiteral("TarvoService"), 10, stepTimeoutMs, 5000});
        QSignalSpy finished(&restart, &TServiceRestart::Finished);
        restart.Start();
        EXPECT_TRUE(restart.Running());
        EXPECT_TRUE(finished.wait(20000));
        EXPECT_FALSE(restart.Running());
        return finished.isEmpty() ? QList<QVariant>{} : finished.takeFirst();
    }
    QStringList Calls() const { return QString::fromUtf8(testsupport::FileBytes(calls)).split('\n', Qt::SkipEmptyParts); }

    QTemporaryDir dir;
    QString script = dir.filePath("systemctl");
    QString state = dir.filePath("state");
    QString calls = dir.filePath("calls");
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
