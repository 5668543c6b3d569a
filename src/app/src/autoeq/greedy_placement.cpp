/*
 * Builds a set of equaliser bands whose summed response follows the error curve formed from
 * measurement and target. Shelves for the two ends come first, then peaking bands are added one at
 * a time at the largest weighted residual, each one's response being subtracted before the next is
 * chosen. That running residual links the steps: the fitting functions only read it, and
 * placeBandsGreedy updates it. The finished set is refined and polished against the unsmoothed
 * curves, where a gain refit is kept only if it scores better.
 */
#include "autoeq/greedy_placement.hpp"

#include "autoeq/band_limits.hpp"
#include "autoeq/band_refinement.hpp"
#include "autoeq/band_seeding.hpp"
#include "autoeq/band_set_evaluation.hpp"
#include "autoeq/candidate_costs.hpp"
#include "autoeq/gain_solver.hpp"
#include "autoeq/shelf_q.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace zemb {

namespace {
// Used for the trig grids and the direct band responses alike, so fitted and scored responses
// describe the same filters.
constexpr double kSampleRate = 48000.0;
// Trial factors around a peak's starting guess, up to 5 x 7 x 6 = 210 candidates per band. Each
// list contains 1.0, so the guess itself competes, subject to the limits.
constexpr std::array<float, 5> kFreqMultipliers = {0.94f, 0.97f, 1.0f, 1.03f, 1.06f};
constexpr std::array<float, 7> kQMultipliers = {0.45f, 0.65f, 0.85f, 1.0f, 1.25f, 1.6f, 2.1f};
constexpr std::array<float, 6> kGainMultipliers = {0.65f, 0.8f, 0.92f, 1.0f, 1.08f, 1.2f};
constexpr std::array<float, 3> kShelfGainMultipliers = {0.8f, 1.0f, 1.2f};

// With lo above hi this returns hi, a case in which std::clamp is undefined.
float clampRange(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

void sortBandsByFrequency(std::vector<EQBand>& bands) {
    std::sort(bands.begin(), bands.end(), [](const EQBand& a, const EQBand& b) { return a.freqHz < b.freqHz; });
}

// Works over the shorter length; points of the curve beyond the response stay as they are.
void subtractInPlace(std::vector<float>& curve, std::span<const float> response) {
    const std::size_t n = std::min(curve.size(), response.size());
    for (std::size_t i = 0; i < n; ++i) {
        curve[i] -= response[i];
    }
}

bool hasType(const std::vector<EQBand>& bands, EQFilterType type) {
    return std::any_of(bands.begin(), bands.end(), [type](const EQBand& b) { return b.type == type; });
}
}  // namespace

std::vector<EQBand> placeBandsGreedy(std::span<const float> measurement, std::span<const float> target,
                                     std::span<const float> grid, const AutoEQSettings& s) {
    const std::size_t n = std::min({measurement.size(), target.size(), grid.size()});
    std::vector<EQBand> bands;
    if (n == 0 || s.bands <= 0) {
        return bands;
    }
    // Counts beyond the valid 1..64 must neither reserve gigabytes nor let an
    // infinite residual place bands without end.
    const std::int32_t maxBands = std::min(s.bands, 64);
    bands.reserve(static_cast<std::size_t>(maxBands));
    const auto g = grid.first(n);
    const TrigGrid trig = makeTrigGrid(g, kSampleRate);
    std::vector<float> error = subtractCurves(measurement.first(n), target.first(n));
    // The test for a positive value also turns a NaN width into 0.
    std::vector<float> residual = smoothFractionalOctave(error, g, s.smoothing > 0.0f ? s.smoothing : 0.0f);
    fitEdgeShelves(bands, residual, g, s, trig);
    // Taken after the shelves because the range is worked out from the bands present; the peaks
    // added later do not change it.
    const float upper = fitRangeSettings(s, g, bands).maxFreqHz;
    // fitEdgeShelves works on its own copy of the curve, so the shelves' share still has to come
    // off here, or the peaks would correct it a second time.
    if (!bands.empty()) {
        subtractInPlace(residual, bandSetResponse(trig, bands));
    }
    const float halfWidth = s.smoothing / 2.0f > 0.0f ? s.smoothing / 2.0f : 0.0f;
    std::vector<float> response(n);
    while (static_cast<std::int32_t>(bands.size()) < maxBands) {
        const std::int32_t k = findLargestWeightedResidual(residual, g, s);
        // Written as a negated comparison so that a NaN residual ends the loop too.
        if (k < 0 || !(std::fabs(residual[static_cast<std::size_t>(k)]) >= 0.12f)) {
            break;
        }
        const EQBand band = fitPeakBand(static_cast<std::size_t>(k), residual, g, s, trig, upper);
        // A band this weak would barely change the residual, so the next rounds could pick the
        // same point again until the band count ran out.
        if (!(std::fabs(band.gainDb) >= 0.05f)) {
            break;
        }
        bands.push_back(band);
        bandResponseInto(trig, band, response);
        subtractInPlace(residual, response);
        // Smoothed again after every band, so the residual drifts from the exact error as bands
        // are added. It only steers placement; the later steps start again from measurement and
        // target.
        residual = smoothFractionalOctave(residual, g, halfWidth);
    }
    sortBandsByFrequency(bands);
    refineBands(measurement.first(n), target.first(n), g, bands, s, trig);
    polishBands(measurement.first(n), target.first(n), g, bands, s);
    // Polishing changes gains only; this sort gives callers ascending frequencies whatever the
    // refinement did to them.
    sortBandsByFrequency(bands);
    return bands;
}

std::vector<EQBand> seedOrGreedyPlacement(std::span<const float> measurement, std::span<const float> target,
                                          std::span<const float> grid, const AutoEQSettings& settings,
                                          const std::optional<std::vector<EQBand>>& seed) {
    // A seed that is present but empty still counts and yields no bands. Seeds are returned as
    // given, without applying the settings' limits.
    if (seed) {
        return *seed;
    }
    AutoEQSettings ordinary = settings;
    ordinary.algorithm = 0;
    return placeBandsGreedy(measurement, target, grid, ordinary);
}

// Appends at most one shelf of each type and skips a type already present. The curve must still
// contain the response of the bands passed in, since that is subtracted here, and trig must be
// built on the same grid.
void fitEdgeShelves(std::vector<EQBand>& bands, std::span<const float> curve, std::span<const float> grid,
                    const AutoEQSettings& s, const TrigGrid& trig) {
    if (!s.allowShelves || curve.empty() || grid.empty()) {
        return;
    }
    const std::size_t n = std::min(curve.size(), grid.size());
    const auto g = grid.first(n);
    std::vector<float> work = smoothFractionalOctave(curve.first(n), g, std::max(s.smoothing, 0.5f));
    if (!bands.empty()) {
        subtractInPlace(work, bandSetResponse(trig, bands));
    }
    const float top = g.back();
    const float root2 = std::sqrt(2.0f);
    std::vector<float> unit(trig.size());
    std::vector<float> scaled(trig.size());
    const std::vector<double> weights = frequencyWeights(g);

    for (EQFilterType type : {EQFilterType::LowShelf, EQFilterType::HighShelf}) {
        // The low shelf is tried first, so it takes the last free place when only one is left.
        if (static_cast<std::int64_t>(bands.size()) >= s.bands) {
            return;
        }
        if (hasType(bands, type)) {
            continue;
        }
        const bool low = type == EQFilterType::LowShelf;
        // Compares the outermost half octave with the next one inward. With a 20 Hz minimum, edge
        // covers about 20 to 28.3 Hz and inner 28.3 to 40 Hz; the high side counts down from the
        // last grid point.
        const float edge = low ? weightedMeanOverBand(work, g, s.minFreqHz, root2 * s.minFreqHz)
                               : weightedMeanOverBand(work, g, top / root2, top);
        const float inner = low ? weightedMeanOverBand(work, g, root2 * s.minFreqHz, 2.0f * s.minFreqHz)
                                : weightedMeanOverBand(work, g, top / 2.0f, top / root2);
        if (!(std::fabs(edge) >= 0.18f)) {
            continue;
        }
        // An error that fades toward the end is a bump, not a shelf.
        if ((edge > 0.0f) == (inner > 0.0f) && edge != 0.0f && inner != 0.0f &&
            std::fabs(edge) < 0.8f * std::fabs(inner)) {
            continue;
        }
        // Low corners stay at or below 1000 Hz and high corners at or above it. A range wholly on
        // one side leaves the other shelf no corner: a 800 Hz maximum rules out a high shelf.
        const float lower = low ? s.minFreqHz : std::max(s.minFreqHz, 1000.0f);
        const float upperCorner = low ? std::min(s.maxFreqHz, 1000.0f) : s.maxFreqHz;
        if (lower > upperCorner) {
            continue;
        }
        // The cost without a shelf is the starting mark, so a shelf must beat leaving the curve
        // alone.
        float bestCost = weightedMeanSquare(work, g, s.minFreqHz, top);
        bool found = false;
        EQBand best;
        for (int j = 0; j <= 24; ++j) {
            // The 25 corners are evenly spaced in log frequency: from 20 to 1000 Hz, j = 12 gives
            // about 141 Hz. The clamp catches rounding at the ends.
            const float corner = clampRange(lower * std::pow(upperCorner / lower, static_cast<float>(j) / 24.0f),
                                            s.minFreqHz, s.maxFreqHz);
            const float unitSign = edge > 0.0f ? 1.0f : -1.0f;
            EQBand shelf{type, corner, unitSign, kShelfQ, true};
            bandResponseInto(trig, shelf, unit);
            double a = 0.0;
            double b = 0.0;
            for (std::size_t i = 0; i < n; ++i) {
                if (!(g[i] >= s.minFreqHz)) {
                    continue;
                }
                const double w = weights[i];
                a += w * static_cast<double>(unit[i]) * static_cast<double>(unit[i]);
                b += w * static_cast<double>(work[i]) * static_cast<double>(unit[i]);
            }
            // b / a is the weighted least-squares multiple of the 1 dB shelf, and unitSign turns
            // it into a signed gain: a multiple of 3 on a -1 dB shelf means -3 dB.
            const float gain = static_cast<float>(b / (a > 1e-12 ? a : 1e-12) * unitSign);
            if (!(gain * edge > 0.0f)) {
                continue;
            }
            for (float m : kShelfGainMultipliers) {
                shelf.gainDb = limitBandGain(m * gain, corner, s);
                // A shelf's response is not exactly proportional to its gain, so each trial gain
                // is computed and scored afresh instead of scaling unit.
                bandResponseInto(trig, shelf, scaled);
                const float cost = weightedMeanSquareDifference(work, scaled, g, weights, s.minFreqHz, top);
                if (cost + 0.00001f < bestCost) {
                    best = shelf;
                    bestCost = cost;
                    found = true;
                }
            }
        }
        if (found && std::fabs(best.gainDb) >= 0.05f) {
            // Removing the chosen shelf lets the high shelf be fitted to what the low one left.
            bands.push_back(best);
            bandResponseInto(trig, best, scaled);
            subtractInPlace(work, scaled);
        }
    }
}

// Searches around a guess made from the residual at k, which must index both spans. If no
// candidate scores below kNoScore the unscored guess is returned, so the caller still has to check
// its gain.
EQBand fitPeakBand(std::size_t k, std::span<const float> residual, std::span<const float> grid, const AutoEQSettings& s,
                   const TrigGrid& trig, float upperHz) {
    const float centre = grid[k];
    const float q0 = estimatePeakQ(residual, grid, k);
    const float g0 = limitBandGain(residual[k], centre, s);
    EQBand best{EQFilterType::Peaking, centre, g0, q0, true};
    float bestCost = kNoScore;
    const float upper = upperHz > 0.0f ? upperHz : s.maxFreqHz;
    std::vector<EQBand> candidates;
    for (float mf : kFreqMultipliers) {
        const float f = clampRange(mf * centre, s.minFreqHz, s.maxFreqHz);
        for (float mq : kQMultipliers) {
            const float q = limitQ(clampRange(mq * q0, 0.2f, 10.0f), s);
            for (float mg : kGainMultipliers) {
                // The limit is applied at the shifted frequency, not the centre. With g0 at 0.06
                // dB, the 0.8 factor gives 0.048 and is dropped, while 0.92 gives 0.055 and stays.
                const float gain = limitBandGain(mg * g0, f, s);
                if (std::fabs(gain) >= 0.05f) {
                    candidates.push_back({EQFilterType::Peaking, f, gain, q, true});
                }
            }
        }
    }
    // Scored a group at a time, then taken in order as if scored one by one.
    CandidateSearch search(grid, frequencyWeights(grid), s.minFreqHz, upper);
    std::vector<float> costs;
    search.score(trig, residual, candidates, costs);
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        // The strict comparison keeps the earliest of equal candidates, such as duplicates made by
        // clamping, and passes over NaN costs.
        if (costs[k] < bestCost) {
            best = candidates[k];
            bestCost = costs[k];
        }
    }
    return best;
}

