#include "receiver/main/MainUnit.h"

#include "receiver/About.h"
#include "receiver/catalogue/BuiltInConfigurator.h"
#include "receiver/main/EventsMemo.h"
#include "receiver/main/GridColumns.h"
#include "receiver/LinkTypes.h"
#include "receiver/LanguageChoose.h"
#include "receiver/catalogue/LicenseManagerDM.h"
#include "receiver/main/MainForm.h"
#include "receiver/main/MainSplitter.h"
#include "receiver/options/OptionsPassFrm.h"
#include "receiver/catalogue/PluginLibraries.h"
#include "receiver/options/SettingsImportExport.h"
#include "receiver/programmer/Unit1.h"
#include "receiver/remote/remoteControlForm.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QScreen>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include <QLoggingCategory>

#include <algorithm>
#include <deque>
#include <utility>

Q_LOGGING_CATEGORY(lcMainWindow, "tarvo.window")

namespace tarvo::receiver {

namespace {

// The debug panel shows what the engine says while it is open; unbounded it would grow for
// as long as the program runs.
constexpr int kDebugMemMaxLines = 2000;

// The window's size when no placement is stored; wider where the status panels need it.
constexpr int kDefaultWidth = 1000;
constexpr int kDefaultHeight = 640;

// The alarm sounds through the UI services: a file that is missing or cannot be played
// beeps instead, and `say` tells the operator once per file and reason (an alarm repeats
// every second).
class TAlarmPlayer final : public IAlarmPlayer {
public:
    TAlarmPlayer(IUiServices& ui, QStringList folders, std::function<void(const QString&)> say)
        : m_ui(ui)
        , m_folders(std::move(folders))
        , m_say(std::move(say))
    {
    }
    bool IsPlaying() const override { return m_ui.IsSoundPlaying(); }
    void PlaySound(const QString& name) override
    {
        const QString path = FindSoundFile(m_folders, name);
        if (path.isEmpty()) {
            m_ui.Beep();
            SayOnce(name, SoundMissingText(name, m_folders));
            return;
        }
        if (m_ui.IsSoundPlaying())
            m_ui.StopSound();
        m_ui.PlaySound(path);
    }
    // The UI services could not play `path`.
    void Problem(const QString& path, const QString& reason)
    {
        SayOnce(path + QLatin1Char('\n') + reason,
                QStringLiteral("the alarm sound %1 cannot be played: %2; the beep sounds instead")
                    .arg(QDir::toNativeSeparators(path), reason));
    }

private:
    void SayOnce(const QString& key, const QString& text)
    {
        if (m_said.contains(key))
            return;
        m_said.insert(key);
        if (m_say)
            m_say(text);
    }

    IUiServices& m_ui;
    QStringList m_folders;
    std::function<void(const QString&)> m_say;
    QSet<QString> m_said;
};

// The grid's sorting proxy, which also shows the headers in the chosen language: as the
// header shows them (on two lines) and, for tool tips and assistive technology, whole.
class TObjectGridProxy final : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    using THeaders = std::array<QString, kObjectColumnCount>;
    void SetHeaders(const THeaders& headers, const THeaders& shown)
    {
        m_headers = headers;
        m_shown = shown;
        emit headerDataChanged(Qt::Horizontal, 0, kObjectColumnCount - 1);
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && section >= 0 && section < kObjectColumnCount &&
            !m_headers[section].isEmpty()) {
            if (role == Qt::DisplayRole)
                return m_shown[section];
            if (role == Qt::ToolTipRole || role == Qt::AccessibleTextRole)
                return m_headers[section];
        }
        return QSortFilterProxyModel::headerData(section, orientation, role);
    }

private:
    THeaders m_headers;
    THeaders m_shown;
};

// An object number of the grid (hexadecimal, empty meaning 0) as the decimal text of
// "RemoveObject="; none when the text is no hexadecimal number.
std::optional<QString> RemoveObjectNumber(const QString& gridText)
{
    if (gridText.isEmpty())
        return QStringLiteral("0");
    bool ok = false;
    const qulonglong number = gridText.toULongLong(&ok, 16);
    return ok ? std::optional(QString::number(number)) : std::nullopt;
}

} // namespace

// The window's state, and its parts that talk to the core and the link: it is the link's
// sink (forwarding to the core once FormCreate attached it) and the conversations' host.
struct TMainFrm::TImpl final : IWindowSink, IConversationHost {
    TImpl(TMainFrm& window, const TMainFrmSetup& setup)
        : Window(window)
        , Setup(setup)
        , Player(*setup.Ui, setup.SoundFolders, [this](const QString& text) { SaySoundProblem(text); })
    {
    }

    // In the log and, not holding the window up, in a box: alarms go on meanwhile.
    void SaySoundProblem(const QString& text)
    {
        qCWarning(lcMainWindow).noquote() << text;
        Setup.Ui->NonModalMessage(&Window, TBoxKind::Warning, Window.windowTitle(), AsSentence(text));
    }

