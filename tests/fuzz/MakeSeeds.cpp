// Writes the seed corpora of the fuzzers, one folder each under the folder it is given:
// valid frames of every event type and valid text messages of every protocol, enciphered
// with the fuzz password; the configuration frames the configurator sends and a device's
// data packet; the answers a module gives in GPRS programming; the remote-control frames
// of the window and the engine and a device's replies to them.
#include "codec/RemoteControlFrame.h"
#include "configurator/PacketParser.h"
#include "tests/fuzz/FuzzEntries.h"
#include "tests/support/DeviceEncoder.h"

#include <filesystem>
#include <fstream>
#include <iostream>

namespace {

using namespace tarvo::testsupport;

// Creates the folder and any missing parents on every call, so no caller has to create the five
// corpus folders first. The bytes are written in binary mode, so no newline is translated.
void Write(const std::filesystem::path& dir, const std::string& name, std::string_view bytes)
{
    std::filesystem::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Views the byte array's storage as chars and hands it to the string_view overload, so both kinds
// of builder output are written the same way.
void Write(const std::filesystem::path& dir, const std::string& name, const TByteArray& bytes)
{
    Write(dir, name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

} // namespace

// Takes exactly one argument, the corpus root; anything else prints the usage and exits with 2.
// The five folder names are the Folder names the regression test replays.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: tarvo_fuzz_seeds CORPUS_DIR\n";
        return 2;
    }
    const std::filesystem::path root = argv[1];
    const std::filesystem::path frames = root / "frame";
    const std::filesystem::path texts = root / "text";
    const std::filesystem::path packets = root / "packet";
    const std::filesystem::path answers = root / "programming";
    const std::filesystem::path remote = root / "remote";
    const std::string password = tarvo::fuzz::kFuzzPassword;

    // Both events share account 1234, and only the second sets a group. Every frame and hex text
    // built below carries the pair, so each seed holds more than one event.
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

    // Frame types 0, 3, 4 and 5 carry a P3 payload, and only type 4 passes 4 where the others pass
    // 1. Type 1 is written separately because it carries a CID payload, which also takes the
    // password.
    for (const std::uint8_t type : {0, 3, 4, 5})
        Write(frames, "type" + std::to_string(type), BuildFrame(type, P3Payload(0x0102, type == 4 ? 4 : 1, events), password));
    Write(frames, "type1", BuildFrame(1, CIDPayload(password, 0, events), password));

    // "protocol0" plus the digit gives "protocol03" and "protocol05". Protocol 1 follows with a
    // CID payload, as frame type 1 does.
    for (const int protocol : {3, 5})
        Write(texts, "protocol0" + std::to_string(protocol), BuildHexText(protocol, P3Payload(0x0102, 1, events), password));
    Write(texts, "protocol01", BuildHexText(1, CIDPayload(password, 1, events), password));
    TPlainRecord record;
    record.EventCode = "760";
    record.Zone = "00c";
    // A filled record followed by a default-constructed one, so the plain seed also holds a record
    // with no fields set.
    Write(texts, "plain", BuildPlainText({record, TPlainRecord{}}));

    using tarvo::configurator::TPacket;
    using tarvo::configurator::TPacketParser;
    const std::string code = "1234";
    // The empty value of "41A" puts an empty parameter into the write and data seeds.
    const tarvo::configurator::TPacketDataArray parameters = {{"100", "Object name"}, {"101", "1234"}, {"41A", ""}};
    // The status and next-packet builders return bytes directly, while the others return a result
    // whose Frame is written.
    Write(packets, "status", TPacketParser::BuildStatusCommand());
    Write(packets, "read", *TPacketParser::BuildReadCommand(code).Frame);
    Write(packets, "write", *TPacketParser::BuildWriteCommand(code, parameters, 2, 1).Frame);
    Write(packets, "firmware", *TPacketParser::BuildFirmwareCommand(code, "V2.05").Frame);
    Write(packets, "next", TPacketParser::BuildNextPacketCommand(3, 2));
    TPacket data; // a device's data packet: "F1", its code characters, parameter lines
    data.Count = 2;
    data.Number = 1;
    data.Command = "F1";
    data.Parameters = parameters;
    Write(packets, "data", *TPacketParser::EncodePacket(data, code).Frame);

    // Each literal is split after "\x02" because a hex escape takes every hex digit that follows;
    // "\x0217" would be read as one escape, not a 0x02 byte and "17".
    Write(answers, "ready", std::string_view("\x02" "17SN1001\n98READY\n\r\n"));
    Write(answers, "ok", std::string_view("\x02" "17SN1001\n98OK\n\r\n"));
    Write(answers, "record", std::string_view("\x02" "00V2.0\n01acc\n07192.0.2.1\n088766\n17SN1001\n\r\n"));
    // Two messages back to back, each starting with 0x02, so the parser sees a second answer after
    // an error.
    Write(answers, "error", std::string_view("\x02" "17SN1001\n98ERROR\n\n\x02" "98OK\n\n"));

    namespace codec = tarvo::codec;
    // The query comes from its own builder, while the command and both replies go through
    // BuildRemoteFrame with a kind, a number and a text body.
    Write(remote, "query", codec::DeviceInfoQuery(password));
    Write(remote, "set-time", codec::BuildRemoteFrame(codec::kRemoteKindCommand, 4, "2013/10/31 12:00:00", password));
    Write(remote, "info-reply",
          codec::BuildRemoteFrame(codec::kRemoteKindQuery, 1, "Z:8,O:2,IMEI:356938035643809,V:1.22", password));
    Write(remote, "status-reply",
          codec::BuildRemoteFrame(codec::kRemoteKindCommand, 2, "0,0,0192,0,0,1090,3,15,7,00,01,02,FF,2013/10/31_12:00:00",
                                  password));
    return 0;
}
