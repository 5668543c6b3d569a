#include "autoeq/band_limits.hpp"
#include "autoeq/curve_math.hpp"
#include "autoeq/shelf_bounds.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace zemb {
namespace {

AutoEQSettings withinLimits() {
    AutoEQSettings s;
    s.setPrecise(false);
    return s;
}

TEST(BandLimits, GainByRegime) {
    AutoEQSettings s = withinLimits();
    s.maxGainDb = 6.0f;
    s.maxPreampDb = 3.0f;
    s.allowTrebleBoost = false;
    s.trebleBoostLimitDb = 1.5f;
    struct Row {
        float gain;
        float freq;
        float expected;
    };
    for (const Row row : {Row{5.0f, 1000.0f, 3.0f}, Row{5.0f, 10000.0f, 1.5f}, Row{-20.0f, 1000.0f, -12.0f},
                          Row{-20.0f, 10000.0f, -12.0f}, Row{0.0f, 1000.0f, 0.0f}}) {
        EXPECT_EQ(limitBandGain(row.gain, row.freq, s), row.expected) << row.gain << " at " << row.freq;
    }
    AutoEQSettings precise;
    precise.setPrecise(true);
    EXPECT_EQ(limitBandGain(25.0f, 1000.0f, precise), 18.0f);
    EXPECT_EQ(limitBandGain(-25.0f, 1000.0f, precise), -18.0f);
    precise.preciseGainLimitDb = -4.0f;  // acts as 0
    EXPECT_EQ(limitBandGain(3.0f, 1000.0f, precise), 0.0f);
    EXPECT_EQ(limitBandGain(-3.0f, 1000.0f, precise), 0.0f);
}

TEST(BandLimits, QAndBandByType) {
    AutoEQSettings s = withinLimits();
    s.minQ = 0.5f;
    s.maxQ = 6.0f;
    EXPECT_EQ(limitQ(0.1f, s), 0.5f);
    EXPECT_EQ(limitQ(9.0f, s), 6.0f);
    AutoEQSettings precise;
    precise.setPrecise(true);
    EXPECT_EQ(limitQ(9.0f, precise), 9.0f);

    struct Row {
        EQBand band;
        float minHz;
        float expectedHz;
        float expectedQ;
    };
    const Row rows[] = {
        {{EQFilterType::LowShelf, 3000.0f, 0.0f, 0.1f, true}, 20.0f, 1000.0f, 0.2f},
        {{EQFilterType::HighShelf, 500.0f, 0.0f, 20.0f, true}, 20.0f, 1000.0f, 12.0f},
        {{EQFilterType::LowShelf, 3000.0f, 0.0f, 0.7f, true}, 2000.0f, 2000.0f, 0.7f},
        {{EQFilterType::Peaking, 5.0f, 0.0f, 11.0f, true}, 20.0f, 20.0f, 6.0f},
        {{EQFilterType::Peaking, 30000.0f, 0.0f, 1.0f, true}, 20.0f, 17000.0f, 1.0f},
    };
    for (const Row& row : rows) {
        AutoEQSettings r = s;
        r.minFreqHz = row.minHz;
        EQBand b = row.band;
        limitBand(b, r);
        EXPECT_EQ(b.freqHz, row.expectedHz);
        EXPECT_EQ(b.q, row.expectedQ);
    }
}

TEST(BandLimits, PeakQFromLobeWidth) {
    const auto f = logFrequencyGrid(20.0f, 20000.0f, 1000);
    auto lobe = [&](double octavesWide) {
        std::vector<float> v(f.size());
        for (std::size_t i = 0; i < f.size(); ++i) {
            const double d = std::fabs(std::log2(f[i] / 1000.0));
            v[i] = d < octavesWide / 2 ? static_cast<float>(6.0 * (1.0 - 0.99 * d / (octavesWide / 2.0) * 0.5 * 2.0))
                                       : 0.0f;
        }
        return v;
    };
    const std::size_t centre = static_cast<std::size_t>(std::lower_bound(f.begin(), f.end(), 1000.0f) - f.begin());
    EXPECT_EQ(estimatePeakQ(std::vector<float>(f.size(), 0.0005f), f, centre), 1.0f);
    EXPECT_EQ(estimatePeakQ(std::vector<float>(f.size(), 3.0f), f, centre), 0.25f);  // 10 octaves
    EXPECT_NEAR(estimatePeakQ(lobe(2.0), f, centre), 1.0f, 0.05f);                   // half height one octave wide
    EXPECT_EQ(estimatePeakQ(lobe(0.1), f, centre), 8.0f);
}

TEST(BandLimits, CorrectionSmoothingTouchesOnlyNarrowBoosts) {
    const auto f = logFrequencyGrid(20.0f, 20000.0f, 400);
    std::vector<float> c(f.size(), -2.0f);
    for (std::size_t i = 200; i < 203; ++i) {
        c[i] = 8.0f;  // a very narrow boost
    }
    const auto smoothed = smoothCorrection(c, f, 0.15f);
    EXPECT_LT(smoothed[201], 4.0f);
    EXPECT_EQ(smoothed[100], -2.0f);  // cuts untouched
    EXPECT_EQ(smoothCorrection(c, f, 0.0f), c);
    const std::vector<float> cutsOnly(f.size(), -3.0f);
    EXPECT_EQ(smoothCorrection(cutsOnly, f, 0.5f), cutsOnly);
    // A broad boost stays.
    std::vector<float> broad(f.size(), 0.0f);
    for (std::size_t i = 0; i < f.size(); ++i) {
        broad[i] = static_cast<float>(4.0 * std::exp(-std::pow(std::log2(f[i] / 1000.0), 2)));
    }
    EXPECT_EQ(smoothCorrection(broad, f, 0.15f), broad);
}

TEST(ShelfBounds, EdgeLevelBoundsTheLowShelf) {
    // +4 dB below 20 Hz, falling to 0 dB inside the range.
    const std::vector<float> grid = {10.0f, 12.0f, 15.0f, 20.0f, 25.0f, 40.0f, 100.0f};
    const std::vector<float> curve = {4.0f, 4.0f, 4.0f, 2.0f, 0.5f, 0.0f, 0.0f};
    AutoEQSettings s;
    s.minFreqHz = 20.0f;
    s.maxFreqHz = 100.0f;
    const ShelfBounds b = computeShelfBounds(curve, grid, s, {}, true);
    EXPECT_TRUE(b.low.present);
    EXPECT_FLOAT_EQ(b.low.maxBoostDb, 2.0f);
    EXPECT_EQ(b.low.maxCutDb, 0.0f);
    EXPECT_FALSE(b.high.present);  // the grid ends exactly at maxFreqHz
    EXPECT_EQ(clampShelfGain(5.0f, EQFilterType::LowShelf, b), 2.0f);
    EXPECT_EQ(clampShelfGain(5.0f, EQFilterType::Peaking, b), 5.0f);
    EXPECT_EQ(clampShelfGain(5.0f, EQFilterType::HighShelf, b), 5.0f);
    // Without the edge level the cap applies in its place.
    EXPECT_FLOAT_EQ(computeShelfBounds(curve, grid, s, {}, false).low.maxBoostDb, 4.0f);
    // A peaking band near the edge raises the allowance.
    const std::vector<EQBand> near = {{EQFilterType::Peaking, 22.0f, 3.0f, 1.0f, false}};
    EXPECT_FLOAT_EQ(computeShelfBounds(curve, grid, s, near, true).low.maxBoostDb, 3.0f);
}

TEST(ShelfBounds, MixedRegionGivesNoRoom) {
    const std::vector<float> grid = {10.0f, 12.0f, 15.0f, 20.0f, 100.0f};
    AutoEQSettings s;
    s.minFreqHz = 20.0f;
    s.maxFreqHz = 100.0f;
    for (const float dip : {-0.03f, -0.02f}) {
        const std::vector<float> curve = {4.0f, dip, 4.0f, 4.0f, 0.0f};
        const float bound = computeShelfBounds(curve, grid, s, {}, true).low.maxBoostDb;
        if (dip < -0.025f) {
            EXPECT_EQ(bound, 0.0f);
        } else {
            EXPECT_GT(bound, 0.0f);
        }
    }
}

TEST(ShelfBounds, ShelvesWithinBounds) {
    const std::vector<float> grid = {10.0f, 12.0f, 15.0f, 20.0f, 25.0f, 40.0f, 100.0f};
    const std::vector<float> curve = {4.0f, 4.0f, 4.0f, 2.0f, 0.5f, 0.0f, 0.0f};
    AutoEQSettings s;
    s.minFreqHz = 20.0f;
    s.maxFreqHz = 100.0f;
    const std::vector<EQBand> peaks = {{EQFilterType::Peaking, 50.0f, 9.0f, 1.0f, true}};
    EXPECT_TRUE(shelvesWithinBounds(curve, grid, peaks, {}, s));
    const std::vector<EQBand> tooMuch = {{EQFilterType::LowShelf, 30.0f, 2.002f, 0.7f, true}};
    EXPECT_FALSE(shelvesWithinBounds(curve, grid, tooMuch, {}, s));
    const std::vector<EQBand> fine = {{EQFilterType::LowShelf, 30.0f, 2.0f, 0.7f, true}};
    EXPECT_TRUE(shelvesWithinBounds(curve, grid, fine, {}, s));
}

}  // namespace
}  // namespace zemb
