#include "autoeq/band_seeding.hpp"

#include "autoeq/band_limits.hpp"
#include "autoeq/band_set_evaluation.hpp"
#include "autoeq/shelf_q.hpp"

#include <algorithm>
#include <cmath>

namespace zemb {

namespace {

float clampToRange(float f, const AutoEQSettings& s) {
    float v = f;
    if (f < s.minFreqHz) {
        v = s.minFreqHz;
    }
    if (f > s.maxFreqHz) {
        v = s.maxFreqHz;  // tested on the value itself, so this wins when both hold
    }
    return v;
}
}  // namespace

float weightedMeanOverBand(std::span<const float> values, std::span<const float> freqs, float lowerHz, float upperHz) {
    const std::size_t n = std::min(values.size(), freqs.size());
    double sum = 0.0;
    double weights = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const float f = freqs[i];
        if (lowerHz <= f && f <= upperHz) {
            const double w = frequencyWeight(f);
            sum += static_cast<double>(values[i]) * w;
            weights += w;
        }
    }
    return weights > 0.0 ? static_cast<float>(sum / weights) : 0.0f;
}

void addInitialShelves(std::vector<EQBand>& bands, std::span<const float> curve, std::span<const float> grid,
                       const AutoEQSettings& s) {
    if (!s.allowShelves || s.bands < 3) {
        return;
    }
    const float lowEdge = clampToRange(180.0f, s);
    const float highCorner = clampToRange(8000.0f, s);
    const float lowMean = weightedMeanOverBand(curve, grid, s.minFreqHz, lowEdge);
    const float highMean = weightedMeanOverBand(curve, grid, highCorner, s.maxFreqHz);
    auto add = [&](EQFilterType type, float freq, float mean) {
        if (static_cast<std::int64_t>(bands.size()) >= s.bands || std::fabs(mean) < 0.18f) {
            return;
        }
        EQBand band;
        band.type = type;
        band.freqHz = clampToRange(freq, s);
        band.gainDb = limitBandGain(mean, band.freqHz, s);
        band.q = kShelfQ;
        band.enabled = true;
        if (std::fabs(band.gainDb) >= 0.05f) {
            bands.push_back(band);
        }
    };
    add(EQFilterType::LowShelf, 105.0f, lowMean);
    add(EQFilterType::HighShelf, highCorner, highMean);
}

float logInterpolate(float a, float b, float t) {
    const float la = std::log(std::max(a, 1.0f));
    const float lb = std::log(std::max(b, a + 1.0f));
    return static_cast<float>(
        std::exp(static_cast<double>(la) + static_cast<double>(lb - la) * static_cast<double>(t)));
}

std::int32_t findLargestWeightedResidual(std::span<const float> residual, std::span<const float> grid,
                                         const AutoEQSettings& s) {
    const std::size_t count = std::min(residual.size(), grid.size());
    if (count < 3) {
        return -1;
    }
    float best = 0.0f;
    std::int32_t index = -1;
    for (std::size_t i = 1; i + 1 < count; ++i) {
        const float f = grid[i];
        const float r = residual[i];
        if (!(s.minFreqHz <= f && f <= s.maxFreqHz)) {
            continue;
        }
        float m = std::fabs(r);
        if (s.skipSmallBoosts && r > 0.0f && m < 0.75f) {
            continue;
        }
        if (r > 0.0f && f > 8000.0f && !s.allowTrebleBoost) {
            m = std::min(s.trebleBoostLimitDb, m);
        }
        const float v = m / std::max(std::pow(f / 1000.0f, 0.08f), 1.0f);
        if (v > best) {
            best = v;
            index = static_cast<std::int32_t>(i);
        }
    }
    return index;
}

std::vector<EQBand> seedLogSpacedBands(std::span<const float> correction, std::span<const float> grid,
                                       const AutoEQSettings& s) {
    std::vector<EQBand> bands;
    addInitialShelves(bands, correction, grid, s);
    const std::int64_t k = static_cast<std::int64_t>(s.bands) - static_cast<std::int64_t>(bands.size());
    if (k <= 0) {
        return bands;
    }
    for (std::int64_t i = 0; i < k; ++i) {
        const float t = k == 1 ? 0.5f : static_cast<float>(i) / static_cast<float>(k - 1);
        EQBand band;
        band.type = EQFilterType::Peaking;
        band.freqHz = logInterpolate(s.minFreqHz, s.maxFreqHz, t);
        band.gainDb = 0.0f;
        band.q = limitQ(1.3f, s);
        band.enabled = true;
        bands.push_back(band);
    }
    return bands;
}

}  // namespace zemb
