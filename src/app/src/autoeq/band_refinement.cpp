/*
 * Polishes a finished band set by trying small changes to one band at a time and keeping those
 * that lower the weighted mean square error against the correction curve. refineBands holds the
 * running state, the summed response of the bands and the residual left over, and builds a small
 * grid of variants around each band. CandidateSearch costs such a batch: it removes repeats,
 * splits the rest into groups over the fit workers and returns the costs in the caller's order.
 * The weightedMeanSquare functions give the same kind of cost for a single curve or band, so
 * one-by-one and grouped scoring can be compared directly.
 */
#include "autoeq/band_refinement.hpp"

#include "autoeq/band_limits.hpp"
#include "autoeq/band_set_evaluation.hpp"
#include "autoeq/candidate_costs.hpp"
#include "autoeq/fit_workers.hpp"
#include "autoeq/shelf_q.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <numeric>
#include <cmath>

namespace zemb {

namespace {
// Multipliers on the band's own frequency: a band at 1000 Hz tries 970, 985, 1000, 1015 and 1030
// Hz. The neutral entries here and in the two tables below let one property move while the others
// stay put.
constexpr std::array<float, 5> kFreqFactors = {0.97f, 0.985f, 1.0f, 1.015f, 1.03f};
constexpr std::array<float, 5> kQFactors = {0.72f, 0.86f, 1.0f, 1.16f, 1.38f};
// Added to the gain in dB, not multiplied, so a band at 0 dB can still move in either direction.
constexpr std::array<float, 7> kGainSteps = {-0.8f, -0.4f, -0.15f, 0.0f, 0.15f, 0.4f, 0.8f};

// Accumulates a weighted mean over the grid points of a range, with the
// frequency weight of point i from weightAt(i).
template <typename Term, typename WeightAt>
float weightedMean(std::size_t n, std::span<const float> grid, float lowest, float highest, Term term,
                   WeightAt weightAt) {
    double s1 = 0.0;
    double s0 = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const float f = grid[i];
        // Both ends of the range count. Written as a negated test, it also skips a NaN frequency.
        if (!(lowest <= f && f <= highest)) {
            continue;
        }
        const double w = weightAt(i);
        s1 += term(i) * w;
        s0 += w;
    }
    // With no point in range, or only zero weights, the mean is 0 instead of a division by zero; a
    // caller can't tell that from a perfect fit.
    return s0 != 0.0 ? static_cast<float>(s1 / s0) : 0.0f;
}

template <typename Term>
float weightedMean(std::size_t n, std::span<const float> grid, float lowest, float highest, Term term) {
    // Works out the weight of every point in range on each call; code that costs many bands passes
    // a prepared weight table instead.
    return weightedMean(n, grid, lowest, highest, term, [&](std::size_t i) { return frequencyWeight(grid[i]); });
}

// Runs of candidate groups scored at once; more runs than threads even out their ends.
constexpr std::size_t kScoringRuns = 4;

// Every field of a band that its response depends on, bit for bit, so that equal keys give equal
// responses (and -0 and +0 dB count as different, which only costs a repeat).
std::array<std::uint32_t, 5> responseKey(const EQBand& b) {
    // Comparing bit patterns as integers also gives std::stable_sort a valid order when a field is
    // NaN, which comparing floats would not.
    return {static_cast<std::uint32_t>(b.type), std::bit_cast<std::uint32_t>(b.freqHz),
            std::bit_cast<std::uint32_t>(b.gainDb), std::bit_cast<std::uint32_t>(b.q), b.enabled ? 1u : 0u};
}

// Compares with a small tolerance, unlike responseKey: this decides whether a winning candidate
// differs enough from the old band to update the running curves.
bool sameBand(const EQBand& a, const EQBand& b) {
    return a.type == b.type && a.enabled == b.enabled && std::fabs(a.freqHz - b.freqHz) <= 1e-4f &&
           std::fabs(a.q - b.q) <= 1e-4f && std::fabs(a.gainDb - b.gainDb) <= 1e-4f;
}
}  // namespace

// Fixes the grid, weights and frequency range for the life of the search. In range_ just the two
// frequency limits are set here, and those are the fields weightedMeanSquareResidual reads.
CandidateSearch::CandidateSearch(std::span<const float> grid, std::span<const double> weights, float lowestHz,
                                 float highestHz)
    : grid_(grid.begin(), grid.end()), weights_(weights.begin(), weights.end()) {
    range_.minFreqHz = lowestHz;
    range_.maxFreqHz = highestHz;
    // Each run has its own CandidateCosts and response buffer, so runs working at the same time
    // share no scratch memory. With a single worker thread one run does everything.
    const std::size_t count = fitWorkerThreads() > 1 ? kScoringRuns : 1;
    runs_.reserve(count);
    for (std::size_t r = 0; r < count; ++r) {
        runs_.push_back(Run{CandidateCosts(grid, weights, lowestHz, highestHz), std::vector<float>(grid.size())});
    }
}

