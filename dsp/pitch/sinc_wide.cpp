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
        _mm256_storeu_ps(kernel + k, _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), weight)));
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

// A frame's taps at source frames from .. to - 1 added to its sum (its kernel starts at source
// frame d).
__attribute__((target("avx2"), always_inline)) inline void multiRun(__m256& sum, const float* kernel, std::uint32_t d,
                                                                   const float* s, std::size_t C,
                                                                   std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t j = from; j < to; ++j) multiAdd(sum, kernel + (j - d), _mm256_loadu_ps(s + j * C));
}

// Eight channels per register, one register per frame. The frames of a batch read overlapping
// source: frame b's tap k is source frame offsets[b] + k. Walking the source instead (j from the
// first frame's offset), each source frame that all eight frames' taps cover is loaded once and
// added to every frame, with that frame's kernel value broadcast to the eight lanes; each sum still takes
// its taps in order. Eight frames give eight independent addition chains. Where the kernels
// are shifted, source frame j meets index j of every row, so one index and the rows' fixed
// distances address all eight kernel values. Inlined into each width's entry point, it takes
// that width's instruction forms (with 512-bit support the broadcasts fold into the products).
__attribute__((target("avx2"), always_inline)) inline void multiWideSums(const float* kernels, bool shifted,
                                                                        const float* src,
                                                                        const std::uint32_t* offsets, float* dst,
                                                                        std::uint32_t count, std::uint32_t channels,
                                                                        std::uint32_t wideChannels) {
    static_assert(kSincMultiBatch == 8, "eight frames, one register each");
    constexpr std::uint32_t B = kSincMultiBatch, T = kWideTaps, R = kSincMultiRow;
    const std::size_t C = channels;
    std::uint32_t d[B];
    const float* k[B];
    for (std::uint32_t b = 0; b < B; ++b) {
        d[b] = offsets[b] - offsets[0];
        k[b] = kernels + sincMultiKernelAt(shifted, offsets, b);
    }
    // Frame b covers source frames d[b] .. d[b] + 127: all eight from `span` to 127.
    const std::uint32_t span = d[B - 1];
    const std::uint32_t head = span < T ? span : T;
    // Frame b's source frames before the stretch all eight cover end at headEnd[b]; those after
    // it begin at tailStart[b].
    std::uint32_t headEnd[B], tailStart[B];
    for (std::uint32_t b = 0; b < B; ++b) {
        headEnd[b] = head < d[b] + T ? head : d[b] + T;
        tailStart[b] = d[b] > T ? d[b] : T;
    }
    for (std::uint32_t c0 = 0; c0 + 8 <= wideChannels; c0 += 8) {
        const float* s = src + offsets[0] * C + c0;
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
        // Where only some frames' taps have begun, or some have ended, each frame takes its own
        // source frames; the frames' sums are independent, so only each one's tap order counts.
        // (Named sums, not an array or pointers to them, stay in registers.)
        multiRun(a0, k[0], d[0], s, C, d[0], headEnd[0]);
        multiRun(a1, k[1], d[1], s, C, d[1], headEnd[1]);
        multiRun(a2, k[2], d[2], s, C, d[2], headEnd[2]);
        multiRun(a3, k[3], d[3], s, C, d[3], headEnd[3]);
        multiRun(a4, k[4], d[4], s, C, d[4], headEnd[4]);
        multiRun(a5, k[5], d[5], s, C, d[5], headEnd[5]);
        multiRun(a6, k[6], d[6], s, C, d[6], headEnd[6]);
        multiRun(a7, k[7], d[7], s, C, d[7], headEnd[7]);
        const float* x = s + std::size_t(span) * C;
        if (span < T && shifted) {
            const float* kj = kernels + span;
            for (std::uint32_t j = span; j < T; ++j, x += C, ++kj) {
                const __m256 v = _mm256_loadu_ps(x);
                multiAdd(a0, kj, v);
                multiAdd(a1, kj + R, v);
                multiAdd(a2, kj + 2 * R, v);
                multiAdd(a3, kj + 3 * R, v);
                multiAdd(a4, kj + 4 * R, v);
                multiAdd(a5, kj + 5 * R, v);
                multiAdd(a6, kj + 6 * R, v);
                multiAdd(a7, kj + 7 * R, v);
            }
        } else {
            for (std::uint32_t j = span; j < T; ++j, x += C) {
                const __m256 v = _mm256_loadu_ps(x);
                multiAdd(a0, k[0] + (j - d[0]), v);
                multiAdd(a1, k[1] + (j - d[1]), v);
                multiAdd(a2, k[2] + (j - d[2]), v);
                multiAdd(a3, k[3] + (j - d[3]), v);
                multiAdd(a4, k[4] + (j - d[4]), v);
                multiAdd(a5, k[5] + (j - d[5]), v);
                multiAdd(a6, k[6] + (j - d[6]), v);
                multiAdd(a7, k[7] + (j - d[7]), v);
            }
        }
        multiRun(a0, k[0], d[0], s, C, tailStart[0], d[0] + T);
        multiRun(a1, k[1], d[1], s, C, tailStart[1], d[1] + T);
        multiRun(a2, k[2], d[2], s, C, tailStart[2], d[2] + T);
        multiRun(a3, k[3], d[3], s, C, tailStart[3], d[3] + T);
        multiRun(a4, k[4], d[4], s, C, tailStart[4], d[4] + T);
        multiRun(a5, k[5], d[5], s, C, tailStart[5], d[5] + T);
        multiRun(a6, k[6], d[6], s, C, tailStart[6], d[6] + T);
        multiRun(a7, k[7], d[7], s, C, tailStart[7], d[7] + T);
        const __m256 sums[B] = {a0, a1, a2, a3, a4, a5, a6, a7};
        for (std::uint32_t b = 0; b < count && b < B; ++b) _mm256_storeu_ps(dst + b * C + c0, sums[b]);
    }
}

}  // namespace

__attribute__((target("avx2"))) void sincMultiWide(const float* kernels, bool shifted, const float* src,
                                                   const std::uint32_t* offsets, float* dst, std::uint32_t count,
                                                   std::uint32_t channels, std::uint32_t wideChannels) {
    multiWideSums(kernels, shifted, src, offsets, dst, count, channels, wideChannels);
}

__attribute__((target("avx512f,avx512vl"))) void sincMultiWider(const float* kernels, bool shifted,
                                                                const float* src, const std::uint32_t* offsets,
                                                                float* dst, std::uint32_t count,
                                                                std::uint32_t channels, std::uint32_t wideChannels) {
    multiWideSums(kernels, shifted, src, offsets, dst, count, channels, wideChannels);
}

}  // namespace zemb::soundtouch
