/*
 * Builds the main window's controls and defines the status panel label and the layout that puts
 * the panels in one or two rows. BuildMainForm creates each control, keeps its pointer in the
 * returned TMainForm and places it: the control strip and the splitter of grid and events in the
 * central widget, the status panels in a TStatusPanelRows inside the status bar, then the menus
 * and the tray icon. The row layout sizes the panels from each one's sizeHint and minimumSizeHint.
 * TStatusPanelLabel derives these from its widest text and from a few letters.
 */
#include "receiver/main/MainForm.h"

#include "receiver/LinkTypes.h"
#include "receiver/main/StatusPanels.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTextDocument>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>
#include <utility>

namespace tarvo::receiver {

namespace {

QAction* Action(QObject* parent, const char* name, const char* text)
{
    auto* action = Named<QAction>(name, QLatin1String(text), parent);
    return action;
}

// The status panels in one row where the status bar is wide enough for each at its width,
// else in two rows, split where the wider row is narrowest: on a screen too small for the
// one row the panels still show their texts whole. A row narrower still shares its room in
// proportion to what each panel can give up (its text then ends in "…"). The height
// follows the width. The least height is one row: the status bar never gets lower than
// the least height of what it holds, at any width, so the window makes room for the
// second row itself.
class TStatusPanelRows final : public QLayout {
public:
    // With no margins the panels reach the bar's edges; the spacing of 6 separates the panels
    // within a row and also the two rows from each other.
    explicit TStatusPanelRows(QWidget* parent) : QLayout(parent)
    {
        setContentsMargins(0, 0, 0, 0);
        setSpacing(6);
    }
    // The layout owns its items, so each is taken out and deleted; takeAt returns null once the
    // list is empty, which ends the loop.
    ~TStatusPanelRows() override
    {
        while (QLayoutItem* item = takeAt(0))
            delete item;
    }
    TStatusPanelRows(const TStatusPanelRows&) = delete;
    TStatusPanelRows& operator=(const TStatusPanelRows&) = delete;

    // Items are kept in the order they are added, and that order runs across the first row and on
    // into the second.
    void addItem(QLayoutItem* item) override { m_items.append(item); }
    int count() const override { return static_cast<int>(m_items.size()); }
    // QList::value returns null for an index out of range, which is what itemAt must return there.
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    // An index out of range takes nothing and returns null.
    QLayoutItem* takeAt(int index) override
    {
        return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
    }
    // Only the width expands; the height comes from heightForWidth.
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    // Example: three panels hinting 100 wide with spacing 6 need 312 in one row, so at width 311
    // the layout asks for two rows.
    int heightForWidth(int width) const override { return Height(OneRow(width) ? 1 : 2); }
    QSize sizeHint() const override { return {RowWidth(0, count(), &QLayoutItem::sizeHint), Height(1)}; }
    // The least width is the wider of the two rows at Split(), each panel at its minimum. Below
    // that the rows overflow; the height stays one row for the reason the class comment gives.
    QSize minimumSize() const override
    {
        const int split = Split();
        return {std::max(RowWidth(0, split, &QLayoutItem::minimumSize),
                         RowWidth(split, count(), &QLayoutItem::minimumSize)),
                Height(1)};
    }

    // When one row fits, split equals count(), and the second PlaceRow gets an empty range and
    // places nothing.
    void setGeometry(const QRect& rect) override
    {
        QLayout::setGeometry(rect);
        const int split = OneRow(rect.width()) ? count() : Split();
        PlaceRow(0, split, rect.left(), rect.top(), rect.width());
        PlaceRow(split, count(), rect.left(), rect.top() + RowHeight() + spacing(), rect.width());
    }

private:
    using THint = QSize (QLayoutItem::*)() const;

