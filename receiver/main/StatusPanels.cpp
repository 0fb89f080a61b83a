/*
 * Works out how the main window's status bar and state summary look, from texts and counts alone.
 * StatusPanelBackground matches a panel's text against the engine's state texts and returns a
 * background class, which PanelColour turns into a fixed colour or an invalid one.
 * StatusPanelTexts gives the widest texts a panel can show, so the view can size it. UpdateSummary
 * builds the summary labels. Nothing here keeps state, so the view may call these in any order.
 */
#include "receiver/main/StatusPanels.h"

namespace tarvo::receiver {

// Entries follow the TStatusPanel order index for index, so kStatusPanels[kPanelExternalTCP]
// describes the external TCP panel.
const std::array<TStatusPanelInfo, kStatusPanelCount> kStatusPanels = {{
    {"GPRSDeviceStatusPnl", "GPRS Device status:"},
    {"GSMModemDeviceStatusPnl", "GSM Modem Device status:"},
    {"ExternalCOMPortStatusPnl", "External COM port status:"},
    {"ExternalTCPStatusPnl", "External TCP status:"},
    {"EventsInCOMBufferPnl", "Events in COM Buffer:"},
    {"EventsInTCPBufferPnl", "Events in TCP Buffer:"},
}};

TPanelBackground StatusPanelBackground(int panel, const QString& text, link::TStationState station,
                                       const TStatusTexts& texts, int comEventCount, int tcpEventCount)
{
    // The station's state wins over the text for panel 3. Only Unknown falls through to the text
    // rules, so a known state never takes its colour from the text.
    if (panel == kPanelExternalTCP) {
        switch (station) {
        case link::TStationState::Away: return TPanelBackground::Yellow;
        case link::TStationState::Connected: return TPanelBackground::Green;
        case link::TStationState::Off: return TPanelBackground::LightRed;
        case link::TStationState::Unknown: break;
        }
    }
    // Compared whole: "Active " matches here and is yellow, while "Active" without the blank goes
    // on to the green rule.
    if (text == texts.GPRSstatusActive + QLatin1Char(' '))
        return TPanelBackground::Yellow;
    // Every panel's text is compared with all four active texts, not only its own panel's. Any
    // panel that shows one of them is green.
    for (const QString* active :
         {&texts.GPRSstatusActive, &texts.GSMstatusActive, &texts.ExternalCOMactive, &texts.ExternalTCPactive})
        if (text == *active)
            return TPanelBackground::Green;
    for (const QString* inactive :
         {&texts.GPRSstatusInactive, &texts.GSMstatusInactive, &texts.ExternalCOMinactive, &texts.ExternalTCPinactive})
        if (text == *inactive)
            return TPanelBackground::LightRed;
    // Reached only when no state text matched. For example, panel 4 with comEventCount 3 is light
    // red, with 0 green, and with an empty text the window's colour.
    if (panel == kPanelEventsInCOM || panel == kPanelEventsInTCP) {
        if (text.isEmpty())
            return TPanelBackground::Window;
        const int waiting = panel == kPanelEventsInCOM ? comEventCount : tcpEventCount;
        return waiting > 0 ? TPanelBackground::LightRed : TPanelBackground::Green;
    }
    // Any other text, such as a design text from kStatusPanels, keeps the bar's own background.
    return TPanelBackground::Default;
}

QString ShownStatusPanelText(int panel, const QString& text, link::TStationState station, const TStatusTexts& texts)
{
    // Only panel 3 while away gets the extra words; every other panel and state passes the text
    // through unchanged.
    if (panel == kPanelExternalTCP && station == link::TStationState::Away)
        return text + texts.ExternalTCPnotConnected;
    return text;
}

QStringList StatusPanelTexts(int panel, const TStatusTexts& texts)
{
    const QString blank = QStringLiteral(" ");
    // The count is written as the number of lines a forwarding buffer can hold, so the sizing text
    // is as wide as the widest count.
    const QString largestCount = QString::number(kForwardingBufferLines);
    switch (panel) {
    case kPanelGPRS: return {texts.GPRSstatusActive, texts.GPRSstatusActive + blank, texts.GPRSstatusInactive};
    case kPanelGSM: return {texts.GSMstatusActive, texts.GSMstatusInactive};
    case kPanelExternalCOM: return {texts.ExternalCOMactive, texts.ExternalCOMinactive};
    case kPanelExternalTCP:
        // The away entry is built exactly as the panel would show it, with StationPanelText's away
        // text followed by ShownStatusPanelText's added words.
        return {texts.ExternalTCPactive,
                ShownStatusPanelText(panel, link::StationPanelText(link::TStationState::Away, texts.ExternalTCPactive,
                                                                   texts.ExternalTCPinactive),
                                     link::TStationState::Away, texts),
                texts.ExternalTCPinactive};
    case kPanelEventsInCOM: return {texts.EventsInCOM + largestCount};
    case kPanelEventsInTCP: return {texts.EventsInTCP + largestCount};
    }
    // A panel number outside the enum gives an empty list.
    return {};
}

QColor PanelColour(TPanelBackground background)
{
    switch (background) {
    case TPanelBackground::Yellow: return QColor(255, 255, 0);
    case TPanelBackground::Green: return QColor(8, 255, 128);
    case TPanelBackground::LightRed: return QColor(255, 128, 128);
    case TPanelBackground::Default:
    case TPanelBackground::Window: break;
    }
    // QColor() is invalid, and its isValid() is false.
    return {};
}

TSummaryTexts UpdateSummary(const TStatusTexts& texts, const TStateCounts& counts, const TGuiSettings& copy)
{
    // Counts become decimal texts, e.g. Lost 12 gives "12". Panel4 and Panel5 stay empty unless
    // their condition below holds, and == compares them too.
    TSummaryTexts s;
    s.WaitingGPRSCaption = texts.SummaryWaitingGPRS;
    s.WaitingSMSCaption = texts.SummaryWaitingSMS;
    s.LostCaption = texts.SummaryLost;
    s.WaitingGPRSCount = QString::number(counts.WaitingGPRS);
    s.WaitingSMSCount = QString::number(counts.WaitingSMS);
    s.LostCount = QString::number(counts.Lost);
    // The copy's COM output open, and forwarding over TCP wanted.
    if (copy.Settings.ExternalCOM.Started)
        s.Panel4 = texts.EventsInCOM + QString::number(copy.ComEventCount);
    // Panel 5 follows Reconnect, not Started, so the count shows while forwarding is wanted even
    // with the connection down.
    if (copy.Settings.ExternalTCP.Reconnect)
        s.Panel5 = texts.EventsInTCP + QString::number(copy.TcpEventCount);
    return s;
}

} // namespace tarvo::receiver
