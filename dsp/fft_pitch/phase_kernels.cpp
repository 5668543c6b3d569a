#include "dsp/fft_pitch/phase_kernels.hpp"

#include <cmath>

#include "platform/cpu_features.hpp"

namespace zemb {

namespace {

// Eight values per step, four doubles per vector value. Only lane-wise operations, so the
// plain and the 256-bit builds give the same bits.
typedef double PhaseLanes __attribute__((vector_size(32)));
typedef float PhaseQuad __attribute__((vector_size(16)));

constexpr int kPhaseWidth = 4;
constexpr double kPhaseHalfPi = 1.5707963267948966;
constexpr double kPhaseSixthPi = 0.5235987755982989;
constexpr double kPhasePi = 3.141592653589793;
constexpr double kPhaseTanTwelfthPi = 0.2679491924311227;  // tan(pi / 12) = 2 - sqrt(3)
constexpr double kPhaseSqrt3 = 1.7320508075688772;
// pi / 2 in two parts, the first with its low 33 bits clear, so that k pi/2 for small k is exact.
constexpr double kPhaseHalfPiHigh = 1.5707963267341256;
constexpr double kPhaseHalfPiLow = 6.077100506506192e-11;

// Taylor coefficients: kPhaseSeries[n] = (-1)^(n/2) / n!, so sin r = sum of the odd terms and
// cos r the sum of the even ones.
struct PhaseSeriesTable {
    double at[18];
};
constexpr PhaseSeriesTable makePhaseSeries() {
    PhaseSeriesTable t{};
    double f = 1.0;
    for (int n = 0; n < 18; ++n) {
        if (n > 0) f *= double(n);
        t.at[n] = ((n / 2) % 2 ? -1.0 : 1.0) / f;
    }
    return t;
}
constexpr PhaseSeriesTable kPhaseSeries = makePhaseSeries();

[[gnu::always_inline]] inline void anglesOfEight(const float* xy, float* out) {
    for (int h = 0; h < 2; ++h) {
        PhaseLanes x, y;
        for (int j = 0; j < kPhaseWidth; ++j) {
            x[j] = double(xy[2 * (kPhaseWidth * h + j)]);
            y[j] = double(xy[2 * (kPhaseWidth * h + j) + 1]);
        }
        const PhaseLanes ax = x < 0.0 ? -x : x;
        const PhaseLanes ay = y < 0.0 ? -y : y;
        const auto steep = ay > ax;
        const PhaseLanes big = steep ? ay : ax, small = steep ? ax : ay;
        // Both parts zero: angle 0 (pi for a negative zero real part), as atan2 gives.
        const PhaseLanes one = PhaseLanes{} + 1.0, zero = PhaseLanes{};
        const PhaseLanes t = big > 0.0 ? small / (big > 0.0 ? big : one) : zero;
        // atan(t) for t in [0, 1]: arguments above tan(pi / 12) are moved below it by
        // atan(t) = pi / 6 + atan((sqrt(3) t - 1) / (sqrt(3) + t)); there the odd series to t^19
        // is exact to below 1e-12.
        const auto far = t > kPhaseTanTwelfthPi;
        const PhaseLanes moved = (t * kPhaseSqrt3 - 1.0) / (t + kPhaseSqrt3);
        const PhaseLanes u = far ? moved : t;
        const PhaseLanes u2 = u * u;
        // 1 - u^2/3 + u^4/5 - ... - u^18/19 by Horner's rule.
        PhaseLanes p = PhaseLanes{} + 1.0 / 19.0;
        for (int k = 8; k >= 0; --k) p = 1.0 / double(2 * k + 1) - u2 * p;
        const PhaseLanes near = u * p;
        PhaseLanes a = far ? near + kPhaseSixthPi : near;
        const PhaseLanes flipped = kPhaseHalfPi - a;
        a = steep ? flipped : a;
        for (int j = 0; j < kPhaseWidth; ++j) {
            // The signs of both parts, negative zeros included, as atan2 takes them.
            double angle = std::signbit(x[j]) ? kPhasePi - a[j] : a[j];
            angle = std::signbit(y[j]) ? -angle : angle;
            out[kPhaseWidth * h + j] = float(angle);
        }
    }
}

// cos and sin of |a| <= 4 pi: a = k pi/2 + r with |r| <= pi/4, the series of r to r^17, and the
// quadrant k mod 4 choosing and signing them.
[[gnu::always_inline]] inline void rotationsOfEight(const float* turns, float* out) {
    for (int h = 0; h < 2; ++h) {
        PhaseQuad q;
        __builtin_memcpy(&q, turns + kPhaseWidth * h, sizeof q);
        const PhaseLanes a = __builtin_convertvector(q, PhaseLanes);
        constexpr double kPhaseRound = 6755399441055744.0;  // 1.5 x 2^52: adding it rounds to an integer
        const PhaseLanes k = (a * (2.0 / kPhasePi) + kPhaseRound) - kPhaseRound;
        const PhaseLanes r = (a - k * kPhaseHalfPiHigh) - k * kPhaseHalfPiLow;
        const PhaseLanes r2 = r * r;
        PhaseLanes s = PhaseLanes{} + kPhaseSeries.at[17], c = PhaseLanes{} + kPhaseSeries.at[16];
        for (int n = 15; n >= 1; n -= 2) s = s * r2 + kPhaseSeries.at[n];
        s = s * r;
        for (int n = 14; n >= 0; n -= 2) c = c * r2 + kPhaseSeries.at[n];
        for (int j = 0; j < kPhaseWidth; ++j) {
            // The quadrant k mod 4, taken in double so that a NaN turn stays a NaN rotation.
            const double quadrant = k[j] - 4.0 * std::floor(k[j] * 0.25);
            double cosA = c[j], sinA = s[j];
            if (quadrant == 1.0) {
                cosA = -s[j];
                sinA = c[j];
            } else if (quadrant == 2.0) {
                cosA = -c[j];
                sinA = -s[j];
            } else if (quadrant == 3.0) {
                cosA = s[j];
                sinA = -c[j];
            }
            out[2 * (kPhaseWidth * h + j)] = float(cosA);
            out[2 * (kPhaseWidth * h + j) + 1] = float(sinA);
        }
    }
}

void anglesPlain(const float* xy, std::uint32_t count, float* out) {
    for (std::uint32_t i = 0; i < count; i += 8) anglesOfEight(xy + 2 * i, out + i);
}
__attribute__((target("avx2"))) void anglesWide(const float* xy, std::uint32_t count, float* out) {
    for (std::uint32_t i = 0; i < count; i += 8) anglesOfEight(xy + 2 * i, out + i);
}
void rotationsPlain(const float* turns, std::uint32_t count, float* out) {
    for (std::uint32_t i = 0; i < count; i += 8) rotationsOfEight(turns + i, out + 2 * i);
}
__attribute__((target("avx2"))) void rotationsWide(const float* turns, std::uint32_t count, float* out) {
    for (std::uint32_t i = 0; i < count; i += 8) rotationsOfEight(turns + i, out + 2 * i);
}

bool widePhaseKernels() {
    static const bool avx2 = platform::isProcessorFeaturePresent(platform::kProcessorFeatureAvx2);
    return avx2;
}

}  // namespace

void spectrumAngles(const std::complex<float>* values, std::uint32_t count, float* angles) {
    // Whole steps of eight through the kernels; the rest through a padded copy.
    const std::uint32_t whole = count & ~7u;
    const float* xy = reinterpret_cast<const float*>(values);
    if (widePhaseKernels())
        anglesWide(xy, whole, angles);
    else
        anglesPlain(xy, whole, angles);
    if (whole == count) return;
    float padded[16] = {}, result[8];
    for (std::uint32_t i = whole; i < count; ++i) {
        padded[2 * (i - whole)] = values[i].real();
        padded[2 * (i - whole) + 1] = values[i].imag();
    }
    if (widePhaseKernels())
        anglesWide(padded, 8, result);
    else
        anglesPlain(padded, 8, result);
    for (std::uint32_t i = whole; i < count; ++i) angles[i] = result[i - whole];
}

void unitRotations(const float* turns, std::uint32_t count, std::complex<float>* rotations) {
    const std::uint32_t whole = count & ~7u;
    float* out = reinterpret_cast<float*>(rotations);
    if (widePhaseKernels())
        rotationsWide(turns, whole, out);
    else
        rotationsPlain(turns, whole, out);
    if (whole == count) return;
    float padded[8] = {}, result[16];
    for (std::uint32_t i = whole; i < count; ++i) padded[i - whole] = turns[i];
    if (widePhaseKernels())
        rotationsWide(padded, 8, result);
    else
        rotationsPlain(padded, 8, result);
    for (std::uint32_t i = whole; i < count; ++i) rotations[i] = {result[2 * (i - whole)], result[2 * (i - whole) + 1]};
}

}  // namespace zemb
