#include "dsp/fft.hpp"

#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "dsp/fft_avx2.hpp"
#include "platform/cpu_features.hpp"

namespace zemb {

namespace {

constexpr double kMinusTwoPi = -6.283185307179586;

std::uint32_t log2Of(std::uint32_t n) {
    std::uint32_t bits = 0;
    while ((1u << bits) < n) ++bits;
    return bits;
}

// Entry i = i with its log2(n) low bits reversed.
std::vector<std::uint32_t> makeBitReverseTable(std::uint32_t n) {
    std::vector<std::uint32_t> table(n);
    const std::uint32_t bits = log2Of(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint32_t r = 0;
        for (std::uint32_t b = 0; b < bits; ++b) r |= ((i >> b) & 1u) << (bits - 1 - b);
        table[i] = r;
    }
    return table;
}

// The bit-reversal permutation as the list of its swaps (i, j with i < j, flattened): the
// transform then walks the pairs without a data-dependent branch per index.
std::vector<std::uint32_t> makeBitReverseSwaps(std::uint32_t n) {
    const std::vector<std::uint32_t> reversed = makeBitReverseTable(n);
    std::vector<std::uint32_t> swaps;
    swaps.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        if (i < reversed[i]) {
            swaps.push_back(i);
            swaps.push_back(reversed[i]);
        }
    }
    return swaps;
}

// Twiddle k = e^(-2 pi i k / n). The convolver's complex transform rounds the angle to f32 and
// takes cos/sin in f32; the real transform and the pitch shifter's complex transform evaluate
// them in double and round after.
std::vector<Complex32> makeHalfTwiddles(std::uint32_t n, bool doubleTrig) {
    std::vector<Complex32> table(n / 2);
    for (std::uint32_t k = 0; k < n / 2; ++k) {
        const double angle = static_cast<double>(k) * kMinusTwoPi / static_cast<double>(n);
        if (doubleTrig) {
            table[k] = Complex32(static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)));
        } else {
            const float a = static_cast<float>(angle);
            table[k] = Complex32(std::cos(a), std::sin(a));
        }
    }
    return table;
}

#if defined(__SSE2__)
// GCC 12's 512-bit intrinsics start from a deliberately undefined vector, which it then reports.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

// One butterfly on eight lanes: t = w * hi, then lo + t and lo - t, as in the scalar loop.
__attribute__((target("avx512f"))) inline void butterfly8(__m512& lo, __m512& hi, const float* wr, const float* wi) {
    const __m512 t = _mm512_add_ps(_mm512_mul_ps(_mm512_loadu_ps(wr), hi),
                                   _mm512_mul_ps(_mm512_loadu_ps(wi), _mm512_permute_ps(hi, 0xB1)));
    const __m512 u = lo;
    hi = _mm512_sub_ps(u, t);
    lo = _mm512_add_ps(u, t);
}

// Stages of half-span h >= 8, eight butterflies at a time; the same operations again. Two
// stages at a time where two are left: the four values a butterfly pair of the second stage
// needs come out of two butterflies of the first, so they stay in registers between the
// stages and each value is loaded and stored once per pair instead of once per stage.
__attribute__((target("avx512f"))) void widerStages(float* d, std::uint32_t n, const FftStageTwiddles& stages,
                                                    bool inverse) {
    const CacheLineVector<float>& imag = inverse ? stages.imagInverse : stages.imagForward;
    std::uint32_t span = 16;
    for (; 2 * span <= n; span <<= 2) {
        const std::uint32_t h = span / 2;
        const float* wr1 = stages.real.data() + stageTableOffset(h);
        const float* wi1 = imag.data() + stageTableOffset(h);
        const float* wr2 = stages.real.data() + stageTableOffset(2 * h);
        const float* wi2 = imag.data() + stageTableOffset(2 * h);
        for (std::uint32_t g = 0; g < n; g += 2 * span) {
            float* p0 = d + 2 * static_cast<std::size_t>(g);
            float* p1 = p0 + 2 * static_cast<std::size_t>(h);
            float* p2 = p1 + 2 * static_cast<std::size_t>(h);
            float* p3 = p2 + 2 * static_cast<std::size_t>(h);
            for (std::uint32_t j = 0; j < h; j += 8) {
                const std::size_t at = 2 * static_cast<std::size_t>(j);
                __m512 a = _mm512_loadu_ps(p0 + at), b = _mm512_loadu_ps(p1 + at);
                __m512 c = _mm512_loadu_ps(p2 + at), e = _mm512_loadu_ps(p3 + at);
                butterfly8(a, b, wr1 + at, wi1 + at);
                butterfly8(c, e, wr1 + at, wi1 + at);
                butterfly8(a, c, wr2 + at, wi2 + at);
                butterfly8(b, e, wr2 + at + 2 * h, wi2 + at + 2 * h);
                _mm512_storeu_ps(p0 + at, a);
                _mm512_storeu_ps(p1 + at, b);
                _mm512_storeu_ps(p2 + at, c);
                _mm512_storeu_ps(p3 + at, e);
            }
        }
    }
    for (; span <= n; span <<= 1) {
        const std::uint32_t h = span / 2;
        const float* wr = stages.real.data() + stageTableOffset(h);
        const float* wi = imag.data() + stageTableOffset(h);
        for (std::uint32_t g = 0; g < n; g += span) {
            float* lo = d + 2 * static_cast<std::size_t>(g);
            float* hi = lo + 2 * static_cast<std::size_t>(h);
            for (std::uint32_t j = 0; j < h; j += 8) {
                __m512 u = _mm512_loadu_ps(lo + 2 * j), x = _mm512_loadu_ps(hi + 2 * j);
                butterfly8(u, x, wr + 2 * j, wi + 2 * j);
                _mm512_storeu_ps(hi + 2 * j, x);
                _mm512_storeu_ps(lo + 2 * j, u);
            }
        }
    }
}

