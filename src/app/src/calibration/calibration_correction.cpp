#include "calibration/calibration_correction.hpp"

#include "sources/curve_interpolation.hpp"

#include <algorithm>
#include <cmath>

namespace zemb {

namespace {

bool isUsable(const CalibrationModel& model, const CurveView& response) {
    std::string message;
    return model.accepted && model.validate(message) && hasValidFrequencyAxis(response.frequencies, response.levelsDb);
}

}  // namespace

float meanLevel500To2000Hz(std::span<const float> frequencies, std::span<const float> levels) {
    float sum = 0.0f;
    for (int i = 0; i <= 16; ++i) {
        const float f = std::pow(4.0f, static_cast<float>(i) * 0.0625f) * 500.0f;
        sum += interpolateLinearClamped(frequencies, levels, f);
    }
    return sum / 17.0f;
}

std::vector<float> measurementOnModelGrid(const CalibrationModel& model, const CurveView& response) {
    std::vector<float> levels(response.levelsDb.begin(), response.levelsDb.end());
    if (response.rightLevelsDb.size() == levels.size())
        for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = (levels[i] + response.rightLevelsDb[i]) * 0.5f;
    const float mean = meanLevel500To2000Hz(response.frequencies, levels);
    for (float& v : levels) v -= mean;
    std::vector<float> out(model.freqsHz.size(), 0.0f);
    if (response.frequencies.size() != levels.size()) return out;
    for (std::size_t k = 0; k < out.size(); ++k)
        out[k] = interpolateLinearClamped(response.frequencies, levels, model.freqsHz[k]);
    return out;
}

std::array<float, 6> neighbourFeatures(std::span<const float> values, std::size_t k) {
    const auto at = [&](std::ptrdiff_t offset) {
        const std::ptrdiff_t last = static_cast<std::ptrdiff_t>(values.size()) - 1;
        return values[static_cast<std::size_t>(
            std::clamp(static_cast<std::ptrdiff_t>(k) + offset, std::ptrdiff_t{0}, last))];
    };
    return {1.0f, at(-8), at(-4), at(0), at(4), at(8)};
}

bool featuresWithinSupport(std::span<const float> values, std::size_t k, std::span<const float> lower,
                           std::span<const float> upper, bool allNeighbours) {
    const std::ptrdiff_t last = static_cast<std::ptrdiff_t>(values.size()) - 1;
    for (std::ptrdiff_t offset : {-8, -4, 0, 4, 8}) {
        if (!allNeighbours && offset != 0) continue;
        const auto j =
            static_cast<std::size_t>(std::clamp(static_cast<std::ptrdiff_t>(k) + offset, std::ptrdiff_t{0}, last));
        if (!(lower[j] <= values[j] && values[j] <= upper[j])) return false;
    }
    return true;
}

float dotFeatures(const std::array<float, 6>& c, const std::array<float, 6>& x) {
    float sum = 0.0f;
    for (std::size_t i = 0; i < 6; ++i) sum += c[i] * x[i];
    return sum;
}

std::vector<float> CalibrationModel::correctionFor(const CurveView& response) const {
    std::vector<float> out(response.frequencies.size(), 0.0f);
    if (!isUsable(*this, response)) return out;
    const std::vector<float> g = measurementOnModelGrid(*this, response);
    std::vector<float> c = correctionDb;
    if (!coefficients.empty())
        for (std::size_t k = 0; k < c.size(); ++k)
            c[k] = featuresWithinSupport(g, k, supportMinDb, supportMaxDb, true)
                       ? dotFeatures(coefficients[k], neighbourFeatures(g, k))
                       : correctionDb[k];
    for (std::size_t k = 0; k < c.size(); ++k)
        if (!frequencyEnabled[k]) c[k] = 0.0f;
    if (freqsHz.empty() || c.size() != freqsHz.size()) return out;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const float f = response.frequencies[i];
        if (f < freqsHz.front() || f > freqsHz.back()) continue;
        out[i] = interpolateLinearClamped(freqsHz, c, f);
    }
    return out;
}

std::vector<bool> CalibrationModel::supportMask(const CurveView& response) const {
    std::vector<bool> mask(freqsHz.size(), false);
    if (!isUsable(*this, response)) return mask;
    const std::vector<float> g = measurementOnModelGrid(*this, response);
    for (std::size_t k = 0; k < mask.size() && k < g.size(); ++k)
        mask[k] = featuresWithinSupport(g, k, supportMinDb, supportMaxDb, !coefficients.empty());
    return mask;
}

void applyNativeCalibrationToChannel(const SourceRecord& source, std::span<const float> frequencies,
                                     std::vector<float>& levels) {
    if (!hasValidFrequencyAxis(source.nativeCalibrationHz, source.nativeCalibrationDb)) return;
    if (levels.size() != frequencies.size()) return;
    for (std::size_t i = 0; i < levels.size(); ++i)
        levels[i] += interpolateLinearHzClamped(source.nativeCalibrationHz, source.nativeCalibrationDb, frequencies[i]);
    const float mean = meanLevel500To2000Hz(frequencies, levels);
    for (float& v : levels) v -= mean;
}

ProminentPeak findProminentPeak(std::span<const float> f, std::span<const float> l, float lo, float hi,
                                float minProminence) {
    ProminentPeak best;
    const std::size_t n = f.size();
    if (n < 5 || l.size() != n || !(lo > 0.0f) || !(lo < hi) || !std::isfinite(minProminence) || minProminence < 0.0f ||
        !hasValidFrequencyAxis(f, l))
        return best;
    const float quarter = std::pow(2.0f, 0.25f);
    for (std::size_t i = 1; i + 1 < n; ++i) {
        if (f[i] < lo || f[i] > hi) continue;
        if (!(l[i] > l[i - 1] && l[i] >= l[i + 1])) continue;
        float leftMin = l[i], rightMin = l[i];
        for (std::size_t j = i; j-- > 0 && f[j] >= f[i] / quarter;) leftMin = std::min(leftMin, l[j]);
        for (std::size_t j = i + 1; j < n && f[j] <= f[i] * quarter; ++j) rightMin = std::min(rightMin, l[j]);
        const float prominence = l[i] - std::max(leftMin, rightMin);
        if (prominence < minProminence || (best.found && !(prominence > best.prominenceDb))) continue;
        const float x0 = std::log(f[i - 1]), x1 = std::log(f[i]), x2 = std::log(f[i + 1]);
        const double a = static_cast<double>(l[i] - l[i - 1]) / static_cast<double>(x1 - x0);
        const double b =
            (static_cast<double>(l[i + 1] - l[i]) / static_cast<double>(x2 - x1) - a) / static_cast<double>(x2 - x0);
        double x = x1;
        if (b < -1e-9) x = (static_cast<double>(x1) + x0) / 2.0 - a / (2.0 * b);
        x = std::clamp(x, static_cast<double>(x0), static_cast<double>(x2));
        const float refined = static_cast<float>(std::exp(x));
        if (refined < lo || refined > hi) continue;
        best = {true, refined, prominence};
    }
    return best;
}

}  // namespace zemb
