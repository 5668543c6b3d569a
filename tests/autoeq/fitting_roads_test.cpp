#include "autoeq/autoeq_fit.hpp"
#include "autoeq/band_limits.hpp"
#include "autoeq/band_set_evaluation.hpp"
#include "autoeq/band_set_fit.hpp"
#include "autoeq/candidate_fit.hpp"
#include "autoeq/curve_math.hpp"
#include "autoeq/feature_first_fit.hpp"
#include "autoeq/final_limits.hpp"
#include "autoeq/fit_metrics.hpp"
#include "autoeq/gain_solver.hpp"
#include "autoeq/narrow_features.hpp"
#include "autoeq/ringing_repair.hpp"
#include "autoeq/shelf_candidates.hpp"
#include "band_checks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zemb {
namespace {

bool sameBands(const std::vector<EQBand>& a, const std::vector<EQBand>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].type != b[i].type || a[i].freqHz != b[i].freqHz || a[i].gainDb != b[i].gainDb || a[i].q != b[i].q) {
            return false;
        }
    }
    return true;
}

// A correction with a narrow peak of about +6 dB, a third of an octave wide, at 2 kHz on a gentle tilt.
std::vector<float> narrowPeakCurve(const std::vector<float>& grid, float heightDb = 6.0f) {
    std::vector<float> c(grid.size());
    for (std::size_t i = 0; i < grid.size(); ++i) {
        const double d = std::log2(grid[i] / 2000.0) / (1.0 / 3.0);
        c[i] =
            static_cast<float>(heightDb * std::exp(-4.0 * std::log(2.0) * d * d) + 0.3 * std::log2(grid[i] / 1000.0));
    }
    return c;
}

TEST(NarrowFeatureScan, FindsAndBridgesANarrowPeak) {
    const auto grid = logFrequencyGrid(20.0f, 20000.0f, 512);
    const auto curve = narrowPeakCurve(grid);
    AutoEQSettings s;
    const NarrowFeatureScan scan = findNarrowFeatures(curve, grid, s);
    ASSERT_EQ(scan.features.size(), 1u);
    const NarrowFeature& f = scan.features[0];
    EXPECT_LT(f.leftIndex, f.centreIndex);
    EXPECT_LT(f.centreIndex, f.rightIndex);
    EXPECT_NEAR(grid[f.centreIndex], 2000.0f, 40.0f);
    EXPECT_LE(std::log2(grid[f.rightIndex] / grid[f.centreIndex]), 0.75f);
    EXPECT_EQ(scan.remainingBands, 9);
    // Bridged: a straight line in log frequency between the two ends.
    const auto a = f.leftIndex;
    const auto b = f.rightIndex;
    const auto mid = (a + b) / 2;
    const float t = std::log2(grid[mid] / grid[a]) / std::log2(grid[b] / grid[a]);
    EXPECT_NEAR(scan.bridgedCurve[mid], curve[a] + (curve[b] - curve[a]) * t, 1e-4f);
    EXPECT_EQ(scan.bridgedCurve[10], curve[10]);
}

TEST(NarrowFeatureScan, IgnoresWhatDoesNotQualify) {
    const auto grid = logFrequencyGrid(20.0f, 20000.0f, 512);
    AutoEQSettings s;
    EXPECT_TRUE(findNarrowFeatures(narrowPeakCurve(grid, 1.4f), grid, s).features.empty());  // too small
    s.maxFreqHz = 1500.0f;
    EXPECT_TRUE(findNarrowFeatures(narrowPeakCurve(grid), grid, s).features.empty());  // centre out of range
    s = AutoEQSettings{};
    s.bands = 1;
    EXPECT_TRUE(findNarrowFeatures(narrowPeakCurve(grid), grid, s).features.empty());
    // A boost the limits forbid is not a feature.
    s = AutoEQSettings{};
    s.setPrecise(false);
    s.maxGainDb = 0.0f;
    EXPECT_TRUE(findNarrowFeatures(narrowPeakCurve(grid), grid, s).features.empty());
    EXPECT_TRUE(findNarrowFeatures(std::vector<float>(4, 1.0f), std::vector<float>(4, 100.0f), AutoEQSettings{})
                    .features.empty());
}

