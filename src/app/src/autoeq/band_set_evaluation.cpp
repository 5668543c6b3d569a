#include "autoeq/band_set_evaluation.hpp"

#include "autoeq/band_response_wide.hpp"
#include "autoeq/band_level.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace zemb {

namespace {
bool inRange(float f, const AutoEQSettings& s) { return s.minFreqHz <= f && f <= s.maxFreqHz; }

// Central difference of the response over a factor e^±0.02 of one band field.
template <typename Field>
void bandSlope(const TrigGrid& trig, const EQBand& band, std::span<float> out, Field field) {
    const std::size_t n = std::min(trig.size(), out.size());
    if (!band.enabled) {
        std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n), 0.0f);
        return;
    }
    EQBand up = band;
    EQBand down = band;
    field(up) *= std::exp(0.02f);
    field(down) *= std::exp(-0.02f);
    std::vector<float> plus(trig.size());
    std::vector<float> minus(trig.size());
    bandResponseInto(trig, up, plus);
    bandResponseInto(trig, down, minus);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = (plus[i] - minus[i]) / 0.04f;
    }
}

// The three measures, with the frequency weight of point k from weightAt(k).
template <typename WeightAt>
ErrorMeasures measureResidual(std::span<const float> residual, std::span<const float> grid,
                              const AutoEQSettings& settings, WeightAt weightAt) {
    const std::size_t n = std::min(residual.size(), grid.size());
    double peak = 0.0;
    double stepSum = 0.0;
    std::size_t steps = 0;
    double previous = 0.0;
    bool havePrevious = false;
    double sumSq = 0.0;
    double sumW = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        if (!inRange(grid[k], settings)) {
            continue;
        }
        const double w = weightAt(k);
        const double r = residual[k];
        const double v = r * w;
        peak = std::max(peak, std::fabs(v));
        if (havePrevious) {
            stepSum += std::fabs(v - previous);
            ++steps;
        }
        previous = v;
        havePrevious = true;
        sumSq += r * r * w;
        sumW += w;
    }
    // A NaN residual must not vanish into max(): it makes the measures NaN.
    ErrorMeasures m;
    m.peakErrorDb = std::isnan(sumSq) ? sumSq : peak;
    m.rmsErrorDb = sumW > 0.0 ? std::sqrt(sumSq / sumW) : 0.0;
    m.roughnessDb = steps > 0 ? stepSum / static_cast<double>(steps) : 0.0;
    return m;
}
}  // namespace

// ============================================================================
// Responses
// ============================================================================

void bandResponseInto(const TrigGrid& trig, const EQBand& band, std::span<float> out) {
    const std::size_t n = std::min(trig.size(), out.size());
    if (!band.enabled) {
        std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n), 0.0f);
        return;
    }
    const float* stored = trig.responses.find(band, trig.size());
    if (stored == nullptr) {
        float* slot = trig.responses.insert(band, trig.size());
        computeBandResponse(trig, band, std::span<float>(slot, trig.size()));
        stored = slot;
    }
    std::copy(stored, stored + n, out.begin());
}

void bandResponseUnstored(const TrigGrid& trig, const EQBand& band, std::span<float> out) {
    const std::size_t n = std::min(trig.size(), out.size());
    if (!band.enabled) {
        std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n), 0.0f);
        return;
    }
    computeBandResponse(trig, band, out.first(n));
}

