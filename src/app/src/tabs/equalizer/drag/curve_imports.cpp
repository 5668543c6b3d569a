/*
 * Brings curves from elsewhere into the tab, as measurement rows, as targets, or as a measurement
 * together with an equalizer preset. Bare curves are checked for matching lengths before they are
 * stored. A file goes through a loaded measurement, then a plain curve, and finally a target entry
 * that receives the source details in a second step. Targets are matched by name among those
 * without a reviewer, so importing a name again renews that entry unless it is stock.
 */
#include <algorithm>

#include "measurements/measurement_text.hpp"
#include "measurements/registry_rig_services.hpp"
#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/rows/row_curves.hpp"
#include "tabs/equalizer/autoeq/autoeq_state.hpp"
#include "tabs/equalizer/graph/graph_view_state.hpp"
#include "tabs/equalizer/reviewer/reviewer_list.hpp"
#include "tabs/equalizer/reviewer/target_list.hpp"
#include "tabs/equalizer/tiles/band_marks.hpp"
#include "tabs/equalizer/rows/row_operations.hpp"
#include "tabs/equalizer/drag/curve_imports.hpp"

namespace zemb {

namespace {

// Frequencies and levels are read in pairs, so both must be present and equally long.
bool usableCurve(const ResponseCurve& curve) {
    return !curve.freqsHz.empty() && !curve.spl.empty() && curve.freqsHz.size() == curve.spl.size();
}

}  // namespace

bool EqualizerTab::importResponseCurve(const ResponseCurve& curve, bool select) {
    if (!usableCurve(curve)) return false;
    auto measurement = makeMeasurement();
    measurement->name = curve.name.empty() ? "Generated Measurement" : curve.name;
    measurement->id = equalizer::makeGeneratedId("curve", measurement->name);
    measurement->sourceId = "Generated";
    measurement->frequencies = curve.freqsHz;
    measurement->levelsDb = curve.spl;
    markAuthored(*measurement);  // a curve from elsewhere has no source calibration to follow
    return equalizer::addMeasurement(*this, measurement, select);
}

bool EqualizerTab::loadSystemEqPreset(std::shared_ptr<Measurement> measurement, const Preset& preset) {
    // The measurement is added first, so a refusal leaves the profile and its presets untouched.
    if (!equalizer::addMeasurement(*this, measurement, true)) return false;
    // The code below writes into the active preset, so one is created if there is none. It goes to
    // the end of the list and its index is size - 1, which is 0 for a list that was empty.
    if (!profile.activePreset()) {
        Preset fresh;
        fresh.id = "preset_0";
        fresh.name = "Default";
        profile.presets.push_back(std::move(fresh));
        profile.activePresetIndex = static_cast<std::int32_t>(profile.presets.size()) - 1;
    }
    Preset& active = *profile.activePreset();
    // The active preset is overwritten in place; other presets of the profile stay as they are.
    active.name = preset.name.empty() ? "System EQ" : preset.name;
    active.preamp = preset.preamp;
    active.bands = preset.bands;
    // The selection, a band drag and a running fit all refer to the bands just replaced, so they
    // are ended here.
    bandMarks().selectedBand() = -1;
    bandMarks().bandDragActive() = false;
    autoEQState().autoEQRun().cancel();
    graphView().curvesDirty() = true;
    return true;
}

bool equalizer::addTargetCurve(EqualizerTab& tab, const ResponseCurve& curve) {
    if (!usableCurve(curve)) return false;
    const std::string name = curve.name.empty() ? "Target" : curve.name;
    const auto found = std::find_if(tab.targetList().targets().begin(), tab.targetList().targets().end(),
                                    [&](const TargetEntry& t) { return t.reviewerId.empty() && t.name == name; });
    // Must be read before the push_back below, which can move the list and leave `found` invalid.
    const bool keptStock = found != tab.targetList().targets().end() && found->stock;
    if (found == tab.targetList().targets().end()) {
        TargetEntry added;
        added.name = name;
        added.freqsHz = curve.freqsHz;
        added.levels = curve.spl;
        tab.targetList().targets().push_back(std::move(added));
    } else if (!found->stock) {
        *found = TargetEntry{};
        // The entry was reset as a whole first, so no source, bounds, tilt or offset of the former
        // curve carries over to the new one.
        found->name = name;
        found->freqsHz = curve.freqsHz;
        found->levels = curve.spl;
    }
    tab.graphView().curvesDirty() = true;
    // A stock row keeps its curves; any other row is converted like every target.
    if (!keptStock) refreshTargetCurves(tab);
    tab.saveState();
    return true;
}

bool equalizer::addTargetFromMeasurement(EqualizerTab& tab, const Measurement& measurement) {
    // A target keeps the levels as authored; its source's conversion is applied when it is prepared,
    // so levels already converted would be converted a second time.
    const bool authored =
        measurement.calibrationEligible && measurement.rawSpl.size() == measurement.levelsDb.size();
    const ResponseCurve curve{measurement.name, measurement.frequencies,
                              authored ? measurement.rawSpl : measurement.levelsDb};
    if (!equalizer::addTargetCurve(tab, curve)) return false;
    const std::string name = curve.name.empty() ? "Target" : curve.name;
    // addTargetCurve returns no position, so the entry is looked up again under the same name,
    // with the same "Target" default for an empty one.
    const auto found =
        std::find_if(tab.targetList().targets().begin(), tab.targetList().targets().end(),
                     [&](const TargetEntry& t) { return t.reviewerId.empty() && !t.stock && t.name == name; });
    if (found != tab.targetList().targets().end()) {
        found->sourceUrl = measurement.sourceUrl;
        found->rig = rigFromText(measurement.rig);
        found->category = deviceKindFromText(measurement.category);
        found->calibrationEligible = measurement.calibrationEligible;
        found->calibrationBypass = measurement.calibrationBypass;
        found->sourceAdjustmentDb = measurement.sourceAdjustmentDb;
        found->sourceNativeRightDb = measurement.rawSplRight;
        found->sourceDriverType = measurement.driverType;
        // The refresh inside addTargetCurve ran before the source details were known. The mark is
        // cleared and the authored levels are written again, so the refresh below converts from
        // them with the right source.
        found->converted = false;
        found->levels = curve.spl;
    }
    refreshTargetCurves(tab);
    tab.saveState();
    return true;
}

bool equalizer::addTargetFile(EqualizerTab& tab, const std::filesystem::path& path) {
    const std::shared_ptr<Measurement> measurement = loadMeasurementFileDefaults(path);
    // A file that gives no measurement returns false before anything in the tab is changed.
    return measurement && equalizer::addTargetFromMeasurement(tab, *measurement);
}

}  // namespace zemb