TEST(NarrowFeatureScan, BandCountLimitsThePicks) {
    const auto grid = logFrequencyGrid(20.0f, 20000.0f, 512);
    std::vector<float> curve(grid.size(), 0.0f);
    for (double centre : {100.0, 300.0, 900.0, 2700.0, 8100.0}) {
        for (std::size_t i = 0; i < grid.size(); ++i) {
            const double d = std::log2(grid[i] / centre) / 0.3;
            curve[i] += static_cast<float>(5.0 * std::exp(-4.0 * std::log(2.0) * d * d));
        }
    }
    AutoEQSettings s;
    s.bands = 3;
    const NarrowFeatureScan scan = findNarrowFeatures(curve, grid, s);
    EXPECT_EQ(scan.features.size(), 2u);
    EXPECT_EQ(scan.remainingBands, 1);
    EXPECT_TRUE(std::is_sorted(scan.features.begin(), scan.features.end(),
                               [](auto& a, auto& b) { return a.centreIndex < b.centreIndex; }));
}

TEST(FeatureFirstFit, SmoothCurveTakesTheCandidateFitOfTheSmoothedCorrection) {
    const auto grid = logFrequencyGrid(20.0f, 20000.0f, 128);
    std::vector<float> target(grid.size());
    for (std::size_t i = 0; i < grid.size(); ++i) {
        target[i] = static_cast<float>(2.0 * std::sin(std::log2(grid[i] / 20.0) * 0.6));
    }
    const std::vector<float> zero(grid.size(), 0.0f);
    AutoEQSettings s;
    s.bands = 4;
    EXPECT_TRUE(sameBands(fitWithNarrowFeatures(zero, target, grid, s), fitWithCandidates(zero, target, grid, s)));
}

TEST(FeatureFirstFit, FeatureGetsItsOwnBand) {
    const auto grid = logFrequencyGrid(20.0f, 20000.0f, 256);
    const std::vector<float> zero(grid.size(), 0.0f);
    AutoEQSettings s;
    s.bands = 4;
    s.smoothing = 0.0f;
    const auto bands = fitWithNarrowFeatures(zero, narrowPeakCurve(grid), grid, s);
    ASSERT_FALSE(bands.empty());
    EXPECT_LE(bands.size(), 4u);
    EXPECT_TRUE(std::is_sorted(bands.begin(), bands.end(), [](auto& a, auto& b) { return a.freqHz < b.freqHz; }));
    EXPECT_TRUE(std::any_of(bands.begin(), bands.end(), [](const EQBand& b) {
        return b.type == EQFilterType::Peaking && std::fabs(b.freqHz - 2000.0f) < 150.0f && b.gainDb > 4.0f;
    }));
}

