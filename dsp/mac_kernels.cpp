/*
 * Multiplies complex spectra bin by bin and adds the products to accumulators. The unweighted
 * entry points pick the AVX-512, AVX2 or scalar path at run time; the vector loops take blocks of
 * eight or four complex values and leave the rest to scalar code. The weighted forms run one
 * scalar loop, the single one being the pair with a null second side. The kernels view Complex32
 * arrays as floats, with the real part of bin i at 2 * i and the imaginary part at 2 * i + 1.
 * Multiplies and adds stay separate so that the paths round alike.
 */
#include "dsp/mac_kernels.hpp"

#include <immintrin.h>

#include <cstdint>

#include "platform/cpu_features.hpp"

namespace zemb {

namespace {

// One complex product added to an accumulator; the vector path computes the same
// products in the same order (no fused multiply-add anywhere).
inline void macOne(float* acc, float xr, float xi, const float* h) {
    // Both parts are computed before the accumulator is touched. For x = (1, 2) and h = (3, 4)
    // they are 3 - 8 = -5 and 4 + 6 = 10.
    const float re = xr * h[0] - xi * h[1];
    const float im = xr * h[1] + xi * h[0];
    acc[0] += re;
    acc[1] += im;
}

// Handles bins begin to count - 1, which lets the vector kernels hand over their tail; begin need
// not be a multiple of four, and nothing happens when it equals count. The bins are independent,
// so the grouping by four does not change the result.
void macPairScalarFrom(float* a, float* b, const float* x, const float* hA, const float* hB, std::size_t begin,
                       std::size_t count) {
    std::size_t i = begin;
    for (; i + 4 <= count; i += 4) {
        for (std::size_t k = i; k < i + 4; ++k) {
            macOne(a + 2 * k, x[2 * k], x[2 * k + 1], hA + 2 * k);
            macOne(b + 2 * k, x[2 * k], x[2 * k + 1], hB + 2 * k);
        }
    }
    for (; i < count; ++i) {
        macOne(a + 2 * i, x[2 * i], x[2 * i + 1], hA + 2 * i);
        macOne(b + 2 * i, x[2 * i], x[2 * i + 1], hB + 2 * i);
    }
}

// The target attribute lets the compiler emit AVX2 here whatever the file's own flags, so a
// processor without it would fault on these instructions. Callers have to test
// usesAvx2MultiplyAccumulate() first.
__attribute__((target("avx2"))) void macSingleAvx2(float* a, const float* xs, const float* h, std::size_t count) {
    std::size_t i = 0;
    // Written as i + 4 <= count because count - 4 would wrap for a count below 4. Eleven bins give
    // two blocks, 0 to 7, and a tail of 8 to 10.
    for (; i + 4 <= count; i += 4) {
        const __m256 xv = _mm256_loadu_ps(xs + 2 * i);
        const __m256 hv = _mm256_loadu_ps(h + 2 * i);
        // moveldup repeats the real part of x over both lanes of a pair and movehdup the imaginary
        // part, while 0xB1 swaps the two parts of h. addsub subtracts in even lanes and adds in
        // odd ones, giving xr*hr - xi*hi and xr*hi + xi*hr as in macOne.
        const __m256 p = _mm256_addsub_ps(_mm256_mul_ps(_mm256_moveldup_ps(xv), hv),
                                          _mm256_mul_ps(_mm256_movehdup_ps(xv), _mm256_permute_ps(hv, 0xB1)));
        _mm256_storeu_ps(a + 2 * i, _mm256_add_ps(_mm256_loadu_ps(a + 2 * i), p));
    }
    for (; i < count; ++i) macOne(a + 2 * i, xs[2 * i], xs[2 * i + 1], h + 2 * i);
}

// GCC 12's 512-bit intrinsics start from a deliberately undefined vector, which it then reports.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

// The same two lane-wise products as the 256-bit path, eight complex values at a time. There is
// no 512-bit addsub: the real lanes take the difference of the products, the imaginary lanes
// their sum, each one rounding as before.
__attribute__((target("avx512f"))) inline __m512 complexProducts512(__m512 xr, __m512 xi, __m512 h) {
    const __m512 straight = _mm512_mul_ps(xr, h);
    const __m512 crossed = _mm512_mul_ps(xi, _mm512_permute_ps(h, 0xB1));
    // The bits set in 0x5555 are the even ones, the real lanes, which take the difference; where a
    // bit is clear the lane keeps the sum passed as first argument. A fused multiply-add would
    // save an instruction but round once instead of twice, and the result would no longer match
    // the scalar path.
    return _mm512_mask_sub_ps(_mm512_add_ps(straight, crossed), 0x5555, straight, crossed);
}

// Asks for the line 512 bytes ahead of a stream. The hardware's own prefetching stops at every
// 4 KiB page and restarts with each partition's spectra; this keeps the next lines coming when
// the spectra sit in the second-level cache (5-8% less time there, none lost elsewhere).
// The address may lie past the stream's end (a prefetch never faults), so it is formed as a number.
inline void prefetchAhead(const float* stream) {
    _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(stream) + 512), _MM_HINT_T0);
}

