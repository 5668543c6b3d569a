#include "tallomir/windows/apo-runtime/block_levels.hpp"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>

namespace tallomir::apo {

namespace {

// How a pass meets each sample: counted as it is, counted as 0 where not finite, or written back
// sanitised (finite, within ±16) and counted as written.
enum class Take { AsIs, ZeroNonFinite, Sanitize };

// Four samples at once: their magnitudes to the peak lanes and their squares to four of the
// eight running sums (two per register).
template <Take Mode>
__m128 takeFour(__m128 x, __m128& peak, __m128d& low, __m128d& high) {
    // x - x is 0 only for finite x.
    if constexpr (Mode != Take::AsIs) x = _mm_and_ps(x, _mm_cmpeq_ps(_mm_sub_ps(x, x), _mm_setzero_ps()));
    // As std::clamp(x, -16, 16): a -0 stays -0.
    if constexpr (Mode == Take::Sanitize) x = _mm_max_ps(_mm_min_ps(x, _mm_set1_ps(16.0f)), _mm_set1_ps(-16.0f));
    const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), x);
    // As std::max(peak, |x|): a NaN leaves the peak as it was.
    const __m128 above = _mm_cmplt_ps(peak, magnitude);
    peak = _mm_or_ps(_mm_and_ps(above, magnitude), _mm_andnot_ps(above, peak));
    const __m128d a = _mm_cvtps_pd(x), b = _mm_cvtps_pd(_mm_movehl_ps(x, x));
    low = _mm_add_pd(low, _mm_mul_pd(a, a));
    high = _mm_add_pd(high, _mm_mul_pd(b, b));
    return x;
}

template <Take Mode, class T>
BlockLevels measure(T* s, std::size_t n) {
    __m128 peak0 = _mm_setzero_ps(), peak1 = peak0;
    __m128d sum0 = _mm_setzero_pd(), sum1 = sum0, sum2 = sum0, sum3 = sum0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128 x0 = takeFour<Mode>(_mm_loadu_ps(s + i), peak0, sum0, sum1);
        const __m128 x1 = takeFour<Mode>(_mm_loadu_ps(s + i + 4), peak1, sum2, sum3);
        if constexpr (Mode == Take::Sanitize) {
            _mm_storeu_ps(s + i, x0);
            _mm_storeu_ps(s + i + 4, x1);
        }
    }
    BlockLevels levels;
    float* peaks = levels.lanePeaks;
    alignas(16) double sums[BlockLevels::kLanes];
    _mm_storeu_ps(peaks, peak0);
    _mm_storeu_ps(peaks + 4, peak1);
    _mm_store_pd(sums, sum0);
    _mm_store_pd(sums + 2, sum1);
    _mm_store_pd(sums + 4, sum2);
    _mm_store_pd(sums + 6, sum3);
    for (std::size_t lane = 0; i < n; ++i, ++lane) {
        float x = s[i];
        if constexpr (Mode != Take::AsIs) x = std::isfinite(x) ? x : 0.0f;
        if constexpr (Mode == Take::Sanitize) s[i] = x = std::clamp(x, -16.0f, 16.0f);
        peaks[lane] = std::max(peaks[lane], std::fabs(x));
        sums[lane] += double{x} * x;
    }
    for (std::size_t lane = 0; lane < BlockLevels::kLanes; ++lane) levels.peak = std::max(levels.peak, peaks[lane]);
    levels.sumOfSquares = ((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7]));
    return levels;
}

}  // namespace

BlockLevels measureBlock(const float* samples, std::size_t n, bool zeroNonFinite) {
    return zeroNonFinite ? measure<Take::ZeroNonFinite>(samples, n) : measure<Take::AsIs>(samples, n);
}

BlockLevels sanitizeAndMeasure(float* samples, std::size_t n) { return measure<Take::Sanitize>(samples, n); }

float PairLevels::peakValue() const {
    alignas(16) double lanes[2];
    _mm_store_pd(lanes, peak);
    return static_cast<float>(std::max(lanes[0], lanes[1]));
}

double PairLevels::sumOfSquares() const {
    alignas(16) double lanes[2];
    _mm_store_pd(lanes, sum);
    return lanes[0] + lanes[1];
}

}  // namespace tallomir::apo
