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
        if (std::isfinite(f) && std::isfinite(tiltDbPerOct))
            tilt = tiltDbPerOct * std::log2(std::max(f, 1.0f) / 1000.0f);
        out[i] = levels[i] + offsetDb + tilt;
    }
    return out;
}

std::string makeGeneratedId(std::string_view kind, std::string_view text) {
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    return "generated:" + std::string(kind) + ":" + std::to_string(micros) + ":" + std::string(text);
}

}  // namespace zemb::equalizer

namespace zemb {

ResponseCurve EqualizerTab::adjustedCurve(std::int32_t row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= rowList().measurements().size() ||
        !rowList().measurements()[row].measurement)
        return {};
    const MeasurementRow& r = rowList().measurements()[row];
    const Measurement& m = *r.measurement;
    return {m.name, m.frequencies, equalizer::applyTiltOffset(m.frequencies, m.levelsDb, r.tiltDbPerOct, r.offsetDb)};
}

ResponseCurve EqualizerTab::adjustedTargetCurve(std::int32_t row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= targetList().targets().size()) return {};
    const TargetEntry& t = targetList().targets()[row];
    return {t.name, t.freqsHz, equalizer::applyTiltOffset(t.freqsHz, t.levels, t.tiltDbPerOct, t.offsetDb)};
}

std::int32_t EqualizerTab::effectiveSmoothing(const MeasurementRow& row) const {
    const std::int32_t tab = clampSmoothingIndex(graphView().displaySmoothingIdx());
    return row.smoothingIdx < 0 ? tab : std::max(tab, clampSmoothingIndex(row.smoothingIdx));
}

std::vector<float> EqualizerTab::smoothedRowLevels(std::int32_t row) const {
    const ResponseCurve curve = adjustedCurve(row);
    if (curve.spl.empty()) return {};
    return smoothCurveOctaves(curve.freqsHz, curve.spl, effectiveSmoothing(rowList().measurements()[row]));
}

}  // namespace zemb
