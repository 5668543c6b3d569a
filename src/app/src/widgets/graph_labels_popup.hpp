// The graph labels pop-out that the graph toolbar's labels button opens: the legend's place, the
// shaded frequency regions with their opacity and strip mode, the frequencies marked on the axis,
// and named presets of both lists. It edits the process-wide graph display settings; the
// application saves them once they differ from the saved copy.
#pragma once

#include <array>
#include <cstdint>

#include <imgui.h>

#include "graph/graph_display_settings.hpp"
#include "ui/theme.hpp"
#include "widgets/context_menu.hpp"

namespace zemb::widgets {

// Kept by each tab across frames.
struct GraphLabelsPopupState {
    float newFrequencyHz = 1000.0f;
    int32_t renameKind = -1;  // 0 a label preset's name is edited, 1 a frequency preset's, -1 none
    int32_t renameIndex = -1;
    std::array<char, 64> renameText{};
};

// The pop-out while *open; its close button clears *open. `anchor` is the labels button's left
// and bottom edge in screen coordinates.
void drawGraphLabelsPopup(const Theme& theme, const char* id, bool* open, ImVec2 anchor, GraphLabelsPopupState& state,
                          bool showLegendControls);

// Pieces of the pop-out; each returns true when it changed the settings.
bool drawGraphLabelsBody(const Theme& theme, GraphDisplaySettings& settings, GraphLabelsPopupState& state,
                         bool showLegendControls);
bool drawLabelPresetBar(const Theme& theme, GraphLabelSettings& section, GraphLabelsPopupState& state);
bool drawFrequencyPresetBar(const Theme& theme, FrequencyAxisSettings& section, GraphLabelsPopupState& state);
bool drawRegionRows(const Theme& theme, GraphLabelSettings& section);
bool drawFrequencyRows(const Theme& theme, FrequencyAxisSettings& section, GraphLabelsPopupState& state);
// Offers Rename (1) and Delete (2) through the menu service; the answer, or 0, reaches `chosen`.
bool showPresetMenu(MenuContinuation chosen);

// The value rules the rows apply after every edit.
void clampRegionRange(FrequencyRegion& region);
void clampFrequencyEntry(FrequencyAxisEntry& entry);
// Appends a visible one-pixel entry and keeps the list sorted by frequency, lowest first.
void addFrequencyEntry(FrequencyAxisSettings& section, float hz);

}  // namespace zemb::widgets
