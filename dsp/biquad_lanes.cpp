/*
 * Runs a cascade of second-order sections in place over interleaved frames of two values, each
 * value having its own coefficients and state. The public overloads take 64-bit or 32-bit samples,
 * but the arithmetic is done in 64 bits. A call goes through dispatch, which fixes the flushing
 * mode, to run, which picks the plain loop or vector passes by processor and section count. Passes
 * gather coefficients and state into registers, let the sections work on staggered frames, and
 * scatter the state back, so consecutive calls continue the same signal.
 */
#include "dsp/biquad_lanes.hpp"

#include "dsp/biquad_section.hpp"
#include "platform/cpu_features.hpp"

#include <immintrin.h>

#include <algorithm>
#include <type_traits>

// GCC 12's 512-bit intrinsics start from a deliberately undefined vector, which it then reports.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace zemb {

namespace {

// ---- The frames' two values in and out ------------------------------------------------

inline __m128d loadPair(const double* p) { return _mm_loadu_pd(p); }
// Reads exactly eight bytes, two floats, and widens them; no alignment is needed.
inline __m128d loadPair(const float* p) {
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}
inline void storePair(double* p, __m128d v) { _mm_storeu_pd(p, v); }
// Rounds both values to float and writes only those eight bytes, so the neighbouring frame is
// untouched.
inline void storePair(float* p, __m128d v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(_mm_cvtpd_ps(v)));
}

// Replaces values smaller in size than the threshold by zero. Without it a state decaying in
// silence can shrink into the subnormal range, where arithmetic is slow on many processors.
inline __m128d flushPair(__m128d v) {
    const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), v);
    // Keeps NaN (the comparison is false for it), as the one-channel section does.
    return _mm_andnot_pd(_mm_cmplt_pd(magnitude, _mm_set1_pd(kBiquadFlushThreshold)), v);
}

// ---- The plain path: every section in turn for each frame ---------------------------------

template <class T, bool Flush>
void runPlain(const BiquadPairCoefficients* k, BiquadPairState* h, std::size_t count, T* io, std::size_t frames) {
    // Finishes a frame through the whole cascade before the next, so each section's state passes
    // straight from frame to frame in memory.
    for (std::size_t f = 0; f < frames; ++f) {
        __m128d x = loadPair(io + 2 * f);
        for (std::size_t i = 0; i < count; ++i) {
            // Transposed direct form II, with two state words per value. Both are loaded before
            // anything is stored because the new s1 needs the old s2. The aligned loads require
            // 16-byte alignment of the state and coefficient arrays. With b0 = b1 = 0.5 and the
            // rest zero, an input of 1 then 0 gives 0.5 and then 0.5 out of s1.
            const __m128d s1 = _mm_load_pd(h[i].s1);
            const __m128d s2 = _mm_load_pd(h[i].s2);
            const __m128d y = _mm_add_pd(_mm_mul_pd(_mm_load_pd(k[i].b0), x), s1);
            __m128d n1 = _mm_add_pd(
                _mm_sub_pd(_mm_mul_pd(_mm_load_pd(k[i].b1), x), _mm_mul_pd(_mm_load_pd(k[i].a1), y)), s2);
            __m128d n2 = _mm_sub_pd(_mm_mul_pd(_mm_load_pd(k[i].b2), x), _mm_mul_pd(_mm_load_pd(k[i].a2), y));
            if constexpr (Flush) {
                n1 = flushPair(n1);
                n2 = flushPair(n2);
            }
            _mm_store_pd(h[i].s1, n1);
            _mm_store_pd(h[i].s2, n2);
            // The output of this section is the input of the next.
            x = y;
        }
        storePair(io + 2 * f, x);
    }
}

// ---- The wavefront paths ----------------------------------------------------------------
// A pass takes up to kMaxVectors registers of sections; section j (lanes 2j and 2j + 1 counted
// over the registers) works at step t on frame t - j, and its output becomes section j + 1's
// input at step t + 1. The first and last steps of a pass, where some sections have no frame yet
// or none left, keep those sections' state as it was; lanes past the last section compute on
// nothing and are never read back.

constexpr int kMaxVectors = 8;