    QString Text(const QString& key) const
    {
        return Setup.Language ? Setup.Language->GetText(key) : QLatin1Char('?') + key + QLatin1Char('?');
    }
    TGuiSettings& Copy() { return Link->Settings(); }
    bool TrayAvailable() const
    {
        return Setup.TrayAvailable ? Setup.TrayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
    }
    TSettingsStore Store()
    {
        return TSettingsStore({Setup.UserRegistry, Setup.UserRegistry}, nullptr, nullptr, &General, &Placement);
    }

    // IWindowSink: the link's lines, for the core once attached. The engine receives from
    // the start on, also while a box of the start is up: its event lines (the last
    // kMemoMaxLines, as the memo would keep them) and messages (the last kHeldMessages)
    // wait until then.
    void EventMsg(const QString& text) override
    {
        if (Attached)
            Core->EventMsg(text);
        else
            Hold(HeldEvents, kMemoMaxLines, text);
    }
    void ShowMessage(const QString& text) override
    {
        if (Attached)
            Core->ShowMessage(text);
        else
            Hold(HeldMessages, kHeldMessages, text);
    }
    static constexpr qsizetype kHeldMessages = 20;
    static void Hold(std::deque<QString>& held, qsizetype limit, const QString& text)
    {
        if (static_cast<qsizetype>(held.size()) >= limit)
            held.pop_front();
        held.push_back(text);
    }
    // Shows what was held, each kind in the order it came.
    void ShowHeld()
    {
        for (const QString& text : std::exchange(HeldMessages, {}))
            Core->ShowMessage(text);
        for (const QString& text : std::exchange(HeldEvents, {}))
            Core->EventMsg(text);
    }
    void RefreshSummary() override
    {
        if (Attached)
            Core->RefreshSummary();
    }
    void UpdateStatusBar(int panel, const QString& text) override
    {
        if (Attached)
            Core->UpdateStatusBar(panel, text);
    }
    void BeginObjectList() override
    {
        if (Attached)
            Core->BeginObjectList();
    }
    void AddObject(const TMyObject& object) override
    {
        if (Attached)
            Core->AddObject(object);
    }
    void EndObjectList() override
    {
        if (Attached)
            Core->EndObjectList();
    }
    void SettingsChanged() override
    {
        if (Attached)
            Core->SettingsChanged();
    }
    void RouteDeviceData(const QString& objectNumber, const TByteArray& bytes) override
    {
        if (Attached)
            Core->RouteDeviceData(objectNumber, bytes);
    }
    void ConfigurationRefused(const QString& objectNumber) override
    {
        if (Attached)
            Core->ConfigurationRefused(objectNumber);
    }
    void LinkLost() override
    {
        if (Attached)
            Core->LinkLost();
    }
    void LinkMade() override
    {
        if (Attached)
            Core->LinkMade();
    }
    void ShowDebugMessage(const QString& text) override
    {
        if (Attached)
            Core->ShowDebugMessage(text);
    }

    // IConversationHost.
    int SelectedGridRow() const override { return Core->SelectedGridRow(); }
    bool OptionsPasswordAccepted() override
    {
        return receiver::OptionsPasswordAccepted(Copy().Settings.General.OptPassword, *Setup.Ui, Setup.Language,
                                                 &Window);
    }
    void SendSetChannel(const QString& objectNumber, int mode) override { Link->SendSetChannel(objectNumber, mode); }
    void SendZSnd(const QString& objectNumber, const TByteArray& bytes) override
    {
        Link->SendZSnd(objectNumber, bytes);
    }
    IConfiguratorPlugin* FindPluginLibrary(const QString& deviceName) override
    {
        return Plugins ? Plugins->FindPluginLibrary(deviceName) : nullptr;
    }
    QString PluginFileName(const QString& deviceName) override
    {
        return Setup.Licenses ? Setup.Licenses->PluginFileName(deviceName) : QString();
    }
    void ShowError(const QString& text) override
    {
        Setup.Ui->Message(&Window, TBoxKind::Error, Window.windowTitle(), text);
    }

    // The GPRS programmer is offered for a row whose object waits for GPRS messages on a
    // device TCP connection; the panel cannot see the engine's connections and offers it
    // for every row that waits, where a write then fails at once.
    void OfferProgrammer(int row)
    {
        const QString objectId = Core->Grid().ObjectIDOfRow(row);
        const bool offered = Programmer && !objectId.isEmpty() &&
                             Core->Grid().CellText(row, kColObjectState) == Core->Texts().WaitingForGPRSmessage &&
                             (!Setup.Engine || Setup.Engine->HoldsDeviceConnection(objectId));
        Form.GPRSProgrammerPmi->setVisible(offered);
        Form.GPRSProgrammerPmi->setEnabled(offered);
    }
    void OpenProgrammer()
    {
        const QString objectId = Core->Grid().ObjectIDOfRow(Core->SelectedGridRow());
        if (Programmer && !objectId.isEmpty() && OptionsPasswordAccepted())
            Programmer->ShowForObject(objectId);
    }

