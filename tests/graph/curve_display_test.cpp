#include "graph/curve_display.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace zemb {
namespace {

TEST(CurveDisplay, TiltReferenceCompensationNormalisationAndOffsetInOrder) {
    const std::vector<float> f = {0.5f, 500, 1000, 2000};
    const std::vector<float> flat(4, 0.0f);
    DisplayTransforms t;
    t.tiltDbPerOctave = 3.0f;
    TransformedCurve r = applyDisplayTransforms(f, f, flat, t);
    EXPECT_FALSE(r.onDisplayGrid);  // no reference and no compensation: the curve's own frequencies
    EXPECT_NEAR(r.levels[0], -29.897f, 1e-3f);
    EXPECT_NEAR(r.levels[1], -3.0f, 1e-5f);
    EXPECT_EQ(r.levels[2], 0.0f);
    EXPECT_NEAR(r.levels[3], 3.0f, 1e-5f);

    // The whole chain on a grid of its own: tilt, minus the reference, plus half the compensation,
    // then 0 dB at 1 kHz, then the offset.
    const std::vector<float> grid = {500, 1000, 2000};
    const std::vector<float> reference = {1, 1, 1};
    const std::vector<float> compensation = {2, 4, 6};
    t.reference = reference;
    t.compensation = compensation;
    t.compensationWeight = 0.5f;
    t.normalize = true;
    t.offsetDb = 10.0f;
    r = applyDisplayTransforms(grid, f, flat, t);
    ASSERT_TRUE(r.onDisplayGrid);
    ASSERT_EQ(r.levels.size(), 3u);
    // before normalising: -3 - 1 + 1 = -3, 0 - 1 + 2 = 1, 3 - 1 + 3 = 5; at 1 kHz it reads 1.
    EXPECT_NEAR(r.levels[0], -4.0f + 10.0f, 1e-4f);
    EXPECT_NEAR(r.levels[1], 0.0f + 10.0f, 1e-4f);
    EXPECT_NEAR(r.levels[2], 4.0f + 10.0f, 1e-4f);

    // A short reference shortens the result; a zero weight leaves the curve where it is.
    DisplayTransforms shortRef;
    const std::vector<float> two = {1, 1};
    shortRef.reference = two;
    EXPECT_EQ(applyDisplayTransforms(grid, f, flat, shortRef).levels.size(), 2u);
    DisplayTransforms noWeight;
    noWeight.compensation = compensation;
    r = applyDisplayTransforms(grid, f, flat, noWeight);
    EXPECT_FALSE(r.onDisplayGrid);
    EXPECT_EQ(r.levels, flat);
    // Normalising above the last frequency subtracts the last value.
    DisplayTransforms high;
    high.normalize = true;
    high.normalizeHz = 50000.0f;
    r = applyDisplayTransforms(grid, std::vector<float>{100, 200}, std::vector<float>{4, 6}, high);
    EXPECT_EQ(r.levels, (std::vector<float>{-2, 0}));
}

TEST(CurveDisplay, TransitionProgress) {
    CurveTransition t;
    t.retarget({0, 0});
    t.advance(1.0f, 0.2f, 1, true);
    t.replaceWhenIdle({2, 4});
    EXPECT_EQ(t.current, (std::vector<float>{2, 4}));
    t.retarget({4, 8});
    EXPECT_TRUE(t.advance(0.0f, 0.2f, 1, true));
    EXPECT_EQ(t.progress, 0.0f);
    EXPECT_TRUE(t.advance(0.1f, 0.2f, 1, true));
    EXPECT_NEAR(t.progress, 0.5f, 1e-6f);
    EXPECT_NEAR(t.current[1], 6.0f, 1e-5f);
    t.retarget({4, 8});  // the same target changes nothing mid-way
    EXPECT_NEAR(t.progress, 0.5f, 1e-6f);
    t.replaceWhenIdle({9, 9});  // ignored while running
    EXPECT_FALSE(t.advance(0.1f, 0.2f, 1, true));
    EXPECT_EQ(t.progress, 1.0f);
    EXPECT_EQ(t.current, (std::vector<float>{4, 8}));
    t.retarget({0, 0});
    EXPECT_FALSE(t.advance(0.01f, 0.2f, 1, false));  // disabled: at once
    t.reset();
    EXPECT_TRUE(t.current.empty());
}

TEST(CurveDisplay, CacheAnimatesAContentChangeOnly) {
    const std::vector<float> f = {100, 1000, 10000};
    const std::vector<float> a = {0, 0, 0};
    const std::vector<float> b = {6, 6, 6};
    DisplayCurveCache cache;
    CurveAnimationContext ctx;
    ctx.enabled = true;
    ctx.durationSeconds = 0.2f;
    ctx.contentKey = 1;
    cache.update(f, f, a, {}, ctx);
    const TransformedCurve* first = &cache.transform(f, f, a, {});
    EXPECT_EQ(first, &cache.transformed);

    ctx.contentKey = 2;
    ctx.nowSeconds = 1.0;
    EXPECT_EQ(cache.update(f, f, b, {}, ctx).levels, a);  // the first frame of the glide shows the old curve
    ctx.nowSeconds = 1.1;
    EXPECT_NEAR(cache.update(f, f, b, {}, ctx).levels[0], 3.0f, 1e-4f);
    ctx.nowSeconds = 1.3;
    EXPECT_EQ(cache.update(f, f, b, {}, ctx).levels, b);

    ctx.enabled = false;
    ctx.contentKey = 3;
    EXPECT_EQ(cache.update(f, f, a, {}, ctx).levels, a);  // without animation the new curve at once
}

}  // namespace
}  // namespace zemb
