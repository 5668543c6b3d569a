// Closed forms of the window sums behind the pulse fit's normal equations. With u = j - (n - 1) / 2
// the window is symmetric, so sum cos(phi u) is the Dirichlet kernel D = sin(n phi / 2) / sin(phi / 2),
// sum u sin(phi u) = -D' and sum u^2 cos(phi u) = -D''. Near phi = 0 those quotients cancel, so
// small angles take the sums' Taylor series over power sums of u instead.

#include "dsp/vibrolan/pulse_fit_sums.hpp"

#include <cmath>

namespace zemb {

namespace {
// Below this phi x (n - 1) / 2 the series is used; its thirteenth term is then below 1e-19 of the
// sum, and above it the closed form loses at most a digit to cancellation.
constexpr double kSeriesReach = 2.0;
constexpr int kSeriesTerms = 13;

struct ColumnShape {
    int frequency;  // which of the four frequencies
    bool sine;
    int tauPower;
};
}  // namespace

PulseWindowSums::PulseWindowSums(std::uint32_t n) : n_(n), half_(0.5 * double(n - 1)) {}

void PulseWindowSums::phasorSums(double phi, std::complex<double> (&sums)[3]) {
    const double n = double(n_);
    double a0, b1, a2;  // sum cos(phi u), sum u sin(phi u), sum u^2 cos(phi u)
    if (phi == 0.0) {
        a0 = n;
        b1 = 0.0;
        a2 = n * (n * n - 1.0) / 12.0;
    } else if (std::fabs(phi) * half_ <= kSeriesReach) {
        if (!havePowers_) {
            for (std::uint32_t j = 0; j < n_; ++j) {
                const double u2 = (double(j) - half_) * (double(j) - half_);
                double p = 1.0;
                for (double& sum : powers_) {
                    sum += p;
                    p *= u2;
                }
            }
            havePowers_ = true;
        }
        const double phi2 = phi * phi;
        double cosTerm = 1.0, sinTerm = phi;
        a0 = b1 = a2 = 0.0;
        for (int k = 0; k < kSeriesTerms; ++k) {
            a0 += cosTerm * powers_[k];
            a2 += cosTerm * powers_[k + 1];
            b1 += sinTerm * powers_[k + 1];
            cosTerm *= -phi2 / double((2 * k + 1) * (2 * k + 2));
            sinTerm *= -phi2 / double((2 * k + 2) * (2 * k + 3));
        }
    } else {
        const double N = 0.5 * n;
        const double f = std::sin(N * phi), f1 = N * std::cos(N * phi), f2 = -N * N * f;
        const double g = std::sin(0.5 * phi), g1 = 0.5 * std::cos(0.5 * phi), g2 = -0.25 * g;
        const double d0 = f / g;
        const double d1 = (f1 - d0 * g1) / g;
        const double d2 = (f2 - 2.0 * d1 * g1 - d0 * g2) / g;
        a0 = d0;
        b1 = -d1;
        a2 = -d2;
    }
    // Back from the centred positions: e^(i phi j) = e^(i phi half) e^(i phi u), tau = u / (2 half).
    const std::complex<double> shift(std::cos(phi * half_), std::sin(phi * half_));
    const double width = 2.0 * half_;
    sums[0] = shift * a0;
    sums[1] = shift * std::complex<double>(0.0, b1 / width);
    sums[2] = shift * (a2 / (width * width));
}

void pulseFitGram(PulseWindowSums& sums, const double (&omega)[4], int M, double (&gram)[12][12]) {
    ColumnShape shape[12];
    for (int i = 0; i < 4; ++i) {
        shape[2 * i] = {i, false, 0};
        shape[2 * i + 1] = {i, true, 0};
    }
    shape[8] = {0, false, 1};
    shape[9] = {0, true, 1};
    shape[10] = {M, false, 1};
    shape[11] = {M, true, 1};

    // The sums at the difference and the sum of every pair of frequencies (a <= b); the reversed
    // difference is the complex conjugate, since tau is real.
    std::complex<double> difference[4][4][3], total[4][4][3];
    for (int a = 0; a < 4; ++a)
        for (int b = a; b < 4; ++b) {
            sums.phasorSums(omega[a] - omega[b], difference[a][b]);
            sums.phasorSums(omega[a] + omega[b], total[a][b]);
        }

    for (int r = 0; r < 12; ++r)
        for (int c = r; c < 12; ++c) {
            const ColumnShape& x = shape[r];
            const ColumnShape& y = shape[c];
            const int p = x.tauPower + y.tauPower;
            const bool ordered = x.frequency <= y.frequency;
            const int a = ordered ? x.frequency : y.frequency, b = ordered ? y.frequency : x.frequency;
            const std::complex<double> minus = ordered ? difference[a][b][p] : std::conj(difference[a][b][p]);
            const std::complex<double> plus = total[a][b][p];
            double value;
            if (!x.sine && !y.sine)
                value = 0.5 * (minus.real() + plus.real());
            else if (x.sine && y.sine)
                value = 0.5 * (minus.real() - plus.real());
            else if (!x.sine)
                value = 0.5 * (plus.imag() - minus.imag());
            else
                value = 0.5 * (plus.imag() + minus.imag());
            gram[r][c] = gram[c][r] = value;
        }
}

}  // namespace zemb
