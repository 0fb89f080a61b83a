// Reading and writing the device's settings, and the access code each one asks for.
#include "configurator/Main.h"

#include "configurator/AccessCodeForm.h"
#include "configurator/MainOperationScope.h"
#include "configurator/WindowRules.h"
#include "configurator/WaitOverlay.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace tarvo::configurator {

namespace {

// The value a packet gives a parameter; null when it gives none.
const std::string* ParameterValue(const TPacketDataArray& parameters, std::string_view id)
{
    for (const TPacketData& p : parameters)
        if (p.Id == id)
            return &p.Value;
    return nullptr;
}

// The code the next command uses after a write. The code parameter the window
// writes is the second code where the device has one (lists C and B) and the
// window had full access, else the first. When the write changed it, the device
// now holds the code just written, as packet 1 sent it (four digits and "00");
// when the write sent the value the device held (`held`: packet 1 as the window
// collected it from the device's own values), the device keeps the code it accepted
// for the write (`current`), which may be a six-digit code no parameter shows.
QString AccessCodeAfterWrite(const TParameterStore& store, const std::vector<TPacketDataArray>& sent,
                             const TPacketDataArray& held, const QString& current)
{
    const TDeviceModel& model = store.Model();
    const bool second = store.FullAccess() && (model.InListC() || model.InListB());
    const std::string_view id = second ? "028" : "012";
    const std::string* written = sent.empty() ? nullptr : ParameterValue(sent.front(), id);
    if (!written)
        return current;
    const std::string* before = ParameterValue(held, id);
    if (before && *before == *written)
        return current;
    return QString::fromLatin1(written->data(), static_cast<qsizetype>(written->size())) + QStringLiteral("00");
}

// The error text of a read the device left unanswered, or of one the host says cannot
// reach it: the device has gone.
bool DeviceGone(const QString& errorText)
{
    return errorText == QLatin1String("ErrorNoResponse") || errorText == QLatin1String("NoConnectionToObject");
}

} // namespace

void TMainFormFrm::PacketReceived(const TPacket& packet)
{
    StoreControls(); // what the technician typed on other fields stays
    m_store.ShowPacket(packet);
    m_link->SetDeviceVersion(m_store.Values().Version);
    LoadControls();
}

void TMainFormFrm::StatusBtnClick()
{
    const TOperationScope operation(*this);
    EnableIdleTimer(false);
    bool ok = false;
    {
        const TWaitOverlayScope wait(WaitOverlayHost(), m_language);
        ok = m_link->ReadStatus();
    }
    const QString error = QString::fromStdString(m_link->ErrorText());
    AfterLinkOperation();
    if (!ok)
        Message(Tr(error));
    EnableIdleTimer(true);
}

void TMainFormFrm::ReadBtnClick()
{
    const TOperationScope operation(*this);
    EnableIdleTimer(false);
    ReadAllSettings(false);
    EnableIdleTimer(true);
}

bool TMainFormFrm::AskForAccessCode(QString code)
{
    bool remember = m_rememberAccessCode;
    const bool ok =
        m_setup.AskCode ? m_setup.AskCode(code, remember) : AskAccessCode(code, remember, m_language, m_ui, this);
    if (!ok)
        return false;
    m_currentAccessCode = code;
    SetRememberAccessCode(remember);
    return true;
}

bool TMainFormFrm::ReadAllSettings(bool reset)
{
    const bool rememberedAtStart = m_rememberAccessCode;
    // A list the protocol cut offers its phone channels again for the read's values.
    RestoreReportingItems(m_store.Values(), m_store.Model());
    LoadReportingCombos();
    bool read = false;
    for (int attempt = 0; m_connected || attempt == 0; ++attempt) {
        if (!reset && !(attempt == 0 && rememberedAtStart)) {
            // A code not remembered is not offered again; the default one is.
            const QString offered = m_rememberAccessCode
                                        ? m_currentAccessCode
                                        : QString::fromLatin1(kDefaultAccessCode.data(), kDefaultAccessCode.size());
            // The connection may have ended while the prompt was up.
            if (!AskForAccessCode(offered) || !m_connected)
                break;
        }
        {
            const TWaitOverlayScope wait(WaitOverlayHost(), m_language);
            read = m_link->ReadSettings(m_currentAccessCode.toStdString(), true, reset);
        }
        const QString error = QString::fromStdString(m_link->ErrorText());
        AfterLinkOperation();
        if (read) {
            StoreControls();
            SetFullAccess(m_store.FullAccessFor(m_currentAccessCode.toStdString()));
            SetSettingsRead(true);
            m_acceptedAccessCode = m_currentAccessCode;
            m_heldMainParameters = m_store.CollectMainParameters();
            break;
        }
        if (DeviceGone(error)) {
            // Another code cannot help a device that no longer answers: the connection
            // ends, quietly (an "FB" would only wait again), and one box says so.
            m_heldTexts.removeAll(QStringLiteral("ErrorReceivingPackets"));
            EndForGoneDevice(QStringLiteral("ErrorReceivingPackets"), error);
            break;
        }
        Message(Tr(error));
        ShowHeldTexts(); // the read's own error first, then what the link posted
        if (reset || !m_connected)
            break;
    }
    ProtocolCmbChange(); // however the read ended
    return read;
}

