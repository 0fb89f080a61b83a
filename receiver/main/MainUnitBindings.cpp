// TMainFrm's timers and what its controls, menus and tray icon do when used.
#include "receiver/main/MainUnitImpl.h"

#include "receiver/About.h"
#include "receiver/LanguageChoose.h"
#include "receiver/main/MainSplitter.h"

#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTableView>

#include <algorithm>

namespace tarvo::receiver {

namespace {

// An object number of the grid (hexadecimal, empty meaning 0) as the decimal text of
// "RemoveObject="; none when the text is no hexadecimal number.
std::optional<QString> RemoveObjectNumber(const QString& gridText)
{
    // An empty cell is taken as object 0, so a removal is still sent for it rather than skipped.
    if (gridText.isEmpty())
        return QStringLiteral("0");
    bool ok = false;
    // The cell is read in base 16 and sent in base 10: "1A" gives "26" and "FF" gives "255". Text
    // that is not hexadecimal, or a value too large for 64 bits, leaves ok false, and the caller
    // then sends nothing.
    const qulonglong number = gridText.toULongLong(&ok, 16);
    return ok ? std::optional(QString::number(number)) : std::nullopt;
}

// The timer is owned by the parent, so it is deleted with the window. It is only set up here and
// not started: FormCreate starts the timers once the link end is attached.
QTimer* NewTimer(QObject* parent, const char* name, int interval)
{
    auto* timer = new QTimer(parent);
    timer->setObjectName(QLatin1String(name));
    timer->setInterval(interval);
    return timer;
}

} // namespace

// The constructor calls this before FormCreate, which starts the timers, so every timer pointer in
// TImpl is set by the time anything starts or stops it.
void TMainFrm::BindTimers()
{
    TImpl* const d = m_impl.get();
    const TMainForm& f = d->Form;
    const TMainFrmTimings& t = d->Setup.Timings;
    d->MemoTimer = NewTimer(this, "MemoTimer", t.MemoTimer);
    // The spin box holds seconds: a value of 10 gives a 10000 ms interval.
    d->RefreshTimer = NewTimer(this, "RefreshTimer", f.RefreshTimerIntervalSpn->value() * 1000);
    d->SummaryTimer = NewTimer(this, "SummaryTimer", t.SummaryTimer);
    d->DeviceStatesTimer = NewTimer(this, "GSMStatusIdTimer", t.DeviceStates);
    d->ComSoundTimer = NewTimer(this, "ComSoundTimer", t.SoundTimers);
    d->TcpSoundTimer = NewTimer(this, "TcpSoundTimer", t.SoundTimers);
    // The memo and sound ticks go straight to the core whether or not the window is closing. Only
    // the three link requests below check Closing.
    connect(d->MemoTimer, &QTimer::timeout, this, [d] { d->Core->MemoTimerTimer(); });
    connect(d->ComSoundTimer, &QTimer::timeout, this, [d] { d->Core->ComSoundTimerTimer(); });
    connect(d->TcpSoundTimer, &QTimer::timeout, this, [d] { d->Core->TcpSoundTimerTimer(); });
    connect(d->RefreshTimer, &QTimer::timeout, this, [d] {
        // While the window is closing, no further requests go to the link.
        if (!d->Closing)
            d->Link->SendGetObjectList();
    });
    connect(d->SummaryTimer, &QTimer::timeout, this, [d] {
        if (!d->Closing)
            d->Link->SendRefreshAllSummarys();
    });
    // Each tick ends one pass of the device-state requests and begins the next, so
    // "GetMovrentModemStatus" follows each "SetDeviceStates" by one interval.
    connect(d->DeviceStatesTimer, &QTimer::timeout, this, [d] {
        if (d->Closing)
            return;
        // FormCreate sends the first "SetDeviceStates" itself before it starts this timer, so even
        // the first tick's status request follows a state request by one interval.
        d->Link->SendGetMovrentModemStatus();
        d->Link->SendSetDeviceStates();
    });
}

// The lambdas hold the raw TImpl pointer. This works because each connection has this window as
// its context object, and TImpl lives as long as the window does.
void TMainFrm::BindControls()
{
    TImpl* const d = m_impl.get();
    const TMainForm& f = d->Form;

    // Refresh controls.
    connect(f.RefreshBtn, &QPushButton::clicked, this, [d] {
        // A manual refresh asks for both the object list and the summaries.
        d->Link->SendGetObjectList();
        d->Link->SendRefreshAllSummarys();
    });
    connect(f.RefreshOnTimerChk, &QCheckBox::toggled, this, [d](bool on) {
        // The interval is read again from the spin box when the box is ticked, so the current spin
        // value is used whenever the timer is turned on.
        d->RefreshTimer->setInterval(d->Form.RefreshTimerIntervalSpn->value() * 1000);
        if (on)
            d->RefreshTimer->start();
        else
            d->RefreshTimer->stop();
    });
    connect(f.RefreshTimerIntervalSpn, &QSpinBox::valueChanged, this,
            [d](int seconds) { d->RefreshTimer->setInterval(seconds * 1000); });

    connect(f.OptionsBtn, &QPushButton::clicked, this, &TMainFrm::OptionsBtnClick);
    connect(f.ImportSettingsMmi, &QAction::triggered, this, &TMainFrm::ImportSettingsMnuClick);
    connect(f.ExportSettingsMmi, &QAction::triggered, this, &TMainFrm::ExportSettingsMnuClick);

    // Objects: remove, the hidden test button, the object menu.
    connect(f.RemoveObjectBtn, &QPushButton::clicked, this, [d] {
        // With no objects in the grid, nothing is sent, even if a row is still selected.
        if (d->Core->Grid().Objects().empty())
            return;
        // The row is -1 when nothing is selected or before the core has a selection model.
        const int row = d->Core->SelectedGridRow();
        if (row < 0)
            return;
        // A row whose ID cell is not hexadecimal is passed over without any message.
        if (const auto number = RemoveObjectNumber(d->Core->Grid().CellText(row, kColObjectID)))
            d->Link->SendRemoveObject(*number);
    });
    connect(f.Button1btn, &QPushButton::clicked, this, [d] {
        // One removal request is sent for each row, from the last row to the first. Rows whose ID
        // is not hexadecimal are skipped.
        for (int row = d->Core->Grid().rowCount() - 1; row >= 0; --row)
            if (const auto number = RemoveObjectNumber(d->Core->Grid().CellText(row, kColObjectID)))
                d->Link->SendRemoveObject(*number);
    });
    connect(f.configPmi, &QAction::triggered, this, [d] {
        // The catalogue says which configurator serves the selected row's device.
        const int row = d->Core->SelectedGridRow();
        // Without a catalogue, no configurator can be chosen, so the item does nothing.
        if (row < 0 || !d->Setup.Licenses)
            return;
        // The device cell's text picks the configurator. For TConfiguratorKind::None nothing is
        // opened.
        switch (d->Setup.Licenses->UseConfig(d->Core->Grid().CellText(row, kColDevice))) {
        case TConfiguratorKind::BuiltIn: d->Core->Conversations().OpenBuiltInConfigurator(); break;
        case TConfiguratorKind::Plugin: d->Core->Conversations().OpenPluginConfigurator(); break;
        case TConfiguratorKind::None: break;
        }
    });
    connect(f.remoteControlMmi, &QAction::triggered, this, [d] { d->Core->Conversations().OpenRemoteControl(); });
    connect(f.GPRSProgrammerPmi, &QAction::triggered, this, [d] { d->OpenProgrammer(); });
    connect(f.ObjectGrd, &QWidget::customContextMenuRequested, this, [d](const QPoint& at) {
        // The catalogue says which configurator a device uses, the built-in one or a
        // plug-in; either is offered only while the object waits for GPRS messages.
        const int row = d->Core->SelectedGridRow();
        // With no row selected, the item is only disabled. Its visibility stays as the last popup
        // left it.
        if (row < 0) {
            d->Form.configPmi->setEnabled(false);
        } else {
            const QString device = d->Core->Grid().CellText(row, kColDevice);
            const bool offered =
                d->Setup.Licenses && d->Setup.Licenses->UseConfig(device) != TConfiguratorKind::None;
            // The object counts as reachable only when its state cell matches the chosen
            // language's waiting-for-GPRS text exactly.
            const bool reachable = d->Core->Grid().CellText(row, kColObjectState) == d->Core->Texts().WaitingForGPRSmessage;
            d->Form.configPmi->setVisible(offered && reachable);
            d->Form.configPmi->setEnabled(offered && reachable);
            // The caption follows the catalogue whenever a configurator is offered, even while the
            // item is hidden because the object is not waiting.
            if (offered)
                d->Form.configPmi->setText(d->Setup.Licenses->GetConfiguratorCaption(device));
        }
        // The programmer item is decided for the same row, and -1 is passed along too when nothing
        // is selected.
        d->OfferProgrammer(row);
        const QList<QAction*> items = d->Form.ObjectListPopupMenu->actions();
        // The grid reports the point in its viewport's coordinates, so it is mapped from there. A
        // menu with no visible item is not shown at all, rather than popping up empty.
        if (std::any_of(items.begin(), items.end(), [](const QAction* a) { return a->isVisible(); }))
            d->Form.ObjectListPopupMenu->popup(d->Form.ObjectGrd->viewport()->mapToGlobal(at));
    });

    // Events.
    connect(f.EventsMmo, &QWidget::customContextMenuRequested, this,
            [d](const QPoint& at) { d->Form.EventsPopupMenu->popup(d->Form.EventsMmo->mapToGlobal(at)); });
    connect(f.ClearEventsPMI, &QAction::triggered, f.EventsMmo, &QPlainTextEdit::clear);
    // The events panel's minimum height follows where the handle now stands. Take a splitter 600
    // pixels high: top 300 gives 160; top 550 leaves 50 below, so 100 wins; top 120 keeps the
    // current minimum.
    connect(f.MainSplitter, &QSplitter::splitterMoved, this, [d](int top, int) {
        QWidget* events = d->Form.EventsPnl;
        events->setMinimumHeight(SplitterMinSize(events->minimumHeight(), top, d->Form.MainSplitter->height()));
    });

    // Menus and the tray icon.
    connect(f.ExitMmi, &QAction::triggered, this, &TMainFrm::ExitMnuClick);
    connect(f.ExitTarvoMnu, &QAction::triggered, this, &TMainFrm::ExitMnuClick);
    connect(f.ShowTarvoMnu, &QAction::triggered, this, &TMainFrm::ShowTarvoMnuClick);
    // Only a double-click brings the window back; other activations of the icon are ignored here.
    connect(f.TrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            ShowTarvoMnuClick();
    });
    connect(f.LanguageMmi, &QAction::triggered, this, [this, d] {
        // The stored language choice is read before and after the chooser. The restart box appears
        // only when the choice changed, since cancelling or choosing the same language leaves the
        // value as it was.
        const QString before = ReadLanguageChoice(d->Setup.UserRegistry);
        ShowLanguageChooser(this, d->Setup.Language, d->Setup.Language ? d->Setup.Language->LanguageNames() : QStringList(),
                            d->Setup.UserRegistry);
        if (ReadLanguageChoice(d->Setup.UserRegistry) != before)
            d->Setup.Ui->Message(this, TBoxKind::Information, windowTitle(), d->Text(QStringLiteral("RestartApplication")));
    });
    // The debug panel's visibility follows the menu item's checked state directly.
    connect(f.ShowInfoPanelMmi, &QAction::toggled, f.DebugPnl, &QWidget::setVisible);
    connect(f.AboutMmi, &QAction::triggered, this, [this, d] { ShowAboutBox(this, d->Setup.Language); });
}

} // namespace tarvo::receiver