TEST(ShelfCandidates, CornersAtBothEnds) {
    // The grid reaches beyond both ends of 40..12000 Hz, where the correction is a plain +3/-3 dB.
    const auto grid = logFrequencyGrid(20.0f, 20000.0f, 128);
    std::vector<float> curve(grid.size());
    for (std::size_t i = 0; i < grid.size(); ++i) {
        curve[i] = grid[i] < 60.0f ? 3.0f : (grid[i] > 9000.0f ? -3.0f : 0.0f);
    }
    AutoEQSettings s;
    s.minFreqHz = 40.0f;
    s.maxFreqHz = 12000.0f;
    s.bands = 3;
    OptimizerOptions o = makeOptimizerOptions(s);
    o.relocations = 1;
    const std::vector<EQBand> current = {{EQFilterType::Peaking, 1000.0f, 0.5f, 1.0f, true}};
    const std::vector<EQBand> reference = {{EQFilterType::HighShelf, 10000.0f, -2.0f, 0.7f, true}};
    const auto candidates = makeShelfCandidates(curve, grid, current, reference, s, o);
    ASSERT_EQ(candidates.size(), 11u);  // five low corners; five high corners and the re-used high shelf
    auto shelfOf = [](const std::vector<EQBand>& set, EQFilterType type) {
        return *std::find_if(set.begin(), set.end(), [type](const EQBand& b) { return b.type == type; });
    };
    EXPECT_NEAR(shelfOf(candidates[0], EQFilterType::LowShelf).freqHz, 40.0f / 0.35f, 0.01f);
    EXPECT_EQ(shelfOf(candidates[4], EQFilterType::LowShelf).freqHz, 40.0f);
    EXPECT_NEAR(shelfOf(candidates[5], EQFilterType::HighShelf).freqHz, 12000.0f * 0.35f, 0.5f);
    EXPECT_EQ(shelfOf(candidates[10], EQFilterType::HighShelf).freqHz, 10000.0f);
    for (const auto& set : candidates) {
        EXPECT_TRUE(std::is_sorted(set.begin(), set.end(), [](auto& a, auto& b) { return a.freqHz < b.freqHz; }));
    }
    // A grid that ends at the range's ends offers no room for shelves.
    s.minFreqHz = 20.0f;
    s.maxFreqHz = grid.back();
    EXPECT_TRUE(makeShelfCandidates(curve, grid, current, reference, s, o).empty());
}

TEST(CandidateFit, WithoutShelvesItIsTheBandSetFit) {
    const auto grid = logFrequencyGrid(20.0f, 20000.0f, 96);
    const std::vector<float> zero(grid.size(), 0.0f);
    const auto target = bandsResponseDb(std::vector<EQBand>{{EQFilterType::Peaking, 500.0f, -4.0f, 2.0f, true},
                                                            {EQFilterType::Peaking, 4000.0f, 3.0f, 1.5f, true}},
                                        grid, 48000.0);
    AutoEQSettings s;
    s.allowShelves = false;
    s.bands = 3;
    EXPECT_TRUE(sameBands(fitWithCandidates(zero, target, grid, s), fitBandSet(zero, target, grid, s, std::nullopt)));
    s.allowShelves = true;
    const auto withShelves = fitWithCandidates(zero, target, grid, s);
    EXPECT_LE(withShelves.size(), 3u);
    EXPECT_TRUE(fitWithCandidates({}, {}, {}, s).empty());
}

// A fit that must not ring tries no shelf trials, no optimised sets and takes no early exit: its
// result is the choice between the pass without shelves and the pass with them (seeded by the first
// from 6 bands on), whatever the correction asks for.
TEST(CandidateFit, WithoutRingingTheChoiceIsBetweenThePassesWithAndWithoutShelves) {
    const auto grid = logFrequencyGrid(20.0f, 20000.0f, 64);
    const std::vector<float> zero(grid.size(), 0.0f);
    std::vector<float> trebleStep(grid.size());
    for (std::size_t i = 0; i < grid.size(); ++i) {
        trebleStep[i] = grid[i] > 6000.0f ? 4.0f : 0.0f;
    }
    struct Row {
        const char* name;
        std::vector<float> target;
        std::int32_t bands;
    };
    const std::vector<Row> rows = {
        {"two peaks, 5 bands",
         bandsResponseDb(std::vector<EQBand>{{EQFilterType::Peaking, 500.0f, -4.0f, 2.0f, true},
                                             {EQFilterType::Peaking, 4000.0f, 3.0f, 1.5f, true}},
                         grid, 48000.0),
         5},
        {"a treble step a shelf fits, 6 bands (seeded)", trebleStep, 6},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AutoEQSettings s;
        s.noRing = true;
        s.bands = row.bands;
        AutoEQSettings withoutShelves = s;
        withoutShelves.allowShelves = false;
        const std::vector<EQBand> cand0 = fitBandSet(zero, row.target, grid, withoutShelves, std::nullopt);
        const std::vector<EQBand> cand1 =
            fitBandSet(zero, row.target, grid, s, row.bands >= 6 ? std::optional(cand0) : std::nullopt);
        std::vector<BandSet> both = {cand0, cand1};
        const std::vector<EQBand> chosen = selectBestBandSet(zero, row.target, grid, s, both, true);
        const std::vector<EQBand> result = fitWithCandidates(zero, row.target, grid, s);
        EXPECT_TRUE(sameBands(result, cand0) || sameBands(result, cand1));
        EXPECT_TRUE(sameBands(result, chosen));
    }
}

