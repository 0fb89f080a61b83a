/*
 * Tests the configurator's device link by driving TDataCommunication against a simulated device,
 * either in process through the owner's HostSend callback and HandleReceived, or over a
 * pseudo-terminal serial port. LinkFixture routes every owner callback into a recording field.
 * Each test runs an operation, then checks what the device was asked (Requests) and what was
 * delivered, shown, aborted or reported as progress. Faults injected into the device drive the
 * error paths, and most tests run once per transport. The last tests cover the model lists, the
 * current-link hand-off and the stored port setting.
 */
#include "configurator/DataCommunication.h"

#include "configurator/FirmwareFile.h"
#include "tests/support/FileTestUtil.h"
#include "tests/support/FirmwareFiles.h"
#include "tests/support/SimulatedDevice.h"

#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::configurator {
namespace {

using testsupport::TDeviceFault;
using testsupport::TFaultPlan;
using testsupport::TPtyDevicePeer;
using testsupport::TSimulatedDevice;

// Long enough for any answer to come, short enough to wait out in a test.
constexpr int kAnswerTimeout = 5000;
// Packet timeout for tests that expect silence, so each unanswered try costs only 150 ms in
// process; several pseudo-terminal cases use a longer one.
constexpr int kSilenceTimeout = 150;
// Access code the simulated device accepts; the fault cases pass 999999 or 1234 instead to get
// ErrorWrongPassword.
constexpr const char* kCode = "123456";

// Chooses how LinkFixture reaches the device; it is the parameter of the two-transport suite.
enum class TTransport { InProcess, Pty };

// Lets GoogleTest print the parameter by name in failure messages.
void PrintTo(TTransport transport, std::ostream* out)
{
    *out << (transport == TTransport::Pty ? "Pty" : "InProcess");
}

// Writes a firmware file with the given packet count into the temporary directory and returns its
// path; the file lasts only as long as dir.
std::string FirmwareFile(const QTemporaryDir& dir, int packets)
{
    return testsupport::WriteFirmwareFile(dir.filePath(QStringLiteral("Z71M_130.prg")), packets).toStdString();
}

// A link in front of the simulated device, reached in process (the host's send function
// and deliveries) or over a pseudo-terminal (the configurator's serial port).
class LinkFixture {
public:
    // The owner lambdas below capture this, so the fixture must stay at its address for as long as
    // link lives.
    explicit LinkFixture(TTransport transport, TConfiguratorProfile profile = TConfiguratorProfile::Plugin())
        : m_transport(transport)
    {
        TLinkOwner owner;
        owner.PacketReceived = [this](const TPacket& packet) { delivered.push_back(packet); };
        // In process, the bytes the link sends go straight to the simulated device, and sent keeps
        // each frame for counting.
        owner.HostSend = [this](const QByteArray& bytes) {
            sent.push_back(bytes);
            device.Receive(bytes);
        };
        // Records whether a message was shown while the link was still busy; InjectedFaults
        // expects messages only after the operation has returned.
        owner.ShowMessageText = [this](const QString& key) {
            shown.append(key);
            shownWhileBusy = shownWhileBusy || link->IsBusy();
        };
        owner.HandleAbort = [this] { ++aborts; };
        owner.DeviceUnreachable = [this] { ++unreachable; };
        owner.ReportFirmwareProgress = [this](std::int32_t done, std::int32_t total) {
            progress.push_back({done, total});
        };
        // Only frames captioned Received are kept, so received holds what the link took in, not
        // what it sent.
        owner.DumpFrame = [this](const char* caption, const QByteArray& bytes) {
            if (std::string_view(caption) == "Received")
                received.push_back(bytes);
        };
        // A short pause and inter-byte timeout keep tests fast; the slow-device test relies on the
        // 200 ms pause being longer than its 100 ms check.
        TLinkTimings timings;
        timings.SlowDevicePause = 200;
        timings.InterByteTimeout = 100;
        // The device peer owns the far end of the pseudo-terminal and the port opens the near end;
        // the streamed errorString explains a failed open.
        if (transport == TTransport::Pty) {
            peer = std::make_unique<TPtyDevicePeer>(device);
            port.setPortName(peer->PortName());
            EXPECT_TRUE(port.open(QIODevice::ReadWrite)) << port.errorString().toStdString();
        } else {
            // In process, the device answers through HandleReceived; link is assigned below, and
            // the lambda reads it only once a request has been sent.
            device.SetReply([this](const QByteArray& bytes) { link->HandleReceived(bytes); });
        }
        // A null port is passed in process, where the sends then arrive through HostSend.
        link = std::make_unique<TDataCommunication>(transport == TTransport::Pty ? &port : nullptr, owner, profile,
                                                    timings);
        link->SetLinkMode(transport == TTransport::Pty ? TLinkMode::Serial : TLinkMode::Host);
        // Every test starts with the long timeout; tests that expect silence lower it.
        link->SetPacketTimeout(kAnswerTimeout);
    }

