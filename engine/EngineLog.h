// What the engine says in the log of the program that runs it (tarvo-service, tarvo), in
// the same words in both: at its start, where its data and settings are, where devices
// report, where each forwarding path goes and how many lines wait; while it runs, every
// event, a forwarding path switched on or off, and events that no path keeps; at its stop,
// what still waits for the monitoring software.
// Engine thread only.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace tarvo::link {
struct TSettings;
}

namespace tarvo::engine {

class TMainDataModule;

// The forwarding paths events are queued to now: the serial path while its port is
// switched on, the TCP path while forwarding over TCP is wanted (TForwarder::ForwardEvent),
// and the peer the TCP path goes to.
struct TForwardingPaths {
    bool Com = false;
    bool Tcp = false;
    QString TcpHost;
    int TcpPort = 0;
    bool Any() const { return Com || Tcp; }
};
TForwardingPaths ForwardingPathsOn(const link::TSettings& settings);

// What no forwarding path on means for events, said at the start, when the last path is
// switched off, and while events come.
QString NoForwardingPathText();

// Events that no forwarding path took: said at the first, then at most once an hour while
// they keep coming, with their number since the last time it was said.
class TEventsNotKept {
public:
    static constexpr std::int64_t kIntervalMs = 3600 * 1000;
    // One more such event at `monotonicMs`.
    void Note(std::int64_t monotonicMs);

private:
    std::uint64_t m_count = 0; // since the last time it was said
    std::optional<std::int64_t> m_saidAtMs;
};

// After a successful StartEngine.
void LogEngineStart(TMainDataModule& engine);
// After StopEngine.
void LogEngineStop(TMainDataModule& engine);
// The lines the engine sends its windows that the log holds as well: every event (not a
// ping). A message for the operator ("Msg=") is logged where it arises, so it is not
// logged again here. An observer for TEngineLink::SetLineObserver.
void LogEngineLine(const QString& line);
// After a window's command: a forwarding path that it switched on or off since `before`,
// what it means when none is on any more, and the new peer of a TCP path that stayed on.
void LogForwardingSwitched(TMainDataModule& engine, TForwardingPaths before);

} // namespace tarvo::engine
