#pragma once
// The weighted sums behind the least-squares fit of one sinusoid of known frequency to the
// newest N input samples of a channel.

#include <cstdint>

namespace zemb {

struct FitSums {
    double cc = 0.0, ss = 0.0, cs = 0.0, xc = 0.0, xs = 0.0;
};

// With g = window[n]^2, x = ring[(start + n) & mask], (cn, sn) = (cos wn, sin wn) for n < N:
// cc = sum g cn^2, ss = sum g sn^2, cs = sum g cn sn, xc = sum g x cn, xs = sum g x sn, all in
// double, each one running sum in sample order. cos and sin come from rotating (1, 0) by
// (cos w, sin w) once per sample, so a fit costs two trigonometric calls.
void fitSums(const float* ring, std::uint64_t start, std::uint32_t mask, const float* window, std::uint32_t N,
             double w, FitSums& sums);

// Whether the processor has 256-bit vectors (the projection bound's wide path uses them).
bool usesWideFitSums();

}  // namespace zemb
