#pragma once
// Where an equalizer result would clip: the frequency ranges in which a curve lies
// over the limit (threshold + the headroom margin), and the over-level runs of a
// displayed curve tested against a check curve sample by sample. The drawing of
// both comes with the graph widgets; this is the maths they draw from.

#include <span>
#include <vector>

namespace zemb {

// One over-level region, lowHz <= highHz.
struct FrequencyRange {
    float lowHz = 0.0f;
    float highHz = 0.0f;
};

// A point of an over-level run: frequency in Hz, displayed level in dB.
struct CurvePoint {
    float hz = 0.0f;
    float db = 0.0f;
};

// Regions where the levels exceed threshold + 0.05 dB, crossings placed on a log
// frequency axis; the output is cleared first and filled in increasing frequency.
void findOverLevelRegions(std::span<const float> frequencies, std::span<const float> levels,
                          std::vector<FrequencyRange>& out, float thresholdDb);

// Runs of the displayed curve where the check curve exceeds threshold + 0.05 dB,
// crossings placed linearly in Hz. Each run holds at least two points.
std::vector<std::vector<CurvePoint>> findOverLevelRuns(std::span<const float> frequencies,
                                                       std::span<const float> displayedDb,
                                                       std::span<const float> checkDb, float thresholdDb);

} // namespace zemb
