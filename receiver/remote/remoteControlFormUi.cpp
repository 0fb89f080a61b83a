/*
 * Builds the widgets of the remote-control dialog and returns pointers to them in a
 * TRemoteControlForm. The left column holds the page buttons, a busy bar and a status label. The
 * right side holds a header of labels and a stack of six pages. Every widget is created with the
 * dialog or one of its pages as parent, so the dialog owns them all and the returned pointers stay
 * valid only while the dialog exists. Most captions are fixed English text; only the
 * programmable-output captions and one column header go through the caller's text function.
 */
#include "receiver/remote/remoteControlFormUi.h"

#include "platform/FormNames.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace tarvo::receiver {

namespace {

using platform::Named;

// A label showing its text as plain text; a label the form changes later gets its name.
QLabel* PlainLabel(const QString& text, QWidget* parent, const char* name = "")
{
    auto* label = Named<QLabel>(name, text, parent);
    // Plain text keeps a caption that holds tags or entities from being taken as rich text, which
    // Qt's default automatic detection could do.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLineEdit* ReadOnlyEdit(const char* name, QWidget* parent)
{
    auto* edit = Named<QLineEdit>(name, parent);
    edit->setReadOnly(true);
    return edit;
}

QTableWidget* Grid(const char* name, const QStringList& columns, QWidget* parent)
{
    // Grids start with no rows and take their column count from the header list; rows are added
    // later.
    auto* grid = Named<QTableWidget>(name, 0, static_cast<int>(columns.size()), parent);
    grid->setHorizontalHeaderLabels(columns);
    grid->verticalHeader()->hide();
    grid->horizontalHeader()->setStretchLastSection(true);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    // With no edit triggers, double-clicking or typing cannot open an editor in a cell.
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return grid;
}

// A check box the device sets and the operator only reads.
QCheckBox* ReadOnlyCheck(const char* name, const QString& text, QWidget* parent)
{
    auto* check = Named<QCheckBox>(name, text, parent);
    // Letting mouse events pass through and refusing focus means neither a click nor the space key
    // can toggle the box, so it shows only what the code sets.
    check->setAttribute(Qt::WA_TransparentForMouseEvents);
    check->setFocusPolicy(Qt::NoFocus);
    return check;
}

} // namespace

// The text callback maps a key to its displayed text. It is used here only for the pgm row
// captions (keys "1", "2", …) and the header of the output page's second column.
TRemoteControlForm BuildRemoteControlForm(QDialog& dialog, const std::function<QString(const QString&)>& text)
{
    TRemoteControlForm f;
    dialog.setObjectName(QStringLiteral("remoteControlFrm"));
    dialog.setWindowTitle(QStringLiteral("Remote control"));
    dialog.resize(760, 520);
    auto* root = new QHBoxLayout(&dialog);

    // Left column: the page buttons, the loading animation, the operation status.
    auto* left = new QVBoxLayout;
    root->addLayout(left);
    // Page buttons are checkable so the current page can be shown as pressed. They are all created
    // disabled.
    const auto pageButton = [&dialog, left](const char* name) {
        auto* button = Named<QPushButton>(name, &dialog);
        button->setCheckable(true);
        button->setEnabled(false);
        button->setMinimumWidth(170);
        left->addWidget(button);
        return button;
    };
    f.deviceInfoBt1 = pageButton("deviceInfoBt1");
    f.deviceStatusBtn = pageButton("deviceStatusBtn");
    f.configZoneBypassBtn = pageButton("configZoneBypassBtn");
    f.configOutputStatusBtn = pageButton("configOutputStatusBtn");
    f.setTimeBtn = pageButton("setTimeBtn");
    f.loadingImg = Named<QProgressBar>("loadingImg", &dialog);
    // A range of 0 to 0 turns the progress bar into Qt's endless busy indicator, so it needs no
    // value updates while it is shown.
    f.loadingImg->setRange(0, 0);
    f.loadingImg->setTextVisible(false);
    f.loadingImg->setFixedSize(24, 12);
    f.loadingImg->hide();
    f.operationStatusLab = PlainLabel(QString(), &dialog, "operationStatusLab");
    // This bold font is reused below for objectOnlineLab, so both labels share the same weight.
    QFont bold = f.operationStatusLab->font();
    bold.setBold(true);
    f.operationStatusLab->setFont(bold);
    f.operationStatusLab->setStyleSheet(QStringLiteral("color: red"));
    f.operationStatusLab->setWordWrap(true);
    f.operationStatusLab->hide();
    left->addWidget(f.operationStatusLab);
    left->addStretch();

    // Header and pages.
    auto* right = new QVBoxLayout;
    // Stretch factor 1 gives all extra width to the header and pages, leaving the button column at
    // its minimum.
    root->addLayout(right, 1);
    auto* header = new QHBoxLayout;
    right->addLayout(header);
    f.objectIDLab = PlainLabel(QString(), &dialog, "objectIDLab");
    f.deviceNameLab = PlainLabel(QString(), &dialog, "deviceNameLab");
    f.objectOnlineLab = PlainLabel(QString(), &dialog, "objectOnlineLab");
    f.objectOnlineLab->setFont(bold);
    f.objectOnlineLab->hide();
    f.serialNumLab = PlainLabel(QString(), &dialog, "serialNumLab");
    f.serialNumLab->hide();
    for (QLabel* label : {f.objectIDLab, f.deviceNameLab, f.serialNumLab, f.objectOnlineLab})
        header->addWidget(label);
    header->addStretch();

    f.pagesTbs = Named<QStackedWidget>("pagesTbs", &dialog);
    right->addWidget(f.pagesTbs, 1);
    // Pages enter the stack in call order, so their indices are emptySht 0, deviceInfoSht 1,
    // deviceStatusSht 2, configZonesSht 3, setTimeSht 4 and configOutputStatusSht 5. Note that the
    // clock page comes before the output page.
    const auto page = [&f](const char* name) {
        auto* sheet = Named<QWidget>(name, f.pagesTbs);
        f.pagesTbs->addWidget(sheet);
        return sheet;
    };
    f.emptySht = page("emptySht");
    f.deviceInfoSht = page("deviceInfoSht");
    f.deviceStatusSht = page("deviceStatusSht");
    f.configZonesSht = page("configZonesSht");
    f.setTimeSht = page("setTimeSht");
    f.configOutputStatusSht = page("configOutputStatusSht");

    // Information page.
    {
        auto* form = new QFormLayout(f.deviceInfoSht);
        f.zoneCountEdt = ReadOnlyEdit("zoneCountEdt", f.deviceInfoSht);
        f.outputCountEdt = ReadOnlyEdit("outputCountEdt", f.deviceInfoSht);
        f.imeiEdt = ReadOnlyEdit("imeiEdt", f.deviceInfoSht);
        f.firmwareEdt = ReadOnlyEdit("firmwareEdt", f.deviceInfoSht);
        f.bootVerEdt = ReadOnlyEdit("bootVerEdt", f.deviceInfoSht);
        form->addRow(PlainLabel(QStringLiteral("Zones"), f.deviceInfoSht), f.zoneCountEdt);
        form->addRow(PlainLabel(QStringLiteral("Outputs"), f.deviceInfoSht), f.outputCountEdt);
        form->addRow(PlainLabel(QStringLiteral("IMEI"), f.deviceInfoSht), f.imeiEdt);
        form->addRow(PlainLabel(QStringLiteral("Firmware"), f.deviceInfoSht), f.firmwareEdt);
        form->addRow(PlainLabel(QStringLiteral("Boot"), f.deviceInfoSht), f.bootVerEdt);
        f.resetModuleBtn = Named<QPushButton>("resetModuleBtn", f.deviceInfoSht);
        f.resetModuleBtn->setEnabled(false);
        form->addRow(f.resetModuleBtn);
    }

    // Status page: zones on the left, the rest on the right.
    {
        auto* row = new QHBoxLayout(f.deviceStatusSht);
        f.noLangLeftZonePnl = Named<QWidget>("noLangLeftZonePnl", f.deviceStatusSht);
        auto* zones = new QVBoxLayout(f.noLangLeftZonePnl);
        // Zero margins line the zone grid up with the edge of the status page.
        zones->setContentsMargins(0, 0, 0, 0);
        f.zoneGrd = Grid("zoneGrd", {QStringLiteral("Zone"), QStringLiteral("State")}, f.noLangLeftZonePnl);
        zones->addWidget(f.zoneGrd);
        row->addWidget(f.noLangLeftZonePnl);
        auto* rest = new QWidget(f.deviceStatusSht);
        row->addWidget(rest, 1);
        auto* grid = new QGridLayout(rest);
        int line = 0;
        const auto add = [&](const QString& caption, QWidget* widget) {
            grid->addWidget(PlainLabel(caption, rest), line, 0);
            grid->addWidget(widget, line++, 1);
        };
        f.batteryStatusEdt = ReadOnlyEdit("batteryStatusEdt", rest);
        f.powerStatusEdt = ReadOnlyEdit("powerStatusEdt", rest);
        f.systemStatusEdt = ReadOnlyEdit("systemStatusEdt", rest);
        f.signalLevelEdt = ReadOnlyEdit("signalLevelEdt", rest);
        // The signal bar is a child of the signal edit, so it is drawn over it instead of taking a
        // grid cell. Its range is 0 to 31, and it starts hidden.
        f.signalPb = Named<QProgressBar>("signalPb", f.signalLevelEdt);
        f.signalPb->setRange(0, 31);
        f.signalPb->setTextVisible(false);
        f.signalPb->hide();
        f.systemDateEdt = ReadOnlyEdit("systemDateEdt", rest);
        add(QStringLiteral("Battery"), f.batteryStatusEdt);
        add(QStringLiteral("Mains"), f.powerStatusEdt);
        add(QStringLiteral("System"), f.systemStatusEdt);
        add(QStringLiteral("Signal"), f.signalLevelEdt);
        add(QStringLiteral("Clock"), f.systemDateEdt);
        // One edit is made per entry of pgmEdt, named pgm1Edt, pgm2Edt and so on. Each caption is
        // looked up with the one-based number as its key.
        for (std::size_t i = 0; i < f.pgmEdt.size(); ++i) {
            f.pgmEdt[i] = ReadOnlyEdit(QStringLiteral("pgm%1Edt").arg(i + 1).toLatin1().constData(), rest);
            add(text(QString::number(i + 1)), f.pgmEdt[i]);
        }
        f.hasStayZoneChk = ReadOnlyCheck("hasStayZoneChk", QString(), rest);
        f.hasDelayZoneChk = ReadOnlyCheck("hasDelayZoneChk", QString(), rest);
        f.remoteArmEnabledChk = ReadOnlyCheck("remoteArmEnabledChk", QString(), rest);
        for (QCheckBox* check : {f.hasStayZoneChk, f.hasDelayZoneChk, f.remoteArmEnabledChk})
            grid->addWidget(check, line++, 0, 1, 2);
        f.outputGrd = Grid("outputGrd", {QStringLiteral("Output"), QStringLiteral("State")}, rest);
        grid->addWidget(f.outputGrd, line++, 0, 1, 2);
    }

    // Zone page.
    {
        auto* column = new QVBoxLayout(f.configZonesSht);
        f.zoneBypassGrd = Grid("zoneBypassGrd", {QStringLiteral("Zone"), QStringLiteral("Bypass")}, f.configZonesSht);
        // The bypass grid and its save button both start disabled.
        f.zoneBypassGrd->setEnabled(false);
        column->addWidget(f.zoneBypassGrd);
        f.saveZoneBypassBtn = Named<QPushButton>("saveZoneBypassBtn", f.configZonesSht);
        f.saveZoneBypassBtn->setEnabled(false);
        column->addWidget(f.saveZoneBypassBtn);
    }

    // Output page.
    {
        auto* column = new QVBoxLayout(f.configOutputStatusSht);
        // Only this column header is looked up through the text callback, with the key
        // "outputStatusDesc1".
        f.outputStatusGrd = Grid("outputStatusGrd", {QStringLiteral("Output"), text(QStringLiteral("outputStatusDesc1"))},
                                 f.configOutputStatusSht);
        column->addWidget(f.outputStatusGrd);
        f.saveOutputStatusBtn = Named<QPushButton>("saveOutputStatusBtn", f.configOutputStatusSht);
        f.saveOutputStatusBtn->setEnabled(false);
        column->addWidget(f.saveOutputStatusBtn);
    }

    // Clock page.
    {
        auto* grid = new QGridLayout(f.setTimeSht);
        f.currentPCtimeLab = PlainLabel(QString(), f.setTimeSht, "currentPCtimeLab");
        f.currentDeviceTimeLab = PlainLabel(QString(), f.setTimeSht, "currentDeviceTimeLab");
        f.currentTarvoTimeLab = PlainLabel(QString(), f.setTimeSht, "currentTarvoTimeLab");
        f.timeSetToPcBtn = Named<QPushButton>("timeSetToPcBtn", f.setTimeSht);
        f.timeToTarvoBtn = Named<QPushButton>("timeToTarvoBtn", f.setTimeSht);
        grid->addWidget(f.currentPCtimeLab, 0, 0);
        grid->addWidget(f.timeSetToPcBtn, 0, 1);
        grid->addWidget(f.currentTarvoTimeLab, 1, 0);
        grid->addWidget(f.timeToTarvoBtn, 1, 1);
        // The device's clock label spans both columns because it has no button of its own.
        grid->addWidget(f.currentDeviceTimeLab, 2, 0, 1, 2);
        f.useChk = Named<QCheckBox>("useChk", f.setTimeSht);
        f.useCh1 = Named<QCheckBox>("useCh1", f.setTimeSht);
        // Both "use" boxes start checked.
        f.useChk->setChecked(true);
        f.useCh1->setChecked(true);
        f.customDateEdt = Named<QDateEdit>("customDateEdt", f.setTimeSht);
        f.customDateEdt->setDisplayFormat(QStringLiteral("yyyy.MM.dd"));
        f.customDateEdt->setCalendarPopup(true);
        f.customTimeEdt = Named<QTimeEdit>("customTimeEdt", f.setTimeSht);
        f.customTimeEdt->setDisplayFormat(QStringLiteral("HH:mm:ss"));
        f.SetTimeBt1 = Named<QPushButton>("SetTimeBt1", f.setTimeSht);
        grid->addWidget(f.useChk, 3, 0);
        grid->addWidget(f.customDateEdt, 3, 1);
        grid->addWidget(f.useCh1, 4, 0);
        grid->addWidget(f.customTimeEdt, 4, 1);
        grid->addWidget(f.SetTimeBt1, 5, 1);
        // Stretching the empty row 6 keeps rows 0 to 5 packed at the top of the clock page.
        grid->setRowStretch(6, 1);
    }
    // The empty page is shown first, so no device data is visible until a page is chosen.
    f.pagesTbs->setCurrentWidget(f.emptySht);
    return f;
}

} // namespace tarvo::receiver