// One span's butterflies on lanes: t = w * hi; the lanes in `upper` take lo - t, the others lo + t.
__attribute__((target("avx512f"))) inline __m512 butterflyLanes(__m512 lo, __m512 hi, __m512 wr, __m512 wi,
                                                                __mmask16 upper) {
    const __m512 t = _mm512_add_ps(_mm512_mul_ps(wr, hi), _mm512_mul_ps(wi, _mm512_permute_ps(hi, 0xB1)));
    return _mm512_mask_sub_ps(_mm512_add_ps(lo, t), upper, lo, t);
}

// Spans 2, 4 and 8 in one pass, each group of eight values in one 512-bit register: per span,
// the butterflies' lower values are spread over the whole register (Lo) and so are the upper ones
// (Hi), t = w * Hi lane by lane, and the lanes of the lower values take Lo + t, those of the upper
// ones Lo - t. Every butterfly computes what the narrower loops compute, bit for bit.
__attribute__((target("avx512f"))) void firstStagesWide(float* d, std::uint32_t n, const Complex32* twiddles,
                                                        const FftStageTwiddles& stages, bool inverse) {
    const CacheLineVector<float>& imag = inverse ? stages.imagInverse : stages.imagForward;
    const float w0r = reinterpret_cast<const float*>(twiddles)[0];
    const float w0i = (inverse ? -1.0f : 1.0f) * reinterpret_cast<const float*>(twiddles)[1];
    const __m512 r2 = _mm512_set1_ps(w0r);
    const __m512 i2 =
        _mm512_setr_ps(-w0i, w0i, -w0i, w0i, -w0i, w0i, -w0i, w0i, -w0i, w0i, -w0i, w0i, -w0i, w0i, -w0i, w0i);
    const __m512 r4 = _mm512_broadcast_f32x4(_mm_loadu_ps(stages.real.data() + stageTableOffset(2)));
    const __m512 i4 = _mm512_broadcast_f32x4(_mm_loadu_ps(imag.data() + stageTableOffset(2)));
    const __m512 r8 = _mm512_maskz_loadu_ps(0x00FF, stages.real.data() + stageTableOffset(4));
    const __m512 i8 = _mm512_maskz_loadu_ps(0x00FF, imag.data() + stageTableOffset(4));
    const __m512 r8x2 = _mm512_shuffle_f32x4(r8, r8, _MM_SHUFFLE(1, 0, 1, 0));
    const __m512 i8x2 = _mm512_shuffle_f32x4(i8, i8, _MM_SHUFFLE(1, 0, 1, 0));
    for (std::uint32_t g = 0; g < n; g += 8) {
        float* p = d + 2 * static_cast<std::size_t>(g);
        __m512 v = _mm512_loadu_ps(p);
        v = butterflyLanes(_mm512_permute_ps(v, 0x44), _mm512_permute_ps(v, 0xEE), r2, i2, 0xCCCC);
        v = butterflyLanes(_mm512_shuffle_f32x4(v, v, _MM_SHUFFLE(2, 2, 0, 0)),
                           _mm512_shuffle_f32x4(v, v, _MM_SHUFFLE(3, 3, 1, 1)), r4, i4, 0xF0F0);
        v = butterflyLanes(_mm512_shuffle_f32x4(v, v, _MM_SHUFFLE(1, 0, 1, 0)),
                           _mm512_shuffle_f32x4(v, v, _MM_SHUFFLE(3, 2, 3, 2)), r8x2, i8x2, 0xFF00);
        _mm512_storeu_ps(p, v);
    }
}

