// The model, version, access and protocol rules (WindowRules) applied to the controls.
#include "configurator/Main.h"

#include "configurator/WindowRules.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>

#include <utility>

namespace tarvo::configurator {

void TMainFormFrm::BindRuleHandlers()
{
    connect(ProtocolCmb, &QComboBox::currentIndexChanged, this, [this] { ProtocolCmbChange(); });
    for (QComboBox* list : {ReportingPrimaryCmb, ReportingBackupCmb})
        connect(list, &QComboBox::currentIndexChanged, this, [this] { ReportingCmbSelect(); });
    connect(cidPingChk, &QCheckBox::toggled, this, [this] { cidPingChkClick(); });
}

// Sets each control's own flags: a control on a page not shown keeps the flag the rules
// give it, and is shown with its page.
void TMainFormFrm::ApplyRules()
{
    const TWindowRules rules = WindowRules(m_store);
    for (const auto& [name, flags] : rules.Controls) {
        if (auto* control = findChild<QWidget*>(QString::fromStdString(name))) {
            control->setHidden(flags.Hidden);
            control->setEnabled(flags.Enabled);
        }
    }
    for (const auto& [name, caption] : rules.Captions)
        if (auto* label = findChild<QLabel*>(QString::fromStdString(name)))
            label->setText(Tr(QString::fromStdString(caption.Key)) + QString::fromStdString(caption.Suffix));
}

// The built-in copy's reporting lists for the device, at connection and disconnection.
// The choices of a read just made stay where the new lists still hold them: a write must
// not turn the device's reporting off because the window rebuilt its lists.
void TMainFormFrm::ApplyDeviceType()
{
    TParameterValues& v = m_store.Values();
    const int primary = ReportingPrimaryCmb->currentIndex();
    const int backup = ReportingBackupCmb->currentIndex();
    m_store.ApplyDeviceType();
    const int items = static_cast<int>(v.ReportingItems.size());
    v.ReportingPrimary = primary < items ? primary : -1;
    v.ReportingBackup = backup < items ? backup : -1;
    LoadReportingCombos();
    ApplyRules();
}

void TMainFormFrm::ApplyAccessRights()
{
    ApplyRules();
}

void TMainFormFrm::ProtocolCmbChange()
{
    if (m_loading)
        return;
    TParameterValues& v = m_store.Values();
    v.Protocols.Selected = ProtocolCmb->currentIndex();
    v.ReportingPrimary = ReportingPrimaryCmb->currentIndex();
    v.ReportingBackup = ReportingBackupCmb->currentIndex();
    ProtocolReportingItems(v, m_store.Model());
    LoadReportingCombos();
    ApplyRules();
}

// Both lists' change and select handler (ReportingPrimaryCmbSelect and
// ReportingBackupCmbSelect): the channel fields and the second backup phone depend on both.
void TMainFormFrm::ReportingCmbSelect()
{
    if (m_loading)
        return;
    m_store.Values().ReportingPrimary = ReportingPrimaryCmb->currentIndex();
    m_store.Values().ReportingBackup = ReportingBackupCmb->currentIndex();
    ApplyRules();
}

void TMainFormFrm::cidPingChkClick()
{
    if (m_loading)
        return;
    m_store.Values().CidPing = cidPingChk->isChecked();
    ApplyRules();
}

void TMainFormFrm::LoadReportingCombos()
{
    const bool loading = std::exchange(m_loading, true);
    FillReportingCombo(ReportingPrimaryCmb, m_store.Values().ReportingPrimary);
    FillReportingCombo(ReportingBackupCmb, m_store.Values().ReportingBackup);
    m_loading = loading;
}

} // namespace tarvo::configurator
