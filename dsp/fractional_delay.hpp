#pragma once
// Sub-sample alignment of impulse responses: an 8-tap Blackman-windowed sinc.
// Pure functions; no allocation.

#include <cstdint>

namespace zemb {

// Kernel value at offset x (zero outside -4 < x < 4).
float blackmanSinc(float x);

// out[i] = in evaluated at position i + shift (positive shifts move the signal earlier).
// Samples outside the buffer count as 0. `in` and `out` are distinct buffers of `count`.
// A non-finite shift yields silence.
void fractionalDelay(const float* in, std::int64_t count, float shift, float* out);

// Largest gain the kernel can apply (its half-sample taps: sum |t| / |sum t|, about 1.476).
double fractionalDelayPeakFactor();

}  // namespace zemb
