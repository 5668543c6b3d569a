#include "autoeq/final_limits.hpp"

#include "autoeq/band_limits.hpp"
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
// angles; the levels of the cuts, which no scale changes, are computed once, at the first point
// that needs them. A scale that breaks the cap is found at the first point above it, and the point
// that broke it last is tried first. Most points are far from the cap: for those, the product of
// the boosts' squared magnitudes against a threshold made from the cap and the product of the
// cuts' squared magnitudes decides without a logarithm; only a point within a margin of the cap
// (far wider than the rounding of the summed levels) is summed as above, so every answer is the
// one the sum gives.
class ScaledBoostPeak {
public:
    ScaledBoostPeak(const std::vector<EQBand>& bands, std::span<const float> grid)
        : trig_(makeTrigGrid(grid, 48000.0)) {
        for (const EQBand& b : bands) {
            if (b.enabled) {
                bands_.push_back(b);
            }
        }
        const std::size_t n = trig_.size();
        sections_.resize(bands_.size());
        levels_.resize(bands_.size());
        for (std::size_t k = 0; k < bands_.size(); ++k) {
            if (!(bands_[k].gainDb > 0.0f)) {
                sections_[k] = designBandBiquad(bands_[k], 48000.0);  // a cut's section never changes
                levels_[k].resize(n);
            }
        }
        cutLevelsKnown_.assign(n, 0);
        // The margin covers the float sum of up to 64 levels of at most 48 dB each.
        quick_ = bands_.size() <= 64 && std::all_of(bands_.begin(), bands_.end(), [](const EQBand& b) {
                     return std::fabs(b.gainDb) <= 48.0f;
                 });
        if (quick_) {
            cutsMagnitude_.assign(n, 1.0);
            for (std::size_t i = 0; i < n; ++i) {
                for (std::size_t k = 0; k < bands_.size(); ++k) {
                    if (!(bands_[k].gainDb > 0.0f)) {
                        cutsMagnitude_[i] *= squaredMagnitude(sections_[k], i);
                    }
                }
            }
        }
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
        if (quick_) {
            setThresholds(cap);
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (i != lastAbove_ && (quick_ ? decide(i, cap) : above(i, cap))) {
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

    // The section's squared magnitude at point i, NaN where it is not plainly finite and positive.
    double squaredMagnitude(const BiquadCoefficients& c, std::size_t i) const {
        const double cw = trig_.cosW[i];
        const double sw = trig_.sinW[i];
        const double c2w = trig_.cos2W[i];
        const double s2w = trig_.sin2W[i];
        const double nr = c.b0 + c.b1 * cw + c.b2 * c2w;
        const double ni = c.b1 * sw + c.b2 * s2w;
        const double dr = 1.0 + c.a1 * cw + c.a2 * c2w;
        const double di = c.a1 * sw + c.a2 * s2w;
        const double num = nr * nr + ni * ni;
        const double den = dr * dr + di * di;
        const bool plain = num > 1e-20 && den > 1e-20 && num < 1e20;
        return plain ? num / den : std::numeric_limits<double>::quiet_NaN();
    }

    bool above(std::size_t i, float cap) {
        if (!cutLevelsKnown_[i]) {
            for (std::size_t k = 0; k < bands_.size(); ++k) {
                if (!(bands_[k].gainDb > 0.0f)) {
                    levels_[k][i] = levelAt(sections_[k], i);
                }
            }
            cutLevelsKnown_[i] = 1;
        }
        float sum = 0.0f;
        for (std::size_t k = 0; k < bands_.size(); ++k) {
            sum += bands_[k].gainDb > 0.0f ? levelAt(sections_[k], i) : levels_[k][i];
        }
        return sum > cap;  // NaN points never compare above
    }

    // Per point, the squared magnitude of the boosts that is surely below and surely above the cap.
    void setThresholds(float cap) {
        if (thresholdsCap_ == cap && !below_.empty()) {
            return;
        }
        constexpr double kMarginDb = 0.05;
        const double lowest = std::pow(10.0, (static_cast<double>(cap) - kMarginDb) / 10.0);
        const double highest = std::pow(10.0, (static_cast<double>(cap) + kMarginDb) / 10.0);
        below_.resize(cutsMagnitude_.size());
        beyond_.resize(cutsMagnitude_.size());
        for (std::size_t i = 0; i < cutsMagnitude_.size(); ++i) {
            // The cuts within 900 dB of 0 dB (a NaN product is not): others are summed exactly.
            const double cuts = cutsMagnitude_[i];
            const bool usable = cuts > 1e-90 && cuts < 1e90;
            below_[i] = usable ? lowest / cuts : 0.0;
            beyond_[i] = usable ? highest / cuts : std::numeric_limits<double>::infinity();
        }
        thresholdsCap_ = cap;
    }

    // Whether point i is above the cap: from the boosts' squared magnitudes where they are clearly
    // on one side, from the summed levels otherwise (and where a magnitude is near zero or not finite).
    bool decide(std::size_t i, float cap) {
        double product = 1.0;
        bool plain = true;
        for (std::size_t k = 0; k < bands_.size(); ++k) {
            if (bands_[k].gainDb > 0.0f) {
                const double m = squaredMagnitude(sections_[k], i);
                plain = plain && !std::isnan(m);
                product *= m;
            }
        }
        if (plain && product > 1e-30 && product < 1e30) {
            if (product < below_[i]) {
                return false;
            }
            if (product > beyond_[i]) {
                return true;
            }
        }
        return above(i, cap);
    }

    TrigGrid trig_;
    std::vector<EQBand> bands_;                 // the enabled bands, unscaled
    std::vector<BiquadCoefficients> sections_;  // per cut its section, per boost its section at the scale tried
    std::vector<std::vector<float>> levels_;    // per cut, its level at the points that needed it
    std::vector<char> cutLevelsKnown_;          // per point, whether the cuts' levels there are in levels_
    std::size_t lastAbove_ = std::numeric_limits<std::size_t>::max();
    bool quick_ = false;
    std::vector<double> cutsMagnitude_;  // per point, the product of the cuts' squared magnitudes
    std::vector<double> below_;          // per point, boosts' squared magnitude surely within the cap
    std::vector<double> beyond_;         // per point, boosts' squared magnitude surely above it
    float thresholdsCap_ = 0.0f;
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
    // Only a peak above the cap is scaled: nothing compares above a NaN cap, and scaling by one
    // leaves every gain as it is.
    if (std::isnan(s.maxPreampDb) || scaledPeak.within(1.0, s.maxPreampDb)) {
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
    }
    // The whole grid: the equalizer's highest boost counts wherever it lies.
    scaleBoostsUnderCap(grid, bands, s);
}

}  // namespace zemb
