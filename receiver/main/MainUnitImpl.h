// The inside of TMainFrm (receiver/main/MainUnit.h): the window's state, declared here and
// worked on by a file per concern:
//   MainUnit.cpp          the construction, FormCreate and the fitting of grid and status bar
//   MainUnitBindings.cpp  the timers and what the controls, menus and tray icon do
//   MainUnitSettings.cpp  the settings file commands, Options and the window's own settings
//   MainUnitTray.cpp      activation, hiding to the tray, closing and Exit
//   MainUnitView.cpp      what the window shows: IMainView, the link problem
// Window thread only.
#pragma once

#include "receiver/LinkTypes.h"
#include "receiver/catalogue/BuiltInConfigurator.h"
#include "receiver/catalogue/LicenseManagerDM.h"
#include "receiver/catalogue/PluginLibraries.h"
#include "receiver/main/EventsMemo.h"
#include "receiver/main/GridColumns.h"
#include "receiver/main/MainForm.h"
#include "receiver/main/MainUnit.h"
#include "receiver/options/OptionsPassFrm.h"
#include "receiver/programmer/GprsProgrammer.h"
#include "receiver/remote/remoteControlForm.h"

#include <QDir>
#include <QLoggingCategory>
#include <QPointer>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QSystemTrayIcon>
#include <QTimer>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

Q_DECLARE_LOGGING_CATEGORY(lcMainWindow)

namespace tarvo::receiver {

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
    std::unique_ptr<TPluginLibraries> Plugins; // the configurator plug-ins: loaded once, never unloaded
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
    bool WindowReady = false;     // the first activation has shown the window: see MainUnit.h
    bool MayClose = false;        // set only by Exit
    bool Closing = false;         // the window closes: the periodic requests stop
};

} // namespace tarvo::receiver
