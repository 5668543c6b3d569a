/*
 * Pins the settings model and the curve arithmetic that a fit rests on. The settings tests cover
 * defaults, the fields that setPrecise changes together, the repair of out-of-range or non-finite
 * values, and the conversion to optimizer options. The curve tests cover band responses, log
 * grids, interpolation, smoothing, element-wise sums and the angle tables used to evaluate
 * filters. Exact comparisons mark results that must be reproduced to the last bit or that have no
 * rounding; elsewhere a tolerance allows for it.
 */
#include "autoeq/autoeq_settings.hpp"
#include "autoeq/curve_math.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace zemb {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// setPrecise(true) selects algorithm 1 and clears noRing; setPrecise(false) turns enforceLimits on
// and does not bring noRing back. A fresh object therefore differs from one after
// setPrecise(false), since its enforceLimits is off.
TEST(AutoEQSettingsModel, DefaultsAndPreciseSwitch) {
    AutoEQSettings s;
    EXPECT_EQ(s.bands, 10);
    EXPECT_EQ(s.maxFreqHz, 17000.0f);
    EXPECT_EQ(s.algorithm, 0);
    EXPECT_FALSE(s.enforceLimits);
    EXPECT_EQ(s.maxPreampDb, 6.0f);
    s.noRing = true;
    s.setPrecise(true);
    EXPECT_EQ(s.algorithm, 1);
    EXPECT_FALSE(s.noRing);
    EXPECT_FALSE(s.enforceLimits);
    s.setPrecise(false);
    EXPECT_TRUE(s.enforceLimits);
    EXPECT_FALSE(s.noRing);
}

// Every default, so that a summary elsewhere that remembers one differently cannot creep in.
TEST(AutoEQSettingsModel, EveryDefault) {
    const AutoEQSettings s;
    EXPECT_EQ(s.bands, 10);
    EXPECT_EQ(s.minFreqHz, 20.0f);
    EXPECT_EQ(s.maxFreqHz, 17000.0f);
    EXPECT_EQ(s.smoothing, 0.15f);
    EXPECT_EQ(s.preciseGainLimitDb, 18.0f);
    EXPECT_EQ(s.trebleBoostLimitDb, 1.5f);
    EXPECT_FALSE(s.skipSmallBoosts);
    EXPECT_TRUE(s.allowTrebleBoost);
    EXPECT_TRUE(s.autoPreamp);
    EXPECT_EQ(s.algorithm, 0);
    EXPECT_FALSE(s.noRing);
    EXPECT_EQ(s.ringThreshold, 1.6f);
    EXPECT_EQ(s.objective, 0);
    EXPECT_EQ(s.fitMode, 0);
    EXPECT_EQ(s.bandBudget, 20);
    EXPECT_EQ(s.minImprovementDb, 0.1f);
    EXPECT_EQ(s.irlsIters, 8);
    EXPECT_EQ(s.outerIters, 12);
    EXPECT_TRUE(s.allowShelves);
    EXPECT_EQ(s.smoothingTrebleScale, 2.0f);
    EXPECT_FALSE(s.alternateFit);
    EXPECT_FALSE(s.enforceLimits);
    EXPECT_EQ(s.maxPreampDb, 6.0f);
    EXPECT_EQ(s.minGainDb, -12.0f);
    EXPECT_EQ(s.maxGainDb, 6.0f);
    EXPECT_EQ(s.minQ, 0.5f);
    EXPECT_EQ(s.maxQ, 6.0f);
}

TEST(AutoEQSettingsModel, RepairFunctions) {
    // Band counts are held to 1..64, both ends included.
    EXPECT_EQ(clampAutoEQBandCount(0), 1);
    EXPECT_EQ(clampAutoEQBandCount(-5), 1);
    EXPECT_EQ(clampAutoEQBandCount(65), 64);
    EXPECT_EQ(clampAutoEQBandCount(1000), 64);
    EXPECT_EQ(clampAutoEQBandCount(12), 12);
    // Values that cannot serve as a Q (NaN, infinity, zero, negative) are replaced by 1.6. A
    // positive finite Q is clamped to 0.1..30 instead, so 0.05 becomes 0.1 and not 1.6.
    for (float bad : {kNaN, kInf, 0.0f, -1.0f}) {
        EXPECT_EQ(sanitizeQ(bad), 1.6f) << bad;
    }
    EXPECT_EQ(sanitizeQ(0.05f), 0.1f);
    EXPECT_EQ(sanitizeQ(45.0f), 30.0f);
    EXPECT_EQ(sanitizeQ(2.5f), 2.5f);
}

