// The C face of the simulated device for the plug-in's host program (TestDevice.h).
#include "tests/plugin/TestDevice.h"

#include "configurator/DataCommunication.h"
#include "tests/support/SimulatedDevice.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

// Pairs the simulated device with one string buffer. Every function here that returns a const
// char* writes into Text and returns its c_str(), so each returned pointer stays valid only until
// the next such call on the same device, and two such results cannot be held at once.
struct TestDevice {
    tarvo::testsupport::TSimulatedDevice Device;
    std::string Text; // the last text handed out
};

extern "C" {

// The caller owns the returned device and frees it with test_device_destroy. The reply function
// and its context are captured by value, and the context is only passed back, never freed, so it
// must outlive the device.
TestDevice* test_device_create(TestDeviceReplyFn reply, void* context)
{
    auto* device = new TestDevice;
    device->Device.SetReply([reply, context](const QByteArray& bytes) {
        reply(context, reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<uint32_t>(bytes.size()));
    });
    return device;
}

void test_device_destroy(TestDevice* device)
{
    delete device;
}

void test_device_receive(TestDevice* device, const uint8_t* bytes, uint32_t count)
{
    // Copies exactly count bytes from the host's buffer before handing them on; a count of 0
    // passes an empty array.
    device->Device.Receive(QByteArray(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(count)));
}

const char* test_device_requests(TestDevice* device)
{
    // Joins the requests with single blanks and no blank at either end. For Requests {"WAKE",
    // "FB(1,1)"}, the first pass sees Text empty and appends "WAKE", and the second appends "
    // FB(1,1)". No requests gives "".
    device->Text.clear();
    for (const std::string& request : device->Device.Requests)
        device->Text += (device->Text.empty() ? "" : " ") + request;
    return device->Text.c_str();
}

void test_device_expect_firmware(TestDevice* device, const char* answer, int packets)
{
    device->Device.FirmwareAnswer = answer;
    device->Device.ExpectedFirmwarePackets = packets;
}

const char* test_device_firmware_version(TestDevice* device)
{
    device->Text = device->Device.FirmwareVersion;
    return device->Text.c_str();
}

int test_device_firmware_packets(TestDevice* device)
{
    return static_cast<int>(device->Device.Firmware.size());
}

// Returns 1 only when index is in range and size equals the packet's exact length. A bigger or
// smaller buffer yields 0, with bytes left untouched; for a 520-byte packet, size 512 or 1024 both
// give 0.
int test_device_firmware_packet(TestDevice* device, int index, uint8_t* bytes, uint32_t size)
{
    if (index < 0 || static_cast<std::size_t>(index) >= device->Device.Firmware.size())
        return 0;
    const auto& packet = device->Device.Firmware[static_cast<std::size_t>(index)];
    if (packet.size() != size)
        return 0;
    std::copy(packet.begin(), packet.end(), bytes);
    return 1;
}

int test_device_restarts(TestDevice* device)
{
    return device->Device.Restarts;
}

void test_device_set_access_code(TestDevice* device, const char* code)
{
    device->Device.AccessCode = code;
}

namespace {

// One "id=value" line per parameter, each ended by LF.
std::string Lines(const tarvo::configurator::TPacketDataArray& parameters)
{
    std::string text;
    for (const auto& p : parameters)
        text += p.Id + "=" + p.Value + "\n";
    return text;
}

// The group index is the id's first character read as a digit: "31" looks in group 3, and an empty
// id looks in group 0. A first character below '0' gives a negative difference, which becomes a
// huge size_t and fails the range check. Inside the group the search is linear, by exact Id, and
// the result points into Groups.
const tarvo::configurator::TPacketData* FindParameter(TestDevice* device, std::string_view id)
{
    const std::size_t group = id.empty() ? 0 : static_cast<std::size_t>(id[0] - '0');
    if (group >= device->Device.Groups.size())
        return nullptr;
    const auto& list = device->Device.Groups[group];
    const auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.Id == id; });
    return it == list.end() ? nullptr : &*it;
}

} // namespace

void test_device_set_profile(TestDevice* device, const char* model, const char* version)
{
    device->Device.SetProfile(model, version);
}

void test_device_set_parameter(TestDevice* device, const char* id, const char* value)
{
    device->Device.Hold({id, value});
}

const char* test_device_parameter(TestDevice* device, const char* id)
{
    const auto* parameter = FindParameter(device, id);
    if (!parameter)
        return nullptr;
    // Copies the value into Text, so the pointer does not depend on the parameter's storage.
    device->Text = parameter->Value;
    return device->Text.c_str();
}

const char* test_device_group(TestDevice* device, int group)
{
    // Negative groups are rejected before the cast, which would otherwise turn them into huge
    // indexes.
    if (group < 0 || static_cast<std::size_t>(group) >= device->Device.Groups.size())
        return nullptr;
    device->Text = Lines(device->Device.Groups[static_cast<std::size_t>(group)]);
    return device->Text.c_str();
}

int test_device_written_packets(TestDevice* device)
{
    return static_cast<int>(device->Device.Written.size());
}

const char* test_device_written_packet(TestDevice* device, int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= device->Device.Written.size())
        return nullptr;
    const auto& packet = device->Device.Written[static_cast<std::size_t>(index)];
    // For Command "F4", Number 2, Count 9 and one parameter 11=5, this gives "F4(2,9)\n11=5\n".
    device->Text = packet.Command + "(" + std::to_string(packet.Number) + "," + std::to_string(packet.Count) + ")\n" +
                   Lines(packet.Parameters);
    return device->Text.c_str();
}

// "STATUS" picks the status packet. "DATA" plus one digit n, with n-1 a valid group, picks
// DataPacket(n-1, group count): "DATA1" with 9 groups gives DataPacket(0, 9). Checking kind[4] >=
// '1' first keeps the subtraction from going negative. Anything else, including "DATA0" or a
// number past the last group, becomes a single packet, number 1 of 1, whose command is the text
// itself.
uint32_t test_device_frame(TestDevice* device, const char* what, uint8_t* bytes, uint32_t size)
{
    const std::string_view kind = what;
    tarvo::configurator::TPacket packet;
    if (kind == "STATUS") {
        packet = device->Device.StatusPacket();
    } else if (kind.size() == 5 && kind.starts_with("DATA") && kind[4] >= '1' &&
               static_cast<std::size_t>(kind[4] - '1') < device->Device.Groups.size()) {
        packet = device->Device.DataPacket(static_cast<std::size_t>(kind[4] - '1'),
                                           static_cast<std::uint8_t>(device->Device.Groups.size()));
    } else {
        packet.Count = 1;
        packet.Number = 1;
        packet.Command = kind;
    }
    const QByteArray frame = device->Device.Frame(packet);
    // A frame longer than the caller's buffer writes nothing and returns 0.
    if (static_cast<std::size_t>(frame.size()) > size)
        return 0;
    std::copy(frame.begin(), frame.end(), bytes);
    return static_cast<uint32_t>(frame.size());
}

void test_device_unreachable(TestDevice* device, const char* request)
{
    device->Device.InjectFault({tarvo::testsupport::TDeviceFault::Unreachable, request});
}

const void* test_host_current_link(void)
{
    // Reads CurrentLink while holding LinkLock, so the read does not overlap a writer that holds
    // the same lock. Only the pointer value is returned; nothing guards what it points to once the
    // lock is released.
    const std::lock_guard lock(tarvo::configurator::LinkLock);
    return tarvo::configurator::CurrentLink;
}

} // extern "C"
