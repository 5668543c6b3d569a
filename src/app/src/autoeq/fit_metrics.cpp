#include "autoeq/fit_metrics.hpp"

#include "autoeq/band_set_evaluation.hpp"
#include "autoeq/shelf_bounds.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace zemb {

namespace {
constexpr double kMetricsSampleRate = 48000.0;

struct RmsSum {
    double sum = 0.0;
    std::size_t count = 0;
    void add(float r) {
        sum += static_cast<double>(r) * static_cast<double>(r);
        ++count;
    }
    float value() const { return count > 0 ? static_cast<float>(std::sqrt(sum / static_cast<double>(count))) : 0.0f; }
};

// Candidate is not worse than the incumbent's baseline in any of six measures.
bool notWorseThan(const FitMetrics& m, const FitMetrics& base) {
    return m.peakWeightedDb <= base.peakWeightedDb + 0.00001f && m.maxAbsDb <= base.maxAbsDb + 0.00001f &&
           m.weightedRmsDb <= base.weightedRmsDb + 0.00001f && m.rmsDb <= base.rmsDb + 0.00001f &&
           m.bassRmsDb <= base.bassRmsDb + 0.025f && m.trebleRmsDb <= base.trebleRmsDb + 0.025f;
}

bool hasHighShelf(const BandSet& set) {
    return std::any_of(set.begin(), set.end(), [](const EQBand& b) { return b.type == EQFilterType::HighShelf; });
}
}  // namespace

FitMetrics evaluateFit(std::span<const float> measurement, std::span<const float> target, std::span<const float> grid,
                       std::span<const EQBand> bands, const AutoEQSettings& settings) {
    const std::size_t n = std::min({measurement.size(), target.size(), grid.size()});
    if (n == 0) {
        return {kNoScore, kNoScore, kNoScore, kNoScore, kNoScore, kNoScore, 0.0f, 0.0f};
    }
    const auto g = grid.first(n);
    const auto response = bandsResponseDb(bands, g, kMetricsSampleRate);
    std::vector<float> residual(n);
    for (std::size_t i = 0; i < n; ++i) {
        residual[i] = target[i] - measurement[i] - response[i];
    }
    FitMetrics m;
    RmsSum all;
    RmsSum bass;
    RmsSum treble;
    for (std::size_t i = 0; i < n; ++i) {
        const float f = g[i];
        if (!(settings.minFreqHz <= f && f <= settings.maxFreqHz)) {
            continue;
        }
        m.maxAbsDb = std::max(m.maxAbsDb, std::fabs(residual[i]));
        all.add(residual[i]);
        if (f < 200.0f) {
            bass.add(residual[i]);
        }
        if (f > 8000.0f) {
            treble.add(residual[i]);
        }
    }
    m.rmsDb = all.value();
    m.bassRmsDb = bass.value();
    m.trebleRmsDb = treble.value();
    const ErrorMeasures e = errorMeasures(residual, g, settings);
    m.peakWeightedDb = static_cast<float>(e.peakErrorDb);
    m.weightedRmsDb = static_cast<float>(e.rmsErrorDb);
    m.roughnessDb = static_cast<float>(e.roughnessDb);
    m.score = fitScore(e, settings);
    if (std::isnan(m.rmsDb)) {
        m.maxAbsDb = m.rmsDb;  // a NaN residual must not pass the comparisons below
    }
    return m;
}

bool identicalBandSets(std::span<const EQBand> a, std::span<const EQBand> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const EQBand& x, const EQBand& y) {
        return x.type == y.type && x.enabled == y.enabled &&
               std::bit_cast<std::uint32_t>(x.freqHz) == std::bit_cast<std::uint32_t>(y.freqHz) &&
               std::bit_cast<std::uint32_t>(x.gainDb) == std::bit_cast<std::uint32_t>(y.gainDb) &&
               std::bit_cast<std::uint32_t>(x.q) == std::bit_cast<std::uint32_t>(y.q);
    });
}

FitMetrics FitMetricsMemo::evaluate(std::span<const float> measurement, std::span<const float> target,
                                    std::span<const float> grid, std::span<const EQBand> bands,
                                    const AutoEQSettings& settings) {
    for (const Entry& e : entries_) {
        if (std::bit_cast<std::uint32_t>(e.minFreqHz) == std::bit_cast<std::uint32_t>(settings.minFreqHz) &&
            std::bit_cast<std::uint32_t>(e.maxFreqHz) == std::bit_cast<std::uint32_t>(settings.maxFreqHz) &&
            e.objective == settings.objective && identicalBandSets(e.bands, bands)) {
            return e.metrics;
        }
    }
    const FitMetrics m = evaluateFit(measurement, target, grid, bands, settings);
    entries_.push_back(
        {BandSet(bands.begin(), bands.end()), settings.minFreqHz, settings.maxFreqHz, settings.objective, m});
    return m;
}

