// The controls of the options dialog (TOptionsFrm), built in code with the system's component
// names as object names: the language table translates them by those names and tests find
// them by them. Layout only: what the controls do, the language and the dialog's final size
// are bound by the dialog (Options.cpp).
#pragma once

#include "receiver/options/OptionsCore.h"

#include <QSize>

#include <array>

class QCheckBox;
class QComboBox;
class QDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;

namespace tarvo::receiver {

struct TOptionsForm {
    // The controls of one alarm sound.
    struct TSoundControls {
        QCheckBox* Enabled = nullptr;
        QLineEdit* File = nullptr;
        QPushButton* Browse = nullptr;
        QCheckBox* Repeat = nullptr;
        QSpinBox* Interval = nullptr;
    };

    QTabWidget* Pages = nullptr; // "PageControl"
    // General.
    QSpinBox* SignalMultiplierSpn = nullptr;
    QSpinBox* SignalErrorSpn = nullptr;
    QSpinBox* GSMMultiplierSpn = nullptr;
    QSpinBox* GSMErrorSpn = nullptr;
    QSpinBox* GPRSSignalLastTimeSpn = nullptr;
    QSpinBox* GSMSignalLastTime = nullptr;
    QSpinBox* GPRSMessageCountForRestoreSpn = nullptr;
    QSpinBox* GSMMessageCountForRestore = nullptr;
    QPushButton* ExternalCOMSetupBtn = nullptr;
    QSpinBox* HearBitIntervalSpn = nullptr;
    QCheckBox* ExternalCOMPortStartedChk = nullptr;
    QLineEdit* ExternalTCPIPEdt = nullptr;
    QLineEdit* ExternalTCPPortEdt = nullptr;
    QSpinBox* TCPhearbitIntervalSpn = nullptr;
    QCheckBox* ExternalTCPStartedChk = nullptr;
    QPushButton* ComTCPClearBuffBtn = nullptr;
    QGroupBox* StartUpGrp = nullptr;
    QCheckBox* StartWhenWindowsStartsChk = nullptr;
    QPushButton* RemAllObjectsBtn = nullptr;
    QCheckBox* remAllOnStartChk = nullptr;
    QCheckBox* onceChk = nullptr;
    QPushButton* restartServiceBtn = nullptr;
    // Connections.
    QSpinBox* ServerPortSpn = nullptr;
    QCheckBox* StartedChk = nullptr;
    QCheckBox* EnabledChk = nullptr;
    QSpinBox* ServerPortUDPspn = nullptr;
    QCheckBox* StartedCh1 = nullptr;
    QLineEdit* edtPassword = nullptr;
    QComboBox* ModemTypeCmb = nullptr;
    QPushButton* GSMModemSetupBtn = nullptr;
    QCheckBox* GSMModemStartedChk = nullptr;
    QLabel* ModemStatusLb1 = nullptr;
    QLabel* GSMStatusLb1 = nullptr;
    // Receiver.
    QSpinBox* ReceiverNrSpn = nullptr;
    QSpinBox* LineNrSpn = nullptr;
    QSpinBox* ObjectNrSpn = nullptr;
    // Internal events, in the order of TInternalEvent.
    std::array<QLineEdit*, kOptionsEventCount> CodeEdits{};
    std::array<QCheckBox*, kOptionsEventCount> EventChecks{};
    // Sounds.
    TSoundControls ComSound;
    TSoundControls TcpSound;
    // Password.
    QLineEdit* edtOldPassword = nullptr;
    QLineEdit* edtNewPassword = nullptr;
    QLineEdit* edtRepeatNewPassword = nullptr;
    QPushButton* ChangeBtn = nullptr;
    // The buttons, in a frame without a caption.
    QGroupBox* NoLangGrp = nullptr;
    QPushButton* OkBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
};

// The dialog's design size; the dialog takes more when its translated captions need it.
inline constexpr QSize kOptionsFrmDesignSize(422, 563);

// Builds the pages, in their order, and the buttons into `dialog` (named "OptionsFrm",
// caption "Options").
TOptionsForm BuildOptionsForm(QDialog& dialog);

} // namespace tarvo::receiver
