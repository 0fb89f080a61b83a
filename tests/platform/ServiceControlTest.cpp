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

// Each of systemd's ActiveState words maps to one of four states, and any word not in the table,
// including an empty one, maps to Unknown.
TEST(ServiceControl, TheStatesOfSystemdsActiveState)
{
    const struct {
        const char* activeState;
        TServiceState state;
    } cases[] = {{"active", TServiceState::Running},         {"reloading", TServiceState::Running},
                 {"inactive", TServiceState::Stopped},       {"failed", TServiceState::Stopped},
                 {"activating", TServiceState::Starting},    {"deactivating", TServiceState::Stopping},
                 {"", TServiceState::Unknown},               {"maintenance", TServiceState::Unknown},
                 {"active\n", TServiceState::Running}};
    // The last case shows that a trailing newline, as systemctl prints after the value, still
    // reads as Running.
    for (const auto& c : cases)
        EXPECT_EQ(ServiceStateOf(QString::fromLatin1(c.activeState)), c.state) << c.activeState;
}

class ServiceRestartTest : public ::testing::Test {
protected:
    // Sets the state the service reports at first, the state it moves to after a stop and after a
    // start, and the exit status the script returns.
    void Script(const char* initial, const char* stop, const char* start, int exitCode = 0)
    {
        systemctl.Write(initial, stop, start, exitCode);
    }

    // Runs a restart to its end; the Finished arguments.
    QList<QVariant> Restart(int stepTimeoutMs = 5000)
    {
        // The step timeout goes in as the fourth field, so a test can shorten only the wait for
        // one state change.
        TServiceRestart restart({systemctl.Script, QStringLiteral("TarvoService"), 10, stepTimeoutMs, 5000});
        QSignalSpy finished(&restart, &TServiceRestart::Finished);
        restart.Start();
        EXPECT_TRUE(restart.Running());
        // The 20-second wait is longer than any step timeout used here, so a restart that never
        // finishes fails the test instead of hanging it.
        EXPECT_TRUE(finished.wait(20000));
        EXPECT_FALSE(restart.Running());
        // An empty list makes each caller's size check fail cleanly rather than index a missing
        // argument.
        return finished.isEmpty() ? QList<QVariant>{} : finished.takeFirst();
    }
    QStringList Calls() const { return systemctl.CallLines(); }

    QTemporaryDir dir;
    // Declared after dir, so the directory exists before the script is written into it; members
    // are built in declaration order.
    testsupport::TFakeSystemctl systemctl{dir.path()};
};

TEST_F(ServiceRestartTest, ARunningServiceIsStoppedThenStarted)
{
    // The state is queried first, and a stop must come before the start, or the restart would
    // start a service that is still running.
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
    // An inactive service needs no stop, so only a start is issued.
    Script("inactive", "inactive", "active");
    const QList<QVariant> result = Restart();
    ASSERT_EQ(result.size(), 2);
    EXPECT_TRUE(result[0].toBool());
    EXPECT_FALSE(Calls().contains("stop --no-block TarvoService.service"));
}

TEST_F(ServiceRestartTest, AServiceStuckInStoppingEndsWithAnErrorNotAFrozenWindow)
{
    // The stop leaves the service in deactivating for good; with a 300 ms step timeout the restart
    // gives up with an error and never issues the start.
    Script("active", "deactivating", "active");
    const QList<QVariant> result = Restart(300);
    ASSERT_EQ(result.size(), 2);
    EXPECT_FALSE(result[0].toBool());
    EXPECT_TRUE(result[1].toString().contains("did not stop")) << result[1].toString().toStdString();
    EXPECT_FALSE(Calls().contains("start --no-block TarvoService.service"));
}

// A failure names the systemctl command as the operator would type it, with its exit status
// and what it printed.
TEST_F(ServiceRestartTest, AFailureSaysWhichSystemctlCommandFailedAndWhatItSaid)
{
    const struct {
        const char* what;
        const char* initial;
        const char* refusedVerb;
        int exitCode;
        const char* complaint;
        QString error;
        bool stopped;
    } cases[] = {
        {"the state cannot be read", "active", "show", 4, "Failed to connect to bus: No such file or directory",
         "systemctl show --property=ActiveState --value TarvoService.service failed (exit status 4): Failed to connect "
         "to bus: No such file or directory",
         false},
        {"no right to stop it", "active", "stop", 4, "Failed to stop TarvoService.service: Access denied",
         "systemctl stop --no-block TarvoService.service failed (exit status 4): Failed to stop TarvoService.service: "
         "Access denied",
         true},
        {"no right to start it", "inactive", "start", 4, "",
         "systemctl start --no-block TarvoService.service failed (exit status 4)", false},
        {"a state the restart does not handle", "maintenance", "", 0, "",
         "systemctl reports the service TarvoService.service as \"maintenance\", which the restart does not handle; "
         "it was neither stopped nor started",
         false},
    };
    // The call log is removed before each case, so Calls() shows only that case's restart.
    for (const auto& c : cases) {
        QFile::remove(systemctl.Calls);
        // Only the refused verb exits with the given status and prints the complaint; an empty
        // verb refuses nothing, which lets the maintenance case reach the unhandled-state error.
        systemctl.Write(c.initial, "inactive", "active", c.refusedVerb, c.exitCode, c.complaint);
        const QList<QVariant> result = Restart();
        ASSERT_EQ(result.size(), 2) << c.what;
        EXPECT_FALSE(result[0].toBool()) << c.what;
        EXPECT_EQ(result[1].toString(), c.error) << c.what;
        EXPECT_EQ(Calls().contains("stop --no-block TarvoService.service"), c.stopped) << c.what;
        // Once a stop was issued and the restart failed, no start may follow it.
        EXPECT_FALSE(c.stopped && Calls().contains("start --no-block TarvoService.service")) << c.what;
    }

    // The executable lies in a directory that does not exist, so the first show command cannot be
    // run at all.
    TServiceRestart restart({dir.filePath("no-such/systemctl"), QStringLiteral("TarvoService"), 10, 5000, 5000});
    QSignalSpy finished(&restart, &TServiceRestart::Finished);
    restart.Start();
    // Finished may already have been emitted during Start(), so the spy is checked before waiting.
    ASSERT_TRUE(!finished.isEmpty() || finished.wait(5000));
    const QList<QVariant> missing = finished.takeFirst();
    EXPECT_FALSE(missing[0].toBool());
    EXPECT_EQ(missing[1].toString(), QStringLiteral("systemctl show --property=ActiveState --value TarvoService.service "
                                                    "could not be run: %1 was not found")
                                         .arg(dir.filePath("no-such/systemctl")));
}

} // namespace
} // namespace tarvo::platform
