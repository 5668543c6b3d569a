#pragma once
// What the page's views keep between frames: the column and strip sizes (layout.json), where
// tiles, buttons and drop targets were drawn, what the pointer is on in the graph, tiles and lists,
// the tiles' content heights, the inline renames, the two list searches and the popups the views
// own. The views change it; the tab's rename operations and layout.json read and write their parts.
// UI thread.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tabs/system_eq/model/list_search_index.hpp"
#include "tabs/system_eq/state/selection_change.hpp"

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

// The preset editor popup, opened by a right click on a preset row; it finds its preset by
// profile and preset id on every frame.
struct PresetEditorState {
    bool open = false;
    bool justOpened = false;
    std::string profileId;
    std::string presetId;
    float anchorX = 0.0f, anchorY = 0.0f;
    char name[128] = {};
    float colour[3] = {0.0f, 0.0f, 0.0f};
};

// Screen rectangles (x0, y0, x1, y1) of the last drawn frame that take dropped files.
struct DropRect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool valid = false;
    bool holds(float x, float y) const { return valid && x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};
struct DropTargets {
    DropRect corrections, convolution, graph, presets;
    std::vector<std::pair<std::int32_t, DropRect>> profileRows;
};

struct GraphPanelState;

struct PageViews {
    // Nothing stays previewed, pointed at, held or dragged from the old choice; a new profile shows
    // its active correction expanded (`activeCorrection`) and ends the inline renames.
    void selectionChanged(SelectionChange change, std::int32_t activeCorrection);

    // --- Page layout (pixel sizes at the current interface scale) ---
    float sidebarW = 780.0f;
    float profileColW = 390.0f;
    float correctionH = 260.0f;
    float bottomH = 0.0f;
    float interfaceScale = 1.0f;

    // --- Whether the page shows, and what it previews (published instead of the active preset) ---
    bool pageActive = true;
    std::int32_t previewPreset = -1;
    bool previewWithoutEq = false;
    std::int32_t auditionBand = -1;  // the band held with Ctrl: temporarily disabled

    // --- Drop targets of the last drawn frame ---
    DropTargets dropTargets;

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

    // --- Inline renames (profile, preset and correction rows) and the corrections list ---
    std::int32_t expandedCorrection = -1;
    std::int32_t renamingCorrection = -1;
    std::int32_t renamingPreset = -1;
    std::int32_t renamingProfile = -1;
    char renameBuffer[128] = {};
    bool renameFocusPending = false;
    std::int32_t hoveredPresetRow = -1;  // the preset row under the pointer this frame

    // --- Graph ---
    std::shared_ptr<GraphPanelState> graphPanel;  // the graph's caches and view, made when first drawn
    std::int32_t hoveredBand = -1;
    bool graphDragging = false;
    std::int32_t ringMenuBand = -1;
    // The band pointed at on the graph or the bands tile (drawn highlighted), and this frame's
    // candidate for the temporarily disabled band (auditionBand), applied after the page.
    std::int32_t highlightedBand = -1;
    std::int32_t auditionBandCandidate = -1;
    // This frame's candidate for the highlighted band, applied after the page.
    std::int32_t highlightedBandCandidate = -1;
    // The bands tile and its preamp control under the pointer: the graph then colours the Result
    // by the equalizer's gain.
    bool bandsTileHovered = false;
    bool preampHovered = false;

    // --- Popups ---
    PresetEditorState presetEditor;
    ProfileEditorState profileEditor;
    SaveAsState saveAsState;
};

}  // namespace zemb::system_eq
