#include "tabs/equalizer/frame/tab_layout.hpp"

#include <algorithm>
#include <cmath>

#include "ui/font_roles.hpp"
#include "ui/layout_utils.hpp"

namespace zemb::equalizer {

TabLayout computeTabLayout(float width, float height, float sidebarWidth, float toolsHeight, float scrollbar) {
    TabLayout layout;
    const float g = scalePx(4.0f);
    layout.gap = g;
    const float sideMin = scalePx(300.0f), workspaceMin = scalePx(360.0f);
    const SplitResult across = computeSplit(std::min(sidebarWidth, scalePx(620.0f)) / std::max(width - g, 1.0f),
                                            SplitSpec{width, g, sideMin, workspaceMin});
    layout.sidebar = across.first;
    layout.workspace = std::max(width - layout.sidebar - g, 1.0f);
    layout.sidebarSplitter = width >= workspaceMin + sideMin + g;

    const float graphMin = scalePx(250.0f), toolsMin = scalePx(150.0f);
    const SplitResult down =
        computeSplit((height - g - toolsHeight) / std::max(height - g, 1.0f), SplitSpec{height, g, graphMin, toolsMin});
    layout.graph = down.first;
    layout.tools = down.second;
    layout.toolsSplitter = height >= toolsMin + graphMin + g;

    const float tileMin = scalePx(260.0f);
    layout.tileWidth = std::clamp(std::floor(layout.workspace / 4.0f), tileMin, scalePx(400.0f));
    const bool scrolls = 4.0f * layout.tileWidth > layout.workspace + 0.5f;
    if (scrolls) {
        // The tiles that fit share the workspace, so that the strip never shows a tile cut by its
        // edge (a "B&K 5128" read as "B&"); the others are reached by scrolling whole tiles.
        const float whole = std::max(std::floor(layout.workspace / tileMin), 1.0f);
        layout.tileWidth = std::max(std::floor(layout.workspace / whole), 1.0f);
    }
    layout.tileHeight = std::max(layout.tools - (scrolls ? scrollbar : 0.0f), 1.0f);
    return layout;
}

}  // namespace zemb::equalizer
