// The least-squares test that confirms a harmonic of a pulse train: a window of the newest
// decimated samples is fitted with the fundamental, its harmonics and linear frequency drifts,
// and the two frequencies are refined twice before the verdict.

#include <algorithm>
#include <cmath>

#include "dsp/vibrolan/pulse_fit_sums.hpp"
#include "dsp/vibrolan/pulse_tracker.hpp"
#include "dsp/math_constants.hpp"

namespace zemb {

namespace {
constexpr int kColumns = 12;

// A phasor advanced by a fixed angle per sample (no trigonometry per sample).
struct Rotor {
    double c = 1.0, s = 0.0, stepC = 1.0, stepS = 0.0;
    explicit Rotor(double step) : stepC(std::cos(step)), stepS(std::sin(step)) {}
    void advance() {
        const double nc = c * stepC - s * stepS;
        s = c * stepS + s * stepC;
        c = nc;
    }
};

double windowSample(const PulseRing& ring, std::uint32_t n, std::uint32_t j) {
    return ring.samples[(ring.writeIndex + PulseRing::kSize - n + j) % PulseRing::kSize];
}

// Angle theta with 1 - cos(theta) = K, for small K (the series of acos(1 - K)).
double smallAcos(double K) {
    return std::sqrt(2.0 * K) *
           (1.0 + K / 12.0 + 3.0 * K * K / 160.0 + 5.0 * K * K * K / 896.0 + 35.0 * K * K * K * K / 18432.0);
}

// A window that holds a single sinusoid is not a pulse train.
bool isPureTone(const PulseRing& ring, std::uint32_t n) {
    double S = 0.0, T = 0.0;
    for (std::uint32_t j = 0; j + 2 < n; ++j) {
        const double mid = windowSample(ring, n, j + 1);
        S += mid * mid;
        T += mid * (windowSample(ring, n, j) + windowSample(ring, n, j + 2));
    }
    if (S <= 1e-20) return true;  // nothing to fit: refused like a pure tone
    const double K = 1.0 - T / (2.0 * S);
    if (!(K >= 0.0 && K < 0.008)) return false;
    Rotor r(smallAcos(K));
    double cc = 0.0, cs = 0.0, ss = 0.0, xc = 0.0, xs = 0.0;
    for (std::uint32_t j = 0; j < n; ++j, r.advance()) {
        const double x = windowSample(ring, n, j);
        cc += r.c * r.c;
        cs += r.c * r.s;
        ss += r.s * r.s;
        xc += x * r.c;
        xs += x * r.s;
    }
    const double det = cc * ss - cs * cs;
    const double nn = double(n);
    if (!(det > nn * nn * 1e-12)) return false;
    const double a = (xc * ss - xs * cs) / det;
    const double b = (xs * cc - xc * cs) / det;
    Rotor q(smallAcos(K));
    double residual = 0.0;
    for (std::uint32_t j = 0; j < n; ++j, q.advance()) {
        const double e = windowSample(ring, n, j) - (a * q.c + b * q.s);
        residual += e * e;
    }
    return residual < 1.25e-9 * nn;
}

// Least squares over the window: four harmonic components and linear drifts of two of them.
// The products of the columns come in closed form; only their products with the samples take a
// pass over the window. False when the normal equations are singular or not finite.
bool fitComponents(const PulseRing& ring, std::uint32_t n, double rateD, PulseWindowSums& sums,
                   const double (&freqs)[4], int M, double (&beta)[kColumns]) {
    const double omega[4] = {kTwoPi * freqs[0] / rateD, kTwoPi * freqs[1] / rateD, kTwoPi * freqs[2] / rateD,
                             kTwoPi * freqs[3] / rateD};
    double gram[kColumns][kColumns];
    pulseFitGram(sums, omega, M, gram);
    double A[kColumns][kColumns + 1];
    for (int r = 0; r < kColumns; ++r)
        for (int c = 0; c < kColumns; ++c) A[r][c] = gram[r][c];

    Rotor rotors[4] = {Rotor(omega[0]), Rotor(omega[1]), Rotor(omega[2]), Rotor(omega[3])};
    double rhs[8] = {}, drift[4] = {};
    for (std::uint32_t j = 0; j < n; ++j) {
        const double tau = double(j) / double(n - 1) - 0.5;
        const double x = windowSample(ring, n, j);
        for (int i = 0; i < 4; ++i) {
            rhs[2 * i] += x * rotors[i].c;
            rhs[2 * i + 1] += x * rotors[i].s;
        }
        const double xt = x * tau;
        drift[0] += xt * rotors[0].c;
        drift[1] += xt * rotors[0].s;
        drift[2] += xt * rotors[M].c;
        drift[3] += xt * rotors[M].s;
        for (Rotor& r : rotors) r.advance();
    }
    for (int r = 0; r < 8; ++r) A[r][kColumns] = rhs[r];
    for (int r = 0; r < 4; ++r) A[8 + r][kColumns] = drift[r];

    // Gauss-Jordan elimination with partial pivoting.
    for (int p = 0; p < kColumns; ++p) {
        int best = p;
        for (int r = p + 1; r < kColumns; ++r)
            if (std::fabs(A[r][p]) > std::fabs(A[best][p])) best = r;
        if (best != p)
            for (int c = 0; c <= kColumns; ++c) std::swap(A[p][c], A[best][c]);
        const double pivot = A[p][p];
        if (!std::isfinite(pivot) || std::fabs(pivot) < double(n) * 1e-10) return false;
        for (int c = p; c <= kColumns; ++c) A[p][c] /= pivot;
        for (int r = 0; r < kColumns; ++r) {
            if (r == p || A[r][p] == 0.0) continue;
            const double f = A[r][p];
            for (int c = p; c <= kColumns; ++c) A[r][c] -= f * A[p][c];
        }
    }
    for (int r = 0; r < kColumns; ++r) beta[r] = A[r][kColumns];
    return true;
}

// Frequency correction in Hz of a component from its (cos, sin) and drift (tau cos, tau sin) coefficients.
double frequencyCorrection(double a, double b, double alpha, double beta, double amplitude, std::uint32_t n,
                           double rateD) {
    return (alpha * b - beta * a) / (amplitude * amplitude * kTwoPi * double(n - 1) / rateD);
}
}  // namespace

bool fitsHarmonicPulse(const PulseRing& ring, double rateD, double c, double d, double threshold, double m) {
    if (!(c >= 0.99 && c <= 20.01 && c < d && d <= 161.0)) return false;
    if (!(std::isfinite(rateD) && rateD > 0.0)) return false;
    const double windowFrames = std::ceil(rateD * std::max(1.0 / c, 0.25));
    if (!(windowFrames <= double(PulseRing::kSize)) || double(ring.count) < windowFrames || windowFrames <= 2.0)
        return false;
    const auto n = static_cast<std::uint32_t>(windowFrames);
    if (isPureTone(ring, n)) return false;

    const int M = m == 2.0 ? 1 : (m == 4.0 ? 2 : 3);
    PulseWindowSums sums(n);
    double DM = 0.0;
    for (int round = 1; round <= 3; ++round) {
        double freqs[4];
        for (int i = 0; i < 4; ++i) freqs[i] = c * double(1 << i);
        freqs[M] = d;
        double beta[kColumns];
        if (!fitComponents(ring, n, rateD, sums, freqs, M, beta)) return false;
        const double D0 = std::hypot(beta[0], beta[1]);
        DM = std::hypot(beta[2 * M], beta[2 * M + 1]);
        if (!std::isfinite(D0) || !std::isfinite(DM) || D0 < 0.001) return false;
        if (round == 3) break;
        const double dc = frequencyCorrection(beta[0], beta[1], beta[8], beta[9], D0, n, rateD);
        const double dd =
            DM <= 1e-4 ? 0.0 : frequencyCorrection(beta[2 * M], beta[2 * M + 1], beta[10], beta[11], DM, n, rateD);
        if (!std::isfinite(dc) || !std::isfinite(dd) || std::fabs(dc) > 1.0 || std::fabs(dd) > m) return false;
        c += dc;
        d += dd;
    }
    return DM > 1e-4 && c >= 0.998 && c <= threshold + 0.002 && std::fabs(d - m * c) <= 0.05 * m;
}

}  // namespace zemb
