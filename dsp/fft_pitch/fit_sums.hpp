#pragma once
// The weighted sums behind the least-squares fit of one sinusoid of known frequency to the
// newest N input samples of a channel.

#include <cstdint>

namespace zemb {

struct FitSums {
    double cc = 0.0, ss = 0.0, cs = 0.0, xc = 0.0, xs = 0.0;
};

// With g = window[n]^2, x = ring[(start + n) & mask], (cn, sn) = (cos wn, sin wn) for n < N
// (N a power of two, at least 8): cc = sum g cn^2, ss = sum g sn^2, cs = sum g cn sn,
// xc = sum g x cn, xs = sum g x sn, all in double. cos and sin come from rotation recurrences
// (two trigonometric calls per fit), run as eight interleaved chains: the first eight values by
// rotating (1, 0) one step at a time, each chain then by eight steps at once. The chains are
// independent, so the processor overlaps them, and each is an eighth as long as one chain
// would be, so rounding drifts less. All entry points give the same bits; the wide one uses
// 256-bit registers, the wider one 512-bit registers.
void fitSumsPlain(const float* ring, std::uint64_t start, std::uint32_t mask, const float* window, std::uint32_t N,
                  double w, FitSums& sums);
void fitSumsWide(const float* ring, std::uint64_t start, std::uint32_t mask, const float* window, std::uint32_t N,
                 double w, FitSums& sums);
void fitSumsWider(const float* ring, std::uint64_t start, std::uint32_t mask, const float* window, std::uint32_t N,
                  double w, FitSums& sums);
bool usesWideFitSums();
bool usesWiderFitSums();

}  // namespace zemb