    TMainFrm& Window;
    TMainFrmSetup Setup;
    TMainForm Form;
    TObjectGridProxy* Proxy = nullptr;
    TGridColumns* Columns = nullptr;
    TAlarmPlayer Player;
    std::unique_ptr<TBuiltInConfigurator> Configurator; // ConfiguratorWindow and its last file names
    std::unique_ptr<TRemoteControl> Remote; // lives as long as the window: late replies find no freed window
    std::unique_ptr<TWindowLink> Link;
    std::unique_ptr<TMainWindowCore> Core;
    std::unique_ptr<TPluginLibraries> Plugins; // FPlugins: loaded once, never unloaded
    QPointer<TForm1> Programmer; // the program's GPRS programmer, which it creates after the window
    TWindowGeneralSettings General;
    TWindowPlacement Placement;

    QTimer* MemoTimer = nullptr;
    QTimer* RefreshTimer = nullptr;
    QTimer* SummaryTimer = nullptr;
    QTimer* DeviceStatesTimer = nullptr;
    QTimer* ComSoundTimer = nullptr;
    QTimer* TcpSoundTimer = nullptr;

    bool Created = false;
    bool Attached = false;        // the link's lines reach the core
    std::deque<QString> HeldEvents;   // what came before, for ShowHeld()
    std::deque<QString> HeldMessages;
    bool FirstActivation = false; // the first activation has run
    bool WindowReady = false;     // FWindowReady
    bool MayClose = false;        // set only by Exit
    bool Closing = false;         // FClosing: the periodic requests stop
};

namespace {

QTimer* NewTimer(QObject* parent, const char* name, int interval)
{
    auto* timer = new QTimer(parent);
    timer->setObjectName(QLatin1String(name));
    timer->setInterval(interval);
    return timer;
}

} // namespace

TMainFrm::TMainFrm(const TMainFrmSetup& setup, QWidget* parent)
    : QMainWindow(parent)
    , m_impl(std::make_unique<TImpl>(*this, setup))
{
    TImpl* const d = m_impl.get();
    d->Form = BuildMainForm(*this);
    const TMainForm& f = d->Form;
    resize(kDefaultWidth, kDefaultHeight);

    d->Link = std::make_unique<TWindowLink>(*setup.Link, *d);
    TMainWindowSetup core;
    core.Settings = &d->Link->Settings();
    core.Language = [d](const QString& key) { return d->Text(key); };
    core.DeviceName = setup.DeviceName;
    if (!core.DeviceName && setup.Licenses)
        core.DeviceName = [licenses = setup.Licenses](std::uint8_t type) { return licenses->GetDeviceName(type); };
    core.View = this;
    core.Player = &d->Player;
    // What the UI services cannot play is said here, also a sound the engine's own alarm
    // asked for in the standalone receiver.
    setup.Ui->SetSoundProblemHandler(
        [d](const QString& path, const QString& reason) { d->Player.Problem(path, reason); });
    core.Host = d;
    TBuiltInConfiguratorSetup configurator;
    configurator.Ui = setup.Ui;
    configurator.LanguageFile = setup.ConfiguratorLanguageFile;
    configurator.RegistryFile = setup.UserRegistry;
    configurator.Parent = this;
    configurator.Send = [d](const TByteArray& bytes) { d->Core->Conversations().SendConfiguratorData(bytes); };
    d->Configurator = std::make_unique<TBuiltInConfigurator>(std::move(configurator));
    core.Configurator = d->Configurator.get();
    TRemoteControl::TServices remote;
    remote.Environment.Language = setup.Language;
    remote.Environment.Ui = setup.Ui;
    remote.Parent = this;
    remote.SendZSnd = [d](const QString& objectNumber, const TByteArray& frame) { d->Link->SendZSnd(objectNumber, frame); };
    // The window's copy of the receiver password is the frames' key, known once the engine
    // has sent its settings; until then there is none and nothing is sent.
    remote.Key = [d] {
        return d->Link->AllSettingsAnswers() > 0 ? RemoteKey(d->Copy().Settings.MessageReceiving.Password, {})
                                                  : std::string();
    };
    d->Remote = std::make_unique<TRemoteControl>(std::move(remote), this);
    core.RemoteControl = d->Remote.get();
    d->Core = std::make_unique<TMainWindowCore>(core);
    d->Remote->SetSendCallback([d](const QString& line) { d->Core->Conversations().RemoteControlSendCallback(line); });

    // The grid: a sorting proxy over the rows, list order until the operator sorts, the
    // selection kept by object across each refresh.
    d->Proxy = new TObjectGridProxy(this);
    d->Proxy->setSourceModel(&d->Core->Grid());
    f.ObjectGrd->setModel(d->Proxy);
    f.ObjectGrd->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    d->Proxy->sort(-1);
    d->Columns = new TGridColumns(*f.ObjectGrd, [d](int column) {
        QModelIndexList cells;
        const TObjectGridModel& grid = d->Core->Grid();
        for (const int row : grid.RowsOfLongestTexts(column, 3))
            cells << d->Proxy->mapFromSource(grid.index(row, column));
        return cells;
    });
    d->Core->SetGridSelection(f.ObjectGrd->selectionModel());

    f.DebugMem->setMaximumBlockCount(kDebugMemMaxLines);
    // Every caption comes from the language file, every panel text from the engine: none
    // of them is markup.
    for (QLabel* label : findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);

    BindTimers();
    BindControls();

    // A session that ends ends the program as Exit does.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::commitDataRequest, this, &TMainFrm::ExitMnuClick);
}

