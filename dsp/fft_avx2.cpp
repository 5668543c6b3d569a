#include "dsp/fft_avx2.hpp"

#if defined(__SSE2__)
#include <immintrin.h>

#include <bit>

namespace zemb::fft_avx2 {

namespace {

// One butterfly on four lanes: t = w * hi (wr = (wr, wr), wi = (-wi, wi) per value), then
// hi = lo - t and lo = lo + t.
__attribute__((target("avx2"))) inline void butterfly(__m256& lo, __m256& hi, __m256 wr, __m256 wi) {
    const __m256 t = _mm256_add_ps(_mm256_mul_ps(wr, hi), _mm256_mul_ps(wi, _mm256_permute_ps(hi, 0xB1)));
    const __m256 u = lo;
    hi = _mm256_sub_ps(u, t);
    lo = _mm256_add_ps(u, t);
}

// Span 2's twiddle (entry 0 of the table) in every lane, as the stage tables lay out the others.
struct SpanTwoTwiddle {
    __m256 real, imag;
};
__attribute__((target("avx2"))) inline SpanTwoTwiddle spanTwoTwiddle(const Complex32* twiddles, bool inverse) {
    const float wr = reinterpret_cast<const float*>(twiddles)[0];
    const float wi = (inverse ? -1.0f : 1.0f) * reinterpret_cast<const float*>(twiddles)[1];
    return {_mm256_set1_ps(wr), _mm256_setr_ps(-wi, wi, -wi, wi, -wi, wi, -wi, wi)};
}

// Entry j of the stage table with half-span h, one value's pair of floats in every lane.
__attribute__((target("avx2"))) inline __m256 broadcastEntry(const float* table, std::uint32_t h, std::uint32_t j) {
    return _mm256_castpd_ps(
        _mm256_broadcast_sd(reinterpret_cast<const double*>(table + stageTableOffset(h) + 2 * std::size_t{j})));
}

// Bins m - k - 3 .. m - k, in reverse order and conjugated: bin k's partners for four bins k at a time.
__attribute__((target("avx2"))) inline __m256 reversedConjugate(const float* z, std::uint32_t first) {
    const __m256 v = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_loadu_ps(z + 2 * first)), 0x1B));
    return _mm256_xor_ps(v, _mm256_setr_ps(0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f));
}

// w * d per complex lane: (wr dr - wi di, wr di + wi dr), each product rounded once.
__attribute__((target("avx2"))) inline __m256 complexProduct(__m256 w, __m256 d) {
    return _mm256_addsub_ps(_mm256_mul_ps(_mm256_moveldup_ps(w), d),
                            _mm256_mul_ps(_mm256_movehdup_ps(w), _mm256_permute_ps(d, 0xB1)));
}

// The inverse pre-processing of bins k .. k + 3.
__attribute__((target("avx2"))) inline __m256 preparedBins(const float* in, const float* w, std::uint32_t m,
                                                           std::uint32_t k) {
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 negateImag = _mm256_setr_ps(0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f);
    const __m256 y1 = _mm256_loadu_ps(in + 2 * k);
    const __m256 y2 = reversedConjugate(in, m - k - 3);
    const __m256 a = _mm256_add_ps(y1, y2), d = _mm256_sub_ps(y1, y2);
    const __m256 p = complexProduct(_mm256_xor_ps(_mm256_loadu_ps(w + 2 * k), negateImag), d);
    // (0.5 ar - 0.5 pi, 0.5 ai + 0.5 pr)
    return _mm256_addsub_ps(_mm256_mul_ps(half, a), _mm256_mul_ps(half, _mm256_permute_ps(p, 0xB1)));
}

// ---- The permutation in tiles --------------------------------------------------------
//
// With m = 2^k values, index (a, b, c) (a the top two bits, c the low two, b the rest) moves to
// (rev c, rev b, rev a). The 4 x 4 values (a, c) of one b form a tile that moves as a block to
// tile rev b: its four rows are loaded (row j holding a = rev j), transposed in registers, and
// column c stored as the four values at (rev c, rev b, 0..3). Lane c of row j then holds value j
// of the group that column c becomes, so spans 2 and 4 pair whole rows, one twiddle for all
// lanes. Tile b and tile b + m/32 (b's top bit set) land in neighbouring groups of four, rev b
// and rev b + 1, which span 8 pairs row by row; each pass takes such a pair of tiles.

constexpr std::uint32_t kReverse2[4] = {0, 2, 1, 3};