// What one register of a pass holds, lane by lane: the five coefficients, the two state words and
// each lane's section number (0 past the last section, whose lanes are never read back).
enum Member { kB0, kB1, kB2, kA1, kA2, kS1, kS2, kSection, kMembers };

// Staging area between the per-section structures and the registers: one row per member, so that
// each row loads as one register.
template <std::size_t Lanes>
struct RegisterLanes {
    double lane[kMembers][Lanes];
};

// Collects Lanes / 2 neighbouring sections starting at first; section first + p fills lanes 2p and
// 2p + 1, one for each value of the frame.
template <std::size_t Lanes>
RegisterLanes<Lanes> gatherRegister(const BiquadPairCoefficients* k, const BiquadPairState* h, std::size_t first,
                                    std::size_t count) {
    // Zeroed so that lanes past the last section keep zero coefficients and state and produce
    // zeros.
    RegisterLanes<Lanes> r{};
    for (std::size_t p = 0; p < Lanes / 2; ++p) {
        const std::size_t j = first + p;
        for (std::size_t side = 0; side < 2; ++side) {
            const std::size_t at = 2 * p + side;
            // Set before the bounds check, so lanes past the last section carry their number as
            // well; only their coefficients and state stay zero.
            r.lane[kSection][at] = static_cast<double>(j);
            if (j >= count) continue;
            r.lane[kB0][at] = k[j].b0[side];
            r.lane[kB1][at] = k[j].b1[side];
            r.lane[kB2][at] = k[j].b2[side];
            r.lane[kA1][at] = k[j].a1[side];
            r.lane[kA2][at] = k[j].a2[side];
            r.lane[kS1][at] = h[j].s1[side];
            r.lane[kS2][at] = h[j].s2[side];
        }
    }
    return r;
}

// Inverse of gatherRegister for the two state words. It stops at count, so the surplus lanes of
// the last register never write beyond the state array.
template <std::size_t Lanes>
void scatterState(BiquadPairState* h, std::size_t first, std::size_t count, const double (&s1)[Lanes],
                  const double (&s2)[Lanes]) {
    for (std::size_t p = 0; p < Lanes / 2 && first + p < count; ++p) {
        for (std::size_t side = 0; side < 2; ++side) {
            h[first + p].s1[side] = s1[2 * p + side];
            h[first + p].s2[side] = s2[2 * p + side];
        }
    }
}

// 512-bit registers: four sections of two lanes each.

#define ZEMB_AVX512 __attribute__((target("avx512f"), always_inline)) inline

// The ordered comparison is false for NaN, so NaN stays in the state as it does in flushPair.
ZEMB_AVX512 __m512d flush512(__m512d v) {
    const __mmask8 small = _mm512_cmp_pd_mask(_mm512_abs_pd(v), _mm512_set1_pd(kBiquadFlushThreshold), _CMP_LT_OQ);
    return _mm512_mask_mov_pd(v, small, _mm512_setzero_pd());
}

// Past the last frame the input is zero, which avoids reading beyond the buffer while the later
// sections finish. The cast leaves the upper lanes undefined, so only lanes 0 and 1 of the result
// may be used.
template <class T>
ZEMB_AVX512 __m512d input512(const T* io, std::size_t t, std::size_t frames) {
    return _mm512_castpd128_pd512(t < frames ? loadPair(io + 2 * t) : _mm_setzero_pd());
}

