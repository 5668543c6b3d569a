/*
 * Checks the stages of the band fit from the bottom up: the linear solver, the gain refit, the
 * optimizer, peak insertion, greedy placement, the seeded fit and the choice between them. Many
 * tests turn known bands into a correction curve, give a stage that curve and compare what it
 * finds with the bands that made it. The solver and the optimizer take the correction itself,
 * while placement, polishing and whole fits take a measurement and a target, so a zero measurement
 * with the correction as target poses the same problem. Each test builds its own curves and
 * settings, so the tests can run in any order.
 */
#include "autoeq/band_optimizer.hpp"
#include "autoeq/band_seeding.hpp"
#include "autoeq/band_set_fit.hpp"
#include "autoeq/curve_math.hpp"
#include "autoeq/gain_solver.hpp"
#include "autoeq/greedy_placement.hpp"
#include "autoeq/peak_insertion.hpp"
#include "autoeq/seeded_fit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace zemb {
namespace {

// One synthetic problem. The vectors have one entry per grid frequency, so the same index means
// the same frequency in all of them.
struct Case {
    std::vector<float> grid;
    TrigGrid trig;
    std::vector<float> correction;
    std::vector<float> zero;
};

Case makeCase(const std::vector<EQBand>& truth, int points = 160) {
    Case c;
    c.grid = logFrequencyGrid(20.0f, 20000.0f, points);
    // The trig grid and the correction must use the same sample rate. A filter's response depends
    // on it, so with two different rates even the true bands would leave an error.
    c.trig = makeTrigGrid(c.grid, 48000.0);
    c.correction = bandsResponseDb(truth, c.grid, 48000.0);
    // Serves as a flat measurement: target minus measurement is then exactly the correction.
    c.zero.assign(c.grid.size(), 0.0f);
    return c;
}

// Turns off only the peak weighting; the other options keep their defaults.
GainFitOptions plainLeastSquares() {
    GainFitOptions o;
    o.peakWeighting = false;
    return o;
}

TEST(LinearSolver, SolvesAndRefusesSingular) {
    // Stored row by row: 2y = 6 and 4x = 8, so x = 2 and y = 3. The zero in the first pivot
    // position means the rows must be exchanged before elimination can divide by it. The solution
    // replaces the right side in b.
    std::vector<double> a{0.0, 2.0, 4.0, 0.0};
    std::vector<double> b{6.0, 8.0};
    ASSERT_TRUE(solveLinearSystem(a, b));
    EXPECT_DOUBLE_EQ(b[0], 2.0);
    EXPECT_DOUBLE_EQ(b[1], 3.0);
    // A pivot of 1e-13 is not zero, yet it counts as singular; dividing by it would give an answer
    // of 1e13. On refusal b is filled with zeros, so a caller that ignores the result reads no
    // half-solved values.
    a = {1e-13};
    b = {1.0};
    EXPECT_FALSE(solveLinearSystem(a, b));
    EXPECT_EQ(b, std::vector<double>{0.0});
    // The second row is twice the first, on the right side too, so the determinant is 1*4 - 2*2 =
    // 0. The equations agree and have endless solutions, but the solver still refuses them.
    a = {1.0, 2.0, 2.0, 4.0};
    b = {1.0, 2.0};
    EXPECT_FALSE(solveLinearSystem(a, b));
    EXPECT_EQ(b, (std::vector<double>{0.0, 0.0}));
}

TEST(GainSolver, OptionsAndUnitColumns) {
    OptimizerOptions o;
    o.irlsIterations = 8;
    // The second argument can lower the iteration count but not raise it: with 8 in the options, 3
    // gives 3 and 9 gives 8. A negative value leaves the 8 in force.
    EXPECT_EQ(makeGainFitOptions(o, 3).iterations, 3);
    EXPECT_EQ(makeGainFitOptions(o, -1).iterations, 8);
    EXPECT_EQ(makeGainFitOptions(o, 9).iterations, 8);
    const Case c = makeCase({});
    std::vector<float> column;
    // The band passed in has no gain and is disabled, so its own response would be flat zero. The
    // column must come from its shape alone.
    unitGainResponse(c.trig, {EQFilterType::Peaking, 1000.0f, 0.0f, 1.0f, false}, column);
    ASSERT_EQ(column.size(), c.grid.size());
    EXPECT_GT(*std::max_element(column.begin(), column.end()), 0.9f);  // computed at 1 dB, enabled
}

TEST(GainSolver, RecoversGainsOfKnownShapes) {
    const std::vector<EQBand> truth = {{EQFilterType::LowShelf, 100.0f, 3.0f, 0.7f, true},
                                       {EQFilterType::Peaking, 1000.0f, -4.0f, 2.0f, true},
                                       {EQFilterType::Peaking, 5000.0f, 2.5f, 3.0f, true}};
    const Case c = makeCase(truth);
    AutoEQSettings s;
    s.allowShelves = false;  // the shelf bound needs points beyond the range
    std::vector<EQBand> bands = truth;
    // Wipes the answer but keeps type, frequency and Q, so the gains can only come from the solve.
    for (EQBand& b : bands) {
        b.gainDb = 0.0f;
    }
    // Both weightings must reach the same gains: the true bands leave no error, so it hardly
    // matters how the errors are weighted.
    for (const GainFitOptions& options : {plainLeastSquares(), GainFitOptions{}}) {
        std::vector<EQBand> fitted = bands;
        const float score = refitGains(c.correction, c.grid, c.trig, fitted, s, options);
        EXPECT_LT(score, 0.05f);
        for (std::size_t j = 0; j < truth.size(); ++j) {
            EXPECT_NEAR(fitted[j].gainDb, truth[j].gainDb, 0.1f);
            // Compared exactly, because a refit may change gains but must leave the frequencies
            // alone.
            EXPECT_EQ(fitted[j].freqHz, truth[j].freqHz);
        }
    }
    std::vector<EQBand> empty;
    // With no bands the result is kNoScore, not the score of the uncorrected curve.
    EXPECT_EQ(refitGains(c.correction, c.grid, c.trig, empty, s, GainFitOptions{}), kNoScore);
}

TEST(GainSolver, ClampedBandIsFrozenAndTheOthersSolvedAgain) {
    // Narrow bands far apart, so the clamped one leaves the other's region alone.
    const std::vector<EQBand> truth = {{EQFilterType::Peaking, 300.0f, 10.0f, 5.0f, true},
                                       {EQFilterType::Peaking, 3000.0f, -3.0f, 5.0f, true}};
    const Case c = makeCase(truth);
    AutoEQSettings s;
    s.setPrecise(false);
    s.allowShelves = false;
    // The first band needs 10 dB but may have only 6, so it ends at the limit with 4 dB of error
    // left around 300 Hz.
    s.maxGainDb = 6.0f;
    std::vector<EQBand> bands = truth;
    refitGains(c.correction, c.grid, c.trig, bands, s, plainLeastSquares());
    // Exact equality holds because a clamped gain is the limit itself, not a solved value close to
    // it.
    EXPECT_EQ(bands[0].gainDb, 6.0f);
    // The error left at 300 Hz must not leak into this band, 3.3 octaves higher.
    EXPECT_NEAR(bands[1].gainDb, -3.0f, 0.1f);
}

TEST(Optimizer, FindsTheShapeOfAnOffsetBand) {
    const EQBand truth{EQFilterType::Peaking, 1200.0f, 5.0f, 3.0f, true};
    const Case c = makeCase({truth});
    AutoEQSettings s;
    s.allowShelves = false;
    OptimizerOptions options = makeOptimizerOptions(s);
    options.outerIterations = 40;  // from this far off the damped steps need the most iterations allowed
    // The start is wrong in all three values: 0.26 octave too low, half the true Q and 3 dB short.
    // Gain alone could not repair that, so frequency and Q have to move as well.
    const OptimizedBands r =
        optimizeBands(c.correction, c.grid, c.trig, {{EQFilterType::Peaking, 1000.0f, 2.0f, 1.5f, true}}, s, options);
    ASSERT_EQ(r.bands.size(), 1u);
    EXPECT_NEAR(r.bands[0].freqHz, 1200.0f, 30.0f);
    EXPECT_NEAR(r.bands[0].q, 3.0f, 0.3f);
    EXPECT_NEAR(r.bands[0].gainDb, 5.0f, 0.2f);
    EXPECT_LT(r.score, 0.1f);
    EXPECT_TRUE(r.ringingOk);
}

TEST(Optimizer, EmptyInputsAndMergingOfCloseBands) {
    const Case c = makeCase({{EQFilterType::Peaking, 1000.0f, 6.0f, 2.0f, true}});
    AutoEQSettings s;
    s.allowShelves = false;
    const OptimizerOptions o = makeOptimizerOptions(s);
    EXPECT_EQ(optimizeBands(c.correction, c.grid, c.trig, {}, s, o).score, kNoScore);
    // Here a band is given but the curve and its grid are empty, while the trig grid still has 160
    // points. The result holds no bands at all.
    EXPECT_EQ(optimizeBands({}, {}, c.trig, {EQBand{}}, s, o).bands.size(), 0u);
    // Two boosts 0.057 octave apart that one band explains become one band.
    const OptimizedBands r = optimizeBands(
        c.correction, c.grid, c.trig,
        {{EQFilterType::Peaking, 1000.0f, 3.0f, 2.0f, true}, {EQFilterType::Peaking, 1040.0f, 3.0f, 2.0f, true}}, s, o);
    EXPECT_EQ(r.bands.size(), 1u);
    // Weak bands are not returned.
    for (const EQBand& b : r.bands) {
        EXPECT_GE(std::fabs(b.gainDb), 0.05f);
    }
    // Without a threshold of its own in the options, the optimizer works with 1.6.
    EXPECT_EQ(optimizerSettings(s, o).ringThreshold, 1.6f);
    OptimizerOptions ring = o;
    ring.noRing = true;
    // A negative threshold is not passed on: 1.6 takes its place, while the noRing switch itself
    // is kept.
    ring.ringThreshold = -3.0f;
    const AutoEQSettings opt = optimizerSettings(s, ring);
    EXPECT_TRUE(opt.noRing);
    EXPECT_EQ(opt.ringThreshold, 1.6f);
}

TEST(Optimizer, NoRingResultPassesTheFullCheck) {
    const Case c = makeCase(
        {{EQFilterType::Peaking, 80.0f, -12.0f, 9.0f, true}, {EQFilterType::Peaking, 3000.0f, 3.0f, 1.0f, true}});
    AutoEQSettings s;
    s.allowShelves = false;
    s.noRing = true;
    // The start equals the bands that made the curve, so the error alone gives no reason to change
    // them. Any change comes from the ringing limit, which a 12 dB cut with Q 9 at 80 Hz puts to
    // the test.
    const OptimizedBands r = optimizeBands(
        c.correction, c.grid, c.trig,
        {{EQFilterType::Peaking, 80.0f, -12.0f, 9.0f, true}, {EQFilterType::Peaking, 3000.0f, 3.0f, 1.0f, true}}, s,
        makeOptimizerOptions(s));
    EXPECT_TRUE(r.ringingOk);
    // Measures the returned bands afresh instead of relying on the flag. Three rates are used
    // because the same band becomes a different digital filter at each one.
    EXPECT_TRUE(passesRingCheck(measureRingingAtRates(r.bands, std::vector<double>{44100.0, 48000.0, 96000.0}), 1.6));
}

TEST(PeakInsertion, FillsTowardTheCountAndKeepsBandsApart) {
    const Case c = makeCase({{EQFilterType::Peaking, 200.0f, -5.0f, 2.0f, true},
                             {EQFilterType::Peaking, 2000.0f, 4.0f, 2.0f, true},
                             {EQFilterType::Peaking, 8000.0f, -3.0f, 2.0f, true}});
    AutoEQSettings s;
    std::vector<EQBand> bands = {{EQFilterType::Peaking, 2000.0f, 1.0f, 2.0f, true}};
    // The count is the total to reach, not the number to add: one band is there already, so two
    // are inserted.
    insertBandsAtPeaks(c.correction, c.grid, c.trig, bands, 3, s);
    ASSERT_EQ(bands.size(), 3u);
    for (std::size_t i = 0; i < bands.size(); ++i) {
        for (std::size_t j = i + 1; j < bands.size(); ++j) {
            // An eighth of an octave is a factor of about 1.09, so next to a band at 2000 Hz the
            // nearest one allowed above is near 2181 Hz.
            EXPECT_GE(std::fabs(std::log2(bands[i].freqHz / bands[j].freqHz)), 0.125f);
        }
    }
    // Four bands against a count of three: insertion never trims, so the set keeps its size.
    std::vector<EQBand> full(4, EQBand{});
    insertBandsAtPeaks(c.correction, c.grid, c.trig, full, 3, s);
    EXPECT_EQ(full.size(), 4u);
    // Nothing left worth a band.
    std::vector<EQBand> none;
    const std::vector<float> tiny(c.grid.size(), 0.019f);
    insertBandsAtPeaks(tiny, c.grid, c.trig, none, 5, s);
    EXPECT_TRUE(none.empty());
}

TEST(GreedyPlacement, ShelfForATrebleStepThenSortedPeaks) {
    const auto grid = logFrequencyGrid(20.0f, 20000.0f, 200);
    std::vector<float> measurement(grid.size());
    for (std::size_t i = 0; i < grid.size(); ++i) {
        // The measurement is 3 dB too low above 8 kHz, so the correction there is a lift and the
        // shelf's gain must be positive.
        measurement[i] = grid[i] > 8000.0f ? -3.0f : 0.0f;
    }
    const std::vector<float> target(grid.size(), 0.0f);
    AutoEQSettings s;
    s.bands = 4;
    const auto bands = placeBandsGreedy(measurement, target, grid, s);
    ASSERT_FALSE(bands.empty());
    EXPECT_LE(bands.size(), 4u);
    // The result is ordered by frequency, not by the order of placement, so the shelf has to be
    // searched for by type.
    EXPECT_TRUE(std::is_sorted(bands.begin(), bands.end(), [](auto& a, auto& b) { return a.freqHz < b.freqHz; }));
    const auto shelf =
        std::find_if(bands.begin(), bands.end(), [](const EQBand& b) { return b.type == EQFilterType::HighShelf; });
    ASSERT_NE(shelf, bands.end());
    EXPECT_GT(shelf->gainDb, 0.0f);
    EXPECT_GE(shelf->freqHz, 1000.0f);
    s.bands = 0;
    EXPECT_TRUE(placeBandsGreedy(measurement, target, grid, s).empty());
}

// An error that fades toward the top of the range is a bump, not a shelf: with the top half-octave
// at 1 dB and the half-octave below it at 2 dB no high shelf is tried; with 1.2 dB below it (or a
// rise, or the other sign below) the corners are tried and a shelf is placed. An edge under 0.18 dB
// asks for none. (The rule reads the curve smoothed by half an octave: each row first checks that
// the smoothed means stand on the side of 0.8 it means.)
TEST(GreedyPlacement, AnErrorFadingTowardTheEndGetsNoShelf) {
    const auto grid = logFrequencyGrid(20.0f, 20000.0f, 256);
    const TrigGrid trig = makeTrigGrid(grid, 48000.0);
    const float top = grid.back();
    struct Row {
        const char* name;
        float edgeDb;   // over the top half-octave
        float innerDb;  // over the one below it, and down to 5 kHz
        bool shelf;
    };
    const Row rows[] = {{"fading: 1 dB under 2 dB", 1.0f, 2.0f, false},
                        {"holding: 1 dB under 1.2 dB", 1.0f, 1.2f, true},
                        {"rising: 2 dB over 1 dB", 2.0f, 1.0f, true},
                        {"changing sign: 1 dB over -1 dB", 1.0f, -1.0f, true},
                        {"too small: 0.15 dB", 0.15f, 0.15f, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<float> curve(grid.size(), 0.0f);
        for (std::size_t i = 0; i < grid.size(); ++i) {
            // With the top at 20 kHz the edge runs from about 14.1 kHz up. The inner level covers
            // 5 to 14.1 kHz, and everything below stays at zero, so nothing at the low end calls
            // for a shelf.
            if (grid[i] >= top / std::sqrt(2.0f)) {
                curve[i] = row.edgeDb;
            } else if (grid[i] >= 5000.0f) {
                curve[i] = row.innerDb;
            }
        }
        // Smoothing blends the two levels where they meet and draws their means together. The raw
        // ratios are 0.5, 0.83 and 2 for the first three rows, and 0.83 lies close enough to 0.8
        // that the smoothed means have to be checked.
        const std::vector<float> smoothed = smoothFractionalOctave(curve, grid, 0.5f);
        const float edge = weightedMeanOverBand(smoothed, grid, top / std::sqrt(2.0f), top);
        const float inner = weightedMeanOverBand(smoothed, grid, top / 2.0f, top / std::sqrt(2.0f));
        // Only the first three rows depend on the ratio. The fourth has opposite signs and the
        // last is under 0.18 dB, so other parts of the rule decide them.
        if (row.edgeDb * row.innerDb > 0.0f && std::fabs(row.edgeDb) >= 0.18f) {
            ASSERT_EQ(std::fabs(edge) >= 0.8f * std::fabs(inner), row.shelf) << edge << " against " << inner;
        }
        AutoEQSettings s;
        s.bands = 4;
        std::vector<EQBand> bands;
        fitEdgeShelves(bands, curve, grid, s, trig);
        if (row.shelf) {
            ASSERT_EQ(bands.size(), 1u);
            EXPECT_EQ(bands[0].type, EQFilterType::HighShelf);
            // A positive product means the same sign: the curve passed in is the correction
            // wanted, so the shelf follows it.
            EXPECT_GT(bands[0].gainDb * row.edgeDb, 0.0f);
        } else {
            EXPECT_TRUE(bands.empty());
        }
    }
}

// The peaking phase ends at the first residual peak under 0.12 dB: a broad bump of 0.11 dB (up or
// down) gets no band, one of 0.13 dB gets one, of its sign.
TEST(GreedyPlacement, APeakUnderTwelveHundredthsOfADbEndsThePlacement) {
    const auto grid = logFrequencyGrid(20.0f, 20000.0f, 160);
    const std::vector<float> zero(grid.size(), 0.0f);
    for (const float peakDb : {0.11f, 0.13f, -0.11f, -0.13f}) {
        SCOPED_TRACE(peakDb);
        std::vector<float> target(grid.size());
        for (std::size_t i = 0; i < grid.size(); ++i) {
            const double octaves = std::log2(grid[i] / 500.0);
            // A bell over octaves, centred on 500 Hz: one octave away it has fallen to 37 percent,
            // so 0.13 dB becomes 0.048 dB. Grid points are about 0.063 octave apart, so one lies
            // near enough to the centre to keep 0.13 dB above the limit of 0.12.
            target[i] = static_cast<float>(peakDb * std::exp(-octaves * octaves));
        }
        AutoEQSettings s;
        // Without shelves, any band that appears must come from the peaking phase.
        s.allowShelves = false;
        s.smoothing = 0.0f;  // the residual is the error as it is
        s.bands = 4;
        const std::vector<EQBand> bands = placeBandsGreedy(zero, target, grid, s);
        if (std::fabs(peakDb) < 0.12f) {
            EXPECT_TRUE(bands.empty());
        } else {
            // Exactly one: the first band must bring what is left under the limit, or a second
            // would follow.
            ASSERT_EQ(bands.size(), 1u);
            EXPECT_GT(bands[0].gainDb * peakDb, 0.0f);
        }
    }
}

TEST(GreedyPlacement, InfiniteErrorWithAnAbsurdBandCountEnds) {
    // Each band would subtract a finite response from an infinite error, forever.
    const auto grid = logFrequencyGrid(20.0f, 20000.0f, 96);
    std::vector<float> measurement(grid.size(), 0.0f);
    // One infinite point is enough, since subtracting any finite response from it leaves it
    // infinite and still the largest error.
    measurement[40] = std::numeric_limits<float>::infinity();
    const std::vector<float> target(grid.size(), 0.0f);
    AutoEQSettings s;
    s.bands = 2000;
    // The count must stay far below the 2000 asked for. Returning at all is part of the check.
    EXPECT_LE(placeBandsGreedy(measurement, target, grid, s).size(), 64u);
}

TEST(GreedyPlacement, PeakBandStaysInRange) {
    const Case c = makeCase({{EQFilterType::Peaking, 21.0f, 4.0f, 1.0f, true}});
    AutoEQSettings s;
    // The bump is centred at 21 Hz, right beside the start of the grid at 20 Hz, where a search
    // for the centre could easily step below the lowest frequency allowed.
    const EQBand b = fitPeakBand(1, c.correction, c.grid, s, c.trig, 0.0f);
    EXPECT_GE(b.freqHz, s.minFreqHz);
    EXPECT_GT(b.gainDb, 0.0f);
}

TEST(GreedyPlacement, PolishKeepsGainsWithoutRealGain) {
    const Case c = makeCase({{EQFilterType::Peaking, 1000.0f, 3.0f, 1.0f, true}});
    AutoEQSettings s;
    std::vector<EQBand> exact = {{EQFilterType::Peaking, 1000.0f, 3.0f, 1.0f, true}};
    polishBands(c.zero, c.correction, c.grid, exact, s);
    // Exact equality: a band that already fits must come back with its gain untouched, not solved
    // again to nearly the same number.
    EXPECT_EQ(exact[0].gainDb, 3.0f);
    std::vector<EQBand> off = {{EQFilterType::Peaking, 1000.0f, 1.0f, 1.0f, true}};
    polishBands(c.zero, c.correction, c.grid, off, s);
    // Here 2 dB is missing, a real improvement, so the new gain is taken.
    EXPECT_NEAR(off[0].gainDb, 3.0f, 0.1f);
}

TEST(SeededFit, JitterIsAFixedSequence) {
    AutoEQSettings s;
    // The range is far wider than the jitter, so the frequency limits cannot alter the results
    // below.
    s.minFreqHz = 1.0f;
    s.maxFreqHz = 100000.0f;
    // Four identical bands, so any difference between the results comes from a band's place in the
    // list.
    const std::vector<EQBand> bands(4, EQBand{EQFilterType::Peaking, 1000.0f, 2.0f, 1.0f, true});
    const auto j = jitterBands(bands, s);
    // Factors on the frequency: the second band moves from 1000 to 973.95 Hz. The starting Q is 1,
    // so the Q values below are factors too. A change to the sequence changes every seeded fit
    // that uses it.
    const float freq[] = {1.01187f, 0.97395f, 1.03604f, 0.99722f};
    const float q[] = {1.07946f, 1.00293f, 0.93183f, 0.86576f};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(j[i].freqHz / 1000.0f, freq[i], 1e-4f);
        EXPECT_NEAR(j[i].q, q[i], 1e-4f);
        EXPECT_EQ(j[i].gainDb, 2.0f);
    }
}

TEST(SeededFit, LongSeedIsCutAndEmptyInputsGiveNothing) {
    const Case c = makeCase({{EQFilterType::Peaking, 1000.0f, 3.0f, 1.0f, true}}, 96);
    AutoEQSettings s;
    s.bands = 3;
    s.allowShelves = false;
    std::vector<EQBand> seed;
    for (int i = 0; i < 14; ++i) {
        // Fourteen weak bands from 100 to 1400 Hz, far more than the three allowed, so the fit has
        // to drop most of its seed.
        seed.push_back({EQFilterType::Peaking, 100.0f * static_cast<float>(i + 1), 0.5f, 1.0f, true});
    }
    EXPECT_LE(fitFromSeed(c.zero, c.correction, c.grid, s, seed).size(), 3u);
    EXPECT_TRUE(fitFromSeed({}, c.correction, c.grid, s, std::nullopt).empty());
    s.bands = 0;
    EXPECT_TRUE(fitFromSeed(c.zero, c.correction, c.grid, s, std::nullopt).empty());
}

TEST(BandSetFit, RoadsByMode) {
    const Case c = makeCase(
        {{EQFilterType::Peaking, 300.0f, -4.0f, 2.0f, true}, {EQFilterType::Peaking, 3000.0f, 3.0f, 3.0f, true}}, 96);
    AutoEQSettings s;
    s.bands = 4;
    // Ordinary fit: exactly the greedy placement.
    const auto greedy = placeBandsGreedy(c.zero, c.correction, c.grid, s);
    const auto plain = fitBandSet(c.zero, c.correction, c.grid, s, std::nullopt);
    ASSERT_EQ(greedy.size(), plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
        // Exact equality, because both calls must take the same path with the same input; a close
        // result from another path would not do.
        EXPECT_EQ(greedy[i].freqHz, plain[i].freqHz);
        EXPECT_EQ(greedy[i].gainDb, plain[i].gainDb);
    }
    // Precise growth with a budget of 1 stays at one band.
    AutoEQSettings grow = s;
    grow.setPrecise(true);
    grow.fitMode = 1;
    // In this mode the budget is the limit, not the band count: s.bands is still 4, yet one band
    // at most may come back.
    grow.bandBudget = 1;
    EXPECT_LE(fitBandSet(c.zero, c.correction, c.grid, grow, std::nullopt).size(), 1u);
    grow.bandBudget = 3;
    EXPECT_LE(fitBandSet(c.zero, c.correction, c.grid, grow, std::nullopt).size(), 3u);
    EXPECT_TRUE(fitBandSet({}, {}, {}, grow, std::nullopt).empty());
    // Precise seeded refinement improves on (or keeps) its seed.
    AutoEQSettings precise = s;
    precise.setPrecise(true);
    const auto refined = fitBandSet(c.zero, c.correction, c.grid, precise, std::nullopt);
    // Without the growth mode the ordinary limit of four bands applies again.
    EXPECT_LE(refined.size(), 4u);
    EXPECT_FALSE(refined.empty());
}

}  // namespace
}  // namespace zemb
