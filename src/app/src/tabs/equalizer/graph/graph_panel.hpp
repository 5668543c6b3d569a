#pragma once
// The Equalizer tab's graph panel: toolbar, plot with every shown measurement and target curve
// (compensated, smoothed, offset and tilted as their rows say), the EQ applied to the attached
// measurement with each band's curve and handle, axes and legend; then the graph's input.
#include <cstdint>

#include <imgui.h>

#include "graph/eq_graph_frame.hpp"
#include "graph/graph_capture_validation.hpp"

namespace zemb {
class EqualizerTab;
struct Theme;
}  // namespace zemb

namespace zemb::equalizer {

// Draws the panel at `origin` (screen position, inside the current window) over `size` pixels
// and runs its input step.
void drawGraphPanel(EqualizerTab& tab, ImVec2 origin, ImVec2 size);

// How a curve is drawn in this frame: with its legend entry, again on top while highlighted, or
// faintly while its row is hidden but hovered in a list.
enum class CurvePass : std::int32_t { Normal = 0, Highlight = 1, HiddenPreview = 2 };

// The alpha byte of a measurement curve of base alpha `a` in a pass, with the highlight's amount;
// `othersFade` holds in pass Normal while another row's highlight is shown.
std::uint32_t curvePassAlpha(CurvePass pass, std::uint32_t a, float amount, bool othersFade);

// The colour of a measurement row as drawn (0xAABBGGRR, alpha left at 0xFF): its own colour, else
// the channel colour of a left or right row or of the two selected rows, else its palette colour.
std::uint32_t measurementRowColor(const EqualizerTab& tab, std::int32_t row, const Theme& theme);

// What a screenshot of the graph captures: every row and target with its look, the view and the EQ.
GraphCaptureSource graphCaptureSource(const EqualizerTab& tab, const Theme& theme);

// Rebuilds the attached curve on the display grid when what it depends on changed.
void rebuildEqCurves(EqualizerTab& tab);
// Moves the compensation curve to the compensation target, the flat reference row, or nothing.
void updateCompensationCurve(EqualizerTab& tab, bool force);

}  // namespace zemb::equalizer
