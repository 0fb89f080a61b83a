// The main window's core (TMainFrm without its widgets): it takes the engine's lines from
// the link's window end (IWindowSink) and drives the object grid's model, the events memo,
// the status panels and summary, the alarm sounds and the device conversations; the widgets
// (IMainView) only show what it gives them and hand it the operator's actions and the
// timers' ticks. Window thread only: the link's lines reach it by queued calls, in order,
// so an object list arrives whole between its begin and end.
#pragma once

#include "receiver/Conversations.h"
#include "receiver/LanguageTexts.h"
#include "receiver/LinkTypes.h"
#include "receiver/ObjectGridModel.h"
#include "receiver/main/AlarmSounds.h"
#include "receiver/main/EventsMemo.h"
#include "receiver/main/StatusPanels.h"

#include <QItemSelectionModel>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace tarvo::receiver {

// What the main window's widgets do for the core.
class IMainView {
public:
    virtual ~IMainView() = default;
    // "Msg=": a message box with an OK button, not waited for; returns its number.
    virtual int ShowMessage(const QString& text) = 0;
    // Takes down a box of ShowMessage whose text is no longer so.
    virtual void CloseMessage(int box) = 0;
    // Panels 0 to 3 as the engine sets them, in the words they are shown in.
    virtual void SetStatusPanelText(int panel, const QString& text) = 0;
    // The summary labels and status panels 4 and 5.
    virtual void ShowSummary(const TSummaryTexts& summary) = 0;
    // ShowEventsChk, ShowPingChk.
    virtual bool ShowEventsTicked() const = 0;
    virtual bool ShowPingsTicked() const = 0;
    // EventsMmo.
    virtual qsizetype MemoLineCount() const = 0;
    virtual QStringList MemoLines() const = 0;
    virtual void RemoveFirstMemoLine() = 0;
    // In one update, showing the end.
    virtual void SetMemoLines(const QStringList& lines) = 0;
    // After a grid refresh: the selected row of the grid view (-1 none), to scroll into view.
    virtual void GridRefreshed(int selectedRow) = 0;
    // "DebugMsg=": one line of DebugMem while the debug panel is shown.
    virtual void ShowDebugMessage(const QString& text) = 0;
    // The settings copy changed.
    virtual void SettingsChanged() = 0;
};

struct TMainWindowSetup {
    TGuiSettings* Settings = nullptr; // the link end's copy
    TLanguageLookup Language;
    // The local date-time display and the catalogue's GetDeviceName; defaults when empty.
    std::function<QString(double)> DateTime;
    std::function<QString(std::uint8_t)> DeviceName;
    IMainView* View = nullptr;
    IAlarmPlayer* Player = nullptr;
    IConversationHost* Host = nullptr;
    IBuiltInConfigurator* Configurator = nullptr;
    IRemoteControl* RemoteControl = nullptr;
};

class TMainWindowCore : public IWindowSink {
public:
    // Every pointer of `setup` must be set and outlive the core.
    explicit TMainWindowCore(const TMainWindowSetup& setup);

    const TStatusTexts& Texts() const { return m_texts; }
    // The window's copy of the engine settings.
    const TGuiSettings& Settings() const { return m_settings; }
    TObjectGridModel& Grid() { return m_grid; }
    TConversations& Conversations() { return m_conversations; }

    // The grid view's selection (over the model or a proxy of it), kept by object across
    // each refresh; none until set.
    void SetGridSelection(QItemSelectionModel* selection) { m_selection = selection; }
    // The grid model's row the operator selected; -1 when none.
    int SelectedGridRow() const;

    // Grid refresh with the selection kept; the summary follows.
    void RefreshGrid();
    void UpdateSummary();
    // A panel's text as the engine sent it (panels 0 to 3) or the summary made it (4, 5).
    const QString& StatusPanelText(int panel) const;
    TPanelBackground PanelBackground(int panel) const;

    // Ticks of the memo timer (1000 ms) and the two alarm timers (1000 ms each).
    void MemoTimerTimer();
    void ComSoundTimerTimer();
    void TcpSoundTimerTimer();

    // IWindowSink: the window messages of the link's lines.
    void EventMsg(const QString& text) override;
    void ShowMessage(const QString& text) override;
    void RefreshSummary() override;
    void UpdateStatusBar(int panel, const QString& text) override;
    void BeginObjectList() override;
    void AddObject(const TMyObject& object) override;
    void EndObjectList() override;
    void SettingsChanged() override;
    void RouteDeviceData(const QString& objectNumber, const TByteArray& bytes) override;
    void ConfigurationRefused(const QString& objectNumber) override;
    void LinkLost() override;
    void LinkMade() override;
    void ShowDebugMessage(const QString& text) override;

private:
    TGuiSettings& m_settings;
    IMainView& m_view;
    IAlarmPlayer& m_player;
    TStatusTexts m_texts;
    TObjectGridModel m_grid;
    TConversations m_conversations;
    TPendingEvents m_pending;
    std::array<QString, kStatusPanelCount> m_panels;
    // How forwarding over TCP stands, as panel 3's text last said: the colour of the
    // panel, its words and the TCP alarm go by it.
    link::TStationState m_station = link::TStationState::Unknown;
    // The boxes saying that the station could not be reached: they go once it is connected.
    std::vector<int> m_stationUnreachableBoxes;
    QPointer<QItemSelectionModel> m_selection;
};

} // namespace tarvo::receiver
