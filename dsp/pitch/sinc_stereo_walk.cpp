// The stereo sinc sums with 256-bit registers, eight output frames to a register.
//
// Lane b of a group's two registers holds the left and the right sum of frame b. Within a
// group the frames start at most seven source frames apart (a rate of at most 1), so the sums
// walk the group's source frames instead of each frame's taps: source frame j meets tap
// j - d_b of frame b (d_b: the frame's start after the group's first), and its two samples,
// broadcast to all lanes, are multiplied with the eight frames' kernel values for it. The
// kernels are first laid out source-frame-major for that; each lane still adds its products
// one tap after the other, as the plain loop does, so the bits are the same.

#include <immintrin.h>

#include "dsp/pitch/interpolators.hpp"
#include "dsp/pitch/sinc_wide.hpp"

namespace zemb::soundtouch {

namespace {

constexpr std::uint32_t kWalkTaps = InterpolateSinc::kTaps;
constexpr std::uint32_t kWalkGroup = 8;
constexpr std::uint32_t kWalkGroups = kSincStereoWalkBatch / kWalkGroup;
constexpr std::uint32_t kWalkFrames = kSincStereoWalkFrames;
// Before this source frame some lanes may not have begun; from kWalkTaps on some have ended.
constexpr std::uint32_t kWalkHead = kWalkGroup - 1;

static_assert(kSincStereoWalkBatch % kWalkGroup == 0, "whole groups of eight frames");
static_assert(kWalkFrames == kWalkTaps + kWalkGroup && kWalkFrames % 8 == 0,
              "the taps and the spread, in rows of eight");
static_assert(sizeof(SincStereoWalkScratch::kernels) / sizeof(float) == kSincStereoWalkBatch * kWalkFrames,
              "one kernel row per source frame of each group");
static_assert(sizeof(SincStereoWalkScratch::rows) / sizeof(float) == kWalkGroup * kWalkFrames,
              "one shifted row per frame of a group");

// Eight rows of eight values from `rows` (kWalkFrames apart) to eight columns at `out`.
__attribute__((target("avx2"), always_inline)) inline void walkTranspose(const float* rows, float* out) {
    const __m256 r0 = _mm256_load_ps(rows), r1 = _mm256_load_ps(rows + kWalkFrames);
    const __m256 r2 = _mm256_load_ps(rows + 2 * kWalkFrames), r3 = _mm256_load_ps(rows + 3 * kWalkFrames);
    const __m256 r4 = _mm256_load_ps(rows + 4 * kWalkFrames), r5 = _mm256_load_ps(rows + 5 * kWalkFrames);
    const __m256 r6 = _mm256_load_ps(rows + 6 * kWalkFrames), r7 = _mm256_load_ps(rows + 7 * kWalkFrames);
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1);
    const __m256 t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3);
    const __m256 t4 = _mm256_unpacklo_ps(r4, r5), t5 = _mm256_unpackhi_ps(r4, r5);
    const __m256 t6 = _mm256_unpacklo_ps(r6, r7), t7 = _mm256_unpackhi_ps(r6, r7);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    _mm256_store_ps(out, _mm256_permute2f128_ps(u0, u4, 0x20));
    _mm256_store_ps(out + 8, _mm256_permute2f128_ps(u1, u5, 0x20));
    _mm256_store_ps(out + 16, _mm256_permute2f128_ps(u2, u6, 0x20));
    _mm256_store_ps(out + 24, _mm256_permute2f128_ps(u3, u7, 0x20));
    _mm256_store_ps(out + 32, _mm256_permute2f128_ps(u0, u4, 0x31));
    _mm256_store_ps(out + 40, _mm256_permute2f128_ps(u1, u5, 0x31));
    _mm256_store_ps(out + 48, _mm256_permute2f128_ps(u2, u6, 0x31));
    _mm256_store_ps(out + 56, _mm256_permute2f128_ps(u3, u7, 0x31));
}

