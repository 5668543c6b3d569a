/*
 * Checks the chain that turns a correction curve into EQ bands: starting points, scoring of a band
 * set, the choice between candidate sets, and the refinement that adjusts bands in place. Many
 * cases use short hand-made grids so that the expected values can be worked out on paper. The
 * selection tests share a fixture whose measurement one known band corrects exactly, so the better
 * candidate is known in advance. Two refinement tests build their correction from known bands for
 * the same reason.
 */
#include "autoeq/band_refinement.hpp"
#include "autoeq/band_seeding.hpp"
#include "autoeq/band_set_evaluation.hpp"
#include "autoeq/fit_metrics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace zemb {
namespace {

// A grid point exactly at belowHz takes the upper value, because the comparison is strict.
std::vector<float> stepCurve(const std::vector<float>& grid, float belowHz, float below, float above) {
    std::vector<float> v(grid.size());
    for (std::size_t i = 0; i < grid.size(); ++i) {
        v[i] = grid[i] < belowHz ? below : above;
    }
    return v;
}

TEST(InitialShelves, LowTiltGetsAShelfAt105Hz) {
    const auto grid = logFrequencyGrid(20.0f, 20000.0f, 256);
    AutoEQSettings s;
    std::vector<EQBand> bands;
    // The curve is 2 dB wherever the bass is averaged and 0 dB at the top, so the shelf's gain is
    // 2 dB and no high shelf joins it.
    addInitialShelves(bands, stepCurve(grid, 180.0f, 2.0f, 0.0f), grid, s);
    ASSERT_EQ(bands.size(), 1u);
    EXPECT_EQ(bands[0].type, EQFilterType::LowShelf);
    EXPECT_EQ(bands[0].freqHz, 105.0f);
    EXPECT_NEAR(bands[0].gainDb, 2.0f, 1e-5f);
    EXPECT_EQ(bands[0].q, 0.70710677f);
}

// Four separate reasons to add nothing: too few bands allowed, shelves switched off, a list
// already at its limit, and a step of only 0.15 dB. The settings are reset between cases so that
// each reason acts alone.
TEST(InitialShelves, WhenNoShelfIsAdded) {
    const auto grid = logFrequencyGrid(20.0f, 20000.0f, 256);
    const auto curve = stepCurve(grid, 180.0f, 2.0f, 0.0f);
    AutoEQSettings s;
    s.bands = 2;
    std::vector<EQBand> bands;
    addInitialShelves(bands, curve, grid, s);
    EXPECT_TRUE(bands.empty());
    s = AutoEQSettings{};
    s.allowShelves = false;
    addInitialShelves(bands, curve, grid, s);
    EXPECT_TRUE(bands.empty());
    s = AutoEQSettings{};
    s.bands = 3;
    bands.assign(3, EQBand{});
    addInitialShelves(bands, curve, grid, s);
    EXPECT_EQ(bands.size(), 3u);
    bands.clear();
    addInitialShelves(bands, stepCurve(grid, 8000.0f, 0.0f, -0.15f), grid, AutoEQSettings{});
    EXPECT_TRUE(bands.empty());
}

TEST(InitialShelves, HighShelfAt8kHzIsNotTrebleCapped) {
    const auto grid = logFrequencyGrid(20.0f, 20000.0f, 256);
    AutoEQSettings s;
    // setPrecise(false) turns on enforceLimits, which is off by default. The 3 dB asked for is
    // above the default trebleBoostLimitDb of 1.5 and below both 6 dB ceilings, so a gain of 3
    // shows that the treble cap was not applied.
    s.setPrecise(false);
    s.allowTrebleBoost = false;
    s.maxPreampDb = 6.0f;
    std::vector<EQBand> bands;
    addInitialShelves(bands, stepCurve(grid, 8000.0f, 0.0f, 3.0f), grid, s);
    ASSERT_EQ(bands.size(), 1u);
    EXPECT_EQ(bands[0].type, EQFilterType::HighShelf);
    EXPECT_EQ(bands[0].freqHz, 8000.0f);
    EXPECT_NEAR(bands[0].gainDb, 3.0f, 1e-5f);
    // With the range starting at 200 Hz the low shelf's corner moves there.
    AutoEQSettings high;
    high.minFreqHz = 200.0f;
    // The 5 dB at 100 Hz lies below minFreqHz and must not leak into the mean; averaged with the 1
    // dB at 200 Hz it would give about 3 dB.
    const std::vector<float> coarse = {100.0f, 200.0f, 1000.0f};
    std::vector<EQBand> low;
    addInitialShelves(low, std::vector<float>{5.0f, 1.0f, 0.0f}, coarse, high);
    ASSERT_EQ(low.size(), 1u);
    EXPECT_EQ(low[0].freqHz, 200.0f);
    EXPECT_EQ(low[0].gainDb, 1.0f);  // only the point at 200 Hz is averaged
}

TEST(InitialShelves, LogInterpolateAndWeightedMean) {
    // Halfway on a log scale is the geometric mean: sqrt(20 * 17000) is about 583.1.
    EXPECT_NEAR(logInterpolate(20.0f, 17000.0f, 0.5f), 583.1f, 0.1f);
    // A lower end of 0 has no logarithm; the result of 1 shows that it is raised to 1 first.
    EXPECT_EQ(logInterpolate(0.0f, 10.0f, 0.0f), 1.0f);
    // An upper end below the lower one is replaced by the lower end plus 1, so position 1 gives
    // 101 and not 50.
    EXPECT_NEAR(logInterpolate(100.0f, 50.0f, 1.0f), 101.0f, 1e-4f);
    const std::vector<float> f = {500.0f, 4000.0f};
    const std::vector<float> v = {1.0f, 4.0f};
    // The 4 kHz point has half weight, so the mean is (1 + 2) / 1.5 = 2.
    EXPECT_FLOAT_EQ(weightedMeanOverBand(v, f, 0.0f, 5000.0f), (1.0f + 4.0f * 0.5f) / 1.5f);
    // A reversed band contains no points, and the mean is then 0 instead of a division by zero.
    EXPECT_EQ(weightedMeanOverBand(v, f, 5000.0f, 100.0f), 0.0f);
}

// The result is a grid index, with -1 for no candidate. A flat residual gives -1, and so does a
// two-point curve, because both of its points are ends.
TEST(PeakPicking, LargestWeightedResidual) {
    const std::vector<float> grid = {100.0f, 2000.0f, 10000.0f, 12000.0f};
    AutoEQSettings s;
    s.allowTrebleBoost = false;
    s.trebleBoostLimitDb = 1.5f;
    // +6 dB at 10 kHz counts only 1.5 / 10^0.08; the -3 dB cut at 2 kHz wins; the ends never count.
    EXPECT_EQ(findLargestWeightedResidual(std::vector<float>{50.0f, -3.0f, 6.0f, 50.0f}, grid, s), 1);
    EXPECT_EQ(findLargestWeightedResidual(std::vector<float>{50.0f, -0.5f, -6.0f, 50.0f}, grid, s), 2);
    EXPECT_EQ(findLargestWeightedResidual(std::vector<float>{0.0f, 0.0f, 0.0f, 0.0f}, grid, s), -1);
    EXPECT_EQ(findLargestWeightedResidual(std::vector<float>{1.0f, 1.0f}, grid, s), -1);
    // Only the sign differs between the next two calls: a boost of 0.7 dB is small enough to skip,
    // while a cut of the same size is still picked.
    s.skipSmallBoosts = true;
    EXPECT_EQ(findLargestWeightedResidual(std::vector<float>{0.0f, 0.7f, 0.0f, 0.0f}, grid, s), -1);
    EXPECT_EQ(findLargestWeightedResidual(std::vector<float>{0.0f, -0.7f, 0.0f, 0.0f}, grid, s), 1);
}

TEST(PeakPicking, LogSpacedSeed) {
    const auto grid = logFrequencyGrid(20.0f, 20000.0f, 256);
    AutoEQSettings s;
    std::vector<float> tilted(grid.size());
    for (std::size_t i = 0; i < grid.size(); ++i) {
        // 3 dB below 180 Hz and -3 dB above 8 kHz make both shelves appear, which leaves eight of
        // the ten default bands as peaks.
        tilted[i] = grid[i] < 180.0f ? 3.0f : (grid[i] > 8000.0f ? -3.0f : 0.0f);
    }
    const auto seed = seedLogSpacedBands(tilted, grid, s);
    ASSERT_EQ(seed.size(), 10u);
    EXPECT_EQ(seed[0].type, EQFilterType::LowShelf);
    EXPECT_EQ(seed[1].type, EQFilterType::HighShelf);
    // The eight peaks span 20 Hz to 17 kHz in seven equal ratios, each 850^(1/7) or about 2.62.
    EXPECT_NEAR(seed[2].freqHz, 20.0f, 1e-3f);
    EXPECT_NEAR(seed[9].freqHz, 17000.0f, 0.1f);
    for (std::size_t i = 3; i < 10; ++i) {
        EXPECT_NEAR(seed[i].freqHz / seed[i - 1].freqHz, seed[3].freqHz / seed[2].freqHz, 1e-4f);
        EXPECT_EQ(seed[i].q, 1.3f);
        EXPECT_EQ(seed[i].gainDb, 0.0f);
    }
    // A single band gets no shelf, despite the tilt, and has no spacing to follow, so it goes to
    // the middle of the log range, about 583 Hz.
    s.bands = 1;
    const auto single = seedLogSpacedBands(tilted, grid, s);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_NEAR(single[0].freqHz, logInterpolate(20.0f, 17000.0f, 0.5f), 1e-3f);
    s = AutoEQSettings{};
    s.setPrecise(false);
    // With the limits on, the usual peak Q of 1.3 is above maxQ and comes out as 1.
    s.maxQ = 1.0f;
    s.minQ = 0.5f;
    EXPECT_EQ(seedLogSpacedBands(tilted, grid, s).back().q, 1.0f);
}

// Having no input and having no point in range are different answers. Empty curves give kNoScore,
// while points that all lie below the 20 Hz minimum give a score of 0.
TEST(FitMetrics, EmptyAndOutOfRangeInputs) {
    AutoEQSettings s;
    const FitMetrics none = evaluateFit({}, {}, {}, {}, s);
    EXPECT_EQ(none.score, kNoScore);
    EXPECT_EQ(none.rmsDb, kNoScore);
    EXPECT_EQ(none.bassRmsDb, 0.0f);
    const std::vector<float> grid = {5.0f, 10.0f};
    const std::vector<float> m = {1.0f, 2.0f};
    const std::vector<float> t = {0.0f, 0.0f};
    const FitMetrics outside = evaluateFit(m, t, grid, {}, s);
    EXPECT_EQ(outside.score, 0.0f);
    EXPECT_EQ(outside.maxAbsDb, 0.0f);
    EXPECT_EQ(outside.trebleRmsDb, 0.0f);
}

TEST(FitMetrics, MeasuresOfAResidual) {
    const std::vector<float> grid = {100.0f, 1000.0f, 9000.0f};
    const std::vector<float> measurement = {-1.0f, 2.0f, 0.0f};
    const std::vector<float> target = {0.0f, 0.0f, 3.0f};
    AutoEQSettings s;
    // With no bands the errors have sizes 1, 2 and 3 dB. The bass figure comes from the 100 Hz
    // point alone and the treble figure from 9 kHz alone. The overall RMS is unweighted, sqrt(14 /
    // 3) or about 2.16, but the weighted peak is the 2 dB at 1 kHz, because the 3 dB at 9 kHz
    // counts for less.
    const FitMetrics m = evaluateFit(measurement, target, grid, {}, s);
    EXPECT_FLOAT_EQ(m.maxAbsDb, 3.0f);
    EXPECT_FLOAT_EQ(m.rmsDb, std::sqrt((1.0f + 4.0f + 9.0f) / 3.0f));
    EXPECT_FLOAT_EQ(m.bassRmsDb, 1.0f);
    EXPECT_FLOAT_EQ(m.trebleRmsDb, 3.0f);
    EXPECT_FLOAT_EQ(m.peakWeightedDb, 2.0f);
}

// Candidates on a two-point grid where the residual is controlled directly
// through the measurement: each candidate is a band set, the measurement fixed.
class SelectionFixture : public ::testing::Test {
protected:
    // Declaration order matters: target and measurement are initialised from grid, so grid has to
    // stay first.
    std::vector<float> grid = logFrequencyGrid(100.0f, 10000.0f, 64);
    std::vector<float> target = std::vector<float>(grid.size(), 0.0f);
    // The negated response of a +4 dB, Q 1 peak at 1 kHz. Against the flat target, adding that
    // same band cancels the error, so it is the best possible answer in the tests below.
    std::vector<float> measurement = [this] {
        std::vector<float> m(grid.size());
        for (std::size_t i = 0; i < grid.size(); ++i) {
            m[i] = -bandsResponseDb(std::vector<EQBand>{{EQFilterType::Peaking, 1000.0f, 4.0f, 1.0f, true}},
                                    std::vector<float>{grid[i]}, 48000.0)[0];
        }
        return m;
    }();
    AutoEQSettings settings = [] {
        AutoEQSettings s;
        s.allowShelves = false;
        return s;
    }();
};

TEST_F(SelectionFixture, OutsideIncumbentModeEmptyFirstCandidateMeansNoChecks) {
    // The empty set in first place offers nothing to compare against, so the one real candidate is
    // taken. The call also leaves the caller's list empty, so candidates needed afterwards must be
    // copied beforehand.
    std::vector<BandSet> list = {{}, {{EQFilterType::Peaking, 3000.0f, 1.0f, 1.0f, true}}};
    const BandSet best = selectBestBandSet(measurement, target, grid, settings, list, false);
    ASSERT_EQ(best.size(), 1u);
    EXPECT_EQ(best[0].freqHz, 3000.0f);
    EXPECT_TRUE(list.empty());
}

TEST_F(SelectionFixture, EqualScoresKeepTheEarlierCandidate) {
    const BandSet a = {{EQFilterType::Peaking, 1000.0f, 3.0f, 1.0f, true}};
    BandSet same = a;  // a disabled band changes nothing: an equal score
    same.push_back({EQFilterType::Peaking, 3000.0f, 9.0f, 1.0f, false});
    // Both real candidates score the same, and an equal score does not displace the earlier one.
    // The size of the result tells them apart: one band for a, two for same.
    std::vector<BandSet> list = {{}, a, same};
    const BandSet best = selectBestBandSet(measurement, target, grid, settings, list, false);
    ASSERT_EQ(best.size(), 1u);
    EXPECT_EQ(best[0].gainDb, 3.0f);
}

TEST_F(SelectionFixture, BetterScoreWinsButNotAtTheCostOfAWorsePeak) {
    const BandSet exact = {{EQFilterType::Peaking, 1000.0f, 4.0f, 1.0f, true}};
    const BandSet partial = {{EQFilterType::Peaking, 1000.0f, 2.0f, 1.0f, true}};
    // The exact set leaves no error, while the partial one leaves about 2 dB at 1 kHz. It wins
    // from second place here, and the next call shows that it also holds first place when the last
    // argument is true.
    std::vector<BandSet> list = {partial, exact};
    EXPECT_EQ(selectBestBandSet(measurement, target, grid, settings, list, false)[0].gainDb, 4.0f);
    // Candidate 0 exact: a worse later one never wins.
    list = {exact, partial};
    EXPECT_EQ(selectBestBandSet(measurement, target, grid, settings, list, true)[0].gainDb, 4.0f);
}

// Against the first set, a set may not be worse in the bass or the treble by more than 0.025 dB,
// however much better it scores.
TEST_F(SelectionFixture, BassGuardHoldsEvenAFarBetterSet) {
    const BandSet exact = {{EQFilterType::Peaking, 1000.0f, 4.0f, 1.0f, true}};
    // The exact set cancels the measurement, so whatever is added here is the whole remaining
    // error: an extra at 120 Hz spoils mainly the bass, one at 6 kHz mainly the treble.
    auto with = [&](EQBand extra) {
        BandSet set = exact;
        set.push_back(extra);
        return set;
    };
    struct Case {
        const char* name;
        BandSet first;
        BandSet later;
        bool laterWins;
    };
    // In the first row the later set cures a 2 dB error at 1 kHz; in the second it trades 0.6 dB
    // at 6 kHz for 0.2 dB at 120 Hz. Both are refused because of the bass.
    const std::vector<Case> cases = {
        {"first set far worse", {{EQFilterType::Peaking, 1000.0f, 2.0f, 1.0f, true}},
         with({EQFilterType::Peaking, 120.0f, -0.3f, 2.0f, true}), false},
        {"scores close", with({EQFilterType::Peaking, 6000.0f, 0.6f, 2.0f, true}),
         with({EQFilterType::Peaking, 120.0f, -0.2f, 2.0f, true}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FitMetrics first = evaluateFit(measurement, target, grid, c.first, settings);
        const FitMetrics later = evaluateFit(measurement, target, grid, c.later, settings);
        // These two assertions confirm the premise: the later set scores better and breaks the
        // bass margin. If either stopped holding, the first set could win for another reason and
        // the row would prove nothing about the guard.
        ASSERT_LT(later.score, first.score);
        ASSERT_GT(later.bassRmsDb, first.bassRmsDb + 0.025f);
        std::vector<BandSet> list = {c.first, c.later};
        const BandSet best = selectBestBandSet(measurement, target, grid, settings, list, true);
        const BandSet& winner = c.laterWins ? c.later : c.first;
        ASSERT_EQ(best.size(), winner.size());
        // In the second row both sets have two bands, so the size cannot name the winner; the last
        // band differs in both rows and can.
        EXPECT_EQ(best.back().freqHz, winner.back().freqHz);
        EXPECT_EQ(best.back().gainDb, winner.back().gainDb);
    }
}

TEST_F(SelectionFixture, NoRingDropsWeakBandsAndRefusesRingingSets) {
    settings.noRing = true;
    // The narrow cut, 15 dB deep with a Q of 12, disqualifies this set although its 1 kHz band is
    // the exact answer.
    const BandSet ringing = {{EQFilterType::Peaking, 1000.0f, 4.0f, 1.0f, true},
                             {EQFilterType::Peaking, 60.0f, -15.0f, 12.0f, true}};
    const BandSet withWeak = {{EQFilterType::Peaking, 1000.0f, 3.0f, 1.0f, true},
                              {EQFilterType::Peaking, 5000.0f, 0.04f, 1.0f, true}};
    std::vector<BandSet> list = {ringing, withWeak};
    const BandSet best = selectBestBandSet(measurement, target, grid, settings, list, false);
    // One band left shows that the 0.04 dB one was removed, and the 3 dB gain identifies the
    // second set as the winner.
    ASSERT_EQ(best.size(), 1u);
    EXPECT_EQ(best[0].gainDb, 3.0f);
}

TEST(PeakWeightedError, LargestWeightedDifference) {
    const std::vector<float> grid = {100.0f, 4000.0f, 30000.0f};
    const std::vector<float> correction = {1.0f, 3.0f, 9.0f};
    AutoEQSettings s;
    s.allowShelves = false;
    // With no bands the correction itself is the error. The 3 dB at 4 kHz has half weight and
    // gives 1.5, while the 9 dB at 30 kHz lies above maxFreqHz and does not count. A third
    // argument of 1 limits the search to the first point, which gives 1.
    const TrigGrid trig = makeTrigGrid(grid, 48000.0);
    EXPECT_FLOAT_EQ(peakWeightedErrorDb(correction, grid, 3, trig, {}, s), 1.5f);
    EXPECT_FLOAT_EQ(peakWeightedErrorDb(correction, grid, 1, trig, {}, s), 1.0f);
}

TEST(RefinementMeasures, WeightedMeans) {
    const std::vector<float> grid = {500.0f, 1000.0f, 4000.0f};
    const std::vector<float> v = {1.0f, 2.0f, 2.0f};
    // The weights are 1, 1 and 0.5, so the weighted squares 1 + 4 + 2 are divided by 2.5, giving
    // 2.8. The next range holds no points and gives 0.
    EXPECT_FLOAT_EQ(weightedMeanSquare(v, grid, 0.0f, 20000.0f), (1.0f + 4.0f + 2.0f) / 2.5f);
    EXPECT_EQ(weightedMeanSquare(v, grid, 5000.0f, 20000.0f), 0.0f);
    const std::vector<float> zero(3, 0.0f);
    // Only the 500 Hz point lies below 900 Hz, so the result is its squared difference, 1.
    EXPECT_FLOAT_EQ(weightedMeanSquareDifference(v, zero, grid, 0.0f, 900.0f), 1.0f);
    AutoEQSettings s;
    s.minFreqHz = 0.0f;
    s.maxFreqHz = 20000.0f;
    // Swapping a band response of 1 for 0 in a total of 1 leaves the correction's full error.
    const std::vector<float> ones(3, 1.0f);
    EXPECT_FLOAT_EQ(weightedMeanSquareResidual(v, ones, ones, zero, grid, s), weightedMeanSquare(v, grid, 0, 20000));
}

TEST(Refinement, ImprovesAnOffBandAndKeepsAnOptimalOne) {
    const auto grid = logFrequencyGrid(20.0f, 20000.0f, 128);
    const TrigGrid trig = makeTrigGrid(grid, 48000.0);
    const EQBand truth{EQFilterType::Peaking, 1000.0f, 4.0f, 2.0f, true};
    const auto correction = bandsResponseDb(std::vector<EQBand>{truth}, grid, 48000.0);
    const std::vector<float> zero(grid.size(), 0.0f);
    AutoEQSettings s;
    std::vector<EQBand> exact = {truth};
    // Starting from the true band there is no error left to lower, so the frequency and gain must
    // come back exactly as they went in.
    refineBands(zero, correction, grid, exact, s, trig);
    EXPECT_EQ(exact[0].freqHz, truth.freqHz);
    EXPECT_EQ(exact[0].gainDb, truth.gainDb);
    // This start is wrong in frequency, gain and Q at once; more than 80% of the mean square error
    // has to go.
    std::vector<EQBand> off = {{EQFilterType::Peaking, 1060.0f, 3.0f, 1.5f, true}};
    const float before = weightedMeanSquareDifference(correction, bandsResponseDb(off, grid, 48000.0), grid, 20, 20000);
    refineBands(zero, correction, grid, off, s, trig);
    const float after = weightedMeanSquareDifference(correction, bandsResponseDb(off, grid, 48000.0), grid, 20, 20000);
    EXPECT_LT(after, before * 0.2f);
    // A shelf that moves comes out with the shelf Q.
    std::vector<EQBand> shelf = {{EQFilterType::LowShelf, 200.0f, 1.0f, 1.0f, true}};
    refineBands(zero, correction, grid, shelf, s, trig);
    EXPECT_EQ(shelf[0].q, 0.70710677f);
}

// A candidate gain of less than 0.02 dB is tried as no gain at all: where nothing is asked for, a
// band 0.415 dB high steps down by 0.4 dB to 0, not to 0.015 dB; one 0.421 dB high can only step
// to 0.021 dB, which is tried as it is and kept.
TEST(Refinement, AGainThatFallsBelowTwoHundredthsOfADbIsTriedAsNone) {
    const auto grid = logFrequencyGrid(20.0f, 20000.0f, 128);
    const TrigGrid trig = makeTrigGrid(grid, 48000.0);
    const std::vector<float> zero(grid.size(), 0.0f);
    struct Row {
        float gainDb;
        float refinedDb;
    };
    for (const Row row : {Row{0.415f, 0.0f}, Row{-0.415f, 0.0f}, Row{0.421f, 0.021f}, Row{-0.421f, -0.021f}}) {
        SCOPED_TRACE(row.gainDb);
        AutoEQSettings s;
        std::vector<EQBand> bands = {{EQFilterType::Peaking, 1000.0f, row.gainDb, 1.0f, true}};
        refineBands(zero, zero, grid, bands, s, trig);
        ASSERT_EQ(bands.size(), 1u);
        // A gain tried as none is exactly zero and is compared exactly, while 0.421 - 0.4 carries
        // float rounding and needs a tolerance.
        if (row.refinedDb == 0.0f) {
            EXPECT_EQ(bands[0].gainDb, 0.0f);
        } else {
            EXPECT_NEAR(bands[0].gainDb, row.refinedDb, 1e-5f);
        }
    }
}

// A band near the band-frequency limit steps onto it (its frequency clamped there) like anywhere
// else, even with another peak already on the limit, when that is where the errors ask for it.
TEST(Refinement, MovesASecondPeakOntoTheFrequencyLimit) {
    const auto grid = logFrequencyGrid(20.0f, 20000.0f, 128);
    const TrigGrid trig = makeTrigGrid(grid, 48000.0);
    AutoEQSettings s;
    const std::vector<EQBand> truth = {{EQFilterType::Peaking, s.maxFreqHz, 3.0f, 4.0f, true},
                                       {EQFilterType::Peaking, s.maxFreqHz, 4.0f, 2.0f, true}};
    const auto correction = bandsResponseDb(truth, grid, 48000.0);
    const std::vector<float> zero(grid.size(), 0.0f);
    std::vector<EQBand> bands = truth;
    // 17000 / 1.012 is about 16798, and one step up gives about 17050, which is cut back to 17000.
    // The exact comparisons below work because the clamp yields the limit itself and not a rounded
    // product.
    bands[0].freqHz = s.maxFreqHz / 1.012f;  // one step of 1.015 reaches past the limit
    refineBands(zero, correction, grid, bands, s, trig);
    ASSERT_EQ(bands.size(), 2u);
    EXPECT_EQ(bands[0].freqHz, s.maxFreqHz);
    EXPECT_EQ(bands[1].freqHz, s.maxFreqHz);
}

}  // namespace
}  // namespace zemb
