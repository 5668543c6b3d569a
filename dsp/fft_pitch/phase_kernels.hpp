#pragma once
// Angles and unit rotations of whole spectra at once, for the phase vocoder's per-bin steps:
// eight bins per step in vector registers instead of one library call per bin.

#include <complex>
#include <cstdint>

namespace zemb {

// angles[i] = arg(values[i]) (atan2 of imaginary over real part) in [-pi, pi], computed in
// double and rounded to float once, so within one unit of the last place of the exact angle.
void spectrumAngles(const std::complex<float>* values, std::uint32_t count, float* angles);

// rotations[i] = (cos turns[i], sin turns[i]) for |turns[i]| <= 4 pi, computed in double and
// rounded to float once.
void unitRotations(const float* turns, std::uint32_t count, std::complex<float>* rotations);

}  // namespace zemb
