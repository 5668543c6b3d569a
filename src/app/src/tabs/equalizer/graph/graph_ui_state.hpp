#pragma once
// The Equalizer tab's state of its graph panel and of its curve editor.
#include "tabs/equalizer/curve_editor/curve_editor_state.hpp"
#include "tabs/equalizer/graph/graph_panel_state.hpp"

namespace zemb::equalizer {

struct GraphUiState {
    GraphPanelState panel;
    CurveEditorState editor;
};

}  // namespace zemb::equalizer
