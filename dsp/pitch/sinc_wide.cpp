#include "dsp/pitch/sinc_wide.hpp"

#include <immintrin.h>

#include "dsp/pitch/interpolators.hpp"

namespace zemb::soundtouch {

namespace {

constexpr std::uint32_t kWideTaps = InterpolateSinc::kTaps;

// One group of four output frames in one register: lanes L0 R0 L1 R1 | L2 R2 L3 R3.
struct StereoGroup {
    const float* k0;  // kernel rows of the four frames
    const float* k1;
    const float* k2;
    const float* k3;
    const float* low;   // source at the first frame's offset
    const float* high;  // source at the third frame's offset
    __m256i select;     // picks each frame's pair out of the two frames loaded per half
};

__attribute__((target("avx2"))) StereoGroup makeGroup(const float* kernels, const float* src,
                                                      const std::uint32_t* offsets) {
    StereoGroup g;
    g.k0 = kernels;
    g.k1 = kernels + kWideTaps;
    g.k2 = kernels + 2 * kWideTaps;
    g.k3 = kernels + 3 * kWideTaps;
    g.low = src + 2 * std::size_t(offsets[0]);
    g.high = src + 2 * std::size_t(offsets[2]);
    const int d1 = int(offsets[1] - offsets[0]), d3 = int(offsets[3] - offsets[2]);
    g.select = _mm256_setr_epi32(0, 1, 2 * d1, 2 * d1 + 1, 0, 1, 2 * d3, 2 * d3 + 1);
    return g;
}

// Four taps from k on: the kernel values (each twice, one per channel) and the products added
// to the group's sums, one tap after the other.
__attribute__((target("avx2"), always_inline)) inline __m256 addFourTaps(const StereoGroup& g, std::uint32_t k,
                                                                         __m256 acc) {
    const __m256 rows02 = _mm256_loadu2_m128(g.k2 + k, g.k0 + k);
    const __m256 rows13 = _mm256_loadu2_m128(g.k3 + k, g.k1 + k);
    const __m256 pairs01 = _mm256_unpacklo_ps(rows02, rows13);  // taps k, k+1 of frames 0 1 | 2 3
    const __m256 pairs23 = _mm256_unpackhi_ps(rows02, rows13);  // taps k+2, k+3
    const __m256 kernel[4] = {_mm256_permute_ps(pairs01, 0x50), _mm256_permute_ps(pairs01, 0xFA),
                              _mm256_permute_ps(pairs23, 0x50), _mm256_permute_ps(pairs23, 0xFA)};
    for (int j = 0; j < 4; ++j) {
        const std::size_t at = 2 * std::size_t(k + j);
        const __m256 two = _mm256_loadu2_m128(g.high + at, g.low + at);
        const __m256 samples = _mm256_permutevar_ps(two, g.select);
        acc = _mm256_add_ps(acc, _mm256_mul_ps(kernel[j], samples));
    }
    return acc;
}

__attribute__((target("avx2"))) void storeGroup(__m256 acc, float* dst, std::uint32_t count) {
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, acc);
    for (std::uint32_t i = 0; i < 2 * count && i < 8; ++i) dst[i] = lanes[i];
}

}  // namespace

__attribute__((target("avx2"))) void sincKernelWide(const float* row0, float t, float* kernel) {
    const float* row1 = row0 + kWideTaps;
    const __m256 weight = _mm256_set1_ps(t);
    for (std::uint32_t k = 0; k < kWideTaps; k += 8) {
        const __m256 a = _mm256_loadu_ps(row0 + k);
        const __m256 b = _mm256_loadu_ps(row1 + k);
        _mm256_store_ps(kernel + k, _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), weight)));
    }
}

__attribute__((target("avx512f"))) void sincKernelWider(const float* row0, float t, float* kernel) {
    const float* row1 = row0 + kWideTaps;
    const __m512 weight = _mm512_set1_ps(t);
    for (std::uint32_t k = 0; k < kWideTaps; k += 16) {
        const __m512 a = _mm512_loadu_ps(row0 + k);
        const __m512 b = _mm512_loadu_ps(row1 + k);
        _mm512_storeu_ps(kernel + k, _mm512_add_ps(a, _mm512_mul_ps(_mm512_sub_ps(b, a), weight)));
    }
}