// The twiddles of spans 2, 4 and 8, entry by entry, each in every lane.
struct TileTwiddles {
    SpanTwoTwiddle two;
    __m256 r4[2], i4[2], r8[4], i8[4];
};

__attribute__((target("avx2"))) TileTwiddles tileTwiddles(const Complex32* twiddles, const FftStageTwiddles& stages,
                                                          bool inverse) {
    const float* imag = (inverse ? stages.imagInverse : stages.imagForward).data();
    TileTwiddles tw;
    tw.two = spanTwoTwiddle(twiddles, inverse);
    for (std::uint32_t j = 0; j < 2; ++j) {
        tw.r4[j] = broadcastEntry(stages.real.data(), 2, j);
        tw.i4[j] = broadcastEntry(imag, 2, j);
    }
    for (std::uint32_t j = 0; j < 4; ++j) {
        tw.r8[j] = broadcastEntry(stages.real.data(), 4, j);
        tw.i8[j] = broadcastEntry(imag, 4, j);
    }
    return tw;
}

// Stores the transpose of rows r[0..3]: column c goes to values + ((rev c) << rowShift).
__attribute__((target("avx2"))) inline void storeColumns(double* values, std::uint32_t rowShift, const __m256 r[4]) {
    const __m256d t0 = _mm256_unpacklo_pd(_mm256_castps_pd(r[0]), _mm256_castps_pd(r[1]));
    const __m256d t1 = _mm256_unpackhi_pd(_mm256_castps_pd(r[0]), _mm256_castps_pd(r[1]));
    const __m256d t2 = _mm256_unpacklo_pd(_mm256_castps_pd(r[2]), _mm256_castps_pd(r[3]));
    const __m256d t3 = _mm256_unpackhi_pd(_mm256_castps_pd(r[2]), _mm256_castps_pd(r[3]));
    const __m256d column[4] = {_mm256_permute2f128_pd(t0, t2, 0x20), _mm256_permute2f128_pd(t1, t3, 0x20),
                               _mm256_permute2f128_pd(t0, t2, 0x31), _mm256_permute2f128_pd(t1, t3, 0x31)};
    for (std::uint32_t c = 0; c < 4; ++c)
        _mm256_storeu_pd(values + (static_cast<std::size_t>(kReverse2[c]) << rowShift), column[c]);
}

// Every pair of tiles through spans 2, 4 and 8 into z. loadRow(i) gives the four values from
// index i on, as they enter the permutation.
template <class LoadRow>
__attribute__((target("avx2"))) inline void tilesToBitReversed(float* z, std::uint32_t m,
                                                               const std::uint32_t* reverseTable,
                                                               const TileTwiddles& tw, LoadRow loadRow) {
    double* values = reinterpret_cast<double*>(z);
    const std::uint32_t rowShift = static_cast<std::uint32_t>(std::countr_zero(m)) - 2;
    const std::uint32_t partner = m / 8;  // b's top bit, counted in values
    for (std::uint32_t tile = 0; tile < partner; tile += 4) {
        __m256 a[4], b[4];
        for (std::uint32_t j = 0; j < 4; ++j) {
            const std::uint32_t row = tile + (kReverse2[j] << rowShift);
            a[j] = loadRow(row);
            b[j] = loadRow(row + partner);
        }
        butterfly(a[0], a[1], tw.two.real, tw.two.imag);
        butterfly(a[2], a[3], tw.two.real, tw.two.imag);
        butterfly(b[0], b[1], tw.two.real, tw.two.imag);
        butterfly(b[2], b[3], tw.two.real, tw.two.imag);
        for (std::uint32_t j = 0; j < 2; ++j) {
            butterfly(a[j], a[j + 2], tw.r4[j], tw.i4[j]);
            butterfly(b[j], b[j + 2], tw.r4[j], tw.i4[j]);
        }
        for (std::uint32_t j = 0; j < 4; ++j) butterfly(a[j], b[j], tw.r8[j], tw.i8[j]);
        // Tile b + m/32 lands at rev b + 1: four values on.
        storeColumns(values + reverseTable[tile], rowShift, a);
        storeColumns(values + reverseTable[tile] + 4, rowShift, b);
    }
}

// The rows of the forward transform: the samples as complex values.
struct SampleRows {
    const float* input;
    __attribute__((target("avx2"))) __m256 operator()(std::uint32_t i) const {
        return _mm256_loadu_ps(input + 2 * static_cast<std::size_t>(i));
    }
};