template <class T, bool Flush, int V, bool Masked>
ZEMB_AVX512 void step512(const __m512d (&b0)[V], const __m512d (&b1)[V], const __m512d (&b2)[V],
                         const __m512d (&a1)[V], const __m512d (&a2)[V], __m512d (&s1)[V], __m512d (&s2)[V],
                         __m512d (&y)[V], const __m512d (&section)[V], T* io, std::size_t t, std::size_t frames,
                         std::size_t sections, __m512i pick) {
    // Lanes 0 and 1 take the previous register's top section (or the frame), the rest move up one section.
    const __m512i fromBelow = _mm512_set_epi64(5, 4, 3, 2, 1, 0, 15, 14);
    // Indices 0 to 7 choose from the first operand and 8 to 15 from the second, listed from the
    // highest lane down. Lanes 0 and 1 thus get the frame, and the others the output of the
    // section below.
    const __m512i fromFrame = _mm512_set_epi64(5, 4, 3, 2, 1, 0, 9, 8);
    __m512d x[V];
    x[0] = _mm512_permutex2var_pd(y[0], fromFrame, input512(io, t, frames));
#pragma GCC unroll 8
    // All inputs are formed from the previous step's outputs before the loop below overwrites any
    // y; merging the two loops would let a section see an output one step too early.
    for (int v = 1; v < V; ++v) x[v] = _mm512_permutex2var_pd(y[v], fromBelow, y[v - 1]);
    __mmask8 valid[V];
    if constexpr (Masked) {
        // Section j is valid when j <= t and j > t - frames, meaning its frame t - j exists. With
        // 3 frames and 4 sections, step 4 leaves sections 2 and 3 valid, on frames 2 and 1. The
        // difference is taken in floating point because it is negative in the early steps.
        const __m512d now = _mm512_set1_pd(static_cast<double>(t));
        const __m512d ended = _mm512_set1_pd(static_cast<double>(t) - static_cast<double>(frames));
#pragma GCC unroll 8
        for (int v = 0; v < V; ++v)
            valid[v] = _mm512_cmp_pd_mask(section[v], now, _CMP_LE_OQ) &
                       _mm512_cmp_pd_mask(section[v], ended, _CMP_GT_OQ);
    }
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) {
        // The same recurrence as in runPlain, for four sections at once.
        const __m512d out = _mm512_add_pd(_mm512_mul_pd(b0[v], x[v]), s1[v]);
        __m512d n1 = _mm512_add_pd(_mm512_sub_pd(_mm512_mul_pd(b1[v], x[v]), _mm512_mul_pd(a1[v], out)), s2[v]);
        __m512d n2 = _mm512_sub_pd(_mm512_mul_pd(b2[v], x[v]), _mm512_mul_pd(a2[v], out));
        if constexpr (Flush) {
            n1 = flush512(n1);
            n2 = flush512(n2);
        }
        if constexpr (Masked) {
            // A section without a frame keeps its state; otherwise the padding at either end would
            // enter the filter's memory.
            s1[v] = _mm512_mask_mov_pd(s1[v], valid[v], n1);
            s2[v] = _mm512_mask_mov_pd(s2[v], valid[v], n2);
        } else {
            s1[v] = n1;
            s2[v] = n2;
        }
        // Stored for invalid lanes as well. The next section would use that value one step later
        // for the same nonexistent frame, where it is masked too.
        y[v] = out;
    }
    // The last section lags by sections - 1 steps, so with 5 sections step 4 writes frame 0. The
    // frame written has been read already, at this step or an earlier one, which is what allows
    // working in place.
    if (t + 1 >= sections) storePair(io + 2 * (t + 1 - sections), _mm512_castpd512_pd128(_mm512_permutexvar_pd(pick, y[V - 1])));
}

