#include "autoeq/band_limits.hpp"

#include "autoeq/curve_math.hpp"

#include <algorithm>
#include <cmath>

namespace zemb {

float limitBandGain(float g, float f, const AutoEQSettings& s) {
    const bool treble = f > 8000.0f && !s.allowTrebleBoost;
    if (s.enforceLimits) {
        if (g > 0.0f) {
            float up = std::min(s.maxGainDb, s.maxPreampDb);
            if (treble) {
                up = std::min(std::max(s.trebleBoostLimitDb, 0.0f), up);
            }
            return std::min(g, std::max(up, 0.0f));
        }
        return std::max(g, std::min(s.minGainDb, 0.0f));
    }
    const float cap = std::max(s.preciseGainLimitDb, 0.0f);
    if (g > 0.0f) {
        return std::min(g, treble ? std::min(std::max(s.trebleBoostLimitDb, 0.0f), cap) : cap);
    }
    return std::max(g, -cap);
}

float limitQ(float q, const AutoEQSettings& s) {
    if (!s.enforceLimits) {
        return q;
    }
    if (q < s.minQ) {
        q = s.minQ;
    }
    if (q > s.maxQ) {
        q = s.maxQ;
    }
    return q;
}

void limitBand(EQBand& band, const AutoEQSettings& s) {
    if (band.freqHz < s.minFreqHz) {
        band.freqHz = s.minFreqHz;
    }
    if (band.freqHz > s.maxFreqHz) {
        band.freqHz = s.maxFreqHz;
    }
    if (band.q < 0.2f) {
        band.q = 0.2f;
    }
    if (band.q > 12.0f) {
        band.q = 12.0f;
    }
    switch (band.type) {
        case EQFilterType::Peaking: band.q = limitQ(band.q, s); break;
        case EQFilterType::LowShelf: {
            const float hi = std::max(s.minFreqHz, std::min(s.maxFreqHz, 1000.0f));
            band.freqHz = band.freqHz > hi ? hi : std::max(band.freqHz, s.minFreqHz);
            break;
        }
        case EQFilterType::HighShelf: {
            const float lo = std::min(s.maxFreqHz, std::max(s.minFreqHz, 1000.0f));
            band.freqHz = band.freqHz > s.maxFreqHz ? s.maxFreqHz : std::max(band.freqHz, lo);
            break;
        }
        default: break;
    }
}

float estimatePeakQ(std::span<const float> v, std::span<const float> f, std::size_t k) {
    const std::size_t n = std::min(v.size(), f.size());
    if (k >= n) {
        return 1.0f;
    }
    const float a = v[k];
    if (!(std::fabs(a) >= 0.001f)) {
        return 1.0f;
    }
    const float half = std::fabs(a) / 2.0f;
    std::size_t i = k;
    while (i > 0 && std::fabs(v[i]) > half && v[i] * a > 0.0f) {
        --i;
    }
    std::size_t j = k;
    while (j + 1 < n && std::fabs(v[j]) > half && v[j] * a > 0.0f) {
        ++j;
    }
    const float bw = std::log2(std::max(f[k] + 1.0f, f[j]) / std::max(1.0f, f[i]));
    const float q = 1.0f / std::max(bw, 0.12f);
    return std::clamp(q, 0.25f, 8.0f);
}

std::vector<float> smoothCorrection(std::span<const float> c, std::span<const float> f, float amount) {
    const std::size_t n = std::min(c.size(), f.size());
    std::vector<float> out(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(n));
    if (!(amount > 0.0f) || n == 0) {
        return out;
    }
    std::vector<float> pos(n);
    for (std::size_t k = 0; k < n; ++k) {
        pos[k] = std::max(c[k], 0.0f);
    }
    const auto freqs = f.first(n);
    const auto s = smoothFractionalOctave(pos, freqs, amount);
    for (std::size_t k = 0; k < n; ++k) {
        if (!(c[k] > 0.0f)) {
            continue;  // cuts are never smoothed
        }
        const float q = pos[k] > 0.0f ? estimatePeakQ(pos, freqs, k) : 0.0f;
        const float t = std::clamp(2.0f * amount * q - 1.0f, 0.0f, 1.0f);
        out[k] = out[k] + (s[k] - c[k]) * t;
    }
    return out;
}

}  // namespace zemb