void TMainFrm::BindTimers()
{
    TImpl* const d = m_impl.get();
    const TMainForm& f = d->Form;
    const TMainFrmTimings& t = d->Setup.Timings;
    d->MemoTimer = NewTimer(this, "MemoTimer", t.MemoTimer);
    d->RefreshTimer = NewTimer(this, "RefreshTimer", f.RefreshTimerIntervalSpn->value() * 1000);
    d->SummaryTimer = NewTimer(this, "SummaryTimer", t.SummaryTimer);
    d->DeviceStatesTimer = NewTimer(this, "GSMStatusIdTimer", t.DeviceStates);
    d->ComSoundTimer = NewTimer(this, "ComSoundTimer", t.SoundTimers);
    d->TcpSoundTimer = NewTimer(this, "TcpSoundTimer", t.SoundTimers);
    connect(d->MemoTimer, &QTimer::timeout, this, [d] { d->Core->MemoTimerTimer(); });
    connect(d->ComSoundTimer, &QTimer::timeout, this, [d] { d->Core->ComSoundTimerTimer(); });
    connect(d->TcpSoundTimer, &QTimer::timeout, this, [d] { d->Core->TcpSoundTimerTimer(); });
    connect(d->RefreshTimer, &QTimer::timeout, this, [d] {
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
        d->Link->SendGetMovrentModemStatus();
        d->Link->SendSetDeviceStates();
    });
}

void TMainFrm::BindControls()
{
    TImpl* const d = m_impl.get();
    const TMainForm& f = d->Form;

    // Refresh controls.
    connect(f.RefreshBtn, &QPushButton::clicked, this, [d] {
        d->Link->SendGetObjectList();
        d->Link->SendRefreshAllSummarys();
    });
    connect(f.RefreshOnTimerChk, &QCheckBox::toggled, this, [d](bool on) {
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
        if (d->Core->Grid().Objects().empty())
            return;
        const int row = d->Core->SelectedGridRow();
        if (row < 0)
            return;
        if (const auto number = RemoveObjectNumber(d->Core->Grid().CellText(row, kColObjectID)))
            d->Link->SendRemoveObject(*number);
    });
    connect(f.Button1btn, &QPushButton::clicked, this, [d] {
        for (int row = d->Core->Grid().rowCount() - 1; row >= 0; --row)
            if (const auto number = RemoveObjectNumber(d->Core->Grid().CellText(row, kColObjectID)))
                d->Link->SendRemoveObject(*number);
    });
    connect(f.configPmi, &QAction::triggered, this, [d] {
        // The catalogue says which configurator serves the selected row's device.
        const int row = d->Core->SelectedGridRow();
        if (row < 0 || !d->Setup.Licenses)
            return;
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
        if (row < 0) {
            d->Form.configPmi->setEnabled(false);
        } else {
            const QString device = d->Core->Grid().CellText(row, kColDevice);
            const bool offered =
                d->Setup.Licenses && d->Setup.Licenses->UseConfig(device) != TConfiguratorKind::None;
            const bool reachable = d->Core->Grid().CellText(row, kColObjectState) == d->Core->Texts().WaitingForGPRSmessage;
            d->Form.configPmi->setVisible(offered && reachable);
            d->Form.configPmi->setEnabled(offered && reachable);
            if (offered)
                d->Form.configPmi->setText(d->Setup.Licenses->GetConfiguratorCaption(device));
        }
        d->OfferProgrammer(row);
        const QList<QAction*> items = d->Form.ObjectListPopupMenu->actions();
        if (std::any_of(items.begin(), items.end(), [](const QAction* a) { return a->isVisible(); }))
            d->Form.ObjectListPopupMenu->popup(d->Form.ObjectGrd->viewport()->mapToGlobal(at));
    });

    // Events.
    connect(f.EventsMmo, &QWidget::customContextMenuRequested, this,
            [d](const QPoint& at) { d->Form.EventsPopupMenu->popup(d->Form.EventsMmo->mapToGlobal(at)); });
    connect(f.ClearEventsPMI, &QAction::triggered, f.EventsMmo, &QPlainTextEdit::clear);
    connect(f.MainSplitter, &QSplitter::splitterMoved, this, [d](int top, int) {
        QWidget* events = d->Form.EventsPnl;
        events->setMinimumHeight(SplitterMinSize(events->minimumHeight(), top, d->Form.MainSplitter->height()));
    });

    // Menus and the tray icon.
    connect(f.ExitMmi, &QAction::triggered, this, &TMainFrm::ExitMnuClick);
    connect(f.ExitTarvoMnu, &QAction::triggered, this, &TMainFrm::ExitMnuClick);
    connect(f.ShowTarvoMnu, &QAction::triggered, this, &TMainFrm::ShowTarvoMnuClick);
    connect(f.TrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            ShowTarvoMnuClick();
    });
    connect(f.LanguageMmi, &QAction::triggered, this, [this, d] {
        const QString before = ReadLanguageChoice(d->Setup.UserRegistry);
        ShowLanguageChooser(this, d->Setup.Language, d->Setup.Language ? d->Setup.Language->LanguageNames() : QStringList(),
                            d->Setup.UserRegistry);
        if (ReadLanguageChoice(d->Setup.UserRegistry) != before)
            d->Setup.Ui->Message(this, TBoxKind::Information, windowTitle(), d->Text(QStringLiteral("RestartApplication")));
    });
    connect(f.ShowInfoPanelMmi, &QAction::toggled, f.DebugPnl, &QWidget::setVisible);
    connect(f.AboutMmi, &QAction::triggered, this, [this, d] { ShowAboutBox(this, d->Setup.Language); });
}

