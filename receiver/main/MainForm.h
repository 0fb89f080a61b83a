// The controls of the receiver's main window (TMainFrm), built in code with the system's
// component names as object names: the language table translates them by those names
// and tests find them by them. Layout only: what the controls do is bound by the window.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QStringList>

#include <array>

class QAction;
class QCheckBox;
class QGroupBox;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QSplitter;
class QSystemTrayIcon;
class QTableView;
class QWidget;

namespace tarvo::receiver {

// A status panel: as wide as the widest of the texts it is to fit and the text it shows,
// so that the panels keep their places as their texts change and, with room for each,
// none is cut; where even two rows of panels leave it too little room, it gives up room and
// shows as much of its text as fits, ending in "…", with the whole text in its tool tip.
// Assistive technology always reads the whole text.
class TStatusPanelLabel final : public QLabel {
public:
    explicit TStatusPanelLabel(const QString& text) : QLabel(text) {}

    void SetTextsToFit(QStringList texts);
    // What the tool tip adds to the text: the receiver's words for the state the panel
    // shows (the device listeners' ports and addresses, say); shown as plain text.
    void SetExplanation(const QString& explanation);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QRect TextRoom() const;
    // The width of what surrounds the text: frame, contents margins and the label's margin.
    int Chrome() const;

    QStringList m_textsToFit;
    QString m_explanation;
};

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
    // COM buffer, events in the TCP buffer; side by side where the window is wide enough,
    // else in two rows.
    std::array<TStatusPanelLabel*, 6> StatusPanels{};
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