// The rows of the inverse transform: the bins' pre-processing, computed as the rows are loaded.
struct PreparedRows {
    const float *bins, *post;
    std::uint32_t m;
    __attribute__((target("avx2"))) __m256 operator()(std::uint32_t i) const { return preparedBins(bins, post, m, i); }
};

}  // namespace

// ---- Butterflies -----------------------------------------------------------------------------

// Per group of eight values v0..v7 (index bits b2 b1 b0), each butterfly pairs two registers
// lane by lane, so the bit a span pairs must be the register's: the two unpacks trade that role
// between the register and the bit within a 128-bit half, the lane swap between the register and
// the half. Span 2 pairs (v0 v4 | v2 v6) with (v1 v5 | v3 v7), span 4 (v0 v4 | v1 v5) with
// (v2 v6 | v3 v7), span 8 (v0 v2 | v1 v3) with (v4 v6 | v5 v7); the twiddles follow the lanes.
__attribute__((target("avx2"))) void firstStages(float* d, std::uint32_t n, const Complex32* twiddles,
                                                 const FftStageTwiddles& stages, bool inverse) {
    const float* imag = (inverse ? stages.imagInverse : stages.imagForward).data();
    const SpanTwoTwiddle two = spanTwoTwiddle(twiddles, inverse);
    const auto pairOf = [](const float* table, std::uint32_t h) {
        return reinterpret_cast<const double*>(table + stageTableOffset(h));
    };
    // Span 4: entry 0 in the low half, entry 1 in the high one.
    const __m256 r4 = _mm256_castpd_ps(
        _mm256_permute4x64_pd(_mm256_castpd128_pd256(_mm_loadu_pd(pairOf(stages.real.data(), 2))), 0x50));
    const __m256 i4 =
        _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castpd128_pd256(_mm_loadu_pd(pairOf(imag, 2))), 0x50));
    // Span 8: entries 0, 2, 1, 3.
    const __m256 r8 = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_loadu_pd(pairOf(stages.real.data(), 4)), 0xD8));
    const __m256 i8 = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_loadu_pd(pairOf(imag, 4)), 0xD8));
    for (std::uint32_t g = 0; g < n; g += 8) {
        float* p = d + 2 * static_cast<std::size_t>(g);
        const __m256d a = _mm256_loadu_pd(reinterpret_cast<const double*>(p));
        const __m256d b = _mm256_loadu_pd(reinterpret_cast<const double*>(p + 8));
        __m256 lo = _mm256_castpd_ps(_mm256_unpacklo_pd(a, b)), hi = _mm256_castpd_ps(_mm256_unpackhi_pd(a, b));
        butterfly(lo, hi, two.real, two.imag);
        __m256 lo4 = _mm256_permute2f128_ps(lo, hi, 0x20), hi4 = _mm256_permute2f128_ps(lo, hi, 0x31);
        butterfly(lo4, hi4, r4, i4);
        __m256 lo8 = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(lo4), _mm256_castps_pd(hi4)));
        __m256 hi8 = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(lo4), _mm256_castps_pd(hi4)));
        butterfly(lo8, hi8, r8, i8);
        _mm256_storeu_pd(reinterpret_cast<double*>(p), _mm256_permute4x64_pd(_mm256_castps_pd(lo8), 0xD8));
        _mm256_storeu_pd(reinterpret_cast<double*>(p + 8), _mm256_permute4x64_pd(_mm256_castps_pd(hi8), 0xD8));
    }
}

