// The controls bound to the parameter store, and the grids and lists its values fill.
#include "configurator/Main.h"

#include "configurator/EventCodeForm.h"
#include "configurator/NumEdit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTableWidget>

#include <algorithm>

namespace tarvo::configurator {

namespace {

// Every special event code cell stores its TCodeFlag as an int under this role. LoadControls
// writes it for all three columns, the double-click editor rewrites it for a code cell, and
// StoreControls reads it back for columns 1 and 2. The flag therefore travels with its cell
// instead of in a separate array.
constexpr int kFlagRole = Qt::UserRole + 1; // a special event code cell's TCodeFlag
// This grey is the foreground of a code flagged Inactive. Active codes are drawn black, both when
// loaded and after the double-click editor.
const QColor kInactiveCodeColour(128, 128, 128);

// The caller owns the new item until a grid's setItem takes it. A non-editable cell only loses
// Qt::ItemIsEditable, so it can still be selected and, in the events grid, made checkable
// afterwards.
QTableWidgetItem* Cell(const QString& text, bool editable = true)
{
    auto* item = new QTableWidgetItem(text);
    if (!editable)
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

// A position that holds no item gives an empty string. Callers can therefore compare or Take the
// text of any cell without a null check.
QString CellText(const QTableWidget* grid, int row, int column)
{
    const QTableWidgetItem* item = grid->item(row, column);
    return item ? item->text() : QString();
}

} // namespace

// Each line edit is paired with a pointer to the std::string member it shows. LoadControls and
// StoreControls both walk this list, so a pair added here is filled and read back without further
// code.
std::vector<std::pair<QLineEdit*, std::string TParameterValues::*>> TMainFormFrm::TextBindings() const
{
    using V = TParameterValues;
    return {
        {APNedt, &V::APN},
        {UserEdt, &V::User},
        {PasswordEdt, &V::Password},
        {DNS1Edt, &V::DNS1},
        {DNS2Edt, &V::DNS2},
        {apnEd2, &V::APN2},
        {userEd2, &V::User2},
        {passwordEd2, &V::Password2},
        {EncryptionKeySpn, &V::EncryptionKey},
        {EncryptionKeyEdt, &V::EncryptionKeyB},
        {receiverNumberEdt, &V::ReceiverNumber},
        {accountPrefixEdt, &V::AccountPrefix},
        {moduleIdEdt, &V::ModuleId},
        {cidCodeEdt, &V::CidCode},
        {cidGroupEdt, &V::CidGroup},
        {cidZoneEdt, &V::CidZone},
        {AccountNameEdt, &V::AccountName},
        {ServerIPaddress1Edt, &V::Server1},
        {Tel1Edt, &V::Tel1},
        {ServerIPAddress2Edt, &V::Server2},
        {Tel2Spn, &V::Tel2},
        {SecondBackupTelEdt, &V::SecondBackupTel},
    };
}

// m_loading stays true while the controls are filled. Handlers that check it, such as
// NamesGrdAfterEdit and the text-SMS right's toggle, then ignore the changes made here. It is
// cleared only after the last control is set, right before ApplyRules.
void TMainFormFrm::LoadControls()
{
    const TParameterValues& v = m_store.Values();
    const TDeviceModel& model = m_store.Model();
    m_loading = true;
    StatusDevPanel->setText(Shown(v.Device));
    StatusSNPanel->setText(Shown(v.SerialNumber));
    StatusVerPanel->setText(Shown(v.Version));

    // setChecked emits toggled, and so calls SetHexMode, only when the state changes. SetHexMode
    // is therefore also called directly, before the value goes in, so the number is shown in the
    // base it will later be read in.
    HexChk->setChecked(v.HexMode);
    AccountNrEdt->SetHexMode(v.HexMode);
    AccountNrEdt->SetValue(v.AccountNr);
    SimCardPinEdt->setText(Shown(v.SimCardPin));
    AccessCodeEdt->setText(Shown(v.AccessCode));
    AccessCode2Edt->setText(Shown(v.AccessCode2));
    panelNrEdt->setText(Shown(v.PanelNr));
    FillCodeCombo(PanelTypesCmb, v.PanelTypes);
    FillCodeCombo(In1Cmb, v.In1);
    FillCodeCombo(PGMCmb, v.PGM);
    // The stored period is narrowed to int. The spin box then clamps it to its own range.
    const auto spin = [](QCheckBox* check, QSpinBox* box, bool on, std::int64_t value) {
        check->setChecked(on);
        box->setValue(static_cast<int>(value));
    };
    spin(GPRSPingTimeChk, GPRSPingTimeSpn, v.GPRSPingTimeChk, v.GPRSPingTime);
    spin(DATAPingTimeChk, DataPingTimeSpn, v.DATAPingTimeChk, v.DataPingTime);
    spin(SMSPingTimeChk, SMSPingTimeSpn, v.SMSPingTimeChk, v.SMSPingTime);
    spin(TestTimeChk, TestTimeSpn, v.TestTimeChk, v.TestTime);
    ReturnToPrimaryAfterEdt->SetValue(v.ReturnToPrimaryAfter);
    SMSmodeAfterSpn->setValue(static_cast<int>(v.SMSmodeAfter));

    FillReportingCombo(ReportingPrimaryCmb, v.ReportingPrimary);
    FillReportingCombo(ReportingBackupCmb, v.ReportingBackup);
    PortSpn->SetValue(v.Port1);
    PortSp1->SetValue(v.Port2);
    for (const auto& [edit, value] : TextBindings())
        edit->setText(Shown(v.*value));
    FillCodeCombo(ProtocolCmb, v.Protocols);
    encryptionEnabledChk->setChecked(v.EncryptionEnabled);
    cidPingChk->setChecked(v.CidPing);

    // The grid gets one row per stored TEventCodeRow. Column 0 shows the event and columns 1 and 2
    // show Codes[0] and Codes[1]. Flags is indexed by column, so Flags[0] belongs to the event
    // cell. Every cell is read-only, and a code only changes through the double-click editor.
    SpecialEventCodesGrd->setRowCount(static_cast<int>(v.SpecialEventCodes.size()));
    for (int r = 0; r < static_cast<int>(v.SpecialEventCodes.size()); ++r) {
        const TEventCodeRow& row = v.SpecialEventCodes[static_cast<std::size_t>(r)];
        for (int c = 0; c < 3; ++c) {
            auto* item = Cell(
                c == 0 ? Shown(row.Event) : QString::fromStdString(row.Codes[static_cast<std::size_t>(c - 1)]), false);
            const TCodeFlag flag = row.Flags[static_cast<std::size_t>(c)];
            item->setData(kFlagRole, static_cast<int>(flag));
            // Unset keeps the default foreground. Only code columns are greyed: an Inactive flag
            // at column 2 gives grey, while the same flag at column 0 gives black.
            if (flag != TCodeFlag::Unset)
                item->setForeground(c > 0 && flag == TCodeFlag::Inactive ? kInactiveCodeColour : QColor(Qt::black));
            SpecialEventCodesGrd->setItem(r, c, item);
        }
    }

    {
        // The stored SendSMSType is used directly as the index into the two items. The list is
        // rebuilt with Tr texts on every load.
        const int selected = v.SendSMSType;
        SendSMSTypeCmb->clear();
        SendSMSTypeCmb->addItems({Tr(QStringLiteral("DescribedOnly")), Tr(QStringLiteral("All"))});
        SendSMSTypeCmb->setCurrentIndex(selected);
    }
    FillCodeCombo(SMSlanguageCmb, v.SMSLanguages);

    // The signal blocker keeps cellChanged quiet while the grid is refilled. The grid always gets
    // kPhoneRows rows. Column 0 is a read-only caption made from the pattern with the 1-based row
    // number, so "T%1" gives T1, T2, and so on before translation. Column 1 is the editable
    // number.
    const auto phones = [&](QTableWidget* grid, const std::array<std::string, kPhoneRows>& numbers, const char* label) {
        const QSignalBlocker block(grid);
        grid->setRowCount(static_cast<int>(kPhoneRows));
        for (int r = 0; r < static_cast<int>(kPhoneRows); ++r) {
            grid->setItem(r, 0, Cell(Tr(QString::fromLatin1(label).arg(r + 1)), false));
            grid->setItem(r, 1, Cell(Shown(numbers[static_cast<std::size_t>(r)])));
        }
    };
    phones(PhoneNamesGrd, v.PhoneNames, "T%1");
    phones(CMSPhonesGrd, v.CMSPhones, "T0%1");
    {
        // kinds holds four captions, one per row, so kEventRows must be at most four here.
        const QSignalBlocker block(EventsSelectionGrd);
        static const char* const kinds[] = {"Alarm/Restore", "Open/Close", "Service", "Special"};
        EventsSelectionGrd->setRowCount(static_cast<int>(kEventRows));
        for (int r = 0; r < static_cast<int>(kEventRows); ++r) {
            EventsSelectionGrd->setItem(r, 0, Cell(Tr(QString::fromLatin1(kinds[r])), false));
            // Column c holds phone c-1's checkbox, so column 0 is left for the caption. Rows the
            // model does not show are hidden but still filled, and StoreControls reads them back
            // like the others.
            for (int c = 1; c <= static_cast<int>(kPhoneRows); ++c) {
                auto* item = Cell(QString(), false);
                item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
                item->setCheckState(v.EventsSelection[static_cast<std::size_t>(r)][static_cast<std::size_t>(c - 1)]
                                        ? Qt::Checked
                                        : Qt::Unchecked);
                EventsSelectionGrd->setItem(r, c, item);
            }
            EventsSelectionGrd->setRowHidden(r, !model.EventRowShown(static_cast<std::size_t>(r)));
        }
    }
    // The row count follows the stored vector, with Number in column 0 and Name in column 1.
    // Signals are blocked so NamesGrdAfterEdit does not react to the fill.
    const auto names = [&](QTableWidget* grid, const std::vector<TNameRow>& rows) {
        const QSignalBlocker block(grid);
        grid->setRowCount(static_cast<int>(rows.size()));
        for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
            grid->setItem(r, 0, Cell(Shown(rows[static_cast<std::size_t>(r)].Number)));
            grid->setItem(r, 1, Cell(Shown(rows[static_cast<std::size_t>(r)].Name)));
        }
    };
    names(PartitionsNamesGrd, v.Partitions);
    names(UsersNamesGrd, v.Users);
    names(ZonesNamesGrd, v.Zones);