    // The single row fits when every hint plus the gaps between them is at most the width.
    bool OneRow(int width) const { return RowWidth(0, count(), &QLayoutItem::sizeHint) <= width; }
    int RowHeight() const
    {
        int height = 0;
        for (const QLayoutItem* item : m_items)
            height = std::max(height, item->sizeHint().height());
        return height;
    }
    // One row is RowHeight(); two rows are twice that plus one spacing.
    int Height(int rows) const { return rows * RowHeight() + (rows - 1) * spacing(); }
    // `hint` selects sizeHint or minimumSize. The gaps number one less than the items in [first,
    // end), and none for an empty range.
    int RowWidth(int first, int end, THint hint) const
    {
        int width = std::max(0, end - first - 1) * spacing();
        for (int i = first; i < end; ++i)
            width += (m_items[i]->*hint)().width();
        return width;
    }
    // Where the second row begins.
    int Split() const
    {
        // With fewer than two panels the loop does not run and count()/2 is kept. Only a strictly
        // narrower wider row replaces the best, so ties keep the earlier split.
        int best = count() / 2;
        int narrowest = std::numeric_limits<int>::max();
        for (int split = 1; split < count(); ++split) {
            // Example: hints 100, 200 and 150 with spacing 6. Split 1 gives max(100, 356) = 356,
            // split 2 gives max(306, 150) = 306, so the second row begins at panel 2.
            const int wider = std::max(RowWidth(0, split, &QLayoutItem::sizeHint),
                                       RowWidth(split, count(), &QLayoutItem::sizeHint));
            if (wider < narrowest) {
                narrowest = wider;
                best = split;
            }
        }
        return best;
    }
    void PlaceRow(int first, int end, int left, int top, int width) const
    {
        // What the row lacks is taken from each panel in proportion to what it can give up.
        const int wanted = RowWidth(first, end, &QLayoutItem::sizeHint);
        // room is everything the row can give up, with every panel at its minimum.
        const int room = wanted - RowWidth(first, end, &QLayoutItem::minimumSize);
        // Nothing is taken when the width suffices, and never more than room, so a row narrower
        // than its minimums overflows instead.
        const int shortfall = std::clamp(wanted - width, 0, room);
        int spareSoFar = 0;
        int takenSoFar = 0;
        int x = left;
        for (int i = first; i < end; ++i) {
            const int hint = m_items[i]->sizeHint().width();
            spareSoFar += hint - m_items[i]->minimumSize().width();
            // The share is computed on the running total of spare width and rounded down, so
            // rounding errors do not pile up and the last panel brings the total to exactly
            // shortfall. Example: spares 40 and 60, shortfall 50: the totals taken are 20, then
            // 50, so the panels give up 20 and 30.
            const int taken = room > 0 ? shortfall * spareSoFar / room : 0;
            const int panelWidth = hint - (taken - takenSoFar);
            takenSoFar = taken;
            // Every panel gets the height of the tallest panel's hint.
            m_items[i]->setGeometry(QRect(x, top, panelWidth, RowHeight()));
            x += panelWidth + spacing();
        }
    }

    QList<QLayoutItem*> m_items;
};

} // namespace

// updateGeometry makes the layout ask for the new sizeHint, so the panel takes the width of the
// new texts.
void TStatusPanelLabel::SetTextsToFit(QStringList texts)
{
    m_textsToFit = std::move(texts);
    updateGeometry();
}

// The width is the widest of the shown text and the texts to fit, plus the chrome around them; the
// height is QLabel's own.
QSize TStatusPanelLabel::sizeHint() const
{
    const QFontMetrics& metrics = fontMetrics();
    int widest = metrics.horizontalAdvance(text());
    for (const QString& text : m_textsToFit)
        widest = std::max(widest, metrics.horizontalAdvance(text));
    return {Chrome() + widest, QLabel::sizeHint().height()};
}

QSize TStatusPanelLabel::minimumSizeHint() const
{
    // A few letters and the ellipsis: enough to tell the panels apart.
    const QFontMetrics& metrics = fontMetrics();
    return {Chrome() + 4 * metrics.averageCharWidth() + metrics.horizontalAdvance(QChar(0x2026)),
            QLabel::minimumSizeHint().height()};
}

// Only QFrame's painting runs, which draws the frame, and QLabel's text drawing is skipped. The
// text is drawn here, cut at the right to the text room, while text() itself stays whole.
void TStatusPanelLabel::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    const QRect room = TextRoom();
    style()->drawItemText(&painter, room, static_cast<int>(alignment()), palette(), isEnabled(),
                          fontMetrics().elidedText(text(), Qt::ElideRight, room.width()), foregroundRole());
}

// Only tool tip events are handled here. Returning true marks the event as handled, so QLabel
// shows no tip of its own.
bool TStatusPanelLabel::event(QEvent* event)
{
    if (event->type() != QEvent::ToolTip)
        return QLabel::event(event);
    // The text counts as cut when its full width exceeds the text room. Then the tip shows the
    // whole text, with the explanation on a line of its own below it.
    const bool cut = fontMetrics().horizontalAdvance(text()) > TextRoom().width();
    QString tip = cut ? text() : QString();
    if (!m_explanation.isEmpty())
        tip += (tip.isEmpty() ? QString() : QStringLiteral("\n")) + m_explanation;
    // With neither a cut text nor an explanation, a tip already showing is hidden.
    if (tip.isEmpty())
        QToolTip::hideText();
    else
        // Texts of the receiver are plain: one that a tool tip would take for rich text is
        // escaped into a rich text that keeps its lines.
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(),
                           Qt::mightBeRichText(tip)
                               ? QStringLiteral("<p style=\"white-space:pre-wrap\">%1</p>").arg(tip.toHtmlEscaped())
                               : tip,
                           this);
    return true;
}