TEST(AutoEQSettingsModel, NormalizeRepairsOnlyTheLimitFields) {
    AutoEQSettings s;
    // With the pair reversed, maxQ comes out as 8, so the Q range is not left empty.
    s.minQ = 8.0f;
    s.maxQ = 3.0f;
    s.bands = 99;  // not a limit field: passes unchanged
    AutoEQSettings r = normalizeAutoEQSettings(s);
    EXPECT_EQ(r.maxQ, 8.0f);
    EXPECT_EQ(r.bands, 99);
    s = AutoEQSettings{};
    // Finite values outside their range move to its nearest end: maxQ 25 becomes 10, minGainDb 2
    // becomes 0 and maxPreampDb 40 becomes 30. A NaN has no nearest end, so maxGainDb falls back
    // to its default of 6, as minQ does to 0.5 further down.
    s.maxQ = 25.0f;
    s.minGainDb = 2.0f;
    s.maxGainDb = kNaN;
    s.maxPreampDb = 40.0f;
    r = normalizeAutoEQSettings(s);
    EXPECT_EQ(r.maxQ, 10.0f);
    EXPECT_EQ(r.minGainDb, 0.0f);
    EXPECT_EQ(r.maxGainDb, 6.0f);
    EXPECT_EQ(r.maxPreampDb, 30.0f);
    s = AutoEQSettings{};
    s.minQ = kNaN;
    EXPECT_EQ(normalizeAutoEQSettings(s).minQ, 0.5f);
}

TEST(AutoEQSettingsModel, OptimizerOptionsFromSettings) {
    AutoEQSettings s;
    // Iteration counts are clamped during the conversion: 0 outer iterations become 4, 64 become
    // 40, and an irlsIters of 1 becomes 2. Objective 1 switches peak weighting off.
    s.outerIters = 0;
    s.irlsIters = 1;
    s.objective = 1;
    s.noRing = true;
    s.ringThreshold = 2.0f;
    const OptimizerOptions o = makeOptimizerOptions(s);
    EXPECT_EQ(o.outerIterations, 4);
    EXPECT_EQ(o.irlsIterations, 2);
    EXPECT_FALSE(o.peakWeighting);
    EXPECT_TRUE(o.noRing);
    EXPECT_EQ(o.ringThreshold, 2.0f);
    EXPECT_EQ(o.relocations, 2);
    EXPECT_EQ(o.minImprovement, 1e-4f);
    EXPECT_EQ(o.minShapeGainDb, 0.1f);
    s.outerIters = 64;
    EXPECT_EQ(makeOptimizerOptions(s).outerIterations, 40);
}

TEST(BandSetResponse, EmptyDisabledAndUnknownBands) {
    const std::vector<float> grid = {100.0f, 1000.0f, 10000.0f};
    // No bands means a flat 0 dB at each grid point, while an empty grid gives an empty result.
    EXPECT_EQ(bandsResponseDb({}, grid, 48000.0), std::vector<float>(3, 0.0f));
    EXPECT_TRUE(bandsResponseDb(std::vector<EQBand>{EQBand{}}, {}, 48000.0).empty());

    EQBand peak{EQFilterType::Peaking, 1000.0f, 6.0f, 1.0f, true};
    EQBand off{EQFilterType::Peaking, 100.0f, -9.0f, 2.0f, false};
    const auto alone = bandsResponseDb(std::vector<EQBand>{peak}, grid, 48000.0);
    const auto withDisabled = bandsResponseDb(std::vector<EQBand>{off, peak, off}, grid, 48000.0);
    // The comparison is exact because a disabled band must add nothing at all, not just a response
    // close to zero.
    EXPECT_EQ(alone, withDisabled);
    EXPECT_NEAR(alone[1], 6.0f, 1e-4f);

    EQBand unknown = peak;
    unknown.type = static_cast<EQFilterType>(9);
    for (float v : bandsResponseDb(std::vector<EQBand>{unknown}, grid, 48000.0)) {
        // An unrecognised type yields -600 dB, a gain of 10^-30, which keeps the curve finite
        // where a true zero would give minus infinity.
        EXPECT_NEAR(v, -600.0f, 1e-3f);
    }
}

TEST(BandSetResponse, CascadeAddedAndSubtractedCancels) {
    const std::vector<BiquadCoefficients> sections = {
        designBandBiquad({EQFilterType::Peaking, 300.0f, 4.0f, 2.0f, true}, 48000.0),
        designBandBiquad({EQFilterType::HighShelf, 6000.0f, -3.0f, 0.7f, true}, 48000.0)};
    for (double f : {50.0, 300.0, 7000.0}) {
        // The gain of the cascade in the last argument is subtracted, so passing the same sections
        // twice leaves 0 dB apart from rounding.
        EXPECT_NEAR(cascadeGainDb(sections, f, 48000.0, sections), 0.0f, 1e-5f);
    }
}

