#pragma once
// Applying calibration to a response: a model's correction and support on a
// measurement, a source's own native calibration, and the peak finder the
// measurement analysis uses. All pure; any thread.

#include "sources/calibration_model.hpp"
#include "sources/source_records.hpp"

#include <array>
#include <span>
#include <vector>

namespace zemb {

// Mean level over the 17 points 500·4^(k/16) Hz, k = 0..16 (log-frequency reading).
float meanLevel500To2000Hz(std::span<const float> frequencies, std::span<const float> levels);

// The response (channel mean when stereo, shifted to 0 dB mean at 500-2000 Hz) on the model grid.
std::vector<float> measurementOnModelGrid(const CalibrationModel& model, const CurveView& response);

// 1, v[k-8], v[k-4], v[k], v[k+4], v[k+8] with clamped indexes.
std::array<float, 6> neighbourFeatures(std::span<const float> values, std::size_t k);
// Each checked value lies within its own frequency's support bounds.
bool featuresWithinSupport(std::span<const float> values, std::size_t k, std::span<const float> lower,
                           std::span<const float> upper, bool allNeighbours);
float dotFeatures(const std::array<float, 6>& coefficients, const std::array<float, 6>& features);

// Adds a source's native calibration (linear in Hz, clamped) to one channel and
// re-centres it at 0 dB over 500-2000 Hz; nothing when the calibration is not a valid curve.
void applyNativeCalibrationToChannel(const SourceRecord& source, std::span<const float> frequencies,
                                     std::vector<float>& levels);

struct ProminentPeak {
    bool found = false;
    float frequencyHz = 0.0f;
    float prominenceDb = 0.0f;
};

// The most prominent local maximum within [lowHz, highHz] (quarter-octave prominence).
ProminentPeak findProminentPeak(std::span<const float> frequencies, std::span<const float> levels, float lowHz,
                                float highHz, float minProminenceDb);

}  // namespace zemb