// One pass over the block with V registers. V is a template argument so that the register arrays
// have a fixed size and the loops over them can be unrolled completely.
template <class T, bool Flush, int V>
__attribute__((target("avx512f"))) void pass512(const BiquadPairCoefficients* k, BiquadPairState* h,
                                                std::size_t sections, T* io, std::size_t frames) {
    __m512d w[kMembers][V], y[V];
    for (int v = 0; v < V; ++v) {
        const RegisterLanes<8> r = gatherRegister<8>(k, h, 4 * static_cast<std::size_t>(v), sections);
        for (int m = 0; m < kMembers; ++m) w[m][v] = _mm512_loadu_pd(r.lane[m]);
        y[v] = _mm512_setzero_pd();
    }
    auto& b0 = w[kB0];
    auto& b1 = w[kB1];
    auto& b2 = w[kB2];
    auto& a1 = w[kA1];
    auto& a2 = w[kA2];
    auto& s1 = w[kS1];
    auto& s2 = w[kS2];
    auto& section = w[kSection];
    // The last section sits in the last register (V is the sections' count rounded up).
    const auto at = static_cast<long long>(2 * ((sections - 1) % 4));
    // Moves the last section's two lanes to the bottom for storing. With 6 sections that section
    // is the second in its register, so at is 2 and lanes 2 and 3 are picked.
    const __m512i pick = _mm512_set_epi64(0, 0, 0, 0, 0, 0, at + 1, at);
    // The last section starts sections - 1 steps late, hence that many steps more than frames.
    const std::size_t steps = frames + sections - 1;
    const std::size_t filled = std::min(sections - 1, steps);
    std::size_t t = 0;
    // Masks are needed only while the pipeline fills and drains. With 10 frames and 4 sections,
    // steps 0 to 2 and 10 to 12 are masked and 3 to 9 are not. When there are fewer frames than
    // sections the middle loop does not run at all.
    for (; t < filled; ++t) step512<T, Flush, V, true>(b0, b1, b2, a1, a2, s1, s2, y, section, io, t, frames, sections, pick);
    for (; t < frames; ++t) step512<T, Flush, V, false>(b0, b1, b2, a1, a2, s1, s2, y, section, io, t, frames, sections, pick);
    for (; t < steps; ++t) step512<T, Flush, V, true>(b0, b1, b2, a1, a2, s1, s2, y, section, io, t, frames, sections, pick);
    // The state lives in registers for the whole pass and reaches memory only here.
    for (int v = 0; v < V; ++v) {
        double first[8], second[8];
        _mm512_storeu_pd(first, s1[v]);
        _mm512_storeu_pd(second, s2[v]);
        scatterState(h, 4 * static_cast<std::size_t>(v), sections, first, second);
    }
}

// 256-bit registers: two sections of two lanes each.

#define ZEMB_AVX2 __attribute__((target("avx2"), always_inline)) inline

// Clears the sign bit to get the magnitude, then zeroes the lanes below the threshold; NaN lanes
// are kept.
ZEMB_AVX2 __m256d flush256(__m256d v) {
    const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), v);
    return _mm256_andnot_pd(_mm256_cmp_pd(magnitude, _mm256_set1_pd(kBiquadFlushThreshold), _CMP_LT_OQ), v);
}

// Only the low half is defined after the cast, and step256 takes only that half.
template <class T>
ZEMB_AVX2 __m256d input256(const T* io, std::size_t t, std::size_t frames) {
    return _mm256_castpd128_pd256(t < frames ? loadPair(io + 2 * t) : _mm_setzero_pd());
}

template <class T, bool Flush, int V, bool Masked>
ZEMB_AVX2 void step256(const __m256d (&b0)[V], const __m256d (&b1)[V], const __m256d (&b2)[V],
                       const __m256d (&a1)[V], const __m256d (&a2)[V], __m256d (&s1)[V], __m256d (&s2)[V],
                       __m256d (&y)[V], const __m256d (&section)[V], T* io, std::size_t t, std::size_t frames,
                       std::size_t sections, bool upper) {
    // Inputs for every register are built before any y changes, as in step512.
    __m256d x[V];
    // The low half takes the previous register's upper section (or the frame), the high half this
    // register's lower section.
    x[0] = _mm256_permute2f128_pd(y[0], input256(io, t, frames), 0x02);
#pragma GCC unroll 8
    // Selector 0x03 puts the upper half of y[v - 1] in the low half and the lower half of y[v] in
    // the high half, which moves every section's output up by one section.
    for (int v = 1; v < V; ++v) x[v] = _mm256_permute2f128_pd(y[v], y[v - 1], 0x03);
    __m256d valid[V];
    if constexpr (Masked) {
        const __m256d now = _mm256_set1_pd(static_cast<double>(t));
        const __m256d ended = _mm256_set1_pd(static_cast<double>(t) - static_cast<double>(frames));
#pragma GCC unroll 8
        // The masks are whole vectors here, all ones in each lane whose section has a frame at
        // this step.
        for (int v = 0; v < V; ++v)
            valid[v] = _mm256_and_pd(_mm256_cmp_pd(section[v], now, _CMP_LE_OQ),
                                     _mm256_cmp_pd(section[v], ended, _CMP_GT_OQ));
    }
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) {
        const __m256d out = _mm256_add_pd(_mm256_mul_pd(b0[v], x[v]), s1[v]);
        __m256d n1 = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(b1[v], x[v]), _mm256_mul_pd(a1[v], out)), s2[v]);
        __m256d n2 = _mm256_sub_pd(_mm256_mul_pd(b2[v], x[v]), _mm256_mul_pd(a2[v], out));
        if constexpr (Flush) {
            n1 = flush256(n1);
            n2 = flush256(n2);
        }
        if constexpr (Masked) {
            // Takes the new value where the mask is set and the old state elsewhere.
            s1[v] = _mm256_blendv_pd(s1[v], n1, valid[v]);
            s2[v] = _mm256_blendv_pd(s2[v], n2, valid[v]);
        } else {
            s1[v] = n1;
            s2[v] = n2;
        }
        y[v] = out;
    }
    // Nothing is written until the first frame has come through the last section.
    if (t + 1 >= sections)
        storePair(io + 2 * (t + 1 - sections),
                  upper ? _mm256_extractf128_pd(y[V - 1], 1) : _mm256_castpd256_pd128(y[V - 1]));
}