    // Kept so tests can choose transport-dependent timeouts.
    TTransport m_transport;
    TSimulatedDevice device;
    std::unique_ptr<TPtyDevicePeer> peer;
    // Opened only for the Pty transport and unused otherwise.
    QSerialPort port;
    // Declared after device, peer and port, so it is destroyed before any of them.
    std::unique_ptr<TDataCommunication> link;
    std::vector<TPacket> delivered;
    std::vector<QByteArray> sent;
    std::vector<QByteArray> received;
    QStringList shown;
    bool shownWhileBusy = false;
    int aborts = 0;
    int unreachable = 0;
    // Each pair is (done, total) as passed to ReportFirmwareProgress.
    std::vector<std::pair<int, int>> progress;
};

// Each TEST_P runs once per transport, with a fresh fixture per test.
class DataCommunicationTest : public ::testing::TestWithParam<TTransport> {
protected:
    LinkFixture f{GetParam()};
};

// A status read sends F0(1,1) and delivers the F1 answer; the values checked are the simulated
// device's default profile.
TEST_P(DataCommunicationTest, StatusRequestDeliversTheStatusPacket)
{
    EXPECT_TRUE(f.link->ReadStatus());
    EXPECT_EQ(f.link->State(), lsIdle);
    EXPECT_EQ(f.link->ErrorText(), "");
    ASSERT_EQ(f.delivered.size(), 1u);
    EXPECT_EQ(f.delivered[0].Command, "F1");
    ASSERT_EQ(f.delivered[0].Parameters.size(), 3u);
    EXPECT_EQ(f.delivered[0].Parameters[0].Value, "Dev: Z71M");
    EXPECT_EQ(f.delivered[0].Parameters[2].Value, "Ver: 1.27");
    EXPECT_EQ(f.device.Requests, std::vector<std::string>{"F0(1,1)"});
}

// A settings read sends F2, then FF(9,n) for n from 1 to 8; packet 1 is the F1 header and packets
// 2 to 9 are F3 data. Packet n's parameter ids start with the digit n-1.
TEST_P(DataCommunicationTest, ReadsNinePacketsAndClosesTheRead)
{
    f.device.SetProfile("Dev: WX71", "Ver: 1.30");
    ASSERT_TRUE(f.link->ReadSettings(kCode, true, false));
    const std::vector<std::string> requests = {"F2(1,1)", "FF(9,1)", "FF(9,2)", "FF(9,3)", "FF(9,4)",
                                               "FF(9,5)", "FF(9,6)", "FF(9,7)", "FF(9,8)"};
    // The closing request is sent last and not waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.device.Requests.size() == 10; }, kAnswerTimeout));
    // The first nine requests are compared in order; the tenth, FF(9,9), closes the read and is
    // checked on its own.
    EXPECT_EQ(std::vector<std::string>(f.device.Requests.begin(), f.device.Requests.begin() + 9), requests);
    EXPECT_EQ(f.device.Requests.back(), "FF(9,9)");
    ASSERT_EQ(f.delivered.size(), 9u);
    // ReadPackets keeps the same nine packets that went to the owner.
    ASSERT_EQ(f.link->ReadPackets().size(), 9u);
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(f.delivered[i].Number, i + 1);
        EXPECT_EQ(f.delivered[i].Command, i == 0 ? "F1" : "F3");
        ASSERT_FALSE(f.delivered[i].Parameters.empty());
        EXPECT_EQ(f.delivered[i].Parameters[0].Id.substr(0, 1), std::to_string(i));
    }
    EXPECT_EQ(f.delivered[0].Parameters[0].Value, "Dev: WX71");
    EXPECT_EQ(f.link->State(), lsIdle);
    EXPECT_TRUE(f.shown.isEmpty());
}

// With the reset flag set, the read starts with F5 instead of F2 and returns defaults, so group
// 1's changed item comes back as "group 1 item 0".
TEST_P(DataCommunicationTest, ResetReadsTheDefaults)
{
    f.device.Groups[1][0].Value = "changed";
    ASSERT_TRUE(f.link->ReadSettings(kCode, true, true));
    EXPECT_EQ(f.device.Requests.front(), "F5(1,1)");
    ASSERT_EQ(f.delivered.size(), 9u);
    EXPECT_EQ(f.delivered[1].Parameters[0].Value, "group 1 item 0");
}

// Each call writes packet number out of 6; the device records them in order and stores packet 3's
// first value in group 3.
TEST_P(DataCommunicationTest, WritesSixPackets)
{
    for (std::uint8_t number = 1; number <= 6; ++number) {
        const TPacketDataArray parameters = {{std::to_string(number) + "00", "Name " + std::to_string(number)},
                                             {std::to_string(number) + "01", ""}};
        // int(number) makes the uint8 print as a number rather than as a character.
        EXPECT_TRUE(f.link->WritePacket(kCode, parameters, 6, number)) << int(number);
        EXPECT_EQ(f.link->ErrorText(), "");
    }
    ASSERT_EQ(f.device.Written.size(), 6u);
    for (std::uint8_t number = 1; number <= 6; ++number) {
        const TPacket& packet = f.device.Written[number - 1];
        EXPECT_EQ(packet.Count, 6);
        EXPECT_EQ(packet.Number, number);
        ASSERT_EQ(packet.Parameters.size(), 2u);
        EXPECT_EQ(packet.Parameters[0].Value, "Name " + std::to_string(number));
    }
    EXPECT_EQ(f.device.Groups[3][0].Value, "Name 3");
}

