#include "tabs/equalizer/graph/eq_bookmark.hpp"

#include <imgui.h>

#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/graph/graph_ui_state.hpp"
#include "ui/theme_state.hpp"

namespace zemb::equalizer {

void drawEQBookmark(EqualizerTab& tab, std::span<const widgets::RailRow> entries, const widgets::RailClip* clip) {
    GraphPanelState& s = tab.graphUi().panel;
    if (entries.empty()) {
        tab.bookmarkOpen = false;
        s.bookmarkDrag.dragging = false;
        return;
    }
    const bool wasOpen = tab.bookmarkOpen;
    const bool fitting = tab.isAutoEQRunning();
    if (fitting) {
        tab.bookmarkOpen = false;
        ImGui::BeginDisabled();
    }
    s.bookmarkDrag.dragging = tab.bookmarkOpen;
    const std::int32_t chosen = widgets::listRail(currentTheme().theme(), "##eq_measurement_bookmark", entries,
                                                  tab.attachedMeasIdx, s.bookmarkDrag, true, clip, false);
    if (fitting) {
        ImGui::EndDisabled();
        s.bookmarkDrag.dragging = false;
    }
    tab.bookmarkOpen = s.bookmarkDrag.dragging;
    if (!fitting && chosen != tab.attachedMeasIdx && chosen >= 0 &&
        static_cast<std::size_t>(chosen) < tab.measurements.size()) {
        tab.selectMeasurement(chosen);
        tab.markDirty();
    }
    if (tab.bookmarkOpen && tab.requestFrameAfter) tab.requestFrameAfter(0.0);
    if (wasOpen && !tab.bookmarkOpen) tab.saveState();
}

}  // namespace zemb::equalizer