// The 256-bit counterpart of pass512, with two sections to a register.
template <class T, bool Flush, int V>
__attribute__((target("avx2"))) void pass256(const BiquadPairCoefficients* k, BiquadPairState* h,
                                             std::size_t sections, T* io, std::size_t frames) {
    __m256d w[kMembers][V], y[V];
    for (int v = 0; v < V; ++v) {
        const RegisterLanes<4> r = gatherRegister<4>(k, h, 2 * static_cast<std::size_t>(v), sections);
        for (int m = 0; m < kMembers; ++m) w[m][v] = _mm256_loadu_pd(r.lane[m]);
        y[v] = _mm256_setzero_pd();
    }
    auto& s1 = w[kS1];
    auto& s2 = w[kS2];
    // An even number of sections ends in the upper half of the last register, an odd number in the
    // lower half: 4 sections give true, 5 give false.
    const bool upper = (sections - 1) % 2 == 1;
    const std::size_t steps = frames + sections - 1;
    const std::size_t filled = std::min(sections - 1, steps);
    std::size_t t = 0;
    // Fill, steady and drain phases, split exactly as in pass512.
    for (; t < filled; ++t) step256<T, Flush, V, true>(w[kB0], w[kB1], w[kB2], w[kA1], w[kA2], s1, s2, y, w[kSection], io, t, frames, sections, upper);
    for (; t < frames; ++t) step256<T, Flush, V, false>(w[kB0], w[kB1], w[kB2], w[kA1], w[kA2], s1, s2, y, w[kSection], io, t, frames, sections, upper);
    for (; t < steps; ++t) step256<T, Flush, V, true>(w[kB0], w[kB1], w[kB2], w[kA1], w[kA2], s1, s2, y, w[kSection], io, t, frames, sections, upper);
    for (int v = 0; v < V; ++v) {
        double first[4], second[4];
        _mm256_storeu_pd(first, s1[v]);
        _mm256_storeu_pd(second, s2[v]);
        scatterState(h, 2 * static_cast<std::size_t>(v), sections, first, second);
    }
}

#undef ZEMB_AVX512
#undef ZEMB_AVX2

template <class T, bool Flush>
using Pass = void (*)(const BiquadPairCoefficients*, BiquadPairState*, std::size_t, T*, std::size_t);

// Turns the run-time register count into the pass compiled for it. The count must lie between 1
// and kMaxVectors, as it indexes the table directly.
template <class T, bool Flush, bool Wide>
Pass<T, Flush> passFor(int vectors) {
    static constexpr Pass<T, Flush> table[2][kMaxVectors] = {
        {pass256<T, Flush, 1>, pass256<T, Flush, 2>, pass256<T, Flush, 3>, pass256<T, Flush, 4>,
         pass256<T, Flush, 5>, pass256<T, Flush, 6>, pass256<T, Flush, 7>, pass256<T, Flush, 8>},
        {pass512<T, Flush, 1>, pass512<T, Flush, 2>, pass512<T, Flush, 3>, pass512<T, Flush, 4>,
         pass512<T, Flush, 5>, pass512<T, Flush, 6>, pass512<T, Flush, 7>, pass512<T, Flush, 8>}};
    return table[Wide ? 1 : 0][vectors - 1];
}