void CandidateSearch::score(const TrigGrid& trig, std::span<const float> curve, std::span<const EQBand> candidates,
                            std::vector<float>& costs) {
    // The empty total and oldBand select the plain comparison, in which a candidate's response is
    // measured directly against the curve.
    scoreAll(trig, curve, {}, {}, candidates, costs);
}

void CandidateSearch::scoreInPlaceOf(const TrigGrid& trig, std::span<const float> correction,
                                     std::span<const float> total, std::span<const float> oldBand,
                                     std::span<const EQBand> candidates, std::vector<float>& costs) {
    scoreAll(trig, correction, total, oldBand, candidates, costs);
}

void CandidateSearch::scoreAll(const TrigGrid& trig, std::span<const float> curve, std::span<const float> total,
                               std::span<const float> oldBand, std::span<const EQBand> all, std::vector<float>& costs) {
    // A fifth of a search's candidates repeat another one; each distinct band is scored once.
    order_.resize(all.size());
    // Sorting indices instead of bands keeps the original positions. For candidates A, B, A with
    // A's key the smaller, order_ becomes 0, 2, 1, unique_ holds A, B and distinct_ holds 0, 1, 0,
    // so the last loop gives both copies of A the same cost.
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    std::stable_sort(order_.begin(), order_.end(),
                     [&](std::size_t a, std::size_t b) { return responseKey(all[a]) < responseKey(all[b]); });
    distinct_.resize(all.size());
    unique_.clear();
    for (std::size_t r = 0; r < order_.size(); ++r) {
        const std::size_t k = order_[r];
        // Equal keys are neighbours after the sort, so looking at the previous entry is enough to
        // find the start of a new band.
        if (r == 0 || responseKey(all[k]) != responseKey(all[order_[r - 1]])) {
            unique_.push_back(all[k]);
        }
        distinct_[k] = unique_.size() - 1;
    }
    scoreDistinct(trig, curve, total, oldBand, unique_, uniqueCosts_);
    costs.resize(all.size());
    for (std::size_t k = 0; k < all.size(); ++k) {
        costs[k] = uniqueCosts_[distinct_[k]];
    }
}

void CandidateSearch::scoreDistinct(const TrigGrid& trig, std::span<const float> curve, std::span<const float> total,
                                    std::span<const float> oldBand, std::span<const EQBand> candidates,
                                    std::vector<float>& costs) {
    costs.resize(candidates.size());
    const bool inPlaceOf = !total.empty();
    // The sections' costs below take the rest of the set as one offset, total - oldBand, summed as
    // weightedMeanSquareResidual sums it.
    std::span<const double> offset;
    if (inPlaceOf) {
        const std::size_t n = std::min(total.size(), oldBand.size());
        offset_.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            // Subtracts in double, in the same order as weightedMeanSquareResidual; another order
            // could round differently and make the two costing paths disagree.
            offset_[i] = static_cast<double>(total[i]) - static_cast<double>(oldBand[i]);
        }
        offset = offset_;
    }
    // Rounds up so that a partly filled last group is counted: with groups of 8, 20 candidates
    // give (20 + 7) / 8 = 3.
    const std::size_t groups = (candidates.size() + CandidateCosts::kGroup - 1) / CandidateCosts::kGroup;
    const std::size_t stride = runs_.size();
    // The responses are not kept in the grid's store, which belongs to the calling thread.
    runFitTasks(std::min(stride, groups), [&](std::size_t r, bool) {
        Run& run = runs_[r];
        // Runs take the groups in turn: with 4 runs and 10 groups, run 1 handles 1, 5 and 9. No
        // group belongs to two runs, so they write separate parts of costs and need no lock. costs
        // must therefore keep its size while they work.
        for (std::size_t k = r; k < groups; k += stride) {
            const std::size_t first = k * CandidateCosts::kGroup;
            const std::size_t group = std::min(CandidateCosts::kGroup, candidates.size() - first);
            const std::span<const EQBand> bands = candidates.subspan(first, group);
            // Where the processor can, eight enabled bands are costed side by side with their
            // responses computed on the way, to the same bits as the one-by-one costs below.
            if (std::all_of(bands.begin(), bands.end(), [](const EQBand& b) { return b.enabled; })) {
                std::array<BiquadCoefficients, CandidateCosts::kGroup> sections{};
                for (std::size_t b = 0; b < group; ++b) {
                    sections[b] = designBandBiquad(bands[b], trig.sampleRate);
                }
                // A false result means the group was not costed this way, and control falls
                // through to the loop below, which fills the same slots. The offset is empty in
                // the plain comparison.
                if (run.costs.meanSquaresOfSections(trig, curve, offset, std::span(sections).first(group),
                                                    std::span(costs).subspan(first, group))) {
                    continue;
                }
            }
            for (std::size_t b = 0; b < group; ++b) {
                bandResponseUnstored(trig, bands[b], run.response);
                costs[first + b] =
                    inPlaceOf ? weightedMeanSquareResidual(curve, total, oldBand, run.response, grid_, weights_, range_)
                              : weightedMeanSquareDifference(curve, run.response, grid_, weights_, range_.minFreqHz,
                                                             range_.maxFreqHz);
            }
        }
    });
}