// The road chooses between the sets as they were fitted, so its choice may boost beyond the total
// boost cap; the final pass brings the fit's result within it.
TEST(CandidateFit, TheFitsResultRespectsTheBoostCap) {
    const auto grid = logFrequencyGrid(20.0f, 20000.0f, 256);
    const std::vector<float> target(grid.size(), 0.0f);
    // Three wide dips of 9 to 12 dB the bands would fill with boosts far beyond a 6 dB cap.
    const auto measurement = bandsResponseDb(std::vector<EQBand>{{EQFilterType::Peaking, 120.0f, -12.0f, 0.8f, true},
                                                                 {EQFilterType::Peaking, 900.0f, -9.0f, 1.0f, true},
                                                                 {EQFilterType::Peaking, 3000.0f, -10.0f, 0.9f, true}},
                                             grid, 48000.0);
    AutoEQSettings s;
    s.setPrecise(false);
    s.bands = 6;
    s.maxGainDb = 12.0f;
    s.maxPreampDb = 6.0f;
    const auto bands = fitAutoEQ(measurement, target, grid, s);
    ASSERT_FALSE(bands.empty());
    EXPECT_LE(peakBoostDb(bands, grid), s.maxPreampDb + 1e-3f);
}

TEST(FinalLimits, BoostsScaledUnderThePreampLimit) {
    const auto grid = logFrequencyGrid(20.0f, 20000.0f, 128);
    std::vector<float> correction(grid.size(), 0.0f);
    for (std::size_t i = 0; i < grid.size(); ++i) {
        correction[i] = static_cast<float>(10.0 * std::exp(-std::pow(std::log2(grid[i] / 1000.0), 2)));
    }
    AutoEQSettings s;
    s.setPrecise(false);
    s.maxGainDb = 12.0f;
    s.maxPreampDb = 6.0f;
    std::vector<EQBand> bands = {{EQFilterType::Peaking, 1000.0f, 10.0f, 0.7f, true},
                                 {EQFilterType::Peaking, 1100.0f, 5.0f, 1.0f, true},
                                 {EQFilterType::Peaking, 5000.0f, -4.0f, 20.0f, true}};
    enforceFitLimits(correction, grid, bands, s);
    EXPECT_LE(peakBoostDb(bands, grid), 6.0f + 1e-4f);
    EXPECT_LE(bands[2].q, s.maxQ);
    for (const EQBand& b : bands) {
        EXPECT_LE(b.gainDb, 6.0f);
    }
    // Precise: untouched.
    std::vector<EQBand> precise = {{EQFilterType::Peaking, 1000.0f, 15.0f, 20.0f, true}};
    AutoEQSettings p;
    p.setPrecise(true);
    enforceFitLimits(correction, grid, precise, p);
    EXPECT_EQ(precise[0].gainDb, 15.0f);
    EXPECT_EQ(precise[0].q, 20.0f);
    // Cuts only: never scaled.
    std::vector<EQBand> cuts = {{EQFilterType::Peaking, 1000.0f, -5.0f, 1.0f, true}};
    const std::vector<float> negative(grid.size(), -5.0f);
    enforceFitLimits(negative, grid, cuts, s);
    EXPECT_LT(cuts[0].gainDb, 0.0f);
    EXPECT_EQ(peakBoostDb(cuts, grid), 0.0f);
    EXPECT_EQ(peakBoostDb(cuts, {}), 0.0f);
}

