#include "autoeq/band_set_evaluation.hpp"
#include "autoeq/band_level.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace zemb {
namespace {

TEST(BandLevel, SilenceSitsAtTheFloorAndNonFiniteValuesPassThrough) {
    EXPECT_EQ(level::levelDbFromSquared(0.0), -600.0);
    EXPECT_TRUE(std::isnan(level::levelDbFromSquared(std::nan(""))));
    EXPECT_EQ(level::levelDbFromSquared(std::numeric_limits<double>::infinity()),
              std::numeric_limits<double>::infinity());
}

TEST(BandSetEvaluation, GridResponseMatchesTheDirectResponse) {
    const auto grid = logFrequencyGrid(20.0f, 20000.0f, 101);  // odd count: the last point runs alone
    const TrigGrid trig = makeTrigGrid(grid, 48000.0);
    const std::vector<EQBand> bands = {{EQFilterType::LowShelf, 90.0f, 5.0f, 0.7f, true},
                                       {EQFilterType::Peaking, 3000.0f, -7.0f, 4.0f, true},
                                       {EQFilterType::HighShelf, 9000.0f, 2.0f, 0.7f, false}};
    const auto direct = bandsResponseDb(bands, grid, 48000.0);
    const auto fast = bandSetResponse(trig, bands);
    ASSERT_EQ(fast.size(), grid.size());
    for (std::size_t i = 0; i < grid.size(); ++i) {
        EXPECT_NEAR(fast[i], direct[i], 1e-4f);
    }
    std::vector<float> out(grid.size(), 5.0f);
    bandResponseInto(trig, bands[2], out);  // disabled
    EXPECT_EQ(out, std::vector<float>(grid.size(), 0.0f));
    std::vector<float> slope(grid.size(), 5.0f);
    bandFrequencySlope(trig, bands[2], slope);
    EXPECT_EQ(slope, std::vector<float>(grid.size(), 0.0f));
}

TEST(BandSetEvaluation, EveryPointIsTheScalarFormulaBitForBit) {
    // The response runs several points at a time where the processor allows; each point must
    // still be exactly 20 log10(sqrt(m2) + 1e-30) of its squared magnitude, to the last bit of
    // the 32-bit level (a level a unit away can turn a later comparison of band sets).
    const auto grid = logFrequencyGrid(20.0f, 23000.0f, 1003);
    const TrigGrid trig = makeTrigGrid(grid, 48000.0);
    for (int type = 0; type < 8; ++type) {
        for (float gainDb : {-30.0f, -7.3f, -0.5f, 0.0f, 0.37f, 4.1f, 12.0f}) {
            const EQBand band{static_cast<EQFilterType>(type), 2000.0f, gainDb, 6.0f, true};
            std::vector<float> out(grid.size());
            computeBandResponse(trig, band, out);
            const BiquadCoefficients c = designBandBiquad(band, 48000.0);
            for (std::size_t i = 0; i < grid.size(); ++i) {
                const double nr = c.b0 + c.b1 * trig.cosW[i] + c.b2 * trig.cos2W[i];
                const double ni = c.b1 * trig.sinW[i] + c.b2 * trig.sin2W[i];
                const double dr = 1.0 + c.a1 * trig.cosW[i] + c.a2 * trig.cos2W[i];
                const double di = c.a1 * trig.sinW[i] + c.a2 * trig.sin2W[i];
                const double m2 = (nr * nr + ni * ni) / (dr * dr + di * di + 1e-30);
                ASSERT_EQ(out[i], static_cast<float>(20.0 * std::log10(std::sqrt(m2) + 1e-30)))
                    << type << " " << gainDb << " " << i;
            }
        }
    }
}

TEST(BandSetEvaluation, StoredResponsesAreTheComputedOnes) {
    const auto grid = logFrequencyGrid(20.0f, 20000.0f, 64);
    const TrigGrid trig = makeTrigGrid(grid, 48000.0);
    auto expectComputed = [&](const EQBand& band) {
        std::vector<float> fresh(grid.size());
        computeBandResponse(trig, band, fresh);
        std::vector<float> served(grid.size());
        bandResponseInto(trig, band, served);
        EXPECT_EQ(served, fresh) << band.freqHz << " " << band.gainDb;
    };
    const EQBand band{EQFilterType::Peaking, 1000.0f, 6.0f, 2.0f, true};
    expectComputed(band);
    expectComputed(band);  // served from the store
    // One bit apart in any field is another band.
    EQBand nearby = band;
    nearby.freqHz = std::nextafter(band.freqHz, 2000.0f);
    expectComputed(nearby);
    nearby = band;
    nearby.gainDb = -0.0f;
    expectComputed(nearby);
    nearby.gainDb = 0.0f;
    expectComputed(nearby);
    nearby = band;
    nearby.type = EQFilterType::LowShelf;
    expectComputed(nearby);
    // Far more bands than the store holds: old ones make room, none is mixed up.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 600; ++i) {
            expectComputed({EQFilterType::Peaking, 30.0f + 25.0f * static_cast<float>(i), 3.0f, 1.0f, true});
        }
    }
    // A shorter output takes the first points; a copied grid serves the same values.
    std::vector<float> fresh(grid.size());
    computeBandResponse(trig, band, fresh);
    std::vector<float> part(10);
    bandResponseInto(trig, band, part);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), fresh.begin()));
    const TrigGrid copy = trig;
    std::vector<float> fromCopy(grid.size());
    bandResponseInto(copy, band, fromCopy);
    EXPECT_EQ(fromCopy, fresh);
}

