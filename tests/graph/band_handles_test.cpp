#include "graph/band_handles.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace zemb {
namespace band_handles_test_cases {
namespace {

const GraphPlotRect kPlot{100, 50, 600, 400};
const GraphViewport kView{20, 20000, -20, 20};

TEST(BandHandles, RadiusTable) {
    struct Case {
        float size;
        bool selected, hovered;
        float radius;
    };
    for (const Case& c :
         {Case{7, false, false, 7}, Case{7, true, false, 8}, Case{7, false, true, 9}, Case{7, true, true, 10},
          Case{1, false, false, 2}, Case{30, false, false, 16}, Case{6.5f, false, false, 7}}) {
        EXPECT_EQ(bandHandleRadius(c.size, c.selected, c.hovered), c.radius) << c.size;
    }
}

TEST(BandHandles, HitTestPicksTheNearestAndTheLaterOnTies) {
    const BandOverlayStyle none;
    std::vector<EQBand> bands = {{EQFilterType::Peaking, 200, 0, 1, true},
                                 {EQFilterType::Peaking, 200, 0, 1, false},
                                 {EQFilterType::Peaking, NAN, 0, 1, true}};
    const float x = bandHandleX(kPlot, kView, bands[0]);
    const float y = bandHandleY(kPlot, kView, none, bands[0]);
    EXPECT_EQ(hitTestBandHandles(kPlot, kView, bands, none, x + 3, y, 9), 1);  // tie: the later band
    EXPECT_EQ(hitTestBandHandles(kPlot, kView, bands, none, x, y + 9, 9), 1);  // exactly at the radius
    EXPECT_EQ(hitTestBandHandles(kPlot, kView, bands, none, x, y + 9.01f, 9), -1);

    // A band left of the plot is still hit.
    std::vector<EQBand> outside = {{EQFilterType::Peaking, 15, 0, 1, true}};
    const float ox = bandHandleX(kPlot, kView, outside[0]);
    EXPECT_LT(ox, kPlot.x - 20);
    EXPECT_EQ(hitTestBandHandles(kPlot, kView, outside, none, ox, y, 9), 0);
}

TEST(BandHandles, DraggingKeepsTheBandInsideTheView) {
    BandOverlayStyle high;
    high.baseLevelAt = [](float) { return 95.0f; };
    const EQBand band{EQFilterType::HighShelf, 1000, 3, 0.7f, false};
    const EQBand below = bandAtPlotPosition(kPlot, kView, high, band, 400, 2000);
    EXPECT_EQ(below.gainDb, -100.0f);  // -20 dB on a +95 dB base, limited
    EXPECT_EQ(below.type, EQFilterType::HighShelf);
    EXPECT_EQ(below.q, 0.7f);
    EXPECT_FALSE(below.enabled);
    const EQBand left = bandAtPlotPosition(kPlot, kView, BandOverlayStyle{}, band, 0, 250);
    EXPECT_EQ(left.freqHz, 20.0f);
    EXPECT_NEAR(left.gainDb, 0.0f, 1e-5f);
    EXPECT_EQ(BandOverlayStyle{}.bandColor(100), 0xFFB4B4B4u);
}

TEST(BandHandles, AlphaAboveFullOpacitySaturates) {
    EXPECT_EQ(alphaByte(1.5f), 255u);  // not 382 % 256
    EXPECT_EQ(alphaByte(0.5f), 127u);
    EXPECT_EQ(alphaByte(-1.0f), 0u);
    EXPECT_EQ(withAlpha(0x11223344u, alphaByte(2.0f)), 0xFF223344u);
}

}  // namespace
}  // namespace band_handles_test_cases
}  // namespace zemb
