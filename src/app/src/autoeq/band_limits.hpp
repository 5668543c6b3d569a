#pragma once
// Rules that keep fitted bands inside the user's limits, the Q that matches a
// peak's width, and the smoothing of narrow boosts in the correction curve.

#include "autoeq/autoeq_settings.hpp"
#include "dsp/eq_band.hpp"

#include <cstddef>
#include <span>
#include <vector>

namespace zemb {

// Gain allowed at a frequency (treble boosts capped unless allowed).
float limitBandGain(float gainDb, float freqHz, const AutoEQSettings& settings);
// Peaking Q within minQ..maxQ when limits are enforced; unchanged otherwise.
float limitQ(float q, const AutoEQSettings& settings);
// Frequency inside the fitting range and Q by type; shelves stay on their side of 1 kHz.
void limitBand(EQBand& band, const AutoEQSettings& settings);
// Q of the lobe of the curve that contains point k (from its half-height width).
float estimatePeakQ(std::span<const float> curve, std::span<const float> freqs, std::size_t k);
// Narrow boosts blended toward their fractional-octave average; broad boosts and cuts stay.
std::vector<float> smoothCorrection(std::span<const float> curve, std::span<const float> freqs, float amount);

}  // namespace zemb
