/*
 * Keeps the main window's state apart from its widgets: the object grid model, the texts of the
 * status panels, the external station's state and the event lines waiting for the memo, all
 * reaching the widgets only through IMainView. The link's lines arrive as calls. An object list
 * comes as BeginObjectList, then one AddObject per object, then EndObjectList, which refreshes the
 * grid with its selection and then the summary. Status panel lines update the stored text, the
 * station state and any open unreachable boxes. The window's timers call the three *TimerTimer
 * methods. Configurator, plug-in and remote-control traffic is passed on to the conversations
 * object.
 */
#include "receiver/main/MainUnitCore.h"

#include <utility>

namespace tarvo::receiver {

namespace {

TObjectCellContext CellContext(const TMainWindowSetup& setup, const TStatusTexts& texts)
{
    // The defaults come from the status texts. The setup's DateTime and DeviceName replace them
    // only when they are set.
    TObjectCellContext context = DefaultCellContext(texts);
    if (setup.DateTime)
        context.DateTime = setup.DateTime;
    if (setup.DeviceName)
        context.DeviceName = setup.DeviceName;
    return context;
}

} // namespace

TMainWindowCore::TMainWindowCore(const TMainWindowSetup& setup)
    : m_settings(*setup.Settings)
    , m_view(*setup.View)
    , m_player(*setup.Player)
    , m_texts(ReadStatusTexts(setup.Language))
    , m_grid(CellContext(setup, m_texts))
    , m_conversations(m_grid, m_texts, setup.Language, *setup.Host, *setup.Configurator, *setup.RemoteControl)
{
    // The panels start with their design texts until the engine or the summary sets them.
    for (int panel = 0; panel < kStatusPanelCount; ++panel)
        m_panels[panel] = QString::fromLatin1(kStatusPanels[panel].Text);
}

int TMainWindowCore::SelectedGridRow() const
{
    // Before SetGridSelection has given the core a selection model, no row is selected.
    return m_selection ? receiver::SelectedGridRow(*m_selection) : -1;
}

void TMainWindowCore::RefreshGrid()
{
    if (!m_selection) {
        m_grid.RefreshGrid();
        m_view.GridRefreshed(-1);
    } else {
        // The selection is remembered before the rows are rebuilt and restored afterwards. The
        // view is then told which row ended up selected, or -1.
        const TGridSelection remembered = RememberSelection(*m_selection);
        m_grid.RefreshGrid();
        m_view.GridRefreshed(RestoreSelection(*m_selection, remembered));
    }
    // The summary's counts come from the grid's states, so they are recounted after each refresh.
    UpdateSummary();
}

void TMainWindowCore::UpdateSummary()
{
    const TSummaryTexts summary = receiver::UpdateSummary(m_texts, m_grid.StateCounts(), m_settings);
    // Panels 4 and 5 keep the summary's texts, so StatusPanelText and PanelBackground also see
    // them.
    m_panels[kPanelEventsInCOM] = summary.Panel4;
    m_panels[kPanelEventsInTCP] = summary.Panel5;
    m_view.ShowSummary(summary);
}

const QString& TMainWindowCore::StatusPanelText(int panel) const
{
    // An index outside the panels gives an empty string. Because that string is static, the
    // returned reference stays valid.
    static const QString none;
    return panel >= 0 && panel < kStatusPanelCount ? m_panels[panel] : none;
}

TPanelBackground TMainWindowCore::PanelBackground(int panel) const
{
    return StatusPanelBackground(panel, StatusPanelText(panel), m_station, m_texts, m_settings.ComEventCount,
                                 m_settings.TcpEventCount);
}

void TMainWindowCore::MemoTimerTimer()
{
    // With nothing pending, the memo's lines are not read at all.
    if (m_pending.IsEmpty())
        return;
    // The view's lines are replaced only when the pending queue returns new content.
    if (const auto content = m_pending.MemoTimerTimer(m_view.MemoLines()))
        m_view.SetMemoLines(*content);
}

void TMainWindowCore::ComSoundTimerTimer()
{
    ComAlarmTick(m_settings, m_player);
}

void TMainWindowCore::TcpSoundTimerTimer()
{
    TcpAlarmTick(m_settings, m_station, m_player);
}

// ---- the link's lines ----

void TMainWindowCore::EventMsg(const QString& text)
{
    if (!IsEventLineShown(text, m_view.ShowEventsTicked(), m_view.ShowPingsTicked()))
        return;
    // The first line is dropped before the new line is queued, which keeps the memo bounded. The
    // queued line appears on the next memo timer tick.
    if (MemoDropsFirstLine(m_view.MemoLineCount()))
        m_view.RemoveFirstMemoLine();
    m_pending.QueueEventLine(text);
}

void TMainWindowCore::ShowMessage(const QString& text)
{
    const int box = m_view.ShowMessage(text);
    // Each box that says the external TCP station cannot be reached is remembered, so it can be
    // closed once the station connects.
    if (text == kCannotStartExternalTCP)
        m_stationUnreachableBoxes.push_back(box);
}

void TMainWindowCore::RefreshSummary()
{
    UpdateSummary();
}

void TMainWindowCore::UpdateStatusBar(int panel, const QString& text)
{
    // The engine sets the first four panels; panels 4 and 5 are the summary's.
    if (panel < kPanelGPRS || panel > kPanelExternalTCP)
        return;
    m_panels[panel] = text; // as the engine sent it: the colours go by it
    // The station's state is worked out by comparing the text with the active and inactive texts.
    if (panel == kPanelExternalTCP)
        m_station = link::StationStateOf(text, m_texts.ExternalTCPactive, m_texts.ExternalTCPinactive);
    m_view.SetStatusPanelText(panel, ShownStatusPanelText(panel, text, m_station, m_texts));
    // The station answers at last: what said it could not be reached is no longer so.
    if (panel == kPanelExternalTCP && m_station == link::TStationState::Connected) {
        // The list is emptied before the boxes are closed, so each box is closed only once. A
        // later unreachable message starts a fresh list.
        for (const int box : std::exchange(m_stationUnreachableBoxes, {}))
            m_view.CloseMessage(box);
    }
}

void TMainWindowCore::BeginObjectList()
{
    m_grid.BeginObjectList();
}

void TMainWindowCore::AddObject(const TMyObject& object)
{
    m_grid.MergeObject(object);
}

void TMainWindowCore::EndObjectList()
{
    RefreshGrid();
}

void TMainWindowCore::SettingsChanged()
{
    m_view.SettingsChanged();
}

void TMainWindowCore::RouteDeviceData(const QString& objectNumber, const TByteArray& bytes)
{
    m_conversations.RouteDeviceData(objectNumber, bytes);
}

void TMainWindowCore::ConfigurationRefused(const QString& objectNumber)
{
    m_conversations.ConfigurationRefused(objectNumber);
}

void TMainWindowCore::LinkLost()
{
    m_conversations.LinkLost();
}

void TMainWindowCore::LinkMade()
{
    m_conversations.LinkMade();
}

void TMainWindowCore::ShowDebugMessage(const QString& text)
{
    m_view.ShowDebugMessage(text);
}

} // namespace tarvo::receiver
