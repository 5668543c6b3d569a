#include "dsp/pitch/sinc_wide.hpp"

#include <immintrin.h>

#include "dsp/pitch/interpolators.hpp"

namespace zemb::soundtouch {

namespace {
constexpr std::uint32_t kWideTaps = InterpolateSinc::kTaps;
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
