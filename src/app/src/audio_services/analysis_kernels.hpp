#pragma once
// The loops of the spectra around their transform: windowing, magnitudes, the band maxima and
// the conversion to decibels. Each comes in the baseline form every x86-64 runs and in 256- and 512-bit forms
// chosen at run time (ZEMB_SIMD forces one). Every form gives the same bits as the baseline, NaN
// and infinity included. (Reading the grid stays in the baseline: it indexes the magnitudes point
// by point, and gathered loads were no faster.)
#include "dsp/fft.hpp"
#include "platform/cpu_features.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace zemb {

struct SpectrumKernels {
    // out = x * w, with a non-finite sample counted as silence.
    void (*windowSamples)(const float* x, const float* w, std::size_t n, float* out);
    // out = |bin| / divisor.
    void (*scaledMagnitudes)(const Complex32* bins, std::size_t count, float divisor, float* out);
    // 20·log10(max(a, 1e-12)) clamped to [floorDb, ceilingDb]; a NaN amplitude counts as silence.
    void (*clampedDecibels)(const float* amplitudes, std::size_t count, float floorDb, float ceilingDb, float* out);
    // out[k] = the larger of x[k] and x[k + shift], passing over a NaN (NaN only when both are).
    void (*pairMaxima)(const float* x, std::size_t shift, std::size_t count, float* out);
};

// The kernels of one vector level; a level the processor lacks gives its widest own instead.
const SpectrumKernels& spectrumKernelsOf(platform::VectorLevel level);
// The kernels of the level the process runs at (platform::vectorLevel()).
const SpectrumKernels& spectrumKernels();

// clampedDecibels of one value (the tail of every form).
float clampedDecibel(float amplitude, float floorDb, float ceilingDb);
// pairMaxima of one pair.
inline float largerOf(float a, float b) {
    if (std::isnan(a)) return b;
    return b > a ? b : a;  // a when b is NaN
}

namespace spectrum_wide {
// The forms by level. The wider ones (analysis_kernels_avx2.cpp, analysis_kernels_avx512.cpp) do
// the whole vectors and leave the rest to the baseline; run them only on a processor that has
// the extension (spectrumKernelsOf sees to that).
extern const SpectrumKernels kBaseline;
extern const SpectrumKernels kAvx2;
extern const SpectrumKernels kAvx512;
}  // namespace spectrum_wide

}  // namespace zemb
