// The state of forwarding over TCP, as both ends of the link read it.
#pragma once

#include <QString>

namespace tarvo::link {

// How forwarding over TCP stands. Status panel 3 carries it: the engine's inactive text
// (switched off), its active text (connected to the station), or the active text and one
// blank (wanted, but the station does not answer: away). Before the engine has said
// anything it is not known.
enum class TStationState { Unknown, Off, Away, Connected };

// The panel's text of a state, in the engine's words for active and inactive.
inline QString StationPanelText(TStationState state, const QString& active, const QString& inactive)
{
    switch (state) {
    case TStationState::Connected: return active;
    case TStationState::Away: return active + QLatin1Char(' ');
    case TStationState::Off: return inactive;
    case TStationState::Unknown: break;
    }
    return {};
}

// The state a panel's text says, read with the window's words for active and inactive.
inline TStationState StationStateOf(const QString& panelText, const QString& active, const QString& inactive)
{
    for (const TStationState state : {TStationState::Connected, TStationState::Away, TStationState::Off}) {
        if (panelText == StationPanelText(state, active, inactive))
            return state;
    }
    return TStationState::Unknown;
}

} // namespace tarvo::link
