// The main window's status bar and state summary: the background each of the six
// status panels is drawn with, and the texts UpdateSummary writes (summary labels and
// panels 4 and 5). Pure functions of the panel texts, the state texts and the window's
// settings copy.
#pragma once

#include "link/StationState.h"
#include "receiver/LanguageTexts.h"
#include "receiver/LinkTypes.h"
#include "receiver/ObjectGridModel.h"

#include <QColor>
#include <QString>
#include <QStringList>

#include <array>

namespace tarvo::receiver {

// The status panels, left to right.
enum TStatusPanel : int {
    kPanelGPRS = 0,
    kPanelGSM,
    kPanelExternalCOM,
    kPanelExternalTCP,
    kPanelEventsInCOM,
    kPanelEventsInTCP,
    kStatusPanelCount
};

// The panels as designed: the control's name and the text each shows until the engine says
// otherwise.
struct TStatusPanelInfo {
    const char* Name;
    const char* Text;
};
extern const std::array<TStatusPanelInfo, kStatusPanelCount> kStatusPanels;

enum class TPanelBackground {
    Default,  // the status bar's own background
    Window,   // the window's background colour
    Yellow,   // working with a fault (a listener failed, or TCP is wanted but down)
    Green,    // active, or an empty buffer
    LightRed, // inactive, or lines waiting
};

// Panel 3 goes by the station's state: away yellow, connected green, off light red. The
// others by the panel's text, the first rule that matches: the GPRS active text followed by
// one blank (a listener failed) is yellow; an active text green; an inactive text light
// red; panels 4 and 5 with a text green while their buffer is empty and light red while it
// holds lines, without a text the window's colour; anything else the bar's default.
TPanelBackground StatusPanelBackground(int panel, const QString& text, link::TStationState station,
                                       const TStatusTexts& texts, int comEventCount, int tcpEventCount);
// The text a status panel shows for the engine's `text`. While the station is away the
// panel adds the words that say so to the active text, so that it reads apart from a
// working output without its colour, also to a screen reader.
QString ShownStatusPanelText(int panel, const QString& text, link::TStationState station, const TStatusTexts& texts);

// Every text but its design text that a status panel shows, in the words it shows it: the
// engine's state texts of panels 0 to 3, and the summary's text of panels 4 and 5 with the
// largest count. A panel as wide as the widest of them never cuts its text.
QStringList StatusPanelTexts(int panel, const TStatusTexts& texts);

// The colour of a fixed background; an invalid colour for Default and Window, which the
// view takes from its palette.
QColor PanelColour(TPanelBackground background);

struct TSummaryTexts {
    QString WaitingGPRSCaption;
    QString WaitingSMSCaption;
    QString LostCaption;
    QString WaitingGPRSCount;
    QString WaitingSMSCount;
    QString LostCount;
    QString Panel4; // events in the COM buffer, empty while the COM output is not open
    QString Panel5; // events in the TCP buffer, empty while TCP forwarding is not wanted
    bool operator==(const TSummaryTexts&) const = default;
};

TSummaryTexts UpdateSummary(const TStatusTexts& texts, const TStateCounts& counts, const TGuiSettings& copy);

} // namespace tarvo::receiver