namespace {
// The score of error - response over the settings' range.
float objectiveWithResponse(std::span<const float> error, std::span<const float> grid, std::span<const float> response,
                            const AutoEQSettings& settings) {
    std::vector<float> residual(grid.size());
    for (std::size_t i = 0; i < grid.size(); ++i) {
        residual[i] = error[i] - response[i];
    }
    return scoreResidual(residual, grid, settings);
}

// The largest |error - response| over the settings' range; NaN when a point is NaN.
float peakAbsWithResponse(std::span<const float> error, std::span<const float> grid, std::span<const float> response,
                          const AutoEQSettings& settings) {
    float worst = 0.0f;
    for (std::size_t i = 0; i < grid.size(); ++i) {
        if (settings.minFreqHz <= grid[i] && grid[i] <= settings.maxFreqHz) {
            const float v = std::fabs(error[i] - response[i]);
            // std::max(worst, NaN) would keep worst and hide the bad point, so it is returned at
            // once.
            if (std::isnan(v)) {
                return v;
            }
            worst = std::max(worst, v);
        }
    }
    return worst;
}
}  // namespace

float bandSetObjective(std::span<const float> error, std::span<const float> grid, std::span<const EQBand> bands,
                       const AutoEQSettings& settings) {
    const auto g = grid.first(std::min(error.size(), grid.size()));
    return objectiveWithResponse(error, g, bandsResponseDb(bands, g, kSampleRate), settings);
}

