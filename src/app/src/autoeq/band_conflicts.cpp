#include "autoeq/band_conflicts.hpp"

#include "autoeq/band_limits.hpp"
#include "autoeq/band_set_evaluation.hpp"
#include "autoeq/curve_math.hpp"
#include "autoeq/final_limits.hpp"
#include "autoeq/gain_solver.hpp"
#include "autoeq/peak_insertion.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace zemb {

namespace {
constexpr double kRangeEdgeOctaves = 1.0 / 6.0;
// Opposed bands sit at nearly one place (within 1/6 octave): a narrow band inside a broad one of
// further away shapes the response rather than undoing it.
constexpr double kOpposedOctaves = 1.0 / 6.0;
// Share of the weaker band's weighted effect the other must undo for the two to count as opposed.
constexpr double kOpposedShare = 0.5;
// How much lower a set's score must be to keep an edge band or an opposed pair: the least error
// drop the fit counts as worth a band.
constexpr float kConflictKeepMargin = 0.02f;
// ... and how much lower its weighted rms error, as a share of the other set's.
constexpr double kConflictKeepRmsShare = 0.03;
constexpr float kConflictIdleGainDb = 0.05f;

double weightedBandEffect(std::span<const float> response, std::span<const float> grid, float lowestHz) {
    double sum = 0.0;
    for (std::size_t k = 0; k < response.size(); ++k) {
        if (grid[k] >= lowestHz) {
            sum += frequencyWeight(grid[k]) * std::fabs(static_cast<double>(response[k]));
        }
    }
    return sum;
}

struct BandConflict {
    std::size_t weaker = 0;  // the band whose slot is tried elsewhere
    EQBand first;
    EQBand second;  // the other band of a pair; equal to first for an edge band
};

bool sameBandValues(const EQBand& a, const EQBand& b) {
    return a.type == b.type && a.freqHz == b.freqHz && a.gainDb == b.gainDb && a.q == b.q;
}

bool conflictAlreadyKept(const std::vector<BandConflict>& kept, const BandConflict& c) {
    return std::any_of(kept.begin(), kept.end(), [&](const BandConflict& k) {
        return sameBandValues(k.first, c.first) && sameBandValues(k.second, c.second);
    });
}

std::optional<BandConflict> nextBandConflict(const std::vector<EQBand>& bands, std::span<const float> grid,
                                     const AutoEQSettings& s, const std::vector<BandConflict>& kept) {
    const float lowestHz = std::max(s.minFreqHz, grid.front());
    for (std::size_t i = 0; i < bands.size(); ++i) {
        if (bandAtRangeEdge(bands[i], grid, s)) {
            const BandConflict c{i, bands[i], bands[i]};
            if (!conflictAlreadyKept(kept, c)) {
                return c;
            }
        }
    }
    for (std::size_t i = 0; i < bands.size(); ++i) {
        for (std::size_t j = i + 1; j < bands.size(); ++j) {
            if (!bandsWorkAgainstEachOther(bands[i], bands[j], grid, s)) {
                continue;
            }
            const EQBand pair[] = {bands[i], bands[j]};
            const double effectI = weightedBandEffect(bandsResponseDb(std::span(pair, 1), grid, 48000.0), grid, lowestHz);
            const double effectJ =
                weightedBandEffect(bandsResponseDb(std::span(pair + 1, 1), grid, 48000.0), grid, lowestHz);
            const BandConflict c{effectJ < effectI ? j : i, bands[i], bands[j]};
            if (!conflictAlreadyKept(kept, c)) {
                return c;
            }
        }
    }
    return std::nullopt;
}

void holdConflictLimits(std::span<const float> grid, std::vector<EQBand>& bands, const AutoEQSettings& s) {
    if (s.enforceLimits) {
        for (EQBand& b : bands) {
            if (b.type != EQFilterType::LowShelf && b.type != EQFilterType::HighShelf) {
                b.q = limitQ(b.q, s);
            }
            b.gainDb = limitBandGain(b.gainDb, b.freqHz, s);
        }
        scaleBoostsUnderCap(grid, bands, s);
    }
    std::erase_if(bands, [](const EQBand& b) { return !(std::fabs(b.gainDb) >= kConflictIdleGainDb); });
}

// The one band, not at an edge, that best reproduces `wanted` (weighted least squares over the
// band-frequency range) near `aroundHz`: peaking bands over a small grid of frequencies and Qs,
// and the shelf of that side when the set has none of it yet.
std::optional<EQBand> oneBandFor(std::span<const float> wanted, std::span<const float> grid, const TrigGrid& trig,
                                 float aroundLowHz, float aroundHighHz, bool lowShelfFree, bool highShelfFree,
                                 const AutoEQSettings& s) {
    const float lowest = std::max(s.minFreqHz, grid.front());
    const float highest = std::min(s.maxFreqHz, grid.back());
    const float inside = static_cast<float>(std::exp2(kRangeEdgeOctaves + 1.0 / 24.0));
    const float from = std::max(lowest * inside, aroundLowHz * 0.5f);
    const float to = std::min(highest / inside, aroundHighHz * 2.0f);
    std::vector<EQBand> candidates;
    if (from < to) {
        constexpr int kFrequencies = 13;
        constexpr float kQs[] = {0.5f, 0.7f, 1.0f, 1.4f, 2.0f, 2.8f, 4.0f, 6.0f};
        for (int i = 0; i < kFrequencies; ++i) {
            const float f = from * std::pow(to / from, static_cast<float>(i) / (kFrequencies - 1));
            for (const float q : kQs) {
                if (q >= s.minQ && q <= s.maxQ) {
                    candidates.push_back({EQFilterType::Peaking, f, 1.0f, q, true});
                }
            }
            if (s.allowShelves && lowShelfFree && f < 1000.0f) {
                candidates.push_back({EQFilterType::LowShelf, f, 1.0f, 0.71f, true});
            }
            if (s.allowShelves && highShelfFree && f > 1000.0f) {
                candidates.push_back({EQFilterType::HighShelf, f, 1.0f, 0.71f, true});
            }
        }
    }
    std::optional<EQBand> best;
    double bestError = 0.0;
    std::vector<float> unit;
    std::vector<float> shaped(grid.size());
    for (EQBand band : candidates) {
        unit.resize(grid.size());
        bandResponseUnstored(trig, band, unit);
        double uu = 0.0;
        double uw = 0.0;
        for (std::size_t k = 0; k < grid.size(); ++k) {
            if (grid[k] >= lowest && grid[k] <= highest) {
                const double w = frequencyWeight(grid[k]);
                uu += w * unit[k] * unit[k];
                uw += w * unit[k] * wanted[k];
            }
        }
        if (!(uu > 0.0)) {
            continue;
        }
        band.gainDb = limitBandGain(static_cast<float>(uw / uu), band.freqHz, s);
        if (!(std::fabs(band.gainDb) >= kConflictIdleGainDb)) {
            continue;
        }
        bandResponseUnstored(trig, band, shaped);
        double error = 0.0;
        for (std::size_t k = 0; k < grid.size(); ++k) {
            if (grid[k] >= lowest && grid[k] <= highest) {
                const double d = static_cast<double>(wanted[k]) - shaped[k];
                error += frequencyWeight(grid[k]) * d * d;
            }
        }
        if (!best || error < bestError) {
            best = band;
            bestError = error;
        }
    }
    return best;
}
}  // namespace