void TStatusPanelLabel::SetExplanation(const QString& explanation)
{
    m_explanation = explanation;
}

// The contents rect, less the label's margin on each side.
QRect TStatusPanelLabel::TextRoom() const
{
    return contentsRect().adjusted(margin(), margin(), -margin(), -margin());
}

// The difference does not depend on the current width, so sizeHint can add it to a text's width.
int TStatusPanelLabel::Chrome() const
{
    return width() - TextRoom().width();
}

// TMainForm only points at the controls. The widgets are parented when added to layouts, the
// splitter or the status bar, so they belong to the window.
TMainForm BuildMainForm(QMainWindow& window)
{
    TMainForm f;
    window.setObjectName(QStringLiteral("MainFrm"));
    window.setWindowTitle(QStringLiteral("Tarvo"));

    auto* central = new QWidget(&window);
    auto* layout = new QVBoxLayout(central);

    // The control strip: refresh control, options, and the state summary on the right.
    auto* strip = new QHBoxLayout;
    f.RefreshControlGrb = Named<QGroupBox>("RefreshControlGrb", QStringLiteral("Refresh control"));
    auto* refresh = new QHBoxLayout(f.RefreshControlGrb);
    f.RefreshOnTimerChk = Named<QCheckBox>("RefreshOnTimerChk", QStringLiteral("Refresh every:"));
    // Unless the operator's settings say otherwise, the grid follows the devices by itself.
    f.RefreshOnTimerChk->setChecked(true);
    // The refresh interval runs from 1 to 60 seconds and starts at 5.
    f.RefreshTimerIntervalSpn = Named<QSpinBox>("RefreshTimerIntervalSpn");
    f.RefreshTimerIntervalSpn->setRange(1, 60);
    f.RefreshTimerIntervalSpn->setValue(5);
    f.SecondsLbl = Named<QLabel>("SecondsLbl", QStringLiteral("seconds"));
    f.RefreshBtn = Named<QPushButton>("RefreshBtn", QStringLiteral("Refresh"));
    for (QWidget* w : std::initializer_list<QWidget*>{f.RefreshOnTimerChk, f.RefreshTimerIntervalSpn, f.SecondsLbl,
                                                      f.RefreshBtn})
        refresh->addWidget(w);
    strip->addWidget(f.RefreshControlGrb);
    f.OptionsBtn = Named<QPushButton>("OptionsBtn", QStringLiteral("Options"));
    strip->addWidget(f.OptionsBtn);
    // The stretch pushes the state summary to the right end of the strip.
    strip->addStretch();
    f.ObjectStateSummaryGrb = Named<QGroupBox>("ObjectStateSummaryGrb", QStringLiteral("Object state summary"));
    auto* summary = new QHBoxLayout(f.ObjectStateSummaryGrb);
    f.SummaryWaitingGRPSLbl = Named<QLabel>("SummaryWaitingGRPSLbl", QStringLiteral("Waiting for GPRS:"));
    f.WaitingGPRSCountLbl = Named<QLabel>("WaitingGPRSCountLbl", QStringLiteral("0"));
    f.SummaryWaintingSMSLbl = Named<QLabel>("SummaryWaintingSMSLbl", QStringLiteral("Waiting for SMS:"));
    f.WaitingSMSCountLbl = Named<QLabel>("WaitingSMSCountLbl", QStringLiteral("0"));
    f.SummaryLostLbl = Named<QLabel>("SummaryLostLbl", QStringLiteral("Lost:"));
    f.LostCountLbl = Named<QLabel>("LostCountLbl", QStringLiteral("0"));
    for (QLabel* l : {f.SummaryWaitingGRPSLbl, f.WaitingGPRSCountLbl, f.SummaryWaintingSMSLbl, f.WaitingSMSCountLbl,
                      f.SummaryLostLbl, f.LostCountLbl}) {
        // Plain text, so a caption or count is never read as rich text.
        l->setTextFormat(Qt::PlainText);
        summary->addWidget(l);
    }
    strip->addWidget(f.ObjectStateSummaryGrb);

    // Objects control, the grid.
    f.ObjectsControlGrb = Named<QGroupBox>("ObjectsControlGrb", QStringLiteral("Objects control"));
    auto* objects = new QVBoxLayout(f.ObjectsControlGrb);
    auto* objectButtons = new QHBoxLayout;
    f.RemoveObjectBtn = Named<QPushButton>("RemoveObjectBtn", QStringLiteral("Remove object"));
    f.Button1btn = Named<QPushButton>("Button1btn", QStringLiteral("Delete all(test)"));
    f.Button1btn->hide();
    objectButtons->addWidget(f.RemoveObjectBtn);
    objectButtons->addWidget(f.Button1btn);
    objectButtons->addStretch();
    objects->addLayout(objectButtons);
    f.ObjectGrd = Named<QTableView>("ObjectGrd");
    f.ObjectGrd->setSelectionBehavior(QAbstractItemView::SelectRows);
    f.ObjectGrd->setSelectionMode(QAbstractItemView::SingleSelection);
    f.ObjectGrd->setEditTriggers(QAbstractItemView::NoEditTriggers);
    f.ObjectGrd->setSortingEnabled(true);
    // The grid emits customContextMenuRequested rather than showing a menu of its own.
    f.ObjectGrd->setContextMenuPolicy(Qt::CustomContextMenu);
    f.ObjectGrd->verticalHeader()->hide();
    f.ObjectGrd->setWordWrap(false);
    // Tab leaves the grid as it leaves any other control; the arrow keys move within it.
    f.ObjectGrd->setTabKeyNavigation(false);
    objects->addWidget(f.ObjectGrd);
    f.ObjectListPopupMenu = Named<QMenu>("ObjectListPopupMenu", &window);
    f.configPmi = Action(f.ObjectListPopupMenu, "configPmi", "Configure");
    f.inOutConfigPmi = Action(f.ObjectListPopupMenu, "inOutConfigPmi", "Inputs and outputs");
    f.remoteControlMmi = Action(f.ObjectListPopupMenu, "remoteControlMmi", "Remote control");
    f.GPRSProgrammerPmi = Action(f.ObjectListPopupMenu, "GPRSProgrammerPmi", "GPRS programator");
    // At first only Configure shows in the grid's popup menu.
    f.inOutConfigPmi->setVisible(false);
    f.remoteControlMmi->setVisible(false);
    f.GPRSProgrammerPmi->setVisible(false);
    f.ObjectListPopupMenu->addActions({f.configPmi, f.inOutConfigPmi, f.remoteControlMmi, f.GPRSProgrammerPmi});

    // Below the splitter: the events and the debug panel.
    f.EventsPnl = Named<QWidget>("EventsPnl");
    auto* events = new QHBoxLayout(f.EventsPnl);
    events->setContentsMargins(0, 0, 0, 0);
    auto* eventsLeft = new QVBoxLayout;
    auto* checks = new QHBoxLayout;
    f.ShowEventsChk = Named<QCheckBox>("ShowEventsChk", QStringLiteral("Show incoming events"));
    f.ShowPingChk = Named<QCheckBox>("ShowPingChk", QStringLiteral("Show incoming pings"));
    f.ShowEventsChk->setChecked(true);
    f.ShowPingChk->setChecked(true);
    checks->addWidget(f.ShowEventsChk);
    checks->addWidget(f.ShowPingChk);
    checks->addStretch();
    eventsLeft->addLayout(checks);
    f.EventsMmo = Named<QPlainTextEdit>("EventsMmo");
    f.EventsMmo->setReadOnly(true);
    // The scroll bar stays even when the memo is short, so the text's width does not change as
    // lines arrive.
    f.EventsMmo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    f.EventsMmo->setContextMenuPolicy(Qt::CustomContextMenu);
    // Tab moves the focus on rather than typing into the read-only memo.
    f.EventsMmo->setTabChangesFocus(true);
    eventsLeft->addWidget(f.EventsMmo);
    // With the debug panel shown, the events take three fifths of the width and the debug panel
    // two.
    events->addLayout(eventsLeft, 3);
    f.EventsPopupMenu = Named<QMenu>("EventsPopupMenu", &window);
    f.ClearEventsPMI = Action(f.EventsPopupMenu, "ClearEventsPMI", "Clear");
    f.EventsPopupMenu->addAction(f.ClearEventsPMI);
    f.DebugPnl = Named<QWidget>("DebugPnl");
    auto* debug = new QVBoxLayout(f.DebugPnl);
    debug->setContentsMargins(0, 0, 0, 0);
    f.InfoPanelLab = Named<QLabel>("InfoPanelLab", QStringLiteral("Info panel"));
    f.DebugMem = Named<QPlainTextEdit>("DebugMem");
    f.DebugMem->setReadOnly(true);
    f.DebugMem->setTabChangesFocus(true);
    debug->addWidget(f.InfoPanelLab);
    debug->addWidget(f.DebugMem);
    // The debug panel starts hidden; ShowInfoPanelMmi, a checkable action, belongs with it.
    f.DebugPnl->hide();
    events->addWidget(f.DebugPnl, 2);

    f.MainSplitter = Named<QSplitter>("MainSplitter", Qt::Vertical);
    // Neither part can be dragged down to nothing, and the events panel keeps at least 160 pixels
    // of height.
    f.MainSplitter->setChildrenCollapsible(false);
    f.MainSplitter->addWidget(f.ObjectsControlGrb);
    f.MainSplitter->addWidget(f.EventsPnl);
    // The objects are what the operator watches: the grid takes the larger part of the
    // window's height, the events the smaller.
    f.MainSplitter->setStretchFactor(0, 3);
    f.MainSplitter->setStretchFactor(1, 2);
    f.EventsPnl->setMinimumHeight(160);
    layout->addLayout(strip);
    layout->addWidget(f.MainSplitter, 1);
    window.setCentralWidget(central);

    // Status bar: six panels, coloured by the window, in one row or two.
    QStatusBar* status = window.statusBar();
    status->setObjectName(QStringLiteral("MainStatusBar"));
    status->setSizeGripEnabled(false);
    // As tall as its rows, which a bar of a fixed height would cut to one.
    status->setSizePolicy(status->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    auto* panels = new QWidget;
    auto* rows = new TStatusPanelRows(panels);
    // Stretch 1 gives the panels' container the whole width of the bar, which TStatusPanelRows
    // needs in order to decide between one row and two.
    status->addWidget(panels, 1);
    for (int i = 0; i < kStatusPanelCount; ++i) {
        const TStatusPanelInfo& design = kStatusPanels[static_cast<std::size_t>(i)];
        // The label starts without a parent; adding it to the rows layout reparents it to the
        // panels' container.
        auto* panel = new TStatusPanelLabel(QLatin1String(design.Text));
        panel->setObjectName(QLatin1String(design.Name));
        panel->setTextFormat(Qt::PlainText);
        // A background colour set in the panel's palette then fills the whole panel.
        panel->setAutoFillBackground(true);
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        rows->addWidget(panel);
        f.StatusPanels[static_cast<std::size_t>(i)] = panel;
    }

    // Main menu.
    QMenuBar* menu = window.menuBar();
    f.FileMmi = Named<QMenu>("FileMmi", QStringLiteral("File"), &window);
    f.ExitMmi = Action(f.FileMmi, "ExitMmi", "Exit");
    f.FileMmi->addAction(f.ExitMmi);
    f.SettingsMmi = Named<QMenu>("SettingsMmi", QStringLiteral("Settings"), &window);
    f.ImportSettingsMmi = Action(f.SettingsMmi, "ImportSettingsMmi", "Import settings");
    f.ExportSettingsMmi = Action(f.SettingsMmi, "ExportSettingsMmi", "Export settings");
    f.LanguageMmi = Action(f.SettingsMmi, "LanguageMmi", "Language");
    f.ShowInfoPanelMmi = Action(f.SettingsMmi, "ShowInfoPanelMmi", "Show info panel");
    f.ShowInfoPanelMmi->setCheckable(true);
    f.SettingsMmi->addActions({f.ImportSettingsMmi, f.ExportSettingsMmi, f.LanguageMmi, f.ShowInfoPanelMmi});
    // About is an action placed directly on the menu bar, not a menu.
    f.AboutMmi = Action(&window, "AboutMmi", "About");
    menu->addMenu(f.FileMmi);
    menu->addMenu(f.SettingsMmi);
    menu->addAction(f.AboutMmi);

    // Tray icon.
    f.TrayIcon = Named<QSystemTrayIcon>("TrayIcon", &window);
    // The icon is the style's standard computer icon.
    f.TrayIcon->setIcon(QApplication::style()->standardIcon(QStyle::SP_ComputerIcon));
    f.TrayIcon->setToolTip(QStringLiteral("Tarvo"));
    f.TrayIconPopupMenu = Named<QMenu>("TrayIconPopupMenu", &window);
    f.ShowTarvoMnu = Action(f.TrayIconPopupMenu, "ShowTarvoMnu", "Show Tarvo");
    f.ExitTarvoMnu = Action(f.TrayIconPopupMenu, "ExitTarvoMnu", "Exit Tarvo");
    f.TrayIconPopupMenu->addActions({f.ShowTarvoMnu, f.ExitTarvoMnu});
    // The tray menu is the icon's context menu.
    f.TrayIcon->setContextMenu(f.TrayIconPopupMenu);
    return f;
}

} // namespace tarvo::receiver