float peakAbsResidual(std::span<const float> error, std::span<const float> grid, std::span<const EQBand> bands,
                      const AutoEQSettings& settings) {
    const auto g = grid.first(std::min(error.size(), grid.size()));
    return peakAbsWithResponse(error, g, bandsResponseDb(bands, g, kSampleRate), settings);
}

// Refits only the gains, on a copy, and replaces the bands only when the result is measurably
// better.
void polishBands(std::span<const float> measurement, std::span<const float> target, std::span<const float> grid,
                 std::vector<EQBand>& bands, const AutoEQSettings& s) {
    const std::size_t n = std::min({measurement.size(), target.size(), grid.size()});
    if (n == 0 || bands.empty()) {
        return;
    }
    const auto g = grid.first(n);
    std::vector<float> error = subtractCurves(measurement.first(n), target.first(n));
    // Fixed before the refit so that the scores before and after cover the same points.
    const AutoEQSettings range = fitRangeSettings(s, g, bands);
    const float s0 = bandSetObjective(error, g, bands, range);
    const float p0 = peakAbsResidual(error, g, bands, range);
    std::vector<EQBand> copy = bands;
    const TrigGrid trig = makeTrigGrid(g, kSampleRate);
    GainFitOptions options;
    // Half the configured count within 2 to 6: 20 gives 6, 7 gives 3 and 3 gives 2. Without peak
    // weighting refitGains makes one pass whatever this says.
    options.iterations = std::clamp(s.irlsIters / 2, 2, 6);
    options.peakWeighting = s.objective != 1;
    options.finalExponent = 8.0;
    options.freezeRounds = 2;
    options.relinearizeDb = 1.5f;
    refitGains(error, g, trig, copy, range, options);
    const float s1 = bandSetObjective(error, g, copy, range);
    const float p1 = peakAbsResidual(error, g, copy, range);
    // The score must fall by more than 0.00001 and the worst error may grow by at most 0.0001 dB,
    // so a better average cannot pay for a higher peak. A NaN on either side fails the test and
    // leaves the bands unchanged.
    if (s1 + 0.00001f < s0 && p1 <= p0 + 0.0001f) {
        bands = std::move(copy);
    }
}

}  // namespace zemb
