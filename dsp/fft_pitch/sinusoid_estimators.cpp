// Sinusoid estimators finer than one FFT bin: a weighted least-squares fit of one sinusoid of
// known frequency, a model of one bin's recent history (one steady tone or two beating ones),
// and a joint fit of two close sinusoids.

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

#include "dsp/fft_pitch/fit_sums.hpp"
#include "dsp/fft_pitch/work_area.hpp"
#include "dsp/math_constants.hpp"

namespace zemb {

namespace {

using Complex64 = std::complex<double>;

// Brings a phase difference into [-pi, pi], so advances on either side of the seam compare as
// neighbours: 3.1 - (-3.1) = 6.2 becomes about -0.083.
double wrap(double x) { return std::remainder(x, kTwoPi); }

// Solves the 4 x 4 system in place by Gauss-Jordan elimination, pivoting on the largest entry
// of each column; false when a pivot is at most 1e-12 in magnitude.
bool solveFourByFour(double m[4][5]) {
    // Column 4 carries the right-hand side through every row operation. Each pivot column is
    // cleared above the diagonal as well as below it, so the solution stands in column 4 with no
    // back substitution. On false, m is left half reduced.
    for (int col = 0; col < 4; ++col) {
        int pivot = col;
        for (int row = col + 1; row < 4; ++row)
            if (std::fabs(m[row][col]) > std::fabs(m[pivot][col])) pivot = row;
        if (std::fabs(m[pivot][col]) <= 1e-12) return false;
        if (pivot != col)
            for (int k = 0; k < 5; ++k) std::swap(m[pivot][k], m[col][k]);
        // Copied out first because the loop overwrites m[col][col] with 1 on its way; factor below
        // is copied for the same reason.
        const double p = m[col][col];
        for (int k = 0; k < 5; ++k) m[col][k] /= p;
        for (int row = 0; row < 4; ++row) {
            if (row == col) continue;
            const double factor = m[row][col];
            for (int k = 0; k < 5; ++k) m[row][k] -= factor * m[col][k];
        }
    }
    return true;
}

}  // namespace

// Fits A cos(wn) + B sin(wn) to the newest fftSize samples through the 2 x 2 normal equations. The
// frequency is taken as given, so an error in it goes into amplitude and phase.
void SpectralPitchShifter::fitSinusoidAt(std::uint32_t channel, float frequencyHz, float& amplitude,
                                         float& phase) const {
    const std::uint32_t N = fftSize, mask = N - 1;
    const double w = kTwoPi * double(frequencyHz) / double(config.sampleRate);
    const std::uint64_t start = sampleCounter - N + 1;
    FitSums sums;
    fitSums(inputRing[channel], start, mask, window, N, w, sums);
    const double Scc = sums.cc, Sss = sums.ss, Scs = sums.cs, Sxc = sums.xc, Sxs = sums.xs;
    const double det = Scc * Sss - Scs * Scs;
    // The sine column vanishes at 0 Hz, which leaves the two unknowns inseparable; such a fit
    // reports silence instead of dividing by almost nothing.
    if (det <= 1e-20) {
        amplitude = 0.0f;
        phase = 0.0f;
        return;
    }
    const double A = (Sxc * Sss - Sxs * Scs) / det, B = (Sxs * Scc - Sxc * Scs) / det;
    amplitude = float(std::hypot(A, B));
    // A cos(wn) + B sin(wn) equals a cosine of phase atan2(-B, A) at n = 0; a pure sine (A = 0, B
    // = 1) gives -pi/2. Adding (N - 1)w moves the phase to the newest sample, where the tracker
    // compares it from hop to hop.
    phase = shift_math::wrapPhase(float(std::atan2(-B, A) + double(N - 1) * w));
}

// Learns one-pole and two-pole predictors of the bin from its oldest C frames and scores them on
// the remaining B - C. With a hop of 256 at 48000 Hz, B = 12 and C = 10, so two frames are held
// out.
BinToneModel SpectralPitchShifter::modelBinTone(std::uint32_t pair, std::uint32_t channel, std::uint32_t bin,
                                                float referenceHz) const {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    BinToneModel m{0.0f, 0.0f, kInf, kInf, 0, 0, 0, 0};
    const std::uint32_t B = timing.historyFrames, C = timing.modelFrames;
    const std::uint32_t oldest = work->historyWrite[pair];
    // Once the ring is full, the next slot to write is also the oldest, which makes X[0] the
    // oldest frame and X[B - 1] the newest. Until then the infinite residuals and zero flags stand
    // for "nothing known".
    if (work->historyFill[pair] < B) return m;
    const double secondsPerHop = double(float(hopSize) / float(config.sampleRate));
    const double binSpacing = double(float(config.sampleRate) / float(fftSize));

    Complex64 X[kHistorySlots];
    for (std::uint32_t i = 0; i < B; ++i) {
        const Complex32 v = work->spectrumHistory[pair][channel][(oldest + i) % B][bin];
        X[i] = Complex64(v.real(), v.imag());
    }
    Complex64 Rsum = 0.0, Y = 0.0;
    double E1 = 0.0;
    bool counted[kHistorySlots] = {};
    // Rsum weights each hop by its power and gives the least-squares pole; Y adds unit vectors, so
    // only the agreement of the phase advances counts. A skipped product still counts in the
    // divisor C - 1 and lowers the coherence.
    for (std::uint32_t i = 1; i < C; ++i) {
        const Complex64 R = X[i] * std::conj(X[i - 1]);
        Rsum += R;
        E1 += std::norm(X[i - 1]);
        // The products of single-precision values neither overflow nor underflow a double's
        // square, so the plain root is as good as hypot here, and much cheaper.
        const double magnitude = std::sqrt(std::norm(R));
        if (magnitude > 1e-20) {
            counted[i] = true;
            Y += R / magnitude;
        }
    }
    double heldOutEnergy = 0.0;
    for (std::uint32_t k = C; k < B; ++k) heldOutEnergy += std::norm(X[k]);
    heldOutEnergy = std::max(1e-30, heldOutEnergy);

    if (E1 > 1e-20) {
        const Complex64 a1 = Rsum / E1;
        double residual = 0.0;
        for (std::uint32_t k = C; k < B; ++k) residual += std::norm(X[k] - a1 * X[k - 1]);
        m.onePoleResidual = float(residual / heldOutEnergy);
        const double coherence = std::abs(Y) / double(C - 1);
        m.coherent = coherence >= 0.98;
        // The hop-to-hop phase advances decide anything only for a coherent bin; most bins of
        // a noisy spectrum are not, and their angles are not taken.
        double dev = 0.0, lin = 0.0;
        if (m.coherent) {
            double d[kHistorySlots] = {};
            for (std::uint32_t i = 1; i < C; ++i)
                if (counted[i]) d[i] = std::arg(X[i] * std::conj(X[i - 1]));
            for (std::uint32_t i = C; i < B; ++i) d[i] = std::arg(X[i] * std::conj(X[i - 1]));
            const double meanIncrement = std::arg(Y);
            for (std::uint32_t l = C; l < B; ++l) dev = std::max(dev, std::fabs(wrap(d[l] - meanIncrement)));
            double drift = 0.0;
            // The mean change of the advance per hop, extrapolated from d[C - 1] over the held-out
            // hops, lets a steadily gliding tone pass as linear.
            for (std::uint32_t s = 2; s < C; ++s) drift += wrap(d[s] - d[s - 1]);
            if (C < B) {
                drift /= double(C - 2);
                for (std::uint32_t k = C; k < B; ++k)
                    lin = std::max(lin, std::fabs(wrap(d[k] - (double(k - C + 1) * drift + d[C - 1]))));
            }
        }
        // With B = 12, C = 10 and an advance growing by 0.01 rad per hop, lin stays near 0 while
        // dev reaches about 0.06: linearPhase holds, and steadyTone then depends on its second
        // test. The zeros left in dev and lin for an incoherent bin cannot set a flag, since both
        // uses also require coherence.
        m.linearPhase = m.coherent && lin <= 0.02;
        const double a1Magnitude = std::abs(a1);
        m.steadyTone = (coherence >= 0.995 && dev <= 0.02) ||
                       (double(m.onePoleResidual) <= 0.01 && a1Magnitude >= 0.98 && a1Magnitude <= 1.02);
    }

    // Normal equations of X[i] = a1 X[i - 1] + a2 X[i - 2], over the same C learning frames.
    double R11 = 0.0, R22 = 0.0;
    Complex64 R12 = 0.0, r1 = 0.0, r2 = 0.0;
    for (std::uint32_t i = 2; i < C; ++i) {
        R11 += std::norm(X[i - 1]);
        R22 += std::norm(X[i - 2]);
        R12 += X[i - 1] * std::conj(X[i - 2]);
        r1 += X[i] * std::conj(X[i - 1]);
        r2 += X[i] * std::conj(X[i - 2]);
    }
    const double det = R11 * R22 - std::norm(R12);
    // For a single steady tone, X[i - 1] is a fixed multiple of X[i - 2] and the determinant
    // collapses, so no second pole can be found. The limit is relative to R11 * R22 to work at any
    // signal level; twoTones stays 0.
    if (std::fabs(det) <= std::max(1e-30, R11 * R22) * 1e-8) return m;
    const Complex64 a1 = (R22 * r1 - std::conj(R12) * r2) / det;
    const Complex64 a2 = (R11 * r2 - R12 * r1) / det;
    // The poles are the roots of z * z = a1 * z + a2, one per beating sinusoid.
    const Complex64 root = std::sqrt(a1 * a1 + 4.0 * a2);
    const Complex64 z1 = (a1 + root) / 2.0, z2 = (a1 - root) / 2.0;
    double residual = 0.0;
    for (std::uint32_t k = C; k < B; ++k) residual += std::norm(X[k] - a1 * X[k - 1] - a2 * X[k - 2]);
    m.twoPoleResidual = float(residual / heldOutEnergy);
    // The pole angle gives the frequency only modulo one turn per hop; take the alias nearest
    // to the peak's own estimate.
    auto poleFrequency = [&](Complex64 z) {
        // With a hop of 256 at 48000 Hz the aliases lie 187.5 Hz apart: raw = 60 and a reference
        // of 1000 give round(5.01) = 5, hence 997.5 Hz.
        const double raw = std::arg(z) / (kTwoPi * secondsPerHop);
        return raw + std::round((double(referenceHz) - raw) * secondsPerHop) / secondsPerHop;
    };
    const double f1 = poleFrequency(z1), f2 = poleFrequency(z2);
    const double lower = std::min(f1, f2), upper = std::max(f1, f2), spacing = upper - lower;
    m.lowerFrequency = float(lower);
    m.upperFrequency = float(upper);
    auto nearUnit = [](Complex64 z) { return std::abs(z) >= 0.97 && std::abs(z) <= 1.03; };
    // A lasting tone has a pole near the unit circle. The two-pole model must also cut the
    // one-pole residual tenfold, because an extra pole can fit noise a little better.
    // choosePeakSplits takes both frequencies from here when the flag is set.
    m.twoTones = nearUnit(z1) && nearUnit(z2) && std::fabs(lower - referenceHz) <= 2.5 * binSpacing &&
                 std::fabs(upper - referenceHz) <= 2.5 * binSpacing && spacing >= 0.1 * binSpacing &&
                 spacing <= 2.5 * binSpacing && m.twoPoleResidual <= 0.1f * m.onePoleResidual &&
                 m.twoPoleResidual <= 0.01f;
    return m;
}

// Solves amplitudes and phases of both sinusoids together, so neither absorbs the other's leakage;
// the frequencies stay as given. On false, sinusoids is untouched, and trackSinusoids relies on
// that when it ignores the result.
bool SpectralPitchShifter::refinePartialPair(std::uint32_t first, std::uint32_t count, SpectralPeak sinusoids[2],
                                             float levelRatio) const {
    const std::uint32_t N = fftSize, mask = N - 1;
    const double wA = kTwoPi * double(sinusoids[0].frequency) / double(config.sampleRate);
    const double wB = kTwoPi * double(sinusoids[1].frequency) / double(config.sampleRate);
    const double cA = std::cos(wA), sA = std::sin(wA), cB = std::cos(wB), sB = std::sin(wB);
    double M[4][4] = {}, v[2][4] = {};
    double b[4] = {1.0, 0.0, 1.0, 0.0};
    // Unsigned wrap-around is harmless before N samples have arrived: N is a power of two, so the
    // mask still picks the right slot.
    const std::uint64_t start = sampleCounter - N + 1;
    for (std::uint32_t n = 0; n < N; ++n) {
        const double g = double(window[n]) * window[n];
        for (int r = 0; r < 4; ++r)
            for (int c = r; c < 4; ++c) M[r][c] += g * b[r] * b[c];
        for (std::uint32_t ch = 0; ch < count; ++ch) {
            const double x = inputRing[first + ch][(start + n) & mask];
            for (int r = 0; r < 4; ++r) v[ch][r] += g * x * b[r];
        }
        // Advances both cosine and sine pairs by one sample through a rotation, sparing the
        // library calls per sample.
        const double ca = b[0] * cA - b[1] * sA, sa = b[1] * cA + b[0] * sA;
        const double cb = b[2] * cB - b[3] * sB, sb = b[3] * cB + b[2] * sB;
        b[0] = ca;
        b[1] = sa;
        b[2] = cb;
        b[3] = sb;
    }
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < r; ++c) M[r][c] = M[c][r];

