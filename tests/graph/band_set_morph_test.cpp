#include "graph/band_set_morph.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace zemb {
namespace {

std::vector<float> logGrid() {
    std::vector<float> grid;
    for (int i = 0; i < 64; ++i) grid.push_back(20.0f * std::pow(1000.0f, i / 63.0f));
    return grid;
}

EQBand peak(float hz, float gain, float q = 1.0f) { return EQBand{EQFilterType::Peaking, hz, gain, q, true}; }

MorphMotion motionAt(double now) {
    MorphMotion m;
    m.now = now;
    m.duration = 0.2f;
    return m;
}

TEST(BandSetMorph, SupportingFunctions) {
    EXPECT_EQ(octaveDistance(0.0f, 100.0f), std::bit_cast<float>(0x7DFFFFFFu));
    EXPECT_FLOAT_EQ(octaveDistance(200.0f, 100.0f), 1.0f);
    const std::vector<EQBand> bands{peak(100, 0), peak(400, 0), peak(400, 1)};
    EXPECT_EQ(nearestBandByFrequency(bands, 350.0f), 1);
    EXPECT_EQ(nearestBandByFrequency(std::vector<EQBand>{}, 350.0f), -1);
    EXPECT_EQ(bandMatchCost(peak(100, 1), peak(100, 1)), 0.0f);
    EXPECT_NEAR(bandMatchCost(peak(100, 0), peak(200, 12)), 1.5f, 1e-6);

    const std::vector<EQBand> from{peak(100, 0), peak(1000, 0)}, to{peak(1000, 0), peak(5000, 3)};
    const BandMatching strict = matchBandSets(from, to, false);
    ASSERT_EQ(strict.pairs.size(), 1u);
    EXPECT_EQ(strict.pairs[0].fromIndex, 1);
    EXPECT_EQ(strict.pairs[0].toIndex, 0);
    EXPECT_EQ(strict.unmatchedFrom, (std::vector<std::int32_t>{0}));
    EXPECT_EQ(strict.unmatchedTo, (std::vector<std::int32_t>{1}));
    EXPECT_EQ(matchBandSets(from, to, true).pairs.size(), 2u);

    EXPECT_EQ(lerpColorLinearLight(0xFF000000u, 0xFFFFFFFFu, 0.0f), 0xFF000000u);
    EXPECT_EQ(lerpColorLinearLight(0xFF000000u, 0xFFFFFFFFu, 1.0f), 0xFFFFFFFFu);
    // Halfway in linear light is brighter than halfway in sRGB bytes (188, not 128).
    EXPECT_EQ(lerpColorLinearLight(0x00000000u, 0xFEFFFFFFu, 0.5f) & 0xFFu, 188u);
    EXPECT_EQ(lerpColorLinearLight(0x00000000u, 0xFEFFFFFFu, 0.5f) >> 24, 127u);
    EXPECT_EQ(linearToSrgbByte(srgbByteToLinear(77)), 77);

    const EQBand mid = interpolateBand(peak(100, 0, 1), EQBand{EQFilterType::LowShelf, 400, 4, 4, false}, 0.5f);
    EXPECT_NEAR(mid.freqHz, 200.0f, 1e-3);
    EXPECT_NEAR(mid.q, 2.0f, 1e-5);
    EXPECT_FLOAT_EQ(mid.gainDb, 2.0f);
    EXPECT_EQ(mid.type, EQFilterType::LowShelf);
    EXPECT_FALSE(mid.enabled);

    MorphAnimationSettings reduced;
    reduced.reducedAnimations = true;
    reduced.bandSplitMerge = true;
    reduced.autoEQCompensationSeconds = 9.0f;
    const MorphMotion m = makeMorphMotion(reduced, 1.5);
    EXPECT_FALSE(m.allowMoves);
    EXPECT_FALSE(m.splitMerge);
    EXPECT_TRUE(m.animate);
    EXPECT_EQ(m.duration, 3.0f);
}

TEST(BandSetMorph, OnlyAKeyChangeAnimates) {
    const std::vector<float> grid = logGrid();
    const std::vector<EQBand> a{peak(100, 3), peak(1000, -2)}, b{peak(150, 1)};
    BandSetMorph morph;
    EXPECT_FALSE(morph.update(1, a, 0xFF0000FFu, grid, motionAt(0.0)));  // the first update never animates
    EXPECT_FALSE(morph.update(1, b, 0xFF0000FFu, grid, motionAt(0.1)));  // same key: at once
    EXPECT_EQ(morph.targetBands.size(), 1u);

    EXPECT_FALSE(morph.update(2, b, 0xFF0000FFu, grid, motionAt(0.2)));  // nothing would move
    EXPECT_TRUE(morph.update(3, b, 0xFFFF0000u, grid, motionAt(0.3)));   // only the colour moves
    EXPECT_EQ(morph.currentColor, 0xFF0000FFu);
    EXPECT_TRUE(morph.update(3, b, 0xFFFF0000u, grid, motionAt(0.35)));
    EXPECT_NE(morph.currentColor, 0xFF0000FFu);
    // A jump past the duration ends exactly on the target.
    EXPECT_FALSE(morph.update(3, b, 0xFFFF0000u, grid, motionAt(5.0)));
    EXPECT_EQ(morph.currentColor, 0xFFFF0000u);
    EXPECT_TRUE(morph.responseBands.empty());
    EXPECT_TRUE(sameBands(morph.targetBands, b));
}

TEST(BandSetMorph, BandsMoveFadeAndSettle) {
    const std::vector<float> grid = logGrid();
    const std::vector<EQBand> a{peak(100, 6)}, b{peak(200, 6), peak(4000, -3)};
    BandSetMorph morph;
    morph.update(1, a, 0xFFFFFFFFu, grid, motionAt(0.0));
    ASSERT_TRUE(morph.update(2, b, 0xFFFFFFFFu, grid, motionAt(1.0)));
    ASSERT_EQ(morph.transitions.size(), 2u);
    EXPECT_TRUE(sameBand(morph.transitions[0].from, a[0]));  // 100 Hz moves to 200 Hz
    EXPECT_TRUE(sameBand(morph.transitions[0].to, b[0]));
    EXPECT_EQ(morph.transitions[1].fromWeight, 0.0f);  // 4 kHz fades in
    morph.update(2, b, 0xFFFFFFFFu, grid, motionAt(1.1));
    ASSERT_EQ(morph.displayBands.size(), 2u);
    EXPECT_GT(morph.displayBands[0].freqHz, 100.0f);
    EXPECT_LT(morph.displayBands[0].freqHz, 200.0f);
    EXPECT_GT(morph.displayAlpha[1], 0.0f);
    EXPECT_LT(morph.displayAlpha[1], 1.0f);

    // With reduced animations only identical bands pair; the rest fade in place.
    BandSetMorph reduced;
    MorphMotion noMoves = motionAt(0.0);
    noMoves.allowMoves = false;
    reduced.update(1, a, 0xFFFFFFFFu, grid, noMoves);
    noMoves.now = 1.0;
    ASSERT_TRUE(reduced.update(2, b, 0xFFFFFFFFu, grid, noMoves));
    ASSERT_EQ(reduced.transitions.size(), 3u);
    for (const BandTransition& t : reduced.transitions) {
        EXPECT_TRUE(sameBand(t.from, t.to));
        EXPECT_FALSE(t.anchored);
    }

    // A low pass fading out contributes its cached response, scaled by its weight.
    BandSetMorph cut;
    const std::vector<EQBand> lowPass{EQBand{EQFilterType::LowPass, 2000.0f, 0.0f, 0.7f, true}};
    cut.update(1, lowPass, 0xFFFFFFFFu, grid, motionAt(0.0));
    ASSERT_TRUE(cut.update(2, std::vector<EQBand>{}, 0xFFFFFFFFu, grid, motionAt(1.0)));
    ASSERT_EQ(cut.transitions.size(), 1u);
    EXPECT_EQ(cut.transitions[0].cachedResponseDb.size(), grid.size());
    ASSERT_EQ(cut.extraCurveDb.size(), grid.size());
    EXPECT_LT(cut.extraCurveDb.back(), -10.0f);  // still fully present at progress 0

    // A key change in the same frame as a grid change switches without animation.
    std::vector<float> resized = grid;
    resized.pop_back();
    EXPECT_FALSE(cut.update(3, lowPass, 0xFFFFFFFFu, resized, motionAt(1.05)));
}

}  // namespace
}  // namespace zemb
