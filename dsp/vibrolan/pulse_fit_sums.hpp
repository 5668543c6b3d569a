#pragma once
// The normal equations of the pulse fit without a pass over the window: every product of two of
// its columns is a sum of tau^p e^(i phi j) over the window, which has a closed form, so only the
// right-hand side still needs the samples.

#include <complex>
#include <cstdint>

namespace zemb {

// The sums over j = 0..n-1 of tau_j^p e^(i phi j) for p = 0, 1, 2, with tau_j = j / (n - 1) - 0.5.
// Power sums of the centred sample positions, worked out once per window and only when an angle
// is small enough to need its series.
class PulseWindowSums {
public:
    explicit PulseWindowSums(std::uint32_t n);
    void phasorSums(double phi, std::complex<double> (&sums)[3]);

private:
    std::uint32_t n_;
    double half_;  // (n - 1) / 2, the centre of the window
    double powers_[14] = {};  // sum of u^(2k) over u = j - half
    bool havePowers_ = false;
};

// The twelve columns' Gram matrix (upper triangle and mirror): cos and sin of the four
// frequencies, then tau cos and tau sin of the first and of component M. Angles are per sample.
void pulseFitGram(PulseWindowSums& sums, const double (&omega)[4], int M, double (&gram)[12][12]);

}  // namespace zemb
