#include "autoeq/band_set_tidy.hpp"

#include "autoeq/band_limits.hpp"
#include "autoeq/band_set_evaluation.hpp"
#include "autoeq/curve_math.hpp"
#include "autoeq/final_limits.hpp"
#include "autoeq/gain_solver.hpp"
#include "autoeq/peak_insertion.hpp"

#include <algorithm>
#include <cmath>

namespace zemb {

namespace {
// The smallest gain a band needs to do anything, as everywhere in the fit.
constexpr float kLeastGainDb = 0.05f;

bool doesNothing(const EQBand& b) { return !(std::fabs(b.gainDb) >= kLeastGainDb); }

// Two bands of one type this close in frequency and Q shape the response nearly as one band of
// their summed gain: keeping both spends a slot, and lets them push against each other at gains
// far beyond what they achieve together.
constexpr double kSameFrequencyOctaves = 0.01;
constexpr double kSameQRatio = 0.02;  // natural log of the Qs' ratio

bool actAsOne(const EQBand& a, const EQBand& b) {
    if (a.type != b.type || a.enabled != b.enabled) {
        return false;
    }
    if (a.freqHz == b.freqHz && a.q == b.q) {
        return true;
    }
    const double octaves = std::fabs(std::log2(static_cast<double>(a.freqHz) / static_cast<double>(b.freqHz)));
    const double qs = std::fabs(std::log(static_cast<double>(a.q) / static_cast<double>(b.q)));
    return octaves <= kSameFrequencyOctaves && qs <= kSameQRatio;
}

// Merges bands that act as one and drops idle ones.
void mergeAndDrop(std::vector<EQBand>& bands, const AutoEQSettings& s) {
    std::vector<EQBand> kept;
    kept.reserve(bands.size());
    for (const EQBand& b : bands) {
        const auto same = std::find_if(kept.begin(), kept.end(), [&](const EQBand& k) { return actAsOne(k, b); });
        if (same != kept.end()) {
            same->gainDb = limitBandGain(same->gainDb + b.gainDb, same->freqHz, s);
        } else {
            kept.push_back(b);
        }
    }
    std::erase_if(kept, doesNothing);
    bands = std::move(kept);
}

// A peaking band centred this close to the lowest band frequency reaches the errors there only by
// its upper skirt. One such band lifts or cuts the bass edge; a second one beside it only chases
// the error at the edge's last points (a fraction of a dB at a high Q), and its slot is wasted.
constexpr double kLowLimitOctaves = 1.0 / 24.0;

bool atLowLimit(const EQBand& b, float lowestHz) {
    return b.type == EQFilterType::Peaking && std::log2(static_cast<double>(b.freqHz) / lowestHz) <= kLowLimitOctaves;
}

// Keeps only the strongest of the peaking bands at the low limit; true when any went.
bool dropSecondBandsAtLowLimit(std::vector<EQBand>& bands, float lowestHz) {
    const EQBand* strongest = nullptr;
    for (const EQBand& b : bands) {
        if (atLowLimit(b, lowestHz) && (strongest == nullptr || std::fabs(b.gainDb) > std::fabs(strongest->gainDb))) {
            strongest = &b;
        }
    }
    const auto before = bands.size();
    const EQBand kept = strongest != nullptr ? *strongest : EQBand{};
    std::erase_if(bands, [&](const EQBand& b) {
        return atLowLimit(b, lowestHz) && !(b.freqHz == kept.freqHz && b.gainDb == kept.gainDb && b.q == kept.q);
    });
    return bands.size() != before;
}

// Gains, Qs and boosts brought back within the limits after a refit.
void holdLimits(std::span<const float> grid, std::vector<EQBand>& bands, const AutoEQSettings& s) {
    if (!s.enforceLimits) {
        return;
    }
    for (EQBand& b : bands) {
        if (b.type != EQFilterType::LowShelf && b.type != EQFilterType::HighShelf) {
            b.q = limitQ(b.q, s);
        }
        b.gainDb = limitBandGain(b.gainDb, b.freqHz, s);
    }
    scaleBoostsUnderCap(grid, bands, s);
}
}  // namespace

void tidyBandSet(std::span<const float> correction, std::span<const float> grid, std::vector<EQBand>& bands,
                 const AutoEQSettings& s, TidyPass pass) {
    const std::size_t n = std::min(correction.size(), grid.size());
    if (n == 0 || bands.empty()) {
        return;
    }
    const auto g = grid.first(n);
    mergeAndDrop(bands, s);
    const float lowestHz = std::max(s.minFreqHz, g.front());
    const bool droppedAtLowLimit = pass == TidyPass::Last && dropSecondBandsAtLowLimit(bands, lowestHz);
    if (s.enforceLimits) {
        // Bands merged from a hair apart need not hold the cap exactly as the pair did.
        scaleBoostsUnderCap(g, bands, s);
    }
    const std::int32_t asked = clampAutoEQBandCount(s.bands);
    if (static_cast<std::int32_t>(bands.size()) >= asked) {
        return;
    }
    const TrigGrid trig = makeTrigGrid(g, 48000.0);
    std::vector<float> fitted(correction.begin(), correction.begin() + static_cast<std::ptrdiff_t>(n));
    if (s.enforceLimits) {
        for (float& v : fitted) {
            v = std::min(v, s.maxPreampDb);
        }
    }
    const auto c = correction.first(n);
    if (droppedAtLowLimit) {
        // The band kept at the limit may take over what the dropped one did there.
        std::vector<EQBand> refit = bands;
        GainFitOptions options;
        options.iterations = 2;
        options.peakWeighting = s.objective != 1;
        refitGains(fitted, g, trig, refit, s, options);
        holdLimits(g, refit, s);
        mergeAndDrop(refit, s);
        if (bandSetScore(c, g, trig, refit, s) < bandSetScore(c, g, trig, bands, s)) {
            bands = std::move(refit);
        }
    }
    std::vector<EQBand> grown = bands;
    insertBandsAtPeaks(fitted, g, trig, grown, asked, s);
    holdLimits(g, grown, s);
    mergeAndDrop(grown, s);
    if (pass == TidyPass::Last) {
        dropSecondBandsAtLowLimit(grown, lowestHz);
    }
    std::sort(grown.begin(), grown.end(), [](const EQBand& a, const EQBand& b) { return a.freqHz < b.freqHz; });
    if (bandSetScore(c, g, trig, grown, s) < bandSetScore(c, g, trig, bands, s)) {
        bands = std::move(grown);
    }
}

}  // namespace zemb
