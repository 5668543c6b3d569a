#pragma once
// What the page's views keep between frames for themselves: where tiles and buttons were drawn,
// what the pointer is on in the tiles and lists, the tiles' content heights, the two list
// searches and the popups the views own. Only the views read or change it. UI thread.
#include <cstdint>
#include <string>

#include "tabs/system_eq/model/list_search_index.hpp"

namespace zemb::system_eq {

struct TileRect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool valid = false;
};

// The profile editor popup, opened by a right click on a profile row; it finds its profile
// by id on every frame.
struct ProfileEditorState {
    bool open = false;
    bool justOpened = false;
    std::string profileId;
    float anchorX = 0.0f, anchorY = 0.0f;
    char name[128] = {};
    float colour[3] = {0.0f, 0.0f, 0.0f};
};

// The "SAVE PRESET AS" dialog: which preset of the selected profile is copied, and the name.
struct SaveAsState {
    std::int32_t sourcePreset = -1;
    bool openRequest = false;
    bool focusRequest = false;
    char name[128] = {};
};

struct PageViews {
    // --- Effect tiles ---
    TileRect convolutionTileRect;
    TileRect applyButtonRect;  // the output bar's Apply button as last drawn, screen coordinates
    bool convolutionTileHovered = false;
    std::int32_t hoveredConvolutionType = -1;
    std::int32_t hoveredConvolutionSlope = -1;
    std::string convolutionRenameTarget;
    char convolutionRenameBuffer[256] = {};
    bool convolutionRenameRequest = false;
    std::string convolutionDeleteTarget;
    bool convolutionDeleteRequest = false;
    bool crossfeedSectionHovered = false;
    float tileStripHeight = 0.0f;
    float tileContentHeightRequest = 0.0f;

    // --- Lists ---
    // What the pointer is on in the corrections list this frame, for the graph's correction overlay.
    std::int32_t hoveredCorrectionRow = -1;
    std::int32_t hoveredCorrectionExpander = -1;
    std::int32_t hoveredCorrectionSide = -1;
    ListSearchIndex profileSearch;
    ListSearchIndex presetSearch;

    // --- Graph ---
    // This frame's candidate for the highlighted band, applied after the page.
    std::int32_t highlightedBandCandidate = -1;

    // --- Popups ---
    ProfileEditorState profileEditor;
    SaveAsState saveAsState;
};

}  // namespace zemb::system_eq