#pragma GCC diagnostic pop

bool useWideStages() {
    static const bool avx2 = platform::isProcessorFeaturePresent(platform::kProcessorFeatureAvx2);
    return avx2;
}

bool useWiderStages() {
    static const bool avx512 = platform::isProcessorFeaturePresent(platform::kProcessorFeatureAvx512f);
    return avx512;
}
#endif

#if defined(__SSE2__)
// The same pairing eight bins at a time, for the 512-bit loops below.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
__attribute__((target("avx512f"))) inline __m512 reversedConjugate8(const float* z, std::uint32_t first) {
    const __m512i reverse = _mm512_setr_epi64(7, 6, 5, 4, 3, 2, 1, 0);
    const __m512 v = _mm512_castpd_ps(_mm512_permutexvar_pd(reverse, _mm512_castps_pd(_mm512_loadu_ps(z + 2 * first))));
    return _mm512_castsi512_ps(
        _mm512_xor_si512(_mm512_castps_si512(v), _mm512_set1_epi64(static_cast<long long>(0x8000000000000000ull))));
}

// w * d per complex lane as the 256-bit complexProduct computes it; the real lanes take the difference.
__attribute__((target("avx512f"))) inline __m512 complexProduct8(__m512 w, __m512 d) {
    const __m512 straight = _mm512_mul_ps(_mm512_moveldup_ps(w), d);
    const __m512 crossed = _mm512_mul_ps(_mm512_movehdup_ps(w), _mm512_permute_ps(d, 0xB1));
    return _mm512_mask_sub_ps(_mm512_add_ps(straight, crossed), 0x5555, straight, crossed);
}

// Bins from `k` on, eight at a time, of the forward post-processing (fft_avx2::forwardPost's
// operations); returns the first bin left.
__attribute__((target("avx512f"))) std::uint32_t forwardPostWider(const float* z, const float* w, float* out,
                                                                  std::uint32_t m, std::uint32_t k) {
    const __m512 half = _mm512_set1_ps(0.5f);
    const __m512i negateImag = _mm512_set1_epi64(static_cast<long long>(0x8000000000000000ull));
    for (; k + 7 <= m - 1; k += 8) {
        const __m512 z1 = _mm512_loadu_ps(z + 2 * k);
        const __m512 z2 = reversedConjugate8(z, m - k - 7);
        const __m512 a = _mm512_add_ps(z1, z2), d = _mm512_sub_ps(z1, z2);
        const __m512 p = complexProduct8(_mm512_loadu_ps(w + 2 * k), d);
        const __m512 q = _mm512_castsi512_ps(
            _mm512_xor_si512(_mm512_castps_si512(_mm512_mul_ps(half, _mm512_permute_ps(p, 0xB1))), negateImag));
        _mm512_storeu_ps(out + 2 * k, _mm512_add_ps(_mm512_mul_ps(half, a), q));
    }
    return k;
}

