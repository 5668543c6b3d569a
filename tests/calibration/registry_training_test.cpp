/*
 * Tests how a registry is assembled from four inputs: the user's base state, the published
 * calibrations, imported files and the reference state. Models, universal models, source records,
 * reference slots and flags each follow their own precedence, so the inputs overlap on purpose and
 * each value shows where it came from. The last test covers a user's choice of coupler and the
 * models that this choice makes stale.
 */
#include "calibration/outlier_records.hpp"
#include "calibration/registry_training.hpp"

#include "calibration_test_data.hpp"

#include <gtest/gtest.h>

namespace zemb {
namespace {

const std::string R = "https://ref.test/";

// The level ends up in the correction values and works as a tag: in the tests below it tells which
// input a surviving model came from.
CalibrationModel model(const std::string& source, float level = 1.0f, const std::string& reference = R) {
    return test::validModel(source, reference, level);
}

PublishedSource entry(const std::string& url, std::vector<CalibrationModel> models, bool signedByKey = false) {
    PublishedSource source;
    source.sourceUrl = url;
    source.registry.models = std::move(models);
    source.signedByTrustedKey = signedByKey;
    return source;
}

// Source and origin of each model, in order.
std::vector<std::pair<std::string, std::int32_t>> modelsOf(const SourceRegistryState& state) {
    std::vector<std::pair<std::string, std::int32_t>> out;
    for (const CalibrationModel& m : state.models)
        out.emplace_back(m.sourceUrl + std::to_string(m.correctionDb[0]), m.origin);
    return out;
}

TEST(RegistryTraining, ModelPrecedence) {
    const std::string s1 = "https://s1.test/", s2 = "https://s2.test/", s3 = "https://s3.test/",
                      s4 = "https://s4.test/", s5 = "https://s5.test/", s6 = "https://s6.test/";
    SourceRegistryState base;
    base.models = {model(s1, 1), model(s2, 1)};
    PublishedCalibration published;
    // s4 appears in two published entries, with level 2 under s1 and level 3 under its own. The
    // first one listed wins, not the entry that owns the source.
    published.sources = {entry(s1, {model(s1, 2), model(s2, 2), model(s4, 2), model(s5, 2)}),
                         entry(s4, {model(s4, 3)})};
    SourceRegistryState reference;
    reference.models = {model(s5, 4), model(s6, 4), model(s1, 4)};

    // Unsigned: only the import's models of its own source count.
    std::vector<PublishedSource> imported{entry(s2, {model(s2, 5), model(s3, 5), model(s2, 6)})};
    SourceRegistryState trained = trainSourceRegistry(base, published, imported, reference);
    using Row = std::pair<std::string, std::int32_t>;
    // s1 stays with the base at origin 0. For s2 the import's first model beats base and
    // published, and its second, level 6, is dropped as a duplicate. s5 shows published before
    // reference, s6 comes from the reference alone, and s3 is missing because the unsigned import
    // does not own it.
    EXPECT_EQ(modelsOf(trained), (std::vector<Row>{{s1 + "1.000000", 0},
                                                   {s2 + "5.000000", 2},
                                                   {s4 + "2.000000", 1},
                                                   {s5 + "2.000000", 1},
                                                   {s6 + "4.000000", 1}}));

    // Signed: its models of other sources join after the published and reference ones.
    imported[0].signedByTrustedKey = true;
    trained = trainSourceRegistry(base, published, imported, reference);
    ASSERT_EQ(trained.models.size(), 6u);
    EXPECT_EQ(trained.models.back().sourceUrl, s3);
    // Origin 1 marks it like a published model; origin 2 is kept for an import's model of its own
    // source.
    EXPECT_EQ(trained.models.back().origin, 1);
}

TEST(RegistryTraining, UniversalModelsRecordsSlotsAndFlags) {
    const std::string a = "https://a.test/", b = "https://b.test/";
    SourceRegistryState base;
    base.universalModels = {model(a, 9)};
    SourceRecord overridden;
    overridden.url = a;
    overridden.rig = RigFamily::Bk5128;
    overridden.metadataOverridden = true;
    SourceRecord plain;
    plain.url = b;
    base.sources = {overridden, plain};
    base.measurementFlags = {1.0f, {{"dev", b, 1.0f, "", {}}}};

    SourceRegistryState reference;
    reference.universalModels = {model(b, 7)};
    // The reference claims the same rig for both sources, but only b may take it, because a
    // carries a user override.
    SourceRecord claim;
    claim.url = a;
    claim.rig = RigFamily::Iec711;
    SourceRecord claimB = claim;
    claimB.url = b;
    reference.sources = {claim, claimB};
    reference.references = {{RigFamily::Iec711, DeviceKind::Iem, R}};

    PublishedSource imported = entry(b, {});
    SourceRecord importedB;
    importedB.url = b;
    importedB.rig = RigFamily::Gras;
    SourceRecord importedC;
    importedC.url = "https://c.test/";
    imported.registry.sources = {importedB, importedC};
    // The first slot is already filled by the reference and keeps R; the second is free, so the
    // import fills it.
    imported.registry.references = {{RigFamily::Iec711, DeviceKind::Iem, "https://other.test/"},
                                    {RigFamily::Bk5128, DeviceKind::Iem, "https://k.test/"}};
    // The base flags b as well. The import is b's own database, so its flag replaces the base's
    // and brings its threshold of 2.0 along.
    imported.registry.measurementFlags = {2.0f, {{"own", b, 2.0f, "", {}}, {"foreign", "https://z.test/", 2.0f, "", {}}}};

    const SourceRegistryState trained = trainSourceRegistry(base, {}, {imported}, reference);
    ASSERT_EQ(trained.universalModels.size(), 1u);  // the reference's; never the base's
    EXPECT_EQ(trained.universalModels[0].sourceUrl, b);
    EXPECT_EQ(trained.universalModels[0].origin, 1);

    ASSERT_EQ(trained.sources.size(), 3u);
    EXPECT_EQ(trained.sources[0].rig, RigFamily::Bk5128);  // overridden by the user: kept
    EXPECT_EQ(trained.sources[1].rig, RigFamily::Iec711);  // the reference wins; the import never changes it
    EXPECT_EQ(trained.sources[2].url, "https://c.test/");

    EXPECT_EQ(trained.referenceName(RigFamily::Iec711, DeviceKind::Iem), R);
    EXPECT_EQ(trained.referenceName(RigFamily::Bk5128, DeviceKind::Iem), "https://k.test/");

    const MeasurementFlags& flags = trained.measurementFlags;
    ASSERT_EQ(flags.flags.size(), 1u);  // the import's own flag claims b; its foreign flag is ignored
    EXPECT_EQ(flags.flags[0].deviceId, "own");
    EXPECT_EQ(flags.thresholdDb, 2.0f);
}

TEST(RegistryTraining, UserCoupler) {
    SourceRegistryState state;
    EXPECT_TRUE(assignUserCoupler(state, "https://www.new.test/db/", RigFamily::Bk5128));
    ASSERT_EQ(state.sources.size(), 1u);
    EXPECT_EQ(state.sources[0].name, "new.test/db");
    EXPECT_EQ(state.sources[0].category, DeviceKind::Iem);
    EXPECT_TRUE(state.sources[0].metadataOverridden);

    const std::string url = state.sources[0].url;
    // The changed source can stand on either side of a model. Moving it from Bk5128 to Iec711
    // removes the two models fitted with the old rig, one on each side, and leaves the one that
    // already says Iec711.
    CalibrationModel asSource = model(url), asReference = model("https://o.test/", 1, url), keep = model(url);
    asSource.sourceRig = RigFamily::Bk5128;
    asReference.referenceRig = RigFamily::Bk5128;
    keep.sourceRig = keep.referenceRig = RigFamily::Iec711;
    state.models = {asSource, asReference, keep};
    EXPECT_TRUE(assignUserCoupler(state, url, RigFamily::Iec711));
    ASSERT_EQ(state.models.size(), 1u);
    EXPECT_EQ(state.sources[0].rigLabel, "IEC 711");

    // Clone5128 is not open to the user, even on a record the user created.
    EXPECT_FALSE(assignUserCoupler(state, url, RigFamily::Clone5128));
    SourceRecord fixed;
    fixed.url = "https://fixed.test/";
    fixed.rig = RigFamily::Iec711;
    state.sources.push_back(fixed);
    // This rig is known and did not come from the user, so it cannot be changed.
    EXPECT_FALSE(assignUserCoupler(state, fixed.url, RigFamily::Bk5128));
}

}  // namespace
}  // namespace zemb
