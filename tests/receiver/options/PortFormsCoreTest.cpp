// The rules of the serial port setup dialog and the device-listener port form, without
// widgets.
#include "receiver/options/ModemPortForm.h"
#include "receiver/options/SerialPortSetup.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <vector>

namespace tarvo::receiver {
namespace {

// Each case checks four things: the verdict, that the reason is empty exactly when the name is
// accepted, that the reason fits on one line, and that a refused name which is not blank is quoted
// in it.
TEST(SerialPortSetupRules, PortNamesThatWouldBreakALinkLineAreRefused)
{
    struct Case {
        const char* what;
        QString name;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"a listed device", "/dev/ttyUSB0", true},
        {"a pseudo-terminal no enumerator lists", "/dev/pts/3", true},
        {"a by-id link", "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", true},
        {"the stored default", "COM1", true},
        {"a field separator", "/dev/ttyS0;9600", false},
        {"a carriage return", "/dev/ttyS0\rStopGSMModem", false},
        {"a line feed", "/dev/ttyS0\nRemoveAllObjects", false},
        {"nothing", "", false},
        {"blanks only", "   ", false},
    };
    for (const Case& c : cases) {
        QString error;
        EXPECT_EQ(CheckSerialPortName(c.name, &error), c.accepted) << c.what;
        EXPECT_EQ(error.isEmpty(), c.accepted) << c.what;
        EXPECT_FALSE(error.contains('\r') || error.contains('\n')) << c.what << ": the reason shows on one line";
        if (!c.accepted && !c.name.trimmed().isEmpty()) {
            // The quoted name has its line breaks turned into spaces, so
            // "/dev/ttyS0\nRemoveAllObjects" must show up as "/dev/ttyS0 RemoveAllObjects".
            EXPECT_TRUE(error.contains(QString(c.name).replace('\r', ' ').replace('\n', ' '))) << c.what;
        }
    }
    // The reason pointer is optional, and leaving it out still gives the verdict.
    EXPECT_FALSE(CheckSerialPortName("a;b")) << "no reason asked for";
}

TEST(SerialPortSetupRules, TheMachinesPortsAreExistingSerialDevices)
{
    // The result depends on the machine, so a host with no serial ports runs no checks and passes.
    for (const QString& port : ListSerialPorts()) {
        EXPECT_TRUE(port.startsWith("/dev/serial/by-id/") || port.startsWith("/dev/ttyS") ||
                    port.startsWith("/dev/ttyUSB") || port.startsWith("/dev/ttyACM"))
            << qPrintable(port);
        EXPECT_TRUE(QFileInfo::exists(port)) << qPrintable(port);
        EXPECT_TRUE(CheckSerialPortName(port)) << qPrintable(port);
    }
}

TEST(ModemPortRules, TheAddressListEndsWithTheLoopbackUnlessThatIsAllThereIs)
{
    struct Case {
        const char* what;
        QStringList local;
        QStringList choices;
    };
    // The loopback is appended last whenever some other address is present, even if it is already
    // in the list, so it appears twice there; an empty list or a lone loopback gives just the
    // loopback.
    const std::vector<Case> cases = {
        {"no interfaces", {}, {"127.0.0.1"}},
        {"only the loopback", {"127.0.0.1"}, {"127.0.0.1"}},
        {"the loopback among others", {"127.0.0.1", "192.0.2.7"}, {"127.0.0.1", "192.0.2.7", "127.0.0.1"}},
        {"outside addresses", {"192.0.2.7", "10.1.2.3"}, {"192.0.2.7", "10.1.2.3", "127.0.0.1"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ServerIpChoices(c.local), c.choices) << c.what;
}

TEST(ModemPortRules, APortOrAddressChangeStoresAllAndAStartedChangeOnlyItself)
{
    struct Case {
        const char* what;
        TServerPortChoice choice;
        bool result;
        bool apply;
        int port;
        QString ip;
        bool started;
    };
    // Stored before each case: port 8766, "192.0.2.7", started.
    const std::vector<Case> cases = {
        {"nothing changed", {8766, "192.0.2.7", true}, false, false, 8766, "192.0.2.7", true},
        {"stopped only", {8766, "192.0.2.7", false}, false, true, 8766, "192.0.2.7", false},
        {"another port", {9000, "192.0.2.7", true}, true, true, 9000, "192.0.2.7", true},
        {"another address, stopped", {8766, "127.0.0.1", false}, true, true, 8766, "127.0.0.1", false},
    };
    for (const Case& c : cases) {
        TTCPConnectionInfo info;
        info.IP = "192.0.2.7";
        info.Started = true;
        // The flag starts opposite to the expected value, so the check after the call proves the
        // function writes it in every case rather than leaving it alone.
        bool apply = !c.apply;
        // The result is true only for a port or address change; a change to Started alone returns
        // false, yet it still sets the flag and stores the new state.
        EXPECT_EQ(StoreServerPortChoice(info, c.choice, &apply), c.result) << c.what;
        EXPECT_EQ(apply, c.apply) << c.what;
        EXPECT_EQ(info.Port, c.port) << c.what;
        EXPECT_EQ(info.IP, c.ip) << c.what;
        EXPECT_EQ(info.Started, c.started) << c.what;
        // The registry key must stay at its default-constructed value, since storing a choice
        // never touches it.
        EXPECT_EQ(info.RegistryKey, TTCPConnectionInfo().RegistryKey) << c.what;
    }
}

} // namespace
} // namespace tarvo::receiver
