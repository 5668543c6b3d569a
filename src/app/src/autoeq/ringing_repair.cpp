#include "autoeq/ringing_repair.hpp"

#include "autoeq/band_set_evaluation.hpp"
#include "autoeq/ringing_metrics.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace zemb {

namespace {
std::vector<EQBand> scaledGains(const std::vector<EQBand>& bands, double factor) {
    std::vector<EQBand> out = bands;
    for (EQBand& b : out) {
        b.gainDb = static_cast<float>(static_cast<double>(b.gainDb) * factor);
    }
    return out;
}
}  // namespace

bool bandPassesPhaseCheck(const EQBand& band, std::span<const float> grid, std::span<const double> rates,
                          double tolerance) {
    const EQBand single[1] = {band};
    return withinRingLimits(measurePhaseAtRates(single, grid, rates), tolerance);
}

void tameBandRinging(EQBand& band, std::span<const float> grid, std::span<const double> rates, double tolerance,
                     double minQ) {
    if (!band.enabled || !(std::fabs(band.gainDb) >= 1e-6f)) {
        return;
    }
    if (bandPassesPhaseCheck(band, grid, rates, tolerance)) {
        return;
    }
    EQBand wide = band;
    wide.q = static_cast<float>(minQ);
    if (bandPassesPhaseCheck(wide, grid, rates, tolerance)) {
        double lo = minQ;
        double hi = std::max(static_cast<double>(band.q), minQ);
        for (int i = 0; i < 16; ++i) {
            const double mid = (lo + hi) / 2.0;
            EQBand trial = band;
            trial.q = static_cast<float>(mid);
            if (bandPassesPhaseCheck(trial, grid, rates, tolerance)) {
                lo = mid;
            } else {
                hi = mid;
            }
        }
        band.q = static_cast<float>(lo);
        return;
    }
    const double sign = band.gainDb < 0.0f ? -1.0 : 1.0;
    double lo = 0.0;
    double hi = std::fabs(static_cast<double>(band.gainDb));
    for (int i = 0; i < 16; ++i) {
        const double mid = (lo + hi) / 2.0;
        EQBand trial = wide;
        trial.gainDb = static_cast<float>(sign * mid);
        if (bandPassesPhaseCheck(trial, grid, rates, tolerance)) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    band = wide;
    band.gainDb = static_cast<float>(sign * lo);
}

void scaleGainsUntilRingFree(std::span<const float> correction, std::span<const float> grid, const TrigGrid& trig,
                             std::vector<EQBand>& bands, const AutoEQSettings& settings, bool withTail) {
    if (evaluateBandSet(correction, grid, trig, bands, settings, withTail).ringingOk) {
        return;
    }
    const std::vector<EQBand> saved = bands;
    double lo = 0.0;
    double hi = 1.0;
    for (int i = 0; i < 16; ++i) {
        const double mid = (lo + hi) / 2.0;
        std::vector<EQBand> candidate = scaledGains(saved, mid);
        if (evaluateBandSet(correction, grid, trig, candidate, settings, withTail).ringingOk) {
            bands = std::move(candidate);
            lo = mid;
        } else {
            hi = mid;
        }
    }
    if (lo == 0.0) {
        bands = scaledGains(saved, 0.0);
    }
}

void dropRingingBands(std::span<const float> correction, std::span<const float> grid, const TrigGrid& trig,
                      std::vector<EQBand>& bands, const AutoEQSettings& settings) {
    std::vector<EQBand> survivors;
    for (const EQBand& band : bands) {
        std::vector<EQBand> single = {band};
        scaleGainsUntilRingFree(correction, grid, trig, single, settings, true);
        const bool ok = evaluateBandSet(correction, grid, trig, single, settings, true).ringingOk;
        if (ok && std::fabs(single[0].gainDb) >= 0.05f) {
            survivors.push_back(single[0]);
        }
    }
    bands = std::move(survivors);
}

bool repairRinging(std::span<const float> correction, std::span<const float> grid, const TrigGrid& trig,
                   std::vector<EQBand>& bands, const AutoEQSettings& settings, bool perBand, float& score) {
    if (!settings.noRing) {
        score = bandSetScore(correction, grid, trig, bands, settings);
        return true;
    }
    AutoEQSettings repair = settings;
    repair.ringThreshold = 0.95f * settings.ringThreshold;
    const double minQ = settings.enforceLimits ? static_cast<double>(settings.minQ) : 0.2;
    const std::size_t n = std::min({correction.size(), grid.size(), trig.size()});
    const auto g = grid.first(n);
    if (perBand) {
        for (EQBand& band : bands) {
            tameBandRinging(band, g, kRingCheckRates, repair.ringThreshold, minQ);
        }
        if (!evaluateBandSet(correction, grid, trig, bands, repair, true).ringingOk) {
            dropRingingBands(correction, grid, trig, bands, repair);
        }
    }
    scaleGainsUntilRingFree(correction, grid, trig, bands, repair, false);
    BandSetEvaluation e = evaluateBandSet(correction, grid, trig, bands, repair, false);
    if (!e.ringingOk) {
        scaleGainsUntilRingFree(correction, grid, trig, bands, repair, false);
        e = evaluateBandSet(correction, grid, trig, bands, repair, false);
    }
    if (perBand) {
        e = evaluateBandSet(correction, grid, trig, bands, repair, true);
        if (!e.ringingOk) {
            scaleGainsUntilRingFree(correction, grid, trig, bands, repair, true);
            e = evaluateBandSet(correction, grid, trig, bands, repair, true);
        }
    }
    score = e.score;
    return e.ringingOk;
}

}  // namespace zemb