bool bandAtRangeEdge(const EQBand& band, std::span<const float> grid, const AutoEQSettings& s) {
    if (band.type != EQFilterType::Peaking || grid.empty() || !(band.freqHz > 0.0f)) {
        return false;
    }
    const double lowest = std::max(s.minFreqHz, grid.front());
    const double highest = std::min(s.maxFreqHz, grid.back());
    const double f = band.freqHz;
    return std::log2(f / lowest) <= kRangeEdgeOctaves || std::log2(highest / f) <= kRangeEdgeOctaves;
}

bool bandsWorkAgainstEachOther(const EQBand& a, const EQBand& b, std::span<const float> grid,
                               const AutoEQSettings& s) {
    if (grid.empty() || !(a.gainDb * b.gainDb < 0.0f) || !(a.freqHz > 0.0f && b.freqHz > 0.0f) ||
        std::fabs(std::log2(static_cast<double>(a.freqHz) / b.freqHz)) > kOpposedOctaves) {
        return false;
    }
    const float lowestHz = std::max(s.minFreqHz, grid.front());
    const EQBand one[] = {a};
    const EQBand other[] = {b};
    const std::vector<float> ra = bandsResponseDb(one, grid, 48000.0);
    const std::vector<float> rb = bandsResponseDb(other, grid, 48000.0);
    double opposed = 0.0;
    for (std::size_t k = 0; k < grid.size(); ++k) {
        if (grid[k] >= lowestHz && ra[k] * rb[k] < 0.0f) {
            opposed += frequencyWeight(grid[k]) * std::min(std::fabs(ra[k]), std::fabs(rb[k]));
        }
    }
    const double weaker = std::min(weightedBandEffect(ra, grid, lowestHz), weightedBandEffect(rb, grid, lowestHz));
    return weaker > 0.0 && opposed >= kOpposedShare * weaker;
}

std::size_t conflictCount(const std::vector<EQBand>& bands, std::span<const float> grid, const AutoEQSettings& s) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < bands.size(); ++i) {
        count += bandAtRangeEdge(bands[i], grid, s) ? 1 : 0;
        for (std::size_t j = i + 1; j < bands.size(); ++j) {
            count += bandsWorkAgainstEachOther(bands[i], bands[j], grid, s) ? 1 : 0;
        }
    }
    return count;
}

