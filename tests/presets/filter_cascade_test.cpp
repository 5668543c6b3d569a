// Band-limit cascades of the convolution path and their wet and dry curves.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "system_eq_presets/filter_cascade.hpp"

namespace zemb {
namespace {

TEST(FilterCascade, EmptyForNoRateOrCutoff) {
    EXPECT_EQ(designFilterCascade(EQFilterType::LowPass, 1000, 0, 2, 0).count, 0u);
    EXPECT_EQ(designFilterCascade(EQFilterType::LowPass, 0, 0, 2, 48000).count, 0u);
    EXPECT_EQ(designFilterCascade(EQFilterType::LowPass, -5, 0, 2, 48000).count, 0u);
    EXPECT_EQ(designFilterCascade(EQFilterType::LowPass, NAN, 0, 2, 48000).count, 0u);
    EXPECT_EQ(filterCascadeResponse(EQFilterType::HighPass, 100, 0, 0, 2), std::complex<double>(1.0));
}

TEST(FilterCascade, SlopeAndCharacteristicClamps) {
    EXPECT_EQ(designFilterCascade(EQFilterType::LowPass, 1000, 0, -3, 48000).count, 1u);
    EXPECT_EQ(designFilterCascade(EQFilterType::LowPass, 1000, 0, -3, 48000).sections[0].b2, 0.0);
    EXPECT_EQ(designFilterCascade(EQFilterType::LowPass, 1000, 0, 9, 48000).count, 4u);
    const auto q = [](int characteristic) {
        EQBand band{EQFilterType::LowPass, 1000.0f, 0.0f, 0.0f, true};
        const auto cascade = designFilterCascade(EQFilterType::LowPass, 1000, characteristic, 1, 48000);
        for (float candidate : {0.70710677f, 0.5f, 0.57735026f}) {
            band.q = candidate;
            const BiquadCoefficients c = designBandBiquad(band, 48000);
            if (c.b0 == cascade.sections[0].b0 && c.a1 == cascade.sections[0].a1 && c.a2 == cascade.sections[0].a2)
                return candidate;
        }
        return 0.0f;
    };
    EXPECT_EQ(q(-1), 0.70710677f);
    EXPECT_EQ(q(1), 0.5f);
    EXPECT_EQ(q(5), 0.57735026f);
}

TEST(FilterCascade, CutoffLimits) {
    EQBand top{EQFilterType::LowPass, 23760.0f, 0.0f, 0.70710677f, true};
    EXPECT_EQ(designFilterCascade(EQFilterType::LowPass, 30000, 0, 1, 48000).sections[0].b0,
              designBandBiquad(top, 48000).b0);
    EQBand bottom{EQFilterType::HighPass, 1.0f, 0.0f, 0.70710677f, true};
    EXPECT_EQ(designFilterCascade(EQFilterType::HighPass, 0.5f, 0, 1, 48000).sections[0].a1,
              designBandBiquad(bottom, 48000).a1);
}

TEST(FilterCascade, FirstOrderSections) {
    const double k = std::tan(std::numbers::pi / 48.0);
    const auto lp = designFilterCascade(EQFilterType::LowPass, 1000, 0, 0, 48000).sections[0];
    EXPECT_DOUBLE_EQ(lp.b0, k / (1 + k));
    EXPECT_DOUBLE_EQ(lp.b1, k / (1 + k));
    EXPECT_DOUBLE_EQ(lp.a1, (k - 1) / (k + 1));
    EXPECT_EQ(lp.b2, 0.0);
    EXPECT_EQ(lp.a2, 0.0);
    const auto hp = designFilterCascade(EQFilterType::HighPass, 1000, 0, 0, 48000).sections[0];
    EXPECT_DOUBLE_EQ(hp.b0, 1 / (1 + k));
    EXPECT_DOUBLE_EQ(hp.b1, -1 / (1 + k));
    EXPECT_DOUBLE_EQ(hp.a1, lp.a1);
}

TEST(FilterCascade, TwoSectionsSquareTheResponse) {
    for (float f : {50.0f, 900.0f, 5000.0f}) {
        const auto one = filterCascadeResponse(EQFilterType::LowPass, f, 1000, 0, 1);
        const auto two = filterCascadeResponse(EQFilterType::LowPass, f, 1000, 0, 2);
        EXPECT_NEAR(std::abs(two - one * one), 0.0, 1e-12) << f;
    }
}

TEST(FilterCascade, WetAndDryCurves) {
    const std::vector<float> grid = {20, 1000, 20000};
    std::vector<float> wet, dry;
    convolutionBandLimitCurves({}, 1.0f, grid, wet, dry);
    for (std::size_t i = 0; i < grid.size(); ++i) {
        EXPECT_EQ(wet[i], 0.0f);
        EXPECT_EQ(dry[i], -80.0f);
    }
    convolutionBandLimitCurves({}, 0.5f, grid, wet, dry);
    EXPECT_NEAR(wet[1], -6.0206f, 1e-3);
    EXPECT_NEAR(dry[1], -6.0206f, 1e-3);
    convolutionBandLimitCurves({}, 1.5f, grid, wet, dry);
    EXPECT_EQ(wet[0], 0.0f);
    convolutionBandLimitCurves({}, -0.5f, grid, wet, dry);
    EXPECT_EQ(wet[0], -80.0f);
    EXPECT_EQ(dry[0], 0.0f);
    EXPECT_EQ(wet.size(), 3u);

    ConvolutionBandLimit crossover;
    crossover.highPassHz = 100;
    crossover.crossover = true;
    convolutionBandLimitCurves(crossover, 1.0f, {10, 10000}, wet, dry);
    EXPECT_GT(dry[0], -0.5f);
    EXPECT_LT(dry[1], -25.0f);
    EXPECT_GE(dry[1], -80.0f);
    EXPECT_EQ(clampedGainDb(0.0), -80.0f);
    EXPECT_EQ(clampedGainDb(2.0), 0.0f);
}

}  // namespace
}  // namespace zemb