TEST(CurveMath, LogGridEndsAndRatio) {
    const auto grid = logFrequencyGrid(20.0f, 20000.0f, 512);
    ASSERT_EQ(grid.size(), 512u);
    EXPECT_NEAR(grid.front(), 20.0f, 1e-4f);
    EXPECT_NEAR(grid.back(), 20000.0f, 0.05f);
    // 512 points make 511 equal steps, so neighbours differ by a factor of 1000^(1/511), about
    // 1.0136.
    const double ratio = grid[1] / grid[0];
    for (std::size_t i = 1; i < grid.size(); ++i) {
        EXPECT_NEAR(grid[i] / grid[i - 1], ratio, 1e-5);
    }
    EXPECT_TRUE(logFrequencyGrid(20.0f, 20000.0f, 0).empty());
}

TEST(CurveMath, LinearInterpolationHoldsEnds) {
    const std::vector<float> f = {100.0f, 200.0f, 400.0f};
    const std::vector<float> v = {1.0f, 3.0f, -1.0f};
    EXPECT_EQ(interpolateCurveLinear(f, v, 50.0f), 1.0f);
    EXPECT_EQ(interpolateCurveLinear(f, v, 1000.0f), -1.0f);
    EXPECT_EQ(interpolateCurveLinear(f, v, 200.0f), 3.0f);
    // 150 Hz is halfway from 100 to 200, so the value is halfway from 1 to 3.
    EXPECT_FLOAT_EQ(interpolateCurveLinear(f, v, 150.0f), 2.0f);
    // Frequencies longer than values: only the first values-many points are used.
    const std::vector<float> shortValues = {1.0f, 3.0f};
    EXPECT_EQ(interpolateCurveLinear(f, shortValues, 400.0f), 3.0f);
    EXPECT_EQ(interpolateCurveLinear({}, v, 150.0f), 0.0f);
    // Two points at one frequency leave a segment of zero width; the result only has to stay
    // finite.
    const std::vector<float> duplicate = {100.0f, 100.0f};
    EXPECT_TRUE(std::isfinite(interpolateCurveLinear(duplicate, shortValues, 100.0f)));
    EXPECT_EQ(resampleCurve(f, v, std::vector<float>{100.0f, 150.0f}), (std::vector<float>{1.0f, 2.0f}));
}

TEST(CurveMath, NormalizeAtFrequency) {
    const std::vector<float> f = {100.0f, 1000.0f};
    const std::vector<float> v = {4.0f, 2.0f};
    // The value at 1 kHz, 2, is subtracted from the whole curve, which makes that point 0.
    EXPECT_EQ(normalizeCurveAt(f, v, 1000.0f), (std::vector<float>{2.0f, 0.0f}));
    // A NaN frequency names no reference point, so the curve comes back as it was.
    EXPECT_EQ(normalizeCurveAt(f, v, kNaN), v);
    const std::vector<float> broken = {kNaN, kNaN};
    // NaN is not equal to itself, so this result has to be tested with isnan.
    EXPECT_TRUE(std::isnan(normalizeCurveAt(f, broken, 500.0f)[0]));
}

TEST(CurveMath, OctaveSmoothingAveragesItsWindow) {
    // Points at 700, 707.2, 1000, 1414, 1420 Hz: a one-octave window around 1000 Hz
    // reaches 707.1..1414.2 Hz inclusive.
    const std::vector<float> f = {700.0f, 707.2f, 1000.0f, 1414.0f, 1420.0f};
    // The 100s sit just outside the window, so a slip at its edge is obvious: one of them let in
    // would raise the mean from 2 to 26.5.
    const std::vector<float> v = {100.0f, 1.0f, 2.0f, 3.0f, 100.0f};
    EXPECT_FLOAT_EQ(smoothFractionalOctave(v, f, 1.0f)[2], 2.0f);
    EXPECT_EQ(smoothFractionalOctave(v, f, 0.0f), v);
}

TEST(CurveMath, ElementWiseOperations) {
    const std::vector<float> a = {1.0f, 2.0f, 3.0f};
    const std::vector<float> b = {10.0f, 20.0f};
    // Curves of different lengths are combined up to the shorter one, so the third point of a is
    // dropped.
    EXPECT_EQ(addCurves(a, b), (std::vector<float>{11.0f, 22.0f}));
    EXPECT_EQ(subtractCurves(a, b), (std::vector<float>{9.0f, 18.0f}));
    EXPECT_EQ(addScaledCurve(a, b, 0.5f), (std::vector<float>{6.0f, 12.0f}));
    // The subtracting version clamps its scale to 0..1. With 1.7 the result is 10 - 1 = 9 and 20 -
    // 2 = 18, as for a scale of 1; with -0.3 nothing is subtracted.
    EXPECT_EQ(subtractScaledCurve(b, a, 1.7f), (std::vector<float>{9.0f, 18.0f}));
    EXPECT_EQ(subtractScaledCurve(b, a, -0.3f), b);
    EXPECT_EQ(sumCurves(b, a), (std::vector<float>{11.0f, 22.0f}));
    // The buffer starts longer than the result, to show that addCurvesInto shrinks it and does not
    // leave old values at the end.
    std::vector<float> out = {7.0f, 7.0f, 7.0f, 7.0f};
    addCurvesInto(a, b, out);
    EXPECT_EQ(out.size(), 2u);
}

