#include "autoeq/autoeq_fit.hpp"
#include "autoeq/band_limits.hpp"
#include "autoeq/band_set_evaluation.hpp"
#include "autoeq/final_limits.hpp"
#include "autoeq/level_alignment.hpp"
#include "band_checks.hpp"
#include "fixture_curves.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace zemb {
namespace {

struct SyntheticCase {
    std::vector<float> grid;
    std::vector<float> measurement;
    std::vector<float> target;
    std::vector<float> correction;
};

// A headphone whose deviation from a flat target is exactly undone by the given bands.
SyntheticCase makeSynthetic(const std::vector<EQBand>& truth, int points = 256) {
    SyntheticCase c;
    c.grid = logFrequencyGrid(20.0f, 20000.0f, points);
    c.correction = bandsResponseDb(truth, c.grid, 48000.0);
    c.target.assign(c.grid.size(), 0.0f);
    c.measurement.resize(c.grid.size());
    for (std::size_t i = 0; i < c.grid.size(); ++i) {
        c.measurement[i] = -c.correction[i];
    }
    return c;
}

const std::vector<EQBand> kFivePeaksTwoShelves = {
    {EQFilterType::LowShelf, 105.0f, 4.0f, 0.70710677f, true},
    {EQFilterType::Peaking, 250.0f, -3.0f, 1.2f, true},
    {EQFilterType::Peaking, 900.0f, 2.0f, 2.0f, true},
    {EQFilterType::Peaking, 2500.0f, -4.0f, 3.0f, true},
    {EQFilterType::Peaking, 4500.0f, 3.0f, 2.5f, true},
    {EQFilterType::Peaking, 7000.0f, -5.0f, 4.0f, true},
    {EQFilterType::HighShelf, 10000.0f, -3.0f, 0.70710677f, true},
};

// Judged on the level the fit works on: the constant level difference is the preamp's.
BandSetEvaluation evaluateAgainst(const SyntheticCase& c, const std::vector<EQBand>& bands,
                                  const AutoEQSettings& settings) {
    const TrigGrid trig = makeTrigGrid(c.grid, 48000.0);
    const auto level = static_cast<float>(fitLevelOffsetDb(c.measurement, c.target, c.grid, settings));
    std::vector<float> correction = c.correction;
    for (float& v : correction) {
        v -= level;
    }
    return evaluateBandSet(correction, c.grid, trig, bands, settings, false);
}

void expectSortedAndOfFitTypes(const std::vector<EQBand>& bands) {
    EXPECT_TRUE(std::is_sorted(bands.begin(), bands.end(),
                               [](const EQBand& a, const EQBand& b) { return a.freqHz < b.freqHz; }));
    for (const EQBand& b : bands) {
        EXPECT_TRUE(b.enabled);
        EXPECT_TRUE(b.type == EQFilterType::Peaking || b.type == EQFilterType::LowShelf ||
                    b.type == EQFilterType::HighShelf);
    }
}

TEST(AutoEQFit, RecoversAKnownBandSet) {
    const SyntheticCase c = makeSynthetic(kFivePeaksTwoShelves);
    for (bool precise : {true, false}) {
        AutoEQSettings settings;
        settings.setPrecise(precise);
        settings.bands = 10;
        const auto bands = fitAutoEQ(c.measurement, c.target, c.grid, settings);
        SCOPED_TRACE(precise ? "precise" : "within limits");
        expectSortedAndOfFitTypes(bands);
        ASSERT_LE(bands.size(), 10u);
        const BandSetEvaluation e = evaluateAgainst(c, bands, settings);
        // The correction boosts at most 4 dB, inside every limit: it can be reproduced closely.
        EXPECT_LT(e.peakErrorDb, 0.15);
        EXPECT_LT(e.rmsErrorDb, 0.07);
    }
}

TEST(AutoEQFit, ResultAlwaysHoldsTheLimits) {
    // Deep narrow dips ask for large narrow boosts the limits do not allow.
    const std::vector<EQBand> demanding = {
        {EQFilterType::LowShelf, 80.0f, 9.0f, 0.7f, true},     {EQFilterType::Peaking, 400.0f, 10.0f, 9.0f, true},
        {EQFilterType::Peaking, 3000.0f, -16.0f, 0.3f, true},  {EQFilterType::Peaking, 9000.0f, 8.0f, 6.0f, true},
        {EQFilterType::Peaking, 12000.0f, -7.0f, 12.0f, true},
    };
    const SyntheticCase c = makeSynthetic(demanding);
    AutoEQSettings settings;
    settings.setPrecise(false);
    settings.bands = 6;
    settings.minFreqHz = 30.0f;
    settings.maxFreqHz = 15000.0f;
    settings.maxGainDb = 5.0f;
    settings.minGainDb = -10.0f;
    settings.maxPreampDb = 4.0f;
    settings.minQ = 0.7f;
    settings.maxQ = 4.0f;
    settings.allowTrebleBoost = false;
    const auto bands = fitAutoEQ(c.measurement, c.target, c.grid, settings);
    ASSERT_FALSE(bands.empty());
    ASSERT_LE(bands.size(), 6u);
    expectSortedAndOfFitTypes(bands);
    for (const EQBand& b : bands) {
        EXPECT_GE(b.freqHz, 30.0f);
        EXPECT_LE(b.freqHz, 15000.0f);
        EXPECT_LE(b.gainDb, 4.0f + 1e-4f);
        EXPECT_GE(b.gainDb, -10.0f - 1e-4f);
        if (b.type == EQFilterType::Peaking) {
            EXPECT_GE(b.q, 0.7f);
            EXPECT_LE(b.q, 4.0f);
        }
        if (b.freqHz > 8000.0f) {
            EXPECT_LE(b.gainDb, 1.5f + 1e-4f);
        }
    }
    const auto response = bandsResponseDb(bands, c.grid, 48000.0);
    EXPECT_LE(*std::max_element(response.begin(), response.end()), 4.0f + 1e-3f);
}

TEST(AutoEQFit, PreciseMayExceedTheLimitsUpToThePreciseGain) {
    const SyntheticCase c = makeSynthetic({{EQFilterType::Peaking, 1000.0f, 12.0f, 1.0f, true}});
    AutoEQSettings settings;
    settings.setPrecise(true);
    settings.bands = 3;
    const auto bands = fitAutoEQ(c.measurement, c.target, c.grid, settings);
    const auto response = bandsResponseDb(bands, c.grid, 48000.0);
    // The bands leave the level to the preamp: the boost over their own lowest point is measured.
    EXPECT_GT(*std::max_element(response.begin(), response.end()) - *std::min_element(response.begin(), response.end()),
              10.0f);
}

TEST(AutoEQFit, FlatCorrectionNeedsNoBand) {
    const SyntheticCase c = makeSynthetic({});
    AutoEQSettings settings;
    settings.setPrecise(false);
    for (const EQBand& b : fitAutoEQ(c.measurement, c.target, c.grid, settings)) {
        EXPECT_LT(std::fabs(b.gainDb), 0.05f);
    }
}

TEST(AutoEQFit, EmptyOrUnequalInputs) {
    const SyntheticCase c = makeSynthetic(kFivePeaksTwoShelves, 120);
    AutoEQSettings settings;
    settings.setPrecise(false);
    settings.bands = 5;
    EXPECT_TRUE(fitAutoEQ({}, c.target, c.grid, settings).empty());
    EXPECT_TRUE(fitAutoEQ(c.measurement, c.target, {}, settings).empty());
    // Points beyond the shortest input have no effect.
    std::vector<float> longerTarget = c.target;
    longerTarget.push_back(40.0f);
    std::vector<float> shorterGrid(c.grid.begin(), c.grid.end() - 1);
    std::vector<float> shorterMeasurement(c.measurement.begin(), c.measurement.end() - 1);
    const auto a = fitAutoEQ(shorterMeasurement, c.target, shorterGrid, settings);
    const auto b = fitAutoEQ(c.measurement, longerTarget, shorterGrid, settings);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].freqHz, b[i].freqHz);
        EXPECT_EQ(a[i].gainDb, b[i].gainDb);
    }
}