// Three groups run side by side, so that each group's addition chain waits on its own previous
// sum while the others proceed.
__attribute__((target("avx2"))) void sincStereoWide(const float* kernels, const float* src,
                                                    const std::uint32_t* offsets, float* dst, std::uint32_t count) {
    static_assert(kSincWideBatch == 12, "three groups of four frames");
    const StereoGroup g0 = makeGroup(kernels, src, offsets);
    const StereoGroup g1 = makeGroup(kernels + 4 * kWideTaps, src, offsets + 4);
    const StereoGroup g2 = makeGroup(kernels + 8 * kWideTaps, src, offsets + 8);
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0;
    for (std::uint32_t k = 0; k < kWideTaps; k += 4) {
        a0 = addFourTaps(g0, k, a0);
        a1 = addFourTaps(g1, k, a1);
        a2 = addFourTaps(g2, k, a2);
    }
    storeGroup(a0, dst, count);
    if (count > 4) storeGroup(a1, dst + 8, count - 4);
    if (count > 8) storeGroup(a2, dst + 16, count - 8);
}

namespace {

// One source frame's eight channels (from `x`) added to frame b's sum with the kernel value `k`.
__attribute__((target("avx2"), always_inline)) inline void multiAdd(__m256& sum, const float* k, __m256 x) {
    sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_broadcast_ss(k), x));
}

// Source frame j added to the sums of those frames whose taps cover it (at the batch's edges).
__attribute__((target("avx2"), always_inline)) inline void multiEdge(std::uint32_t j, const float* s, std::size_t C,
                                                                    const std::uint32_t* d, const float* const* k,
                                                                    __m256* const* sums) {
    const __m256 x = _mm256_loadu_ps(s + j * C);
    for (std::uint32_t b = 0; b < kSincMultiBatch; ++b)
        if (j >= d[b] && j - d[b] < kWideTaps) multiAdd(*sums[b], k[b] + (j - d[b]), x);
}

}  // namespace

// Eight channels per register, one register per frame. The frames of a batch read overlapping
// source: frame b's tap k is source frame offsets[b] + k. Walking the source instead (j from the
// first frame's offset), each source frame is loaded once and added to every frame whose taps
// cover it, with that frame's kernel value broadcast to the eight lanes; each sum still takes
// its taps in order. Eight frames give eight independent addition chains.
__attribute__((target("avx2"))) void sincMultiWide(const float* kernels, const float* src,
                                                   const std::uint32_t* offsets, float* dst, std::uint32_t count,
                                                   std::uint32_t channels, std::uint32_t wideChannels,
                                                   const float* const* upcoming) {
    static_assert(kSincMultiBatch == 8, "eight frames, one register each");
    constexpr std::uint32_t B = kSincMultiBatch, T = kWideTaps;
    const std::size_t C = channels;
    std::uint32_t d[B];
    const float* k[B];
    for (std::uint32_t b = 0; b < B; ++b) {
        d[b] = offsets[b] - offsets[0];
        k[b] = kernels + b * T;
    }
    // Frame b covers source frames d[b] .. d[b] + 127: all eight from `span` to 127.
    const std::uint32_t span = d[B - 1];
    const std::uint32_t head = span < T ? span : T;
    for (std::uint32_t c0 = 0; c0 + 8 <= wideChannels; c0 += 8) {
        const float* s = src + offsets[0] * C + c0;
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
        // Where some frames' taps have not begun or have ended, each frame is checked.
        __m256* const sumOf[B] = {&a0, &a1, &a2, &a3, &a4, &a5, &a6, &a7};
        for (std::uint32_t j = 0; j < head; ++j) multiEdge(j, s, C, d, k, sumOf);
        if (span < T) {
            // Frame b's kernel from its tap at source frame `span` on.
            const float* kb[B];
            for (std::uint32_t b = 0; b < B; ++b) kb[b] = k[b] + (span - d[b]);
            const float* x = s + span * C;
            for (std::size_t i = 0; i < T - span; ++i, x += C) {
                // The next batch's rows, a line per tap: 8 frames x 16 lines over the 128 taps.
                if (c0 == 0) __builtin_prefetch(upcoming[(span + i) / 16] + 16 * ((span + i) % 16));
                const __m256 v = _mm256_loadu_ps(x);
                multiAdd(a0, kb[0] + i, v);
                multiAdd(a1, kb[1] + i, v);
                multiAdd(a2, kb[2] + i, v);
                multiAdd(a3, kb[3] + i, v);
                multiAdd(a4, kb[4] + i, v);
                multiAdd(a5, kb[5] + i, v);
                multiAdd(a6, kb[6] + i, v);
                multiAdd(a7, kb[7] + i, v);
            }
        }
        for (std::uint32_t j = T; j < T + span; ++j) multiEdge(j, s, C, d, k, sumOf);
        const __m256 sums[B] = {a0, a1, a2, a3, a4, a5, a6, a7};
        for (std::uint32_t b = 0; b < count && b < B; ++b) _mm256_storeu_ps(dst + b * C + c0, sums[b]);
    }
}

}  // namespace zemb::soundtouch