TEST(CurveMath, BandTablePredicates) {
    // A move needs two different positions, neither of them negative, and a last argument of true
    // blocks it.
    EXPECT_FALSE(isValidBandMove(3, 3, false));
    EXPECT_TRUE(isValidBandMove(0, 2, false));
    EXPECT_FALSE(isValidBandMove(-1, 2, false));
    EXPECT_FALSE(isValidBandMove(0, 2, true));
    EXPECT_FALSE(isBandDropTarget(0, 2, false, false));
    EXPECT_TRUE(isBandDropTarget(0, 2, false, true));
    EXPECT_TRUE(hasChangedBands(1));
    EXPECT_FALSE(hasChangedBands(0));
    EXPECT_EQ(previewPreampDb(-3.0f, -5.0f, false), -5.0f);
    // The flag selects the first value, but a NaN there falls back to the second.
    EXPECT_EQ(previewPreampDb(-3.0f, -5.0f, true), -3.0f);
    EXPECT_EQ(previewPreampDb(kNaN, -5.0f, true), -5.0f);
}

TEST(CurveMath, EachGridGetsItsOwnAngles) {
    // The angles of a grid asked for again are not worked out again; grids that differ in one
    // point, in the sign of a zero, in length or in the sample rate still get their own, and so do
    // the band-set responses that use them, whatever was asked before.
    const std::vector<float> a = logFrequencyGrid(20.0f, 20000.0f, 64);
    std::vector<float> b = a;
    // Moves one point by a single float step, so a lookup that matched grids by tolerance, or by
    // their ends and length, would confuse b with a.
    b[40] = std::nextafter(b[40], 1e6f);
    const std::vector<float> zero = {0.0f, 1000.0f};
    const std::vector<float> negativeZero = {-0.0f, 1000.0f};
    const std::vector<float> shorter(a.begin(), a.end() - 1);
    const std::vector<EQBand> bands = {{EQFilterType::Peaking, 2500.0f, 5.0f, 3.0f, true},
                                       {EQFilterType::LowShelf, 90.0f, -4.0f, 0.7f, true}};
    std::vector<BiquadCoefficients> sections;
    // The list comes back to a and zero after other grids, and the rates come back to 48 kHz after
    // 44.1 kHz, so angles left over from an earlier request would show up as a mismatch.
    const std::vector<const std::vector<float>*> grids = {&a, &b, &a, &zero, &negativeZero, &zero, &shorter, &a};
    for (const std::vector<float>* grid : grids) {
        for (const double rate : {48000.0, 44100.0, 48000.0}) {
            const TrigGrid t = makeTrigGrid(*grid, rate);
            ASSERT_EQ(t.size(), grid->size());
            sections.clear();
            for (const EQBand& band : bands) {
                sections.push_back(designBandBiquad(band, rate));
            }
            const std::vector<float> response = bandsResponseDb(bands, *grid, rate);
            for (std::size_t i = 0; i < grid->size(); ++i) {
                // The checks below are exact, so this expression has to round the same way as
                // makeTrigGrid does; even a different order of multiplication and division could
                // alter the last bit.
                const double w = static_cast<double>((*grid)[i]) * 6.283185307179586 / rate;
                ASSERT_EQ(t.cosW[i], std::cos(w)) << i;
                ASSERT_EQ(t.sinW[i], std::sin(w)) << i;
                ASSERT_EQ(t.cos2W[i], std::cos(2.0 * w)) << i;
                ASSERT_EQ(t.sin2W[i], std::sin(2.0 * w)) << i;
                // A second route to the same number: one frequency at a time, from filters
                // designed here, with nothing to subtract.
                ASSERT_EQ(response[i], cascadeGainDb(sections, (*grid)[i], rate, {})) << i;
            }
        }
    }
}

TEST(CurveMath, TrigGridHoldsAnglesOfEveryPoint) {
    const std::vector<float> grid = {12000.0f};
    // 12 kHz at a 48 kHz rate is a quarter turn per sample, w = pi / 2, so cos w is 0, sin w is 1
    // and cos 2w is -1.
    const TrigGrid t = makeTrigGrid(grid, 48000.0);
    EXPECT_EQ(t.size(), 1u);
    EXPECT_NEAR(t.cosW[0], 0.0, 1e-12);
    EXPECT_NEAR(t.sinW[0], 1.0, 1e-12);
    EXPECT_NEAR(t.cos2W[0], -1.0, 1e-12);
}

}  // namespace
}  // namespace zemb
