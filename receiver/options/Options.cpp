/*
 * Runs the receiver's options dialog over the window link's settings copy. TImpl holds the built
 * form, the snapshot Fill takes (Opening), and the timers for the modem status poll and the
 * service restart. ShowOptions drives the order: construct, Fill, exec, ApplyListeners after an
 * accepted close, then FormDestroy. SendSettings merges only what the operator changed since
 * Opening over the copy as it is now, asks about fields both sides changed, and sends the result.
 * The output switches act on the link as soon as they are used, not at OK.
 */
#include "receiver/options/Options.h"

#include "receiver/LinkTypes.h"
#include "receiver/options/OptionsForm.h"
#include "receiver/options/SmallDialogs.h"

#include "link/Settings.h"
#include "link/SettingsRules.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>

namespace tarvo::receiver {

namespace {

using TSoundControls = TOptionsForm::TSoundControls;

} // namespace

// The dialog's state behind its pointer. Link(), Ui() and Copy() dereference the setup's pointers,
// so a setup must carry both a link and UI services.
struct TOptionsFrm::TImpl {
    explicit TImpl(const TOptionsSetup& setup)
        : Setup(setup)
    {
    }

    TWindowLink& Link() const { return *Setup.Link; }
    IUiServices& Ui() const { return *Setup.Ui; }
    TGuiSettings& Copy() const { return Setup.Link->Settings(); }
    // Without a language table the key itself is shown, e.g. "Error".
    QString Text(const QString& key) const
    {
        return Setup.Language ? Setup.Language->GetText(key) : key;
    }

    TOptionsSetup Setup;
    bool Filling = false;          // the output switches do nothing while the controls are filled
    bool StartWithDesktop = false; // the receiver starts with the desktop session
    // What the dialog opened with, or last sent: OK sends, and the close applies, only what
    // the operator changed since.
    TOptionsOpening Opening;

    TOptionsForm Form;