TEST(AutoEQFit, SameInputsGiveTheSameBands) {
    const SyntheticCase c = makeSynthetic(kFivePeaksTwoShelves, 160);
    AutoEQSettings settings;
    settings.setPrecise(false);
    settings.bands = 6;
    const auto first = fitAutoEQ(c.measurement, c.target, c.grid, settings);
    const auto second = fitAutoEQ(c.measurement, c.target, c.grid, settings);
    ASSERT_EQ(first.size(), second.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].type, second[i].type);
        EXPECT_EQ(first[i].freqHz, second[i].freqHz);
        EXPECT_EQ(first[i].gainDb, second[i].gainDb);
        EXPECT_EQ(first[i].q, second[i].q);
    }
}

TEST(AutoEQFit, FitsOnSeveralThreadsGiveTheSerialResult) {
    const SyntheticCase c = makeSynthetic(kFivePeaksTwoShelves, 128);
    AutoEQSettings settings;
    settings.setPrecise(false);
    settings.bands = 5;
    const auto serial = fitAutoEQ(c.measurement, c.target, c.grid, settings);
    std::vector<std::vector<EQBand>> results(3);
    std::vector<std::thread> threads;
    for (auto& result : results) {
        threads.emplace_back([&] { result = fitAutoEQ(c.measurement, c.target, c.grid, settings); });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (const auto& result : results) {
        ASSERT_EQ(result.size(), serial.size());
        for (std::size_t i = 0; i < serial.size(); ++i) {
            EXPECT_EQ(result[i].freqHz, serial[i].freqHz);
            EXPECT_EQ(result[i].gainDb, serial[i].gainDb);
            EXPECT_EQ(result[i].q, serial[i].q);
        }
    }
}

TEST(AutoEQFit, NonFiniteCurvesNeitherCrashNorLoop) {
    SyntheticCase c = makeSynthetic(kFivePeaksTwoShelves, 96);
    c.measurement[10] = std::numeric_limits<float>::quiet_NaN();
    c.measurement[40] = std::numeric_limits<float>::infinity();
    c.target[70] = -std::numeric_limits<float>::infinity();
    for (bool precise : {true, false}) {
        for (bool alternate : {false, true}) {
            AutoEQSettings settings;
            settings.setPrecise(precise);
            settings.alternateFit = alternate;
            settings.bands = 4;
            const auto bands = fitAutoEQ(c.measurement, c.target, c.grid, settings);
            EXPECT_LE(bands.size(), 4u);
            // Whatever comes back is a usable band: no broken value reaches an equalizer.
            for (const EQBand& b : bands) {
                EXPECT_TRUE(std::isfinite(b.freqHz) && std::isfinite(b.gainDb) && std::isfinite(b.q));
                if (!precise) {
                    EXPECT_LE(b.gainDb, settings.maxPreampDb);
                }
            }
        }
    }
    std::vector<float> allNaN(c.grid.size(), std::numeric_limits<float>::quiet_NaN());
    AutoEQSettings settings;
    settings.setPrecise(false);
    EXPECT_LE(fitAutoEQ(allNaN, c.target, c.grid, settings).size(), 10u);
}

TEST(AutoEQFit, AlternateRoadFitsNarrowFeaturesApart) {
    std::vector<EQBand> truth = kFivePeaksTwoShelves;
    truth.push_back({EQFilterType::Peaking, 5500.0f, -6.0f, 8.0f, true});
    const SyntheticCase c = makeSynthetic(truth, 384);
    AutoEQSettings settings;
    settings.setPrecise(true);
    settings.alternateFit = true;
    settings.bands = 10;
    const auto bands = fitAutoEQ(c.measurement, c.target, c.grid, settings);
    ASSERT_FALSE(bands.empty());
    EXPECT_LE(bands.size(), 10u);
    expectSortedAndOfFitTypes(bands);
    EXPECT_LT(evaluateAgainst(c, bands, settings).rmsErrorDb, 0.6);
}

// Regression guard on the real measurements: weighted error of the fit with 10
// bands, bounds set a little above the first correct runs.
struct FixtureBound {
    const char* measurement;
    double maxScore;
    double maxWeightedRmsDb;
};

void PrintTo(const FixtureBound& bound, std::ostream* out) { *out << bound.measurement; }

class AutoEQFixtureFit : public ::testing::TestWithParam<FixtureBound> {};

TEST_P(AutoEQFixtureFit, WeightedErrorStaysBelowItsBound) {
    const FixtureBound bound = GetParam();
    const auto& all = fixtures::pairings();
    const auto pairing = *std::find_if(all.begin(), all.end(), [&](const fixtures::Pairing& p) {
        return std::string(p.measurement) == bound.measurement;
    });
    const fixtures::FitInput in = fixtures::prepareFitInput(pairing, 512);
    AutoEQSettings settings;
    settings.setPrecise(false);
    settings.bands = 10;
    const auto bands = fitAutoEQ(in.measurement, in.target, in.grid, settings);
    EXPECT_LE(bands.size(), 10u);
    const TrigGrid trig = makeTrigGrid(in.grid, 48000.0);
    const std::vector<float> correction =
        fixtures::levelFree(fixtures::correctionOnFitLevel(in, settings), in.grid, trig, bands, settings);
    const BandSetEvaluation e = evaluateBandSet(correction, in.grid, trig, bands, settings, false);
    RecordProperty("score", std::to_string(e.score));
    RecordProperty("weightedRmsDb", std::to_string(e.rmsErrorDb));
    EXPECT_LE(e.score, bound.maxScore);
    EXPECT_LE(e.rmsErrorDb, bound.maxWeightedRmsDb);
}

// A fit that must not ring still equalizes a real measurement: it returns bands, they pass the
// ringing check, and they fit better than no equalizer. (The sets the choice was offered had been
// tidied after their ringing repair, so every one could ring and be refused, leaving no band.) A
// coarse grid and five bands keep the case short and still left the fit with no band.
TEST(AutoEQFit, NoRingFitOfARealMeasurementEqualizesWithoutRinging) {
    const auto& all = fixtures::pairings();
    const auto pairing = *std::find_if(all.begin(), all.end(), [](const fixtures::Pairing& p) {
        return std::string(p.measurement) == "akg-k701";
    });
    const fixtures::FitInput in = fixtures::prepareFitInput(pairing, 64);
    AutoEQSettings settings;
    settings.setPrecise(false);
    settings.bands = 5;
    settings.noRing = true;
    const auto bands = fitAutoEQ(in.measurement, in.target, in.grid, settings);
    ASSERT_FALSE(bands.empty());
    expectSortedAndOfFitTypes(bands);
    const AutoEQSettings judged = normalizeAutoEQSettings(settings);
    const TrigGrid trig = makeTrigGrid(in.grid, 48000.0);
    const std::vector<float> correction = fixtures::correctionOnFitLevel(in, settings);
    const BandSetEvaluation fitted = evaluateBandSet(fixtures::levelFree(correction, in.grid, trig, bands, settings),
                                                     in.grid, trig, bands, judged, true);
    const BandSetEvaluation none =
        evaluateBandSet(fixtures::levelFree(correction, in.grid, trig, {}, settings), in.grid, trig, {}, judged, true);
    std::printf("no-ring fit: score %.3f (none %.3f), weighted rms %.3f dB (none %.3f), peak %.3f (none %.3f)\n",
                static_cast<double>(fitted.score), static_cast<double>(none.score), fitted.rmsErrorDb, none.rmsErrorDb,
                fitted.peakErrorDb, none.peakErrorDb);
    EXPECT_TRUE(fitted.ringingOk);
    // The fit is made at one level, where its largest boost is within the cap; here it takes only
    // a little of the error (score 6.69 against 7.01 without bands).
    EXPECT_LT(fitted.score, none.score);
    EXPECT_LT(fitted.rmsErrorDb, none.rmsErrorDb);
}

// Exact bands of one real 10-band fit: work on the engine's speed must not move
// a single bit of any band.
TEST(AutoEQFit, RealMeasurementGivesItsKnownBandsBitForBit) {
    const auto& all = fixtures::pairings();
    const auto pairing = *std::find_if(all.begin(), all.end(), [](const fixtures::Pairing& p) {
        return std::string(p.measurement) == "audio-technica-ath-m50x";
    });
    const fixtures::FitInput in = fixtures::prepareFitInput(pairing, 512);
    AutoEQSettings settings;
    settings.setPrecise(false);
    settings.bands = 10;
    const std::vector<EQBand> expected = {
        {EQFilterType::Peaking, 0x1.4e1a92p+4f, 0x1.282c86p+1f, 0x1.591946p+1f, true},
        {EQFilterType::Peaking, 0x1.0ee772p+7f, -0x1.04673ep+2f, 0x1.727a5ap+0f, true},
        {EQFilterType::Peaking, 0x1.83d62p+7f, -0x1.f9934ap+0f, 0x1.b6f526p+1f, true},
        {EQFilterType::Peaking, 0x1.5a52cep+8f, 0x1.143448p+2f, 0x1.e545aap+0f, true},
        {EQFilterType::Peaking, 0x1.b4c01ap+11f, 0x1.68864ep+1f, 0x1.7fe85ap+2f, true},
        {EQFilterType::Peaking, 0x1.a790e4p+12f, 0x1.47a116p+2f, 0x1.56448ep+1f, true},
        {EQFilterType::Peaking, 0x1.f26936p+12f, -0x1.f4eb6cp+0f, 0x1.8p+2f, true},
        {EQFilterType::Peaking, 0x1.290c06p+13f, 0x1.8p+2f, 0x1.1b13ep+2f, true},
        {EQFilterType::HighShelf, 0x1.3ecp+13f, -0x1.0b73a6p+3f, 0x1.6a09e6p-1f, true},
        {EQFilterType::Peaking, 0x1.c4057p+13f, 0x1.8p+2f, 0x1.1674c8p+2f, true},
    };
    const auto bands = fitAutoEQ(in.measurement, in.target, in.grid, settings);
    EXPECT_EQ(bands.size(), expected.size());
    for (std::size_t i = 0; i < std::min(bands.size(), expected.size()); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(bands[i].type, expected[i].type);
        EXPECT_EQ(bands[i].freqHz, expected[i].freqHz);
        EXPECT_EQ(bands[i].gainDb, expected[i].gainDb);
        EXPECT_EQ(bands[i].q, expected[i].q);
        EXPECT_TRUE(bands[i].enabled);
    }
    if (HasFailure()) {
        for (const EQBand& b : bands) {
            std::printf("        {EQFilterType::%s, %af, %af, %af, true},\n",
                        b.type == EQFilterType::Peaking ? "Peaking"
                        : b.type == EQFilterType::LowShelf ? "LowShelf" : "HighShelf",
                        static_cast<double>(b.freqHz), static_cast<double>(b.gainDb), static_cast<double>(b.q));
        }
    }
}

// Every fixture, as prepared and moved by constant levels, fitted with 10 bands (and with 20,
// unmoved and moved by -0.05 dB). The level is the preamp's business: each fit is judged against
// the unmoved correction with the constant it leaves removed, and must be as good as the unmoved
// fit and better than no equalizer, and its highest boost within the cap.
TEST(AutoEQFit, ConstantLevelDifferencesLeaveTheFitAsItIs) {
    struct Count {
        std::int32_t bands;
        std::vector<float> shiftsDb;  // the first is 0
    };
    const std::vector<Count> counts = {{10, {0.0f, -6.0f, -0.05f, -0.01f, 0.01f, 0.05f, 6.0f}}, {20, {0.0f, -0.05f}}};
    const auto& all = fixtures::pairings();
    struct Row {
        const fixtures::Pairing* pairing = nullptr;
        Count count;
        AutoEQSettings settings;
        std::vector<std::vector<EQBand>> fits;  // one per shift
        std::vector<float> correction;          // of the unmoved input, on the fit's level
        std::vector<float> grid;
    };
    std::vector<Row> rows;
    for (const Count& count : counts) {
        for (const auto& pairing : all) {
            Row row;
            row.pairing = &pairing;
            row.count = count;
            row.settings.setPrecise(false);
            row.settings.bands = count.bands;
            rows.push_back(std::move(row));
        }
    }
    std::vector<std::thread> threads;
    for (Row& row : rows) {
        threads.emplace_back([&row] {
            const fixtures::FitInput in = fixtures::prepareFitInput(*row.pairing, 512);
            row.grid = in.grid;
            row.correction = fixtures::correctionOnFitLevel(in, row.settings);
            for (float shift : row.count.shiftsDb) {
                std::vector<float> moved = in.measurement;
                for (float& v : moved) {
                    v += shift;
                }
                row.fits.push_back(fitAutoEQ(moved, in.target, in.grid, row.settings));
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (const Row& row : rows) {
        const AutoEQSettings& settings = row.settings;
        const TrigGrid trig = makeTrigGrid(row.grid, 48000.0);
        const double none = evaluateBandSet(row.correction, row.grid, trig, {}, settings, false).rmsErrorDb;
        const double unmoved =
            evaluateBandSet(fixtures::levelFree(row.correction, row.grid, trig, row.fits[0], settings), row.grid, trig,
                            row.fits[0], settings, false)
                .rmsErrorDb;
        for (std::size_t k = 0; k < row.count.shiftsDb.size(); ++k) {
            const std::vector<EQBand>& bands = row.fits[k];
            const BandSetEvaluation e = evaluateBandSet(fixtures::levelFree(row.correction, row.grid, trig, bands, settings),
                                                        row.grid, trig, bands, settings, false);
            const bool fewer = static_cast<std::int32_t>(bands.size()) < settings.bands;
            std::printf("%-26s %2d bands asked %+6.2f dB: weighted error %.3f dB (none %.3f), peak %.3f dB, %zu bands%s\n",
                        row.pairing->measurement, settings.bands, static_cast<double>(row.count.shiftsDb[k]),
                        e.rmsErrorDb, none, e.peakErrorDb, bands.size(),
                        fewer ? " (fewer than asked)" : "");
            SCOPED_TRACE(std::string(row.pairing->measurement) + ", " + std::to_string(settings.bands) +
                         " bands, moved by " + std::to_string(row.count.shiftsDb[k]));
            EXPECT_LT(e.rmsErrorDb, none);
            EXPECT_NEAR(e.rmsErrorDb, unmoved, 0.05);
            // The fit keeps the bands its passes chose: two of them may end up alike, or both at the
            // band-frequency limit where the errors go on above it (Moondrop Blessing 2); no two sit
            // on the low limit.
            expectNoBandsPiledAtTheLimits(bands, settings.minFreqHz, settings.maxFreqHz, false);
            if (settings.bands == 10) {
                // Every fixture has work for all ten bands.
                EXPECT_EQ(bands.size(), 10u);
            }
            // The set as the final limit pass leaves it: its highest boost on the grid within the
            // cap, not a hair above it.
            EXPECT_LE(peakBoostDb(bands, row.grid), normalizeAutoEQSettings(settings).maxPreampDb);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RealMeasurements, AutoEQFixtureFit,
                         ::testing::Values(FixtureBound{"akg-k701", 3.7, 1.0}, FixtureBound{"audeze-lcd-2", 1.75, 0.70},
                                           FixtureBound{"audio-technica-ath-m50x", 1.85, 0.85},
                                           FixtureBound{"beyerdynamic-dt-880", 1.30, 0.60},
                                           FixtureBound{"etymotic-er4sr", 1.37, 0.60},
                                           // The score runs to the grid's end, above the band limit,
                                           // where the fit no longer shapes the bands to the errors.
                                           FixtureBound{"moondrop-blessing-2", 1.10, 0.70}),
                         [](const auto& info) {
                             std::string name = info.param.measurement;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
}  // namespace zemb