// The kernels of frames first .. first + 7, blended from their table rows as the plain loop
// blends them (row0 + (row1 - row0) x t), frame b's tap k stored at out[8 (d_b + k) + b]. The
// other places of `out` hold values of no use, which the sums mask off.
__attribute__((target("avx2"))) void walkGroupKernels(const SincStereoBatch& batch, std::uint32_t first, float* rows,
                                                      float* out) {
    const std::uint32_t o0 = batch.offsets[first];
    for (std::uint32_t b = 0; b < kWalkGroup; ++b) {
        const float* row0 = batch.rows[first + b];
        const float* row1 = row0 + kWalkTaps;
        const __m256 weight = _mm256_set1_ps(batch.weights[first + b]);
        float* at = rows + b * kWalkFrames + (batch.offsets[first + b] - o0);
        for (std::uint32_t k = 0; k < kWalkTaps; k += 8) {
            const __m256 a = _mm256_loadu_ps(row0 + k);
            const __m256 c = _mm256_loadu_ps(row1 + k);
            _mm256_storeu_ps(at + k, _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(c, a), weight)));
        }
    }
    for (std::uint32_t j = 0; j < kWalkFrames; j += 8) walkTranspose(rows + j, out + j * kWalkGroup);
}

// A group's kernels, its first frame's source and each lane's start d_b.
struct WalkGroup {
    const float* kernels;
    const float* src;
    __m256i start;
};

__attribute__((target("avx2"))) WalkGroup walkGroup(const SincStereoBatch& batch, std::uint32_t first,
                                                    const float* kernels, const float* src) {
    const std::uint32_t* o = batch.offsets + first;
    const __m256i start = _mm256_setr_epi32(0, int(o[1] - o[0]), int(o[2] - o[0]), int(o[3] - o[0]), int(o[4] - o[0]),
                                            int(o[5] - o[0]), int(o[6] - o[0]), int(o[7] - o[0]));
    return {kernels, src + 2 * std::size_t(o[0]), start};
}

// Source frame j's products added to the group's two sums; the lanes off `keep` add +0, which
// leaves a sum as it is (a sum that starts at +0 never becomes -0).
template <bool Masked>
__attribute__((target("avx2"), always_inline)) inline void walkAdd(const WalkGroup& g, std::uint32_t j, __m256 keep,
                                                                   __m256& left, __m256& right) {
    const __m256 k = _mm256_load_ps(g.kernels + std::size_t(j) * kWalkGroup);
    __m256 l = _mm256_mul_ps(k, _mm256_broadcast_ss(g.src + 2 * std::size_t(j)));
    __m256 r = _mm256_mul_ps(k, _mm256_broadcast_ss(g.src + 2 * std::size_t(j) + 1));
    if constexpr (Masked) {
        l = _mm256_and_ps(l, keep);
        r = _mm256_and_ps(r, keep);
    }
    left = _mm256_add_ps(left, l);
    right = _mm256_add_ps(right, r);
}

// The lanes whose frames have begun by source frame j.
__attribute__((target("avx2"), always_inline)) inline __m256 walkBegun(const WalkGroup& g, std::uint32_t j) {
    return _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(int(j) + 1), g.start));
}

// The lanes whose frames have not ended before source frame j.
__attribute__((target("avx2"), always_inline)) inline __m256 walkNotEnded(const WalkGroup& g, std::uint32_t j) {
    return _mm256_castsi256_ps(
        _mm256_cmpgt_epi32(_mm256_add_epi32(g.start, _mm256_set1_epi32(int(kWalkTaps))), _mm256_set1_epi32(int(j))));
}

// The source frames after kWalkTaps - 1 that the group's last frame still reads.
__attribute__((target("avx2"), always_inline)) inline void walkTail(const WalkGroup& g, std::uint32_t span,
                                                                    __m256& left, __m256& right) {
    for (std::uint32_t j = kWalkTaps; j < kWalkTaps + span; ++j) walkAdd<true>(g, j, walkNotEnded(g, j), left, right);
}

__attribute__((target("avx2"))) void walkStore(__m256 left, __m256 right, float* dst, std::uint32_t frames) {
    const __m256 lo = _mm256_unpacklo_ps(left, right);  // frames 0 1 | 4 5
    const __m256 hi = _mm256_unpackhi_ps(left, right);  // frames 2 3 | 6 7
    const __m256 first = _mm256_permute2f128_ps(lo, hi, 0x20);
    const __m256 second = _mm256_permute2f128_ps(lo, hi, 0x31);
    if (frames >= kWalkGroup) {
        _mm256_storeu_ps(dst, first);
        _mm256_storeu_ps(dst + 8, second);
        return;
    }
    alignas(32) float lanes[2 * kWalkGroup];
    _mm256_store_ps(lanes, first);
    _mm256_store_ps(lanes + 8, second);
    for (std::uint32_t i = 0; i < 2 * frames; ++i) dst[i] = lanes[i];
}