    QTimer* tmrModemStatus = nullptr;
    // The restart: the wait for the service's answer, then the service control.
    QTimer* AnswerWait = nullptr;
    // AllSettingsAnswers() when the settings went out; the restart begins once the count differs
    // from it.
    int AnswersBefore = 0;
    int LossesBefore = 0;   // LinkLosses() when the settings went out
    // Counted in timer intervals, not measured, so it grows by 100 on each tick.
    int AnswerWaitedMs = 0;
    std::unique_ptr<platform::TServiceRestart> Restart;
    // True from the restart's settings being sent until EndRestart. While true it blocks OK,
    // closing and a second restart.
    bool RestartRunning = false;
};

// Builds the form, wires every control, starts the modem status poll and prepares the restart
// machinery; the controls show the settings only after Fill.
TOptionsFrm::TOptionsFrm(const TOptionsSetup& setup, QWidget* parent)
    : QDialog(parent)
    , m_impl(std::make_unique<TImpl>(setup))
{
    TImpl& d = *m_impl;
    d.Form = BuildOptionsForm(*this);

    // FormCreate: the first page, the start-up group, the autostart state.
    d.Form.Pages->setCurrentIndex(0);
    // Without an autostart executable the group stays hidden and StartWithDesktop stays false, and
    // FormDestroy writes nothing.
    d.Form.StartUpGrp->setVisible(!setup.AutostartExecutable.isEmpty());
    if (!setup.AutostartExecutable.isEmpty())
        d.StartWithDesktop = platform::AutostartEnabled(setup.AutostartEntry);
    // The panel shows the restart while the service is asked to remove the objects at its
    // start, which only a restart brings about; the standalone build never shows it.
    d.Form.restartServiceBtn->hide();
    // The "once" box is usable only while removal at start is ticked; the toggled handler below
    // and Fill keep it that way.
    d.Form.onceChk->setEnabled(false);

    // The tab texts come from the keys of the pages' object names, and the two modem items from
    // fixed keys. RegisterForm is undone in the destructor.
    if (TLanguage* language = setup.Language) {
        language->RegisterForm(this);
        for (int page = 0; page < d.Form.Pages->count(); ++page)
            d.Form.Pages->setTabText(page,
                                     language->GetText(TLanguage::KeyOfName(d.Form.Pages->widget(page)->objectName())));
        d.Form.ModemTypeCmb->setItemText(0, language->GetText(QStringLiteral("MovrentModem")));
        d.Form.ModemTypeCmb->setItemText(1, language->GetText(QStringLiteral("WavecomModem")));
    }
    d.Form.NoLangGrp->setTitle(QString());
    // The pages read by their tabs' texts, the page control by the dialog's caption.
    d.Form.Pages->setAccessibleName(windowTitle());
    for (int page = 0; page < d.Form.Pages->count(); ++page)
        d.Form.Pages->widget(page)->setAccessibleName(d.Form.Pages->tabText(page));
    // With no language table the lookup gives an empty string rather than the key.
    NameForAccessibility(this, [language = setup.Language](const QString& name) {
        return language ? language->GetText(TLanguage::KeyOfName(name)) : QString();
    });

    // The design size, or what the translated captions need when that is more.
    setFixedSize(kOptionsFrmDesignSize.expandedTo(sizeHint()));

    // The controls' actions.
    connect(d.Form.OkBtn, &QPushButton::clicked, this, &TOptionsFrm::OkBtnClick);
    connect(d.Form.CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(d.Form.ChangeBtn, &QPushButton::clicked, this, &TOptionsFrm::ChangeBtnClick);
    connect(d.Form.restartServiceBtn, &QPushButton::clicked, this, &TOptionsFrm::restartServiceBtnClick);
    // The restart button follows the box only when the setup offers a service restart; otherwise
    // it stays hidden.
    connect(d.Form.remAllOnStartChk, &QCheckBox::toggled, this, [&d](bool on) {
        d.Form.onceChk->setEnabled(on);
        if (d.Setup.ServiceRestart)
            d.Form.restartServiceBtn->setVisible(on);
    });
    connect(d.Form.ExternalCOMPortStartedChk, &QCheckBox::toggled, this, &TOptionsFrm::SwitchExternalCOM);
    connect(d.Form.ExternalTCPStartedChk, &QCheckBox::toggled, this, &TOptionsFrm::SwitchExternalTCP);
    connect(d.Form.GSMModemStartedChk, &QCheckBox::toggled, this, &TOptionsFrm::SwitchModem);
    connect(d.Form.ModemTypeCmb, &QComboBox::activated, this, &TOptionsFrm::SwitchModem);
    connect(d.Form.ExternalCOMSetupBtn, &QPushButton::clicked, this, [this, &d] {
        // The serial setup edits the copy's port directly, before the port is opened or closed
        // again.
        ShowSerialPortSetup(this, d.Copy().Settings.ExternalCOM.Port, d.Ui(), d.Setup.Language, d.Setup.Ports);
        // The port is opened (or closed) again with what the dialog left.
        if (!d.Form.ExternalCOMPortStartedChk->isChecked()) {
            SwitchExternalCOM(false);
            return;
        }
        // Without the engine the box is unticked under a signal blocker, so SwitchExternalCOM does
        // not also send a close.
        if (!d.Link().ReachesEngine()) {
            d.Ui().Message(this, TBoxKind::Error, d.Text(QStringLiteral("Error")),
                           QStringLiteral("Unable to open comport!"));
            const QSignalBlocker quiet(d.Form.ExternalCOMPortStartedChk);
            d.Form.ExternalCOMPortStartedChk->setChecked(false);
            return;
        }
        SwitchExternalCOM(true);
    });
    connect(d.Form.GSMModemSetupBtn, &QPushButton::clicked, this, [this, &d] {
        ShowSerialPortSetup(this, d.Copy().Settings.Modem.Port, d.Ui(), d.Setup.Language, d.Setup.Ports);
        // The modem is started or stopped again with whatever the port dialog left, changed or
        // not.
        SwitchModem();
    });
    connect(d.Form.ComTCPClearBuffBtn, &QPushButton::clicked, this, [this, &d] {
        if (d.Ui().Question(this, QStringLiteral("Clear all buffers?"),
                            QStringLiteral("Are you sure you want to clear all buffers?")) == TAnswer::Yes)
            d.Link().SendDeleteComAndTCPList();
    });
    // Removing the objects cannot be undone (Cancel does not bring them back), so it is
    // asked first, as clearing the buffers is.
    connect(d.Form.RemAllObjectsBtn, &QPushButton::clicked, this, [this, &d] {
        if (d.Ui().Question(this, QStringLiteral("Remove all objects?"),
                            QStringLiteral("Are you sure you want to remove all objects?")) == TAnswer::Yes)
            d.Link().SendRemoveAllObjects();
    });
    // clicked, not toggled, so Fill's setChecked does not fire these; Fill calls
    // UpdateSoundControls itself.
    connect(d.Form.ComSound.Enabled, &QCheckBox::clicked, this, &TOptionsFrm::UpdateSoundControls);
    connect(d.Form.TcpSound.Enabled, &QCheckBox::clicked, this, &TOptionsFrm::UpdateSoundControls);
    connect(d.Form.ComSound.Browse, &QPushButton::clicked, this, [this] { BrowseSoundFile(true); });
    connect(d.Form.TcpSound.Browse, &QPushButton::clicked, this, [this] { BrowseSoundFile(false); });

    d.tmrModemStatus = new QTimer(this);
    d.tmrModemStatus->setObjectName(QStringLiteral("tmrModemStatus"));
    d.tmrModemStatus->setInterval(setup.ModemStatusIntervalMs);
    // Each tick first shows the status the copy holds, then asks for a fresh one, so a reply
    // appears one interval later.
    connect(d.tmrModemStatus, &QTimer::timeout, this, [this, &d] {
        ShowModemStatus();
        d.Link().SendGetMovrentModemStatus();
    });
    d.tmrModemStatus->start();
    // Shown at once from the copy; ShowOptions asks for a fresh status before Fill.
    ShowModemStatus();

    d.AnswerWait = new QTimer(this);
    // Polls for the settings answer every 100 ms while a restart waits.
    d.AnswerWait->setInterval(100);
    connect(d.AnswerWait, &QTimer::timeout, this, [this, &d] {
        // After a drop the answer will not come: the settings may never have arrived.
        if (d.Link().LinkLosses() != d.LossesBefore) {
            d.AnswerWait->stop();
            EndRestart(QStringLiteral("The link to the service was lost before it confirmed the settings; it was "
                                      "not restarted."));
            return;
        }
        // Any change of the answer count counts as the answer. For example, AnswersBefore 4 and a
        // count of 5 start the service restart.
        if (d.Link().AllSettingsAnswers() != d.AnswersBefore) {
            d.AnswerWait->stop();
            d.Restart->Start();
            return;
        }
        d.AnswerWaitedMs += d.AnswerWait->interval();
        // A timeout of 5000 ms gives 50 ticks, and the message then reads "within 5 s".
        if (d.AnswerWaitedMs >= d.Setup.SettingsAnswerTimeoutMs) {
            d.AnswerWait->stop();
            EndRestart(QStringLiteral("The service did not confirm the settings within %1 s; it was not restarted.")
                           .arg(d.Setup.SettingsAnswerTimeoutMs / 1000.0));
        }
    });
    if (setup.ServiceRestart) {
        // A copy of the setup's restart. A success reaches EndRestart with an empty error, which
        // it treats as no failure.
        d.Restart = std::make_unique<platform::TServiceRestart>(*setup.ServiceRestart);
        connect(d.Restart.get(), &platform::TServiceRestart::Finished, this,
                [this](bool ok, const QString& error) { EndRestart(ok ? QString() : error); });
    }
}

TOptionsFrm::~TOptionsFrm()
{
    // Undoes the constructor's RegisterForm, and only when a table was given.
    if (m_impl->Setup.Language)
        m_impl->Setup.Language->UnregisterForm(this);
}

// Fills the controls from OptionsValuesOf the copy with Filling set, so the COM and TCP switches
// send nothing meanwhile. Opening then keeps both the values read and what the controls hold after
// filling; these can differ where a control clamps a value.
void TOptionsFrm::Fill()
{
    TImpl& d = *m_impl;
    const TOptionsValues v = OptionsValuesOf(d.Copy(), d.StartWithDesktop);
    d.Filling = true;
    d.Form.Pages->setCurrentIndex(0);
    d.Form.SignalMultiplierSpn->setValue(v.PingTimeMultiplier);
    d.Form.SignalErrorSpn->setValue(v.PingTimeError);
    d.Form.GSMMultiplierSpn->setValue(v.GSMPingTimeMultiplier);
    d.Form.GSMErrorSpn->setValue(v.GSMPingTimeError);
    d.Form.GPRSSignalLastTimeSpn->setValue(v.GPRSLastSignal);
    d.Form.GSMSignalLastTime->setValue(v.GSMLastSignal);
    d.Form.GPRSMessageCountForRestoreSpn->setValue(v.GPRSRecoveryCount);
    d.Form.GSMMessageCountForRestore->setValue(v.GSMRecoveryCount);
    d.Form.HearBitIntervalSpn->setValue(v.COMHearbitSeconds);
    d.Form.ExternalCOMPortStartedChk->setChecked(v.ExternalCOMStarted);
    d.Form.ExternalTCPIPEdt->setText(v.ExternalTCPHost);
    d.Form.ExternalTCPPortEdt->setText(v.ExternalTCPPort);
    d.Form.TCPhearbitIntervalSpn->setValue(v.TCPHearbitSeconds);
    d.Form.ExternalTCPStartedChk->setChecked(v.ExternalTCPStarted);
    d.Form.StartWhenWindowsStartsChk->setChecked(v.StartWithDesktop);
    d.Form.remAllOnStartChk->setChecked(v.RemoveAllObjectsOnStart);
    d.Form.onceChk->setChecked(v.RemoveAllObjectsOnStartOnce);
    d.Form.onceChk->setEnabled(v.RemoveAllObjectsOnStart);
    d.Form.ServerPortSpn->setValue(v.TCPListenerPort);
    d.Form.StartedChk->setChecked(v.TCPListenerStarted);
    d.Form.EnabledChk->setChecked(v.CloseConnections);
    d.Form.ServerPortUDPspn->setValue(v.UDPListenerPort);
    d.Form.StartedCh1->setChecked(v.UDPListenerStarted);
    d.Form.edtPassword->setText(v.DataPassword);
    // A stored type outside 0..1 shows as the nearest item, e.g. 5 shows item 1, and Values then
    // reads 1.
    d.Form.ModemTypeCmb->setCurrentIndex(std::clamp(v.ModemType, 0, 1));
    d.Form.ReceiverNrSpn->setValue(v.ReceiverNr);
    d.Form.LineNrSpn->setValue(v.LineNr);
    d.Form.ObjectNrSpn->setValue(v.ObjectNr);
    for (std::size_t i = 0; i < kOptionsEventCount; ++i) {
        d.Form.CodeEdits[i]->setText(v.EventCodes[i]);
        d.Form.EventChecks[i]->setChecked(v.EventEnabled[i]);
    }
    const auto showSound = [](TSoundControls& c, bool enabled, const QString& file, bool repeat, int interval) {
        c.Enabled->setChecked(enabled);
        c.File->setText(file);
        c.Repeat->setChecked(repeat);
        c.Interval->setValue(interval);
    };
    showSound(d.Form.ComSound, v.Sounds.COMSoundEnabled, v.Sounds.COMSoundFileName, v.Sounds.COMRepeatSound,
              v.Sounds.COMRepeatSoundInterval);
    showSound(d.Form.TcpSound, v.Sounds.TCPSoundEnabled, v.Sounds.TCPSoundFileName, v.Sounds.TCPRepeatSound,
              v.Sounds.TCPRepeatSoundInterval);
    // Needed here because the sound boxes react only to clicks, not to setChecked.
    UpdateSoundControls();
    d.Opening = {v, Values()};
    d.Filling = false;
    // Ticking the modem box starts the modem as a click does, so an open modem is started
    // once more when the dialog opens.
    d.Form.GSMModemStartedChk->setChecked(v.ModemStarted);
}

// Reads every control into the same fields Fill writes. It reflects what the controls show now,
// not the copy.
TOptionsValues TOptionsFrm::Values() const
{
    const TImpl& d = *m_impl;
    TOptionsValues v;
    v.PingTimeMultiplier = d.Form.SignalMultiplierSpn->value();
    v.PingTimeError = d.Form.SignalErrorSpn->value();
    v.GSMPingTimeMultiplier = d.Form.GSMMultiplierSpn->value();
    v.GSMPingTimeError = d.Form.GSMErrorSpn->value();
    v.GPRSLastSignal = d.Form.GPRSSignalLastTimeSpn->value();
    v.GSMLastSignal = d.Form.GSMSignalLastTime->value();
    v.GPRSRecoveryCount = d.Form.GPRSMessageCountForRestoreSpn->value();
    v.GSMRecoveryCount = d.Form.GSMMessageCountForRestore->value();
    v.COMHearbitSeconds = d.Form.HearBitIntervalSpn->value();
    v.ExternalCOMStarted = d.Form.ExternalCOMPortStartedChk->isChecked();
    v.ExternalTCPHost = d.Form.ExternalTCPIPEdt->text();
    v.ExternalTCPPort = d.Form.ExternalTCPPortEdt->text();
    v.TCPHearbitSeconds = d.Form.TCPhearbitIntervalSpn->value();
    v.ExternalTCPStarted = d.Form.ExternalTCPStartedChk->isChecked();
    v.StartWithDesktop = d.Form.StartWhenWindowsStartsChk->isChecked();
    v.RemoveAllObjectsOnStart = d.Form.remAllOnStartChk->isChecked();
    v.RemoveAllObjectsOnStartOnce = d.Form.onceChk->isChecked();
    v.TCPListenerPort = d.Form.ServerPortSpn->value();
    v.TCPListenerStarted = d.Form.StartedChk->isChecked();
    v.CloseConnections = d.Form.EnabledChk->isChecked();
    v.UDPListenerPort = d.Form.ServerPortUDPspn->value();
    v.UDPListenerStarted = d.Form.StartedCh1->isChecked();
    v.DataPassword = d.Form.edtPassword->text();
    v.ModemType = d.Form.ModemTypeCmb->currentIndex();
    v.ModemStarted = d.Form.GSMModemStartedChk->isChecked();
    v.ReceiverNr = d.Form.ReceiverNrSpn->value();
    v.LineNr = d.Form.LineNrSpn->value();
    v.ObjectNr = d.Form.ObjectNrSpn->value();
    for (std::size_t i = 0; i < kOptionsEventCount; ++i) {
        v.EventCodes[i] = d.Form.CodeEdits[i]->text();
        v.EventEnabled[i] = d.Form.EventChecks[i]->isChecked();
    }
    const auto readSound = [](const TSoundControls& c, bool& enabled, QString& file, bool& repeat, int& interval) {
        enabled = c.Enabled->isChecked();
        file = c.File->text();
        repeat = c.Repeat->isChecked();
        interval = c.Interval->value();
    };
    readSound(d.Form.ComSound, v.Sounds.COMSoundEnabled, v.Sounds.COMSoundFileName, v.Sounds.COMRepeatSound,
              v.Sounds.COMRepeatSoundInterval);
    readSound(d.Form.TcpSound, v.Sounds.TCPSoundEnabled, v.Sounds.TCPSoundFileName, v.Sounds.TCPRepeatSound,
              v.Sounds.TCPRepeatSoundInterval);
    return v;
}

// Sends the operator's changes and returns true. Every false return comes before the copy is
// written, so a refusal or Cancel leaves the settings as they were.
bool TOptionsFrm::SendSettings()
{
    TImpl& d = *m_impl;
    const QString caption = d.Text(QStringLiteral("Error"));
    // Without the receiver nothing would arrive; sent after a reconnection but before its
    // settings, the values the operator did not touch would be the engine's old ones.
    if (!SettingsActionAllowed(d.Link(), d.Ui(), this, caption))
        return false;
    const TOptionsValues v = Values();
    // Checked before any merging, so a wrong length sends nothing.
    if (!DataPasswordLengthRight(v.DataPassword)) {
        d.Ui().Message(this, TBoxKind::Error, caption, QStringLiteral("Password length must be 6 characters long!"));
        return false;
    }
    // The operator's changes go over the settings the receiver has now: what another window
    // changed meanwhile, or the receiver brought back from a restart, stays where the
    // operator did not touch it, and where both changed a value the operator chooses.
    const TOptionsValues now = OptionsValuesOf(d.Copy(), d.StartWithDesktop);
    // Judges the changes made since Opening against the copy. It runs again with keepReceivers,
    // because keeping the receiver's values can form a different combination.
    const auto refused = [&](bool keepReceivers) {
        const std::optional<QString> refusal = RefusalOfChangedOptions(d.Opening, v, d.Copy(), keepReceivers);
        if (refusal)
            d.Ui().Message(this, TBoxKind::Error, caption, AsSentence(*refusal));
        return refusal.has_value();
    };
    if (refused(false))
        return false;
    bool keepReceivers = false;
    // Conflicts are fields that both the operator and the receiver changed since Opening. Yes
    // takes the operator's values, No keeps the receiver's, and Cancel or closing the question
    // sends nothing.
    if (const auto conflicts = OptionsConflicts(TOptionsFieldGroup::SentByOk, d.Opening, v, now); !conflicts.empty()) {
        switch (d.Ui().Question(this, windowTitle(), OptionsConflictQuestion(conflicts, true),
                                TQuestionButtons::YesNoCancel)) {
        case TAnswer::Yes: break;
        case TAnswer::No: keepReceivers = true; break;
        default: return false;
        }
        // The link may have dropped while the question was up; settings that came meanwhile
        // are judged again.
        if (!SettingsActionAllowed(d.Link(), d.Ui(), this, caption))
            return false;
        // If settings arrived while the question was open, the whole send starts over against
        // them, asking again if conflicts remain.
        if (OptionsValuesOf(d.Copy(), d.StartWithDesktop) != now)
            return SendSettings();
        if (keepReceivers && refused(true))
            return false;
    }
    TWindowLink& link = d.Link();
    // Settings() is the same copy d.Copy() returns, so the merge replaces it before anything is
    // sent.
    link.Settings() = SettingsOfChangedOptions(d.Opening, v, d.Copy(), keepReceivers);
    const auto& ids = d.Copy().Settings.Identifiers;
    // The identifiers are read back from the merged copy, so with keepReceivers they are the
    // receiver's where it changed them.
    link.SendSetIdentifiers(ids.ReceiverNr, ids.LineNr, ids.ObjectNr);
    d.StartWithDesktop = v.StartWithDesktop;
    link.SendSetSettings();
    link.SendSetSounds();
    // Both counts are taken before the request below, so the restart wait sees this request's
    // answer and notices a drop that happens after it.
    d.AnswersBefore = link.AllSettingsAnswers();
    d.LossesBefore = link.LinkLosses();
    link.SendGetAllSettings();
    // Opening moves to what was just sent, so a later OK or ApplyListeners counts only changes
    // made after this send.
    OptionsSent(d.Opening, v, OptionsValuesOf(d.Copy(), d.StartWithDesktop));
    return true;
}

void TOptionsFrm::OkBtnClick()
{
    // OK does nothing while a restart runs; the button is also disabled then.
    if (Restarting())
        return;
    if (SendSettings())
        accept();
}

// Cancel, Escape and closing the window all pass through done, so none of them can end the dialog
// mid-restart.
void TOptionsFrm::done(int result)
{
    // A restart under way ends first: the service must not be left stopped.
    if (Restarting())
        return;
    QDialog::done(result);
}

bool TOptionsFrm::Restarting() const
{
    return m_impl->RestartRunning;
}

void TOptionsFrm::restartServiceBtnClick()
{
    TImpl& d = *m_impl;
    // Needs a restart object from the setup, and ignores a second click while one runs.
    if (!d.Restart || d.RestartRunning)
        return;
    d.Form.restartServiceBtn->setEnabled(false);
    // The button comes back when the settings were not sent, since no restart follows.
    if (!SendSettings()) {
        d.Form.restartServiceBtn->setEnabled(true);
        return;
    }
    // The service restarts only once it has answered the settings just sent, so none of
    // them is lost in the restart.
    d.RestartRunning = true;
    d.Form.OkBtn->setEnabled(false);
    d.Form.CancelBtn->setEnabled(false);
    d.AnswerWaitedMs = 0;
    // Started only after RestartRunning is set, so done already refuses to close while the timer
    // waits.
    d.AnswerWait->start();
}

// An empty error means the restart succeeded. Either way the buttons come back and RestartFinished
// is emitted.
void TOptionsFrm::EndRestart(const QString& error)
{
    TImpl& d = *m_impl;
    d.RestartRunning = false;
    d.Form.OkBtn->setEnabled(true);
    d.Form.CancelBtn->setEnabled(true);
    d.Form.restartServiceBtn->setEnabled(true);
    if (!error.isEmpty()) {
        d.Ui().Message(this, TBoxKind::Error, d.Text(QStringLiteral("Error")), error);
    } else if (d.Form.onceChk->isChecked() && d.Form.onceChk->isEnabled()) {
        // Objects were removed once at this start: the option is spent.
        d.Form.remAllOnStartChk->setChecked(false);
        // Opening is changed too, so the unticked box does not count as the operator's change when
        // settings go out later.
        d.Opening.Shown.RemoveAllObjectsOnStart = false;
        d.Form.onceChk->setEnabled(false);
        d.Form.restartServiceBtn->hide();
    }
    emit RestartFinished(error);
}

// Once the link allows it, the three password boxes are cleared on every path, error and No
// included; a refusal by the link leaves them as typed.
void TOptionsFrm::ChangeBtnClick()
{
    TImpl& d = *m_impl;
    // "Password changed!" would be untrue while the receiver cannot take the change.
    if (!SettingsActionAllowed(d.Link(), d.Ui(), this, d.Text(QStringLiteral("Error"))))
        return;
    const TPasswordChangePlan plan =
        PlanPasswordChange(d.Copy().Settings.General.OptPassword, d.Form.edtOldPassword->text(),
                           d.Form.edtNewPassword->text(), d.Form.edtRepeatNewPassword->text());
    if (!plan.Error.isEmpty()) {
        d.Ui().Message(this, TBoxKind::Error, d.Text(QStringLiteral("Error")), plan.Error);
    } else if (d.Ui().Question(this, plan.QuestionCaption, plan.Question) == TAnswer::Yes) {
        d.Link().SendSetOptionsPassword(plan.NewPassword);
        d.Ui().Message(this, TBoxKind::Information, windowTitle(), plan.Done);
    }
    d.Form.edtOldPassword->clear();
    d.Form.edtNewPassword->clear();
    d.Form.edtRepeatNewPassword->clear();
}

void TOptionsFrm::ShowModemStatus()
{
    TImpl& d = *m_impl;
    // Above 0 the modem shows online, and exactly 2 also the GSM. So 1 gives Online/Offline, 2
    // Online/Online, and 0 or less Offline twice.
    const int status = d.Copy().ModemStatus;
    d.Form.ModemStatusLb1->setText(d.Text(status > 0 ? QStringLiteral("Online") : QStringLiteral("Offline")));
    d.Form.GSMStatusLb1->setText(d.Text(status == 2 ? QStringLiteral("Online") : QStringLiteral("Offline")));
}

// Ignored while Fill runs. Otherwise the copy changes at once and the open or close is sent,
// whether or not the engine is reachable.
void TOptionsFrm::SwitchExternalCOM(bool on)
{
    TImpl& d = *m_impl;
    if (d.Filling)
        return;
    TGuiSettings& copy = d.Copy();
    const bool reaches = d.Link().ReachesEngine();
    if (on) {
        copy.Settings.ExternalCOM.Started = true;
        // The COM sound is armed only when the engine can be reached at the moment of opening.
        copy.ComSoundArmed = reaches;
        d.Link().SendExternalCOMPortOpen();
    } else {
        copy.Settings.ExternalCOM.Started = false;
        d.Link().SendExternalCOMPortClose();
    }
}

void TOptionsFrm::SwitchExternalTCP(bool on)
{
    TImpl& d = *m_impl;
    if (d.Filling)
        return;
    const QString host = d.Form.ExternalTCPIPEdt->text();
    const QString portText = d.Form.ExternalTCPPortEdt->text();
    if (on) {
        // The peer must be one the link line can carry and the forwarding can reach.
        bool ok = false;
        // A port text such as "abc" fails the conversion and gets the "must be set" refusal, as an
        // empty host does.
        const int port = portText.toInt(&ok);
        const std::optional<QString> refusal = host.isEmpty() || !ok
                                                   ? QStringLiteral("the external TCP host and port must be set")
                                                   : link::RefusalOfForwardingPeer(host, port, true);
        if (refusal || !d.Link().ReachesEngine()) {
            QString text = QStringLiteral("Unable to connect external TCP!");
            if (refusal)
                text += QLatin1Char('\n') + AsSentence(*refusal);
            d.Ui().Message(this, TBoxKind::Error, d.Text(QStringLiteral("Error")), text);
            // Unticked under a signal blocker, so no disconnect is sent for a connection never
            // made.
            const QSignalBlocker quiet(d.Form.ExternalTCPStartedChk);
            d.Form.ExternalTCPStartedChk->setChecked(false);
            return;
        }
        d.Copy().Settings.ExternalTCP.Started = true;
        d.Link().SendExternalTCPClientConnect(host, port);
    } else {
        d.Copy().Settings.ExternalTCP.Started = false;
        // The stop must not be refused: a mistyped peer is one the forwarding never had.
        const bool typed = !link::RefusalOfForwardingPeer(host, portText.toInt(), false);
        const link::TExternalTCPSettings& peer = d.Copy().Settings.ExternalTCP;
        d.Link().SendExternalTCPClientDisconnect(typed ? host : peer.Host, typed ? portText.toInt() : peer.Port);
    }
}

// Has no Filling check, so Fill's ticking of the modem box runs it too. The modem type goes into
// the copy at once, and the device states are sent after each start or stop.
void TOptionsFrm::SwitchModem()
{
    TImpl& d = *m_impl;
    TGuiSettings& copy = d.Copy();
    const int type = d.Form.ModemTypeCmb->currentIndex();
    copy.Settings.General.ModemType = type;
    if (d.Form.GSMModemStartedChk->isChecked())
        d.Link().SendStartGSMModem(type);
    else
        d.Link().SendStopGSMModem(type);
    d.Link().SendSetDeviceStates();
}

void TOptionsFrm::BrowseSoundFile(bool com)
{
    TImpl& d = *m_impl;
    TFileDialogRequest request;
    request.Caption = QStringLiteral("Open sound file");
    request.Filter = QStringLiteral("Sounds (*.wav)");
    // The folder is proposed only when it exists; otherwise the file dialog picks its own.
    if (QFileInfo(d.Setup.SoundsFolder).isDir())
        request.Folder = d.Setup.SoundsFolder;
    request.MustExist = true;
    const QString chosen = d.Ui().OpenFileName(this, request);
    if (chosen.isEmpty())
        return;
    // The receiver plays a sound by its plain name from its Sounds folder: a file elsewhere
    // would never play.
    const QString name = QFileInfo(chosen).fileName();
    const QString plays = d.Setup.SoundFile ? d.Setup.SoundFile(name) : QString();
    // The choice is accepted only when the receiver's path for the plain name resolves to the same
    // file. Example: a.wav chosen from another folder resolves differently from the Sounds
    // folder's a.wav and is refused.
    if (plays.isEmpty() || QFileInfo(plays).canonicalFilePath() != QFileInfo(chosen).canonicalFilePath()) {
        d.Ui().Message(this, TBoxKind::Error, d.Text(QStringLiteral("Error")),
                       QStringLiteral("%1 is not in the receiver's Sounds folder (%2); put the sound file there first.")
                           .arg(chosen, QDir::toNativeSeparators(d.Setup.SoundsFolder)));
        return;
    }
    (com ? d.Form.ComSound : d.Form.TcpSound).File->setText(name);
}

// Each sound group is enabled by its own box, independently of the other.
void TOptionsFrm::UpdateSoundControls()
{
    TImpl& d = *m_impl;
    for (TSoundControls* c : {&d.Form.ComSound, &d.Form.TcpSound}) {
        const bool on = c->Enabled->isChecked();
        c->File->setEnabled(on);
        c->Browse->setEnabled(on);
        c->Repeat->setEnabled(on);
        c->Interval->setEnabled(on);
    }
}

// Called only after an accepted close. It works out the listener choices on copies and stores and
// sends them only once the link allows it. Returns true only when a port changed, not for a
// Started change.
bool TOptionsFrm::ApplyListeners()
{
    TImpl& d = *m_impl;
    TWindowLink& link = d.Link();
    link::TSettings& s = d.Copy().Settings;
    // Only what the operator changed is applied, over what the receiver has now. The copy
    // keeps what the receiver has when it cannot take a change now, so the choices are worked
    // out on copies of the listeners and stored only once the change is allowed.
    const TOptionsValues shown = Values();
    const TOptionsValues now = OptionsValuesOf(d.Copy(), d.StartWithDesktop);
    TTCPConnectionInfo tcpInfo;
    TTCPConnectionInfo udpInfo;
    TListenerChange tcp;
    TListenerChange udp;
    const auto choose = [&](bool keepReceivers) {
        const TOptionsValues merged = MergeOptions(TOptionsFieldGroup::Listeners, d.Opening, shown, now, keepReceivers);
        tcpInfo = s.TCPInfo;
        udpInfo = s.UDPInfo;
        tcp = ApplyListenerChoice(tcpInfo, merged.TCPListenerPort, merged.TCPListenerStarted);
        udp = ApplyListenerChoice(udpInfo, merged.UDPListenerPort, merged.UDPListenerStarted);
    };
    choose(false);
    // With nothing to apply it returns before the link check, so no refusal box appears.
    if (!tcp.Apply && !udp.Apply)
        return false;
    // Boxes go to the parent because the dialog is already closed.
    if (!SettingsActionAllowed(link, d.Ui(), parentWidget(), d.Text(QStringLiteral("Error"))))
        return false;
    // Here any answer but Yes keeps the receiver's values; there is no Cancel.
    if (const auto conflicts = OptionsConflicts(TOptionsFieldGroup::Listeners, d.Opening, shown, now);
        !conflicts.empty() &&
        d.Ui().Question(parentWidget(), windowTitle(), OptionsConflictQuestion(conflicts, false)) != TAnswer::Yes)
        choose(true);
    s.TCPInfo = tcpInfo;
    s.UDPInfo = udpInfo;
    if (tcp.Apply)
        link.SendTCPListeners(s.TCPInfo);
    if (udp.Apply)
        link.SendUDPListeners(s.UDPInfo);
    return tcp.PortChanged || udp.PortChanged;
}

// Runs after Cancel too. It writes StartWithDesktop, which changes only when SendSettings sends,
// so Cancel writes back the state read at construction.
void TOptionsFrm::FormDestroy()
{
    TImpl& d = *m_impl;
    if (d.Setup.AutostartExecutable.isEmpty())
        return;
    QString error;
    if (!platform::SetAutostart(d.StartWithDesktop, d.Setup.AutostartExecutable, d.Setup.AutostartArguments, &error,
                                d.Setup.AutostartEntry))
        d.Ui().Message(parentWidget(), TBoxKind::Error, d.Text(QStringLiteral("Error")), error);
}

bool SettingsActionAllowed(const TWindowLink& link, IUiServices& ui, QWidget* parent, const QString& caption)
{
    const std::optional<QString> refusal = RefusalOfSettingsAction(link);
    if (!refusal)
        return true;
    // Information while the engine is reachable, Error while it is not.
    ui.Message(parent, link.ReachesEngine() ? TBoxKind::Information : TBoxKind::Error, caption, *refusal);
    return false;
}

// The modem status is requested before Fill so an answer can arrive by the first poll tick. Only
// an accepted close applies the listeners, and FormDestroy runs on every close.
bool ShowOptions(const TOptionsSetup& setup, QWidget* parent)
{
    TOptionsFrm dialog(setup, parent);
    setup.Link->SendGetMovrentModemStatus();
    dialog.Fill();
    // Cancel changes nothing, the device listeners included.
    const bool accepted = dialog.exec() == QDialog::Accepted;
    const bool changed = accepted && dialog.ApplyListeners();
    dialog.FormDestroy();
    return changed;
}

} // namespace tarvo::receiver
