// Turns the signals that ask a program to end (SIGTERM, SIGINT, SIGHUP) into a call on the
// thread that created this object, where the program can stop the way its own Exit does.
// The signal handler only writes one byte to a socket pair: nothing else is safe there.
// One per process.
#pragma once

#include <QObject>

#include <functional>
#include <initializer_list>

class QSocketNotifier;

namespace tarvo::platform {

class TStopSignals {
public:
    // `stop` runs on the creating thread's event loop once per signal received.
    TStopSignals(std::initializer_list<int> stopSignals, std::function<void()> stop);
    ~TStopSignals();
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

    // False when the socket pair could not be made; the signals then keep their defaults.
    bool Installed() const { return m_notifier != nullptr; }

private:
    QSocketNotifier* m_notifier = nullptr;
    std::function<void()> m_stop;
};

} // namespace tarvo::platform
