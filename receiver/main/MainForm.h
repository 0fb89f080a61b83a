// The controls of the receiver's main window (TMainFrm), built in code with the system's
// component names as object names: the language table translates them by those names
// and tests find them by them. Layout only: what the controls do is bound by the window.
#pragma once

#include <QMainWindow>

#include <array>

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QSplitter;
class QSystemTrayIcon;
class QTableView;
class QWidget;

namespace tarvo::receiver {

struct TMainForm {
    // Refresh control and options.
    QGroupBox* RefreshControlGrb = nullptr;
    QCheckBox* RefreshOnTimerChk = nullptr;
    QSpinBox* RefreshTimerIntervalSpn = nullptr;
    QLabel* SecondsLbl = nullptr;
    QPushButton* RefreshBtn = nullptr;
    QPushButton* OptionsBtn = nullptr;
    // Object state summary: captions (their texts are the summary keys) and counts.
    QGroupBox* ObjectStateSummaryGrb = nullptr;
    QLabel* SummaryWaitingGRPSLbl = nullptr;
    QLabel* SummaryWaintingSMSLbl = nullptr;
    QLabel* SummaryLostLbl = nullptr;
    QLabel* WaitingGPRSCountLbl = nullptr;
    QLabel* WaitingSMSCountLbl = nullptr;
    QLabel* LostCountLbl = nullptr;
    // Objects control and the grid.
    QGroupBox* ObjectsControlGrb = nullptr;
    QPushButton* RemoveObjectBtn = nullptr;
    QPushButton* Button1btn = nullptr; // "Delete all(test)": never shown
    QTableView* ObjectGrd = nullptr;
    QMenu* ObjectListPopupMenu = nullptr;
    QAction* configPmi = nullptr;
    QAction* inOutConfigPmi = nullptr;
    QAction* remoteControlMmi = nullptr;
    QAction* GPRSProgrammerPmi = nullptr;
    // Events and the debug panel below the splitter.
    QSplitter* MainSplitter = nullptr;
    QWidget* EventsPnl = nullptr;
    QCheckBox* ShowEventsChk = nullptr;
    QCheckBox* ShowPingChk = nullptr;
    QPlainTextEdit* EventsMmo = nullptr;
    QMenu* EventsPopupMenu = nullptr;
    QAction* ClearEventsPMI = nullptr;
    QWidget* DebugPnl = nullptr;
    QLabel* InfoPanelLab = nullptr;
    QPlainTextEdit* DebugMem = nullptr;
    // Status bar panels 0-5: GPRS, GSM modem, external COM, external TCP, events in the
    // COM buffer, events in the TCP buffer.
    std::array<QLabel*, 6> StatusPanels{};
    // Main menu.
    QMenu* FileMmi = nullptr;
    QAction* ExitMmi = nullptr;
    QMenu* SettingsMmi = nullptr;
    QAction* ImportSettingsMmi = nullptr;
    QAction* ExportSettingsMmi = nullptr;
    QAction* LanguageMmi = nullptr;
    QAction* ShowInfoPanelMmi = nullptr;
    QAction* AboutMmi = nullptr;
    // Tray icon and its menu.
    QSystemTrayIcon* TrayIcon = nullptr;
    QMenu* TrayIconPopupMenu = nullptr;
    QAction* ShowTarvoMnu = nullptr;
    QAction* ExitTarvoMnu = nullptr;
};

// Builds the controls into `window` (named "MainFrm", caption "Tarvo").
TMainForm BuildMainForm(QMainWindow& window);

} // namespace tarvo::receiver