    SpectralPeak out[2] = {sinusoids[0], sinusoids[1]};
    for (std::uint32_t ch = 0; ch < count; ++ch) {
        double m[4][5];
        for (int r = 0; r < 4; ++r) {
            // The matrix depends only on window and frequencies and serves each channel; it is
            // copied because the solver destroys its input.
            for (int c = 0; c < 4; ++c) m[r][c] = M[r][c];
            m[r][4] = v[ch][r];
        }
        if (!solveFourByFour(m)) return false;
        const double s[4] = {m[0][4], m[1][4], m[2][4], m[3][4]};
        out[0].amplitude[ch] = float(std::hypot(s[0], s[1]));
        out[0].phase[ch] = shift_math::wrapPhase(float(std::atan2(-s[1], s[0]) + double(N - 1) * wA));
        out[1].amplitude[ch] = float(std::hypot(s[2], s[3]));
        out[1].phase[ch] = shift_math::wrapPhase(float(std::atan2(-s[3], s[2]) + double(N - 1) * wB));
    }
    for (SpectralPeak& p : out) {
        std::uint32_t dominant = 0;
        float power = 0.0f;
        for (std::uint32_t ch = 0; ch < count; ++ch) {
            if (p.amplitude[ch] > p.amplitude[dominant]) dominant = ch;
            power += p.amplitude[ch] * p.amplitude[ch];
        }
        p.dominantChannel = dominant;
        p.level = std::sqrt(power);
        p.dominantPhase = p.phase[dominant];
        // Written as a negated comparison so that a NaN level is refused too.
        if (!(p.level > 1e-7f) || !std::isfinite(p.level) || !std::isfinite(p.dominantPhase)) return false;
    }
    // The weaker level must reach levelRatio times the stronger: levels 1.0 and 0.4 fail at 0.5
    // but pass at 0.2. A ratio of 0 switches the test off.
    if (std::max(out[0].level, out[1].level) * levelRatio > std::min(out[0].level, out[1].level)) return false;
    sinusoids[0] = out[0];
    sinusoids[1] = out[1];
    return true;
}

}  // namespace zemb
