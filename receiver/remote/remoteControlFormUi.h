// The controls of the remote-control window (TremoteControlFrm), built in code with the
// system's component names as object names: the language table translates them by those
// names and tests find them by them. Layout only: what the controls do, the timers and the
// texts of the object and its answers are bound by the window (remoteControlForm.cpp).
#pragma once

#include <QString>

#include <array>
#include <functional>

class QCheckBox;
class QDateEdit;
class QDialog;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTableWidget;
class QTimeEdit;
class QWidget;

namespace tarvo::receiver {

struct TRemoteControlForm {
    // Left column: the page buttons (checkable, disabled until the device has answered
    // enough), the loading animation a pending button shows, the operation status.
    QPushButton* deviceInfoBt1 = nullptr;
    QPushButton* deviceStatusBtn = nullptr;
    QPushButton* configZoneBypassBtn = nullptr;
    QPushButton* configOutputStatusBtn = nullptr;
    QPushButton* setTimeBtn = nullptr;
    QProgressBar* loadingImg = nullptr;
    QLabel* operationStatusLab = nullptr;
    // Header.
    QLabel* objectIDLab = nullptr;
    QLabel* deviceNameLab = nullptr;
    QLabel* objectOnlineLab = nullptr;
    QLabel* serialNumLab = nullptr;
    // The pages, in their order in pagesTbs.
    QStackedWidget* pagesTbs = nullptr;
    QWidget* emptySht = nullptr;
    QWidget* deviceInfoSht = nullptr;
    QWidget* deviceStatusSht = nullptr;
    QWidget* configZonesSht = nullptr;
    QWidget* setTimeSht = nullptr;
    QWidget* configOutputStatusSht = nullptr;
    // Information page.
    QLineEdit* zoneCountEdt = nullptr;
    QLineEdit* outputCountEdt = nullptr;
    QLineEdit* imeiEdt = nullptr;
    QLineEdit* firmwareEdt = nullptr;
    QLineEdit* bootVerEdt = nullptr;
    QPushButton* resetModuleBtn = nullptr;
    // Status page.
    QWidget* noLangLeftZonePnl = nullptr;
    QTableWidget* zoneGrd = nullptr;
    QTableWidget* outputGrd = nullptr;
    QLineEdit* batteryStatusEdt = nullptr;
    QLineEdit* powerStatusEdt = nullptr;
    QLineEdit* systemStatusEdt = nullptr;
    QLineEdit* signalLevelEdt = nullptr;
    QProgressBar* signalPb = nullptr; // inside signalLevelEdt, beside its text
    QCheckBox* hasStayZoneChk = nullptr;
    QCheckBox* hasDelayZoneChk = nullptr;
    QCheckBox* remoteArmEnabledChk = nullptr;
    std::array<QLineEdit*, 4> pgmEdt{};
    QLineEdit* systemDateEdt = nullptr;
    // Zone and output pages.
    QTableWidget* zoneBypassGrd = nullptr;
    QPushButton* saveZoneBypassBtn = nullptr;
    QTableWidget* outputStatusGrd = nullptr;
    QPushButton* saveOutputStatusBtn = nullptr;
    // Clock page.
    QLabel* currentPCtimeLab = nullptr;
    QLabel* currentDeviceTimeLab = nullptr;
    QLabel* currentTarvoTimeLab = nullptr;
    QPushButton* timeSetToPcBtn = nullptr;
    QPushButton* timeToTarvoBtn = nullptr;
    QCheckBox* useChk = nullptr;
    QCheckBox* useCh1 = nullptr;
    QDateEdit* customDateEdt = nullptr;
    QTimeEdit* customTimeEdt = nullptr;
    QPushButton* SetTimeBt1 = nullptr;
};

// Builds the controls into `dialog` (named "remoteControlFrm", caption "Remote control") at
// its design size, the empty page shown. `text` gives a language key's text: the output
// page's state column and the PGM captions are built from keys.
TRemoteControlForm BuildRemoteControlForm(QDialog& dialog, const std::function<QString(const QString&)>& text);

} // namespace tarvo::receiver
