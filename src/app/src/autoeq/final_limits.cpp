#include "autoeq/final_limits.hpp"

#include "autoeq/band_limits.hpp"
#include "autoeq/band_set_evaluation.hpp"
#include "autoeq/curve_math.hpp"
#include "autoeq/gain_solver.hpp"
#include "autoeq/ringing_repair.hpp"

#include <algorithm>
#include <cmath>

namespace zemb {

namespace {
std::vector<EQBand> scaledBoosts(const std::vector<EQBand>& bands, double factor) {
    std::vector<EQBand> out = bands;
    for (EQBand& b : out) {
        if (b.gainDb > 0.0f) {
            b.gainDb = static_cast<float>(static_cast<double>(b.gainDb) * factor);
        }
    }
    return out;
}

// peakBoostDb of the bands with their boosts scaled, for the many scales of a search. A point's
// level is its bands' levels summed in band order; the levels of the cuts, which no scale
// changes, are computed once.
class ScaledBoostPeak {
public:
    ScaledBoostPeak(const std::vector<EQBand>& bands, std::span<const float> grid) : grid_(grid) {
        for (const EQBand& b : bands) {
            if (b.enabled) {
                bands_.push_back(b);
                const EQBand one[1] = {b};
                levels_.push_back(b.gainDb > 0.0f ? std::vector<float>{} : bandsResponseDb(one, grid, 48000.0));
            }
        }
    }

    float peak(double factor) {
        const std::vector<EQBand> scaled = scaledBoosts(bands_, factor);
        for (std::size_t k = 0; k < scaled.size(); ++k) {
            if (bands_[k].gainDb > 0.0f) {
                const EQBand one[1] = {scaled[k]};
                bandsResponseDbInto(one, grid_, levels_[k], 48000.0);
            }
        }
        float highest = 0.0f;
        for (std::size_t i = 0; i < grid_.size(); ++i) {
            float sum = 0.0f;
            for (const std::vector<float>& level : levels_) {
                sum += level[i];
            }
            if (sum > highest) {  // NaN points never compare above
                highest = sum;
            }
        }
        return highest;
    }

private:
    std::span<const float> grid_;
    std::vector<EQBand> bands_;               // the enabled bands, unscaled
    std::vector<std::vector<float>> levels_;  // per band, its level at every point
};
}  // namespace

float peakBoostDb(std::span<const EQBand> bands, std::span<const float> grid) {
    float highest = 0.0f;
    for (float v : bandsResponseDb(bands, grid, 48000.0)) {
        if (v > highest) {  // NaN points never compare above
            highest = v;
        }
    }
    return highest;
}

void scaleBoostsUnderCap(std::span<const float> grid, std::vector<EQBand>& bands, const AutoEQSettings& s) {
    if (peakBoostDb(bands, grid) <= s.maxPreampDb) {
        return;
    }
    const std::vector<EQBand> saved = bands;
    ScaledBoostPeak scaledPeak(saved, grid);
    double lo = 0.0;
    double hi = 1.0;
    for (int i = 0; i < 24; ++i) {
        const double t = (hi + lo) * 0.5;
        if (scaledPeak.peak(t) <= s.maxPreampDb) {
            lo = t;
        } else {
            hi = t;
        }
    }
    bands = scaledBoosts(saved, lo);
}

namespace {
// The fitter's score of no equalizer at all, over the range the given bands would be judged on.
float scoreWithoutBands(std::span<const float> correction, std::span<const float> grid,
                        std::span<const EQBand> rangeBands, const AutoEQSettings& s) {
    return scoreResidual(correction, grid, fitRangeSettings(s, grid, rangeBands));
}
}  // namespace

void enforceFitLimits(std::span<const float> correction, std::span<const float> grid, std::vector<EQBand>& bands,
                      const AutoEQSettings& s) {
    if (!s.enforceLimits || bands.empty() || grid.empty()) {
        return;
    }
    for (EQBand& band : bands) {
        if (band.type != EQFilterType::LowShelf && band.type != EQFilterType::HighShelf) {
            band.q = limitQ(band.q, s);
        }
        band.gainDb = limitBandGain(band.gainDb, band.freqHz, s);
    }
    const std::size_t n = std::min(correction.size(), grid.size());
    const auto g = grid.first(n);
    const TrigGrid trig = makeTrigGrid(g, 48000.0);
    std::vector<float> capped(n);
    for (std::size_t k = 0; k < n; ++k) {
        capped[k] = std::min(correction[k], s.maxPreampDb);
    }
    // The refit can flip bands or undo a good cut while it chases the cap; the bands as fitted, with
    // their boosts scaled down, are the alternative, and the better of the two by score is kept.
    std::vector<EQBand> scaled = bands;
    GainFitOptions options;
    options.iterations = s.irlsIters;
    options.peakWeighting = s.objective != 1;
    options.finalExponent = 8.0;
    options.freezeRounds = 2;
    options.relinearizeDb = 1.5f;
    refitGains(capped, g, trig, bands, s, options);
    if (s.noRing) {
        float discarded = 0.0f;
        repairRinging(capped, g, trig, bands, s, true, discarded);
        repairRinging(capped, g, trig, scaled, s, true, discarded);
    }
    scaleBoostsUnderCap(grid, bands, s);
    scaleBoostsUnderCap(grid, scaled, s);
    const auto c = correction.first(n);
    const float refitScore = bandSetScore(c, g, trig, bands, s);
    const float scaledScore = bandSetScore(c, g, trig, scaled, s);
    float kept = refitScore;
    if (scaledScore < refitScore || (std::isnan(refitScore) && !std::isnan(scaledScore))) {
        bands = std::move(scaled);
        kept = scaledScore;
    }
    // No equalizer at all is the last alternative: a set must earn its place.
    if (!(kept < scoreWithoutBands(c, g, bands, s))) {
        bands.clear();
    }
}

}  // namespace zemb
