#pragma once
// Level in dB of a band's squared magnitude m2 = |H|^2, as every response the fit computes takes
// it: 20 log10(sqrt(m2) + 1e-30), so a silent point sits at the -600 dB floor; NaN and infinity
// pass through.

#include <cmath>

namespace zemb::level {

inline double levelDbFromSquared(double m2) { return 20.0 * std::log10(std::sqrt(m2) + 1e-30); }

}  // namespace zemb::level