TWindowGeneralSettings TMainFrm::WindowGeneralSettings() const
{
    const TMainForm& f = m_impl->Form;
    return {f.RefreshTimerIntervalSpn->value(), f.RefreshOnTimerChk->isChecked(), f.ShowEventsChk->isChecked(),
            f.ShowPingChk->isChecked()};
}

void TMainFrm::ShowWindowGeneralSettings(const TWindowGeneralSettings& general)
{
    const TMainForm& f = m_impl->Form;
    f.RefreshTimerIntervalSpn->setValue(general.GridRefreshInterval);
    f.RefreshOnTimerChk->setChecked(general.RefreshGridEnabled);
    f.ShowEventsChk->setChecked(general.ShowIncomingMessages);
    f.ShowPingChk->setChecked(general.ShowIncomingPings);
}

QString TMainFrm::ChooseSettingsFile(bool open)
{
    TImpl& d = *m_impl;
    if (!OptionsPasswordAccepted(d.Copy().Settings.General.OptPassword, *d.Setup.Ui, d.Setup.Language, this))
        return {};
    TFileDialogRequest request;
    request.Caption = d.Text(open ? QStringLiteral("ImportSettings") : QStringLiteral("ExportSettings"));
    request.Filter = QStringLiteral("Settings (*.ini);;All (*)");
    request.DefaultSuffix = QStringLiteral("ini");
    request.MustExist = open;
    request.ConfirmOverwrite = true;
    return open ? d.Setup.Ui->OpenFileName(this, request) : d.Setup.Ui->SaveFileName(this, request);
}

bool TMainFrm::EngineSettingsArrived()
{
    // Until the engine's settings have arrived since the link was made, the window holds
    // defaults or what the engine had before: shown in Options, exported or merged with an
    // import they would stand in for the engine's own (its options password among them)
    // and be sent back over them. Without a link nothing sent would arrive.
    return SettingsActionAllowed(*m_impl->Link, *m_impl->Setup.Ui, this, windowTitle());
}

void TMainFrm::ExportSettingsMnuClick()
{
    TImpl& d = *m_impl;
    if (!EngineSettingsArrived())
        return;
    const QString file = ChooseSettingsFile(false);
    // The link may have dropped while the operator chose the file.
    if (file.isEmpty() || !EngineSettingsArrived())
        return;
    const QString error = ExportSettingsFile(file, d.Copy(), WindowGeneralSettings());
    if (!error.isEmpty())
        d.Setup.Ui->Message(this, TBoxKind::Error, windowTitle(), error);
}