TEST(BandSetEvaluation, SlopesFollowTheBandShape) {
    const auto grid = logFrequencyGrid(20.0f, 20000.0f, 64);
    const TrigGrid trig = makeTrigGrid(grid, 48000.0);
    const EQBand peak{EQFilterType::Peaking, 1000.0f, 6.0f, 2.0f, true};
    std::vector<float> df(grid.size());
    std::vector<float> dq(grid.size());
    bandFrequencySlope(trig, peak, df);
    bandQSlope(trig, peak, dq);
    // Moving a boost up raises the level above its centre and lowers it below;
    // a higher Q narrows it, lowering the flanks.
    EXPECT_LT(df[20], 0.0f);  // ~190 Hz
    EXPECT_GT(df[45], 0.0f);  // ~5 kHz
    EXPECT_LT(dq[45], 0.0f);
}

TEST(BandSetEvaluation, FrequencyWeight) {
    EXPECT_EQ(frequencyWeight(0.0f), 1.0);
    EXPECT_EQ(frequencyWeight(-5.0f), 1.0);
    EXPECT_EQ(frequencyWeight(1000.0f), 1.0);
    EXPECT_DOUBLE_EQ(frequencyWeight(4000.0f), 0.5);
    EXPECT_NEAR(frequencyWeight(20000.0f), 0.2236, 1e-4);
}

TEST(BandSetEvaluation, ErrorMeasuresAndScore) {
    AutoEQSettings s;
    s.minFreqHz = 100.0f;
    s.maxFreqHz = 4000.0f;
    const std::vector<float> grid = {50.0f, 100.0f, 1000.0f, 4000.0f, 8000.0f};
    const std::vector<float> residual = {9.0f, 1.0f, -1.0f, 2.0f, 9.0f};
    const ErrorMeasures m = errorMeasures(residual, grid, s);
    EXPECT_DOUBLE_EQ(m.peakErrorDb, 1.0);  // 2 dB at 4 kHz weighs 0.5
    EXPECT_DOUBLE_EQ(m.rmsErrorDb, std::sqrt((1.0 + 1.0 + 4.0 * 0.5) / 2.5));
    EXPECT_DOUBLE_EQ(m.roughnessDb, (2.0 + 2.0) / 2.0);
    const std::vector<float> single = {3.0f};
    const std::vector<float> oneInRange = {1000.0f};
    EXPECT_EQ(errorMeasures(single, oneInRange, s).roughnessDb, 0.0);
    const std::vector<float> outside = {10.0f};
    EXPECT_EQ(scoreResidual(single, outside, s), 0.0f);

    const ErrorMeasures given{2.0, 1.0, 0.5};
    struct Row {
        int objective;
        float score;
    };
    for (const Row row : {Row{0, 2.065f}, Row{7, 2.065f}, Row{1, 0.015f * 2 + 1 + 0.06f * 0.5f},
                          Row{2, 0.66f * 2 + 0.17f + 0.17f * 0.5f}}) {
        s.objective = row.objective;
        EXPECT_NEAR(fitScore(given, s), row.score, 1e-6f) << row.objective;
    }
}

TEST(BandSetEvaluation, RangeReachesTheGridEndWithShelves) {
    AutoEQSettings s;
    s.maxFreqHz = 17000.0f;
    const std::vector<float> grid = {100.0f, 20000.0f};
    const std::vector<EQBand> peaks = {{EQFilterType::Peaking, 1000.0f, 1.0f, 1.0f, true}};
    const std::vector<EQBand> withHighShelf = {{EQFilterType::HighShelf, 9000.0f, 1.0f, 0.7f, true}};
    EXPECT_EQ(fitRangeSettings(s, grid, peaks).maxFreqHz, 20000.0f);
    s.allowShelves = false;
    EXPECT_EQ(fitRangeSettings(s, grid, peaks).maxFreqHz, 17000.0f);
    EXPECT_EQ(fitRangeSettings(s, grid, withHighShelf).maxFreqHz, 20000.0f);
    EXPECT_EQ(fitRangeSettings(s, {}, withHighShelf).maxFreqHz, 17000.0f);
}

TEST(BandSetEvaluation, EvaluateBandSet) {
    AutoEQSettings s;
    const auto grid = logFrequencyGrid(20.0f, 20000.0f, 128);
    const TrigGrid trig = makeTrigGrid(grid, 48000.0);
    const std::vector<EQBand> bands = {{EQFilterType::Peaking, 2000.0f, 4.0f, 2.0f, true}};
    const auto correction = bandsResponseDb(bands, grid, 48000.0);
    const BandSetEvaluation exact = evaluateBandSet(correction, grid, trig, bands, s, false);
    EXPECT_LT(exact.score, 1e-3f);
    EXPECT_TRUE(exact.ringingOk);
    EXPECT_EQ(evaluateBandSet({}, grid, trig, bands, s, false).score, kNoScore);
    const BandSetEvaluation none = evaluateBandSet(correction, grid, trig, {}, s, false);
    EXPECT_NEAR(none.peakErrorDb, 4.0 * frequencyWeight(2000.0f), 0.05);
    EXPECT_FLOAT_EQ(bandSetScore(correction, grid, trig, {}, s), none.score);
    // A very narrow deep band rings: the quick check refuses it when asked.
    s.noRing = true;
    const std::vector<EQBand> ringing = {{EQFilterType::Peaking, 60.0f, -15.0f, 12.0f, true}};
    EXPECT_FALSE(evaluateBandSet(correction, grid, trig, ringing, s, false).ringingOk);
    EXPECT_FALSE(evaluateBandSet(correction, grid, trig, ringing, s, true).ringingOk);
    EXPECT_TRUE(evaluateBandSet(correction, grid, trig, bands, s, true).ringingOk);
}

}  // namespace
}  // namespace zemb
