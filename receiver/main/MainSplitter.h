// The main window's splitter between the object grid and the events panel: after each
// move its minimum size follows where it stands, so neither side can be pushed away.
// A pure rule; the view applies the size it returns.
#pragma once

namespace tarvo::receiver {

constexpr int kSplitterMinSize = 160;
constexpr int kSplitterNearBottomMinSize = 100;

// The splitter's minimum size after a move: 160 when its top lies more than 160 pixels
// below the top of the window's panel, then 100 when less than 100 pixels of the panel
// remain below its top (the later rule wins); otherwise `minSize` unchanged.
int SplitterMinSize(int minSize, int splitterTop, int panelHeight);

} // namespace tarvo::receiver
