#pragma once
// The transforms' 256-bit (AVX2) kernels. Only fft.cpp calls them, and only when the processor
// has AVX2. Each butterfly computes what the scalar loop computes, t = w * hi, then lo + t and
// lo - t, with the same operations in the same order, so every path gives the same bits; only
// how the values meet in registers differs. Real-time safe: no allocation.

#include <cstddef>
#include <cstdint>

#include "dsp/fft.hpp"

namespace zemb {

// Offset of the stage with half-span h (h >= 2) in the stage tables: 2h floats, so that
// the stages of the 512-bit loop (h >= 8) start on a cache line of the aligned tables.
inline std::size_t stageTableOffset(std::uint32_t h) { return 2 * static_cast<std::size_t>(h); }

#if defined(__SSE2__)
namespace fft_avx2 {

// --- Butterflies on values already in bit-reversed order ---------------------------------

// Spans 2, 4 and 8 of n >= 8 values in one pass, each group of eight in two registers.
void firstStages(float* d, std::uint32_t n, const Complex32* twiddles, const FftStageTwiddles& stages, bool inverse);
// The stages from span `span` (at least 16) to n, two at a time where two are left.
void laterStages(float* d, std::uint32_t n, const FftStageTwiddles& stages, bool inverse, std::uint32_t span);

// --- The real transforms' permutation, in 4 x 4 tiles with spans 2, 4 and 8 on the way ---

// Forward: 2m samples as m complex values into z in bit-reversed order (m >= 32).
void packBitReversed(const float* input, float* z, std::uint32_t m, const std::uint32_t* reverseTable,
                     const Complex32* twiddles, const FftStageTwiddles& stages);
// Inverse: the pre-processing of bins 0 .. m (post: the real transform's half-angle twiddles),
// written into z in bit-reversed order (m >= 32).
void prepareBitReversed(const float* bins, const float* post, float* z, std::uint32_t m,
                        const std::uint32_t* reverseTable, const Complex32* twiddles, const FftStageTwiddles& stages);

// --- The real transforms' pairing of bin k with bin m - k, four bins at a time -----------

// Forward post-processing of bins k .. (a multiple of four); returns the first bin left.
std::uint32_t forwardPost(const float* z, const float* post, float* out, std::uint32_t m, std::uint32_t k);
// Inverse pre-processing of bins 0 .. (a multiple of four) in natural order; returns the first bin left.
std::uint32_t inversePre(const float* bins, const float* post, float* z, std::uint32_t m);

}  // namespace fft_avx2
#endif

}  // namespace zemb
