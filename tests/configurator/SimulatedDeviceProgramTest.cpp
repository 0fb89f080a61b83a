// The configurator's link against the simulated device program over a receiver engine:
// the device reports over TCP, the engine binds its object, and the configuration frames
// travel as the receiver relays them ("ZSnd=" out, "ZRcv=" back).
#include "configurator/DataCommunication.h"

#include "tests/support/EngineFixture.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace tarvo::configurator {
namespace {

// The engine's lines, with its device bytes handed on as the main window hands them.
struct TRelayLines : testsupport::TRecordedLines {
    // Records the line as the base class does, then hands the bytes to OnZRcv if one is set, so
    // the link can be attached after the engine has started.
    void SendZRcv(const std::string& objectId, const codec::TByteArray& bytes) override
    {
        TRecordedLines::SendZRcv(objectId, bytes);
        if (OnZRcv)
            OnZRcv(objectId, bytes);
    }
    // Empty until the link exists, and cleared before StopEngine so no bytes reach the link while
    // the engine stops.
    std::function<void(const std::string&, const codec::TByteArray&)> OnZRcv;
};

// Returns an empty array while the device has not written its state file, so the checks below fail
// on content instead of an error.
QByteArray ReadState(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(SimulatedDeviceProgramTest, AConfiguratorTalksToItThroughTheReceiver)
{
    testsupport::TEngineFixture fixture;
    const quint16 port = testsupport::FreePort();
    // The engine listens on the free port that the device program is then told to connect to.
    fixture.PresetListeners(port);
    TRelayLines lines;
    engine::TMainDataModule engine(fixture.Options, &lines);
    ASSERT_TRUE(engine.StartEngine());

    QTemporaryDir dir;
    const QString stateFile = dir.filePath("device-state");
    QProcess device;
    device.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    device.start(TARVO_SIMULATED_DEVICE, {"--port", QString::number(port), "--account", "A1", "--model", "Dev: Z71K",
                                          "--device-type", "71", "--parameter", "101=Shop", "--state-file", stateFile});
    ASSERT_TRUE(device.waitForStarted(10000));
    // Waits up to 10 s for object 161 to exist with a live connection; only then can frames be
    // relayed to it.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto* object = engine.Objects().Find("161");
            return object && object->Connection != codec::kNoConnection;
        },
        10000));
    // 71 is the value passed with --device-type.
    EXPECT_EQ(engine.Objects().Find("161")->DeviceType, 71);
    // The state file must open with the model line and hold 101=Shop from --parameter next to the
    // 100 entry.
    const QByteArray atStart = ReadState(stateFile);
    EXPECT_TRUE(atStart.startsWith("000=Dev: Z71K\n") && atStart.contains("\n100=group 1 item 0\n101=Shop\n"))
        << "what it holds at the start: " << atStart.toStdString();

    std::vector<TPacket> delivered;
    TLinkOwner owner;
    // Host mode relays every frame: outgoing bytes go to object 161 through the engine, and
    // replies return through OnZRcv into HandleReceived.
    owner.HostSend = [&](const QByteArray& bytes) {
        engine.SendToObject("161", codec::TByteArray(bytes.begin(), bytes.end()));
    };
    owner.PacketReceived = [&](const TPacket& packet) { delivered.push_back(packet); };
    TDataCommunication link(nullptr, owner, TConfiguratorProfile::BuiltIn());
    link.SetLinkMode(TLinkMode::Host);
    link.SetPacketTimeout(5000);
    lines.OnZRcv = [&](const std::string& objectId, const codec::TByteArray& bytes) {
        if (objectId == "161")
            link.HandleReceived(QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
    };

    ASSERT_TRUE(link.ConnectRemote()) << link.ErrorText();
    // Connecting must deliver exactly one packet, whose first value is the model string.
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].Parameters[0].Value, "Dev: Z71K");
    ASSERT_TRUE(link.ReadSettings("123456", true, false)) << link.ErrorText();
    // Reading the settings adds nine packets, ten in all.
    EXPECT_EQ(delivered.size(), 10u);
    // The state file check shows the write reached the device; a true return alone would not prove
    // that.
    EXPECT_TRUE(link.WritePacket("123456", {{"100", "Office"}}, 6, 1)) << link.ErrorText();
    EXPECT_TRUE(ReadState(stateFile).contains("\n100=Office\n")) << "the stored packet, written out";
    // A wrong access code is refused with ErrorWrongPassword; the right one then restarts the
    // device.
    EXPECT_FALSE(link.RestartDevice("654321"));
    EXPECT_EQ(link.ErrorText(), "ErrorWrongPassword");
    EXPECT_TRUE(link.RestartDevice("123456")) << link.ErrorText();

    // The receiver going away ends the device.
    lines.OnZRcv = nullptr;
    // Stopping the engine must end the device process with exit code 0 within 10 s.
    engine.StopEngine();
    EXPECT_TRUE(device.waitForFinished(10000));
    EXPECT_EQ(device.exitCode(), 0);
}

} // namespace
} // namespace tarvo::configurator
