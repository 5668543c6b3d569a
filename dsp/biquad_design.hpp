#pragma once
// The one biquad design of the suite: what the graphs show, what the fit
// optimises and what the audio engine plays are the same filter.
// All functions are pure, allocate nothing and are safe on the real-time thread.

#include "dsp/eq_band.hpp"

namespace zemb {

// One second-order section divided by its a0:
// H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
struct BiquadCoefficients {
    double b0 = 0.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
};

// Complex response H at one frequency.
struct BiquadResponse {
    double real = 0.0;
    double imag = 0.0;
};

// Cookbook section for a band (its enabled flag is not read). Inputs are not
// validated: callers bound frequency and Q and skip disabled bands. Type values
// above 7 give the all-zero section (silence).
BiquadCoefficients designBandBiquad(const EQBand& band, double sampleRate);

// Linear magnitude |H| at a frequency; finite even where the denominator vanishes.
double biquadMagnitude(const BiquadCoefficients& c, double frequencyHz, double sampleRate);

// cos and sin of w and 2w, w = 2 pi frequency / rate: all that a response needs of the frequency.
struct BiquadAngles {
    double cosW = 1.0;
    double sinW = 0.0;
    double cos2W = 1.0;
    double sin2W = 0.0;
};

BiquadAngles biquadAngles(double frequencyHz, double sampleRate);

// Complex response H at a frequency (NaN or infinite parts where the denominator vanishes).
BiquadResponse biquadComplexResponse(const BiquadCoefficients& c, double frequencyHz, double sampleRate);
// The same from the frequency's angles, for many sections at the same frequencies.
BiquadResponse biquadComplexResponse(const BiquadCoefficients& c, const BiquadAngles& angles);

}  // namespace zemb
