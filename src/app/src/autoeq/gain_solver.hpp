#pragma once
// Refit of a band set's gains with every type, frequency and Q held: weighted
// least squares on a per-band linear model, reweighted toward the largest errors,
// with bands clamped at a limit frozen and the others solved again.

#include "autoeq/autoeq_settings.hpp"
#include "autoeq/curve_math.hpp"
#include "dsp/eq_band.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace zemb {

// Controls of one gain refit.
struct GainFitOptions {
    std::int32_t iterations = 8;  // reweighting iterations (2..32) when peakWeighting, else one pass
    bool peakWeighting = true;
    double finalExponent = 8.0;     // error-norm exponent of the last iteration
    std::int32_t freezeRounds = 2;  // re-solves in which clamped bands are frozen
    float relinearizeDb = 1.5f;     // gain change that recomputes a band's basis column
};

// Gain refit options for the optimiser; a cap in 1..irlsIterations-1 shortens the refit.
GainFitOptions makeGainFitOptions(const OptimizerOptions& options, std::int32_t cap);

// Band's response per dB of gain (computed at 1 dB when its gain is small).
void unitGainResponse(const TrigGrid& trig, EQBand band, std::vector<float>& column);

// Refits the gains in place; returns the exact score of the bands it leaves (kNoScore when empty).
float refitGains(std::span<const float> correction, std::span<const float> grid, const TrigGrid& trig,
                 std::vector<EQBand>& bands, const AutoEQSettings& settings, const GainFitOptions& options);

// Gauss-Jordan with partial pivoting on a row-major order x order matrix and its right side, both
// consumed in place (the fits solve every step without copying them): b holds the solution on
// success, and zeros with a false result for a singular matrix.
bool solveLinearSystem(std::span<double> a, std::span<double> b);

}  // namespace zemb