TEST(FinalLimits, ShelvesKeepTheirQ) {
    const auto grid = logFrequencyGrid(20.0f, 20000.0f, 64);
    AutoEQSettings s;
    s.setPrecise(false);
    s.minQ = 1.0f;
    std::vector<EQBand> bands = {{EQFilterType::LowShelf, 100.0f, 2.0f, 0.7f, true}};
    // The shelf must be worth keeping, so the correction asks for it.
    const std::vector<float> correction = bandsResponseDb(bands, grid, 48000.0);
    enforceFitLimits(correction, grid, bands, s);
    ASSERT_EQ(bands.size(), 1u);
    EXPECT_EQ(bands[0].q, 0.7f);
}

// The boosts of the bands as handed in, scaled down together until the cap holds.
std::vector<EQBand> boostsScaledUnderCap(std::vector<EQBand> bands, std::span<const float> grid, float cap) {
    double lo = 0.0;
    double hi = 1.0;
    auto scaled = [&](double t) {
        std::vector<EQBand> out = bands;
        for (EQBand& b : out) {
            if (b.gainDb > 0.0f) {
                b.gainDb = static_cast<float>(static_cast<double>(b.gainDb) * t);
            }
        }
        return out;
    };
    if (!(peakBoostDb(bands, grid) > cap)) {
        return bands;
    }
    for (int i = 0; i < 24; ++i) {
        const double t = (hi + lo) * 0.5;
        (peakBoostDb(scaled(t), grid) <= cap ? lo : hi) = t;
    }
    return scaled(lo);
}

// The search for the common scale of the boosts decides most points from squared magnitudes and
// works the cuts' levels out only where a point comes near the cap: its scale is bit for bit the
// bisection of the summed levels, with boosts alone, beside broad and deep narrow cuts, with cuts
// so deep that only the summed levels decide, and when the set is already within the cap. Nothing
// is above a NaN cap, so it scales nothing.
TEST(FinalLimits, BoostScaleIsTheBisectionOfThePeakLevel) {
    const auto grid = logFrequencyGrid(20.0f, 20000.0f, 256);
    struct Case {
        const char* name;
        std::vector<EQBand> bands;
    };
    const std::vector<Case> cases = {
        {"boosts alone",
         {{EQFilterType::Peaking, 300.0f, 8.0f, 1.0f, true}, {EQFilterType::Peaking, 420.0f, 5.0f, 2.0f, true}}},
        {"boosts beside cuts",
         {{EQFilterType::LowShelf, 90.0f, -6.0f, 0.70710677f, true},
          {EQFilterType::Peaking, 2500.0f, 9.0f, 0.8f, true},
          {EQFilterType::Peaking, 3000.0f, -30.0f, 10.0f, true},
          {EQFilterType::HighShelf, 9000.0f, 4.0f, 0.70710677f, true}}},
        {"cuts too deep for the quick test",
         {{EQFilterType::Peaking, 1000.0f, 12.0f, 0.7f, true}, {EQFilterType::Peaking, 1200.0f, -60.0f, 3.0f, true}}},
        {"already within", {{EQFilterType::Peaking, 5000.0f, 1.0f, 1.0f, true}}},
    };
    for (const Case& c : cases) {
        for (const float cap : {0.0f, 3.0f, 6.0f, std::numeric_limits<float>::quiet_NaN()}) {
            SCOPED_TRACE(std::string(c.name) + " cap " + std::to_string(cap));
            AutoEQSettings s;
            s.setPrecise(false);
            s.maxPreampDb = cap;
            std::vector<EQBand> bands = c.bands;
            scaleBoostsUnderCap(grid, bands, s);
            const std::vector<EQBand> expected = boostsScaledUnderCap(c.bands, grid, cap);
            ASSERT_EQ(bands.size(), expected.size());
            for (std::size_t i = 0; i < bands.size(); ++i) {
                EXPECT_EQ(bands[i].gainDb, expected[i].gainDb) << i;
            }
        }
    }
}

