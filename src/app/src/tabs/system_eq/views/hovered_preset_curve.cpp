// The curve of the preset row under the pointer: what the measurement would become with that
// preset instead of the active one. Computed in the graph's own cache so that a row pointed at
// for several frames costs nothing after the first. UI thread.
#include <algorithm>
#include <cmath>

#include "graph/eq_graph.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/views/graph_panel_state.hpp"
#include "tabs/system_eq/views/page_views.hpp"
#include "tabs/system_eq/curves/graph_curves.hpp"

namespace zemb::system_eq {

namespace {

std::uint32_t withOpacity(std::uint32_t color, float opacity) {
    const auto alpha = static_cast<std::uint32_t>(std::lround(std::clamp(opacity, 0.0f, 1.0f) * 255.0f));
    return (color & 0x00FFFFFFu) | (alpha << 24);
}

}  // namespace

HoveredPresetCurve hoveredPresetCurve(SystemEQTab& tab, GraphPanelState& state, const Theme& theme, bool ctrl,
                                      bool shift) {
    HoveredPresetCurve out;
    if (!graphHoverPreview(tab, ctrl)) return out;
    const Profile* profile = tab.library().activeProfile();
    const Preset& hovered = profile->presets[static_cast<std::size_t>(tab.pageViews().hoveredPresetRow)];
    computeEqResultCurve(state.previewCache, tab.curves().frequencyGrid(), hovered.bands, state.plot, state.view.viewport, -1,
                         -1);
    if (!state.previewCache.valid) return out;
    const bool onBase = state.baseCurve.size() == tab.curves().frequencyGrid().size();
    const std::vector<float>& levels =
        onBase ? applyEqResultToCurve(state.previewCache, state.baseCurve, 0) : state.previewCache.resultDb;
    out.shown = true;
    out.dashed = !graphShiftPreview(tab, shift);
    out.curve.name = "Preview";
    out.curve.frequencies = state.previewCache.resultFrequencies;
    out.curve.levels = levels;
    if (out.dashed) {
        out.curve.color = targetCurveColor(theme);
        out.curve.width = targetCurveWidth(theme);
    } else {
        out.curve.color = withOpacity(theme.graphResult, theme.compensatedLineOpacity);
        out.curve.width = std::round(std::clamp(theme.compensatedLineWidth, 1.0f, 12.0f));
    }
    return out;
}

}  // namespace zemb::system_eq
