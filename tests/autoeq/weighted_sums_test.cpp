#include "autoeq/weighted_sums.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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
        std::vector<double> rowFirst(count * stride, 0.125);
        addPointProducts(single.data(), stride, count, v0.data(), w0);
        addWeightedRowProducts(rowFirst.data(), stride, count, v1.data(), w1);
        for (std::size_t a = 0; a < count; ++a) {
            for (std::size_t b = a; b < count; ++b) {
                const std::size_t at = a * stride + b;
                ASSERT_EQ(single[at], 0.125 + v0[a] * v0[b] * w0) << a << "," << b;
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

TEST(WeightedSums, SumsOverManyPointsAreThePointByPointSums) {
    // The sums of many points in one pass (held in registers where the processor allows) take
    // every point's terms in order, exactly as the sums of one point at a time; nothing past the
    // matrix, past count in a row or past count on the right side changes (entries left of the
    // diagonal are scratch, as for the sums of one point).
    constexpr double kGuard = 123.25;
    for (std::size_t count = 1; count <= 21; ++count) {
        SCOPED_TRACE(count);
        const std::size_t stride = paddedStride(count);
        constexpr std::size_t kPoints = 37;
        std::vector<double> rows(kPoints * count + kRowsPadding, 0.0);
        std::vector<double> weights(kPoints);
        std::vector<float> targets(kPoints);
        for (std::size_t k = 0; k < kPoints; ++k) {
            const auto v = mixedValues(count, stride, 0.37 * static_cast<double>(k) + 0.5);
            std::copy(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(count),
                      rows.begin() + static_cast<std::ptrdiff_t>(k * count));
            weights[k] = 0.05 + std::fabs(std::cos(static_cast<double>(k) * 0.9));
            targets[k] = static_cast<float>(6.0 * std::sin(static_cast<double>(k) * 1.3));
        }
        const std::vector<std::size_t> points = {0, 1, 2, 5, 6, 9, 10, 11, 17, 20, 23, 30, 31, 36};

        std::vector<double> expected(count * stride, 0.0);
        std::vector<double> expectedRhs(stride, 0.0);
        for (std::size_t a = 0; a < count; ++a) {
            expected[a * stride + a] = 0.5;  // a start that is not zero
        }
        std::vector<double> sums = expected;
        std::vector<double> values(stride, 0.0);
        for (const std::size_t k : points) {
            std::copy(rows.begin() + static_cast<std::ptrdiff_t>(k * count),
                      rows.begin() + static_cast<std::ptrdiff_t>(k * count + count), values.begin());
            addPointProducts(expected.data(), stride, count, values.data(), weights[k]);
            for (std::size_t a = 0; a < count; ++a) {
                expectedRhs[a] += static_cast<double>(targets[k]) * (values[a] * weights[k]);
            }
        }
        // Guards after the matrix and beyond count on the right side.
        sums.resize(count * stride + 16, kGuard);
        std::vector<double> rhs(stride + 8, kGuard);
        std::fill(rhs.begin(), rhs.begin() + static_cast<std::ptrdiff_t>(count), 0.0);
        for (std::size_t a = 0; a < count; ++a) {
            for (std::size_t b = 0; b < stride; ++b) {
                if (b < a || b >= count) {
                    sums[a * stride + b] = kGuard;
                }
            }
        }
        addPointProductsOfPoints(sums.data(), stride, count, rows.data(), points, weights.data(), targets.data(),
                                 rhs.data());
        for (std::size_t a = 0; a < count; ++a) {
            for (std::size_t b = 0; b < stride; ++b) {
                const double got = sums[a * stride + b];
                if (b >= a && b < count) {
                    ASSERT_EQ(got, expected[a * stride + b]) << a << "," << b;
                } else if (b >= count) {
                    ASSERT_EQ(got, kGuard) << a << "," << b;  // the padding adds zeros, if anything
                }
            }
        }
        for (std::size_t i = count * stride; i < sums.size(); ++i) {
            ASSERT_EQ(sums[i], kGuard) << i;
        }
        for (std::size_t i = 0; i < rhs.size(); ++i) {
            ASSERT_EQ(rhs[i], i < count ? expectedRhs[i] : kGuard) << i;
        }
    }
}

}  // namespace
}  // namespace zemb