TEST_P(DataCommunicationTest, TransfersFirmwareWithItsProgress)
{
    QTemporaryDir dir;
    TFirmware firmware;
    ASSERT_TRUE(firmware.LoadFromFile(FirmwareFile(dir, 3)));
    f.device.ExpectedFirmwarePackets = 3;
    // One packet goes unanswered once: sent again, as the tries allow.
    f.device.InjectFault({TDeviceFault::Silence, "FW", 1});
    // The timeout must run out once for FW(1) to be retried; Pty gets 1000 ms rather than the 150
    // ms used in process.
    f.link->SetPacketTimeout(f.m_transport == TTransport::Pty ? 1000 : kSilenceTimeout);

    EXPECT_TRUE(f.link->WriteFirmwareData(kCode, firmware));
    EXPECT_EQ(f.device.FirmwareVersion, "0130");
    // FA(1,1) announces the firmware; FW(1) appears twice because its first try went unanswered.
    EXPECT_EQ(f.device.Requests, (std::vector<std::string>{"FA(1,1)", "FW(1)", "FW(1)", "FW(2)", "FW(3)"}));
    ASSERT_EQ(f.device.Firmware.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(f.device.Firmware[i], *firmware.GetPacket(i)) << i;
    // Progress is reported once before the first packet and once after each, so three packets give
    // four reports, from (0,3) to (3,3).
    EXPECT_EQ(f.progress, (std::vector<std::pair<int, int>>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
}

// A VERNROK answer to FA ends the transfer as a success with the VersionOK text, before any FW
// packet or progress report.
TEST_P(DataCommunicationTest, FirmwareTheDeviceHasIsNotSent)
{
    QTemporaryDir dir;
    TFirmware firmware;
    ASSERT_TRUE(firmware.LoadFromFile(FirmwareFile(dir, 1)));
    f.device.FirmwareAnswer = "VERNROK";
    EXPECT_TRUE(f.link->WriteFirmwareData(kCode, firmware));
    EXPECT_EQ(f.link->ErrorText(), "VersionOK");
    EXPECT_EQ(f.device.Requests, std::vector<std::string>{"FA(1,1)"});
    EXPECT_TRUE(f.progress.empty());
}

// After ConnectRemote the stored version reads empty, yet the status packet still reaches the
// owner; RestartDevice then sends FB(1,1).
TEST_P(DataCommunicationTest, WakesAndRestartsTheDevice)
{
    f.link->SetDeviceVersion("Ver: 1.27");
    EXPECT_TRUE(f.link->ConnectRemote());
    EXPECT_EQ(f.link->GetDeviceVersion(), "");
    ASSERT_EQ(f.delivered.size(), 1u);
    EXPECT_EQ(f.delivered[0].Parameters[0].Value, "Dev: Z71M");
    EXPECT_TRUE(f.link->RestartDevice(kCode));
    EXPECT_EQ(f.device.Restarts, 1);
    EXPECT_EQ(f.device.Requests, (std::vector<std::string>{"WAKE", "FB(1,1)"}));
}

// WAKE goes unanswered twice and the third try is answered, so three WAKE requests in all.
TEST_P(DataCommunicationTest, WakeUpTriesAgainAfterSilence)
{
    f.link->SetPacketTimeout(f.m_transport == TTransport::Pty ? 1000 : kSilenceTimeout);
    f.device.InjectFault({TDeviceFault::Silence, "WAKE", 2});
    EXPECT_TRUE(f.link->ConnectRemote());
    EXPECT_EQ(f.device.Requests, (std::vector<std::string>{"WAKE", "WAKE", "WAKE"}));
}

// Each fault gives its state's error text; a failed read posts its message, shown once
// the operation is over.
TEST_P(DataCommunicationTest, InjectedFaults)
{
    enum TOperation { Status, Read, ReadQuiet, Write, Wake, Restart };
    // Times 0 means no fault fires; these cases fail through the access code alone.
    const TFaultPlan kNoFault{TDeviceFault::Silence, "", 0};
    // Builds a plan where the device answers the command with a bare answer word instead of its
    // packet.
    const auto Word = [](const char* command, const char* word) {
        TFaultPlan plan{TDeviceFault::Word, command};
        plan.Word = word;
        return plan;
    };
    struct TCase {
        const char* what;
        TFaultPlan fault;
        TOperation operation;
        const char* errorText;
        bool message;
        std::size_t requests;
        // Defaults to the accepted code; the wrong-password cases override it.
        std::string accessCode = kCode;
    };
    // requests counts what the device saw: 2 for the read cases whose fault hits the first FF
    // request after F2, 1 everywhere else.
    const std::vector<TCase> cases = {
        {"silence", {TDeviceFault::Silence, "F0"}, Status, "ErrorNoResponse", false, 1},
        {"ABORT to the read", {TDeviceFault::Abort, "F2"}, Read, "ErrorAbort", true, 1},
        {"ABORT ends the wake-up with tries left", {TDeviceFault::Abort, "WAKE"}, Wake, "ErrorAbort", false, 1},
        {"ABORT ends the restart", {TDeviceFault::Abort, "FB"}, Restart, "ErrorAbort", false, 1},
        {"CRCERROR to a write", {TDeviceFault::CrcError, "F4"}, Write, "ErrorCRC", false, 1},
        {"a corrupt status packet", {TDeviceFault::Corrupt, "F0"}, Status, "ReceivedInvalidData", false, 1},
        {"a corrupt answer to a write", {TDeviceFault::Corrupt, "F4"}, Write, "ReceivedInvalidData", false, 1},
        {"packet 3 in place of 2", {TDeviceFault::WrongNumber, "FF"}, Read, "", true, 2},
        {"a slow second packet", {TDeviceFault::Silence, "FF"}, Read, "ErrorNoResponse", true, 2},
        {"a wrong access code, reported", kNoFault, Read, "ErrorWrongPassword", true, 1, "999999"},
        {"a wrong access code, quiet", kNoFault, ReadQuiet, "ErrorWrongPassword", false, 1, "999999"},
        {"a wrong access code to a write", kNoFault, Write, "ErrorWrongPassword", false, 1, "1234"},
        {"the status request answered OK", Word("F0", "OK"), Status, "ResponseOK", false, 1},
        {"READY to the read", Word("F2", "READY"), Read, "", true, 1},
    };
    for (const auto& c : cases) {
        // A fresh fixture per case, so no state carries from one case into the next.
        LinkFixture link(GetParam());
        // Pty cases get four times the silence timeout, 600 ms.
        link.link->SetPacketTimeout(kSilenceTimeout * (GetParam() == TTransport::Pty ? 4 : 1));
        link.device.InjectFault(c.fault);
        // Starts true, so a case that matched no switch branch fails EXPECT_FALSE.
        bool result = true;
        switch (c.operation) {
        case Status: result = link.link->ReadStatus(); break;
        case Read: result = link.link->ReadSettings(c.accessCode, true, false); break;
        case ReadQuiet: result = link.link->ReadSettings(c.accessCode, false, false); break;
        case Write: result = link.link->WritePacket(c.accessCode, {{"100", "x"}}, 6, 1); break;
        case Wake: result = link.link->ConnectRemote(); break;
        case Restart: result = link.link->RestartDevice(c.accessCode); break;
        }
        EXPECT_FALSE(result) << c.what;
        EXPECT_EQ(link.link->ErrorText(), c.errorText) << c.what;
        EXPECT_EQ(link.link->State(), lsIdle) << c.what;
        EXPECT_EQ(link.device.Requests.size(), c.requests) << c.what;
        // No message may appear before the operation returns.
        EXPECT_TRUE(link.shown.isEmpty()) << c.what << ": shown during the operation";
        // The message is posted, so the test spins the event loop until it arrives; otherwise one
        // processEvents pass gives any stray post its chance to appear.
        if (c.message)
            EXPECT_TRUE(QTest::qWaitFor([&] { return !link.shown.isEmpty(); }, kAnswerTimeout)) << c.what;
        else
            QCoreApplication::processEvents();
        EXPECT_EQ(link.shown, c.message ? QStringList{"ErrorReceivingPackets"} : QStringList()) << c.what;
        EXPECT_FALSE(link.shownWhileBusy) << c.what;
        // HandleAbort is called exactly once, and only when an ABORT fault actually fires.
        EXPECT_EQ(link.aborts, c.fault.Fault == TDeviceFault::Abort && c.fault.Times > 0 ? 1 : 0) << c.what;
    }
}

// A 100 ms delay under a 3000 ms timeout is accepted; a 2000 ms delay under 150 ms is not, and the
// read fails with ErrorNoResponse.
TEST_P(DataCommunicationTest, AnAnswerWithinItsTimeOutIsTaken)
{
    f.link->SetPacketTimeout(3000);
    f.device.InjectFault({TDeviceFault::Delay, "F0", 1, 100});
    EXPECT_TRUE(f.link->ReadStatus());
    f.link->SetPacketTimeout(kSilenceTimeout);
    f.device.InjectFault({TDeviceFault::Delay, "F0", 1, 2000});
    EXPECT_FALSE(f.link->ReadStatus());
    EXPECT_EQ(f.link->ErrorText(), "ErrorNoResponse");
}

// In process each delivery is a frame of its own; on the serial line the pieces of one
// frame are joined, and what never becomes a frame is rejected when the line falls quiet.
TEST_P(DataCommunicationTest, AReplyInPieces)
{
    // The device sends its F0 answer as several separate deliveries.
    f.device.InjectFault({TDeviceFault::Split, "F0", 1, 0, 3, 20});
    const bool joined = GetParam() == TTransport::Pty;
    EXPECT_EQ(f.link->ReadStatus(), joined);
    EXPECT_EQ(f.link->ErrorText(), joined ? "" : "ReceivedInvalidData");
    EXPECT_EQ(f.delivered.size(), joined ? 1u : 0u);
}

// Names each instance InProcess or Pty in the test names.
INSTANTIATE_TEST_SUITE_P(Transports, DataCommunicationTest,
                         ::testing::Values(TTransport::InProcess, TTransport::Pty),
                         [](const auto& info) { return info.param == TTransport::Pty ? "Pty" : "InProcess"; });

// For tests that call HandleReceived, HostLost or timers directly on the link's own thread.
class DataCommunicationInProcessTest : public ::testing::Test {
protected:
    LinkFixture f{TTransport::InProcess};
};

// The status answer is delayed 300 ms. At 50 ms a timer fires inside the wait, finds the link
// busy, and starts a read that is refused without sending F2. Once the status read ends, the link
// takes a new operation.
TEST_F(DataCommunicationInProcessTest, ASecondOperationWhileOneWaitsIsRefused)
{
    f.device.InjectFault({TDeviceFault::Delay, "F0", 1, 300});
    bool second = true;
    bool busyDuringWait = false;
    QTimer::singleShot(50, [&] {
        busyDuringWait = f.link->IsBusy();
        second = f.link->ReadSettings(kCode, true, false);
    });
    EXPECT_TRUE(f.link->ReadStatus());
    EXPECT_TRUE(busyDuringWait);
    EXPECT_FALSE(second);
    EXPECT_EQ(f.device.Requests, std::vector<std::string>{"F0(1,1)"});
    EXPECT_FALSE(f.link->IsBusy());
    EXPECT_TRUE(f.link->ReadStatus());
}

// An empty delivery during the wake-up ends it with NoConnectionToObject rather than
// ErrorNoResponse. With one try and nine silences, that empty delivery is the only answer.
TEST_F(DataCommunicationInProcessTest, AnEmptyDeliveryMeansNoConnection)
{
    f.device.InjectFault({TDeviceFault::Silence, "WAKE", 9});
    QTimer::singleShot(20, [&] { f.link->HandleReceived({}); });
    f.link->SetRetries(1);
    EXPECT_FALSE(f.link->ConnectRemote());
    EXPECT_EQ(f.link->ErrorText(), "NoConnectionToObject");
}

// The host loses its way to the device while a transaction waits: the operation ends at
// once, without the tries it had left, and so does every later one, sending nothing, until
// a wake-up tries the host's way again.
TEST_F(DataCommunicationInProcessTest, AHostThatLostItsWayEndsTheOperationsUntilTheNextWakeUp)
{
    // FF is silenced once, so the read is still waiting on FF(9,1) when the timer calls HostLost
    // at 20 ms.
    f.device.InjectFault({TDeviceFault::Silence, "FF", 1});
    QTimer::singleShot(20, [&] { f.link->HostLost(); });
    EXPECT_FALSE(f.link->ReadSettings(kCode, true, false));
    EXPECT_EQ(f.link->ErrorText(), "NoConnectionToObject");
    EXPECT_EQ(f.device.Requests, (std::vector<std::string>{"F2(1,1)", "FF(9,1)"}));

    // After the loss, both status and write fail at once, and nothing is sent.
    f.device.Requests.clear();
    EXPECT_FALSE(f.link->ReadStatus());
    EXPECT_FALSE(f.link->WritePacket(kCode, {{"030", "apn"}}, 6, 1));
    EXPECT_EQ(f.link->ErrorText(), "NoConnectionToObject");
    EXPECT_TRUE(f.device.Requests.empty()) << "sent into a lost way";

    // The wake-up sends WAKE once; losing the host during its wait ends it without using the
    // remaining tries.
    f.device.InjectFault({TDeviceFault::Silence, "WAKE", 1});
    QTimer::singleShot(20, [&] { f.link->HostLost(); });
    EXPECT_FALSE(f.link->ConnectRemote()); // 5 tries
    EXPECT_EQ(f.link->ErrorText(), "NoConnectionToObject");
    EXPECT_EQ(f.device.Requests, std::vector<std::string>{"WAKE"}) << "the wake-up tried, once";

    f.device.Requests.clear();
    // With no fault and no loss, the wake-up succeeds and the status read goes through again.
    EXPECT_TRUE(f.link->ConnectRemote());
    EXPECT_TRUE(f.link->ReadStatus());
    EXPECT_EQ(f.device.Requests, (std::vector<std::string>{"WAKE", "F0(1,1)"}));
}

// A silent device is asked as often as the copy's tries say: the built-in copy restarts
// with 3 tries whatever its retries field holds, the plug-in with that field.
TEST(DataCommunicationTriesTest, EachCopyTriesAsOftenAsItsProfileSays)
{
    struct TCase {
        const char* what;
        TConfiguratorProfile profile;
        std::int32_t retries; // 0: as created
        std::size_t wakeUps;
        std::size_t restarts;
    };
    // Expected counts are 5 wake-ups and 3 restarts for the built-in copy and 5 and 5 for the
    // plug-in; after SetRetries(3), the plug-in tries 3 of each.
    const std::vector<TCase> cases = {
        {"the built-in copy", TConfiguratorProfile::BuiltIn(), 0, 5, 3},
        {"the plug-in", TConfiguratorProfile::Plugin(), 0, 5, 5},
        {"the plug-in of a silent host", TConfiguratorProfile::Plugin(), 3, 3, 3},
    };
    for (const auto& c : cases) {
        LinkFixture f(TTransport::InProcess, c.profile);
        // A 20 ms timeout keeps up to ten silent tries short.
        f.link->SetPacketTimeout(20);
        if (c.retries > 0)
            f.link->SetRetries(c.retries);
        // 99 silences outlast any try count, so no try is answered.
        f.device.InjectFault({TDeviceFault::Silence, "WAKE", 99});
        EXPECT_FALSE(f.link->ConnectRemote()) << c.what;
        EXPECT_EQ(f.device.Requests.size(), c.wakeUps) << c.what;
        f.device.Requests.clear();
        f.device.InjectFault({TDeviceFault::Silence, "FB", 99});
        EXPECT_FALSE(f.link->RestartDevice(kCode)) << c.what;
        EXPECT_EQ(f.device.Requests.size(), c.restarts) << c.what;
        EXPECT_EQ(f.link->ErrorText(), "ErrorNoResponse") << c.what;
    }
}

// Deliveries from another thread reach the link on its own thread, in arrival order.
TEST_F(DataCommunicationInProcessTest, DeliveriesFromAnyThreadKeepTheirOrder)
{
    // Builds 200 encoded answer frames plus one empty delivery after the 101st frame, 201
    // deliveries in all.
    std::vector<QByteArray> answers;
    const char* words[] = {"OK", "WRONG", "CRCERROR", "VERNROK"};
    for (int i = 0; i < 200; ++i) {
        TPacket packet;
        packet.Count = 1;
        packet.Number = static_cast<std::uint8_t>(i);
        packet.Command = words[i % 4];
        const auto frame = *TPacketParser::EncodePacket(packet, "").Frame;
        // Copies the frame with its explicit size, so any zero bytes are kept.
        answers.emplace_back(reinterpret_cast<const char*>(frame.data()), static_cast<qsizetype>(frame.size()));
        if (i == 100)
            answers.emplace_back(); // an empty delivery keeps its place too
    }
    // The test thread, which is also the thread the link is created on.
    QThread* const linkThread = QThread::currentThread();
    bool otherThread = false;
    TLinkOwner owner;
    // Records each frame the link takes in and whether any was handled on a thread other than the
    // link's.
    owner.DumpFrame = [&](const char*, const QByteArray& bytes) {
        otherThread = otherThread || QThread::currentThread() != linkThread;
        f.received.push_back(bytes);
    };
    // Replaces the fixture's link with one using this owner and default timings; the assignment
    // destroys the old link.
    f.link = std::make_unique<TDataCommunication>(nullptr, owner, TConfiguratorProfile::Plugin());
    // Hands every frame to the link from a second thread, which is joined before the wait.
    std::thread deliverer([&] {
        for (const QByteArray& bytes : answers)
            f.link->HandleReceived(bytes);
    });
    deliverer.join();
    // The frames reach the link through its event loop, which qWaitFor spins until all 201 have
    // been seen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.received.size() == answers.size(); }, kAnswerTimeout));
    EXPECT_EQ(f.received, answers);
    EXPECT_FALSE(otherThread);
    // The last frame is number 199 and 199 % 4 is 3, so it is VERNROK and the link ends in
    // lsVersionOK.
    EXPECT_EQ(f.link->State(), lsVersionOK);
}

// What comes while no operation waits, from the link's thread or another, with no event
// loop running in between (as in a host that has none): an answer word sets the state, a
// data packet is dropped, and the next operation starts over and takes only its own
// answers.
TEST_F(DataCommunicationInProcessTest, DeliveriesBetweenOperationsAreHandledAsSuch)
{
    // Encodes a one-packet frame that holds only an answer word, using the device's own framing.
    const auto word = [&](const char* command) {
        TPacket packet;
        packet.Count = 1;
        packet.Number = 1;
        packet.Command = command;
        return f.device.Frame(packet);
    };
    struct TCase {
        const char* what;
        QByteArray bytes;
        TLinkState state; // once handled
    };
    const std::vector<TCase> cases = {
        {"OK", word("OK"), lsResponseOK},
        {"WRONG", word("WRONG"), lsErrorWrongPassword},
        {"CRCERROR", word("CRCERROR"), lsErrorCRC},
        {"READY", word("READY"), lsReady},
        {"ABORT", word("ABORT"), lsErrorAbort},
        {"garbage", QByteArray("\x02\x01\xFFjunk", 7), lsReceivedInvalidData},
        {"an empty delivery", QByteArray(), lsNoConnectionToObject},
        {"a status packet", f.device.Frame(f.device.StatusPacket()), lsIdle},
        {"the first packet of a read", f.device.Frame(f.device.DataPacket(0, 9)), lsIdle},
        {"a read's second packet, late", f.device.Frame(f.device.DataPacket(1, 9)), lsIdle},
    };
    // Each case runs once from the link's thread and once from another.
    for (const bool otherThread : {false, true}) {
        for (const TCase& c : cases) {
            const std::string what = std::string(c.what) + (otherThread ? " from another thread" : "");
            f.delivered.clear();
            const int aborts = f.aborts;
            const int unreachable = f.unreachable;
            if (otherThread) {
                // From another thread the state is not checked; the read below must still succeed
                // and take only its own nine packets.
                std::thread([&] { f.link->HandleReceived(c.bytes); }).join();
            } else {
                f.link->HandleReceived(c.bytes);
                // HandlePendingReceived handles the delivery at once, with no event loop, so the
                // state can be checked right after.
                f.link->HandlePendingReceived();
                EXPECT_EQ(f.link->State(), c.state) << what;
                // A data packet arriving while nothing waits must not reach PacketReceived.
                EXPECT_TRUE(f.delivered.empty()) << what << ": a packet nobody waited for went on";
                EXPECT_EQ(f.aborts, aborts + (c.state == lsErrorAbort ? 1 : 0)) << what;
                EXPECT_EQ(f.unreachable, unreachable + (c.state == lsNoConnectionToObject ? 1 : 0))
                    << what << ": the owner hears that the device cannot be reached";
            }
            // After any stray delivery, the next read and write must succeed without a second
            // abort being counted.
            ASSERT_TRUE(f.link->ReadSettings(kCode, true, false)) << what;
            EXPECT_EQ(f.link->ReadPackets().size(), 9u) << what;
            EXPECT_EQ(f.delivered.size(), 9u) << what;
            EXPECT_TRUE(f.link->WritePacket(kCode, {{"100", "x"}}, 6, 2)) << what;
            EXPECT_EQ(f.aborts, aborts + (c.state == lsErrorAbort ? 1 : 0)) << what;
        }
    }
}

// With a single group, the read needs F2 alone and no FF request, so exactly one frame goes out;
// processEvents runs any posted work before the count.
TEST_F(DataCommunicationInProcessTest, AReadOfOnePacketSendsOneFrame)
{
    f.device.Groups.resize(1);
    ASSERT_TRUE(f.link->ReadSettings(kCode, true, false));
    QCoreApplication::processEvents();
    EXPECT_EQ(f.device.Requests, std::vector<std::string>{"F2(1,1)"});
    EXPECT_EQ(f.sent.size(), 1u);
    EXPECT_EQ(f.delivered.size(), 1u);
}

// In Closed mode every operation fails with ErrorNoResponse and HostSend is never called, even for
// an unloaded firmware.
TEST_F(DataCommunicationInProcessTest, AClosedLinkSendsNothing)
{
    f.link->SetLinkMode(TLinkMode::Closed);
    f.link->SetPacketTimeout(kSilenceTimeout);
    TFirmware firmware;
    EXPECT_FALSE(f.link->ReadStatus());
    EXPECT_FALSE(f.link->WriteFirmwareData(kCode, firmware));
    EXPECT_FALSE(f.link->ReadSettings(kCode, false, false));
    EXPECT_FALSE(f.link->WritePacket(kCode, {}, 1, 1));
    EXPECT_EQ(f.link->ErrorText(), "ErrorNoResponse");
    EXPECT_TRUE(f.sent.empty());
}

// A newline in a value or in the access code makes the encoder refuse the packet; the write
// reports ErrorUnknown and nothing reaches HostSend.
TEST_F(DataCommunicationInProcessTest, APacketTheCodecRefusesIsNotSent)
{
    EXPECT_FALSE(f.link->WritePacket(kCode, {{"100", "two\nlines"}}, 6, 1));
    EXPECT_EQ(f.link->ErrorText(), "ErrorUnknown");
    EXPECT_FALSE(f.link->RestartDevice("12\n456"));
    EXPECT_TRUE(f.sent.empty());
}

// The first status read sets ErrorNoResponse; READY to the read then fails the read while
// ErrorText keeps that earlier text.
TEST_F(DataCommunicationInProcessTest, ReadyToTheReadFailsItAndKeepsTheErrorText)
{
    f.device.InjectFault({TDeviceFault::Silence, "F0"});
    f.link->SetPacketTimeout(kSilenceTimeout);
    EXPECT_FALSE(f.link->ReadStatus());
    ASSERT_EQ(f.link->ErrorText(), "ErrorNoResponse");
    // "READY" ends the wait with a state that is no data packet and has no error text.
    f.link->SetPacketTimeout(kAnswerTimeout);
    TFaultPlan ready{TDeviceFault::Word, "F2"};
    ready.Word = "READY";
    f.device.InjectFault(ready);
    EXPECT_FALSE(f.link->ReadSettings(kCode, true, false));
    EXPECT_EQ(f.link->ErrorText(), "ErrorNoResponse");
}

// With version 1.12 stored, the 200 ms pause means nothing is sent by the 100 ms check, and the
// status read still sends exactly one frame.
TEST_F(DataCommunicationInProcessTest, ASlowDeviceGetsAPauseOverTheHostLink)
{
    f.link->SetDeviceVersion("Ver: 1.12");
    EXPECT_EQ(f.link->GetDeviceVersion(), "Ver: 1.12");
    bool sentEarly = false;
    QTimer::singleShot(100, [&] { sentEarly = !f.sent.empty(); });
    EXPECT_TRUE(f.link->ReadStatus());
    EXPECT_FALSE(sentEarly);
    EXPECT_EQ(f.sent.size(), 1u);
}

// IsModelInList matches a device text against a list by prefix and case-sensitively, and the lists
// differ between the built-in and plug-in profiles; the profiles' default packet timeouts are
// checked as well.
TEST(ModelListTest, ADeviceBelongsToAListByPrefix)
{
    const TConfiguratorProfile builtIn = TConfiguratorProfile::BuiltIn();
    const TConfiguratorProfile plugin = TConfiguratorProfile::Plugin();
    struct TCase {
        const char* what;
        const char* device;
        // Refers into builtIn or plugin, both of which outlive the cases.
        const TModelList& list;
        bool in;
    };
    const std::vector<TCase> cases = {
        {"Z71M through the entry Z71", "Dev: Z71M", plugin.ModelListC, true},
        {"Z71P counts as Z71 in the built-in copy", "Dev: Z71P", builtIn.ModelListC, true},
        {"ZR71 is in no built-in list", "Dev: ZR71", builtIn.ModelListC, false},
        {"ZR71 in the plug-in's list D", "Dev: ZR71", plugin.ModelListD, true},
        {"QX58 in no built-in list", "Dev: QX58", builtIn.ModelListB, false},
        {"QX58 in the plug-in's list B", "Dev: QX58", plugin.ModelListB, true},
        {"case matters", "dev: z71", plugin.ModelListC, false},
        {"a shorter text is not in", "Dev: Z7", plugin.ModelListC, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsModelInList(c.device, c.list), c.in) << c.what;
    EXPECT_EQ(builtIn.PacketTimeout, 15000);
    EXPECT_EQ(plugin.PacketTimeout, 10000);
}

// With no current link, HandToCurrentLink returns false. Once CurrentLink is set, an empty
// delivery reaches the link and sets lsNoConnectionToObject.
TEST(CurrentLinkTest, BytesReachOnlyAnExistingLink)
{
    EXPECT_FALSE(HandToCurrentLink(QByteArray("x")));
    std::vector<QByteArray> received;
    TLinkOwner owner;
    owner.DumpFrame = [&](const char*, const QByteArray& bytes) { received.push_back(bytes); };
    TDataCommunication link(nullptr, owner, TConfiguratorProfile::BuiltIn());
    {
        const std::lock_guard lock(LinkLock);
        // CurrentLink is set and cleared only while LinkLock is held.
        CurrentLink = &link;
    }
    EXPECT_TRUE(HandToCurrentLink(QByteArray()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !received.empty(); }, kAnswerTimeout));
    EXPECT_EQ(link.State(), lsNoConnectionToObject);
    // Cleared before link goes out of scope, so CurrentLink never points at a destroyed link.
    const std::lock_guard lock(LinkLock);
    CurrentLink = nullptr;
}

// The port name is saved to and loaded from an ini file under a given key; an unknown key loads as
// empty, and the file contains the configurator's key text.
TEST(ComPortSettingTest, ThePortNameIsKeptUnderTheConfiguratorsKey)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("registry.ini"));
    // Nothing has been saved yet, so the load yields nothing.
    EXPECT_FALSE(LoadComPortSetting(file, QStringLiteral("MainComport")));
    ASSERT_TRUE(SaveComPortSetting(file, QStringLiteral("/dev/ttyUSB1"), QStringLiteral("MainComport")));
    EXPECT_EQ(LoadComPortSetting(file, QStringLiteral("MainComport")), QStringLiteral("/dev/ttyUSB1"));
    EXPECT_FALSE(LoadComPortSetting(file, QStringLiteral("OtherPort")));
    EXPECT_TRUE(testsupport::FileBytes(file).contains("Pluvane"));

    // A root that cannot be written: its folder is a file.
    testsupport::WriteBytes(dir.filePath(QStringLiteral("plain")), "x");
    // Saving fails when the folder in the path is a plain file.
    EXPECT_FALSE(SaveComPortSetting(dir.filePath(QStringLiteral("plain/registry.ini")), QStringLiteral("/dev/ttyS0"),
                                    QStringLiteral("MainComport")));
}

} // namespace
} // namespace tarvo::configurator
