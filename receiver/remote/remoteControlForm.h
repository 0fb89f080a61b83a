// Unit remoteControlForm: the remote-control window TremoteControlFrm, through which the
// operator works on one device with "RCTRL;" lines, and TRemoteControl, the long-lived
// object of the main window that opens it (IRemoteControl) and carries its lines.
//
// Opened --"IS_CONNECTED" YES--> information available --information answer--> status and
// clock available --status answer--> zones and outputs available; "NO" takes all back.
// A request waits for its answer under the operation time-out (reported on the eleventh
// tick of a second).
//
// Window thread only, except TRemoteControl::PostRemoteReply, which any thread may call:
// it queues the line to TRemoteControl on the window thread, which hands it to the window
// open then, or drops it when none is.
#pragma once

#include "receiver/Conversations.h"
#include "receiver/LinkTypes.h"
#include "receiver/remote/CommandHandler.h"
#include "receiver/remote/RemoteControlCore.h"
#include "receiver/remote/remoteControlFormUi.h"

#include <QDateTime>
#include <QDialog>
#include <QObject>
#include <QPointer>

#include <functional>
#include <string>

class QPushButton;
class QTimer;
class QWidget;

namespace tarvo::receiver {

class IUiServices;

// What the window needs of the program.
struct TRemoteControlEnvironment {
    TLanguage* Language = nullptr; // may be null: keys stand for their texts
    IUiServices* Ui = nullptr;     // the conversion errors of answers
    std::function<QDateTime()> Now = [] { return QDateTime::currentDateTime(); }; // the PC's clock
    int TimerInterval = 1000;      // ms of every timer; tests make it long and tick by hand
};

class TremoteControlFrm : public QDialog {
    Q_OBJECT

public:
    using TSendCallback = std::function<void(const QString& line)>;

    TremoteControlFrm(int objectNumber, const QString& deviceName, TSendCallback sendCallback,
                      TRemoteControlEnvironment environment, QWidget* parent = nullptr);
    ~TremoteControlFrm() override;

    int ObjectNr() const { return m_objectNr; }
    // Starts the presence poll; ShowRemoteControl calls it before showing the window.
    void StartPresencePoll();

    // One "RCTRL;" line for this window.
    void DispatchReply(const QString& line);
    void SendCommand(const QString& command);

    // The timers' ticks and the buttons' actions, callable by tests.
    void is_onlineTmrTimer();
    void operationTimeoutTmrTimer();
    void currentTimeTmrTimer();
    void currentDeviceTimeTmrTimer();
    void currentTarvoTimeTmrTimer();
    void deviceInfoBt1Click();
    void deviceStatusBtnClick();
    void configZoneBypassBtnClick();
    void configOutputStatusBtnClick();
    void setTimeBtnClick();
    void resetModuleBtnClick();
    void saveZoneBypassBtnClick();
    void saveOutputStatusBtnClick();
    void timeSetToPcBtnClick();
    void timeToTarvoBtnClick();
    void SetTimeBt1Click();

    // The in-memory tables as they stand.
    const std::vector<TZoneRow>& ZoneTable() const { return m_zoneTable; }
    const std::vector<TOutputRow>& OutputTable() const { return m_outputTable; }
    const TRemoteMarks& Marks() const { return m_marks; }
    bool OperationPending() const { return m_operation.Pending(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QString Text(const QString& key) const;
    // What the controls of BuildRemoteControlForm do, and the window's timers.
    void BindControls();
    void BindTimers();
    QTimer* NewTimer(const QString& name, void (TremoteControlFrm::*tick)());

    // Reply handlers.
    void OnIsConnected(const QString& text);
    void OnDeviceInfo(const QString& text);
    void OnDeviceStatus(const QString& text);
    void OnSetTime(const QString& text);
    void OnSerialNumber(const QString& text);
    void OnReceiverTime(const QString& text);
    void OnModuleError(const QString& key);
    // An answer that cannot be read: its handling ends, and the operator is told.
    void AnswerError(const QString& command, const QString& error);

    void SelectButton(TRemotePage page);
    TRemotePage DownPage() const;
    void ApplyEnables(bool online);
    void StartOperationTimer();
    void StopOperationTimer();
    void ShowLoading(QPushButton* button);
    void HideLoading();
    void ShowPage(QWidget* page);
    void FillZoneGrids();
    void FillOutputGrids();
    void ZoneBypassEdited(int row);
    void OutputStatusEdited(int row);
    void UpdateChosenTimeControls();
    void SendClockCommand(const QString& command);

    TSendCallback m_sendCallback;
    TRemoteControlEnvironment m_env;
    int m_objectNr;
    int m_zoneCount = 0;
    int m_outputCount = 0;
    QDateTime m_deviceTime;
    QDateTime m_receiverTime;
    TCommandHandler m_replyHandler;
    TOperationTimeout m_operation;
    TRemoteMarks m_marks;
    bool m_online = false;
    // Clock commands sent and not yet answered: the device's clock answer is answered
    // once per command, so the exchange cannot go on by itself.
    int m_clockAnswersDue = 0;
    bool m_filling = false; // the grids are being filled, not edited
    bool m_customDateSet = false;
    std::vector<TZoneRow> m_zoneTable;
    std::vector<TOutputRow> m_outputTable;

    TRemoteControlForm m_form;

    // Timers.
    QTimer* m_is_onlineTmr = nullptr;
    QTimer* m_currentTimeTmr = nullptr;
    QTimer* m_currentDeviceTimeTmr = nullptr;
    QTimer* m_currentTarvoTimeTmr = nullptr;
    QTimer* m_operationTimeoutTmr = nullptr;
};

// The main window's remote control: opens the window (one at a time), hands its lines to
// the codec and the codec's replies to it. Lives as long as the main window, on its thread.
class TRemoteControl final : public QObject, public IRemoteControl {
    Q_OBJECT

public:
    struct TServices {
        TRemoteControlEnvironment Environment;
        QWidget* Parent = nullptr;
        // TDataExchange.SendZSnd of the window end.
        std::function<void(const QString& objectNumber, const TByteArray& frame)> SendZSnd;
        // The frames' key: RemoteKey of the window's copy of the receiver password.
        std::function<std::string()> Key;
    };

    explicit TRemoteControl(TServices services, QObject* parent = nullptr);
    ~TRemoteControl() override;

    // The window's send callback: TConversations::RemoteControlSendCallback, which answers
    // "IS_CONNECTED" and hands every other line back to SendRemoteCommand.
    void SetSendCallback(TremoteControlFrm::TSendCallback callback) { m_sendCallback = std::move(callback); }

    // Creates the window, shows it modally and frees it.
    void ShowRemoteControl(int objectNumber, const QString& deviceName) override;
    bool Exists() const override { return m_window != nullptr; }
    void ParseRemoteReply(const QString& objectText, const TByteArray& bytes) override;
    // Any thread.
    void PostRemoteReply(const QString& line) override;
    void SendRemoteCommand(const QString& line) override;

    // The window while it is open, else null.
    TremoteControlFrm* Window() const { return m_window; }
    // Creates the window without showing it; ShowRemoteControl and tests use it. The
    // window is this object's until it is destroyed.
    TremoteControlFrm* CreateWindow(int objectNumber, const QString& deviceName);

private:
    void Deliver(const QString& line);

    TServices m_services;
    TremoteControlFrm::TSendCallback m_sendCallback;
    QPointer<TremoteControlFrm> m_window;
    bool m_keyMissingSaid = false; // the window was told that commands need the settings first
};

} // namespace tarvo::receiver
