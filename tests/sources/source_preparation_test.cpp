// Preparing measurements for the registry: what enters the key, the notes without a model
// chain, curves that cannot be prepared, the source label, and the current-registry forms
// that take one snapshot of the store.
#include "measurement_test_support.hpp"

#include "measurements/source_preparation.hpp"

#include <gtest/gtest.h>

namespace zemb {
namespace {

using testing::curveOf;
using testing::database;
using testing::sourceOf;

// A database on B&K 5128 with no models at all.
SourceRegistryState plainRegistry() {
    SourceRegistryState r;
    r.sources = {sourceOf(database, "Database", RigFamily::Bk5128)};
    return r;
}

Measurement fromDatabase() {
    Measurement m = curveOf({20.0f, 1000.0f, 10000.0f}, {1.0f, 0.0f, -1.0f});
    m.sourceUrl = database;
    return m;
}

TEST(SourcePreparation, EveryInputOfTheKeyMovesIt) {
    const SourceRegistryState r = plainRegistry();
    const Measurement m = fromDatabase();
    const std::uint64_t key = m.preparationKey(r);
    ASSERT_NE(key, 0u);
    EXPECT_EQ(Measurement(m).preparationKey(r), key);

    Measurement bypass = m;
    bypass.calibrationBypass = true;
    SourceRegistryState off = r;
    off.universalCompensation = false;
    Measurement adjusted = m;
    adjusted.sourceAdjustmentDb = {0.0f, 0.0f, 0.0f};
    Measurement adjustedAgain = adjusted;
    adjustedAgain.sourceAdjustmentDb[1] = 0.5f;
    Measurement driver = m;
    driver.driverType = "Planar";
    SourceRegistryState recalibrated = r;
    recalibrated.sources[0].catalogIdentity = "new catalog";
    const std::uint64_t keys[] = {bypass.preparationKey(r),   m.preparationKey(off),
                                  adjusted.preparationKey(r), adjustedAgain.preparationKey(r),
                                  driver.preparationKey(r),   m.preparationKey(recalibrated)};
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        EXPECT_NE(keys[i], key) << i;
        for (std::size_t j = 0; j < i; ++j) EXPECT_NE(keys[i], keys[j]) << i << " " << j;
    }
}

TEST(SourcePreparation, NotesWithoutAChain) {
    SourceRegistryState r = plainRegistry();
    r.universalCompensation = false;
    r.comparisonRig = RigFamily::Bk5128;
    Measurement native = fromDatabase();
    native.prepareForRegistry(r);
    EXPECT_EQ(native.conversionNote, "Universal compensation is off. Native B&K 5128 response, as published");

    r.universalCompensation = true;
    native.prepareForRegistry(r);
    EXPECT_EQ(native.conversionNote, "Native B&K 5128 response; not in the universal fit");

    // An earbud on IEC 711 shown in B&K 5128 stays native, universal compensation or not.
    Measurement earbud = curveOf({20.0f, 1000.0f}, {0.0f, 0.0f});
    earbud.rig = "IEC 711";
    earbud.ownCoupler = true;
    earbud.category = "Earbud";
    earbud.prepareForRegistry(r);
    EXPECT_EQ(earbud.conversionNote,
              "Unsealed earbud: the 711/5128 bridge is not valid for earbuds, so it stays a native IEC 711 response");
    Measurement headphone = earbud;
    headphone.category = "Headphone";
    headphone.prepareForRegistry(r);
    EXPECT_EQ(headphone.conversionNote, "No validated conversion to B&K 5128");

    // Called directly on a measurement with no source and no rig.
    Measurement unknown = curveOf({20.0f, 1000.0f}, {3.0f, 4.0f});
    unknown.rawSpl = unknown.levelsDb;
    unknown.describeConversion(r);
    EXPECT_EQ(unknown.conversionNote, "No source metadata");
}

// The key and the reference note follow the conversion's coupler, not the measurement's claim: a
// measurement naming as its own coupler the rig its database uses is prepared as that database's
// other measurements are; only a coupler that differs from the database's counts.
TEST(SourcePreparation, AnOwnCouplerCountsOnlyWhereItDiffersFromItsDatabases) {
    SourceRegistryState r;
    r.sources = {sourceOf(testing::anchor5128, "Reference", RigFamily::Bk5128),
                 sourceOf(database, "Database", RigFamily::Iec711)};
    r.universalModels = {testing::flatModel(database, RigFamily::Iec711, testing::anchor5128, RigFamily::Bk5128, 1.0f)};
    Measurement reference = curveOf({20.0f, 1000.0f, 10000.0f}, {1.0f, 0.0f, -1.0f});
    reference.sourceUrl = testing::anchor5128;
    Measurement claimed = reference;
    claimed.ownCoupler = true;
    claimed.rig = "B&K 5128";
    Measurement conflicting = claimed;
    conflicting.rig = "IEC 711";
    EXPECT_EQ(claimed.preparationKey(r), reference.preparationKey(r));
    EXPECT_NE(conflicting.preparationKey(r), reference.preparationKey(r));

    reference.prepareForRegistry(r);
    claimed.prepareForRegistry(r);
    conflicting.prepareForRegistry(r);
    EXPECT_EQ(reference.conversionNote, "Reference measurement");
    EXPECT_EQ(claimed.conversionNote, "Reference measurement");
    EXPECT_NE(conflicting.conversionNote, "Reference measurement");
}

TEST(SourcePreparation, CurvesThatCannotBePreparedStayAsTheyAre) {
    const SourceRegistryState r = plainRegistry();
    for (const auto& frequencies :
         {std::vector<float>{1000.0f, 20.0f, 10000.0f}, std::vector<float>{20.0f, 20.0f, 10000.0f}}) {
        Measurement m = fromDatabase();
        m.frequencies = frequencies;
        m.rawSpl = {5.0f, 5.0f, 5.0f};
        const std::vector<float> levels = m.levelsDb;
        const std::uint64_t key = m.prepareForRegistry(r);
        EXPECT_NE(key, 0u);
        EXPECT_EQ(m.preparationKeyHash, key);  // the key is stored all the same
        EXPECT_EQ(m.levelsDb, levels);
    }
    Measurement single = fromDatabase();
    single.frequencies = {1000.0f};
    single.levelsDb = {2.0f};
    single.prepareForRegistry(r);
    EXPECT_EQ(single.levelsDb, std::vector<float>{2.0f});
    EXPECT_TRUE(single.rawSpl.empty());
}

TEST(SourceLabel, RegisteredNameAddressOrWhatTheIdentitySays) {
    SourceRegistryState r = plainRegistry();
    r.sources.push_back(sourceOf("https://unnamed.example/", "", RigFamily::Iec711));
    const auto labelOf = [&](const std::string& url, const std::string& id) {
        Measurement m;
        m.sourceUrl = url;
        m.sourceId = id;
        return sourceLabel(m, r);
    };
    EXPECT_EQ(labelOf("HTTPS://WWW.db.example/iem/?x=1", ""), "Database");
    EXPECT_EQ(labelOf("https://unnamed.example/", ""), "https://unnamed.example/");
    EXPECT_EQ(labelOf("https://elsewhere.example/a", ""), "https://elsewhere.example/a/");
    EXPECT_EQ(labelOf("", sourceIdForUrl(database)), "Database");
    EXPECT_EQ(labelOf("", "source:0123456789abcdef"), "Unknown source");
    EXPECT_EQ(labelOf("", "source_old"), "Unknown source");
    EXPECT_EQ(labelOf("", "local"), "Local file");
    EXPECT_EQ(labelOf("", "imported"), "imported");
}

TEST(SourcePreparation, CurrentRegistryFormsAndRememberedSources) {
    SourceRegistryStore& store = SourceRegistryStore::instance();
    const auto saved = store.current();
    store.install(std::make_shared<const SourceRegistryState>(plainRegistry()));
    Measurement m = fromDatabase();
    EXPECT_EQ(preparationKeyWithCurrentRegistry(m), m.preparationKey(plainRegistry()));
    EXPECT_EQ(prepareWithCurrentRegistry(m), m.preparationKey(plainRegistry()));
    EXPECT_FALSE(m.conversionNote.empty());

    m.sourceId = sourceIdForUrl(database);
    m.variantLabel = "left bud";
    m.calibrationBypass = true;
    rememberMeasurementSource(store, "/music/eq/./x/../iem.txt", m);
    Measurement reloaded = curveOf({20.0f, 1000.0f}, {0.0f, 0.0f});
    recallMeasurementSource(store, "/music/eq/iem.txt", reloaded);
    EXPECT_EQ(reloaded.sourceUrl, database);
    EXPECT_EQ(reloaded.sourceId, m.sourceId);
    EXPECT_EQ(reloaded.variantLabel, "left bud");
    EXPECT_TRUE(reloaded.calibrationBypass);
    EXPECT_EQ(reloaded.levelsDb, (std::vector<float>{0.0f, 0.0f}));  // curves are never remembered

    Measurement own = curveOf({20.0f, 1000.0f}, {0.0f, 0.0f});
    own.sourceUrl = "https://own.example/";
    recallMeasurementSource(store, "/music/eq/iem.txt", own);
    EXPECT_EQ(own.sourceUrl, "https://own.example/");
    EXPECT_FALSE(own.calibrationBypass);
    Measurement unknown;
    recallMeasurementSource(store, "/music/eq/other.txt", unknown);
    EXPECT_TRUE(unknown.sourceUrl.empty());
    store.install(saved);
}

}  // namespace
}  // namespace zemb
