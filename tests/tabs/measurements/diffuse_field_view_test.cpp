// The preview's Diffuse Field references: the domain from the measurement's rig and category
// (or its registered source's category), nothing for an unknown rig, and the cache per grid.
#include <gtest/gtest.h>

#include <memory>

#include "measurements/measurement.hpp"
#include "sources/source_identity.hpp"
#include "sources/source_registry_state.hpp"
#include "tabs/measurements/preview/diffuse_field_view.hpp"

namespace zemb {
namespace {

const std::string kSource = "https://rig5128.example/";

std::shared_ptr<SourceRegistryState> registryWithReference() {
    auto state = std::make_shared<SourceRegistryState>();
    SourceRecord source;
    source.url = canonicalSourceUrl(kSource);
    source.name = "5128 DB";
    source.rig = RigFamily::Bk5128;
    source.category = DeviceKind::Headphone;
    state->sources.push_back(source);
    ReviewerTarget reference;
    reference.id = "df";
    reference.name = "Diffuse Field";
    reference.sourceUrl = source.url;
    reference.rig = RigFamily::Bk5128;
    reference.category = DeviceKind::Headphone;
    reference.diffuseField = true;
    reference.freqsHz = {20.0f, 1000.0f, 3000.0f, 20000.0f};
    reference.spl = {0.0f, 0.0f, 12.0f, 0.0f};
    state->targets.push_back(reference);
    return state;
}

Measurement measurementOn(const std::string& sourceUrl, const std::string& category) {
    Measurement m;
    m.sourceUrl = sourceUrl;
    m.category = category;
    m.frequencies = {100.0f, 1000.0f, 3000.0f, 10000.0f};
    m.levelsDb = {0.0f, 0.0f, 0.0f, 0.0f};
    return m;
}

TEST(DiffuseFieldView, DomainFromTheMeasurementOrItsSource) {
    const auto registry = registryWithReference();
    DiffuseFieldView view;
    const Measurement named = measurementOn(kSource, "Headphone");
    const auto curve = diffuseFieldCurveFor(view, registry, named.frequencies, named);
    ASSERT_EQ(curve.size(), named.frequencies.size());
    EXPECT_GT(curve[2] - curve[1], 6.0f);  // the reference's rise at 3 kHz, on the measurement's grid

    // No category of its own: the registered source's category serves.
    const Measurement unnamed = measurementOn(kSource, "");
    EXPECT_EQ(diffuseFieldCurveFor(view, registry, unnamed.frequencies, unnamed), curve);

    // A source no rig is known for shows the curve unchanged.
    const Measurement unknown = measurementOn("https://nowhere.example/", "Headphone");
    EXPECT_TRUE(diffuseFieldCurveFor(view, registry, unknown.frequencies, unknown).empty());
}

TEST(DiffuseFieldView, EntriesFollowTheRegistrySnapshotAndTheGrid) {
    const auto registry = registryWithReference();
    DiffuseFieldView view;
    const std::vector<float> grid = {100.0f, 1000.0f, 3000.0f};
    const auto& first = view.curveFor(registry, grid, RigFamily::Bk5128, DeviceKind::Headphone);
    EXPECT_EQ(&view.curveFor(registry, grid, RigFamily::Bk5128, DeviceKind::Headphone), &first);  // kept

    const std::vector<float> other = {100.0f, 1000.0f, 3000.0f, 5000.0f};
    EXPECT_EQ(view.curveFor(registry, other, RigFamily::Bk5128, DeviceKind::Headphone).size(), other.size());
    EXPECT_TRUE(view.curveFor(registry, other, RigFamily::Unknown, DeviceKind::Headphone).empty());
    EXPECT_TRUE(view.curveFor(registry, other, RigFamily::Bk5128, DeviceKind::Unknown).empty());
    // A new snapshot without the reference empties the cache: nothing applies any more.
    auto without = std::make_shared<SourceRegistryState>(*registry);
    without->targets.clear();
    EXPECT_TRUE(view.curveFor(without, other, RigFamily::Bk5128, DeviceKind::Headphone).empty());
}

}  // namespace
}  // namespace zemb
