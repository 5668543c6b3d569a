#pragma once
// Where the Equalizer tab's regions go: the side bar beside the workspace, the graph above the
// tool strip, and the four tiles of the strip. Pixel sizes at the current interface scale.

namespace zemb::equalizer {

struct TabLayout {
    float gap = 0;
    float sidebar = 0, workspace = 0;
    float graph = 0, tools = 0;
    float tileWidth = 0, tileHeight = 0;
    bool sidebarSplitter = true;  // false while the content is too narrow to move it
    bool toolsSplitter = true;
};

// `sidebarWidth` and `toolsHeight` are the stored sizes; `scrollbar` the horizontal scroll bar's
// height, taken from the strip when its four tiles do not fit. Then as many whole tiles as fit at
// their minimum width share the workspace's width.
TabLayout computeTabLayout(float width, float height, float sidebarWidth, float toolsHeight, float scrollbar);

}  // namespace zemb::equalizer
