#include "autoeq/band_optimizer.hpp"

#include "autoeq/band_limits.hpp"
#include "autoeq/fit_metrics.hpp"
#include "autoeq/fit_workers.hpp"
#include "autoeq/gain_solver.hpp"
#include "autoeq/ringing_repair.hpp"
#include "autoeq/weighted_sums.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace zemb {

// Index:
//   settings and helpers
//   optimizeBands
//   stepBandShapes
//   relocateWorstBand

namespace {
bool isShelf(const EQBand& b) { return b.type == EQFilterType::LowShelf || b.type == EQFilterType::HighShelf; }

void sortByFrequency(std::vector<EQBand>& bands) {
    std::sort(bands.begin(), bands.end(), [](const EQBand& a, const EQBand& b) { return a.freqHz < b.freqHz; });
}

double raiseDamping(double lambda) { return std::min(4.0 * lambda, 1e5); }

void copyEvaluation(OptimizedBands& r, const BandSetEvaluation& e) {
    r.score = e.score;
    r.peakErrorDb = e.peakErrorDb;
    r.rmsErrorDb = e.rmsErrorDb;
    r.roughnessDb = e.roughnessDb;
    r.ringing = e.ringing;
    r.ringingOk = e.ringingOk;
}
}  // namespace

AutoEQSettings optimizerSettings(const AutoEQSettings& settings, const OptimizerOptions& options) {
    AutoEQSettings s = settings;
    if (options.noRing) {
        s.noRing = true;
        s.ringThreshold = options.ringThreshold;
    }
    s.ringThreshold = sanitizeQ(s.ringThreshold);
    return s;
}

// ============================================================================
// optimizeBands
// ============================================================================

OptimizedBands optimizeBands(std::span<const float> correction, std::span<const float> grid, const TrigGrid& trig,
                             std::vector<EQBand> bands, const AutoEQSettings& settings,
                             const OptimizerOptions& options) {
    OptimizedBands result;
    const std::size_t n = std::min({correction.size(), grid.size(), trig.size()});
    if (n == 0 || bands.empty()) {
        return result;
    }
    const auto c = correction.first(n);
    const auto g = grid.first(n);
    const AutoEQSettings s = optimizerSettings(settings, options);
    for (EQBand& band : bands) {
        band.enabled = true;
        limitBand(band, s);
    }
    float score = refitGains(c, g, trig, bands, s, makeGainFitOptions(options, -1));
    if (s.noRing) {
        repairRinging(c, g, trig, bands, s, true, score);
    }

    // Shape phase.
    double lambda = 0.01;
    int iteration = 0;
    ShapeStepSystem system;  // a failed step leaves the bands, and the next attempt reuses it
    int stall = 0;
    if (options.outerIterations >= 1) {
        for (;;) {
            if (stall >= 3) {
                break;
            }
            const float before = score;
            bool stepped = false;
            for (int attempt = 0; attempt < 4 && !stepped; ++attempt) {
                stepped = stepBandShapes(c, g, trig, bands, s, options, lambda, score, system);
            }
            if (!stepped || before - score < options.minImprovement) {
                ++stall;
            } else {
                stall = 0;
            }
            if (lambda > 1e4) {
                break;
            }
            if (++iteration >= options.outerIterations) {
                break;
            }
        }
    }

    for (int i = 0; i < options.relocations; ++i) {
        if (!relocateWorstBand(c, g, trig, bands, s, options, score)) {
            break;
        }
    }

    GainFitOptions gainOptions = makeGainFitOptions(options, -1);
    gainOptions.relinearizeDb = 0.0f;
    score = refitGains(c, g, trig, bands, s, gainOptions);
    if (s.noRing) {
        repairRinging(c, g, trig, bands, s, true, score);
    }

    // Merge phase: close bands of the same kind become one when the score barely rises.
    const float mergeOctaves = 1.0f / 12.0f;
    bool merged = true;
    while (merged && bands.size() >= 2) {
        merged = false;
        for (std::size_t i = 0; i < bands.size() && !merged; ++i) {
            for (std::size_t j = i + 1; j < bands.size() && !merged; ++j) {
                const EQBand& a = bands[i];
                const EQBand& b = bands[j];
                if (a.type != b.type || (a.gainDb > 0.0f) != (b.gainDb > 0.0f)) {
                    continue;
                }
                if (!(std::fabs(std::log2(std::max(a.freqHz, 1.0f) / std::max(b.freqHz, 1.0f))) < mergeOctaves)) {
                    continue;
                }
                std::vector<EQBand> candidate = bands;
                const std::size_t weaker = std::fabs(b.gainDb) > std::fabs(a.gainDb) ? i : j;
                candidate.erase(candidate.begin() + static_cast<std::ptrdiff_t>(weaker));
                float candidateScore = refitGains(c, g, trig, candidate, s, gainOptions);
                double lambdaC = 0.01;
                ShapeStepSystem candidateSystem;
                for (int k = 0; k < 3; ++k) {
                    stepBandShapes(c, g, trig, candidate, s, options, lambdaC, candidateScore, candidateSystem);
                }
                if (s.noRing && !repairRinging(c, g, trig, candidate, s, false, candidateScore)) {
                    continue;
                }
                if (candidateScore <= score + options.minImprovement) {
                    bands = std::move(candidate);
                    score = candidateScore;
                    merged = true;  // rescan from the first pair
                }
            }
        }
    }

    std::erase_if(bands, [](const EQBand& b) { return !(std::fabs(b.gainDb) >= 0.05f); });
    if (s.noRing) {
        float discarded = 0.0f;
        if (!repairRinging(c, g, trig, bands, s, true, discarded)) {
            bands.clear();
        }
    }
    sortByFrequency(bands);
    result.bands = std::move(bands);
    const BandSetEvaluation e = evaluateBandSet(c, g, trig, result.bands, s, s.noRing);
    copyEvaluation(result, e);
    if (s.noRing && !e.ringingOk) {
        result.bands.clear();
        copyEvaluation(result, evaluateBandSet(c, g, trig, result.bands, s, true));
    }
    return result;
}