float weightedMeanSquare(std::span<const float> values, std::span<const float> grid, float lowestHz, float highestHz) {
    const std::size_t n = std::min(values.size(), grid.size());
    return weightedMean(n, grid, lowestHz, highestHz, [&](std::size_t i) {
        // The square is taken in float and only then widened, whereas the difference and residual
        // versions work in double throughout, so their results can differ in the last digits.
        const float sq = values[i] * values[i];
        return static_cast<double>(sq);
    });
}

float weightedMeanSquareDifference(std::span<const float> a, std::span<const float> b, std::span<const float> grid,
                                   float lowestHz, float highestHz) {
    const std::size_t n = std::min({a.size(), b.size(), grid.size()});
    return weightedMean(n, grid, lowestHz, highestHz, [&](std::size_t i) {
        const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        return d * d;
    });
}

float weightedMeanSquareDifference(std::span<const float> a, std::span<const float> b, std::span<const float> grid,
                                   std::span<const double> weights, float lowestHz, float highestHz) {
    const std::size_t n = std::min({a.size(), b.size(), grid.size(), weights.size()});
    return weightedMean(
        n, grid, lowestHz, highestHz,
        [&](std::size_t i) {
            const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
            return d * d;
        },
        [&](std::size_t i) { return weights[i]; });
}

float weightedMeanSquareResidual(std::span<const float> correction, std::span<const float> total,
                                 std::span<const float> oldBand, std::span<const float> newBand,
                                 std::span<const float> grid, const AutoEQSettings& settings) {
    // Builds the weight table anew on each call, so repeated costing on one grid should use the
    // overload that takes it.
    return weightedMeanSquareResidual(correction, total, oldBand, newBand, grid, frequencyWeights(grid), settings);
}

float weightedMeanSquareResidual(std::span<const float> correction, std::span<const float> total,
                                 std::span<const float> oldBand, std::span<const float> newBand,
                                 std::span<const float> grid, std::span<const double> weights,
                                 const AutoEQSettings& settings) {
    const std::size_t n =
        std::min({correction.size(), total.size(), oldBand.size(), newBand.size(), grid.size(), weights.size()});
    return weightedMean(
        n, grid, settings.minFreqHz, settings.maxFreqHz,
        [&](std::size_t i) {
            // The error left if newBand replaced oldBand in the set. With correction 5, total 4,
            // oldBand 1 and newBand 1.5 the set would give 4.5, leaving 0.5 and a squared error of
            // 0.25.
            const double d =
                static_cast<double>(correction[i]) -
                (static_cast<double>(total[i]) - static_cast<double>(oldBand[i]) + static_cast<double>(newBand[i]));
            return d * d;
        },
        [&](std::size_t i) { return weights[i]; });
}

