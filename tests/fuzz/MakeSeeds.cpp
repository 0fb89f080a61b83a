// Writes the seed corpora of the fuzzers: valid frames of every event type and valid
// text messages of every protocol, enciphered with the fuzz password.
#include "tests/fuzz/FuzzEntries.h"
#include "tests/support/DeviceEncoder.h"

#include <filesystem>
#include <fstream>
#include <iostream>

namespace {

using namespace tarvo::testsupport;

void Write(const std::filesystem::path& dir, const std::string& name, std::string_view bytes)
{
    std::filesystem::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void Write(const std::filesystem::path& dir, const std::string& name, const TByteArray& bytes)
{
    Write(dir, name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: tarvo_fuzz_seeds FRAME_DIR TEXT_DIR\n";
        return 2;
    }
    const std::filesystem::path frames = argv[1];
    const std::filesystem::path texts = argv[2];
    const std::string password = tarvo::fuzz::kFuzzPassword;

    TDeviceEvent ping;
    ping.Account = 1234;
    ping.EventCode = 0x760;
    ping.Zone = 0x00C;
    TDeviceEvent alarm;
    alarm.Account = 1234;
    alarm.EventCode = 0x130;
    alarm.Zone = 0x003;
    alarm.Group = 1;
    const std::vector<TDeviceEvent> events = {ping, alarm};

    for (const std::uint8_t type : {0, 3, 4, 5})
        Write(frames, "type" + std::to_string(type), BuildFrame(type, P3Payload(0x0102, type == 4 ? 4 : 1, events), password));
    Write(frames, "type1", BuildFrame(1, CIDPayload(password, 0, events), password));

    for (const int protocol : {3, 5})
        Write(texts, "protocol0" + std::to_string(protocol), BuildHexText(protocol, P3Payload(0x0102, 1, events), password));
    Write(texts, "protocol01", BuildHexText(1, CIDPayload(password, 1, events), password));
    TPlainRecord record;
    record.EventCode = "760";
    record.Zone = "00c";
    Write(texts, "plain", BuildPlainText({record, TPlainRecord{}}));
    return 0;
}
