#pragma once
// Adds one source bin of the phase vocoder into one or two destination bins of the shifted
// spectrum, for each channel of a pair.

#include <cstdint>

#include "dsp/fft_pitch/fft_pitch_shifter.hpp"

namespace zemb {

struct BinRemap {
    std::uint32_t sourceBin = 0;
    std::uint32_t firstDestination = 0;
    std::uint32_t secondDestination = 0;
    float firstWeight = 0.0f;
    float secondWeight = 0.0f;
    float fraction = 0.0f;  // destination position minus its whole bins
    std::uint32_t channelCount = 1;

    // values: one complex value per channel; accumulators: one spectrum per channel. A source
    // landing on bin 0 adds a real value there (its magnitude, signed as its real component).
    void addInto(const Complex32* values, SpectralPitchShifter::Spectrum* accumulators) const;
};

}  // namespace zemb