__attribute__((target("avx512f"))) void macSingleAvx512(float* a, const float* xs, const float* h, std::size_t count) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        // Eight complex values are 64 bytes, one cache line, so a single request per stream and
        // iteration is enough and runs eight iterations ahead.
        prefetchAhead(xs + 2 * i);
        prefetchAhead(h + 2 * i);
        const __m512 xv = _mm512_loadu_ps(xs + 2 * i);
        const __m512 p = complexProducts512(_mm512_moveldup_ps(xv), _mm512_movehdup_ps(xv), _mm512_loadu_ps(h + 2 * i));
        _mm512_storeu_ps(a + 2 * i, _mm512_add_ps(_mm512_loadu_ps(a + 2 * i), p));
    }
    // Up to seven bins remain; with a count below 8 the whole job is done here.
    for (; i < count; ++i) macOne(a + 2 * i, xs[2 * i], xs[2 * i + 1], h + 2 * i);
}

__attribute__((target("avx512f"))) void macPairAvx512(float* a, float* b, const float* xs, const float* ha,
                                                      const float* hb, std::size_t count) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        prefetchAhead(xs + 2 * i);
        prefetchAhead(ha + 2 * i);
        prefetchAhead(hb + 2 * i);
        const __m512 xv = _mm512_loadu_ps(xs + 2 * i);
        // The split of x is made once and serves both sides, which is what the pair form saves
        // over two single calls.
        const __m512 xr = _mm512_moveldup_ps(xv), xi = _mm512_movehdup_ps(xv);
        const __m512 pa = complexProducts512(xr, xi, _mm512_loadu_ps(ha + 2 * i));
        const __m512 pb = complexProducts512(xr, xi, _mm512_loadu_ps(hb + 2 * i));
        _mm512_storeu_ps(a + 2 * i, _mm512_add_ps(_mm512_loadu_ps(a + 2 * i), pa));
        _mm512_storeu_ps(b + 2 * i, _mm512_add_ps(_mm512_loadu_ps(b + 2 * i), pb));
    }
    // For 13 bins the blocks cover 0 to 7 and this call starts at 8, taking 8 to 11 as a group and
    // then 12.
    macPairScalarFrom(a, b, xs, ha, hb, i, count);
}

#pragma GCC diagnostic pop

}  // namespace

bool usesAvx512MultiplyAccumulate() {
    // A function-local static is set on the first call, under the guard C++ gives for concurrent
    // callers; later calls read the stored answer.
    static const bool avx512 = platform::isProcessorFeaturePresent(platform::kProcessorFeatureAvx512f);
    return avx512;
}

bool usesAvx2MultiplyAccumulate() {
    static const bool avx2 = platform::isProcessorFeaturePresent(platform::kProcessorFeatureAvx2);
    return avx2;
}

void multiplyAccumulatePairScalar(Complex32* accA, Complex32* accB, const Complex32* x, const Complex32* hA,
                                  const Complex32* hB, std::size_t count) {
    // The casts need Complex32 to be two packed floats, real part first.
    macPairScalarFrom(reinterpret_cast<float*>(accA), reinterpret_cast<float*>(accB), reinterpret_cast<const float*>(x),
                      reinterpret_cast<const float*>(hA), reinterpret_cast<const float*>(hB), 0, count);
}

