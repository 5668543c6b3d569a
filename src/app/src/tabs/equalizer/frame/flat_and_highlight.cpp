// The flat reference and its blend, and the eased highlight of the hovered curve.
#include <algorithm>

#include <imgui.h>

#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/frame/frame_state.hpp"
#include "ui/theme_state.hpp"
#include "tabs/equalizer/graph/graph_view_state.hpp"
#include "tabs/equalizer/lists/row_marks.hpp"
#include "tabs/equalizer/reviewer/target_list.hpp"
#include "tabs/equalizer/rows/row_list.hpp"
#include "tabs/equalizer/rows/row_curves.hpp"

namespace zemb {

namespace {

constexpr float kHighlightSeconds = 0.12f;

}  // namespace

void EqualizerTab::toggleFlatMeasurement(std::int32_t row) {
    if (row < 0 || static_cast<std::size_t>(row) >= rowList().measurements().size()) return;
    const MeasurementRow& r = rowList().measurements()[row];
    if (!r.measurement || r.folderRole == MeasurementOrigin::Folder) return;
    // A flat reference and a compensation target exclude each other.
    targetList().reviewerCompensationId().clear();
    if (row == rowList().flatMeasurementIdx()) {
        rowList().flatMeasurementIdx() = -1;
        targetList().compensationSource() = nullptr;
        frameUi().compensationTransition.retarget({});
    } else {
        rowList().flatMeasurementIdx() = row;
        targetList().compensationSource() = r.measurement.get();
        frameUi().compensationTransition.retarget(equalizer::flatReferenceCurve(*this, row));
    }
    graphView().curvesDirty() = true;
    hooks.requestFrameAfter(0.0);
}

void EqualizerTab::updateFlatBlend(float dt) {
    const Theme& theme = autoEQTheme();
    const float seconds = std::clamp(theme.autoEQCompensationSeconds, 0.01f, 3.0f);
    const bool animate = theme.animationsEnabled && theme.autoEQCompensationEnabled;
    if (frameUi().compensationTransition.advance(dt, seconds, theme.autoEQCompensationEasing, animate))
        hooks.requestFrameAfter(0.0);
}

void EqualizerTab::updateGraphHover(float dt) {
    equalizer::HighlightRef candidate = rowMarks().hoverThisFrame();
    if (rowMarks().offsetDragRow() >= 0 && ImGui::GetCurrentContext() != nullptr &&
        ImGui::IsMouseDown(ImGuiMouseButton_Middle))
        candidate = {1, rowMarks().offsetDragRow()};
    else if (rowMarks().curveEditorOpen())
        candidate = rowMarks().curveEditorRow() >= 0 ? equalizer::HighlightRef{1, rowMarks().curveEditorRow()}
                                                     : equalizer::HighlightRef{2, rowMarks().curveEditorTarget()};
    rowMarks().hoverThisFrame() = {};
    if (candidate.kind != 0) rowMarks().highlight() = candidate;
    const float target = candidate.kind != 0 ? 1.0f : 0.0f;
    float& amount = frameUi().highlightAmount;
    if (autoEQTheme().animationsEnabled) {
        const float step = dt / kHighlightSeconds;
        amount = amount < target ? std::min(target, amount + step) : std::max(target, amount - step);
    } else {
        amount = target;
    }
    if (amount <= 0.0f) rowMarks().highlight() = {};
    if (amount != target) hooks.requestFrameAfter(0.0);
}

}  // namespace zemb
