#include "autoeq/band_set_evaluation.hpp"
#include "autoeq/ringing_metrics.hpp"
#include "autoeq/ringing_repair.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace zemb {
namespace {

constexpr std::array<double, 3> kRates = {44100.0, 48000.0, 96000.0};
constexpr double kInfinity = std::numeric_limits<double>::infinity();

const EQBand kRinging{EQFilterType::Peaking, 60.0f, -15.0f, 12.0f, true};
const EQBand kGentle{EQFilterType::Peaking, 2000.0f, 3.0f, 1.0f, true};

TEST(RingingMetrics, InactiveBandsMeasureNothing) {
    const std::vector<EQBand> inactive = {{EQFilterType::Peaking, 1000.0f, 0.0f, 4.0f, true},
                                          {EQFilterType::Peaking, 1000.0f, 9.0f, 4.0f, false},
                                          {EQFilterType::Peaking, 1000.0f, 9.0f, 0.0f, true}};
    const RingingMetrics m = measureRingingAtRates(inactive, kRates);
    EXPECT_EQ(m.groupDelayMs, 0.0);
    EXPECT_EQ(m.decayMs, 0.0);
    EXPECT_EQ(m.tailDb, 0.0);
    EXPECT_EQ(m.bumpDb, 0.0);
    EXPECT_TRUE(passesRingCheck(m, 0.5));
    EXPECT_TRUE(withinRingLimits(m, 0.5));
    EXPECT_TRUE(isBandActive({EQFilterType::Notch, 1000.0f, 0.0f, 4.0f, true}, 48000.0));
    EXPECT_FALSE(isBandActive(kGentle, 0.0));
}

TEST(RingingMetrics, ThresholdRules) {
    for (double bad : {0.0, -1.0, std::nan("")}) {
        EXPECT_FALSE(withinRingLimits(RingingMetrics{}, bad));
        EXPECT_FALSE(passesRingCheck(RingingMetrics{}, bad));
    }
    EXPECT_TRUE(withinRingLimits({1.6, 32.0, -50.0, 4.0}, 1.6));
    EXPECT_FALSE(withinRingLimits({1.7, 32.0, -50.0, 4.0}, 1.6));
    EXPECT_FALSE(withinRingLimits({1.0, 33.0, -50.0, 4.0}, 1.6));
    EXPECT_FALSE(withinRingLimits({1.0, 30.0, -50.0, 4.1}, 1.6));
    EXPECT_TRUE(passesRingCheck({1.0, 30.0, -3.0, 1.0}, 1.6));
    EXPECT_FALSE(passesRingCheck({1.0, 30.0, -2.9, 1.0}, 1.6));
    EXPECT_FALSE(passesRingCheck({1.0, kInfinity, -50.0, 1.0}, 1.6));
}

TEST(RingingMetrics, SingleMeasures) {
    EXPECT_NEAR(ringAnalysisGrid(44100.0).back(), 20000.0f, 0.05f);
    EXPECT_EQ(ringAnalysisGrid(44100.0).size(), 2048u);
    EXPECT_TRUE(ringAnalysisGrid(40.0).empty());
    const RingingMetrics slow = measureRingingAtRates(std::vector<EQBand>{kGentle}, std::vector<double>{40.0});
    EXPECT_EQ(slow.groupDelayMs, kInfinity);

    // A pole on the unit circle never decays.
    EXPECT_EQ(poleDecayMs({1.0, 0.0, 0.0, 0.0, 1.0}, 48000.0), kInfinity);
    EXPECT_GT(poleDecayMs(designBandBiquad(kRinging, 48000.0), 48000.0), 32.0);

    std::vector<float> grid(64);
    for (std::size_t i = 0; i < grid.size(); ++i) {
        grid[i] = 100.0f * std::pow(1.01f, static_cast<float>(i));
    }
    EXPECT_EQ(maxThirdOctaveBump(std::vector<double>(grid.size(), 3.0), grid), 0.0);
    std::vector<double> spike(grid.size(), 0.0);
    spike[32] = 6.0;
    EXPECT_GT(maxThirdOctaveBump(spike, grid), 5.5);

    // A phase jump of just over pi between neighbours is unwrapped by one turn,
    // so a pure delay of d samples shows up as d samples of group delay.
    const double rate = 48000.0;
    const std::vector<float> g = {1000.0f, 13000.0f, 25000.0f};
    std::vector<double> phases;
    for (float f : g) {
        phases.push_back(-2.0 * std::numbers::pi * f / rate * 2.1);
    }
    EXPECT_NEAR(maxGroupDelayMs(phases, g, rate), 2.1 * 1000.0 / rate, 1e-9);
}

TEST(RingingMetrics, NarrowDeepBandFailsGentleBandPasses) {
    const RingingMetrics bad = measureRingingAtRates(std::vector<EQBand>{kRinging}, kRates);
    EXPECT_FALSE(passesRingCheck(bad, 1.6));
    const RingingMetrics good = measureRingingAtRates(std::vector<EQBand>{kGentle}, kRates);
    EXPECT_TRUE(passesRingCheck(good, 1.6));
    const auto grid = logFrequencyGrid(20.0f, 20000.0f, 512);
    EXPECT_FALSE(withinRingLimits(measurePhaseAtRates(std::vector<EQBand>{kRinging}, grid, kRates), 1.6));
    EXPECT_TRUE(withinRingLimits(measurePhaseAtRates(std::vector<EQBand>{kGentle}, grid, kRates), 1.6));
}

TEST(RingingRepair, WithoutNoRingOnlyScores) {
    const auto grid = logFrequencyGrid(20.0f, 20000.0f, 128);
    const TrigGrid trig = makeTrigGrid(grid, 48000.0);
    std::vector<EQBand> bands = {kRinging};
    const std::vector<float> correction(grid.size(), 0.0f);
    AutoEQSettings s;
    float score = 0.0f;
    EXPECT_TRUE(repairRinging(correction, grid, trig, bands, s, true, score));
    EXPECT_EQ(bands[0].q, kRinging.q);
    EXPECT_FLOAT_EQ(score, bandSetScore(correction, grid, trig, bands, s));
}

TEST(RingingRepair, RepairedSetPassesAtItsTolerance) {
    const auto grid = logFrequencyGrid(20.0f, 20000.0f, 128);
    const TrigGrid trig = makeTrigGrid(grid, 48000.0);
    const std::vector<float> correction = bandsResponseDb(std::vector<EQBand>{kRinging}, grid, 48000.0);
    AutoEQSettings s;
    s.noRing = true;
    for (bool perBand : {true, false}) {
        std::vector<EQBand> bands = {kRinging, kGentle};
        float score = 0.0f;
        const bool ok = repairRinging(correction, grid, trig, bands, s, perBand, score);
        EXPECT_TRUE(ok);
        AutoEQSettings strict = s;
        strict.ringThreshold = 0.95f * s.ringThreshold;
        EXPECT_TRUE(evaluateBandSet(correction, grid, trig, bands, strict, false).ringingOk);
        if (perBand && !bands.empty()) {
            EXPECT_TRUE(evaluateBandSet(correction, grid, trig, bands, strict, true).ringingOk);
        }
    }
    // A band that passes alone is left as it is.
    EQBand gentle = kGentle;
    tameBandRinging(gentle, grid, kRates, 1.52, 0.5);
    EXPECT_EQ(gentle.q, kGentle.q);
    EXPECT_EQ(gentle.gainDb, kGentle.gainDb);
    // A failing band is widened (or softened) until it passes alone.
    EQBand ringing = kRinging;
    tameBandRinging(ringing, grid, kRates, 1.52, 0.2);
    EXPECT_LT(ringing.q, kRinging.q);
    EXPECT_TRUE(bandPassesPhaseCheck(ringing, grid, kRates, 1.52));
}

TEST(RingingRepair, NoFactorPassesLeavesAllGainsZero) {
    const auto grid = logFrequencyGrid(20.0f, 20000.0f, 64);
    const TrigGrid trig = makeTrigGrid(grid, 48000.0);
    AutoEQSettings s;
    s.noRing = true;
    s.ringThreshold = std::numeric_limits<float>::quiet_NaN();  // nothing can pass this
    std::vector<EQBand> bands = {kGentle};
    const std::vector<float> correction(grid.size(), 0.0f);
    scaleGainsUntilRingFree(correction, grid, trig, bands, s, false);
    EXPECT_EQ(bands[0].gainDb, 0.0f);
    dropRingingBands(correction, grid, trig, bands, s);
    EXPECT_TRUE(bands.empty());
}

}  // namespace
}  // namespace zemb
