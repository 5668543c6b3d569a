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
    if (4.0f * layout.tileWidth > layout.workspace + 0.5f) {
        // Four tiles do not fit: the two target lists share the last column, so that the first
        // window (1280 px) shows every tile without scrolling sideways.
        layout.columns = 3;
        layout.tileWidth = std::clamp(std::floor(layout.workspace / 3.0f), tileMin, scalePx(400.0f));
    }
    const float columns = static_cast<float>(layout.columns);
    const bool scrolls = columns * layout.tileWidth > layout.workspace + 0.5f;
    if (scrolls) {
        // The columns that fit share the workspace, so that the strip never shows a tile cut by
        // its edge (a "B&K 5128" read as "B&"); the others are reached by scrolling whole columns.
        const float whole = std::max(std::floor(layout.workspace / tileMin), 1.0f);
        layout.tileWidth = std::max(std::floor(layout.workspace / whole), 1.0f);
    }
    layout.tileHeight = std::max(layout.tools - (scrolls ? scrollbar : 0.0f), 1.0f);
    if (layout.columns == 3) {
        // The short TARGETS list takes two fifths; the reviewer list below it, with its rig
        // selector and search field, the rest.
        layout.targetsHeight = std::max(std::floor(layout.tileHeight * 0.4f), 1.0f);
        layout.reviewerHeight = std::max(layout.tileHeight - layout.targetsHeight, 1.0f);
    } else {
        layout.targetsHeight = layout.reviewerHeight = layout.tileHeight;
    }
    return layout;
}

}  // namespace zemb::equalizer
