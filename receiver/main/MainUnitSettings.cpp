// TMainFrm's settings: the settings file commands, Options, the window's own settings.
#include "receiver/main/MainUnitImpl.h"

#include "receiver/options/SettingsImportExport.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QScreen>
#include <QSpinBox>

namespace tarvo::receiver {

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

} // namespace tarvo::receiver
