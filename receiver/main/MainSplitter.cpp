/*
 * Picks the splitter's least size; the near-bottom rule is checked last, so it wins over the top
 * rule.
 */
#include "receiver/main/MainSplitter.h"

namespace tarvo::receiver {

int SplitterMinSize(int minSize, int splitterTop, int panelHeight)
{
    if (splitterTop > kSplitterMinSize)
        minSize = kSplitterMinSize;
    if (panelHeight - splitterTop < kSplitterNearBottomMinSize)
        minSize = kSplitterNearBottomMinSize;
    return minSize;
}

} // namespace tarvo::receiver