// ============================================================================
// stepBandShapes
// ============================================================================

namespace {
// The undamped normal equations of a shape step (both triangles) and their right side.
void buildShapeSystem(std::span<const float> correction, std::span<const float> grid, const TrigGrid& trig,
                      const std::vector<EQBand>& bands, const AutoEQSettings& s, const OptimizerOptions& options,
                      ShapeStepSystem& system) {
    system.bands = bands;
    std::vector<std::size_t> moving;
    for (std::size_t j = 0; j < bands.size(); ++j) {
        if (std::fabs(bands[j].gainDb) >= options.minShapeGainDb) {
            moving.push_back(j);
        }
    }
    const std::size_t p = moving.size();
    system.moving = moving;
    if (p == 0) {
        return;
    }
    const std::size_t n = std::min({correction.size(), grid.size(), trig.size()});
    const AutoEQSettings range = fitRangeSettings(s, grid.first(n), bands);
    const auto response = bandSetResponse(trig, bands);

    std::vector<double> r(n, 0.0);
    std::vector<char> inRange(n, 0);
    double m = 1e-6;
    for (std::size_t k = 0; k < n; ++k) {
        if (range.minFreqHz <= grid[k] && grid[k] <= range.maxFreqHz) {
            inRange[k] = 1;
            r[k] = static_cast<double>(correction[k]) - static_cast<double>(response[k]);
            m = std::max(m, frequencyWeight(grid[k]) * std::fabs(r[k]));
        }
    }
    std::vector<double> weight(n, 0.0);
    for (std::size_t k = 0; k < n; ++k) {
        if (!inRange[k]) {
            continue;
        }
        const double w = frequencyWeight(grid[k]);
        double wk = w * w;
        if (options.peakWeighting) {
            const double cc = std::clamp(w * std::fabs(r[k]) / m, 0.05, 1.0);
            wk *= cc * cc;
        }
        weight[k] = wk;
    }

    const std::size_t order = 2 * p;
    std::vector<std::vector<float>> jac(order, std::vector<float>(trig.size(), 0.0f));
    for (std::size_t j = 0; j < p; ++j) {
        const EQBand& band = bands[moving[j]];
        EQBand unit = band;
        unit.gainDb = 1.0f;
        bandFrequencySlope(trig, unit, jac[2 * j]);
        if (!isShelf(band)) {
            bandQSlope(trig, unit, jac[2 * j + 1]);
        }
        for (std::size_t k = 0; k < trig.size(); ++k) {
            jac[2 * j][k] *= band.gainDb;
            jac[2 * j + 1][k] *= band.gainDb;
        }
    }
    // Normal equations, upper triangle; the Jacobian's values at a point are read into row first,
    // padded to whole groups of four for the wide sums.
    const std::size_t stride = paddedStride(order);
    std::vector<double> sums(order * stride, 0.0);
    std::vector<double> row(stride, 0.0);
    std::vector<double> gvec(order, 0.0);
    for (std::size_t k = 0; k < n; ++k) {
        const double w = weight[k];
        if (!(w > 0.0)) {
            continue;
        }
        for (std::size_t x = 0; x < order; ++x) {
            row[x] = jac[x][k];
        }
        addWeightedRowProducts(sums.data(), stride, order, row.data(), w);
        for (std::size_t x = 0; x < order; ++x) {
            gvec[x] += row[x] * w * r[k];
        }
    }
    std::vector<double> normal(order * order, 0.0);
    for (std::size_t x = 0; x < order; ++x) {
        std::copy(sums.begin() + static_cast<std::ptrdiff_t>(x * stride + x),
                  sums.begin() + static_cast<std::ptrdiff_t>(x * stride + order),
                  normal.begin() + static_cast<std::ptrdiff_t>(x * order + x));
    }
    for (std::size_t x = 0; x < order; ++x) {
        for (std::size_t y = 0; y < x; ++y) {
            normal[x * order + y] = normal[y * order + x];
        }
    }
    system.normal = std::move(normal);
    system.gradient = std::move(gvec);
}
}  // namespace