    AccountChk->setChecked(v.AccountChk);
    SIMcardPINchk->setChecked(v.SIMcardPINchk);
    TextSMSReportingChk->setChecked(v.TextSMSReportingChk);
    m_loading = false;
    // ApplyRules runs only after every control holds the loaded values and m_loading is false
    // again.
    ApplyRules();
}

void TMainFormFrm::StoreControls()
{
    // Texts go through Take, so a text the user left unchanged keeps its original bytes. Grids are
    // read only up to the smaller of their row count and the stored vector's size, so the vectors
    // never grow or shrink here.
    TParameterValues& v = m_store.Values();
    v.HexMode = HexChk->isChecked();
    v.AccountNr = AccountNrEdt->Value();
    Take(v.SimCardPin, SimCardPinEdt->text());
    Take(v.AccessCode, AccessCodeEdt->text());
    Take(v.AccessCode2, AccessCode2Edt->text());
    Take(v.PanelNr, panelNrEdt->text());
    // Only the current index is stored. The item lists stay as loaded, and an empty combo gives
    // -1.
    v.PanelTypes.Selected = PanelTypesCmb->currentIndex();
    v.In1.Selected = In1Cmb->currentIndex();
    v.PGM.Selected = PGMCmb->currentIndex();
    // The spins show a received "off" as 0; a ticked period is at least its minimum, so
    // it never goes out as off or as a period the device does not take.
    const auto spin = [](const QCheckBox* check, const QSpinBox* box, bool& on, std::int64_t& value,
                         int minimum) {
        on = check->isChecked();
        // GPRS ticked with 0 stores 30 as on, while unticked with 0 stores 0 as off. DATA ticked
        // with 1 stores 3. The test time's minimum of 0 takes a ticked value as it is.
        value = on ? std::max(box->value(), minimum) : box->value();
    };
    spin(GPRSPingTimeChk, GPRSPingTimeSpn, v.GPRSPingTimeChk, v.GPRSPingTime, 30);
    spin(DATAPingTimeChk, DataPingTimeSpn, v.DATAPingTimeChk, v.DataPingTime, 3);
    spin(SMSPingTimeChk, SMSPingTimeSpn, v.SMSPingTimeChk, v.SMSPingTime, 3);
    spin(TestTimeChk, TestTimeSpn, v.TestTimeChk, v.TestTime, 0);
    v.ReturnToPrimaryAfter = ReturnToPrimaryAfterEdt->Value();
    v.SMSmodeAfter = SMSmodeAfterSpn->value();

    v.ReportingPrimary = ReportingPrimaryCmb->currentIndex();
    v.ReportingBackup = ReportingBackupCmb->currentIndex();
    v.Port1 = PortSpn->Value();
    v.Port2 = PortSp1->Value();
    for (const auto& [edit, value] : TextBindings())
        Take(v.*value, edit->text());
    v.Protocols.Selected = ProtocolCmb->currentIndex();
    v.EncryptionEnabled = encryptionEnabledChk->isChecked();
    v.CidPing = cidPingChk->isChecked();

    // Only the code columns 1 and 2 are read back, with their text and their flag. The event text
    // and Flags[0] keep their stored values. A row or cell without an item is skipped.
    for (int r = 0; r < SpecialEventCodesGrd->rowCount() && r < static_cast<int>(v.SpecialEventCodes.size()); ++r) {
        TEventCodeRow& row = v.SpecialEventCodes[static_cast<std::size_t>(r)];
        for (int c = 1; c < 3; ++c) {
            if (const QTableWidgetItem* item = SpecialEventCodesGrd->item(r, c)) {
                row.Codes[static_cast<std::size_t>(c - 1)] = item->text().toStdString();
                row.Flags[static_cast<std::size_t>(c)] = static_cast<TCodeFlag>(item->data(kFlagRole).toInt());
            }
        }
    }

    v.SendSMSType = SendSMSTypeCmb->currentIndex();
    v.SMSLanguages.Selected = SMSlanguageCmb->currentIndex();
    for (std::size_t r = 0; r < kPhoneRows; ++r) {
        Take(v.PhoneNames[r], CellText(PhoneNamesGrd, static_cast<int>(r), 1));
        Take(v.CMSPhones[r], CellText(CMSPhonesGrd, static_cast<int>(r), 1));
    }
    // A cell without an item leaves its stored selection unchanged. Otherwise only Qt::Checked
    // counts as selected.
    for (std::size_t r = 0; r < kEventRows; ++r)
        for (std::size_t c = 0; c < kPhoneRows; ++c)
            if (const QTableWidgetItem* item = EventsSelectionGrd->item(static_cast<int>(r), static_cast<int>(c + 1)))
                v.EventsSelection[r][c] = item->checkState() == Qt::Checked;
    const auto names = [&](const QTableWidget* grid, std::vector<TNameRow>& rows) {
        for (std::size_t r = 0; r < rows.size() && static_cast<int>(r) < grid->rowCount(); ++r) {
            Take(rows[r].Number, CellText(grid, static_cast<int>(r), 0));
            Take(rows[r].Name, CellText(grid, static_cast<int>(r), 1));
        }
    };
    names(PartitionsNamesGrd, v.Partitions);
    names(UsersNamesGrd, v.Users);
    names(ZonesNamesGrd, v.Zones);

    v.AccountChk = AccountChk->isChecked();
    v.SIMcardPINchk = SIMcardPINchk->isChecked();
    v.TextSMSReportingChk = TextSMSReportingChk->isChecked();
}

QString TMainFormFrm::Shown(const std::string& bytes) const
{
    // An unknown code page name gives an invalid decoder, and Latin-1 is used instead. Latin-1
    // maps each byte to exactly one character, so every byte is still shown as something.
    QStringDecoder decode(m_setup.CodePage.constData());
    if (!decode.isValid())
        return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

// An unedited text keeps its device bytes, also those the code page cannot
// show.
void TMainFormFrm::Take(std::string& bytes, const QString& shown) const
{
    // Comparing against Shown of the current bytes decides whether the user edited the text. An
    // undecodable byte shows the same way before and after, so an unchanged text stays equal and
    // its bytes are kept.
    if (Shown(bytes) == shown)
        return;
    QStringEncoder encode(m_setup.CodePage.constData());
    // This mirrors Shown's fallback. With an invalid code page, the text is written back as
    // Latin-1, just as it was read.
    const QByteArray encoded = encode.isValid() ? QByteArray(encode(shown)) : shown.toLatin1();
    bytes.assign(encoded.constData(), static_cast<std::size_t>(encoded.size()));
}

void TMainFormFrm::NamesGrdAfterEdit(QTableWidget* grid, int row, int column, int width)
{
    // This runs on the grid's cellChanged. It does nothing while controls are loading.
    if (m_loading)
        return;
    const QString number = CellText(grid, row, 0);
    const QString name = CellText(grid, row, 1);
    // A name edited on a row that already has a number leaves the number alone. An edit to the
    // number itself, or a name typed on a row without a number, makes PaddedRowNumber recompute
    // column 0 to the grid's width: 2 for partitions, 3 for users and zones.
    if (column == 1 && !number.isEmpty())
        return;
    const QString padded = QString::fromStdString(
        PaddedRowNumber(number.toStdString(), name.toStdString(), static_cast<std::size_t>(width)));
    if (padded != number) {
        // setItem would emit cellChanged again and re-enter this handler. The blocker stops that,
        // and nothing is written when the padded number already equals the cell.
        const QSignalBlocker block(grid);
        grid->setItem(row, 0, Cell(padded));
    }
}

void TMainFormFrm::SpecialEventCodesGrdCellDblClick(int row, int column)
{
    // Only the two code columns can be edited, and not while an operation runs. An empty code cell
    // is not opened either.
    if (column < 1 || column > 2 || Busy())
        return;
    QTableWidgetItem* item = SpecialEventCodesGrd->item(row, column);
    if (!item || item->text().isEmpty())
        return;
    // Only an Active flag starts the editor ticked, so Unset and Inactive both start unticked.
    bool active = static_cast<TCodeFlag>(item->data(kFlagRole).toInt()) == TCodeFlag::Active;
    QString code = item->text();
    if (!EditEventCode(active, code, m_language, this))
        return;
    item->setText(code);
    // After an accepted edit the flag is always Active or Inactive, never Unset. The change
    // reaches the store only at the next StoreControls.
    item->setData(kFlagRole, static_cast<int>(active ? TCodeFlag::Active : TCodeFlag::Inactive));
    item->setForeground(active ? QColor(Qt::black) : kInactiveCodeColour);
}

void TMainFormFrm::FillCodeCombo(QComboBox* combo, const TCodeList& list)
{
    // The combo is cleared first so repeated loads do not append items. An item with an empty Key
    // shows its device text decoded by Shown. Any other item shows Tr of its Key. Each item's data
    // is its Code.
    combo->clear();
    for (const TCodeItem& item : list.Items)
        combo->addItem(item.Key.empty() ? Shown(item.Text) : Tr(QString::fromStdString(item.Key)),
                       QString::fromStdString(item.Code));
    combo->setCurrentIndex(list.Selected);
}

void TMainFormFrm::FillReportingCombo(QComboBox* combo, int selected)
{
    combo->clear();
    // Each item's text is its Key, passed through Tr when Translated is set, followed by its
    // Suffix. An empty Key leaves only the Suffix. Both reporting combos are filled from the same
    // ReportingItems.
    for (const TReportingItem& item : m_store.Values().ReportingItems) {
        const QString key = QString::fromStdString(item.Key);
        const QString text = key.isEmpty() ? QString() : item.Translated ? Tr(key) : key;
        combo->addItem(text + QString::fromStdString(item.Suffix));
    }
    combo->setCurrentIndex(selected);
}

} // namespace tarvo::configurator
