/*
 * Derives the curves of measurement rows and targets from their stored levels without changing
 * those. The row's or target's offset and tilt are applied first, and smoothing, where wanted,
 * runs on the adjusted levels. A row index that leads to no curve yields an empty result, which
 * the later stages pass on.
 */
#include "tabs/equalizer/rows/row_curves.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "graph/graph_smoothing.hpp"
#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/graph/graph_view_state.hpp"
#include "tabs/equalizer/reviewer/target_list.hpp"
#include "tabs/equalizer/rows/row_list.hpp"

namespace zemb::equalizer {

std::vector<float> applyTiltOffset(std::span<const float> frequencies, std::span<const float> levels,
                                   float tiltDbPerOct, float offsetDb) {
    std::vector<float> out(levels.begin(), levels.end());
    const std::size_t shared = std::min(frequencies.size(), levels.size());
    for (std::size_t i = 0; i < shared; ++i) {
        const float f = frequencies[i];
        float tilt = 0.0f;
        // The tilt turns around 1000 Hz: at 2 dB per octave, 4000 Hz gains 4 dB and 250 Hz loses 4
        // dB. Frequencies below 1 Hz count as 1, which keeps the logarithm finite for zero and
        // negative values.
        if (std::isfinite(f) && std::isfinite(tiltDbPerOct))
            tilt = tiltDbPerOct * std::log2(std::max(f, 1.0f) / 1000.0f);
        out[i] = levels[i] + offsetDb + tilt;
    }
    return out;
}

// The steady clock counts from an arbitrary start, so the number helps to tell ids apart but is no
// date.
std::string makeGeneratedId(std::string_view kind, std::string_view text) {
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    return "generated:" + std::string(kind) + ":" + std::to_string(micros) + ":" + std::string(text);
}

}  // namespace zemb::equalizer

namespace zemb {

ResponseCurve equalizer::adjustedCurve(const EqualizerTab& tab, std::int32_t row) {
    // The range is tested before the row is read, and a row without a measurement gives the same
    // empty curve as a bad index.
    if (row < 0 || static_cast<std::size_t>(row) >= tab.rowList().measurements().size() ||
        !tab.rowList().measurements()[row].measurement)
        return {};
    const MeasurementRow& r = tab.rowList().measurements()[row];
    const Measurement& m = *r.measurement;
    return {m.name, m.frequencies, equalizer::applyTiltOffset(m.frequencies, m.levelsDb, r.tiltDbPerOct, r.offsetDb)};
}

ResponseCurve equalizer::adjustedTargetCurve(const EqualizerTab& tab, std::int32_t row) {
    if (row < 0 || static_cast<std::size_t>(row) >= tab.targetList().targets().size()) return {};
    const TargetEntry& t = tab.targetList().targets()[row];
    return {t.name, t.freqsHz, equalizer::applyTiltOffset(t.freqsHz, t.levels, t.tiltDbPerOct, t.offsetDb)};
}

// A negative index on the row means it follows the display setting; otherwise the larger index
// wins. With 2 shown, a row set to 4 gives 4, while rows set to 1 or -1 give 2.
std::int32_t equalizer::effectiveSmoothing(const EqualizerTab& tab, const MeasurementRow& row) {
    const std::int32_t shown = clampSmoothingIndex(tab.graphView().displaySmoothingIdx());
    return row.smoothingIdx < 0 ? shown : std::max(shown, clampSmoothingIndex(row.smoothingIdx));
}

std::vector<float> equalizer::smoothedRowLevels(const EqualizerTab& tab, std::int32_t row) {
    const ResponseCurve curve = equalizer::adjustedCurve(tab, row);
    // Also guards the row access below: adjustedCurve returns no levels for an index out of range.
    if (curve.spl.empty()) return {};
    return smoothCurveOctaves(curve.freqsHz, curve.spl,
                              equalizer::effectiveSmoothing(tab, tab.rowList().measurements()[row]));
}

}  // namespace zemb
