#pragma once
// Band limits of the convolution path: a high-pass and a low-pass, each a cascade of identical
// sections, with their complex response and the wet and dry level curves the System EQ graph
// draws. Pure functions on any thread.
#include <complex>
#include <cstdint>
#include <vector>

#include "dsp/biquad_design.hpp"

namespace zemb {

struct FilterCascade {
    BiquadCoefficients sections[4]{};  // beyond `count`: all zero
    std::uint32_t count = 0;
};

struct ConvolutionBandLimit {
    float highPassHz = 0.0f;  // 0: no filter
    float lowPassHz = 0.0f;
    int characteristic = 0;  // 0 Q 1/sqrt 2, 1 Q 0.5, 2 Q 1/sqrt 3 (clamped)
    int slopeIndex = 2;      // 0 one first-order, 1 one, 2 two, 3 four second-order sections (clamped)
    bool crossover = false;  // the dry path is the complement of the filtered wet path
};

// Sections for a cutoff and sample rate; count 0 for a cutoff or rate that is not above 0.
FilterCascade designFilterCascade(EQFilterType type, float cutoffHz, int characteristic, int slopeIndex,
                                  double sampleRateHz);
std::uint32_t filterCascadeSectionCount(int slopeIndex);
// Response at one frequency, designed at 48000 Hz; exactly 1 for a cutoff not above 0.
std::complex<double> filterCascadeResponse(EQFilterType type, float frequencyHz, float cutoffHz, int characteristic,
                                           int slopeIndex);
// One wet and one dry level (dB, -80..0) per frequency.
void convolutionBandLimitCurves(const ConvolutionBandLimit& settings, float wet,
                                const std::vector<float>& frequenciesHz, std::vector<float>& wetDb,
                                std::vector<float>& dryDb);
// 20 log10 of the gain (at least 1e-8), limited to -80..0 dB.
float clampedGainDb(double gain);

}  // namespace zemb
