#pragma once
// The Equalizer tab's curve editor: one measurement row or one target row edited in the shared
// curve-editor popup (name, tilt, offset, smoothing, source, coupler, colour), and the operations
// on target rows it starts: an editable copy in Measurements, baking a target's tilt and offset,
// exporting a target as a measurement file, and the comparison target sent to a System EQ profile.
// UI thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <imgui.h>

#include "measurements/source_assignment.hpp"
#include "measurements/viewing_compensation.hpp"
#include "tabs/equalizer/export/export_files.hpp"
#include "widgets/curve_editor.hpp"

namespace zemb {
class EqualizerTab;
}

namespace zemb::equalizer {

// Opens the editor on a row at a screen anchor; nothing while a fit runs or for a stale row.
void openCurveEditor(EqualizerTab& tab, std::int32_t row, bool isTarget, ImVec2 anchor, bool openRequest);
inline void openMeasurementCurveEditor(EqualizerTab& tab, std::int32_t row, ImVec2 anchor) {
    openCurveEditor(tab, row, false, anchor, true);
}
inline void openTargetCurveEditor(EqualizerTab& tab, std::int32_t target, ImVec2 anchor) {
    openCurveEditor(tab, target, true, anchor, true);
}

// Draws the open editor and applies what the user did; called once per frame.
void drawCurveEditor(EqualizerTab& tab);

// What one frame of the editor was drawn with, for applying its result.
struct CurveEditorFrame {
    std::string nameBefore;  // the row's name when the frame began
    bool closedNow = false;  // the popup closed in this frame
    std::shared_ptr<const SourceRegistryState> registry;
    std::vector<ComparisonSourceChoice> sources;  // the Source row's choices (none for reviewer targets)
};

// The description of the edited row for the shared popup; `frame` receives its source choices.
widgets::CurveEditorSpec buildCurveEditorSpec(EqualizerTab& tab, CurveEditorFrame& frame);
// Applies one frame's result to the edited row.
void applyCurveEditorResult(EqualizerTab& tab, const widgets::CurveEditorResult& result, const CurveEditorFrame& frame);

// "Global" and the seven smoothing choices of the graph.
std::span<const char* const> curveEditorSmoothingLabels();

// A new measurement row holding the target's curve: with the tilt and offset on the row, or
// baked into its levels. Returns the new row's index; the target row must exist.
std::int32_t makeCustomTarget(EqualizerTab& tab, std::int32_t target, float tiltDbPerOct, float offsetDb, bool baked);
// A stock target gets a baked copy in Measurements; another target takes its tilt and offset
// into its curves.
void bakeTarget(EqualizerTab& tab, std::int32_t target);
// The target as a measurement text file; nothing for a stale row. Text errors pass to the caller.
std::optional<ExportedText> exportTargetFile(const EqualizerTab& tab, std::int32_t target);
// Through the save dialog; the outcome goes to the tab's status line.
void exportTargetAs(EqualizerTab& tab, std::int32_t target);
// The curve of a measurement or target row (with its offset and tilt), and a target's bounds.
ComparisonTarget comparisonTargetFor(const EqualizerTab& tab, std::int32_t row, bool isTarget);

}  // namespace zemb::equalizer
