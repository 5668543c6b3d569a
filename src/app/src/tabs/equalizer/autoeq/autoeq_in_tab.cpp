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

namespace zemb {

bool EqualizerTab::startAutoEQ(const ResponseCurve& measurement, const ResponseCurve& target) {
    Preset* preset = profile.activePreset();
    if (!preset) return false;
    // The fit gives the same bands on any number of threads; the helpers only make it quicker.
    setFitWorkerThreads(autoEQFitThreads());
    AutoEQRunRequest request{measurement, target, graphView().displayGrid(), preset->bands,
                             autoEQState().autoEQSettings()};
    if (!autoEQState().autoEQRun().start(std::move(request), autoEQTheme())) return false;
    if (!target.name.empty()) preset->name = target.name;
    bandMarks().selectedBand() = -1;
    bandMarks().bandDragActive() = false;
    // The curves follow the run here, so the graph neither flashes nor marks the state dirty.
    equalizer::rebuildEqCurves(*this);
    graphView().curvesDirty() = false;
    return true;
}

void EqualizerTab::updateAutoEQRun(float dt) {
    if (!autoEQState().autoEQRun().active) return;
    Preset* preset = profile.activePreset();
    if (!preset) {
        autoEQState().autoEQRun().cancel();
        return;
    }
    const bool animating = autoEQState().autoEQRun().update(dt, autoEQTheme());
    if (animating) hooks.requestFrameAfter(0.0);
    preset->bands = autoEQState().autoEQRun().displayedBands;
    if (autoEQState().autoPreampEnabled()) applyAutoPreamp(*preset);
    // Every animated frame: the curves are rebuilt here; only the run's end flashes and saves.
    equalizer::rebuildEqCurves(*this);
    graphView().curvesDirty() = false;
    if (!autoEQState().autoEQRun().active) {
        // The run ended in this frame: show it and keep it.
        if (!autoEQState().autoEQRun().error.empty()) status.set(autoEQState().autoEQRun().error);
        autoEQState().autoEQFlash() = 1.0f;
        saveState();
    }
}

void EqualizerTab::applyAutoPreamp(Preset& preset) {
    const std::vector<float> response = bandsResponseDb(preset.bands, graphView().displayGrid(), 48000.0);
    const float automatic = headroomStatus(response, preset.preamp, kHeadroomLimitDb, kHeadroomMarginDb).autoPreampDb;
    if (std::fabs(preset.preamp - automatic) > 0.005f) preset.preamp = automatic;
}

bool EqualizerTab::clearEq() {
    Preset* preset = profile.activePreset();
    if (!preset || isAutoEQRunning()) return false;
    resizeEqBands(*preset, 0);
    preset->name.clear();
    graphView().curvesDirty() = true;
    markDirty();
    return true;
}

bool EqualizerTab::curveForDragText(std::string_view text, ResponseCurve& out) const {
    if (auto row = equalizer::parseRowDragText(text, equalizer::kMeasurementDragPrefix))
        out = equalizer::adjustedCurve(*this, *row);
    else if (auto target = equalizer::parseRowDragText(text, equalizer::kTargetDragPrefix))
        out = equalizer::adjustedTargetCurve(*this, *target);
    else
        return false;
    return !out.freqsHz.empty() && !out.spl.empty();
}

bool EqualizerTab::dropCurveOnRow(std::string_view text, std::int32_t row, bool isMeasurementRow) {
    if (isAutoEQRunning()) return false;
    ResponseCurve dropped;
    if (!curveForDragText(text, dropped)) return false;
    if (auto source = equalizer::parseRowDragText(text, equalizer::kMeasurementDragPrefix)) {
        rowList().measurements()[*source].visible = true;
        equalizer::selectMeasurement(*this, *source);
    }
    const bool validRow =
        row >= 0 && static_cast<std::size_t>(row) <
                        (isMeasurementRow ? rowList().measurements().size() : targetList().targets().size());
    if (!validRow) return false;
    if (isMeasurementRow) rowList().measurements()[row].visible = true;
    const ResponseCurve target =
        isMeasurementRow ? equalizer::adjustedCurve(*this, row) : equalizer::adjustedTargetCurve(*this, row);
    return startAutoEQ(dropped, target);
}

const Theme& EqualizerTab::autoEQTheme() const { return currentTheme().theme(); }

}  // namespace zemb