// The bit-reversal permutation of m >= 64 complex values in tiles: with k = log2 m, value (a, b, c),
// a the top three index bits, c the low three and b the rest, goes to (rev c, rev b, rev a). The
// 8 x 8 values (a, c) of one b form a tile that moves as a block to tile rev b: its eight rows
// are loaded (row j holding a = rev j), transposed in registers, and column c stored as the eight
// values at (rev c, rev b, 0..7).
constexpr std::uint32_t kReverse3[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The butterflies of spans 2, 4 and 8, twiddle by twiddle, each broadcast to all eight lanes.
struct TileStageTwiddles {
    __m512 r2, i2, r4[2], i4[2], r8[4], i8[4];
};

// Loads one 64-bit (complex) entry of a stage table into every lane.
__attribute__((target("avx512f"))) inline __m512 broadcastPair(const float* table) {
    return _mm512_castpd_ps(_mm512_set1_pd(*reinterpret_cast<const double*>(table)));
}

__attribute__((target("avx512f"))) TileStageTwiddles tileStageTwiddles(const Complex32* twiddles,
                                                                       const FftStageTwiddles& stages, bool inverse) {
    const CacheLineVector<float>& imag = inverse ? stages.imagInverse : stages.imagForward;
    const float w0r = reinterpret_cast<const float*>(twiddles)[0];
    const float w0i = (inverse ? -1.0f : 1.0f) * reinterpret_cast<const float*>(twiddles)[1];
    TileStageTwiddles tw;
    tw.r2 = _mm512_set1_ps(w0r);
    tw.i2 = _mm512_setr_ps(-w0i, w0i, -w0i, w0i, -w0i, w0i, -w0i, w0i, -w0i, w0i, -w0i, w0i, -w0i, w0i, -w0i, w0i);
    for (std::uint32_t j = 0; j < 2; ++j) {
        tw.r4[j] = broadcastPair(stages.real.data() + stageTableOffset(2) + 2 * j);
        tw.i4[j] = broadcastPair(imag.data() + stageTableOffset(2) + 2 * j);
    }
    for (std::uint32_t j = 0; j < 4; ++j) {
        tw.r8[j] = broadcastPair(stages.real.data() + stageTableOffset(4) + 2 * j);
        tw.i8[j] = broadcastPair(imag.data() + stageTableOffset(4) + 2 * j);
    }
    return tw;
}

// One butterfly, lane by lane, on two rows of a tile: t = w * hi, hi = lo - t, lo = lo + t.
__attribute__((target("avx512f"))) inline void rowButterfly(__m512d& lo, __m512d& hi, __m512 wr, __m512 wi) {
    const __m512 x = _mm512_castpd_ps(hi), u = _mm512_castpd_ps(lo);
    const __m512 t = _mm512_add_ps(_mm512_mul_ps(wr, x), _mm512_mul_ps(wi, _mm512_permute_ps(x, 0xB1)));
    hi = _mm512_castps_pd(_mm512_sub_ps(u, t));
    lo = _mm512_castps_pd(_mm512_add_ps(u, t));
}

// With `stages`, the butterflies of spans 2, 4 and 8 run on the loaded rows before they are
// transposed: lane c of row j holds value j of the group of eight that column c becomes, so
// each butterfly pairs two whole rows, with one twiddle for all lanes.
__attribute__((target("avx512f"))) inline void loadTileColumns(const double* values, std::size_t tile,
                                                               std::uint32_t shift, __m512d column[8],
                                                               const TileStageTwiddles* stages = nullptr) {
    const __m512i pairLow = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
    const __m512i pairHigh = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
    const __m512i quadLow = _mm512_setr_epi64(0, 1, 2, 3, 8, 9, 10, 11);
    const __m512i quadHigh = _mm512_setr_epi64(4, 5, 6, 7, 12, 13, 14, 15);
    __m512d r[8], a[8], q[8];
    for (std::uint32_t j = 0; j < 8; ++j)
        r[j] = _mm512_loadu_pd(values + tile + (static_cast<std::size_t>(kReverse3[j]) << shift));
    if (stages != nullptr) {
        for (std::uint32_t j = 0; j < 8; j += 2) rowButterfly(r[j], r[j + 1], stages->r2, stages->i2);
        for (std::uint32_t j = 0; j < 8; j += 4) {
            rowButterfly(r[j], r[j + 2], stages->r4[0], stages->i4[0]);
            rowButterfly(r[j + 1], r[j + 3], stages->r4[1], stages->i4[1]);
        }
        for (std::uint32_t j = 0; j < 4; ++j) rowButterfly(r[j], r[j + 4], stages->r8[j], stages->i8[j]);
    }
    for (std::uint32_t j = 0; j < 8; j += 2) {
        a[j] = _mm512_unpacklo_pd(r[j], r[j + 1]);
        a[j + 1] = _mm512_unpackhi_pd(r[j], r[j + 1]);
    }
    for (std::uint32_t j = 0; j < 8; j += 4) {
        q[j] = _mm512_permutex2var_pd(a[j], pairLow, a[j + 2]);
        q[j + 2] = _mm512_permutex2var_pd(a[j], pairHigh, a[j + 2]);
        q[j + 1] = _mm512_permutex2var_pd(a[j + 1], pairLow, a[j + 3]);
        q[j + 3] = _mm512_permutex2var_pd(a[j + 1], pairHigh, a[j + 3]);
    }
    // q[0..3] hold columns (0,4), (1,5), (2,6), (3,7) of rows 0-3; q[4..7] the same of rows 4-7.
    for (std::uint32_t c = 0; c < 4; ++c) {
        column[c] = _mm512_permutex2var_pd(q[c], quadLow, q[c + 4]);
        column[c + 4] = _mm512_permutex2var_pd(q[c], quadHigh, q[c + 4]);
    }
}

__attribute__((target("avx512f"))) inline void storeTileColumns(double* values, std::size_t tile, std::uint32_t shift,
                                                                const __m512d column[8]) {
    for (std::uint32_t c = 0; c < 8; ++c)
        _mm512_storeu_pd(values + tile + (static_cast<std::size_t>(kReverse3[c]) << shift), column[c]);
}

// The real forward transform's packing with the permutation, from the input into z, and its
// first three stages on the way.
__attribute__((target("avx512f"))) void packBitReversedWide(const float* input, float* z, std::uint32_t m,
                                                            const std::uint32_t* reverseTable,
                                                            const TileStageTwiddles& stages) {
    const double* src = reinterpret_cast<const double*>(input);
    double* dst = reinterpret_cast<double*>(z);
    const std::uint32_t shift = static_cast<std::uint32_t>(std::countr_zero(m)) - 3;
    __m512d column[8];
    for (std::uint32_t b = 0; b < (m >> 6); ++b) {
        const std::size_t tile = static_cast<std::size_t>(b) << 3;
        loadTileColumns(src, tile, shift, column, &stages);
        storeTileColumns(dst, reverseTable[tile], shift, column);
    }
}

// The same permutation in place, with the first three stages: tiles b and rev b trade places,
// both loaded before either is stored.
__attribute__((target("avx512f"))) void bitReverseInPlaceWide(float* z, std::uint32_t m,
                                                              const std::uint32_t* reverseTable,
                                                              const TileStageTwiddles& stages) {
    double* values = reinterpret_cast<double*>(z);
    const std::uint32_t shift = static_cast<std::uint32_t>(std::countr_zero(m)) - 3;
    __m512d first[8], second[8];
    for (std::uint32_t b = 0; b < (m >> 6); ++b) {
        const std::size_t tile = static_cast<std::size_t>(b) << 3, partner = reverseTable[tile];
        if (partner < tile) continue;
        loadTileColumns(values, tile, shift, first, &stages);
        if (partner != tile) loadTileColumns(values, partner, shift, second, &stages);
        storeTileColumns(values, partner, shift, first);
        if (partner != tile) storeTileColumns(values, tile, shift, second);
    }
}

// Every bin, eight at a time, of the inverse pre-processing (fft_avx2::inversePre's operations). m
// is a multiple of eight.
__attribute__((target("avx512f"))) void inversePreWider(const float* in, const float* w, float* z, std::uint32_t m) {
    const __m512 half = _mm512_set1_ps(0.5f);
    const __m512i negateImag = _mm512_set1_epi64(static_cast<long long>(0x8000000000000000ull));
    for (std::uint32_t k = 0; k + 8 <= m; k += 8) {
        const __m512 y1 = _mm512_loadu_ps(in + 2 * k);
        const __m512 y2 = reversedConjugate8(in, m - k - 7);
        const __m512 a = _mm512_add_ps(y1, y2), d = _mm512_sub_ps(y1, y2);
        const __m512 conjW =
            _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(_mm512_loadu_ps(w + 2 * k)), negateImag));
        const __m512 p = complexProduct8(conjW, d);
        // (0.5 ar - 0.5 pi, 0.5 ai + 0.5 pr)
        const __m512 ha = _mm512_mul_ps(half, a), hp = _mm512_mul_ps(half, _mm512_permute_ps(p, 0xB1));
        _mm512_storeu_ps(z + 2 * k, _mm512_mask_sub_ps(_mm512_add_ps(ha, hp), 0x5555, ha, hp));
    }
}
#pragma GCC diagnostic pop

