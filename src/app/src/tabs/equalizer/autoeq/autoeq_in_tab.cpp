#include <cmath>

#include "autoeq/curve_math.hpp"
#include "autoeq/fit_workers.hpp"
#include "graph/headroom.hpp"
#include "tabs/equalizer/graph/graph_panel.hpp"
#include "tabs/equalizer/drag/row_drag_text.hpp"
#include "tabs/equalizer/equalizer_tab.hpp"
#include "ui/theme_state.hpp"
#include "tabs/equalizer/autoeq/autoeq_state.hpp"
#include "tabs/equalizer/graph/graph_view_state.hpp"
#include "tabs/equalizer/reviewer/target_list.hpp"
#include "tabs/equalizer/rows/row_list.hpp"
#include "tabs/equalizer/tiles/band_marks.hpp"
#include "tabs/equalizer/rows/row_curves.hpp"
#include "tabs/equalizer/rows/row_operations.hpp"
#include "tabs/equalizer/autoeq/autoeq_in_tab.hpp"

namespace zemb {

bool equalizer::startAutoEQ(EqualizerTab& tab, const ResponseCurve& measurement, const ResponseCurve& target) {
    Preset* preset = tab.profile.activePreset();
    if (!preset) return false;
    // The fit gives the same bands on any number of threads; the helpers only make it quicker.
    setFitWorkerThreads(autoEQFitThreads());
    AutoEQRunRequest request{measurement, target, tab.graphView().displayGrid(), preset->bands,
                             tab.autoEQState().autoEQSettings()};
    if (!tab.autoEQState().autoEQRun().start(std::move(request), equalizer::autoEQTheme(tab))) return false;
    if (!target.name.empty()) preset->name = target.name;
    tab.bandMarks().selectedBand() = -1;
    tab.bandMarks().bandDragActive() = false;
    // The curves follow the run here, so the graph neither flashes nor marks the state dirty.
    equalizer::rebuildEqCurves(tab);
    tab.graphView().curvesDirty() = false;
    return true;
}

void equalizer::updateAutoEQRun(EqualizerTab& tab, float dt) {
    if (!tab.autoEQState().autoEQRun().active) return;
    Preset* preset = tab.profile.activePreset();
    if (!preset) {
        tab.autoEQState().autoEQRun().cancel();
        return;
    }
    const bool animating = tab.autoEQState().autoEQRun().update(dt, equalizer::autoEQTheme(tab));
    if (animating) tab.frameHooks().requestFrameAfter(0.0);
    preset->bands = tab.autoEQState().autoEQRun().displayedBands;
    if (tab.autoEQState().autoPreampEnabled()) equalizer::applyAutoPreamp(tab, *preset);
    // Every animated frame: the curves are rebuilt here; only the run's end flashes and saves.
    equalizer::rebuildEqCurves(tab);
    tab.graphView().curvesDirty() = false;
    if (!tab.autoEQState().autoEQRun().active) {
        // The run ended in this frame: show it and keep it.
        if (!tab.autoEQState().autoEQRun().error.empty()) tab.status.set(tab.autoEQState().autoEQRun().error);
        tab.autoEQState().autoEQFlash() = 1.0f;
        tab.saveState();
    }
}

void equalizer::applyAutoPreamp(EqualizerTab& tab, Preset& preset) {
    const std::vector<float> response = bandsResponseDb(preset.bands, tab.graphView().displayGrid(), 48000.0);
    const float automatic = headroomStatus(response, preset.preamp, kHeadroomLimitDb, kHeadroomMarginDb).autoPreampDb;
    if (std::fabs(preset.preamp - automatic) > 0.005f) preset.preamp = automatic;
}

bool equalizer::clearEq(EqualizerTab& tab) {
    Preset* preset = tab.profile.activePreset();
    if (!preset || tab.isAutoEQRunning()) return false;
    resizeEqBands(*preset, 0);
    preset->name.clear();
    tab.graphView().curvesDirty() = true;
    tab.markDirty();
    return true;
}

bool equalizer::curveForDragText(const EqualizerTab& tab, std::string_view text, ResponseCurve& out) {
    if (auto row = equalizer::parseRowDragText(text, equalizer::kMeasurementDragPrefix))
        out = equalizer::adjustedCurve(tab, *row);
    else if (auto target = equalizer::parseRowDragText(text, equalizer::kTargetDragPrefix))
        out = equalizer::adjustedTargetCurve(tab, *target);
    else
        return false;
    return !out.freqsHz.empty() && !out.spl.empty();
}

bool equalizer::dropCurveOnRow(EqualizerTab& tab, std::string_view text, std::int32_t row, bool isMeasurementRow) {
    if (tab.isAutoEQRunning()) return false;
    ResponseCurve dropped;
    if (!equalizer::curveForDragText(tab, text, dropped)) return false;
    if (auto source = equalizer::parseRowDragText(text, equalizer::kMeasurementDragPrefix)) {
        tab.rowList().measurements()[*source].visible = true;
        equalizer::selectMeasurement(tab, *source);
    }
    const bool validRow =
        row >= 0 && static_cast<std::size_t>(row) <
                        (isMeasurementRow ? tab.rowList().measurements().size() : tab.targetList().targets().size());
    if (!validRow) return false;
    if (isMeasurementRow) tab.rowList().measurements()[row].visible = true;
    const ResponseCurve target =
        isMeasurementRow ? equalizer::adjustedCurve(tab, row) : equalizer::adjustedTargetCurve(tab, row);
    return equalizer::startAutoEQ(tab, dropped, target);
}

const Theme& equalizer::autoEQTheme(const EqualizerTab&) { return currentTheme().theme(); }

}  // namespace zemb
