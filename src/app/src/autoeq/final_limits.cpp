#include "autoeq/final_limits.hpp"

#include "autoeq/band_limits.hpp"
#include "autoeq/band_set_evaluation.hpp"
#include "autoeq/curve_math.hpp"
#include "autoeq/gain_solver.hpp"
#include "autoeq/ringing_repair.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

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

// Whether peakBoostDb of the bands with their boosts scaled stays within a cap, for the many scales
// of a search. A point's level is its bands' levels summed in band order, from the grid's stored
// angles; the levels of the cuts, which no scale changes, are computed once. A scale that breaks
// the cap is found at the first point above it, and the point that broke it last is tried first.
class ScaledBoostPeak {
public:
    ScaledBoostPeak(const std::vector<EQBand>& bands, std::span<const float> grid)
        : trig_(makeTrigGrid(grid, 48000.0)) {
        for (const EQBand& b : bands) {
            if (b.enabled) {
                bands_.push_back(b);
                std::vector<float> level;
                if (!(b.gainDb > 0.0f)) {
                    const BiquadCoefficients c = designBandBiquad(b, 48000.0);
                    level.resize(trig_.size());
                    for (std::size_t i = 0; i < level.size(); ++i) {
                        level[i] = levelAt(c, i);
                    }
                }
                levels_.push_back(std::move(level));
            }
        }
        sections_.resize(bands_.size());
    }

    bool within(double factor, float cap) {
        if (!(0.0f <= cap)) {  // the peak is floored at 0 dB
            return false;
        }
        const std::vector<EQBand> scaled = scaledBoosts(bands_, factor);
        for (std::size_t k = 0; k < scaled.size(); ++k) {
            if (bands_[k].gainDb > 0.0f) {
                sections_[k] = designBandBiquad(scaled[k], 48000.0);
            }
        }
        const std::size_t n = trig_.size();
        if (lastAbove_ < n && above(lastAbove_, cap)) {
            return false;
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (i != lastAbove_ && above(i, cap)) {
                lastAbove_ = i;
                return false;
            }
        }
        return true;
    }

private:
    float levelAt(const BiquadCoefficients& c, std::size_t i) const {
        return sectionGainDb(c, trig_.cosW[i], trig_.sinW[i], trig_.cos2W[i], trig_.sin2W[i]);
    }

    bool above(std::size_t i, float cap) const {
        float sum = 0.0f;
        for (std::size_t k = 0; k < bands_.size(); ++k) {
            sum += bands_[k].gainDb > 0.0f ? levelAt(sections_[k], i) : levels_[k][i];
        }
        return sum > cap;  // NaN points never compare above
    }

    TrigGrid trig_;
    std::vector<EQBand> bands_;               // the enabled bands, unscaled
    std::vector<std::vector<float>> levels_;  // per cut, its level at every point
    std::vector<BiquadCoefficients> sections_;  // per boost, its section at the scale tried
    std::size_t lastAbove_ = std::numeric_limits<std::size_t>::max();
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
    if (bands.empty() || grid.empty()) {
        return;
    }
    const std::vector<EQBand> saved = bands;
    ScaledBoostPeak scaledPeak(saved, grid);
    // Scaling by one leaves every gain as it is.
    if (scaledPeak.within(1.0, s.maxPreampDb)) {
        return;
    }
    double lo = 0.0;
    double hi = 1.0;
    for (int i = 0; i < 24; ++i) {
        const double t = (hi + lo) * 0.5;
        if (scaledPeak.within(t, s.maxPreampDb)) {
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