#endif

// The butterflies shared by both transforms. Real-time safe. Every butterfly computes
// t = w * x (re = wr*xr - wi*xi, im = wr*xi + wi*xr), then lo + t and lo - t; the vector
// loops do exactly these operations for several butterflies at a time. These are the stages on values
// already in bit-reversed order, without the inverse's scaling.
void butterflyStages(Complex32* values, std::uint32_t n, const Complex32* twiddles, const FftStageTwiddles& stages,
                     bool inverse) {
    float* d = reinterpret_cast<float*>(values);
    std::uint32_t firstSpan = 4;
#if defined(__SSE2__)
    if (n >= 16 && useWiderStages()) {
        firstStagesWide(d, n, twiddles, stages, inverse);
        widerStages(d, n, stages, inverse);
        return;
    }
    if (n >= 8 && useWideStages()) {
        fft_avx2::firstStages(d, n, twiddles, stages, inverse);
        fft_avx2::laterStages(d, n, stages, inverse, 16);
        return;
    }
    if (n >= 4) {
        // Spans 2 and 4 in one pass over each group of four values, with the same operations as
        // the separate loops below.
        const float w0r = reinterpret_cast<const float*>(twiddles)[0];
        const float w0i = (inverse ? -1.0f : 1.0f) * reinterpret_cast<const float*>(twiddles)[1];
        const __m128 r2 = _mm_set1_ps(w0r);
        const __m128 i2 = _mm_setr_ps(-w0i, w0i, -w0i, w0i);
        const __m128 r4 = _mm_loadu_ps(stages.real.data() + stageTableOffset(2));
        const __m128 i4 =
            _mm_loadu_ps((inverse ? stages.imagInverse : stages.imagForward).data() + stageTableOffset(2));
        for (std::uint32_t g = 0; g < n; g += 4) {
            float* p = d + 2 * static_cast<std::size_t>(g);
            const __m128 a = _mm_loadu_ps(p), b = _mm_loadu_ps(p + 4);          // v0 v1 | v2 v3
            const __m128 lo2 = _mm_movelh_ps(a, b), hi2 = _mm_movehl_ps(b, a);  // v0 v2 | v1 v3
            const __m128 t2 =
                _mm_add_ps(_mm_mul_ps(r2, hi2), _mm_mul_ps(i2, _mm_shuffle_ps(hi2, hi2, _MM_SHUFFLE(2, 3, 0, 1))));
            const __m128 sum = _mm_add_ps(lo2, t2), diff = _mm_sub_ps(lo2, t2);           // v0' v2' | v1' v3'
            const __m128 lo4 = _mm_movelh_ps(sum, diff), hi4 = _mm_movehl_ps(diff, sum);  // v0' v1' | v2' v3'
            const __m128 t4 =
                _mm_add_ps(_mm_mul_ps(r4, hi4), _mm_mul_ps(i4, _mm_shuffle_ps(hi4, hi4, _MM_SHUFFLE(2, 3, 0, 1))));
            _mm_storeu_ps(p, _mm_add_ps(lo4, t4));
            _mm_storeu_ps(p + 4, _mm_sub_ps(lo4, t4));
        }
        firstSpan = 8;
    }
#endif
    if (firstSpan == 4 && n >= 2) {
        // Span 2: one butterfly per group with twiddle 0.
        const float wr = reinterpret_cast<const float*>(twiddles)[0];
        const float wi = (inverse ? -1.0f : 1.0f) * reinterpret_cast<const float*>(twiddles)[1];
        for (std::uint32_t g = 0; g < n; g += 2) {
            float* lo = d + 2 * static_cast<std::size_t>(g);
            float* hi = lo + 2;
            const float tr = wr * hi[0] - wi * hi[1];
            const float ti = wr * hi[1] + wi * hi[0];
            const float ur = lo[0], ui = lo[1];
            hi[0] = ur - tr;
            hi[1] = ui - ti;
            lo[0] = ur + tr;
            lo[1] = ui + ti;
        }
    }
    for (std::uint32_t span = firstSpan; span <= n; span <<= 1) {
        const std::uint32_t h = span / 2;
        const float* wr = stages.real.data() + stageTableOffset(h);
        const float* wi = (inverse ? stages.imagInverse : stages.imagForward).data() + stageTableOffset(h);
        for (std::uint32_t g = 0; g < n; g += span) {
            float* lo = d + 2 * static_cast<std::size_t>(g);
            float* hi = lo + 2 * static_cast<std::size_t>(h);
#if defined(__SSE2__)
            for (std::uint32_t j = 0; j < h; j += 2) {
                const __m128 x = _mm_loadu_ps(hi + 2 * j);
                const __m128 swapped = _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 3, 0, 1));
                const __m128 t =
                    _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(wr + 2 * j), x), _mm_mul_ps(_mm_loadu_ps(wi + 2 * j), swapped));
                const __m128 u = _mm_loadu_ps(lo + 2 * j);
                _mm_storeu_ps(hi + 2 * j, _mm_sub_ps(u, t));
                _mm_storeu_ps(lo + 2 * j, _mm_add_ps(u, t));
            }
