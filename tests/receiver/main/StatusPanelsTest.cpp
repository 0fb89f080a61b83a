/*
 * Tests the receiver window's status-panel helpers and the splitter's minimum-size rule. They
 * cover the background colour picked from a panel's text, the text shown in place of the engine's,
 * the texts each panel is sized for, and the summary texts built from counts and settings. Every
 * test walks a table of cases and streams each case's label into the failure message. The
 * bracketed strings in the expectations show how the test texts from Texts() read.
 */
#include "receiver/main/MainSplitter.h"
#include "receiver/main/StatusPanels.h"

#include "tests/receiver/ReceiverTestTexts.h"

#include <gtest/gtest.h>

namespace tarvo::receiver {
namespace {

using testsupport::Texts;
using B = TPanelBackground;

// The station's state as the window reads it from the engine's text of panel 3.
link::TStationState StationOf(int panel, const QString& text, const TStatusTexts& t)
{
    // Only the external TCP panel gets a real station state. Every other panel gets Unknown, so
    // the functions under test must judge those panels by their text alone.
    return panel == kPanelExternalTCP ? link::StationStateOf(text, t.ExternalTCPactive, t.ExternalTCPinactive)
                                      : link::TStationState::Unknown;
}

// A trailing blank marks a failure, and only on the GPRS and TCP panels. GSM with a blank, or any
// text with two blanks, stays Default. On the buffer panels an empty text means the output is off
// (Window), and a number other than zero means lines are waiting (LightRed). The other output's
// count is set nonzero so that reading the wrong count would change the result.
TEST(StatusPanelsTest, BackgroundByPanelText)
{
    const TStatusTexts t = Texts();
    // Each case gives the two forwarding counts next to the text, because StatusPanelBackground
    // takes them as separate arguments.
    const struct {
        const char* what;
        int panel;
        QString text;
        int comCount;
        int tcpCount;
        B background;
    } cases[] = {
        {"listener failed: GPRS active and a blank", kPanelGPRS, t.GPRSstatusActive + " ", 0, 0, B::Yellow},
        {"TCP wanted but down", kPanelExternalTCP, t.ExternalTCPactive + " ", 0, 0, B::Yellow},
        {"GSM active and a blank is no rule", kPanelGSM, t.GSMstatusActive + " ", 0, 0, B::Default},
        {"two blanks is no rule", kPanelGPRS, t.GPRSstatusActive + "  ", 0, 0, B::Default},
        {"GPRS active", kPanelGPRS, t.GPRSstatusActive, 0, 0, B::Green},
        {"GSM active", kPanelGSM, t.GSMstatusActive, 0, 0, B::Green},
        {"COM active", kPanelExternalCOM, t.ExternalCOMactive, 0, 0, B::Green},
        {"TCP connected", kPanelExternalTCP, t.ExternalTCPactive, 0, 0, B::Green},
        {"GPRS inactive", kPanelGPRS, t.GPRSstatusInactive, 0, 0, B::LightRed},
        {"GSM inactive", kPanelGSM, t.GSMstatusInactive, 0, 0, B::LightRed},
        {"COM inactive", kPanelExternalCOM, t.ExternalCOMinactive, 0, 0, B::LightRed},
        {"TCP inactive", kPanelExternalTCP, t.ExternalTCPinactive, 0, 0, B::LightRed},
        {"a state text on another panel still counts", kPanelEventsInCOM, t.ExternalCOMactive, 3, 0, B::Green},
        {"COM buffer empty", kPanelEventsInCOM, t.EventsInCOM + "0", 0, 5, B::Green},
        {"COM buffer holds a line", kPanelEventsInCOM, t.EventsInCOM + "1", 1, 0, B::LightRed},
        {"COM output not open", kPanelEventsInCOM, "", 4, 0, B::Window},
        {"TCP buffer empty", kPanelEventsInTCP, t.EventsInTCP + "0", 5, 0, B::Green},
        {"TCP buffer holds lines", kPanelEventsInTCP, t.EventsInTCP + "7", 0, 7, B::LightRed},
        {"TCP not wanted", kPanelEventsInTCP, "", 0, 7, B::Window},
        {"design text", kPanelGPRS, "GPRS Device status:", 0, 0, B::Default},
        {"empty first panel", kPanelGPRS, "", 0, 0, B::Default},
    };
    // The station state is derived through StationOf, as the window does, instead of being written
    // into each case.
    for (const auto& c : cases)
        EXPECT_EQ(StatusPanelBackground(c.panel, c.text, StationOf(c.panel, c.text, t), t, c.comCount, c.tcpCount),
                  c.background)
            << c.what;

    // Three backgrounds have fixed RGB values. Default and Window give an invalid QColor, so they
    // carry no colour of their own.
    EXPECT_EQ(PanelColour(B::Yellow), QColor(255, 255, 0));
    EXPECT_EQ(PanelColour(B::Green), QColor(8, 255, 128));
    EXPECT_EQ(PanelColour(B::LightRed), QColor(255, 128, 128));
    EXPECT_FALSE(PanelColour(B::Default).isValid());
    EXPECT_FALSE(PanelColour(B::Window).isValid());
}

// Only the TCP output wanted but not connected reads otherwise than the engine's text.
TEST(StatusPanelsTest, ShownTextNamesTheTcpStateInWords)
{
    // Only exactly one blank after the TCP active text, on the TCP panel, is replaced by the two
    // bracketed words. Two blanks, an empty text, or the same text on another panel pass through
    // unchanged.
    const TStatusTexts t = Texts();
    const struct {
        int panel;
        QString text;
        QString shown;
    } cases[] = {
        {kPanelExternalTCP, t.ExternalTCPactive + " ", "[ExternalTCPactive] [ExternalTCPnotConnected]"},
        {kPanelExternalTCP, t.ExternalTCPactive, t.ExternalTCPactive},
        {kPanelExternalTCP, t.ExternalTCPinactive, t.ExternalTCPinactive},
        {kPanelExternalTCP, t.ExternalTCPactive + "  ", t.ExternalTCPactive + "  "},
        {kPanelExternalTCP, "", ""},
        {kPanelExternalCOM, t.ExternalTCPactive + " ", t.ExternalTCPactive + " "},
        {kPanelGPRS, t.GPRSstatusActive + " ", t.GPRSstatusActive + " "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShownStatusPanelText(c.panel, c.text, StationOf(c.panel, c.text, t), t), c.shown)
            << c.panel << ": " << c.text.toStdString();
}

// What a panel is made wide enough for: every text it shows, in the words it shows them,
// panels 4 and 5 with the count of a full buffer.
TEST(StatusPanelsTest, TheTextsEachPanelShows)
{
    // The TCP panel lists its replacement wording, not the raw text with a blank. GPRS keeps its
    // blank variant because it is shown as is. Panel 4 and panel 5 hold only their full-buffer
    // count, 1000. An index of kStatusPanelCount, one past the last panel, gives an empty list.
    const TStatusTexts t = Texts();
    const struct {
        int panel;
        QStringList texts;
    } cases[] = {
        {kPanelGPRS, {t.GPRSstatusActive, t.GPRSstatusActive + " ", t.GPRSstatusInactive}},
        {kPanelGSM, {t.GSMstatusActive, t.GSMstatusInactive}},
        {kPanelExternalCOM, {t.ExternalCOMactive, t.ExternalCOMinactive}},
        {kPanelExternalTCP,
         {t.ExternalTCPactive, "[ExternalTCPactive] [ExternalTCPnotConnected]", t.ExternalTCPinactive}},
        {kPanelEventsInCOM, {"[EventsInCOM]1000"}},
        {kPanelEventsInTCP, {"[EventsInTCP]1000"}},
        {kStatusPanelCount, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StatusPanelTexts(c.panel, t), c.texts) << c.panel;
    // Both outputs are switched on and both counts are set to kForwardingBufferLines. The summary
    // then builds the texts panels 4 and 5 would show with full buffers, and the sizing lists must
    // match them.
    TGuiSettings full;
    full.Settings.ExternalCOM.Started = full.Settings.ExternalTCP.Reconnect = true;
    full.ComEventCount = full.TcpEventCount = kForwardingBufferLines;
    const TSummaryTexts summary = UpdateSummary(t, {}, full);
    EXPECT_EQ(StatusPanelTexts(kPanelEventsInCOM, t), QStringList{summary.Panel4});
    EXPECT_EQ(StatusPanelTexts(kPanelEventsInTCP, t), QStringList{summary.Panel5});
}

TEST(StatusPanelsTest, SummaryTexts)
{
    const TStatusTexts t = Texts();
    TGuiSettings copy;
    copy.ComEventCount = 12;
    copy.TcpEventCount = 3;
    // The three counts map in order to waiting GPRS, waiting SMS and lost, as the checks below
    // show.
    const TStateCounts counts{4, 2, 1};

    TSummaryTexts s = UpdateSummary(t, counts, copy);
    EXPECT_EQ(s.WaitingGPRSCaption, "[SummaryWaitingGRPS]");
    EXPECT_EQ(s.WaitingSMSCaption, "[SummaryWaintingSMS]");
    EXPECT_EQ(s.LostCaption, "[SummaryLost]");
    EXPECT_EQ(s.WaitingGPRSCount, "4");
    EXPECT_EQ(s.WaitingSMSCount, "2");
    EXPECT_EQ(s.LostCount, "1");
    // With no output switched on, panel 4 and panel 5 stay empty, whatever the event counts.
    EXPECT_EQ(s.Panel4, "") << "COM output not open";
    EXPECT_EQ(s.Panel5, "") << "TCP forwarding not wanted";

    copy.Settings.ExternalCOM.Started = true;
    copy.Settings.ExternalTCP.Reconnect = true;
    s = UpdateSummary(t, counts, copy);
    EXPECT_EQ(s.Panel4, "[EventsInCOM]12");
    EXPECT_EQ(s.Panel5, "[EventsInTCP]3");

    // Panel 5 follows ExternalTCP.Reconnect, not ExternalTCP.Started. With Started set and
    // Reconnect clear, the panel is still empty.
    copy.Settings.ExternalTCP.Reconnect = false;
    copy.Settings.ExternalTCP.Started = true;
    EXPECT_EQ(UpdateSummary(t, counts, copy).Panel5, "") << "the options switch alone is not forwarding";
}

// A top above 160 sets the minimum to 160, and a top of exactly 160 keeps it. Less than 100 pixels
// below the top sets the minimum to 100, and this overrides the first rule. Example: top 200 with
// height 250 leaves 50 below, so the result is 100, not 160.
TEST(MainSplitterTest, MinimumSizeAfterAMove)
{
    const struct {
        const char* what;
        int minSize;
        int top;
        int height;
        int result;
    } cases[] = {
        {"low enough: 160", 100, 300, 600, 160},
        {"at 160 exactly: unchanged", 100, 160, 600, 100},
        {"near the top: unchanged", 160, 50, 600, 160},
        {"less than 100 below: 100", 160, 550, 600, 100},
        {"exactly 100 below: the first rule", 100, 500, 600, 160},
        {"both apply: the second wins", 160, 200, 250, 100},
    };
    // Each case passes the current minimum, the moved top and the full height, and expects the new
    // minimum.
    for (const auto& c : cases)
        EXPECT_EQ(SplitterMinSize(c.minSize, c.top, c.height), c.result) << c.what;
}

} // namespace
} // namespace tarvo::receiver
