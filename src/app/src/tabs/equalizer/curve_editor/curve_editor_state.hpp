#pragma once
// What the Equalizer tab's curve editor keeps between frames besides the edited row.
#include <array>

#include <imgui.h>

#include "widgets/curve_editor.hpp"

namespace zemb::equalizer {

struct CurveEditorState {
    bool openRequest = false;  // open the popup in the next draw
    ImVec2 anchor{0.0f, 0.0f};
    std::array<char, 256> name{};
    std::array<float, 3> wheelRgb{0.0f, 0.0f, 0.0f};
    // The System EQ profiles a curve can be sent to as a temporary target; installed by the application.
    widgets::TemporaryTargetMenu temporaryTargets;
};

}  // namespace zemb::equalizer