__attribute__((target("avx2"))) void multiplyAccumulatePairAvx2(Complex32* accA, Complex32* accB, const Complex32* x,
                                                                const Complex32* hA, const Complex32* hB,
                                                                std::size_t count) {
    float* a = reinterpret_cast<float*>(accA);
    float* b = reinterpret_cast<float*>(accB);
    const float* xs = reinterpret_cast<const float*>(x);
    const float* ha = reinterpret_cast<const float*>(hA);
    const float* hb = reinterpret_cast<const float*>(hB);
    std::size_t i = 0;
    // A block is loaded in full before its results are stored, whereas the scalar path stores bin
    // by bin. The accumulators must therefore not overlap x, hA or hB, or the paths would give
    // different sums.
    for (; i + 4 <= count; i += 4) {
        const __m256 xv = _mm256_loadu_ps(xs + 2 * i);
        const __m256 xr = _mm256_moveldup_ps(xv);
        const __m256 xi = _mm256_movehdup_ps(xv);
        const __m256 hav = _mm256_loadu_ps(ha + 2 * i);
        const __m256 hbv = _mm256_loadu_ps(hb + 2 * i);
        // (xr*hr - xi*hi, xr*hi + xi*hr) from two lane-wise products.
        const __m256 pa = _mm256_addsub_ps(_mm256_mul_ps(xr, hav), _mm256_mul_ps(xi, _mm256_permute_ps(hav, 0xB1)));
        const __m256 pb = _mm256_addsub_ps(_mm256_mul_ps(xr, hbv), _mm256_mul_ps(xi, _mm256_permute_ps(hbv, 0xB1)));
        _mm256_storeu_ps(a + 2 * i, _mm256_add_ps(_mm256_loadu_ps(a + 2 * i), pa));
        _mm256_storeu_ps(b + 2 * i, _mm256_add_ps(_mm256_loadu_ps(b + 2 * i), pb));
    }
    // Up to three bins are left, and i already points at the first of them.
    macPairScalarFrom(a, b, xs, ha, hb, i, count);
}

void multiplyAccumulatePairAvx512(Complex32* accA, Complex32* accB, const Complex32* x, const Complex32* hA,
                                  const Complex32* hB, std::size_t count) {
    macPairAvx512(reinterpret_cast<float*>(accA), reinterpret_cast<float*>(accB), reinterpret_cast<const float*>(x),
                  reinterpret_cast<const float*>(hA), reinterpret_cast<const float*>(hB), count);
}

void multiplyAccumulatePair(Complex32* accA, Complex32* accB, const Complex32* x, const Complex32* hA,
                            const Complex32* hB, std::size_t count) {
    // The widest path is tried first, whatever the count: with 7 bins the AVX-512 kernel does them
    // all in its scalar tail, where the AVX2 one would still do four as a block.
    if (usesAvx512MultiplyAccumulate()) {
        multiplyAccumulatePairAvx512(accA, accB, x, hA, hB, count);
    } else if (usesAvx2MultiplyAccumulate()) {
        multiplyAccumulatePairAvx2(accA, accB, x, hA, hB, count);
    } else {
        multiplyAccumulatePairScalar(accA, accB, x, hA, hB, count);
    }
}

void multiplyAccumulate(Complex32* acc, const Complex32* x, const Complex32* h, std::size_t count) {
    float* a = reinterpret_cast<float*>(acc);
    const float* xs = reinterpret_cast<const float*>(x);
    const float* hs = reinterpret_cast<const float*>(h);
    if (usesAvx512MultiplyAccumulate()) {
        macSingleAvx512(a, xs, hs, count);
        return;
    }
    if (usesAvx2MultiplyAccumulate()) {
        macSingleAvx2(a, xs, hs, count);
        return;
    }
    // Plain fallback, with the same macOne that finishes the vector kernels, so a bin gets the
    // same arithmetic wherever it falls.
    for (std::size_t i = 0; i < count; ++i) macOne(a + 2 * i, xs[2 * i], xs[2 * i + 1], hs + 2 * i);
}

void multiplyAccumulateWeighted(Complex32* acc, const Complex32* x, const Complex32* h, const Complex32* p,
                                std::size_t count) {
    // The pair kernel with no second side.
    multiplyAccumulateWeightedPair(acc, nullptr, x, h, nullptr, p, count);
}

void multiplyAccumulateWeightedPair(Complex32* accA, Complex32* accB, const Complex32* x, const Complex32* hA,
                                    const Complex32* hB, const Complex32* p, std::size_t count) {
    float* a = reinterpret_cast<float*>(accA);
    float* b = reinterpret_cast<float*>(accB);
    const float* xs = reinterpret_cast<const float*>(x);
    const float* ha = reinterpret_cast<const float*>(hA);
    const float* hb = reinterpret_cast<const float*>(hB);
    const float* ps = reinterpret_cast<const float*>(p);
    for (std::size_t i = 0; i < count; ++i) {
        const float xr = xs[2 * i], xi = xs[2 * i + 1];
        // The weighted input t = x * p is formed once per bin and shared by both sides. The
        // grouping (x * p) * h is fixed: x * (p * h) would round differently. With x = (1, 0), p =
        // (0, 1) and h = (2, 3), t is (0, 1) and the accumulator gains (-3, 2).
        const float tr = xr * ps[2 * i] - xi * ps[2 * i + 1];
        const float ti = xr * ps[2 * i + 1] + xi * ps[2 * i];
        macOne(a + 2 * i, tr, ti, ha + 2 * i);
        // With a null accB neither b nor hb is read, so hB may be null as well.
        if (b != nullptr) macOne(b + 2 * i, tr, ti, hb + 2 * i);
    }
}

}  // namespace zemb
