#include "dsp/biquad_design.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zemb {
namespace {

constexpr double kRate = 48000.0;

EQBand band(EQFilterType type, float freqHz, float gainDb, float q) {
    EQBand b;
    b.type = type;
    b.freqHz = freqHz;
    b.gainDb = gainDb;
    b.q = q;
    return b;
}

double magnitudeDb(const EQBand& b, double freqHz) {
    return 20.0 * std::log10(biquadMagnitude(designBandBiquad(b, kRate), freqHz, kRate));
}

// Pinned coefficients, worked out apart from this code from the cookbook formulas
// (band fields widened from 32-bit floats first).
TEST(BiquadDesign, CoefficientsMatchTheCookbookTable) {
    struct Row {
        EQBand band;
        BiquadCoefficients expected;
    };
    const Row rows[] = {
        {band(EQFilterType::Peaking, 1000.0f, 6.0f, 1.0f),
         {1.0439530869903351, -1.8953207239365961, 0.86772228475985658, -1.8953207239365961, 0.91167537175019153}},
        {band(EQFilterType::LowShelf, 105.0f, 4.5f, 0.7f),
         {1.0025529151393595, -1.9827046061177591, 0.98039436547140824, -1.9827536673599206, 0.98289821936860611}},
        {band(EQFilterType::HighShelf, 8000.0f, -3.0f, 0.7f),
         {0.79772047343178742, -0.41971156129945164, 0.1727266538073387, -0.70645788730229819, 0.25719345324197262}},
    };
    for (const Row& row : rows) {
        const BiquadCoefficients c = designBandBiquad(row.band, kRate);
        SCOPED_TRACE(std::string(filterTypeCode(row.band.type)));
        EXPECT_NEAR(c.b0, row.expected.b0, 1e-12);
        EXPECT_NEAR(c.b1, row.expected.b1, 1e-12);
        EXPECT_NEAR(c.b2, row.expected.b2, 1e-12);
        EXPECT_NEAR(c.a1, row.expected.a1, 1e-12);
        EXPECT_NEAR(c.a2, row.expected.a2, 1e-12);
    }
}

// At a quarter of the sample rate (cos w0 = 0, sin w0 = 1) with Q 0.5 (alpha = 1, a0 = 2)
// the rows of the types without gain reduce to numbers worked out by hand; a gain
// must not move them.
TEST(BiquadDesign, TypesWithoutGainAtAQuarterOfTheRate) {
    struct Row {
        EQFilterType type;
        BiquadCoefficients expected;
    };
    const Row rows[] = {
        {EQFilterType::LowPass, {0.25, 0.5, 0.25, 0.0, 0.0}}, {EQFilterType::HighPass, {0.25, -0.5, 0.25, 0.0, 0.0}},
        {EQFilterType::Notch, {0.5, 0.0, 0.5, 0.0, 0.0}},     {EQFilterType::AllPass, {0.0, 0.0, 1.0, 0.0, 0.0}},
        {EQFilterType::BandPass, {0.5, 0.0, -0.5, 0.0, 0.0}},
    };
    for (const Row& row : rows) {
        for (float gainDb : {0.0f, 9.0f}) {
            const BiquadCoefficients c = designBandBiquad(band(row.type, 12000.0f, gainDb, 0.5f), kRate);
            SCOPED_TRACE(std::string(filterTypeCode(row.type)));
            EXPECT_NEAR(c.b0, row.expected.b0, 1e-12);
            EXPECT_NEAR(c.b1, row.expected.b1, 1e-12);
            EXPECT_NEAR(c.b2, row.expected.b2, 1e-12);
            EXPECT_NEAR(c.a1, row.expected.a1, 1e-12);
            EXPECT_NEAR(c.a2, row.expected.a2, 1e-12);
        }
    }
}

// What each type must do at its characteristic frequencies.
TEST(BiquadDesign, EachTypeHasItsCharacteristicResponse) {
    struct Row {
        EQBand band;
        double freqHz;
        double expectedDb;
    };
    const Row rows[] = {
        {band(EQFilterType::Peaking, 1000.0f, 6.0f, 1.0f), 1000.0, 6.0},
        {band(EQFilterType::Peaking, 3000.0f, -9.5f, 4.0f), 3000.0, -9.5},
        {band(EQFilterType::LowShelf, 105.0f, 4.5f, 0.7f), 1.0, 4.5},
        {band(EQFilterType::LowShelf, 105.0f, 4.5f, 0.7f), 20000.0, 0.0},
        {band(EQFilterType::HighShelf, 8000.0f, -3.0f, 0.7f), 23999.0, -3.0},
        {band(EQFilterType::HighShelf, 8000.0f, -3.0f, 0.7f), 5.0, 0.0},
        {band(EQFilterType::LowPass, 2000.0f, 0.0f, 0.7071f), 1.0, 0.0},
        {band(EQFilterType::HighPass, 2000.0f, 0.0f, 0.7071f), 23999.0, 0.0},
        {band(EQFilterType::LowPass, 2000.0f, 0.0f, 0.7071f), 2000.0, -3.0103},
        {band(EQFilterType::BandPass, 440.0f, 12.0f, 3.0f), 440.0, 0.0},
        {band(EQFilterType::AllPass, 440.0f, 12.0f, 3.0f), 123.0, 0.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(filterTypeCode(row.band.type)) + " at " + std::to_string(row.freqHz));
        EXPECT_NEAR(magnitudeDb(row.band, row.freqHz), row.expectedDb, 0.01);
    }
    EXPECT_LT(biquadMagnitude(designBandBiquad(band(EQFilterType::Notch, 1000.0f, 0.0f, 2.0f), kRate), 1000.0, kRate),
              1e-6);
}

TEST(BiquadDesign, ZeroGainPeakIsIdentity) {
    const BiquadCoefficients c = designBandBiquad(band(EQFilterType::Peaking, 750.0f, 0.0f, 2.3f), kRate);
    EXPECT_DOUBLE_EQ(c.b0, 1.0);
    EXPECT_EQ(c.b1, c.a1);
    EXPECT_EQ(c.b2, c.a2);
    for (double f : {10.0, 100.0, 750.0, 5000.0, 23000.0}) {
        EXPECT_NEAR(biquadMagnitude(c, f, kRate), 1.0, 1e-12);
    }
}

TEST(BiquadDesign, AllPassHasUnitMagnitudeEverywhereBelowNyquist) {
    for (float q : {0.3f, 1.0f, 8.0f}) {
        const BiquadCoefficients c = designBandBiquad(band(EQFilterType::AllPass, 1200.0f, 0.0f, q), kRate);
        EXPECT_EQ(c.b2, 1.0);
        for (double f = 20.0; f < 24000.0; f *= 1.7) {
            EXPECT_NEAR(biquadMagnitude(c, f, kRate), 1.0, 1e-9);
        }
    }
}

TEST(BiquadDesign, GainIsIgnoredByFilterTypesWithoutGain) {
    for (auto type : {EQFilterType::LowPass, EQFilterType::HighPass, EQFilterType::Notch, EQFilterType::AllPass,
                      EQFilterType::BandPass}) {
        const BiquadCoefficients a = designBandBiquad(band(type, 900.0f, 0.0f, 1.5f), kRate);
        const BiquadCoefficients b = designBandBiquad(band(type, 900.0f, -17.0f, 1.5f), kRate);
        EXPECT_EQ(a.b0, b.b0);
        EXPECT_EQ(a.b1, b.b1);
        EXPECT_EQ(a.b2, b.b2);
        EXPECT_EQ(a.a1, b.a1);
        EXPECT_EQ(a.a2, b.a2);
    }
    EXPECT_EQ(designBandBiquad(band(EQFilterType::BandPass, 900.0f, 3.0f, 1.5f), kRate).b1, 0.0);
}

TEST(BiquadDesign, UnknownTypeIsSilence) {
    for (int raw : {8, 9, 255}) {
        const BiquadCoefficients c = designBandBiquad(band(static_cast<EQFilterType>(raw), 1000.0f, 6.0f, 1.0f), kRate);
        EXPECT_EQ(c.b0, 0.0);
        EXPECT_EQ(c.b1, 0.0);
        EXPECT_EQ(c.b2, 0.0);
        EXPECT_EQ(c.a1, 0.0);
        EXPECT_EQ(c.a2, 0.0);
        EXPECT_EQ(biquadMagnitude(c, 1000.0, kRate), 0.0);
    }
}

TEST(BiquadDesign, BandAtNyquistIsDesignedWithoutComplaint) {
    const BiquadCoefficients c = designBandBiquad(band(EQFilterType::Peaking, 24000.0f, 3.0f, 1.0f), kRate);
    EXPECT_TRUE(std::isfinite(c.b0));
    EXPECT_NEAR(c.a1, 2.0 / (1.0 + std::sin(M_PI) / 2.0 / std::pow(10.0, 3.0 / 40.0)), 1e-9);
}

TEST(BiquadDesign, ComplexResponseAgreesWithMagnitude) {
    const BiquadCoefficients c = designBandBiquad(band(EQFilterType::HighShelf, 3000.0f, 5.0f, 0.9f), kRate);
    for (double f : {30.0, 700.0, 3000.0, 15000.0}) {
        const BiquadResponse h = biquadComplexResponse(c, f, kRate);
        EXPECT_NEAR(std::hypot(h.real, h.imag), biquadMagnitude(c, f, kRate), 1e-12);
    }
    // Low pass at DC: H = 1 with no phase.
    const BiquadResponse dc =
        biquadComplexResponse(designBandBiquad(band(EQFilterType::LowPass, 500.0f, 0, 0.7f), kRate), 0.0, kRate);
    EXPECT_NEAR(dc.real, 1.0, 1e-12);
    EXPECT_NEAR(dc.imag, 0.0, 1e-12);
}

TEST(BiquadDesign, VanishingDenominatorStaysFiniteInMagnitudeOnly) {
    // a1 = -2, a2 = 1 puts a double pole at DC: the denominator is exactly 0 there.
    const BiquadCoefficients c{1.0, 0.0, 0.0, -2.0, 1.0};
    EXPECT_TRUE(std::isfinite(biquadMagnitude(c, 0.0, kRate)));
    const BiquadResponse h = biquadComplexResponse(c, 0.0, kRate);
    EXPECT_FALSE(std::isfinite(h.real) && std::isfinite(h.imag));
}

TEST(FilterTypeCodes, ParseAndFormat) {
    for (int v = 0; v <= 7; ++v) {
        const auto type = static_cast<EQFilterType>(v);
        EXPECT_EQ(parseFilterTypeCode(filterTypeCode(type)), type);
    }
    EXPECT_EQ(parseFilterTypeCode("NO"), EQFilterType::Notch);
    for (const char* text : {"ls", " LS", "PKX", "", "L"}) {
        EXPECT_EQ(parseFilterTypeCode(text), EQFilterType::Peaking) << '"' << text << '"';
    }
    EXPECT_EQ(filterTypeCode(static_cast<EQFilterType>(9)), "PK");
}

TEST(EQBandModel, GrownBandListFillsWithDefaultBands) {
    std::vector<EQBand> bands(2, band(EQFilterType::LowShelf, 100.0f, 3.0f, 0.7f));
    bands.resize(4);
    EXPECT_EQ(bands[3].type, EQFilterType::Peaking);
    EXPECT_EQ(bands[3].freqHz, 1000.0f);
    EXPECT_EQ(bands[3].gainDb, 0.0f);
    EXPECT_EQ(bands[3].q, 1.0f);
    EXPECT_TRUE(bands[3].enabled);
}

}  // namespace
}  // namespace zemb