BandSet selectBestBandSet(std::span<const float> measurement, std::span<const float> target,
                          std::span<const float> grid, const AutoEQSettings& settings, std::vector<BandSet>& candidates,
                          bool incumbentMode, FitMetricsMemo* memo) {
    auto evaluate = [&](const BandSet& bands, const AutoEQSettings& range) {
        return memo != nullptr ? memo->evaluate(measurement, target, grid, bands, range)
                               : evaluateFit(measurement, target, grid, bands, range);
    };
    const std::size_t n = std::min({measurement.size(), target.size(), grid.size()});
    std::vector<float> correction = subtractCurves(measurement.first(n), target.first(n));
    const auto g = grid.first(n);

    AutoEQSettings range = settings;
    const bool anyHighShelf = std::any_of(candidates.begin(), candidates.end(), hasHighShelf);
    if (n > 0 && (settings.allowShelves || incumbentMode || anyHighShelf)) {
        range.maxFreqHz = std::max(range.maxFreqHz, grid[n - 1]);
    }

    BandSet reference;
    bool haveBaseline = false;
    FitMetrics baseline;
    if (incumbentMode && !candidates.empty()) {
        reference = candidates[0];
        if (!candidates[0].empty()) {
            baseline = evaluate(candidates[0], range);
            haveBaseline = true;
        }
    }

    BandSet best;
    float bestScore = kNoScore;
    float bestWeightedRms = kNoScore;
    float bestRms = kNoScore;

    if (!settings.noRing) {
        bool haveReference = false;
        float refPeak = 0.0f;
        float refMaxAbs = 0.0f;
        float refRoughness = 0.0f;
        for (std::size_t k = 0; k < candidates.size(); ++k) {
            BandSet& candidate = candidates[k];
            if (candidate.empty()) {
                continue;
            }
            if (incumbentMode && !shelvesWithinBounds(correction, g, candidate, reference, settings)) {
                continue;
            }
            // Candidate 0 of an incumbent choice is the baseline itself.
            const FitMetrics m = k == 0 && haveBaseline ? baseline : evaluate(candidate, range);
            if (k == 0) {
                haveReference = true;
                refPeak = m.peakWeightedDb;
                refMaxAbs = m.maxAbsDb;
                refRoughness = m.roughnessDb;
            } else if (haveReference) {
                if (!(m.peakWeightedDb <= refPeak + 0.01f && m.maxAbsDb <= refMaxAbs + 0.025f)) {
                    continue;
                }
                if (!incumbentMode) {
                    if (!(m.roughnessDb <= refRoughness + 0.0025f)) {
                        continue;
                    }
                } else {
                    if (haveBaseline && !notWorseThan(m, baseline)) {
                        continue;
                    }
                    if (!(m.weightedRmsDb <= bestWeightedRms + 0.00001f && m.rmsDb <= bestRms + 0.00001f)) {
                        continue;
                    }
                }
            }
            if (m.score < bestScore) {
                best = std::move(candidate);
                bestScore = m.score;
                bestWeightedRms = m.weightedRmsDb;
                bestRms = m.rmsDb;
            }
        }
    } else {
        const TrigGrid trig = makeTrigGrid(g, kMetricsSampleRate);
        for (BandSet& candidate : candidates) {
            std::erase_if(candidate, [](const EQBand& b) { return std::fabs(b.gainDb) < 0.05f; });
            if (candidate.empty()) {
                continue;
            }
            const BandSetEvaluation e = evaluateBandSet(correction, g, trig, candidate, range, true);
            const FitMetrics m = evaluate(candidate, range);
            if (!e.ringingOk) {
                continue;
            }
            if (incumbentMode && !shelvesWithinBounds(correction, g, candidate, reference, settings)) {
                continue;
            }
            if (!(e.score < bestScore)) {
                continue;
            }
            if (incumbentMode) {
                if (haveBaseline && !notWorseThan(m, baseline)) {
                    continue;
                }
                if (!(m.weightedRmsDb <= bestWeightedRms + 0.00001f && m.rmsDb <= bestRms + 0.00001f)) {
                    continue;
                }
            }
            best = std::move(candidate);
            bestScore = e.score;
            bestWeightedRms = m.weightedRmsDb;
            bestRms = m.rmsDb;
        }
    }
    candidates.clear();
    candidates.shrink_to_fit();
    return best;
}

float peakWeightedErrorDb(std::span<const float> correction, std::span<const float> grid, std::size_t count,
                          const TrigGrid& trig, std::span<const EQBand> bands, const AutoEQSettings& settings) {
    const std::size_t n = std::min({count, correction.size(), grid.size(), trig.size()});
    const AutoEQSettings range = fitRangeSettings(settings, grid.first(n), bands);
    const auto response = bandSetResponse(trig, bands);
    double worst = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!(range.minFreqHz <= grid[i] && grid[i] <= range.maxFreqHz)) {
            continue;
        }
        const float diff = correction[i] - response[i];
        const double v = frequencyWeight(grid[i]) * std::fabs(static_cast<double>(diff));
        if (std::isnan(v)) {
            return static_cast<float>(v);  // a broken curve never looks like an improvement
        }
        worst = std::max(worst, v);
    }
    return static_cast<float>(worst);
}

}  // namespace zemb
