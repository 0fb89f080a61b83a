// The window's own settings, not the device's: serial port, language, registry values.
#include "configurator/Main.h"

#include "link/Language.h"
#include "platform/Registry.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSerialPort>
#include <QSerialPortInfo>

#include <optional>

namespace tarvo::configurator {

namespace {

// The registry key under which both LoadMainFormSettings and SaveMainFormSettings read and write
// their values.
const QString kRegistryKey = QStringLiteral("\\Software\\Pluvane");

} // namespace

// The key is opened without creating it, so a missing key returns the defaults: both flags false
// and an empty access code.
TMainFormSettings LoadMainFormSettings(const QString& registryFile)
{
    TMainFormSettings settings;
    platform::TRegistry registry(registryFile);
    if (!registry.OpenKey(kRegistryKey, false))
        return settings;
    settings.Remember = registry.ReadBool(QStringLiteral("Remember")).value_or(false);
    settings.ReadAfterConnect = registry.ReadBool(QStringLiteral("ReadAfterConnect")).value_or(false);
    // The stored access code is read only when Remember is set; otherwise AccessCode keeps its
    // default.
    if (settings.Remember)
        if (const auto code = registry.ReadString(QStringLiteral("AccessCode")))
            settings.AccessCode = *code;
    return settings;
}

// The key is created if it is missing. The result is that of CloseKey alone, since the individual
// writes are not checked.
bool SaveMainFormSettings(const QString& registryFile, const TMainFormSettings& settings)
{
    platform::TRegistry registry(registryFile);
    if (!registry.OpenKey(kRegistryKey, true))
        return false;
    registry.WriteBool(QStringLiteral("Remember"), settings.Remember);
    // The access code is written only when Remember is set.
    if (settings.Remember)
        registry.WriteString(QStringLiteral("AccessCode"), settings.AccessCode);
    registry.WriteBool(QStringLiteral("ReadAfterConnect"), settings.ReadAfterConnect);
    return registry.CloseKey();
}

void TMainFormFrm::RefreshComPortList()
{
    // The blocker keeps the clear and refill from firing ComportPortCmbChange, which would apply
    // the page settings.
    const QSignalBlocker block(ComportPortCmb);
    ComportPortCmb->clear();
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        ComportPortCmb->addItem(info.portName());
    // If the port's current name is not among the available ports, findText gives -1 and no item
    // stays chosen.
    ComportPortCmb->setCurrentIndex(ComportPortCmb->findText(m_comPort->portName()));
}

void TMainFormFrm::ComportPortCmbChange()
{
    // Picking a port applies every setting on the page at once, not just the port name.
    ApplyBtnClick();
}

namespace {

void SelectValue(QComboBox* list, int value)
{
    // A value that no item carries gives -1 and clears the selection.
    list->setCurrentIndex(list->findData(value));
}

// The chosen item's value, or none when no item is chosen.
std::optional<int> ChosenValue(const QComboBox* list)
{
    return list->currentIndex() >= 0 ? std::optional<int>(list->currentData().toInt()) : std::nullopt;
}

} // namespace

void TMainFormFrm::ApplyBtnClick()
{
    // The choice is taken first: closing the port rebuilds the page tree, which reloads
    // the settings page from the port.
    const QString port = ComportPortCmb->currentText();
    const QString title = ComportNameEdt->text();
    const auto baudRate = ChosenValue(ComportBaudRateCmb);
    const auto dataBits = ChosenValue(ComportDataBitsCmb);
    const auto stopBits = ChosenValue(ComportStopBitsCmb);
    const auto parity = ChosenValue(ComportParityCmb);
    const auto flowControl = ChosenValue(ComportFlowControlCmb);

    // This is recorded before any close, so the port is reopened only if it was open to begin
    // with.
    const bool wasOpen = m_comPort->isOpen();
    // In remote mode the choice is only stored: closing the port would drop the device's
    // session without its "FB". Nor is the port closed under a running operation.
    const bool reopen = m_connectionMode == 0 && !Busy();
    // The settings go to a closed port, which takes them all when it opens (an open one
    // would change the line at once).
    if (reopen)
        CloseComPort();
    // If the port is still open (remote mode or a running operation), none of the line settings
    // are applied. Only the title and the saved port name change.
    if (!m_comPort->isOpen()) {
        // Empty text, such as an empty port list, keeps the port's current name.
        if (!port.isEmpty())
            m_comPort->setPortName(port);
        if (baudRate)
            m_comPort->setBaudRate(*baudRate);
        if (dataBits)
            m_comPort->setDataBits(static_cast<QSerialPort::DataBits>(*dataBits));
        if (stopBits)
            m_comPort->setStopBits(static_cast<QSerialPort::StopBits>(*stopBits));
        if (parity)
            m_comPort->setParity(static_cast<QSerialPort::Parity>(*parity));
        if (flowControl)
            m_comPort->setFlowControl(static_cast<QSerialPort::FlowControl>(*flowControl));
    }
    SetComPortName(title);
    // The chosen port name is saved even when it was not applied to an open port.
    SaveComPortSetting(m_setup.RegistryFile, port, QString::fromLatin1(kMainComPortKey));
    if (reopen && wasOpen)
        OpenComPort();
    // The page shows what the port holds now, not what it held when it closed.
    RefreshComPortList();
    // The combos are reset to what the port actually holds, so unapplied choices show as reverted.
    CancelBtnClick();
}

void TMainFormFrm::CancelBtnClick()
{
    // Each combo is selected by its item data, matching the values ApplyBtnClick casts back.
    SelectValue(ComportBaudRateCmb, m_comPort->baudRate());
    SelectValue(ComportDataBitsCmb, m_comPort->dataBits());
    SelectValue(ComportStopBitsCmb, m_comPort->stopBits());
    SelectValue(ComportParityCmb, m_comPort->parity());
    SelectValue(ComportFlowControlCmb, m_comPort->flowControl());
    ComportNameEdt->setText(m_comPortTitle);
}

void TMainFormFrm::SetComPortName(const QString& title)
{
    m_comPortTitle = title;
    ComportNameEdt->setText(title);
    // Item 0 is the direct mode. For example, the title "Lab" on port COM3 gives the translated
    // "Direct" followed by " Lab COM3".
    DeviceConnectionModesCmb->setItemText(0, Tr(QStringLiteral("Direct")) + QLatin1Char(' ') + title +
                                                 QLatin1Char(' ') + m_comPort->portName());
}

void TMainFormFrm::FillLanguageList()
{
    const QSignalBlocker block(ChooseLanguageCmb);
    ChooseLanguageCmb->clear();
    ChooseLanguageCmb->addItems(m_language.LanguageNames());
    ChooseLanguageCmb->setCurrentIndex(ChooseLanguageCmb->findText(m_language.LanguageName()));
}

void TMainFormFrm::ChooseLanguageCmbChange()
{
    const QString name = ChooseLanguageCmb->currentText();
    // Nothing happens for an empty choice or for the language already loaded.
    if (name.isEmpty() || name == m_language.LanguageName())
        return;
    // The controls' state is stored before the form is re-registered under the new language, and
    // it is loaded back at the end.
    StoreControls();
    link::WriteLanguageChoice(m_setup.RegistryFile, name);
    m_language.LoadLanguage();
    m_language.UnregisterForm(this);
    m_language.RegisterForm(this);
    // This label is set separately because its text depends on the connection state.
    ConnectedLab->setText(m_connected ? Tr(QStringLiteral("Connected")) : Tr(QStringLiteral("Disconnected")));
    LoadControls();
}

void TMainFormFrm::LoadRegistrySettings()
{
    const TMainFormSettings settings = LoadMainFormSettings(m_setup.RegistryFile);
    SetRememberAccessCode(settings.Remember);
    ReadAfterConnectChk->setChecked(settings.ReadAfterConnect);
    m_currentAccessCode = settings.AccessCode;
    // The saved port name is set before the list is rebuilt, so the list selects it when it is
    // available.
    if (const auto port = LoadComPortSetting(m_setup.RegistryFile, QString::fromLatin1(kMainComPortKey)))
        m_comPort->setPortName(*port);
    RefreshComPortList();
    SetComPortName({});
    SetConnectionMode(0);
}

void TMainFormFrm::SaveRegistrySettings()
{
    TMainFormSettings settings;
    settings.Remember = m_rememberAccessCode;
    settings.ReadAfterConnect = ReadAfterConnectChk->isChecked();
    // The code is handed over in any case, but SaveMainFormSettings writes it only when Remember
    // is set.
    settings.AccessCode = m_currentAccessCode;
    SaveMainFormSettings(m_setup.RegistryFile, settings);
}

void TMainFormFrm::SetRememberAccessCode(bool remember)
{
    m_rememberAccessCode = remember;
    SaveAccessCodeChk->setChecked(remember);
}

void TMainFormFrm::SaveAccessCodeChkClick()
{
    // The flag changes only on a real difference between the box and the stored flag.
    if (SaveAccessCodeChk->isChecked() != m_rememberAccessCode)
        SetRememberAccessCode(SaveAccessCodeChk->isChecked());
}

} // namespace tarvo::configurator