#else
            for (std::uint32_t j = 0; j < h; ++j) {
                const float xr = hi[2 * j], xi = hi[2 * j + 1];
                const float tr = wr[2 * j] * xr + wi[2 * j] * xi;
                const float ti = wr[2 * j + 1] * xi + wi[2 * j + 1] * xr;
                const float ur = lo[2 * j], ui = lo[2 * j + 1];
                hi[2 * j] = ur - tr;
                hi[2 * j + 1] = ui - ti;
                lo[2 * j] = ur + tr;
                lo[2 * j + 1] = ui + ti;
            }
#endif
        }
    }
}

void permuteInPlace(Complex32* values, const std::vector<std::uint32_t>& swaps) {
    for (std::size_t p = 0; p < swaps.size(); p += 2) std::swap(values[swaps[p]], values[swaps[p + 1]]);
}

void transformInPlace(Complex32* values, std::uint32_t n, const std::vector<std::uint32_t>& swaps,
                      const Complex32* twiddles, const FftStageTwiddles& stages, bool inverse) {
    permuteInPlace(values, swaps);
    butterflyStages(values, n, twiddles, stages, inverse);
    if (inverse) {
        float* d = reinterpret_cast<float*>(values);
        const float scale = 1.0f / static_cast<float>(n);
        for (std::uint32_t i = 0; i < 2 * n; ++i) d[i] *= scale;
    }
}

}  // namespace