bool stepBandShapes(std::span<const float> correction, std::span<const float> grid, const TrigGrid& trig,
                    std::vector<EQBand>& bands, const AutoEQSettings& s, const OptimizerOptions& options,
                    double& lambda, float& bestScore) {
    ShapeStepSystem system;
    return stepBandShapes(correction, grid, trig, bands, s, options, lambda, bestScore, system);
}

bool stepBandShapes(std::span<const float> correction, std::span<const float> grid, const TrigGrid& trig,
                    std::vector<EQBand>& bands, const AutoEQSettings& s, const OptimizerOptions& options,
                    double& lambda, float& bestScore, ShapeStepSystem& system) {
    if (!system.built || !identicalBandSets(system.bands, bands)) {
        buildShapeSystem(correction, grid, trig, bands, s, options, system);
        system.built = true;
    }
    const std::vector<std::size_t>& moving = system.moving;
    const std::size_t p = moving.size();
    if (p == 0) {
        return false;
    }
    const std::size_t order = 2 * p;
    std::vector<double> normal = system.normal;
    std::vector<double> gvec = system.gradient;
    for (std::size_t x = 0; x < order; ++x) {
        normal[x * order + x] = (1.0 + lambda) * normal[x * order + x] + 1e-9;
    }
    if (!solveLinearSystem(normal, gvec)) {
        lambda = raiseDamping(lambda);
        return false;
    }
    const std::vector<double>& delta = gvec;
    std::vector<EQBand> candidate = bands;
    for (std::size_t j = 0; j < p; ++j) {
        EQBand& band = candidate[moving[j]];
        const double df = std::clamp(delta[2 * j], -0.35, 0.35);
        const double dq = isShelf(band) ? 0.0 : std::clamp(delta[2 * j + 1], -0.35, 0.35);
        band.freqHz = static_cast<float>(static_cast<double>(band.freqHz) * std::exp(df));
        band.q = static_cast<float>(static_cast<double>(band.q) * std::exp(dq));
        limitBand(band, s);
    }
    float candidateScore = refitGains(correction, grid, trig, candidate, s, makeGainFitOptions(options, 3));
    if (s.noRing && !repairRinging(correction, grid, trig, candidate, s, false, candidateScore)) {
        lambda = raiseDamping(lambda);
        return false;
    }
    if (candidateScore < bestScore) {
        bands = std::move(candidate);
        bestScore = candidateScore;
        lambda = std::max(lambda / 2.0, 1e-4);
        return true;
    }
    lambda = raiseDamping(lambda);
    return false;
}

// ============================================================================
// relocateWorstBand
// ============================================================================

