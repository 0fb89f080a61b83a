/*
 * Shows a fixed-size "please wait" frame as a direct child of the host window and finds it again
 * by its object name, so a second show reuses the frame that is already up instead of stacking
 * another. Showing registers the frame with the language table, names it for accessibility, locks
 * the window and centres the frame. Close is the one way out, whether it is reached from
 * CloseWaitOverlay, from a scope's destructor or from the poll timer. It unregisters the frame,
 * unlocks the window and schedules deletion, and m_closed makes the destructor skip a second
 * unregister.
 */
#include "configurator/WaitOverlay.h"

#include "configurator/FormParts.h"
#include "configurator/DataCommunication.h"

#include <QLabel>
#include <QTimer>

namespace tarvo::configurator {

namespace {

// The lookup key: WaitOverlayOf finds a frame only while it carries this name, which Close clears.
const QString kOverlayName = QStringLiteral("ZWaitFrm");

} // namespace

TZWaitFrm::TZWaitFrm(TWaitOverlayHost host, TZLanguage& language)
    : QFrame(host.Window)
    , m_host(std::move(host))
    , m_language(language)
{
    setObjectName(kOverlayName);
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setAutoFillBackground(true);
    setFixedSize(240, 69);
    QLabel* pleaseWait = NamedLabel(QStringLiteral("PleaseWaitLbl"), QStringLiteral("Please wait..."),
                                    {8, 8, 224, 53}, this);
    pleaseWait->setAlignment(Qt::AlignCenter);

    m_checkStateTmr = new QTimer(this);
    m_checkStateTmr->setObjectName(QStringLiteral("CheckStateTmr"));
    // The interval comes from the host; the timer runs from construction until Close stops it.
    m_checkStateTmr->setInterval(m_host.PollMs);
    connect(m_checkStateTmr, &QTimer::timeout, this, &TZWaitFrm::CheckStateTmrTimer);
    m_checkStateTmr->start();
}

TZWaitFrm::~TZWaitFrm()
{
    // Freed with its window (never closed): the window goes too, so nothing to unlock.
    if (!m_closed)
        m_language.UnregisterForm(this);
}

void TZWaitFrm::Close()
{
    if (m_closed)
        return;
    m_closed = true;
    // Stopped first so that no further tick reaches Close while the frame waits for its deletion.
    m_checkStateTmr->stop();
    hide();
    m_language.UnregisterForm(this);
    setObjectName(QString()); // a new overlay may be shown before this one is freed
    if (m_host.LockMainControls)
        m_host.LockMainControls(false);
    // Deferred because Close can run inside the timer's own timeout slot, where deleting the
    // object at once would free it under the running call.
    deleteLater();
}

void TZWaitFrm::CheckStateTmrTimer()
{
    // A host without a LinkState callback closes at the first tick, since there is no state to
    // wait for.
    if (!m_host.LinkState || m_host.LinkState() == lsIdle)
        Close();
}

TZWaitFrm* WaitOverlayOf(QWidget* window)
{
    // Only direct children are searched because the frame is parented to the window itself; a null
    // window gives null.
    return window ? window->findChild<TZWaitFrm*>(kOverlayName, Qt::FindDirectChildrenOnly) : nullptr;
}

TZWaitFrm* ShowWaitOverlay(const TWaitOverlayHost& host, TZLanguage& language)
{
    TZWaitFrm* overlay = WaitOverlayOf(host.Window);
    // Only a new frame is registered and named, so a reused one is never registered twice.
    if (!overlay) {
        overlay = new TZWaitFrm(host, language);
        language.RegisterForm(overlay);
        NameConfiguratorForm(overlay, language);
    }
    // The window is locked on every call, for a new frame or a reused one; Close unlocks it once.
    if (host.LockMainControls)
        host.LockMainControls(true);
    if (host.Window)
        overlay->move((host.Window->width() - overlay->width()) / 2, (host.Window->height() - overlay->height()) / 2);
    overlay->show();
    overlay->raise();
    return overlay;
}

void CloseWaitOverlay(QWidget* window)
{
    if (TZWaitFrm* overlay = WaitOverlayOf(window))
        overlay->Close();
}

// m_window is a QPointer: if the window is destroyed before the scope ends, it reads null and
// CloseWaitOverlay finds nothing to close.
TWaitOverlayScope::TWaitOverlayScope(const TWaitOverlayHost& host, TZLanguage& language) : m_window(host.Window)
{
    ShowWaitOverlay(host, language);
}

TWaitOverlayScope::~TWaitOverlayScope()
{
    CloseWaitOverlay(m_window);
}

} // namespace tarvo::configurator
