#pragma once
// Point-by-point sums of the fit's normal equations, four values at a time on processors with
// 256-bit vectors, chosen at run time. Each sum takes exactly the multiplies and adds of the
// scalar loop in the same order (nothing fused or reordered), so results are identical on any
// processor.
//
// The matrices are rows of `stride` doubles (a multiple of four) holding an upper triangle of
// count x count; the value rows hold zeros from count up to stride. Entries left of the diagonal
// and past count are scratch and may change.

#include <cstddef>
#include <span>

namespace zemb {

// sums[a][b] += values[a] * values[b] * weight, for a <= b < count.
void addPointProducts(double* sums, std::size_t stride, std::size_t count, const double* values, double weight);

// addPointProducts of many points in order: point k's values at rows + k * count (count each, no
// padding), its weight weights[k], for each k of points; rows holds kRowsPadding values more. With
// the same terms, the right side: rhs[a] += targets[k] * (values[a] * weights[k]), point after point.
void addPointProductsOfPoints(double* sums, std::size_t stride, std::size_t count, const double* rows,
                              std::span<const std::size_t> points, const double* weights, const float* targets,
                              double* rhs);
inline constexpr std::size_t kRowsPadding = 8;

// sums[a][b] += (values[a] * weight) * values[b], for a <= b < count.
void addWeightedRowProducts(double* sums, std::size_t stride, std::size_t count, const double* values, double weight);

// sums[i] = (sums[i] + scale0 * (values0[i] * weight0)) + scale1 * (values1[i] * weight1), for i
// below count rounded up to a group of four (sums and values hold that many).
void addScaledPointPair(double* sums, std::size_t count, const double* values0, double weight0, double scale0,
                        const double* values1, double weight1, double scale1);

// out[k] += (float)(column[k] * gain) for k below count: one band's share of a fitted curve
// (a negative gain takes it away again, bit for bit as a subtraction would).
void addScaledColumn(std::span<float> out, const float* column, double gain, std::size_t count);

// Rows rounded up to whole groups of four.
inline std::size_t paddedStride(std::size_t count) { return (count + 3) & ~static_cast<std::size_t>(3); }

}  // namespace zemb