// The pass clamps the bands, refits their gains to the correction with its boosts capped, repairs
// ringing when asked, and scales the boosts down together only where the cap still does not hold.
// It keeps every band it was handed, whatever their score: a correction that asks for more than the
// cap is fitted exactly as one that asks for the cap, and bands where nothing is asked stay.
TEST(FinalLimits, RefitsToTheCappedCorrectionAndKeepsEveryBand) {
    const auto grid = logFrequencyGrid(20.0f, 20000.0f, 192);
    const TrigGrid trig = makeTrigGrid(grid, 48000.0);
    struct Case {
        const char* name;
        std::vector<EQBand> truth;   // the correction is their response
        std::vector<EQBand> handed;  // the set the pass receives
    };
    const std::vector<Case> cases = {
        {"treble boosts beside cuts",
         {{EQFilterType::Peaking, 60.0f, -7.0f, 1.0f, true},
          {EQFilterType::Peaking, 12000.0f, -6.6f, 4.0f, true},
          {EQFilterType::Peaking, 14000.0f, 7.0f, 5.0f, true},
          {EQFilterType::Peaking, 15500.0f, 6.0f, 4.0f, true}},
         {{EQFilterType::Peaking, 60.0f, -7.0f, 1.0f, true},
          {EQFilterType::Peaking, 12000.0f, -6.6f, 4.0f, true},
          {EQFilterType::Peaking, 14000.0f, 6.0f, 5.0f, true},
          {EQFilterType::Peaking, 15500.0f, 6.0f, 4.0f, true}}},
        {"broad boost over a bass cut",
         {{EQFilterType::LowShelf, 90.0f, -6.0f, 0.70710677f, true},
          {EQFilterType::Peaking, 2500.0f, 9.0f, 0.8f, true}},
         {{EQFilterType::LowShelf, 90.0f, -6.0f, 0.70710677f, true},
          {EQFilterType::Peaking, 2500.0f, 6.0f, 0.8f, true}}},
        {"a 10 dB boost asked",
         {{EQFilterType::Peaking, 1000.0f, 10.0f, 0.7f, true}},
         {{EQFilterType::Peaking, 1000.0f, 10.0f, 0.7f, true}, {EQFilterType::Peaking, 5000.0f, -3.0f, 20.0f, true}}},
        {"bands where nothing is asked",
         {},
         {{EQFilterType::Peaking, 1000.0f, 4.0f, 2.0f, true}, {EQFilterType::Peaking, 1100.0f, -4.0f, 2.0f, true}}},
    };
    for (const Case& c : cases) {
        for (const bool noRing : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (noRing ? ", without ringing" : ""));
            AutoEQSettings s;
            s.setPrecise(false);
            s.noRing = noRing;
            const std::vector<float> correction = bandsResponseDb(c.truth, grid, 48000.0);
            std::vector<float> capped = correction;
            for (float& v : capped) {
                v = std::min(v, s.maxPreampDb);
            }
            std::vector<EQBand> bands = c.handed;
            enforceFitLimits(correction, grid, bands, s);
            ASSERT_EQ(bands.size(), c.handed.size());
            EXPECT_LE(peakBoostDb(bands, grid), s.maxPreampDb + 1e-4f);

            std::vector<EQBand> fromCapped = c.handed;
            enforceFitLimits(capped, grid, fromCapped, s);
            EXPECT_TRUE(sameBands(bands, fromCapped));

            // Clamped, refitted to the capped correction, repaired, boosts scaled under the cap.
            std::vector<EQBand> expected = c.handed;
            for (EQBand& b : expected) {
                if (b.type != EQFilterType::LowShelf && b.type != EQFilterType::HighShelf) {
                    b.q = limitQ(b.q, s);
                }
                b.gainDb = limitBandGain(b.gainDb, b.freqHz, s);
            }
            GainFitOptions options;
            options.iterations = s.irlsIters;
            options.peakWeighting = s.objective != 1;
            refitGains(capped, grid, trig, expected, s, options);
            if (noRing) {
                float discarded = 0.0f;
                repairRinging(capped, grid, trig, expected, s, true, discarded);
            }
            expected = boostsScaledUnderCap(expected, grid, s.maxPreampDb);
            EXPECT_TRUE(sameBands(bands, expected));
        }
    }
}

}  // namespace
}  // namespace zemb