void TMainFrm::ImportSettingsMnuClick()
{
    TImpl& d = *m_impl;
    if (!EngineSettingsArrived())
        return;
    const QString file = ChooseSettingsFile(true);
    if (file.isEmpty() || !EngineSettingsArrived())
        return;
    TWindowGeneralSettings general = WindowGeneralSettings();
    // Switching reception or forwarding off is the operator's decision, not the file's.
    const auto confirm = [&](const QStringList& off) {
        const QString text = QStringLiteral("%1 switches off %2: reception or forwarding stops there until it is "
                                            "switched on again. Import it?")
                                 .arg(file, off.join(QStringLiteral(", ")));
        // The link may have dropped while the question was up.
        return d.Setup.Ui->Question(this, d.Text(QStringLiteral("ImportSettings")), text) == TAnswer::Yes &&
               EngineSettingsArrived();
    };
    const QString error = ImportSettingsFile(file, *d.Link, general, confirm);
    if (!error.isEmpty()) {
        d.Setup.Ui->Message(this, TBoxKind::Error, windowTitle(), error);
        return;
    }
    ShowWindowGeneralSettings(general);
    d.Core->SettingsChanged();
}

void TMainFrm::ShowLinkProblem(const QString& text)
{
    if (text.isEmpty())
        statusBar()->clearMessage();
    else
        statusBar()->showMessage(text);
}

void TMainFrm::OptionsBtnClick()
{
    TImpl& d = *m_impl;
    if (!d.WindowReady || !EngineSettingsArrived())
        return;
    if (!OptionsPasswordAccepted(d.Copy().Settings.General.OptPassword, *d.Setup.Ui, d.Setup.Language, this))
        return;
    TOptionsSetup options = d.Setup.Options;
    options.Link = d.Link.get();
    options.Ui = d.Setup.Ui;
    options.Language = d.Setup.Language;
    options.SoundFile = [folders = d.Setup.SoundFolders](const QString& name) {
        return FindSoundFile(folders, name);
    };
    ShowOptions(options, this);
    d.Link->SendSetDeviceStates();
    d.Core->SettingsChanged();
}

TMainFrm::~TMainFrm()
{
    // The link stops calling the window first, and the grid lets go of the rows before
    // the core that holds them goes.
    m_impl->Link.reset();
    m_impl->Setup.Ui->SetSoundProblemHandler({});
    m_impl->Proxy->setSourceModel(nullptr);
    if (m_impl->Setup.Language)
        m_impl->Setup.Language->UnregisterForm(this);
}

void TMainFrm::FitGridColumns()
{
    // The headers in the chosen language (by the columns' names), shown on two lines.
    TImpl& d = *m_impl;
    QTableView* grid = d.Form.ObjectGrd;
    QFont bold = grid->horizontalHeader()->font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    TObjectGridProxy::THeaders headers;
    TObjectGridProxy::THeaders shown;
    for (int column = 0; column < kObjectColumnCount; ++column) {
        const TObjectColumnInfo& design = kObjectColumns[column];
        headers[column] = d.Setup.Language
                              ? d.Setup.Language->GetText(TLanguage::KeyOfName(QLatin1String(design.Name)))
                              : QString::fromLatin1(design.Header);
        shown[column] = TwoLineCaption(headers[column], metrics);
    }
    d.Proxy->SetHeaders(headers, shown);
    d.Columns->Fit();

    // However small the window, the grid keeps its header and a few rows in sight.
    constexpr int kRowsInSight = 3;
    grid->setMinimumHeight(grid->horizontalHeader()->sizeHint().height() +
                           kRowsInSight * grid->verticalHeader()->defaultSectionSize() +
                           grid->horizontalScrollBar()->sizeHint().height() + 2 * grid->frameWidth());
}

void TMainFrm::FitStatusPanels()
{
    // Each panel is as wide as the texts it shows in the chosen language, its design text
    // among them (it stays while no receiver answers), and the default size has room for
    // them all: there no status text is cut. A stored placement, or a smaller screen, has
    // the last word (LoadWindowSettings).
    TImpl& d = *m_impl;
    for (int panel = 0; panel < kStatusPanelCount; ++panel) {
        TStatusPanelLabel* label = d.Form.StatusPanels[static_cast<std::size_t>(panel)];
        label->SetTextsToFit(StatusPanelTexts(panel, d.Core->Texts()) << label->text());
    }
    resize(DefaultSize());
}

QSize TMainFrm::DefaultSize() const
{
    return {std::max(kDefaultWidth, statusBar()->sizeHint().width()), kDefaultHeight};
}

