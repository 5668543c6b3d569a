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
#include "tabs/equalizer/autoeq/autoeq_in_tab.hpp"
#include "tabs/equalizer/frame/flat_and_highlight.hpp"

namespace zemb {

namespace {

// Time of a full fade between 0 and 1: with a dt of 0.03 s the amount moves by 0.25 a frame.
constexpr float kHighlightSeconds = 0.12f;

}  // namespace

// Makes the row the flat reference, or ends that when it already is. The row index, the
// compensation source and the transition's goal describe one choice and have to change together.
void equalizer::toggleFlatMeasurement(EqualizerTab& tab, std::int32_t row) {
    if (row < 0 || static_cast<std::size_t>(row) >= tab.rowList().measurements().size()) return;
    const MeasurementRow& r = tab.rowList().measurements()[row];
    if (!r.measurement || r.folderRole == MeasurementOrigin::Folder) return;
    // A flat reference and a compensation target exclude each other.
    tab.targetList().reviewerCompensationId().clear();
    if (row == tab.rowList().flatMeasurementIdx()) {
        tab.rowList().flatMeasurementIdx() = -1;
        tab.targetList().compensationSource() = nullptr;
        // An empty curve is the goal when there is no reference; updateFlatBlend then advances
        // towards it frame by frame.
        tab.frameUi().compensationTransition.retarget({});
    } else {
        tab.rowList().flatMeasurementIdx() = row;
        // A plain pointer that does not own the measurement, so the row has to keep it alive while
        // it is the source.
        tab.targetList().compensationSource() = r.measurement.get();
        tab.frameUi().compensationTransition.retarget(equalizer::flatReferenceCurve(tab, row));
    }
    tab.graphView().curvesDirty() = true;
    tab.frameHooks().requestFrameAfter(0.0);
}

void equalizer::updateFlatBlend(EqualizerTab& tab, float dt) {
    const Theme& theme = equalizer::autoEQTheme(tab);
    // The limits keep the duration above zero: a theme value of 0 gives 0.01 s, and 10 gives 3 s.
    const float seconds = std::clamp(theme.autoEQCompensationSeconds, 0.01f, 3.0f);
    const bool animate = theme.animationsEnabled && theme.autoEQCompensationEnabled;
    if (tab.frameUi().compensationTransition.advance(dt, seconds, theme.autoEQCompensationEasing, animate))
        tab.frameHooks().requestFrameAfter(0.0);
}

void equalizer::updateGraphHover(EqualizerTab& tab, float dt) {
    // What to highlight is chosen by rank: a row being dragged with the middle button, then the
    // row or target of the open curve editor, then the hovered curve. Kind 1 names a row, kind 2 a
    // target and kind 0 nothing.
    equalizer::HighlightRef candidate = tab.rowMarks().hoverThisFrame();
    if (tab.rowMarks().offsetDragRow() >= 0 && ImGui::GetCurrentContext() != nullptr &&
        ImGui::IsMouseDown(ImGuiMouseButton_Middle))
        candidate = {1, tab.rowMarks().offsetDragRow()};
    else if (tab.rowMarks().curveEditorOpen())
        candidate = tab.rowMarks().curveEditorRow() >= 0
                        ? equalizer::HighlightRef{1, tab.rowMarks().curveEditorRow()}
                        : equalizer::HighlightRef{2, tab.rowMarks().curveEditorTarget()};
    // Reset once read, so a hover lasts only as long as it is reported anew each frame.
    tab.rowMarks().hoverThisFrame() = {};
    // With no candidate the old highlight is kept, because the fade-out still needs to know its
    // curve; it is dropped below when the amount reaches 0.
    if (candidate.kind != 0) tab.rowMarks().highlight() = candidate;
    const float target = candidate.kind != 0 ? 1.0f : 0.0f;
    float& amount = tab.frameUi().highlightAmount;
    if (equalizer::autoEQTheme(tab).animationsEnabled) {
        const float step = dt / kHighlightSeconds;
        // min and max stop the step exactly at the target, 0.9 plus 0.25 giving 1.0, so the
        // comparison below can end the frame requests.
        amount = amount < target ? std::min(target, amount + step) : std::max(target, amount - step);
    } else {
        amount = target;
    }
    if (amount <= 0.0f) tab.rowMarks().highlight() = {};
    if (amount != target) tab.frameHooks().requestFrameAfter(0.0);
}

}  // namespace zemb
