#pragma once
// The running sums of the fit's normal equations, four values at a time on processors with
// 256-bit vectors, chosen at run time. Each sum takes exactly the multiply and add the scalar
// loop would (no fused or reordered arithmetic), so results are identical on any processor.

#include <cstddef>

namespace zemb {

// sums[i] += terms[i] * weight for i below count.
void addWeightedTerms(double* sums, const double* terms, double weight, std::size_t count);

// sums[i] += scale * terms[i] for i below count.
void addScaledTerms(double* sums, double scale, const double* terms, std::size_t count);

}  // namespace zemb
