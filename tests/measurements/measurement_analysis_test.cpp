#include "measurement_test_support.hpp"

#include "autoeq/channel_correction_fit.hpp"
#include "measurements/measurement_analysis.hpp"
#include "measurements/measurement_provenance.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

namespace zemb {
namespace {

using testing::anchor5128;
using testing::anchor711;
using testing::curveOf;
using testing::database;
using testing::flatModel;
using testing::sourceOf;

CalibrationModel withLowBandResidual(CalibrationModel m, float residual) {
    m.bands[0].correctedRmse = residual;
    m.id = m.identity();
    return m;
}

SourceRegistryState registryWith(float compensationResidual, float bridgeResidual) {
    SourceRegistryState r;
    r.comparisonRig = RigFamily::Bk5128;
    r.universalModels = {
        withLowBandResidual(flatModel(anchor711, RigFamily::Iec711, anchor5128, RigFamily::Bk5128, 2.0f),
                            bridgeResidual),
        withLowBandResidual(flatModel(database, RigFamily::Iec711, anchor711, RigFamily::Iec711, 1.0f),
                            compensationResidual)};
    r.sources = {sourceOf(database, "Database", RigFamily::Iec711)};
    return r;
}

Measurement response(float lowHz, float highHz) {
    Measurement m = curveOf({lowHz, 1000.0f, highHz}, {0.0f, 0.0f, 0.0f});
    m.sourceUrl = database;
    return m;
}

const AnalysisFlag* findFlag(const MeasurementAnalysis& a, const std::string& text) {
    for (const AnalysisFlag& f : a.flags)
        if (f.text == text) return &f;
    return nullptr;
}

TEST(MeasurementAnalysis, HeldOutResidualsCombineAsIndependentHops) {
    const MeasurementAnalysis two =
        analyzeMeasurement(response(20.0f, 2500.0f), registryWith(1.5f, 1.5f), nullptr, 2.0f);
    EXPECT_EQ(two.status, "Composed validated conversions; held-out residuals combined as independent hops");
    ASSERT_EQ(two.bands.size(), 1u);
    EXPECT_FLOAT_EQ(two.bands[0].lowHz, 20.0f);
    EXPECT_FLOAT_EQ(two.bands[0].highHz, 2500.0f);
    EXPECT_NEAR(two.bands[0].heldOutResidualDb, 2.1213f, 1e-3);
    EXPECT_TRUE(two.bands[0].review);
    EXPECT_TRUE(findFlag(two, "High disagreement on held-out devices; verify before fine EQ"));
    EXPECT_TRUE(two.converted);
    EXPECT_EQ(two.outputRig, RigFamily::Bk5128);
    EXPECT_EQ(two.validationDevices, 12);
    EXPECT_FLOAT_EQ(two.bands[0].correctionMinDb, 3.0f);
    EXPECT_FLOAT_EQ(two.bands[0].correctionMaxDb, 3.0f);

    SourceRegistryState oneHop = registryWith(1.9f, 1.0f);
    oneHop.comparisonRig = RigFamily::Unknown;
    const MeasurementAnalysis one = analyzeMeasurement(response(20.0f, 2500.0f), oneHop, nullptr, 2.0f);
    EXPECT_EQ(one.status, "Validated source conversion");
    EXPECT_NEAR(one.bands[0].heldOutResidualDb, 1.9f, 1e-6);
    EXPECT_FALSE(findFlag(one, "High disagreement on held-out devices; verify before fine EQ"));
}

TEST(MeasurementAnalysis, MissingResidualsAndSupport) {
    SourceRegistryState r = registryWith(1.0f, 1.0f);
    r.universalModels[1].bands.erase(r.universalModels[1].bands.begin());
    r.universalModels[1].id = r.universalModels[1].identity();
    const MeasurementAnalysis a = analyzeMeasurement(response(10.0f, 2500.0f), r, nullptr, 2.0f);
    ASSERT_EQ(a.bands.size(), 1u);
    EXPECT_FALSE(a.bands[0].hasResidual);
    EXPECT_EQ(a.bands[0].heldOutResidualDb, 0.0f);
    EXPECT_TRUE(a.bands[0].review);
    const AnalysisFlag* below = findFlag(a, "Below the conversion's measured frequency support");
    ASSERT_TRUE(below);
    EXPECT_FLOAT_EQ(below->lowHz, 10.0f);
    EXPECT_FLOAT_EQ(below->highHz, 20.0f);
}

// A model in the registry that is accepted but not valid (here: without a grid)
// corrects nothing and leaves every band for review; the analysis must not read past it.
TEST(MeasurementAnalysis, ChainModelWithoutGridCorrectsNothing) {
    SourceRegistryState r = registryWith(1.0f, 1.0f);
    r.universalModels[1].freqsHz.clear();
    const MeasurementAnalysis a = analyzeMeasurement(response(20.0f, 20000.0f), r, nullptr, 2.0f);
    EXPECT_TRUE(a.converted);
    ASSERT_EQ(a.bands.size(), 3u);
    for (const AnalysisBand& b : a.bands) {
        EXPECT_TRUE(b.review);
        EXPECT_FLOAT_EQ(b.unsupportedFraction, 1.0f);
    }
    EXPECT_FALSE(findFlag(a, "Below the conversion's measured frequency support"));
}

TEST(MeasurementAnalysis, WithoutChainOrValidData) {
    Measurement plain = curveOf({20.0f, 1000.0f, 20000.0f}, {0, 0, 0});
    plain.rig = "IEC 711";
    plain.ownCoupler = true;
    const MeasurementAnalysis a = analyzeMeasurement(plain, SourceRegistryState{}, nullptr, 2.0f);
    // No address and no anchor: two empty addresses do not make it its own reference.
    EXPECT_EQ(a.status, "Not in the universal fit; shown as published");
    ASSERT_EQ(a.bands.size(), 3u);
    for (const AnalysisBand& b : a.bands) {
        EXPECT_EQ(b.correctionMinDb, 0.0f);
        EXPECT_EQ(b.correctionMaxDb, 0.0f);
        EXPECT_EQ(b.outsideFitFraction, 0.0f);
        EXPECT_FALSE(b.hasResidual);
        EXPECT_FALSE(b.review);
    }
    EXPECT_EQ(analyzeMeasurement(curveOf({20}, {0}), SourceRegistryState{}, nullptr, 2.0f).status,
              "No valid response data");

    Measurement authored = plain;
    authored.calibrationEligible = false;
    const MeasurementAnalysis au = analyzeMeasurement(authored, SourceRegistryState{}, nullptr, 2.0f);
    EXPECT_EQ(au.outputRig, RigFamily::Unknown);
    EXPECT_EQ(au.status, "Authored response; source conversion is frozen and its output rig is unknown");
}

TEST(MeasurementAnalysis, TargetDistances) {
    const std::vector<float> f{20.0f, 1000.0f, 7000.0f, 8000.0f, 20000.0f};
    ReviewerTarget target;
    target.id = "t";
    target.rig = RigFamily::Iec711;
    target.category = DeviceKind::Iem;
    target.freqsHz = f;
    target.spl = {3.0f, 1.0f, -2.0f, -4.0f, -8.0f};

    Measurement m = curveOf(f, {8.0f, 6.0f, 3.0f, 5.0f, 1.0f});  // target + 5, and +4 more from 8 kHz
    m.rig = "IEC 711";
    m.ownCoupler = true;
    m.category = "IEM";
    const MeasurementAnalysis a = analyzeMeasurement(m, SourceRegistryState{}, &target, 2.0f);
    EXPECT_EQ(a.targetStatus, "Target difference normalized at 1 kHz; it does not identify an artifact");
    ASSERT_EQ(a.bands.size(), 3u);
    EXPECT_TRUE(a.targetCompared);
    EXPECT_NEAR(a.bands[0].rmsDistanceDb, 0.0f, 1e-5);
    EXPECT_NEAR(a.bands[2].rmsDistanceDb, 4.0f, 1e-5);
    EXPECT_NEAR(a.bands[2].maxAboveTargetDb, 4.0f, 1e-5);

    ReviewerTarget otherRig = target;
    otherRig.rig = RigFamily::Bk5128;
    const MeasurementAnalysis b = analyzeMeasurement(m, SourceRegistryState{}, &otherRig, 2.0f);
    EXPECT_EQ(b.targetStatus, "Target rig/category or frequency support does not match this response");
    EXPECT_FALSE(b.targetCompared);
}

TEST(ChannelCorrection, DerivationsAndPreamp) {
    const std::vector<float> grid{100.0f, 1000.0f};
    const Measurement avg =
        makeGeneratedAverage(grid, std::vector<float>{0, 2}, grid, std::vector<float>{2, 4}, grid, "");
    EXPECT_EQ(avg.name, "Average");
    EXPECT_EQ(avg.id, "generated-average:average");
    EXPECT_EQ(avg.sourceId, "Generated");
    EXPECT_EQ(avg.levelsDb, (std::vector<float>{1, 3}));
    EXPECT_EQ(makeGeneratedAverage(grid, grid, grid, grid, grid, "--X--").id, "generated-average:-x");
    EXPECT_EQ(makeGeneratedAverage(grid, grid, grid, grid, grid, "Ab 12 (L+R)").id, "generated-average:ab-12-l-r");

    AutoEQRunSettings settings;
    const ChannelCorrection empty = makeChannelCorrection(grid, grid, std::vector<float>{}, false, "", settings);
    EXPECT_EQ(empty.name, "Channel Correction");
    EXPECT_TRUE(empty.leftBands.empty());
    EXPECT_EQ(empty.preamp, 0.0f);

    ChannelCorrection manual;
    manual.leftBands = {EQBand{EQFilterType::Peaking, 1000.0f, 6.0f, 1.0f, true}};
    settings.autoPreamp = false;
    settings.preampDb = -3.0f;
    channelCorrectionPreamp(manual, grid, settings);
    EXPECT_EQ(manual.preamp, -3.0f);
    settings.autoPreamp = true;
    channelCorrectionPreamp(manual, grid, settings);
    EXPECT_NEAR(manual.preamp, -6.0f, 1e-3);
    manual.leftBands[0].gainDb = -6.0f;
    channelCorrectionPreamp(manual, grid, settings);
    EXPECT_EQ(manual.preamp, 0.0f);

    // Fitting the left channel toward a right channel that is 3 dB lower around 1 kHz.
    std::vector<float> f, left, right;
    for (int k = 0; k < 120; ++k) {
        const float hz = 20.0f * std::pow(1000.0f, k / 119.0f);
        f.push_back(hz);
        left.push_back(0.0f);
        right.push_back(-3.0f * std::exp(-std::pow(std::log2(hz / 1000.0f), 2.0f)));
    }
    AutoEQRunSettings fit;
    fit.bands = 2;
    const ChannelCorrection c = makeChannelCorrection(f, left, right, false, "LR", fit);
    EXPECT_FALSE(c.leftBands.empty());
    EXPECT_TRUE(c.rightBands.empty());
    EXPECT_LE(c.preamp, 0.0f);
    const ChannelCorrection both = makeChannelCorrectionFromArrays(f, left, right, "", fit, fit);
    EXPECT_FALSE(both.leftBands.empty());
    EXPECT_FALSE(both.rightBands.empty());

    AutoEQSettings source;
    source.ringThreshold = 2.5f;
    source.objective = 1;
    const AutoEQRunSettings run = makeAutoEQRunSettings(source, 99, false, -2.0f);
    EXPECT_EQ(run.bands, 64);
    EXPECT_EQ(run.q, 2.5f);
    EXPECT_EQ(run.qOption, 1);
    const AutoEQSettings back = toAutoEQSettings(run);
    EXPECT_EQ(back.bandBudget, 64);
    EXPECT_TRUE(back.autoPreamp);
    EXPECT_FALSE(back.enforceLimits);
}

TEST(MeasurementProvenance, SchemaIdentityAndRefusals) {
    using nlohmann::json;
    Measurement m;
    m.id = "keep";
    readMeasurementProvenance(json{{"rig", "GRAS"}}, m, true);  // no schema: read as 1
    EXPECT_EQ(m.rig, "GRAS");
    readMeasurementProvenance(json{{"metadataSchema", 3.9}, {"id", ""}}, m, true);
    EXPECT_EQ(m.id, "keep");
    try {
        readMeasurementProvenance(json{{"metadataSchema", 4}}, m, true);
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Unsupported measurement provenance schema");
    }

    m.rawSpl = {1, 2};
    m.sourceAdjustmentDb = {0, 0};
    readMeasurementProvenance(json{{"metadataSchema", 3}}, m, false);
    EXPECT_EQ(m.rawSpl, (std::vector<float>{1, 2}));
    EXPECT_TRUE(m.sourceAdjustmentDb.empty());

    struct Case {
        json object;
        const char* message;
    } refusals[] = {
        {json{{"rawSpl", {1, 2}}, {"sourceAdjustmentDb", {1, 2, 3}}}, "Authored source adjustment axis mismatch"},
        {json{{"rawSpl", {1, 2}}, {"sourceAdjustmentDb", json::array()}, {"sourceAdjustmentRightDb", {1, 2}}},
         "Authored stereo adjustment requires original stereo samples"},
    };
    for (const Case& c : refusals) {
        const Measurement before = m;
        try {
            readMeasurementProvenance(c.object, m, true);
            ADD_FAILURE() << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // A refused block leaves the record exactly as it was.
        EXPECT_EQ(m.rawSpl, before.rawSpl);
        EXPECT_EQ(m.sourceAdjustmentDb, before.sourceAdjustmentDb);
    }

    Measurement identity;
    identity.id = "a";
    identity.name = "b";
    identity.sourceId = "c";
    Measurement other;
    readMeasurementProvenance(writeMeasurementProvenance(identity, false), other, true);
    EXPECT_TRUE(other.id.empty());
    EXPECT_TRUE(other.name.empty());
}

}  // namespace
}  // namespace zemb
