// The wait overlay (TZWaitFrm): a "please wait" panel shown inside the configurator
// window while the device link works, with the window's controls locked. It goes when
// the operation it covers ends (CloseWaitOverlay, or a TWaitOverlayScope going out of
// scope); a poll of the device link's state, every 100 ms, also closes it once the link
// is Idle, as a backstop. Closing unlocks the window whatever state the link reports, so
// a late answer can never leave the window locked. At most one overlay per window: a
// second ShowWaitOverlay reuses it. Window thread only.
//
// Shown --operation ends | poll finds the link Idle--> Closed (window unlocked, freed)
#pragma once

#include "configurator/ConfiguratorLanguage.h"

#include <QFrame>
#include <QPointer>

#include <functional>

class QTimer;

namespace tarvo::configurator {

// What the overlay needs of the window it covers and of the device link.
struct TWaitOverlayHost {
    QWidget* Window = nullptr;                  // the configurator window: the overlay's parent and owner
    std::function<void(bool)> LockMainControls; // the window's button panel, page tree and pages
    std::function<int()> LinkState;             // the device link's state now (TLinkState)
    int PollMs = 100;
};

class TZWaitFrm : public QFrame {
    Q_OBJECT

public:
    TZWaitFrm(TWaitOverlayHost host, TZLanguage& language);
    ~TZWaitFrm() override;

    // Unlocks the window, takes the overlay off the language table and frees it. Once.
    void Close();

private:
    void CheckStateTmrTimer();

    TWaitOverlayHost m_host;
    TZLanguage& m_language;
    QTimer* m_checkStateTmr;
    bool m_closed = false;
};

// Shows the overlay over `host.Window` (reusing one that is up) and locks the window.
TZWaitFrm* ShowWaitOverlay(const TWaitOverlayHost& host, TZLanguage& language);
// The overlay up over `window`, or null.
TZWaitFrm* WaitOverlayOf(QWidget* window);
// The operation ended: closes the overlay over `window`, if one is up.
void CloseWaitOverlay(QWidget* window);

// Shows the overlay for an operation's life: closed when the scope ends, however it ends.
class TWaitOverlayScope {
public:
    TWaitOverlayScope(const TWaitOverlayHost& host, TZLanguage& language);
    ~TWaitOverlayScope();
    TWaitOverlayScope(const TWaitOverlayScope&) = delete;
    TWaitOverlayScope& operator=(const TWaitOverlayScope&) = delete;

private:
    QPointer<QWidget> m_window;
};

} // namespace tarvo::configurator