bool TMainFormFrm::CheckInputs()
{
    StoreControls();
    const auto refusal = m_store.CheckInputs();
    if (!refusal)
        return true;
    Message(Tr(QString::fromStdString(refusal->Key)));
    if (!refusal->Page.empty()) {
        ShowPage(QString::fromStdString(refusal->Page));
        if (auto* edit = findChild<QLineEdit*>(QString::fromStdString(refusal->Control))) {
            edit->setFocus();
            edit->selectAll();
        }
    }
    return false;
}

void TMainFormFrm::WriteBtnClick()
{
    const TOperationScope operation(*this);
    EnableIdleTimer(false);
    if (CheckInputs())
        WriteAllSettings();
    EnableIdleTimer(true);
}

void TMainFormFrm::WriteAllSettings()
{
    for (int attempt = 0; m_connected; ++attempt) {
        if (attempt > 0 && (!AskForAccessCode(m_currentAccessCode) || !m_connected))
            return;
        StoreControls();
        const std::vector<TPacketDataArray> packets = m_store.CollectWritePackets();
        m_deviceChanged = true;
        bool written = true;
        QString error;
        {
            const TWaitOverlayScope wait(WaitOverlayHost(), m_language);
            for (std::size_t i = 0; i < packets.size() && written; ++i) {
                if (packets[i].empty())
                    continue;
                written =
                    m_link->WritePacket(m_currentAccessCode.toStdString(), packets[i],
                                        static_cast<std::uint8_t>(packets.size()), static_cast<std::uint8_t>(i + 1));
                if (!written)
                    error = QString::fromStdString(m_link->ErrorText());
            }
        }
        AfterLinkOperation();
        if (written) {
            SetSettingsRead(true);
            m_currentAccessCode = AccessCodeAfterWrite(m_store, packets, m_heldMainParameters, m_currentAccessCode);
            m_acceptedAccessCode = m_currentAccessCode;
            if (!packets.empty())
                m_heldMainParameters = packets.front();
            return;
        }
        if (error == QLatin1String("NoConnectionToObject")) {
            // The host says the device's connection has closed: another code cannot help,
            // so none is asked for; the connection ends and one box says so. A packet left
            // unanswered is another matter: the write starts again from its first packet.
            EndForGoneDevice(QStringLiteral("ErrorSettingsWriteFailed"), error);
            return;
        }
        Message(Tr(error));
        Message(Tr(QStringLiteral("ErrorSettingsWriteFailed")));
        ShowHeldTexts();
    }
}

void TMainFormFrm::RestoreBtnClick()
{
    const TOperationScope operation(*this);
    const QString caption = Tr(QStringLiteral("Confirm"));
    const QString text = Tr(QStringLiteral("ConfirmReset"));
    const bool yes = m_setup.Ask ? m_setup.Ask(caption, text)
                                 : QMessageBox::question(this, caption, text, QMessageBox::Yes | QMessageBox::No) ==
                                       QMessageBox::Yes;
    if (yes)
        ReadAllSettings(true);
}

void TMainFormFrm::ApplyButtonRules()
{
    StatusBtn->setEnabled(m_connected);
    ReadBtn->setEnabled(m_connected);
    WriteBtn->setEnabled(m_connected && m_settingsRead);
    // A factory reset is offered over the window's own port only.
    RestoreBtn->setEnabled(m_connected && m_connectionMode == 0);
    DeviceConnectionModesCmb->setEnabled(!m_connected && !m_hosted);
}

} // namespace tarvo::configurator
