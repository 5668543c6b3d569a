#pragma once
// How well one band set fits a correction, and the choice of the best of several
// competing band sets (a lower score that is not worse elsewhere wins).

#include "autoeq/autoeq_settings.hpp"
#include "autoeq/curve_math.hpp"
#include "dsp/eq_band.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace zemb {

using BandSet = std::vector<EQBand>;

// Eight error measures of a band set in dB, over the range of the settings given.
struct FitMetrics {
    float score = 0.0f;
    float peakWeightedDb = 0.0f;
    float maxAbsDb = 0.0f;
    float roughnessDb = 0.0f;
    float weightedRmsDb = 0.0f;
    float rmsDb = 0.0f;
    float bassRmsDb = 0.0f;    // below 200 Hz
    float trebleRmsDb = 0.0f;  // above 8000 Hz
};

FitMetrics evaluateFit(std::span<const float> measurement, std::span<const float> target, std::span<const float> grid,
                       std::span<const EQBand> bands, const AutoEQSettings& settings);

// Band sets equal in every field, bit for bit.
bool identicalBandSets(std::span<const EQBand> a, std::span<const EQBand> b);

// The metrics of band sets already evaluated in one fit, against one measurement, target and grid
// throughout; a set is found again only with identical bands, range and objective. One thread.
class FitMetricsMemo {
public:
    FitMetrics evaluate(std::span<const float> measurement, std::span<const float> target, std::span<const float> grid,
                        std::span<const EQBand> bands, const AutoEQSettings& settings);

private:
    struct Entry {
        BandSet bands;
        float minFreqHz = 0.0f;
        float maxFreqHz = 0.0f;
        std::int32_t objective = 0;
        FitMetrics metrics;
    };
    std::vector<Entry> entries_;
};

// The best candidate (empty when none qualifies); the list is consumed and left empty.
// In incumbent mode candidate 0 is the reference the others must not be worse than.
// A memo, when given, saves evaluating a set the fit has evaluated before.
BandSet selectBestBandSet(std::span<const float> measurement, std::span<const float> target,
                          std::span<const float> grid, const AutoEQSettings& settings, std::vector<BandSet>& candidates,
                          bool incumbentMode, FitMetricsMemo* memo = nullptr);

// Largest weighted |correction - response| over the first count points in the fit range.
float peakWeightedErrorDb(std::span<const float> correction, std::span<const float> grid, std::size_t count,
                          const TrigGrid& trig, std::span<const EQBand> bands, const AutoEQSettings& settings);

}  // namespace zemb
