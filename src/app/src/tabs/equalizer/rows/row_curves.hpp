#pragma once
// The offset-and-tilt adjustment of a row's curve and the ids of measurements the tab makes; the
// curves of the tab's rows as the graph and the lists show them. UI thread only.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "graph/autoeq_run.hpp"
#include "tabs/equalizer/model/measurement_row.hpp"

namespace zemb {
class EqualizerTab;
}  // namespace zemb

namespace zemb::equalizer {

// levels + offset + tilt × log2(max(f, 1) / 1000) for each point the two lists share; a tilt or
// frequency that is not finite adds no tilt. Levels past the shorter list are copied unchanged.
std::vector<float> applyTiltOffset(std::span<const float> frequencies, std::span<const float> levels,
                                   float tiltDbPerOct, float offsetDb);

// "generated:" + kind + ":" + steady clock in microseconds + ":" + text.
std::string makeGeneratedId(std::string_view kind, std::string_view text);

ResponseCurve adjustedCurve(const EqualizerTab& tab, std::int32_t row);        // the row's curve with offset and tilt
ResponseCurve adjustedTargetCurve(const EqualizerTab& tab, std::int32_t row);  // the target's shown curve, likewise
std::int32_t effectiveSmoothing(const EqualizerTab& tab, const MeasurementRow& row);
std::vector<float> smoothedRowLevels(const EqualizerTab& tab, std::int32_t row);  // adjusted and smoothed, no EQ
// Levels on the row's own frequencies: adjusted, with the preset's EQ on the attached row, smoothed.
std::vector<float> rowLevels(const EqualizerTab& tab, std::int32_t row, bool withEq, bool smoothed);
std::vector<float> rowCurveOnGrid(const EqualizerTab& tab, std::int32_t row);
std::vector<float> flatReferenceCurve(const EqualizerTab& tab, std::int32_t row);
std::shared_ptr<Measurement> adjustedMeasurement(const EqualizerTab& tab, std::int32_t row);

}  // namespace zemb::equalizer
