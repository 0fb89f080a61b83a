// The connection, direct or through the host: opening, idle time-out, abort, closing.
#include "configurator/Main.h"

#include "configurator/MainOperationScope.h"
#include "configurator/WaitOverlay.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSerialPort>
#include <QTimer>

#include <utility>

namespace tarvo::configurator {

bool TMainFormFrm::Busy() const
{
    return m_operationDepth > 0 || (m_link && m_link->IsBusy());
}

void TMainFormFrm::SetHostedMode(bool hosted)
{
    m_hosted = hosted;
    if (hosted)
        SetConnectionMode(1);
    // A hosted window reaches its device through the host only: a port chosen there
    // would change nothing, so none is offered.
    ComportPortCmb->setHidden(hosted);
    if (auto* label = findChild<QLabel*>(QStringLiteral("ComportPortLab")))
        label->setHidden(hosted);
    ApplyButtonRules();
}

void TMainFormFrm::SetConnectionMode(int mode)
{
    m_connectionMode = mode;
    DeviceConnectionModesCmb->setCurrentIndex(mode);
    m_link->SetLinkMode(mode == 1 ? TLinkMode::Host : TLinkMode::Serial);
}

void TMainFormFrm::SetHostSend(std::function<void(const QByteArray&)> send)
{
    m_hostSend = std::move(send);
}

void TMainFormFrm::ConnectDisconnectBtnClick()
{
    const TOperationScope operation(*this);
    if (m_connectionMode == 1) {
        if (!m_connected)
            ConnectRemoteLink();
        else
            DisconnectRemoteLink(false);
    } else if (m_comPort->isOpen()) {
        CloseComPort();
    } else {
        OpenComPort();
    }
}

void TMainFormFrm::ConnectRemoteLink()
{
    bool connected = false;
    {
        const TWaitOverlayScope wait(WaitOverlayHost(), m_language);
        m_store.ForgetDevice();
        connected = m_link->ConnectRemote();
    }
    const QString error = QString::fromStdString(m_link->ErrorText());
    AfterLinkOperation();
    if (connected)
        SetConnected(true);
    else
        Message(Tr(QStringLiteral("CannotConnectToObject")) + QStringLiteral(": ") + Tr(error));
}

void TMainFormFrm::DisconnectRemoteLink(bool quiet, bool reportFailure)
{
    SetConnected(false);
    if (quiet)
        return;
    bool restarted = false;
    {
        const TWaitOverlayScope wait(WaitOverlayHost(), m_language);
        // The code the device accepted in this connection; a code typed since and refused
        // (then the prompt cancelled) would only make the device refuse its restart.
        const QString& code = m_acceptedAccessCode.isEmpty() ? m_currentAccessCode : m_acceptedAccessCode;
        restarted = m_link->RestartDevice(code.toStdString());
    }
    const QString error = QString::fromStdString(m_link->ErrorText());
    m_abortReceived = false; // already disconnected
    m_hostGone = false;
    if (!restarted && reportFailure)
        Message(Tr(QStringLiteral("CannotRestartObject")) + QStringLiteral(": ") + Tr(error));
}

void TMainFormFrm::OpenComPort()
{
    m_link->SetDeviceVersion({});
    if (const auto port = LoadComPortSetting(m_setup.RegistryFile, QString::fromLatin1(kMainComPortKey)))
        m_comPort->setPortName(*port);
    if (!m_comPort->open(QIODevice::ReadWrite)) {
        Message(Tr(QStringLiteral("ErrorOpenComport")));
        return;
    }
    m_comPort->setDataTerminalReady(false);
    m_comPort->setRequestToSend(false);
    ConnectDisconnectBtn->setText(Tr(QStringLiteral("Disconnect")));
    SetConnected(true);
}

void TMainFormFrm::CloseComPort()
{
    m_comPort->close();
    ConnectDisconnectBtn->setText(Tr(QStringLiteral("Connect")));
    SetConnected(false);
}

void TMainFormFrm::SetConnected(bool connected)
{
    m_connected = connected;
    if (connected) {
        m_deviceChanged = false;
        m_acceptedAccessCode.clear();
    }
    ApplyButtonRules();
    if (m_connectionMode == 1)
        EnableIdleTimer(connected);
    if (connected) {
        ConnectedLab->setText(Tr(QStringLiteral("Connected")));
        StatusBtnClick();
        if (ReadAfterConnectChk->isChecked() && ReadBtn->isEnabled())
            ReadBtnClick();
    } else {
        ConnectedLab->setText(Tr(QStringLiteral("Disconnected")));
    }
    StoreControls();
    SetFullAccess(m_store.FullAccessFor(m_currentAccessCode.toStdString()));
    if (m_setup.Profile.DeviceTypeAtConnect)
        ApplyDeviceType();
}

void TMainFormFrm::SetSettingsRead(bool read)
{
    m_settingsRead = read;
    WriteBtn->setEnabled(read && m_connected);
}

void TMainFormFrm::SetFullAccess(bool fullAccess)
{
    m_store.SetFullAccess(fullAccess);
    BuildPageTree();
    ApplyAccessRights();
}

void TMainFormFrm::EnableIdleTimer(bool on)
{
    // Never for a session an abort has already ended: its "FB" would find no link.
    if (on && m_connectionMode == 1 && m_connected)
        tmrTCPTimeout->start(); // restarts the whole interval
    else
        tmrTCPTimeout->stop();
}

void TMainFormFrm::tmrTCPTimeoutTimer()
{
    if (Busy() || m_connectionMode != 1)
        return;
    const TOperationScope operation(*this);
    DisconnectRemoteLink(false);
    tmrTCPTimeout->stop();
    Message(Tr(QStringLiteral("TCPIdleTimeout")));
}

// The link calls HandleAbort while its operation still waits: the window acts
// once the operation has returned. An abort that comes between operations is
// acted on as it comes; nothing else would until the next one.
void TMainFormFrm::HandleAbort()
{
    m_abortReceived = true;
    if (m_link->IsBusy())
        return;
    AfterLinkOperation();
    // Its box comes from the event loop, as a posted text would, so the delivering call
    // returns at once; a window operation under way shows it when it ends.
    if (!Busy())
        QTimer::singleShot(0, this, [this] {
            if (!Busy())
                ShowHeldTexts();
        });
}

void TMainFormFrm::AfterLinkOperation()
{
    // What the link posted goes after the operation's own boxes, in the order posted.
    for (const QString& key : m_link->TakePostedTexts())
        HoldText(key);
    if (std::exchange(m_hostGone, false))
        EndConnectionQuietly();
    if (!std::exchange(m_abortReceived, false))
        return;
    EndConnectionQuietly();
    HoldText(QStringLiteral("AbortReceived"));
}

void TMainFormFrm::EndConnectionQuietly()
{
    if (!m_connected)
        return;
    if (m_connectionMode == 0)
        CloseComPort();
    else
        DisconnectRemoteLink(true);
}

void TMainFormFrm::EndForGoneDevice(const QString& failedKey, const QString& error)
{
    EndConnectionQuietly();
    Message(Tr(failedKey) + QStringLiteral(": ") + Tr(error) + QStringLiteral("\n") +
            Tr(QStringLiteral("ConnectionClosed")));
    ShowHeldTexts();
}

void TMainFormFrm::done(int result)
{
    if (Busy()) {
        // The closing "FB" must not start inside a waiting operation: close after
        // it.
        m_closePending = true;
        m_pendingResult = result;
        return;
    }
    if (m_connected) {
        const TOperationScope operation(*this);
        m_closePending = false;
        // Closed by the host, nothing goes to the device. A restart that fails after a
        // connection which changed nothing on the device (the code it used may never have
        // been checked) loses nothing: no box.
        if (m_closeQuietly)
            EndConnectionQuietly();
        else if (m_connectionMode == 1)
            DisconnectRemoteLink(false, m_deviceChanged);
        else
            CloseComPort();
    }
    tmrTCPTimeout->stop();
    QDialog::done(result);
}

void TMainFormFrm::CloseQuietly()
{
    m_closeQuietly = true;
    reject();
}

void TMainFormFrm::HostReportsDisconnected()
{
    // Whatever the window sends from now on ends at once as for a device the host cannot
    // reach: the operation under way ends with its one box and asks for no access code.
    m_link->HostLost();
    if (m_link->IsBusy()) {
        m_hostGone = true; // the connection ends once the link operation has returned
        return;
    }
    if (m_connected)
        DisconnectRemoteLink(true);
}

} // namespace tarvo::configurator