// Three more frames of the next batch, and the first lines of their table rows on their way
// into the cache (the processor's own prefetching follows each row on).
__attribute__((always_inline)) inline void walkStepAhead(SincStepper& stepper, SincStereoBatch& next) {
    const std::uint32_t first = next.count;
    for (int f = 0; f < 3 && stepper.more; ++f) stepper.next(next);
    for (std::uint32_t f = first; f < next.count; ++f)
        for (std::uint32_t line = 0; line < 2 * kWalkTaps; line += 64) __builtin_prefetch(next.rows[f] + line);
}

// Up to three groups side by side, so that each addition chain waits on its own previous sum
// while the others proceed. Every 16 source frames the next batch gets three more frames: the
// stepping's chain of additions runs beside the sums instead of before them.
template <int Groups>
__attribute__((target("avx2"))) void walkSums(const float* kernels, const SincStereoBatch& batch, const float* src,
                                              float* dst, SincStepper& stepper, SincStereoBatch& next) {
    const WalkGroup g0 = walkGroup(batch, 0, kernels, src);
    const WalkGroup g1 = Groups > 1 ? walkGroup(batch, 8, kernels + kWalkGroup * kWalkFrames, src) : g0;
    const WalkGroup g2 = Groups > 2 ? walkGroup(batch, 16, kernels + 2 * kWalkGroup * kWalkFrames, src) : g0;
    __m256 l0 = _mm256_setzero_ps(), r0 = l0, l1 = l0, r1 = l0, l2 = l0, r2 = l0;
    walkStepAhead(stepper, next);
    for (std::uint32_t j = 0; j < kWalkHead; ++j) {
        walkAdd<true>(g0, j, walkBegun(g0, j), l0, r0);
        if constexpr (Groups > 1) walkAdd<true>(g1, j, walkBegun(g1, j), l1, r1);
        if constexpr (Groups > 2) walkAdd<true>(g2, j, walkBegun(g2, j), l2, r2);
    }
    const __m256 all = _mm256_setzero_ps();
    for (std::uint32_t j = kWalkHead; j < kWalkTaps; ++j) {
        if (j % 16 == 0) walkStepAhead(stepper, next);
        walkAdd<false>(g0, j, all, l0, r0);
        if constexpr (Groups > 1) walkAdd<false>(g1, j, all, l1, r1);
        if constexpr (Groups > 2) walkAdd<false>(g2, j, all, l2, r2);
    }
    const std::uint32_t* o = batch.offsets;
    walkTail(g0, o[7] - o[0], l0, r0);
    if constexpr (Groups > 1) walkTail(g1, o[15] - o[8], l1, r1);
    if constexpr (Groups > 2) walkTail(g2, o[23] - o[16], l2, r2);
    const std::uint32_t count = batch.count;
    walkStore(l0, r0, dst, count < 8 ? count : 8);
    if constexpr (Groups > 1) walkStore(l1, r1, dst + 16, count - 8 < 8 ? count - 8 : 8);
    if constexpr (Groups > 2) walkStore(l2, r2, dst + 32, count - 16);
}

}  // namespace

void SincStereoWalkScratch::clear() {
    // The kernels are written whole before the sums read them; the rows only in part.
    for (float& v : rows) v = 0.0f;
}

__attribute__((target("avx2"))) void sincStereoWalk(const SincStereoBatch& batch, const float* src, float* dst,
                                                    SincStereoWalkScratch& scratch, SincStepper& stepper,
                                                    SincStereoBatch& next) {
    static_assert(kSincStereoWalkBatch == 3 * kWalkGroup && kWalkGroups == 3, "three groups of eight frames");
    const std::uint32_t groups = (batch.count + kWalkGroup - 1) / kWalkGroup;
    for (std::uint32_t g = 0; g < groups; ++g)
        walkGroupKernels(batch, g * kWalkGroup, scratch.rows, scratch.kernels + g * kWalkGroup * kWalkFrames);
    if (groups == 3)
        walkSums<3>(scratch.kernels, batch, src, dst, stepper, next);
    else if (groups == 2)
        walkSums<2>(scratch.kernels, batch, src, dst, stepper, next);
    else if (groups == 1)
        walkSums<1>(scratch.kernels, batch, src, dst, stepper, next);
}

}  // namespace zemb::soundtouch