void computeBandResponse(const TrigGrid& trig, const EQBand& band, std::span<float> out) {
    const std::size_t n = std::min(trig.size(), out.size());
    const BiquadCoefficients c = designBandBiquad(band, trig.sampleRate);
    const double* cw = trig.cosW.data();
    const double* sw = trig.sinW.data();
    const double* c2w = trig.cos2W.data();
    const double* s2w = trig.sin2W.data();
    std::size_t i = wideBandResponse(trig, c, out.data(), n);
#if defined(__SSE2__)
    // Two points at a time: the response runs thousands of times per fit.
    const __m128d b0 = _mm_set1_pd(c.b0);
    const __m128d b1 = _mm_set1_pd(c.b1);
    const __m128d b2 = _mm_set1_pd(c.b2);
    const __m128d a1 = _mm_set1_pd(c.a1);
    const __m128d a2 = _mm_set1_pd(c.a2);
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d tiny = _mm_set1_pd(1e-30);
    for (; i + 2 <= n; i += 2) {
        const __m128d vcw = _mm_loadu_pd(cw + i);
        const __m128d vsw = _mm_loadu_pd(sw + i);
        const __m128d vc2w = _mm_loadu_pd(c2w + i);
        const __m128d vs2w = _mm_loadu_pd(s2w + i);
        const __m128d nr = _mm_add_pd(_mm_add_pd(b0, _mm_mul_pd(b1, vcw)), _mm_mul_pd(b2, vc2w));
        const __m128d ni = _mm_add_pd(_mm_mul_pd(b1, vsw), _mm_mul_pd(b2, vs2w));
        const __m128d dr = _mm_add_pd(_mm_add_pd(one, _mm_mul_pd(a1, vcw)), _mm_mul_pd(a2, vc2w));
        const __m128d di = _mm_add_pd(_mm_mul_pd(a1, vsw), _mm_mul_pd(a2, vs2w));
        const __m128d num = _mm_add_pd(_mm_mul_pd(nr, nr), _mm_mul_pd(ni, ni));
        const __m128d den = _mm_add_pd(_mm_add_pd(_mm_mul_pd(dr, dr), _mm_mul_pd(di, di)), tiny);
        alignas(16) double m2[2];
        _mm_store_pd(m2, _mm_div_pd(num, den));
        out[i] = static_cast<float>(level::levelDbFromSquared(m2[0]));
        out[i + 1] = static_cast<float>(level::levelDbFromSquared(m2[1]));
    }
#endif
    for (; i < n; ++i) {
        const double nr = c.b0 + c.b1 * cw[i] + c.b2 * c2w[i];
        const double ni = c.b1 * sw[i] + c.b2 * s2w[i];
        const double dr = 1.0 + c.a1 * cw[i] + c.a2 * c2w[i];
        const double di = c.a1 * sw[i] + c.a2 * s2w[i];
        const double m2 = (nr * nr + ni * ni) / (dr * dr + di * di + 1e-30);
        out[i] = static_cast<float>(level::levelDbFromSquared(m2));
    }
}

std::vector<float> bandSetResponse(const TrigGrid& trig, std::span<const EQBand> bands) {
    std::vector<float> result(trig.size(), 0.0f);
    std::vector<float> scratch(trig.size());
    for (const EQBand& band : bands) {
        if (!band.enabled) {
            continue;
        }
        bandResponseInto(trig, band, scratch);
        for (std::size_t i = 0; i < result.size(); ++i) {
            result[i] += scratch[i];
        }
    }
    return result;
}

void bandFrequencySlope(const TrigGrid& trig, const EQBand& band, std::span<float> out) {
    bandSlope(trig, band, out, [](EQBand& b) -> float& { return b.freqHz; });
}

void bandQSlope(const TrigGrid& trig, const EQBand& band, std::span<float> out) {
    bandSlope(trig, band, out, [](EQBand& b) -> float& { return b.q; });
}

// ============================================================================
// Error measures and scores
// ============================================================================

double frequencyWeight(float freqHz) {
    if (freqHz <= 1000.0f) {
        return 1.0;  // the formula below gives exactly 1 here; this skips its square root
    }
    const float root = std::sqrt(std::max(freqHz, 1.0f) / 1000.0f);
    return 1.0 / std::max(static_cast<double>(root), 1.0);
}

std::vector<double> frequencyWeights(std::span<const float> grid) {
    std::vector<double> weights(grid.size());
    std::transform(grid.begin(), grid.end(), weights.begin(), frequencyWeight);
    return weights;
}

ErrorMeasures errorMeasures(std::span<const float> residual, std::span<const float> grid,
                            const AutoEQSettings& settings) {
    return measureResidual(residual, grid, settings, [&](std::size_t k) { return frequencyWeight(grid[k]); });
}