bool TMainFrm::FormCreate(QString* error)
{
    TImpl& d = *m_impl;
    if (d.Created)
        return true;
    if (d.Setup.Engine && !d.Setup.Engine->StartEngine(error))
        return false;

    // The language: the form, the grid's headers (by the columns' names) and what
    // assistive technology reads.
    if (TLanguage* language = d.Setup.Language)
        language->RegisterForm(this);
    FitGridColumns();
    FitStatusPanels();
    NameForAccessibility(this, [language = d.Setup.Language](const QString& name) {
        return language ? language->GetText(TLanguage::KeyOfName(name)) : QString();
    });

    // The device catalogue and the plug-ins it names. A missing or damaged catalogue is
    // said in a box that does not hold up the start: the engine already receives. A file
    // that is there but fails names itself and why, and either way the box says where the
    // file is looked for, so that it can be put right.
    if (TLicenseManager* licenses = d.Setup.Licenses) {
        QString reason;
        if (d.Setup.CatalogueFile.isEmpty() || !licenses->LoadFromFile(d.Setup.CatalogueFile, &reason)) {
            if (reason.isEmpty())
                reason = QStringLiteral("devices.cfg not found");
            if (!d.Setup.CatalogueFolders.isEmpty())
                reason += QStringLiteral("\ndevices.cfg is looked for in %1")
                              .arg(d.Setup.CatalogueFolders.join(QStringLiteral(", then in ")));
            qCWarning(lcMainWindow).noquote() << "device catalogue not loaded:" << reason;
            d.Setup.Ui->NonModalMessage(this, TBoxKind::Error, windowTitle(),
                                        d.Text(QStringLiteral("FailedToLoadDevices")) + QLatin1Char('\n') + reason);
        }
        d.Plugins = std::make_unique<TPluginLibraries>(
            *licenses, d.Setup.PluginFolder, [impl = &d](const QString& key) { return impl->Text(key); },
            [this](const QString& text) { m_impl->Setup.Ui->Message(this, TBoxKind::Error, windowTitle(), text); });
        d.Plugins->Host().MainWindow = reinterpret_cast<std::uintptr_t>(static_cast<QWidget*>(this));
        d.Plugins->Host().Send = [core = d.Core.get()](const TByteArray& bytes) {
            core->Conversations().PluginSendCallback(bytes);
        };
        d.Plugins->LoadPluginLibraries();
    }

    d.Attached = true;
    LoadWindowSettings();
    // Only Exit ends the program: with the window hidden to the tray, closing the last
    // box that is still open must not.
    QGuiApplication::setQuitOnLastWindowClosed(false);

    d.WindowReady = false;
    d.FirstActivation = false;
    if (d.TrayAvailable())
        d.Form.TrayIcon->show();
    // A stored minimised state stays: the window is shown, not restored.
    show();
    raise();
    activateWindow();
    d.ShowHeld();

    d.Link->SendGetAllSettings();
    d.Link->SendRefreshAllSummarys();
    d.Core->UpdateSummary();

    d.SummaryTimer->start();
    if (d.Form.RefreshOnTimerChk->isChecked())
        d.RefreshTimer->start();
    d.Link->SendSetDeviceStates();
    d.DeviceStatesTimer->start();
    d.MemoTimer->start();
    d.ComSoundTimer->start();
    d.TcpSoundTimer->start();
    d.Created = true;
    return true;
}

void TMainFrm::LoadWindowSettings()
{
    TImpl& d = *m_impl;
    const QRect now = normalGeometry().isValid() ? normalGeometry() : geometry();
    d.Placement = {now.top(), now.left(), now.width(), now.height(), 1};
    d.General = WindowGeneralSettings();
    if (d.Setup.UserRegistry.isEmpty())
        return;
    // The window's own values of the general settings are read here, not by the engine
    // start: the engine runs on its own thread (or in the service) and never touches the
    // window's controls.
    TSettingsStore store = d.Store();
    store.LoadGeneralSettings();
    ShowWindowGeneralSettings(d.General);

    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize area = screen ? screen->size() : QSize(now.right(), now.bottom());
    store.LoadWindowSettings(area.width(), area.height());
    const TWindowPlacement& p = d.Placement;
    if (p.Width > 0 && p.Height > 0)
        setGeometry(p.Left, p.Top, p.Width, p.Height);
    if (p.State == 0)
        setWindowState(Qt::WindowMaximized);
    else if (p.State == 2)
        setWindowState(Qt::WindowMinimized);
}

void TMainFrm::SaveGeneralSettings()
{
    TImpl& d = *m_impl;
    if (d.Setup.UserRegistry.isEmpty())
        return;
    d.General = WindowGeneralSettings();
    // The engine's own values of these groups (MessageReceiving, the options password,
    // the modem type) are written by the engine itself when it stops, or by the service.
    d.Store().SaveGeneralSettings();
}

void TMainFrm::SaveWindowSettings()
{
    TImpl& d = *m_impl;
    if (d.Setup.UserRegistry.isEmpty())
        return;
    const QRect normal = normalGeometry().isValid() ? normalGeometry() : geometry();
    const int state = isMaximized() ? 0 : isMinimized() ? 2 : 1;
    d.Placement = {normal.top(), normal.left(), normal.width(), normal.height(), state};
    d.Store().SaveWindowSettings();
}

void TMainFrm::SetGprsProgrammer(TForm1* programmer)
{
    m_impl->Programmer = programmer;
}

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

