// What the benchmarks measure the receiver against: simulated devices that send enciphered
// type-3 frames over UDP, each waiting for its acknowledgement, driven by several threads so
// the load can outrun what it is pointed at; the bare UDP echo server (recvmmsg/sendmmsg on
// SO_REUSEPORT sockets, one thread each) that is this machine's limit for that load; and a
// raw TCP ping-pong of a forwarded line and its ACK with a loopback station, the
// stop-and-wait limit of the forwarding path. Also what several benchmarks measure alike:
// a device's acknowledgement time, and how a figure stands against its goal.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace tarvo::bench {

constexpr int kDevices = 64;

// The UDP load: `Threads` threads, each with `DevicesPerThread` device sockets of its own.
// Each device sends a frame, waits for its acknowledgement and sends the next, and sends
// the frame again after `ResendMs` without one, as devices do.
struct TUdpLoad {
    int Threads = 4;
    int DevicesPerThread = 16;
    int ResendMs = 200;
    std::uint16_t EventCode = 0x130; // an event; 0x760: a ping
    std::uint16_t FirstAccount = 1000;
};

sockaddr_in Loopback(std::uint16_t port);
// `count` UDP sockets of simulated devices, connected to 127.0.0.1:`port`.
std::vector<int> DeviceSockets(std::uint16_t port, int count = kDevices);
void CloseAll(const std::vector<int>& sockets);
// An enciphered type-3 frame with one event of `account` (0x760: a ping) in `zone`.
std::string Frame(std::uint16_t account, std::uint64_t deviceId, std::uint16_t eventCode = 0x130,
                  std::uint16_t zone = 1);
// A TCP socket listening on 127.0.0.1 at a free port, which `address` receives.
int LoopbackListener(sockaddr_in& address);

// Acknowledgements per second under `load` over `seconds` (after a short warm-up);
// `onAck` runs for each, on the load's threads.
double AcksPerSecond(std::uint16_t port, double seconds, const TUdpLoad& load = {},
                     const std::function<void()>& onAck = {});
// Answers per second of a bare echo server with `threads` sockets under `load`.
double EchoPerSecond(double seconds, int threads, const TUdpLoad& load = {});

constexpr int kEchoThreads[] = {1, 2, 4, 8};
struct TEchoLimit {
    double PerSecond = 0; // the best echo server: the baseline
    int Threads = 0;      // its threads
    double ByThreads[std::size(kEchoThreads)] = {};
};
// The bare echo server with each of kEchoThreads; the best is the baseline, and the most
// the load can have answered on this machine. One thread answering less than the best
// shows the load outruns it.
TEchoLimit EchoLimit(double seconds, const TUdpLoad& load = {});

// Lines per second of a raw ping-pong of 21-byte lines, each answered with 0x06 by a
// loopback station of the kind the receiver forwards to, for `seconds`. `spin`: the
// sender polls for the 0x06 instead of sleeping until it comes, as a busy event loop does.
double PingPongPerSecond(double seconds, bool spin = false);
// The best of a few ping-pongs, sleeping and spinning, over `seconds` in all: the limit of
// stop-and-wait forwarding on this machine, not one unlucky moment of it.
double PingPongLimit(double seconds);

// One device probing how long the receiver takes to acknowledge a report: it sends an
// event report, waits at most 1 s for its acknowledgement and sends the next 20 ms after
// it, each report of the next of `accounts` accounts from `firstAccount` on, until
// `duration` has passed or `done` says so.
struct TAckProbe {
    std::vector<double> Ms; // acknowledgement times of the answered reports, ascending
    int Unanswered = 0;
    // The time below which `share` of the answered reports were acknowledged; 0 for none.
    double At(double share) const;
};
TAckProbe ProbeAcks(std::uint16_t port, std::chrono::milliseconds duration, std::uint16_t firstAccount = 2000,
                    int accounts = 60000, const std::function<bool()>& done = {});

// "met" or "NOT met", as a figure stands against its goal.
inline const char* Met(bool met)
{
    return met ? "met" : "NOT met";
}

} // namespace tarvo::bench