void settleConflictingBands(std::span<const float> correction, std::span<const float> grid,
                            std::vector<EQBand>& bands, const AutoEQSettings& s) {
    const std::size_t n = std::min(correction.size(), grid.size());
    if (n == 0 || bands.empty()) {
        return;
    }
    const auto g = grid.first(n);
    const auto c = correction.first(n);
    const TrigGrid trig = makeTrigGrid(g, 48000.0);
    // The refits aim at the correction as the final limits do: boosts beyond the preamp cap are
    // not the bands' to reach.
    std::vector<float> fitted(c.begin(), c.end());
    if (s.enforceLimits) {
        for (float& v : fitted) {
            v = std::min(v, s.maxPreampDb);
        }
    }
    const float noBands = bandSetScore(c, g, trig, {}, s);
    const auto slots = static_cast<std::int32_t>(bands.size());
    GainFitOptions options;
    options.iterations = 2;
    options.peakWeighting = s.objective != 1;
    // A set with the conflict taken out, its gains refitted and its free slots filled at the
    // largest errors left.
    const auto completed = [&](std::vector<EQBand> set) {
        if (!set.empty()) {
            refitGains(fitted, g, trig, set, s, options);
            holdConflictLimits(g, set, s);
        }
        insertBandsAtPeaks(fitted, g, trig, set, slots, s);
        holdConflictLimits(g, set, s);
        std::sort(set.begin(), set.end(), [](const EQBand& a, const EQBand& b) { return a.freqHz < b.freqHz; });
        return set;
    };
    std::vector<BandConflict> kept;
    std::vector<float> wanted(n);
    std::vector<float> part(n);
    // Each step removes a conflict or marks it kept; a bound keeps a set that keeps recreating
    // one from going round.
    for (std::size_t step = 0; step < 2 * bands.size() + 2; ++step) {
        const std::optional<BandConflict> conflict = nextBandConflict(bands, g, s, kept);
        if (!conflict) {
            break;
        }
        // First way: the weaker band's slot goes elsewhere.
        std::vector<EQBand> without = bands;
        without.erase(without.begin() + static_cast<std::ptrdiff_t>(conflict->weaker));
        std::vector<EQBand> best = completed(without);
        float bestScore = bandSetScore(c, g, trig, best, s);
        // Second way: one band, away from the edges, in place of what the edge band or the pair
        // does together.
        std::vector<EQBand> rest;
        std::fill(wanted.begin(), wanted.end(), 0.0f);
        bool lowShelfFree = true;
        bool highShelfFree = true;
        for (const EQBand& b : bands) {
            const bool inConflict = sameBandValues(b, conflict->first) || sameBandValues(b, conflict->second);
            if (inConflict) {
                bandResponseUnstored(trig, b, part);
                for (std::size_t k = 0; k < n; ++k) {
                    wanted[k] += part[k];
                }
            } else {
                rest.push_back(b);
                lowShelfFree = lowShelfFree && b.type != EQFilterType::LowShelf;
                highShelfFree = highShelfFree && b.type != EQFilterType::HighShelf;
            }
        }
        const float lowHz = std::min(conflict->first.freqHz, conflict->second.freqHz);
        const float highHz = std::max(conflict->first.freqHz, conflict->second.freqHz);
        if (const std::optional<EQBand> one =
                oneBandFor(wanted, g, trig, lowHz, highHz, lowShelfFree, highShelfFree, s)) {
            rest.push_back(*one);
            std::vector<EQBand> replaced = completed(rest);
            const float replacedScore = bandSetScore(c, g, trig, replaced, s);
            if (replacedScore < bestScore) {
                best = std::move(replaced);
                bestScore = replacedScore;
            }
        }
        // The conflict stays only where it lowers both the fit's score and its weighted rms error
        // beyond the margins: a band pinned at an edge can shave the largest error there while the
        // error over the range stays as it was.
        const BandSetEvaluation fitted = evaluateBandSet(c, g, trig, bands, s, false);
        const BandSetEvaluation other = evaluateBandSet(c, g, trig, best, s, false);
        const bool earns = fitted.score < other.score - kConflictKeepMargin &&
                           fitted.rmsErrorDb < other.rmsErrorDb * (1.0 - kConflictKeepRmsShare);
        // A way that brings the same kind of conflict back only replaces the set when it scores
        // clearly lower; otherwise the sets would take turns.
        const bool fewer = conflictCount(best, g, s) < conflictCount(bands, g, s);
        const bool takeIt = other.score < noBands && (fewer ? !earns : other.score < fitted.score - kConflictKeepMargin);
        if (takeIt) {
            bands = std::move(best);
        } else {
            kept.push_back(*conflict);
        }
    }
}

}  // namespace zemb
