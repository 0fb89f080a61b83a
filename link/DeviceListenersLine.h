// "DeviceListeners=": how the engine's device listeners run, sent to every window whenever
// that changes (a start, a stop, a new port, an address that could or could not be bound)
// and with every status-bar update of the listeners' panel. Fields: the TCP listeners'
// switch, port and how they run; the same for UDP; the engine's words for it all, last,
// for the status bar's tool tip.
#pragma once

#include <QString>

#include <optional>

namespace tarvo::link {

// How the listeners of one kind run.
enum class TListenersRunning {
    Off = 0,    // none bound: switched off, or no address could be bound yet
    Partly = 1, // bound, but some address could not be bound yet
    Fully = 2,  // bound on every address
};

struct TListenerKindState {
    bool Started = false; // the operator's switch
    int Port = 0;
    TListenersRunning Running = TListenersRunning::Off;
    bool operator==(const TListenerKindState&) const = default;
};

struct TDeviceListenersState {
    TListenerKindState TCP;
    TListenerKindState UDP;
    QString Text;
    bool operator==(const TDeviceListenersState&) const = default;
};

// The line, "DeviceListeners=" included; a ";" of the text becomes ",".
QString FormatDeviceListeners(const TDeviceListenersState& state);
// The fields after "DeviceListeners="; none when they are not such fields.
std::optional<TDeviceListenersState> ParseDeviceListeners(const QString& fields);

} // namespace tarvo::link
