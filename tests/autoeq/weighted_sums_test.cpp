#include "autoeq/weighted_sums.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace zemb {
namespace {

// Values of mixed signs and magnitudes, so that any fused or reordered rounding shows.
std::vector<double> mixedValues(std::size_t count, std::size_t stride, double seed) {
    std::vector<double> v(stride, 0.0);
    for (std::size_t i = 0; i < count; ++i) {
        v[i] = std::sin(seed * 7.31 + static_cast<double>(i) * 1.7) * std::pow(10.0, static_cast<double>(i % 5) - 2.0);
    }
    return v;
}

TEST(WeightedSums, EverySumIsTheScalarFormulaBitForBit) {
    // The sums run four at a time where the processor allows; every entry a caller reads must
    // still be exactly the one-at-a-time arithmetic, for any count and its padding.
    for (std::size_t count = 1; count <= 21; ++count) {
        SCOPED_TRACE(count);
        const std::size_t stride = paddedStride(count);
        const auto v0 = mixedValues(count, stride, 1.0);
        const auto v1 = mixedValues(count, stride, 2.0);
        const double w0 = 0.37;
        const double w1 = 1.9;
        std::vector<double> single(count * stride, 0.125);
        std::vector<double> pair(count * stride, 0.125);
        std::vector<double> rowFirst(count * stride, 0.125);
        addPointProducts(single.data(), stride, count, v0.data(), w0);
        addPointPairProducts(pair.data(), stride, count, v0.data(), w0, v1.data(), w1);
        addWeightedRowProducts(rowFirst.data(), stride, count, v1.data(), w1);
        for (std::size_t a = 0; a < count; ++a) {
            for (std::size_t b = a; b < count; ++b) {
                const std::size_t at = a * stride + b;
                ASSERT_EQ(single[at], 0.125 + v0[a] * v0[b] * w0) << a << "," << b;
                ASSERT_EQ(pair[at], (0.125 + v0[a] * v0[b] * w0) + v1[a] * v1[b] * w1) << a << "," << b;
                ASSERT_EQ(rowFirst[at], 0.125 + v1[a] * w1 * v1[b]) << a << "," << b;
            }
        }
        std::vector<double> rhs(stride, 0.25);
        addScaledPointPair(rhs.data(), count, v0.data(), w0, 3.5, v1.data(), w1, -0.75);
        for (std::size_t i = 0; i < count; ++i) {
            ASSERT_EQ(rhs[i], (0.25 + 3.5 * (v0[i] * w0)) + -0.75 * (v1[i] * w1)) << i;
        }
        std::vector<float> curve(count);
        std::vector<float> column(count);
        for (std::size_t i = 0; i < count; ++i) {
            curve[i] = static_cast<float>(v1[i] * 40.0);
            column[i] = static_cast<float>(v0[i] * 12.0);
        }
        std::vector<float> added = curve;
        std::vector<float> taken = curve;
        addScaledColumn(added, column.data(), 2.7, count);
        addScaledColumn(taken, column.data(), -2.7, count);
        for (std::size_t i = 0; i < count; ++i) {
            ASSERT_EQ(added[i], curve[i] + static_cast<float>(static_cast<double>(column[i]) * 2.7)) << i;
            ASSERT_EQ(taken[i], curve[i] - static_cast<float>(static_cast<double>(column[i]) * 2.7)) << i;
        }
    }
}

}  // namespace
}  // namespace zemb
