// Averaged and baked rows, the bound on generated rows, and the curves they are made from.
#include <algorithm>

#include "autoeq/curve_math.hpp"
#include "graph/graph_smoothing.hpp"
#include "measurements/registry_rig_services.hpp"
#include "measurements/source_assignment.hpp"
#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/rows/row_curves.hpp"
#include "tabs/equalizer/graph/graph_view_state.hpp"
#include "tabs/equalizer/rows/row_list.hpp"
#include "tabs/equalizer/rows/row_operations.hpp"

namespace zemb {

namespace {

constexpr std::size_t kMaxGeneratedRows = 32;

// A generated copy is the user's own curve unless its source adjustment could be frozen.
void markDerived(Measurement& measurement) {
    // Tries the freeze first and marks the copy as authored only if that fails.
    if (!freezeSourceAdjustment(measurement)) markAuthored(measurement);
}

}  // namespace

// Tilt and offset come first, then the equalizer, then smoothing, so the smoothing acts on the
// equalized sum. The result is empty for a row without a measurement, which callers use as their
// validity test.
std::vector<float> equalizer::rowLevels(const EqualizerTab& tab, std::int32_t row, bool withEq, bool smoothed) {
    if (!equalizer::holdsMeasurement(tab.rowList().measurements(), row)) return {};
    const MeasurementRow& r = tab.rowList().measurements()[row];
    std::vector<float> levels =
        equalizer::applyTiltOffset(r.measurement->frequencies, r.measurement->levelsDb, r.tiltDbPerOct, r.offsetDb);
    const Preset* preset = tab.profile.activePreset();
    // The active preset is added to the attached row alone; other rows return without it even when
    // withEq is set.
    if (withEq && row == tab.rowList().attachedMeasIdx() && preset && !preset->bands.empty()) {
        const std::vector<float> eq = bandsResponseDb(preset->bands, r.measurement->frequencies, 48000.0);
        for (std::size_t i = 0; i < std::min(levels.size(), eq.size()); ++i) levels[i] += eq[i];
    }
    if (smoothed)
        levels = smoothCurveOctaves(r.measurement->frequencies, levels, equalizer::effectiveSmoothing(tab, r));
    return levels;
}

// A row without data gives zeros in the length of the display grid, not an empty vector, so the
// result can be summed point by point.
std::vector<float> equalizer::rowCurveOnGrid(const EqualizerTab& tab, std::int32_t row) {
    if (!equalizer::holdsMeasurement(tab.rowList().measurements(), row) ||
        tab.rowList().measurements()[row].measurement->frequencies.empty())
        return std::vector<float>(tab.graphView().displayGrid().size(), 0.0f);
    const ResponseCurve curve = equalizer::adjustedCurve(tab, row);
    return resampleCurve(curve.freqsHz, curve.spl, tab.graphView().displayGrid());
}

std::vector<float> equalizer::flatReferenceCurve(const EqualizerTab& tab, std::int32_t row) {
    if (!equalizer::holdsMeasurement(tab.rowList().measurements(), row) ||
        tab.rowList().measurements()[row].measurement->frequencies.empty())
        return {};
    const Measurement& m = *tab.rowList().measurements()[row].measurement;
    // The row's tilt is kept but its offset is passed as 0, so moving a row up or down does not
    // change this curve.
    const std::vector<float> tilted =
        equalizer::applyTiltOffset(m.frequencies, m.levelsDb, tab.rowList().measurements()[row].tiltDbPerOct, 0.0f);
    std::vector<float> curve = resampleCurve(m.frequencies, tilted, tab.graphView().displayGrid());
    // Pads with zeros or cuts, so that the curve has exactly one value per grid point.
    curve.resize(tab.graphView().displayGrid().size(), 0.0f);
    return curve;
}

std::shared_ptr<Measurement> equalizer::adjustedMeasurement(const EqualizerTab& tab, std::int32_t row) {
    if (!equalizer::holdsMeasurement(tab.rowList().measurements(), row)) return nullptr;
    const MeasurementRow& r = tab.rowList().measurements()[row];
    auto copy = makeMeasurement(*r.measurement);
    copy->levelsDb = equalizer::applyTiltOffset(copy->frequencies, copy->levelsDb, r.tiltDbPerOct, r.offsetDb);
    // The right channel gets the same tilt and offset as the main levels, which keeps the
    // difference between the two.
    if (!copy->rightLevelsDb.empty())
        copy->rightLevelsDb =
            equalizer::applyTiltOffset(copy->frequencies, copy->rightLevelsDb, r.tiltDbPerOct, r.offsetDb);
    // A copy without tilt or offset keeps its id and origin. Only a changed curve gets a generated
    // id and is marked as derived.
    if (r.offsetDb != 0.0f || r.tiltDbPerOct != 0.0f) {
        copy->id = equalizer::makeGeneratedId("adjusted", copy->id);
        markDerived(*copy);
    }
    return copy;
}

void equalizer::insertMeasurementRow(EqualizerTab& tab, std::int32_t at, MeasurementRow row) {
    const auto count = static_cast<std::int32_t>(tab.rowList().measurements().size());
    // With three rows, a position of 9 becomes 3 and appends, and -2 becomes 0.
    at = std::clamp(at, 0, count);
    tab.rowList().measurements().insert(tab.rowList().measurements().begin() + at, std::move(row));
    // Every held index follows the rows that moved down, not only the attached one.
    std::vector<std::int32_t> map(static_cast<std::size_t>(count));
    // Maps each old index to its new one. Inserting at 1 into three rows gives 0, 2, 3.
    for (std::int32_t j = 0; j < count; ++j) map[j] = j >= at ? j + 1 : j;
    equalizer::reindexAfterRowChange(tab, map);
}

// Averages the listed rows on the display grid and inserts the result just below the lowest of
// them in the list. Returns false, with nothing inserted, when fewer than two entries hold a
// measurement.
bool equalizer::addAverageRow(EqualizerTab& tab, const std::vector<std::int32_t>& indices, const std::string& name) {
    if (indices.size() < 2 || tab.graphView().displayGrid().empty()) return false;
    std::vector<float> sum(tab.graphView().displayGrid().size(), 0.0f);
    int counted = 0;
    std::int32_t highest = -1;
    for (std::int32_t i : indices) {
        // Rows without a measurement must be skipped here, since rowCurveOnGrid would return zeros
        // for them and pull the average down. An index listed twice counts twice.
        if (!equalizer::holdsMeasurement(tab.rowList().measurements(), i)) continue;
        const std::vector<float> curve = equalizer::rowCurveOnGrid(tab, i);
        for (std::size_t k = 0; k < sum.size() && k < curve.size(); ++k) sum[k] += curve[k];
        ++counted;
        highest = std::max(highest, i);
    }
    if (counted < 2) return false;
    // This is the mean of the dB values, not of power: 80 and 86 dB give 83 dB. The divisor is the
    // number of rows really added, not the number requested.
    for (float& v : sum) v /= static_cast<float>(counted);

    auto average = makeMeasurement();
    average->name = name.empty() ? "Average" : name;
    average->id = equalizer::makeGeneratedId("average", average->name);
    average->sourceId = "Generated";
    average->frequencies = tab.graphView().displayGrid();
    average->levelsDb = std::move(sum);
    markAuthored(*average);
    MeasurementRow row;
    row.measurement = average;
    row.generated = true;
    const std::int32_t at = std::min(highest + 1, static_cast<std::int32_t>(tab.rowList().measurements().size()));
    equalizer::insertMeasurementRow(tab, at, std::move(row));
    // Exactly two averaged rows are put in a folder with their average. Their indices date from
    // before the insertion and are shifted if they lie at or after it; for rows 1 and 4 the
    // average goes in at 5 and both stay.
    if (indices.size() == 2) {
        const std::int32_t first = indices[0] >= at ? indices[0] + 1 : indices[0];
        const std::int32_t second = indices[1] >= at ? indices[1] + 1 : indices[1];
        equalizer::groupAsFolder(tab, {first, second}, at, equalizer::makeGeneratedId("folder", average->name));
    }
    // Runs after the grouping, so that the choice of a row to evict sees the new folder.
    equalizer::pruneGeneratedRows(tab);
    tab.graphView().curvesDirty() = true;
    tab.saveState();
    return true;
}

bool equalizer::bakeMeasurement(EqualizerTab& tab, std::int32_t row) {
    const std::vector<float> levels = equalizer::rowLevels(tab, row, true, true);
    // The empty test has to come first: rowLevels returns nothing for an invalid row, and only a
    // valid one may be indexed. The levels must also match the frequencies one to one, as the copy
    // keeps the original frequencies.
    if (levels.empty() || levels.size() != tab.rowList().measurements()[row].measurement->frequencies.size())
        return false;
    auto baked = makeMeasurement(*tab.rowList().measurements()[row].measurement);
    baked->name += " Baked";
    baked->id = equalizer::makeGeneratedId("baked", baked->name);
    baked->sourceId = "Generated";
    baked->levelsDb = levels;
    // The baked levels are computed from the main levels only, so the copied right channel would
    // lack the tilt, equalizer and smoothing.
    baked->rightLevelsDb.clear();
    markDerived(*baked);
    MeasurementRow added;
    added.measurement = baked;
    added.generated = true;
    equalizer::insertMeasurementRow(tab, row + 1, std::move(added));
    equalizer::pruneGeneratedRows(tab);
    // The new row is looked for by its measurement pointer, because pruning may have removed it or
    // shifted its index.
    const bool kept = std::any_of(tab.rowList().measurements().begin(), tab.rowList().measurements().end(),
                                  [&](const MeasurementRow& r) { return r.measurement == baked; });
    // The bound on generated rows may take the new row at once; it is then not reported as made.
    tab.channelCorrectionStatus.set(kept ? "Baked " + baked->name
                                         : "Not baked: " + baked->name + " was removed at once, as " +
                                               std::to_string(kMaxGeneratedRows) + " generated rows are kept at most");
    tab.graphView().curvesDirty() = true;
    tab.saveState();
    return kept;
}

// Deletes one row per pass until none is left to evict. The grouping and the attached key are read
// again each time, because a deletion moves the indices; the loop ends only because each pass
// removes a row.
void equalizer::pruneGeneratedRows(EqualizerTab& tab) {
    for (;;) {
        // An attached index below zero means no row is attached, and the key stays empty.
        const std::string attachedKey = tab.rowList().attachedMeasIdx() >= 0
                                            ? equalizer::rowKey(tab, tab.rowList().attachedMeasIdx())
                                            : std::string();
        const int victim = pickGeneratedRowToEvict(equalizer::rowGrouping(tab), kMaxGeneratedRows, attachedKey);
        if (victim < 0) return;
        equalizer::deleteMeasurements(tab, {victim}, false);
    }
}

}  // namespace zemb
