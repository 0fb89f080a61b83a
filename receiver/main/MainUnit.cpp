// TMainFrm's construction, FormCreate, and the fitting of its grid headers and status panels.
#include "receiver/main/MainUnit.h"
#include "receiver/main/MainUnitImpl.h"

#include "receiver/main/MainSplitter.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStatusBar>
#include <QTableView>

#include <algorithm>

Q_LOGGING_CATEGORY(lcMainWindow, "tarvo.window")

namespace tarvo::receiver {

namespace {

// The debug panel shows what the engine says while it is open; unbounded it would grow for
// as long as the program runs.
constexpr int kDebugMemMaxLines = 2000;

// The window's size when no placement is stored; wider where the status panels need it.
constexpr int kDefaultWidth = 1000;
constexpr int kDefaultHeight = 640;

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
    // them all in one row: there no status text is cut. A stored placement, or a smaller
    // screen, has the last word (LoadWindowSettings); where the row does not fit, the
    // panels take two.
    TImpl& d = *m_impl;
    for (int panel = 0; panel < kStatusPanelCount; ++panel) {
        TStatusPanelLabel* label = d.Form.StatusPanels[static_cast<std::size_t>(panel)];
        label->SetTextsToFit(StatusPanelTexts(panel, d.Core->Texts()) << label->text());
    }
    resize(DefaultSize());
    // At the least width the panels take two rows: the least height has room for the
    // second, so that the grid still keeps its rows in sight.
    const QSize least = minimumSizeHint();
    setMinimumHeight(least.height() + statusBar()->heightForWidth(least.width()) -
                     statusBar()->minimumSizeHint().height());
}

QSize TMainFrm::DefaultSize() const
{
    // Controls not shown yet do not tell the layouts they are in when their sizes change:
    // without this the status bar would answer with the widths of the design texts.
    for (QLayout* layout : findChildren<QLayout*>())
        layout->invalidate();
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

void TMainFrm::SetGprsProgrammer(TForm1* programmer)
{
    m_impl->Programmer = programmer;
}

TMainWindowCore& TMainFrm::Core()
{
    return *m_impl->Core;
}

bool TMainFrm::WindowReady() const
{
    return m_impl->WindowReady;
}

} // namespace tarvo::receiver