TMainWindowCore& TMainFrm::Core()
{
    return *m_impl->Core;
}

bool TMainFrm::WindowReady() const
{
    return m_impl->WindowReady;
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

// ---- IMainView ----

int TMainFrm::ShowMessage(const QString& text)
{
    // The engine's messages never stop the window: each gets a box of its own.
    return m_impl->Setup.Ui->NonModalMessage(this, TBoxKind::Information, windowTitle(), text);
}

void TMainFrm::CloseMessage(int box)
{
    m_impl->Setup.Ui->CloseNonModalMessage(box);
}

void TMainFrm::ColourStatusPanels()
{
    TImpl& d = *m_impl;
    for (int panel = 0; panel < kStatusPanelCount; ++panel) {
        const TPanelBackground background = d.Core->PanelBackground(panel);
        QPalette palette = statusBar()->palette();
        if (background == TPanelBackground::Window)
            palette.setColor(QPalette::Window, this->palette().color(QPalette::Window));
        else if (background != TPanelBackground::Default)
            palette.setColor(QPalette::Window, PanelColour(background));
        d.Form.StatusPanels[static_cast<std::size_t>(panel)]->setPalette(palette);
    }
}

void TMainFrm::ShowPanelText(int panel, const QString& text)
{
    QLabel* shown = m_impl->Form.StatusPanels[static_cast<std::size_t>(panel)];
    shown->setText(text);
    // A blank panel still tells assistive technology which panel it is.
    const QString caption = m_impl->Setup.Language
                                ? m_impl->Setup.Language->GetText(TLanguage::KeyOfName(shown->objectName()))
                                : QString::fromLatin1(kStatusPanels[static_cast<std::size_t>(panel)].Text);
    shown->setAccessibleName(text.isEmpty() ? caption : QString());
}

void TMainFrm::SetStatusPanelText(int panel, const QString& text)
{
    if (panel < 0 || panel >= kStatusPanelCount)
        return;
    ShowPanelText(panel, text);
    ColourStatusPanels();
}

void TMainFrm::ShowSummary(const TSummaryTexts& summary)
{
    const TMainForm& f = m_impl->Form;
    f.SummaryWaitingGRPSLbl->setText(summary.WaitingGPRSCaption);
    f.SummaryWaintingSMSLbl->setText(summary.WaitingSMSCaption);
    f.SummaryLostLbl->setText(summary.LostCaption);
    f.WaitingGPRSCountLbl->setText(summary.WaitingGPRSCount);
    f.WaitingSMSCountLbl->setText(summary.WaitingSMSCount);
    f.LostCountLbl->setText(summary.LostCount);
    ShowPanelText(kPanelEventsInCOM, summary.Panel4);
    ShowPanelText(kPanelEventsInTCP, summary.Panel5);
    ColourStatusPanels();
}

bool TMainFrm::ShowEventsTicked() const
{
    return m_impl->Form.ShowEventsChk->isChecked();
}

bool TMainFrm::ShowPingsTicked() const
{
    return m_impl->Form.ShowPingChk->isChecked();
}

qsizetype TMainFrm::MemoLineCount() const
{
    const QPlainTextEdit* memo = m_impl->Form.EventsMmo;
    return memo->document()->isEmpty() ? 0 : memo->document()->blockCount();
}

QStringList TMainFrm::MemoLines() const
{
    const QPlainTextEdit* memo = m_impl->Form.EventsMmo;
    return memo->document()->isEmpty() ? QStringList() : memo->toPlainText().split(QLatin1Char('\n'));
}

void TMainFrm::RemoveFirstMemoLine()
{
    QTextDocument* document = m_impl->Form.EventsMmo->document();
    if (document->isEmpty())
        return;
    QTextCursor cursor(document->firstBlock());
    if (document->blockCount() > 1)
        cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
    else
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

void TMainFrm::SetMemoLines(const QStringList& lines)
{
    QPlainTextEdit* memo = m_impl->Form.EventsMmo;
    memo->setPlainText(lines.join(QLatin1Char('\n')));
    QTextCursor end = memo->textCursor();
    end.movePosition(QTextCursor::End);
    memo->setTextCursor(end);
    memo->ensureCursorVisible();
}

void TMainFrm::GridRefreshed(int selectedRow)
{
    m_impl->Columns->Fit();
    if (selectedRow >= 0)
        m_impl->Form.ObjectGrd->scrollTo(m_impl->Proxy->index(selectedRow, 0));
}

void TMainFrm::ShowDebugMessage(const QString& text)
{
    if (!m_impl->Form.DebugPnl->isHidden())
        m_impl->Form.DebugMem->appendPlainText(text);
}

void TMainFrm::SettingsChanged()
{
    // Nothing of the main window shows the settings copy; its dialogs read it when opened.
}

} // namespace tarvo::receiver
