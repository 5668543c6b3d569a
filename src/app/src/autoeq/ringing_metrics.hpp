#pragma once
// How much a band set rings: group delay, pole decay, impulse tail and
// third-octave magnitude bumps, measured at one or several sample rates and
// judged against a tolerance.

#include "dsp/biquad_design.hpp"
#include "dsp/eq_band.hpp"

#include <array>
#include <optional>
#include <span>
#include <vector>

namespace zemb {

// Worst ringing figures; combined field by field keeping the larger value.
struct RingingMetrics {
    double groupDelayMs = 0.0;  // largest group delay of a band or of the cascade
    double decayMs = 0.0;       // longest 60 dB decay of a band's slowest pole
    double tailDb = 0.0;        // energy of the impulse's last quarter relative to the whole
    double bumpDb = 0.0;        // largest rise of a magnitude above its third-octave mean
};

// The sample rates at which the fit checks a band set.
inline constexpr std::array<double, 3> kRingCheckRates = {44100.0, 48000.0, 96000.0};

// --- Single measures -------------------------------------------------------------

// The band takes part in the measures at this rate.
bool isBandActive(const EQBand& band, double sampleRate);
// 2048 log-spaced analysis frequencies from 20 Hz to min(0.49 rate, 20 kHz).
std::vector<float> ringAnalysisGrid(double sampleRate);
// Unwrapped phase of the active bands' cascade (or of one band alone).
std::vector<double> cascadePhaseOnGrid(std::span<const EQBand> bands, std::span<const float> grid, double sampleRate,
                                       std::optional<EQBand> single = std::nullopt);
// Magnitude in dB of the active bands' cascade (or of one band alone).
std::vector<double> cascadeMagnitudeDbOnGrid(std::span<const EQBand> bands, std::span<const float> grid,
                                             double sampleRate, std::optional<EQBand> single = std::nullopt);
double maxGroupDelayMs(std::span<const double> phases, std::span<const float> grid, double sampleRate);
double maxThirdOctaveBump(std::span<const double> levels, std::span<const float> grid);
double poleDecayMs(const BiquadCoefficients& coefficients, double sampleRate);
double impulseTailDb(std::span<const EQBand> bands, double sampleRate);

// --- Whole measurements ------------------------------------------------------------

RingingMetrics measureRinging(std::span<const EQBand> bands, std::span<const float> grid, double sampleRate,
                              bool withTail);
// Full check figures: each rate on its own analysis grid, with the impulse tail.
RingingMetrics measureRingingAtRates(std::span<const EQBand> bands, std::span<const double> rates);
// Quick check figures on a (thinned) fitting grid: group delay and bump only.
RingingMetrics measurePhaseOnGrid(std::span<const EQBand> bands, std::span<const float> grid, double sampleRate);
RingingMetrics measurePhaseAtRates(std::span<const EQBand> bands, std::span<const float> grid,
                                   std::span<const double> rates);

// --- Verdicts ----------------------------------------------------------------------

// Group delay, decay and bump within the tolerance.
bool withinRingLimits(const RingingMetrics& metrics, double threshold);
// withinRingLimits and a short enough impulse tail.
bool passesRingCheck(const RingingMetrics& metrics, double threshold);

}  // namespace zemb