// Changes bands in place, one after another, so each search already sees the changes made to
// earlier bands. The number of bands, their order and their types stay as they were.
void refineBands(std::span<const float> measurement, std::span<const float> target, std::span<const float> grid,
                 std::vector<EQBand>& bands, const AutoEQSettings& s, const TrigGrid& trig) {
    if (bands.empty()) {
        return;
    }
    const std::size_t n = std::min({measurement.size(), target.size(), grid.size()});
    const auto g = grid.first(n);
    // The costs are taken over this range, while the limits on a candidate's frequency, Q and gain
    // still come from s.
    const AutoEQSettings range = fitRangeSettings(s, g, bands);
    std::vector<float> correction = subtractCurves(measurement.first(n), target.first(n));
    // Later steps take single responses made with trig out of this sum and add others, so trig has
    // to describe the same grid points at the same 48000 Hz rate.
    std::vector<float> total = bandsResponseDb(bands, g, 48000.0);
    std::vector<float> residual(n);
    auto updateResidual = [&] {
        for (std::size_t i = 0; i < n; ++i) {
            residual[i] = correction[i] - total[i];
        }
    };
    updateResidual();

    const std::vector<double> weights = frequencyWeights(g);
    std::vector<float> oldResponse(trig.size());
    std::vector<float> bestResponse(trig.size());
    std::vector<EQBand> candidates;
    std::vector<float> candidateCosts;
    CandidateSearch search(g, weights, range.minFreqHz, range.maxFreqHz);
    // A band whose search found nothing is searched again only once the residual has changed:
    // the same band against the same residual finds nothing again.
    constexpr std::size_t kUnsettled = static_cast<std::size_t>(-1);
    // Serves as a version number for the residual. If band 0 finds nothing at version 2 and band 1
    // then changes the curve, the version becomes 3 and band 0 is searched again in the next
    // sweep.
    std::size_t residualChanges = 0;
    std::vector<std::size_t> settledAt(bands.size(), kUnsettled);
    for (int sweep = 0; sweep < 3; ++sweep) {
        bool improved = false;
        for (std::size_t j = 0; j < bands.size(); ++j) {
            if (settledAt[j] == residualChanges) {
                continue;
            }
            EQBand& band = bands[j];
            // Every candidate is built from this copy, so steps don't add up within one search; a
            // band travels further only over several sweeps.
            const EQBand start = band;
            const bool shelf = start.type == EQFilterType::LowShelf || start.type == EQFilterType::HighShelf;
            // The cost to beat is that of the set as it stands, over the same range as the
            // candidates' costs.
            float cost = weightedMeanSquare(residual, g, range.minFreqHz, range.maxFreqHz);
            bandResponseInto(trig, start, oldResponse);
            candidates.clear();
            for (float ff : kFreqFactors) {
                for (float qf : kQFactors) {
                    // Shelves keep a fixed Q, so one pass is enough: 5 × 7 = 35 candidates instead
                    // of 5 × 5 × 7 = 175. The exact comparison works because the table holds 1.0f
                    // itself.
                    if (shelf && qf != 1.0f) {
                        continue;
                    }
                    for (float step : kGainSteps) {
                        EQBand candidate = start;
                        candidate.freqHz = std::min(std::max(start.freqHz * ff, s.minFreqHz), s.maxFreqHz);
                        // The Q is held to 0.2 to 10 before the limits in the settings apply: 9 ×
                        // 1.38 = 12.42 becomes 10. Such clamping is one source of repeated
                        // candidates.
                        candidate.q = shelf ? kShelfQ : limitQ(std::clamp(start.q * qf, 0.2f, 10.0f), s);
                        // The gain limit takes the candidate's frequency, so freqHz must be set
                        // first.
                        float gain = limitBandGain(start.gainDb + step, candidate.freqHz, s);
                        // Snaps a negligible gain to exactly zero, for example 0.41 - 0.4 = 0.01
                        // dB. The band stays in the set.
                        if (std::fabs(gain) < 0.02f) {
                            gain = 0.0f;
                        }
                        candidate.gainDb = gain;
                        candidates.push_back(candidate);
                    }
                }
            }
            // Scored a group at a time, then taken in order as if scored one by one.
            search.scoreInPlaceOf(trig, correction, total, oldResponse, candidates, candidateCosts);
            EQBand best = start;
            bool found = false;
            for (std::size_t k = 0; k < candidates.size(); ++k) {
                const float c = candidateCosts[k];
                // A candidate must win by more than 1e-5, so rounding noise doesn't count as
                // progress. The bar drops with each win, a tie keeps the earlier candidate, and a
                // NaN cost is never taken.
                if (cost > c + 1e-5f) {
                    best = candidates[k];
                    cost = c;
                    found = true;
                    improved = true;
                }
            }
            band = best;
            if (found && !sameBand(best, start)) {
                bandResponseUnstored(trig, best, bestResponse);
                for (std::size_t i = 0; i < n; ++i) {
                    // Swaps one band's share of the sum without recomputing the others.
                    // oldResponse must still be that of start here, and the residual has to be
                    // rebuilt before the next band is searched.
                    total[i] += bestResponse[i] - oldResponse[i];
                }
                updateResidual();
                ++residualChanges;
            }
            // A band that moved stays open, since its next search starts from new values and so
            // tries different candidates.
            settledAt[j] = found ? kUnsettled : residualChanges;
        }
        // A sweep without any win ends the work before the third one.
        if (!improved) {
            break;
        }
    }
}

}  // namespace zemb
