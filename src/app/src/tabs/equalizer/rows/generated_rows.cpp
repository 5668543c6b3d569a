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

namespace zemb {

namespace {

constexpr std::size_t kMaxGeneratedRows = 32;

// A generated copy is the user's own curve unless its source adjustment could be frozen.
void markDerived(Measurement& measurement) {
    if (!freezeSourceAdjustment(measurement)) markAuthored(measurement);
}

}  // namespace

std::vector<float> EqualizerTab::rowLevels(std::int32_t row, bool withEq, bool smoothed) const {
    if (!equalizer::holdsMeasurement(rowList().measurements(), row)) return {};
    const MeasurementRow& r = rowList().measurements()[row];
    std::vector<float> levels =
        equalizer::applyTiltOffset(r.measurement->frequencies, r.measurement->levelsDb, r.tiltDbPerOct, r.offsetDb);
    const Preset* preset = profile.activePreset();
    if (withEq && row == rowList().attachedMeasIdx() && preset && !preset->bands.empty()) {
        const std::vector<float> eq = bandsResponseDb(preset->bands, r.measurement->frequencies, 48000.0);
        for (std::size_t i = 0; i < std::min(levels.size(), eq.size()); ++i) levels[i] += eq[i];
    }
    if (smoothed) levels = smoothCurveOctaves(r.measurement->frequencies, levels, effectiveSmoothing(r));
    return levels;
}

std::vector<float> EqualizerTab::rowCurveOnGrid(std::int32_t row) const {
    if (!equalizer::holdsMeasurement(rowList().measurements(), row) ||
        rowList().measurements()[row].measurement->frequencies.empty())
        return std::vector<float>(graphView().displayGrid().size(), 0.0f);
    const ResponseCurve curve = adjustedCurve(row);
    return resampleCurve(curve.freqsHz, curve.spl, graphView().displayGrid());
}

std::vector<float> EqualizerTab::flatReferenceCurve(std::int32_t row) const {
    if (!equalizer::holdsMeasurement(rowList().measurements(), row) ||
        rowList().measurements()[row].measurement->frequencies.empty())
        return {};
    const Measurement& m = *rowList().measurements()[row].measurement;
    const std::vector<float> tilted =
        equalizer::applyTiltOffset(m.frequencies, m.levelsDb, rowList().measurements()[row].tiltDbPerOct, 0.0f);
    std::vector<float> curve = resampleCurve(m.frequencies, tilted, graphView().displayGrid());
    curve.resize(graphView().displayGrid().size(), 0.0f);
    return curve;
}

std::shared_ptr<Measurement> EqualizerTab::adjustedMeasurement(std::int32_t row) const {
    if (!equalizer::holdsMeasurement(rowList().measurements(), row)) return nullptr;
    const MeasurementRow& r = rowList().measurements()[row];
    auto copy = makeMeasurement(*r.measurement);
    copy->levelsDb = equalizer::applyTiltOffset(copy->frequencies, copy->levelsDb, r.tiltDbPerOct, r.offsetDb);
    if (!copy->rightLevelsDb.empty())
        copy->rightLevelsDb =
            equalizer::applyTiltOffset(copy->frequencies, copy->rightLevelsDb, r.tiltDbPerOct, r.offsetDb);
    if (r.offsetDb != 0.0f || r.tiltDbPerOct != 0.0f) {
        copy->id = equalizer::makeGeneratedId("adjusted", copy->id);
        markDerived(*copy);
    }
    return copy;
}

void EqualizerTab::insertMeasurementRow(std::int32_t at, MeasurementRow row) {
    const auto count = static_cast<std::int32_t>(rowList().measurements().size());
    at = std::clamp(at, 0, count);
    rowList().measurements().insert(rowList().measurements().begin() + at, std::move(row));
    // Every held index follows the rows that moved down, not only the attached one.
    std::vector<std::int32_t> map(static_cast<std::size_t>(count));
    for (std::int32_t j = 0; j < count; ++j) map[j] = j >= at ? j + 1 : j;
    reindexAfterRowChange(map);
}

bool EqualizerTab::addAverageRow(const std::vector<std::int32_t>& indices, const std::string& name) {
    if (indices.size() < 2 || graphView().displayGrid().empty()) return false;
    std::vector<float> sum(graphView().displayGrid().size(), 0.0f);
    int counted = 0;
    std::int32_t highest = -1;
    for (std::int32_t i : indices) {
        if (!equalizer::holdsMeasurement(rowList().measurements(), i)) continue;
        const std::vector<float> curve = rowCurveOnGrid(i);
        for (std::size_t k = 0; k < sum.size() && k < curve.size(); ++k) sum[k] += curve[k];
        ++counted;
        highest = std::max(highest, i);
    }
    if (counted < 2) return false;
    for (float& v : sum) v /= static_cast<float>(counted);

    auto average = makeMeasurement();
    average->name = name.empty() ? "Average" : name;
    average->id = equalizer::makeGeneratedId("average", average->name);
    average->sourceId = "Generated";
    average->frequencies = graphView().displayGrid();
    average->levelsDb = std::move(sum);
    markAuthored(*average);
    MeasurementRow row;
    row.measurement = average;
    row.generated = true;
    const std::int32_t at = std::min(highest + 1, static_cast<std::int32_t>(rowList().measurements().size()));
    insertMeasurementRow(at, std::move(row));
    if (indices.size() == 2) {
        const std::int32_t first = indices[0] >= at ? indices[0] + 1 : indices[0];
        const std::int32_t second = indices[1] >= at ? indices[1] + 1 : indices[1];
        groupAsFolder({first, second}, at, equalizer::makeGeneratedId("folder", average->name));
    }
    pruneGeneratedRows();
    graphView().curvesDirty() = true;
    saveState();
    return true;
}

bool EqualizerTab::bakeMeasurement(std::int32_t row) {
    const std::vector<float> levels = rowLevels(row, true, true);
    if (levels.empty() || levels.size() != rowList().measurements()[row].measurement->frequencies.size()) return false;
    auto baked = makeMeasurement(*rowList().measurements()[row].measurement);
    baked->name += " Baked";
    baked->id = equalizer::makeGeneratedId("baked", baked->name);
    baked->sourceId = "Generated";
    baked->levelsDb = levels;
    baked->rightLevelsDb.clear();
    markDerived(*baked);
    MeasurementRow added;
    added.measurement = baked;
    added.generated = true;
    insertMeasurementRow(row + 1, std::move(added));
    pruneGeneratedRows();
    const bool kept = std::any_of(rowList().measurements().begin(), rowList().measurements().end(),
                                  [&](const MeasurementRow& r) { return r.measurement == baked; });
    // The bound on generated rows may take the new row at once; it is then not reported as made.
    channelCorrectionStatus.set(kept ? "Baked " + baked->name
                                     : "Not baked: " + baked->name + " was removed at once, as " +
                                           std::to_string(kMaxGeneratedRows) + " generated rows are kept at most");
    graphView().curvesDirty() = true;
    saveState();
    return kept;
}

void EqualizerTab::pruneGeneratedRows() {
    for (;;) {
        const std::string attachedKey =
            rowList().attachedMeasIdx() >= 0 ? rowKey(rowList().attachedMeasIdx()) : std::string();
        const int victim = pickGeneratedRowToEvict(rowGrouping(), kMaxGeneratedRows, attachedKey);
        if (victim < 0) return;
        deleteMeasurements({victim}, false);
    }
}

}  // namespace zemb
