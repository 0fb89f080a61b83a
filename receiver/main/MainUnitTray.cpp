// TMainFrm's activation, its hiding to the tray (or minimising), its closing and Exit.
#include "receiver/main/MainUnitImpl.h"

#include <QCloseEvent>
#include <QCoreApplication>

namespace tarvo::receiver {

void TMainFrm::ShowTarvoMnuClick()
{
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TMainFrm::ExitMnuClick()
{
    TImpl& d = *m_impl;
    if (!d.WindowReady || d.MayClose)
        return;
    SaveGeneralSettings();
    SaveWindowSettings();
    d.MayClose = true;
    // Hidden to the tray, the window is not the last one to close: Exit ends the event
    // loop itself.
    if (close())
        QCoreApplication::quit();
}

void TMainFrm::StopRequested()
{
    if (m_impl->WindowReady)
        ExitMnuClick();
    else
        QCoreApplication::quit();
}

void TMainFrm::FormActivate()
{
    TImpl& d = *m_impl;
    if (!d.Created || d.FirstActivation)
        return;
    d.FirstActivation = true;
    d.MayClose = false;
    d.Closing = false;
    d.Link->SendSetDeviceStates();
    d.Link->SendGetObjectList();
    d.Core->UpdateSummary();
    d.WindowReady = true;
}

void TMainFrm::FormClose()
{
    TImpl& d = *m_impl;
    d.Closing = true;
    d.DeviceStatesTimer->stop();
    d.SummaryTimer->stop();
    d.RefreshTimer->stop();
    d.Setup.Link->StopClient();
    SaveGeneralSettings();
}

void TMainFrm::HideOrMinimise()
{
    // Without a system tray a hidden window could not be brought back: it is minimised
    // instead.
    if (m_impl->TrayAvailable())
        hide();
    else if (!isMinimized())
        showMinimized();
}

void TMainFrm::closeEvent(QCloseEvent* event)
{
    TImpl& d = *m_impl;
    if (d.MayClose) {
        event->accept();
        FormClose();
        return;
    }
    // The title bar's close never ends the program; before the first activation it does
    // nothing at all.
    event->ignore();
    if (d.WindowReady)
        HideOrMinimise();
}

void TMainFrm::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !isMinimized())
        return;
    // Minimised once ready, the window goes to the tray (when there is one).
    if (m_impl->WindowReady && m_impl->TrayAvailable())
        QMetaObject::invokeMethod(this, &QWidget::hide, Qt::QueuedConnection);
}

void TMainFrm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // The first show counts as the first activation once the event loop runs, so a window
    // manager that never activates the window cannot leave it without its object list.
    if (!m_impl->FirstActivation)
        QMetaObject::invokeMethod(this, &TMainFrm::FormActivate, Qt::QueuedConnection);
}

bool TMainFrm::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate)
        FormActivate();
    return QMainWindow::event(event);
}

} // namespace tarvo::receiver
