#pragma once
// Where the Equalizer tab's regions go: the side bar beside the workspace, the graph above the
// tool strip, and the four tiles of the strip. Pixel sizes at the current interface scale.

namespace zemb::equalizer {

struct TabLayout {
    float gap = 0;
    float sidebar = 0, workspace = 0;
    float graph = 0, tools = 0;
    float tileWidth = 0, tileHeight = 0;
    // Four tiles side by side, or, where four do not fit, three columns whose last holds the
    // TARGETS tile above the REVIEWER TARGETS tile, sharing the strip's height.
    int columns = 4;
    float targetsHeight = 0, reviewerHeight = 0;
    bool sidebarSplitter = true;  // false while the content is too narrow to move it
    bool toolsSplitter = true;
};

// `sidebarWidth` and `toolsHeight` are the stored sizes; `scrollbar` the horizontal scroll bar's
// height, taken from the strip when its columns do not fit. Then as many whole columns as fit at
// their minimum width share the workspace's width.
TabLayout computeTabLayout(float width, float height, float sidebarWidth, float toolsHeight, float scrollbar);

}  // namespace zemb::equalizer