// A cascade longer than one pass holds runs pass after pass over the whole block: each section
// still sees the same inputs in the same order.
template <class T, bool Flush>
void run(const BiquadPairCoefficients* k, BiquadPairState* h, std::size_t count, T* io, std::size_t frames) {
    // Looked up once for each instantiation and then kept.
    static const platform::VectorLevel level = platform::vectorLevel();
    // One section has nothing to overlap with.
    if (level == platform::VectorLevel::Scalar || count < 2) {
        runPlain<T, Flush>(k, h, count, io, frames);
        return;
    }
    const bool wide = level == platform::VectorLevel::Avx512;
    // A pass holds up to 32 sections with 512-bit registers and 16 with 256-bit ones.
    const std::size_t perVector = wide ? 4 : 2;
    const std::size_t perPass = perVector * kMaxVectors;
    if constexpr (std::is_same_v<T, float>) {
        // Needed only when a float cascade takes several passes, for example 40 sections at 32 per
        // pass. Blocks are split into chunks of 256 frames to keep the 64-bit copy small enough
        // for the stack.
        if (count > perPass) {
            // Between passes the frames stay in 64 bits, rounded to f32 only after the last section.
            constexpr std::size_t kChunk = 256;
            double wide64[2 * kChunk];
            for (std::size_t done = 0; done < frames; done += kChunk) {
                const std::size_t n = std::min(kChunk, frames - done);
                float* chunk = io + 2 * done;
                for (std::size_t i = 0; i < 2 * n; ++i) wide64[i] = chunk[i];
                // This call has T = double, for which the enclosing branch is not compiled, so it
                // recurses one level only. The state carries over from chunk to chunk, so
                // splitting the block does not restart the filters.
                run<double, Flush>(k, h, count, wide64, n);
                for (std::size_t i = 0; i < n; ++i) storePair(chunk + 2 * i, _mm_loadu_pd(wide64 + 2 * i));
            }
            return;
        }
    }
    // Each pass covers the whole block and leaves its output in io, where the next group of
    // sections finds its input.
    for (std::size_t first = 0; first < count; first += perPass) {
        const std::size_t sections = std::min(perPass, count - first);
        // Rounded up so that the last section always falls in the last register, as the passes
        // assume when storing: 6 sections at 4 per register give 2.
        const int vectors = static_cast<int>((sections + perVector - 1) / perVector);
        const Pass<T, Flush> pass = wide ? passFor<T, Flush, true>(vectors) : passFor<T, Flush, false>(vectors);
        pass(k + first, h + first, sections, io, frames);
    }
}

// Makes the flushing choice a template argument, so the inner loops do not test it for each
// sample. An empty cascade leaves the frames unchanged, and no frames leave the state unchanged.
template <class T>
void dispatch(const BiquadPairCoefficients* k, BiquadPairState* h, std::size_t count, T* io, std::size_t frames,
              BiquadStateFlush flush) {
    if (count == 0 || frames == 0) return;
    if (flush == BiquadStateFlush::BelowThreshold)
        run<T, true>(k, h, count, io, frames);
    else
        run<T, false>(k, h, count, io, frames);
}

}  // namespace

// Expects count entries in both arrays and 2 * frameCount samples, which are replaced by the
// output. The states are updated and must be passed again for the next block of the same signal.
void runBiquadPairCascade(const BiquadPairCoefficients* coefficients, BiquadPairState* states, std::size_t count,
                          double* frames, std::size_t frameCount, BiquadStateFlush flush) {
    dispatch(coefficients, states, count, frames, frameCount, flush);
}

// Float samples are widened on loading and rounded once, after the last section, even when the
// cascade needs several passes.
void runBiquadPairCascade(const BiquadPairCoefficients* coefficients, BiquadPairState* states, std::size_t count,
                          float* frames, std::size_t frameCount, BiquadStateFlush flush) {
    dispatch(coefficients, states, count, frames, frameCount, flush);
}

}  // namespace zemb

#pragma GCC diagnostic pop