void FftStageTwiddles::build(const std::vector<Complex32>& twiddles, std::uint32_t n) {
    const std::size_t size = n >= 4 ? stageTableOffset(n / 2) + n : 0;
    real.assign(size, 0.0f);
    imagForward.assign(size, 0.0f);
    imagInverse.assign(size, 0.0f);
    for (std::uint32_t span = 4; span <= n; span <<= 1) {
        const std::uint32_t h = span / 2, stride = n / span;
        for (std::uint32_t j = 0; j < h; ++j) {
            const Complex32 w = twiddles[static_cast<std::size_t>(j) * stride];
            const std::size_t at = stageTableOffset(h) + 2 * static_cast<std::size_t>(j);
            real[at] = real[at + 1] = w.real();
            // x*w: re = wr*xr + (-wi)*xi, im = wr*xi + wi*xr; the inverse uses conj(w).
            imagForward[at] = -w.imag();
            imagForward[at + 1] = w.imag();
            imagInverse[at] = w.imag();
            imagInverse[at + 1] = -w.imag();
        }
    }
}

std::uint64_t FftStageTwiddles::capacityBytes() const {
    return (real.capacity() + imagForward.capacity() + imagInverse.capacity()) * sizeof(float);
}

std::uint32_t nextPowerOfTwo(std::uint32_t x) {
    if (x == 0 || x > (1u << 30)) return 0;
    std::uint32_t p = 1;
    while (p < x) p <<= 1;
    return p;
}

// ---- ComplexFft --------------------------------------------------------------

bool ComplexFft::setup(std::uint32_t n, bool doubleTrig) {
    if (!std::has_single_bit(n)) return false;
    auto bitReverse = makeBitReverseSwaps(n);
    auto twiddles = makeHalfTwiddles(n, doubleTrig);
    FftStageTwiddles stages;
    stages.build(twiddles, n);
    size_ = n;
    bitReverse_ = std::move(bitReverse);
    twiddles_ = std::move(twiddles);
    stages_ = std::move(stages);
    return true;
}

bool ComplexFft::transform(std::span<Complex32> data, bool inverse) const {
    if (size_ == 0 || data.size() != size_) return false;
    transformInPlace(data.data(), size_, bitReverse_, twiddles_.data(), stages_, inverse);
    return true;
}

std::uint64_t ComplexFft::memoryBytes() const {
    return sizeof(*this) + bitReverse_.capacity() * sizeof(std::uint32_t) + twiddles_.capacity() * sizeof(Complex32) +
           stages_.capacityBytes();
}

// ---- RealFft -----------------------------------------------------------------

bool RealFft::setup(std::uint32_t n) {
    if (n < 2 || !std::has_single_bit(n)) return false;
    const std::uint32_t m = n / 2;
    auto bitReverse = makeBitReverseSwaps(m);
    auto reverseTable = makeBitReverseTable(m);
    auto twiddles = makeHalfTwiddles(m, true);
    std::vector<Complex32> post(m + 1);
    for (std::uint32_t j = 0; j <= m; ++j) {
        const double angle = static_cast<double>(j) * kMinusTwoPi / static_cast<double>(n);
        post[j] = Complex32(static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)));
    }
    CacheLineVector<Complex32> work(m);
    FftStageTwiddles stages;
    stages.build(twiddles, m);
    size_ = n;
    half_ = m;
    bitReverse_ = std::move(bitReverse);
    reverseTable_ = std::move(reverseTable);
    twiddles_ = std::move(twiddles);
    postTwiddles_ = std::move(post);
    work_ = std::move(work);
    stages_ = std::move(stages);
    return true;
}

