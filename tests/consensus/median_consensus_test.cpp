#include "consensus/median_consensus.hpp"

#include "measurements/measurement_text.hpp"

#include "calibration_test_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace zemb {
namespace {

const std::string A = "https://anchor.test/", B = "https://b.test/", C = "https://c.test/", D = "https://d.test/",
                  E = "https://clone.test/", U = "https://unregistered.test/";

// A is the IEC 711 reference; B, C (a GRAS rig) and D convert to it with models that change
// nothing, so each database's copy reads as what it measured; E is a 5128 clone without a
// B&K 5128 reference, so it is not calibrated.
SourceRegistryState registry() {
    SourceRegistryState state;
    for (const auto& [url, rig] :
         {std::pair{A, RigFamily::Iec711}, std::pair{B, RigFamily::Iec711}, std::pair{C, RigFamily::Gras},
          std::pair{D, RigFamily::Iec711}, std::pair{E, RigFamily::Clone5128}}) {
        SourceRecord record;
        record.url = url;
        record.rig = rig;
        record.category = DeviceKind::Iem;
        state.sources.push_back(record);
    }
    for (const std::string& url : {B, C, D}) {
        CalibrationModel model = test::validModel(url, A, 0.0f);
        model.sourceRig = url == C ? RigFamily::Gras : RigFamily::Iec711;
        model.id = model.identity();
        state.universalModels.push_back(model);
    }
    return state;
}

std::shared_ptr<Measurement> fixture(const char* name) {
    const auto m = loadMeasurementFileDefaults(std::filesystem::path(ZEMB_FIXTURES_DIR) / name);
    EXPECT_TRUE(m && m->hasValidCurve()) << name;
    return m;
}

// The fixture as another database measured it: `treble` dB more above 4 kHz.
std::shared_ptr<Measurement> withTreble(const Measurement& m, float treble) {
    auto copy = makeMeasurement(m);
    for (std::size_t i = 0; i < copy->frequencies.size(); ++i)
        if (copy->frequencies[i] > 4000.0f) copy->levelsDb[i] += treble;
    return copy;
}

TEST(MedianConsensus, FixtureOfThreeDatabasesOnTheGrid) {
    const auto er4 = fixture("etymotic-er4sr.csv");
    ConsensusRequest request;
    request.deviceKey = consensusDeviceKey("Etymotic ER4SR", "", "Etymotic ER4SR");
    request.name = "Etymotic ER4SR";
    request.category = DeviceKind::Iem;
    request.measurements = {{A, er4},
                            {B, withTreble(*er4, 3.0f)},
                            {C, withTreble(*er4, -2.0f)},
                            {D, withTreble(*er4, 9.0f)},
                            {E, er4},
                            {U, er4},
                            {A, nullptr}};
    request.flags = {{request.deviceKey, "https://www.d.test", 5.0f, "", OutlierReason::TrebleMoved},
                     {"another device", B, 5.0f, "", OutlierReason::Unknown}};

    const SourceRegistryState state = registry();
    const std::vector<ConsensusPlan> plans =
        planConsensus(state, {A, B, C, D, E, U}, DeviceKind::Unknown, request.deviceKey, request.flags, 2);
    ASSERT_EQ(plans.size(), 1u);
    EXPECT_EQ(plans[0].sources, (std::vector<std::string>{A, B, C}));
    EXPECT_EQ(plans[0].referenceUrl, A);
    EXPECT_EQ(consensusLabel(plans[0], true), "Consensus (3 databases) | 711");

    const ConsensusSettings settings;  // the Measurements tab's: 384 points, 20 Hz to 20 kHz
    const ConsensusResult result = makeMedianConsensus(settings)->build(state, request);
    ASSERT_EQ(result.outputs.size(), 1u) << result.error;
    const ConsensusOutput& out = result.outputs[0];
    EXPECT_EQ(out.rig, RigFamily::Iec711);
    EXPECT_EQ(out.sources, (std::vector<std::string>{A, B, C}));
    EXPECT_EQ(out.outliers, std::vector<std::string>{D});
    const Measurement& m = *out.measurement;
    EXPECT_EQ(m.name, "Etymotic ER4SR Consensus (3 databases)");
    EXPECT_EQ(m.rig, "IEC 711");
    EXPECT_EQ(m.category, "IEM");
    EXPECT_TRUE(m.ownCoupler);
    EXPECT_EQ(m.conversionNote, "Consensus of 3 databases");
    EXPECT_EQ(m.rawSpl, m.levelsDb);

    // The fixture ends just below 20 kHz, so the last of the 384 grid points has no value.
    ASSERT_EQ(m.frequencies.size(), 383u);
    EXPECT_FLOAT_EQ(m.frequencies.front(), 20.0f);
    EXPECT_NEAR(m.frequencies[191] / m.frequencies[190], std::pow(1000.0f, 1.0f / 383.0f), 1e-5f);
    // Treble raised in one database and lowered in another: the median is the unchanged one,
    // aligned to 0 dB over 500-2000 Hz like every curve.
    std::vector<float> grid;
    for (int k = 0; k < 384; ++k) grid.push_back(20.0f * std::pow(1000.0f, static_cast<float>(k) / 383.0f));
    const std::vector<float> anchor = placeOnConsensusGrid(*er4, grid, settings);
    for (std::size_t k = 0; k < m.frequencies.size(); ++k) EXPECT_NEAR(m.levelsDb[k], anchor[k], 1e-4f) << k;
    double band = 0.0;
    int count = 0;
    for (std::size_t k = 0; k < m.frequencies.size(); ++k)
        if (m.frequencies[k] >= 500.0f && m.frequencies[k] <= 2000.0f) {
            band += m.levelsDb[k];
            ++count;
        }
    EXPECT_NEAR(band / count, 0.0, 1e-4);
}

TEST(MedianConsensus, MediansAndRefusals) {
    EXPECT_EQ(medianOf({3.0f, NAN, 1.0f, 2.0f, INFINITY}), 2.0f);
    EXPECT_EQ(medianOf({4.0f, 1.0f, 3.0f, 2.0f}), 2.5f);
    EXPECT_TRUE(std::isnan(medianOf({NAN})));

    const SourceRegistryState state = registry();
    const auto er4 = fixture("etymotic-er4sr.csv");
    ConsensusRequest request;
    request.measurements = {{A, er4}, {E, er4}};
    ConsensusSettings invalid;
    invalid.points = 1;
    EXPECT_EQ(makeMedianConsensus(invalid)->build(state, request).error, "Invalid consensus settings");
    EXPECT_EQ(makeMedianConsensus({})->build(state, request).error,
              "A consensus needs measurements from two or more calibrated databases");
    // Two measurements of one database count as calibrated, yet make one database.
    request.measurements = {{A, er4}, {A, withTreble(*er4, 1.0f)}};
    EXPECT_EQ(makeMedianConsensus({})->build(state, request).error,
              "No rig set has two or more calibrated databases' measurements of this device");
    // Stereo is placed as the channel mean; a measurement without the alignment band is not placed.
    Measurement stereo = *er4;
    stereo.rightLevelsDb = stereo.levelsDb;
    for (float& v : stereo.rightLevelsDb) v += 2.0f;
    ConsensusSettings settings;
    const std::vector<float> grid{1000.0f, 5000.0f};
    EXPECT_EQ(placeOnConsensusGrid(stereo, grid, settings), placeOnConsensusGrid(*er4, grid, settings));
    EXPECT_TRUE(placeOnConsensusGrid(*er4, {3000.0f, 5000.0f}, settings).empty());
}

TEST(MedianConsensus, DeviceKeyAndLabels) {
    EXPECT_EQ(consensusDeviceKey("Moondrop Blessing 2 Dusk", "dusk", "Blessing 2 Dusk"),
              consensusDeviceKey("Moondrop Blessing 2", "dusk", "Blessing 2 Dusk"));
    EXPECT_NE(consensusDeviceKey("Moondrop Blessing 2", "", "x").find('\x1f'), std::string::npos);
    ConsensusPlan plan{RigFamily::Bk5128, "", {A, B}};
    EXPECT_EQ(consensusLabel(plan, true), "Consensus (2 databases) | 5128");
    plan.rig = RigFamily::Unknown;
    EXPECT_EQ(consensusLabel(plan, true), "Consensus (2 databases) | 711");
    EXPECT_EQ(calibratedRigOf(registry(), "https://www.c.test", DeviceKind::Iem), RigFamily::Iec711);
    EXPECT_EQ(calibratedRigOf(registry(), E, DeviceKind::Iem), RigFamily::Unknown);
}

}  // namespace
}  // namespace zemb
