#include "measurements/registry_rig_services.hpp"
#include "sources/source_registry_state.hpp"

#include <gtest/gtest.h>

namespace zemb {
namespace {

SourceRegistryState registryWithDiffuseFieldTargets() {
    SourceRegistryState state;
    state.comparisonRig = RigFamily::Iec711;
    for (const char* url : {"https://pref.test/", "https://other.test/"}) {
        SourceRecord record;
        record.url = url;
        record.rig = RigFamily::Iec711;
        record.category = DeviceKind::Iem;
        state.sources.push_back(record);
    }
    state.references = {{RigFamily::Iec711, DeviceKind::Iem, "https://pref.test/"}};
    const auto target = [](const char* id, const char* name, const char* url) {
        ReviewerTarget t;
        t.id = id;
        t.name = name;
        t.sourceUrl = url;
        t.rig = RigFamily::Iec711;
        t.category = DeviceKind::Iem;
        t.diffuseField = true;
        t.freqsHz = {100.0f, 1000.0f, 10000.0f};
        t.spl = {3.0f, 5.0f, 1.0f};
        return t;
    };
    ReviewerTarget bounds = target("bounds", "Diffuse Field", "https://pref.test/");
    bounds.lowerDb = {0.0f, 0.0f, 0.0f};
    bounds.upperDb = {6.0f, 6.0f, 6.0f};
    state.targets = {bounds, target("named", "Diffuse Field", "https://other.test/"),
                     target("preferred", "DF", "https://pref.test/")};
    return state;
}

TEST(RegistryRigServices, DiffuseFieldReferencePrefersTheReferenceSource) {
    const SourceRegistryState state = registryWithDiffuseFieldTargets();
    const ConvertedTarget found = diffuseFieldReferenceFor(state, RigFamily::Unknown, DeviceKind::Earbud);
    EXPECT_EQ(found.id, "preferred") << found.statusText;
    EXPECT_EQ(found.outputRig, RigFamily::Iec711);
    ASSERT_EQ(found.spl.size(), 3u);
    EXPECT_FLOAT_EQ(found.spl[1], 0.0f);  // level-normalised at 1 kHz
    EXPECT_EQ(diffuseFieldReferenceFor(state, RigFamily::Iec711, DeviceKind::Headphone).statusText,
              "No indexed Diffuse Field reference for this rig/category");
}

TEST(RegistryRigServices, ResolvedRigAndAuthoredResults) {
    SourceRegistryState state = registryWithDiffuseFieldTargets();
    CalibrationModel universal;
    universal.id = "calibration:abc";
    universal.referenceRig = RigFamily::Bk5128;
    state.universalModels = {universal};
    Measurement m;
    m.sourceUrl = "https://www.pref.test";
    EXPECT_EQ(resolveRig(m, state), RigFamily::Iec711);
    m.rig = "GRAS";
    EXPECT_EQ(resolveRig(m, state), RigFamily::Gras);
    m.compensationLabel = "calibration:x>calibration:abc";
    EXPECT_EQ(resolveRig(m, state), RigFamily::Bk5128);
    m.compensationLabel = "calibration:missing";
    EXPECT_EQ(resolveRig(m, state), RigFamily::Unknown);
    m.calibrationBypass = true;
    EXPECT_EQ(resolveRig(m, state), RigFamily::Gras);
    m.preparationKeyHash = 42;
    markAuthored(m);
    EXPECT_EQ(resolveRig(m, state), RigFamily::Unknown);
    EXPECT_EQ(m.conversionNote, "Authored result");
    EXPECT_EQ(m.preparationKeyHash, 0u);
    EXPECT_TRUE(m.compensationLabel.empty());
}

}  // namespace
}  // namespace zemb
