// Which window talks to an object's device. A window that configures an object ("SetConf="
// until its "SetGPRS=", or the end of its connection) has the object's frames to itself, and
// no other window may configure it, remove it or send it bytes meanwhile. A window that
// configures nothing talks to an object for a while after its bytes went to it (the remote
// control asks without configuring). Object numbers are decimal texts; windows are the
// connections of the link. Engine thread only.
#pragma once

#include "link/DataExchange.h"

#include <QLoggingCategory>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Which window configures which object, and the device frames that reached none.
Q_DECLARE_LOGGING_CATEGORY(lcConfiguration)

namespace tarvo::engine {

// What a window asks of an object that another window may be configuring.
enum class TObjectRequest {
    Configure,      // "SetConf="
    EndConfiguring, // "SetGPRS="
    Remove,         // "RemoveObject=" and each object of "RemoveAllObjects"
    RemoveAll,
};

class TObjectTalkers {
public:
    // How long a window that configures nothing hears an object's frames after its bytes
    // last went to it: the remote-control window gives up on an answer after ten seconds.
    static constexpr std::int64_t kAnswerWaitMs = 30000;

    // Whether another window than `window` configures the object.
    bool ConfiguredElsewhere(const std::string& objectId, link::TLinkConnection window) const;
    // No value when `window` may make `request` of the object. Otherwise the request is
    // refused (said in the log), with the text the window is told, empty for none.
    std::optional<QString> Refusal(TObjectRequest request, const std::string& objectId,
                                   link::TLinkConnection window) const;
    // Every object of "RemoveAllObjects": refused for the first that another window
    // configures.
    std::optional<QString> RefusalOfRemoveAll(link::TLinkConnection window) const;

    // `window` configures the object (one the engine knows); its frames are its alone now.
    void BeginConfiguring(const std::string& objectId, link::TLinkConnection window);
    void EndConfiguring(const std::string& objectId);
    // Bytes of `window` went to an object at `nowMs` (the engine's monotonic clock); the
    // object's answer is the window's unless another window configures it.
    void BytesSent(const std::string& objectId, link::TLinkConnection window, std::int64_t nowMs);

    // The window the object's frames go to at `nowMs`: the one that configures it; else, for
    // kAnswerWaitMs, the one whose bytes went to it last; else none.
    std::optional<link::TLinkConnection> Talker(const std::string& objectId, std::int64_t nowMs) const;

    // The object has been removed: no window talks to it any more. The window that
    // configured it, when one did (said in the log).
    std::optional<link::TLinkConnection> ObjectGone(const std::string& objectId);
    // Every object has been removed: the objects that were configured, with their windows
    // (each said in the log).
    std::vector<std::pair<std::string, link::TLinkConnection>> AllObjectsGone();
    // The window's connection has ended: the objects it configured, no longer configured
    // (said in the log).
    std::vector<std::string> WindowGone(link::TLinkConnection window);

private:
    struct TLastSender {
        link::TLinkConnection Window;
        std::int64_t AtMs; // the engine's monotonic clock
    };
    // The objects in configuration and the window that configures each.
    std::map<std::string, link::TLinkConnection> m_configuring;
    // The window whose bytes last went to each object that no window configures.
    std::map<std::string, TLastSender> m_lastSender;
};

} // namespace tarvo::engine
