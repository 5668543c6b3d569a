#include "graph/band_curves.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace zemb {
namespace {

const GraphPlotRect kPlot{100, 50, 900, 300};

TEST(BandCurves, RegionsAndSkippedBands) {
    const auto [lo, hi] = bandFrequencySpan({EQFilterType::Peaking, 1000, 6, 1, true});
    EXPECT_NEAR(lo, 353.55f, 0.01f);
    EXPECT_NEAR(hi, 2828.43f, 0.05f);
    EXPECT_EQ(bandFrequencySpan({EQFilterType::Peaking, 1000, 6, 0.5f, true}).first, lo);
    EXPECT_NEAR(bandFrequencySpan({EQFilterType::Peaking, 1000, 6, 10, true}).second, 1000 * std::exp2(0.15f), 0.01f);

    BandCurveCache cache;
    const GraphViewport view{20, 20000, -20, 20};
    const std::vector<EQBand> bands = {{EQFilterType::Peaking, 1000, 6, 0, true},
                                       {EQFilterType::Peaking, 24000, 6, 1, true},
                                       {EQFilterType::Peaking, 19000, 6, 1, true}};
    EXPECT_FALSE(cache.bandCurvePoints(kPlot, view, bands, 0, {}));
    EXPECT_FALSE(cache.bandCurvePoints(kPlot, view, bands, 1, {}));
    ASSERT_TRUE(cache.bandCurvePoints(kPlot, view, bands, 2, {}));
    EXPECT_NEAR(cache.pixelX.back(), kPlot.x + kPlot.width, 1e-3f);  // drawn up to the edge only
    BandOverlayStyle lost;
    lost.baseLevelAt = [](float) { return NAN; };
    EXPECT_FALSE(cache.bandCurvePoints(kPlot, view, bands, 2, lost));
}

TEST(BandCurves, PointsAreKeptWhileOnlyTheLevelsPanOrTheBandToggles) {
    BandCurveCache cache;
    GraphViewport view{20, 20000, -20, 20};
    std::vector<EQBand> bands = {{EQFilterType::Peaking, 1000, 6, 2, true}};
    ASSERT_TRUE(cache.bandCurvePoints(kPlot, view, bands, 0, {}));
    const std::vector<float> firstY = cache.pixelY;
    // The peak sits 6 dB above the base: 6 / 40 of the plot height above the middle.
    const float top = *std::min_element(firstY.begin(), firstY.end());
    EXPECT_NEAR(top, kPlot.y + kPlot.height / 2 - kPlot.height * 6.0f / 40.0f, 0.3f);

    const float* stored = cache.curves[0].pointsX.data();
    bands[0].enabled = false;
    view.minDb += 5;
    view.maxDb += 5;
    ASSERT_TRUE(cache.bandCurvePoints(kPlot, view, bands, 0, {}));
    EXPECT_EQ(cache.curves[0].pointsX.data(), stored);  // not recomputed
    EXPECT_NEAR(cache.pixelY[0], firstY[0] + kPlot.height * 5.0f / 40.0f, 1e-3f);

    BandOverlayStyle style;
    style.focusedBand = 2;
    style.unfocusedOpacity = 0.5f;
    style.highlightedBand = 0;
    style.highlightOpacity = 0.8f;
    EXPECT_FLOAT_EQ(style.shownOpacity(0, bands[0]), 0.8f * 0.5f * 0.28f);  // disabled
    style.previewToggledBand = 0;
    EXPECT_FLOAT_EQ(style.shownOpacity(0, bands[0]), 0.8f * 0.5f);
}

}  // namespace
}  // namespace zemb