bool relocateWorstBand(std::span<const float> correction, std::span<const float> grid, const TrigGrid& trig,
                       std::vector<EQBand>& bands, const AutoEQSettings& s, const OptimizerOptions& options,
                       float& bestScore) {
    if (bands.size() < 2) {
        return false;
    }
    const std::size_t n = std::min({correction.size(), grid.size(), trig.size()});
    const bool protectHighShelf = n > 0 && grid[n - 1] > s.maxFreqHz;
    const auto response = bandSetResponse(trig, bands);
    std::vector<float> residual(n);
    for (std::size_t k = 0; k < n; ++k) {
        residual[k] = correction[k] - response[k];
    }
    std::size_t peak = 0;
    double peakValue = -1.0;
    for (std::size_t k = 1; k + 1 < n; ++k) {
        if (!(s.minFreqHz <= grid[k] && grid[k] <= s.maxFreqHz)) {
            continue;
        }
        const double v = frequencyWeight(grid[k]) * std::fabs(static_cast<double>(residual[k]));
        if (v > peakValue) {
            peakValue = v;
            peak = k;
        }
    }
    if (peakValue < 0.02) {
        return false;  // also when no point is in range
    }

    auto skipped = [&](const EQBand& b) { return protectHighShelf && b.type == EQFilterType::HighShelf; };
    std::size_t victim = 0;
    bool duplicate = false;
    for (std::size_t i = 0; i < bands.size() && !duplicate; ++i) {
        for (std::size_t j = i + 1; j < bands.size() && !duplicate; ++j) {
            const EQBand& a = bands[i];
            const EQBand& b = bands[j];
            if (a.type == b.type && std::fabs(std::log2(std::max(b.freqHz, 1.0f) / std::max(a.freqHz, 1.0f))) < 0.05f &&
                std::fabs(std::log(std::max(b.q, 0.05f) / std::max(a.q, 0.05f))) < 0.26f) {
                victim = std::fabs(b.gainDb) > std::fabs(a.gainDb) ? i : j;
                duplicate = true;
            }
        }
    }
    if (!duplicate && bands.size() > 24) {
        // Many bands: the one that does least, by weighted energy.
        double leastEnergy = std::numeric_limits<double>::max();
        std::vector<float> own(trig.size());
        for (std::size_t l = 0; l < bands.size(); ++l) {
            if (skipped(bands[l])) {
                continue;
            }
            bandResponseInto(trig, bands[l], own);
            double energy = 0.0;
            for (std::size_t k = 0; k < n; ++k) {
                if (s.minFreqHz <= grid[k] && grid[k] <= s.maxFreqHz) {
                    const double v = static_cast<double>(own[k]) * frequencyWeight(grid[k]);
                    energy += v * v;
                }
            }
            if (energy < leastEnergy) {
                leastEnergy = energy;
                victim = l;
            }
        }
    } else if (!duplicate) {
        // Few bands: the one whose removal costs least after a refit. The refits are independent
        // (helper threads idle at the end of a round of optimiser runs take some of them up) and
        // are compared in band order.
        std::vector<float> removalScores(bands.size(), kNoScore);
        runFitTasks(bands.size(), [&](std::size_t l, bool onCaller) {
            if (skipped(bands[l])) {
                return;
            }
            // A helper's copy shares the angles and keeps a store of its own.
            std::optional<TrigGrid> own;
            if (!onCaller) {
                own = trig;
            }
            std::vector<EQBand> without = bands;
            without.erase(without.begin() + static_cast<std::ptrdiff_t>(l));
            removalScores[l] =
                refitGains(correction, grid, onCaller ? trig : *own, without, s, makeGainFitOptions(options, 2));
        });
        float leastScore = kNoScore;
        for (std::size_t l = 0; l < bands.size(); ++l) {
            if (!skipped(bands[l]) && removalScores[l] < leastScore) {
                leastScore = removalScores[l];
                victim = l;
            }
        }
    }

    EQBand moved{EQFilterType::Peaking, grid[peak], limitBandGain(residual[peak], grid[peak], s),
                 estimatePeakQ(residual, grid.first(n), peak), true};
    limitBand(moved, s);
    std::vector<EQBand> candidate = bands;
    candidate[victim] = moved;
    float candidateScore = refitGains(correction, grid, trig, candidate, s, makeGainFitOptions(options, 3));
    double lambda = 0.01;
    ShapeStepSystem system;
    for (int k = 0; k < 4; ++k) {
        stepBandShapes(correction, grid, trig, candidate, s, options, lambda, candidateScore, system);
    }
    if (s.noRing && !repairRinging(correction, grid, trig, candidate, s, false, candidateScore)) {
        return false;
    }
    if (bestScore > candidateScore + options.minImprovement) {
        bands = std::move(candidate);
        bestScore = candidateScore;
        return true;
    }
    return false;
}

}  // namespace zemb