ErrorMeasures errorMeasures(std::span<const float> residual, std::span<const float> grid,
                            std::span<const double> weights, const AutoEQSettings& settings) {
    return measureResidual(residual, grid.first(std::min(grid.size(), weights.size())), settings,
                           [&](std::size_t k) { return weights[k]; });
}

float fitScore(const ErrorMeasures& m, const AutoEQSettings& settings) {
    double score = 0.0;
    switch (settings.objective) {
        case 1: score = 0.015 * m.peakErrorDb + m.rmsErrorDb + 0.06 * m.roughnessDb; break;
        case 2: score = 0.66 * m.peakErrorDb + 0.17 * m.rmsErrorDb + 0.17 * m.roughnessDb; break;
        default: score = m.peakErrorDb + 0.015 * m.rmsErrorDb + 0.1 * m.roughnessDb; break;
    }
    return static_cast<float>(score);
}

float scoreResidual(std::span<const float> residual, std::span<const float> grid, const AutoEQSettings& settings) {
    return fitScore(errorMeasures(residual, grid, settings), settings);
}

float scoreResidual(std::span<const float> residual, std::span<const float> grid, std::span<const double> weights,
                    const AutoEQSettings& settings) {
    return fitScore(errorMeasures(residual, grid, weights, settings), settings);
}

AutoEQSettings fitRangeSettings(const AutoEQSettings& settings, std::span<const float> grid,
                                std::span<const EQBand> bands) {
    AutoEQSettings r = settings;
    if (grid.empty()) {
        return r;
    }
    const bool highShelf =
        std::any_of(bands.begin(), bands.end(), [](const EQBand& b) { return b.type == EQFilterType::HighShelf; });
    if (settings.allowShelves || highShelf) {
        r.maxFreqHz = std::max(r.maxFreqHz, grid.back());
    }
    return r;
}

float bandSetScore(std::span<const float> correction, std::span<const float> grid, const TrigGrid& trig,
                   std::span<const EQBand> bands, const AutoEQSettings& settings) {
    const std::size_t n = std::min(correction.size(), grid.size());
    const auto response = bandSetResponse(trig, bands);
    std::vector<float> residual(n);
    for (std::size_t k = 0; k < n; ++k) {
        residual[k] = correction[k] - (k < response.size() ? response[k] : 0.0f);
    }
    const auto g = grid.first(n);
    return scoreResidual(residual, g, fitRangeSettings(settings, g, bands));
}

BandSetEvaluation evaluateBandSet(std::span<const float> correction, std::span<const float> grid, const TrigGrid& trig,
                                  std::span<const EQBand> bands, const AutoEQSettings& settings, bool withTail) {
    BandSetEvaluation e;
    const std::size_t n = std::min({correction.size(), grid.size(), trig.size()});
    if (n == 0) {
        e.score = kNoScore;
        e.ringingOk = settings.noRing ? withinRingLimits(RingingMetrics{}, settings.ringThreshold) : true;
        return e;
    }
    const auto response = bandSetResponse(trig, bands);
    std::vector<float> residual(n);
    for (std::size_t k = 0; k < n; ++k) {
        residual[k] = correction[k] - response[k];
    }
    const auto g = grid.first(n);
    const ErrorMeasures m = errorMeasures(residual, g, fitRangeSettings(settings, g, bands));
    e.peakErrorDb = m.peakErrorDb;
    e.rmsErrorDb = m.rmsErrorDb;
    e.roughnessDb = m.roughnessDb;
    e.score = fitScore(m, settings);
    if (!settings.noRing) {
        return e;
    }
    if (withTail) {
        e.ringing = measureRingingAtRates(bands, kRingCheckRates);
        e.ringingOk = passesRingCheck(e.ringing, settings.ringThreshold);
    } else {
        e.ringing = measurePhaseAtRates(bands, g, kRingCheckRates);
        e.ringingOk = withinRingLimits(e.ringing, settings.ringThreshold);
    }
    return e;
}

}  // namespace zemb