// Two stages at a time where two are left: the four values a butterfly pair of the second stage
// needs come out of two butterflies of the first, so they stay in registers between the stages.
__attribute__((target("avx2"))) void laterStages(float* d, std::uint32_t n, const FftStageTwiddles& stages,
                                                 bool inverse, std::uint32_t span) {
    const float* real = stages.real.data();
    const float* imag = (inverse ? stages.imagInverse : stages.imagForward).data();
    for (; 2 * span <= n; span <<= 2) {
        const std::uint32_t h = span / 2;
        const float *wr1 = real + stageTableOffset(h), *wi1 = imag + stageTableOffset(h);
        const float *wr2 = real + stageTableOffset(2 * h), *wi2 = imag + stageTableOffset(2 * h);
        for (std::uint32_t g = 0; g < n; g += 2 * span) {
            float* p0 = d + 2 * static_cast<std::size_t>(g);
            float* p1 = p0 + 2 * static_cast<std::size_t>(h);
            float* p2 = p1 + 2 * static_cast<std::size_t>(h);
            float* p3 = p2 + 2 * static_cast<std::size_t>(h);
            for (std::uint32_t j = 0; j < h; j += 4) {
                const std::size_t at = 2 * static_cast<std::size_t>(j);
                __m256 a = _mm256_loadu_ps(p0 + at), b = _mm256_loadu_ps(p1 + at);
                __m256 c = _mm256_loadu_ps(p2 + at), e = _mm256_loadu_ps(p3 + at);
                const __m256 r1 = _mm256_loadu_ps(wr1 + at), i1 = _mm256_loadu_ps(wi1 + at);
                butterfly(a, b, r1, i1);
                butterfly(c, e, r1, i1);
                butterfly(a, c, _mm256_loadu_ps(wr2 + at), _mm256_loadu_ps(wi2 + at));
                butterfly(b, e, _mm256_loadu_ps(wr2 + at + 2 * h), _mm256_loadu_ps(wi2 + at + 2 * h));
                _mm256_storeu_ps(p0 + at, a);
                _mm256_storeu_ps(p1 + at, b);
                _mm256_storeu_ps(p2 + at, c);
                _mm256_storeu_ps(p3 + at, e);
            }
        }
    }
    for (; span <= n; span <<= 1) {
        const std::uint32_t h = span / 2;
        const float *wr = real + stageTableOffset(h), *wi = imag + stageTableOffset(h);
        for (std::uint32_t g = 0; g < n; g += span) {
            float* lo = d + 2 * static_cast<std::size_t>(g);
            float* hi = lo + 2 * static_cast<std::size_t>(h);
            for (std::uint32_t j = 0; j < h; j += 4) {
                __m256 u = _mm256_loadu_ps(lo + 2 * j), x = _mm256_loadu_ps(hi + 2 * j);
                butterfly(u, x, _mm256_loadu_ps(wr + 2 * j), _mm256_loadu_ps(wi + 2 * j));
                _mm256_storeu_ps(hi + 2 * j, x);
                _mm256_storeu_ps(lo + 2 * j, u);
            }
        }
    }
}

// ---- The real transforms ---------------------------------------------------------------------

__attribute__((target("avx2"))) void packBitReversed(const float* input, float* z, std::uint32_t m,
                                                     const std::uint32_t* reverseTable, const Complex32* twiddles,
                                                     const FftStageTwiddles& stages) {
    tilesToBitReversed(z, m, reverseTable, tileTwiddles(twiddles, stages, false), SampleRows{input});
}

__attribute__((target("avx2"))) void prepareBitReversed(const float* bins, const float* post, float* z, std::uint32_t m,
                                                        const std::uint32_t* reverseTable, const Complex32* twiddles,
                                                        const FftStageTwiddles& stages) {
    tilesToBitReversed(z, m, reverseTable, tileTwiddles(twiddles, stages, true), PreparedRows{bins, post, m});
}

__attribute__((target("avx2"))) std::uint32_t forwardPost(const float* z, const float* w, float* out, std::uint32_t m,
                                                          std::uint32_t k) {
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 negateImag = _mm256_setr_ps(0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f);
    for (; k + 3 <= m - 1; k += 4) {
        const __m256 z1 = _mm256_loadu_ps(z + 2 * k);
        const __m256 z2 = reversedConjugate(z, m - k - 3);
        const __m256 a = _mm256_add_ps(z1, z2), d = _mm256_sub_ps(z1, z2);
        const __m256 p = complexProduct(_mm256_loadu_ps(w + 2 * k), d);
        // (0.5 ar + 0.5 pi, 0.5 ai - 0.5 pr)
        const __m256 q = _mm256_xor_ps(_mm256_mul_ps(half, _mm256_permute_ps(p, 0xB1)), negateImag);
        _mm256_storeu_ps(out + 2 * k, _mm256_add_ps(_mm256_mul_ps(half, a), q));
    }
    return k;
}

__attribute__((target("avx2"))) std::uint32_t inversePre(const float* in, const float* w, float* z, std::uint32_t m) {
    std::uint32_t k = 0;
    for (; k + 4 <= m && m >= 4; k += 4) _mm256_storeu_ps(z + 2 * k, preparedBins(in, w, m, k));
    return k;
}

}  // namespace zemb::fft_avx2
#endif
