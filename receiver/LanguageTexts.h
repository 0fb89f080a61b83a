// The language texts the main window keeps for its life: read once by key from the
// receiver's language table (through a look-up the window hands in, so these cores need
// no table of their own), then compared with the texts the grid and the status bar show.
// A missing key reads as "?key?" in the table; both sides of every comparison then use
// that same text, so the comparisons still hold.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace tarvo::receiver {

// The text of a language key (TLanguage::GetText in the window).
using TLanguageLookup = std::function<QString(const QString& key)>;

// A language text used as a format: each "%s" takes the next argument, "%%" is one "%".
// A "%s" without an argument left stays as it is.
QString FormatLanguageText(const QString& format, const QStringList& arguments);

struct TStatusTexts {
    // State cells of the object grid, by link state.
    QString ConnectionLost;        // 0
    QString WaitingForGPRSmessage; // 1; also what says an object is reachable over GPRS
    QString WaitingForSMSmessage;  // 2
    QString ConfigurationMode;     // 3
    // Status panels 0 to 3 as the engine sends them.
    QString GPRSstatusActive;
    QString GSMstatusActive;
    QString ExternalCOMactive;
    QString ExternalTCPactive;
    QString GPRSstatusInactive;
    QString GSMstatusInactive;
    QString ExternalCOMinactive;
    QString ExternalTCPinactive;
    // Shown after the active TCP text while the station is not connected.
    QString ExternalTCPnotConnected;
    // Leading texts of status panels 4 and 5.
    QString EventsInCOM;
    QString EventsInTCP;
    // Captions of the summary labels.
    QString SummaryWaitingGPRS;
    QString SummaryWaitingSMS;
    QString SummaryLost;

    // The state cell of a link state; empty for a state the link does not define.
    QString StateText(int state) const;
};

TStatusTexts ReadStatusTexts(const TLanguageLookup& text);

} // namespace tarvo::receiver
