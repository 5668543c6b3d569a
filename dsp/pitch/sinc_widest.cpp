#include <immintrin.h>

#include "dsp/pitch/interpolators.hpp"
#include "dsp/pitch/sinc_wide.hpp"

namespace zemb::soundtouch {

// GCC 12 reports the undefined first operand inside the 512-bit intrinsics as maybe
// uninitialised; the instructions do not read it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

// Eight output frames share a group: lane c x 8 + b of a register holds channel c of frame b.
// The kernels are first turned tap-major (one 8-value row per tap, read back broadcast to both
// halves), so the sums need a single permute per tap for the source samples; each lane still
// adds its products one tap after the other, as the plain loop does.
namespace {

constexpr std::uint32_t kWidestTaps = InterpolateSinc::kTaps;
constexpr std::uint32_t kWidestGroup = 8;
constexpr std::uint32_t kWidestGroupFloats = kWidestTaps * kWidestGroup;

// Four frames' 16 taps (a b c d) to u[j], whose 128-bit part m holds tap 4m + j of the four.
__attribute__((target("avx512f"), always_inline)) inline void widestTransposeFour(__m512 a, __m512 b, __m512 c,
                                                                                  __m512 d, __m512* u) {
    const __m512d t0 = _mm512_castps_pd(_mm512_unpacklo_ps(a, b)), t1 = _mm512_castps_pd(_mm512_unpackhi_ps(a, b));
    const __m512d t2 = _mm512_castps_pd(_mm512_unpacklo_ps(c, d)), t3 = _mm512_castps_pd(_mm512_unpackhi_ps(c, d));
    u[0] = _mm512_castpd_ps(_mm512_unpacklo_pd(t0, t2));
    u[1] = _mm512_castpd_ps(_mm512_unpackhi_pd(t0, t2));
    u[2] = _mm512_castpd_ps(_mm512_unpacklo_pd(t1, t3));
    u[3] = _mm512_castpd_ps(_mm512_unpackhi_pd(t1, t3));
}

// The kernels of frames first .. first + 7, blended from their table rows as the plain loop
// blends them (row0 + (row1 - row0) x t), stored tap-major at `out`, each tap's eight values
// together, in the order the transpose leaves them.
__attribute__((target("avx512f"))) void widestGroupKernels(const SincStereoBatch& batch, std::uint32_t first,
                                                           float* out) {
    const __m512i low = _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19, 4, 5, 6, 7, 20, 21, 22, 23);
    const __m512i high = _mm512_setr_epi32(8, 9, 10, 11, 24, 25, 26, 27, 12, 13, 14, 15, 28, 29, 30, 31);
    __m512 weight[kWidestGroup];
    for (std::uint32_t b = 0; b < kWidestGroup; ++b) weight[b] = _mm512_set1_ps(batch.weights[first + b]);
    for (std::uint32_t chunk = 0; chunk < kWidestTaps; chunk += 16) {
        __m512 k[kWidestGroup];
        for (std::uint32_t b = 0; b < kWidestGroup; ++b) {
            const float* row0 = batch.rows[first + b] + chunk;
            const __m512 r0 = _mm512_loadu_ps(row0);
            const __m512 r1 = _mm512_loadu_ps(row0 + kWidestTaps);
            k[b] = _mm512_add_ps(r0, _mm512_mul_ps(_mm512_sub_ps(r1, r0), weight[b]));
        }
        __m512 u[4], v[4];
        widestTransposeFour(k[0], k[1], k[2], k[3], u);
        widestTransposeFour(k[4], k[5], k[6], k[7], v);
        // Taps j and j + 4, then j + 8 and j + 12, each as its eight frames: tap 16 chunk + 4 m + j
        // lands at 128 chunk + 32 j + 8 m.
        float* at = out + chunk * kWidestGroup;
        for (std::uint32_t j = 0; j < 4; ++j) {
            _mm512_store_ps(at + 32 * j, _mm512_permutex2var_ps(u[j], low, v[j]));
            _mm512_store_ps(at + 32 * j + 16, _mm512_permutex2var_ps(u[j], high, v[j]));
        }
    }
}

// A group's source pointer, the permute that picks each lane's sample out of the 16 floats read
// there, and the mask that keeps the read within the group's last frame.
struct WidestSource {
    const float* base;
    __m512i pick;
    __mmask16 mask;
};

__attribute__((target("avx512f"))) WidestSource widestSource(const SincStereoBatch& batch, std::uint32_t first,
                                                             const float* src) {
    const std::uint32_t* o = batch.offsets + first;
    alignas(64) std::int32_t pick[16];
    for (std::uint32_t b = 0; b < kWidestGroup; ++b) {
        pick[b] = std::int32_t(2 * (o[b] - o[0]));
        pick[8 + b] = pick[b] + 1;
    }
    const std::uint32_t span = 2 * (o[kWidestGroup - 1] - o[0]) + 2;
    return {src + 2 * std::size_t(o[0]), _mm512_load_si512(pick), __mmask16((1u << span) - 1u)};
}

// One tap's products added to a group's sums: `kernel` the tap's eight values, `at` the
// tap's first sample after the group's base. The 16 samples read from there reach 7 frames
// past the base, at most 7 past the group's last frame. The interpolator may read up to a
// frame's offset + 128, so the taps up to 121 read without the mask (a masked read costs
// more) and only the last ones keep within the group's last frame.
template <bool Masked>
__attribute__((target("avx512f"), always_inline)) inline __m512 widestAddTap(const float* kernel,
                                                                             const WidestSource& s,
                                                                             std::size_t at, __m512 acc) {
    const __m512 k = _mm512_castpd_ps(_mm512_broadcast_f64x4(_mm256_load_pd(reinterpret_cast<const double*>(kernel))));
    const __m512 samples = Masked ? _mm512_maskz_loadu_ps(s.mask, s.base + at) : _mm512_loadu_ps(s.base + at);
    const __m512 x = _mm512_permutexvar_ps(s.pick, samples);
    return _mm512_add_ps(acc, _mm512_mul_ps(k, x));
}

// Sixteen taps of up to three groups from `chunk` x 16 on.
template <int Groups, bool Masked>
__attribute__((target("avx512f"), always_inline)) inline void widestChunk(const float* k0, const float* k1,
                                                                         const float* k2, const WidestSource& s0,
                                                                         const WidestSource& s1,
                                                                         const WidestSource& s2, std::uint32_t chunk,
                                                                         __m512& a0, __m512& a1, __m512& a2) {
    for (std::uint32_t m = 0; m < 4; ++m) {
        const std::size_t kernel = 128 * std::size_t(chunk) + 8 * m;
        const std::size_t at = 2 * (16 * std::size_t(chunk) + 4 * m);
#pragma GCC unroll 4
        for (std::uint32_t j = 0; j < 4; ++j) {
            a0 = widestAddTap<Masked>(k0 + kernel + 32 * j, s0, at + 2 * j, a0);
            if constexpr (Groups > 1) a1 = widestAddTap<Masked>(k1 + kernel + 32 * j, s1, at + 2 * j, a1);
            if constexpr (Groups > 2) a2 = widestAddTap<Masked>(k2 + kernel + 32 * j, s2, at + 2 * j, a2);
        }
    }
}

__attribute__((target("avx512f"))) void widestStore(__m512 acc, float* dst, std::uint32_t frames) {
    const __m512i interleave = _mm512_setr_epi32(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
    _mm512_mask_storeu_ps(dst, __mmask16((1u << (2 * frames)) - 1u), _mm512_permutexvar_ps(interleave, acc));
}

// Up to three groups summed side by side, so that each addition chain waits on its own
// previous sum while the others proceed. Every 16 taps the next batch gets three more frames,
// whose table rows are fetched while those taps are summed.
template <int Groups>
__attribute__((target("avx512f"))) void widestSums(const float* kernels, const SincStereoBatch& batch,
                                                   const float* src, float* dst, SincStepper& stepper,
                                                   SincStereoBatch& next) {
    const WidestSource s0 = widestSource(batch, 0, src);
    const WidestSource s1 = Groups > 1 ? widestSource(batch, 8, src) : s0;
    const WidestSource s2 = Groups > 2 ? widestSource(batch, 16, src) : s0;
    const float* k0 = kernels;
    const float* k1 = kernels + kWidestGroupFloats;
    const float* k2 = kernels + 2 * kWidestGroupFloats;
    __m512 a0 = _mm512_setzero_ps(), a1 = a0, a2 = a0;
    for (std::uint32_t chunk = 0; chunk < kWidestTaps / 16; ++chunk) {
        const std::uint32_t first = next.count;
        for (int f = 0; f < 3 && stepper.more; ++f) stepper.next(next);
        for (std::uint32_t f = first; f < next.count; ++f)
            for (std::uint32_t line = 0; line < 2 * kWidestTaps; line += 16) __builtin_prefetch(next.rows[f] + line);
        // The last chunk holds taps 122..127.
        if (chunk + 1 < kWidestTaps / 16)
            widestChunk<Groups, false>(k0, k1, k2, s0, s1, s2, chunk, a0, a1, a2);
        else
            widestChunk<Groups, true>(k0, k1, k2, s0, s1, s2, chunk, a0, a1, a2);
    }
    const std::uint32_t count = batch.count;
    widestStore(a0, dst, count < 8 ? count : 8);
    if constexpr (Groups > 1) widestStore(a1, dst + 16, count - 8 < 8 ? count - 8 : 8);
    if constexpr (Groups > 2) widestStore(a2, dst + 32, count - 16);
}

}  // namespace

__attribute__((target("avx512f"))) void sincStereoWidest(const SincStereoBatch& batch, const float* src, float* dst,
                                                         SincStepper& stepper, SincStereoBatch& next) {
    static_assert(kSincWidestBatch == 3 * kWidestGroup, "three groups of eight frames");
    alignas(64) float kernels[3 * kWidestGroupFloats];
    const std::uint32_t groups = (batch.count + kWidestGroup - 1) / kWidestGroup;
    for (std::uint32_t g = 0; g < groups; ++g) widestGroupKernels(batch, g * kWidestGroup, kernels + g * kWidestGroupFloats);
    if (groups == 3)
        widestSums<3>(kernels, batch, src, dst, stepper, next);
    else if (groups == 2)
        widestSums<2>(kernels, batch, src, dst, stepper, next);
    else if (groups == 1)
        widestSums<1>(kernels, batch, src, dst, stepper, next);
}

#pragma GCC diagnostic pop

}  // namespace zemb::soundtouch
