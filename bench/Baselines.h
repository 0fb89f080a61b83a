// What the benchmarks measure the receiver against: simulated devices that send enciphered
// type-3 frames over UDP and wait for each acknowledgement, the bare UDP echo server
// (recvmmsg/sendmmsg) that is this machine's limit for them, and a raw TCP ping-pong of a
// forwarded line and its ACK, the stop-and-wait limit of the forwarding path.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarvo::bench {

constexpr int kDevices = 64;

sockaddr_in Loopback(std::uint16_t port);
// `count` UDP sockets of simulated devices, connected to 127.0.0.1:`port`.
std::vector<int> DeviceSockets(std::uint16_t port, int count = kDevices);
void CloseAll(const std::vector<int>& sockets);
// An enciphered type-3 frame with one event of `account` (0x760: a ping).
std::string Frame(std::uint16_t account, std::uint64_t deviceId, std::uint16_t eventCode = 0x130);
// A TCP socket listening on 127.0.0.1 at a free port, which `address` receives.
int LoopbackListener(sockaddr_in& address);
// Acknowledgements per second from kDevices devices over `seconds`; `onAck` runs for each.
// The frames carry an event (0x130) or, with 0x760, a ping.
double AcksPerSecond(std::uint16_t port, double seconds = 3, const std::function<void()>& onAck = {},
                     std::uint16_t eventCode = 0x130);
// Answers per second of the bare echo server under the same load.
double EchoPerSecond(double seconds = 3);
// Lines per second of a raw ping-pong of `lines` 21-byte lines, each answered with 0x06.
double PingPongPerSecond(int lines);

} // namespace tarvo::bench