bool RealFft::forward(std::span<const float> input, std::span<Complex32> output) {
    if (size_ == 0 || input.size() != size_ || output.size() != half_ + 1) return false;
    const std::uint32_t m = half_;
    float* z = reinterpret_cast<float*>(work_.data());
    // Packing and the bit-reversal permutation in one pass.
    const float* in = input.data();
#if defined(__SSE2__)
    if (m >= 64 && useWiderStages()) {
        packBitReversedWide(in, z, m, reverseTable_.data(), tileStageTwiddles(twiddles_.data(), stages_, false));
        widerStages(z, m, stages_, false);
    } else if (m >= 32 && useWideStages()) {
        fft_avx2::packBitReversed(in, z, m, reverseTable_.data(), twiddles_.data(), stages_);
        fft_avx2::laterStages(z, m, stages_, false, 16);
    } else
#endif
    {
        for (std::uint32_t i = 0; i < m; ++i) std::memcpy(z + 2 * i, in + 2 * reverseTable_[i], 2 * sizeof(float));
        butterflyStages(work_.data(), m, twiddles_.data(), stages_, false);
    }

    const float* w = reinterpret_cast<const float*>(postTwiddles_.data());
    float* out = reinterpret_cast<float*>(output.data());
    const auto postBin = [&](std::uint32_t k) {
        const std::uint32_t k1 = k == m ? 0 : k;
        const std::uint32_t k2 = k == 0 ? 0 : m - k;
        const float z1r = z[2 * k1], z1i = z[2 * k1 + 1];
        const float z2r = z[2 * k2], z2i = -z[2 * k2 + 1];
        const float ar = z1r + z2r, ai = z1i + z2i;
        const float dr = z1r - z2r, di = z1i - z2i;
        const float wr = w[2 * k], wi = w[2 * k + 1];
        const float pr = wr * dr - wi * di;
        const float pi = wr * di + wi * dr;
        out[2 * k] = 0.5f * ar + 0.5f * pi;
        out[2 * k + 1] = 0.5f * ai - 0.5f * pr;
    };
    std::uint32_t k = 0;
#if defined(__SSE2__)
    if (m >= 8 && useWideStages()) {
        postBin(0);
        k = 1;
        if (m >= 16 && useWiderStages()) k = forwardPostWider(z, w, out, m, k);
        k = fft_avx2::forwardPost(z, w, out, m, k);
    }
#endif
    for (; k <= m; ++k) postBin(k);
    out[1] = 0.0f;
    out[2 * m + 1] = 0.0f;
    return true;
}

bool RealFft::inverse(std::span<const Complex32> input, std::span<float> output) {
    if (size_ == 0 || input.size() != half_ + 1 || output.size() != size_) return false;
    const std::uint32_t m = half_;
    const float* in = reinterpret_cast<const float*>(input.data());
    const float* w = reinterpret_cast<const float*>(postTwiddles_.data());
    float* z = reinterpret_cast<float*>(work_.data());
    const float scale = 1.0f / static_cast<float>(m);
#if defined(__SSE2__)
    if (m >= 16 && useWiderStages()) {
        inversePreWider(in, w, z, m);
        if (m >= 64) {
            bitReverseInPlaceWide(z, m, reverseTable_.data(), tileStageTwiddles(twiddles_.data(), stages_, true));
        } else {
            permuteInPlace(work_.data(), bitReverse_);
            firstStagesWide(z, m, twiddles_.data(), stages_, true);
        }
        widerStages(z, m, stages_, true);
        for (std::uint32_t i = 0; i < size_; ++i) output[i] = z[i] * scale;
        return true;
    }
    if (m >= 32 && useWideStages()) {
        fft_avx2::prepareBitReversed(in, w, z, m, reverseTable_.data(), twiddles_.data(), stages_);
        fft_avx2::laterStages(z, m, stages_, true, 16);
        for (std::uint32_t i = 0; i < size_; ++i) output[i] = z[i] * scale;
        return true;
    }
#endif
    std::uint32_t k = 0;
#if defined(__SSE2__)
    if (m >= 8 && useWideStages()) k = fft_avx2::inversePre(in, w, z, m);
#endif
    for (; k < m; ++k) {
        const float y1r = in[2 * k], y1i = in[2 * k + 1];
        const float y2r = in[2 * (m - k)], y2i = -in[2 * (m - k) + 1];
        const float ar = y1r + y2r, ai = y1i + y2i;
        const float dr = y1r - y2r, di = y1i - y2i;
        const float wr = w[2 * k], wi = -w[2 * k + 1];
        const float pr = wr * dr - wi * di;
        const float pi = wr * di + wi * dr;
        z[2 * k] = 0.5f * ar - 0.5f * pi;
        z[2 * k + 1] = 0.5f * ai + 0.5f * pr;
    }
    permuteInPlace(work_.data(), bitReverse_);
    butterflyStages(work_.data(), m, twiddles_.data(), stages_, true);
    // The inverse's 1/m scaling on the way out.
    for (std::uint32_t i = 0; i < size_; ++i) output[i] = z[i] * scale;
    return true;
}

std::uint64_t RealFft::memoryBytes() const {
    return sizeof(*this) + (bitReverse_.capacity() + reverseTable_.capacity()) * sizeof(std::uint32_t) +
           (twiddles_.capacity() + postTwiddles_.capacity() + work_.capacity()) * sizeof(Complex32) +
           stages_.capacityBytes();
}

}  // namespace zemb
