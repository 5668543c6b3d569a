// The registry's records read from and written to JSON, merging another registry, and the
// edits the tabs make through the store.
#include "measurement_test_support.hpp"
#include "temporary_folder.hpp"

#include "sources/source_registry_edits.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace zemb {
namespace {

using nlohmann::json;
using testing::flatModel;
using testing::sourceOf;

json validTarget() {
    return json{{"id", "source:1:target:T"},         {"name", "T"},
                {"sourceUrl", "https://a.example/"}, {"contentId", "c"},
                {"freqsHz", {100, 1000, 10000}},     {"spl", {1, 0, -1}}};
}

json validRecord() {
    return json{{"url", "https://a.example/"}, {"nativeCalibrationHz", {20, 1000}}, {"nativeCalibrationDb", {0, -1.5}}};
}

// The invalid-argument message of `read`, or "" when it reads.
template <typename Read>
std::string refusal(Read read) {
    try {
        read();
        return "";
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
}

TEST(SourceRecords, ReadersRefuseWhatTheyCannotTrust) {
    const struct {
        const char* name;
        void (*change)(json&);
        const char* message;
    } targets[] = {
        {"valid", [](json&) {}, ""},
        {"not a web address", [](json& t) { t["sourceUrl"] = "file:///x"; }, "Invalid reviewer target"},
        {"repeated frequency",
         [](json& t) {
             t["freqsHz"] = {100, 100, 10000};
         },
         "Invalid reviewer target"},
        {"one point",
         [](json& t) {
             t["freqsHz"] = {100};
             t["spl"] = {1};
         },
         "Invalid reviewer target"},
        {"one bound",
         [](json& t) {
             t["lowerDb"] = {0, 0, 0};
         },
         "Invalid preference bounds"},
        {"equal bounds",
         [](json& t) {
             t["lowerDb"] = {0, 1, 0};
             t["upperDb"] = {0, 1, 2};
         },
         ""},
    };
    for (const auto& c : targets) {
        json t = validTarget();
        c.change(t);
        EXPECT_EQ(refusal([&] { readReviewerTarget(t); }), c.message) << c.name;
    }
    json noContent = validTarget();
    noContent.erase("contentId");
    EXPECT_THROW(readReviewerTarget(noContent), json::out_of_range);

    const struct {
        const char* name;
        void (*change)(json&);
        const char* message;
    } records[] = {
        {"valid", [](json&) {}, ""},
        {"no address", [](json& r) { r.erase("url"); }, "Invalid source metadata"},
        {"one calibration point",
         [](json& r) {
             r["nativeCalibrationHz"] = {20};
             r["nativeCalibrationDb"] = {0};
         },
         "Invalid source metadata"},
        {"identity without samples",
         [](json& r) {
             r.erase("nativeCalibrationHz");
             r["nativeCalibrationIdentity"] = "0123456789abcdef";
         },
         "Native calibration identity does not match its samples"},
        {"base without catalog identity", [](json& r) { r["catalogBaseIdentity"] = "base"; },
         "Source catalog identity does not match its recipe"},
    };
    for (const auto& c : records) {
        json r = validRecord();
        c.change(r);
        EXPECT_EQ(refusal([&] { readSourceRecord(r); }), c.message) << c.name;
    }
}

TEST(SourceRecords, IdentitiesAndRoundTrips) {
    SourceRecord record = readSourceRecord(validRecord());
    // The identity is filled in on reading, from the curve and its recipe.
    EXPECT_EQ(record.nativeCalibrationIdentity,
              fnv1a64Hex("[\"linear-Hz-endpoint-clamp-v1\",[20.0,1000.0],[0.0,-1.5]]"));
    record.catalogBaseIdentity = "base";
    record.samples = 3;
    record.catalogIdentity = catalogIdentityOf(record);
    EXPECT_EQ(record.catalogIdentity, fnv1a64Hex("base|" + record.nativeCalibrationIdentity + "|3"));
    SourceRecord bare;
    bare.catalogBaseIdentity = "base";
    bare.samples = -2;
    EXPECT_EQ(catalogIdentityOf(bare), fnv1a64Hex("base||-2"));

    record.defaultTips = "foam";
    record.smoothingKnown = true;
    record.smoothingOctaves = 1.0f / 48.0f;
    const SourceRecord back = readSourceRecord(writeSourceRecord(record));
    EXPECT_EQ(writeSourceRecord(back), writeSourceRecord(record));
    EXPECT_EQ(back.smoothingOctaves, record.smoothingOctaves);

    ReviewerTarget target = readReviewerTarget(validTarget());
    target.lowerDb = {0, -1, -2};
    target.upperDb = {2, 1, 0};
    target.rig = RigFamily::Clone5128;
    EXPECT_EQ(writeReviewerTarget(readReviewerTarget(writeReviewerTarget(target))), writeReviewerTarget(target));

    // A valid target whose axis starts above 1 kHz is shifted by its first level.
    ReviewerTarget high = target;
    high.freqsHz = {2000, 4000, 8000};
    EXPECT_EQ(copyReviewerTarget(high).spl, (std::vector<float>{0, -1, -2}));
}

TEST(SourceRegistryMerge, SourcesAreKeptOrReplacedAndRefusedModelsBecomeMessages) {
    SourceRegistryState state;
    state.sources = {sourceOf("https://kept.example/", "catalogued", RigFamily::Iec711),
                     sourceOf("https://user.example/", "user's", RigFamily::Iec711),
                     sourceOf("https://plain.example/", "plain", RigFamily::Unknown)};
    state.sources[0].catalogIdentity = "c";
    state.sources[1].metadataOverridden = true;
    state.setReference({RigFamily::Bk5128, DeviceKind::Iem, "https://new.example/"});
    SourceRegistryState incoming;
    for (const char* url :
         {"https://kept.example/", "https://user.example/", "https://plain.example/", "https://new.example/"})
        incoming.sources.push_back(sourceOf(url, "incoming", RigFamily::Bk5128));
    CalibrationModel current =
        flatModel("https://plain.example/", RigFamily::Bk5128, "https://new.example/", RigFamily::Bk5128, 1.0f);
    current.origin = 1;  // not trained against a catalog here
    CalibrationModel unaccepted = current;
    unaccepted.accepted = false;
    CalibrationModel stale = current;
    stale.referenceUrl = "https://kept.example/";
    stale.id = stale.identity();
    incoming.models = {unaccepted, stale, current};

    std::vector<std::string> messages;
    EXPECT_EQ(mergeSourceRegistry(state, incoming, messages), 1);
    std::vector<std::string> names;
    for (const SourceRecord& s : state.sources) names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"catalogued", "user's", "incoming", "incoming"}));
    EXPECT_EQ(messages, (std::vector<std::string>{"https://plain.example/: Model was not accepted",
                                                  "https://plain.example/: Model reference is no longer selected"}));
    EXPECT_EQ(state.models.size(), 1u);
    EXPECT_TRUE(state.references.size() == 1 && incoming.references.empty());

    // An empty reference address empties the slot and drops the models trained against it.
    state.setReference({RigFamily::Bk5128, DeviceKind::Iem, "not an address"});
    EXPECT_TRUE(state.references.empty());
    EXPECT_TRUE(state.models.empty());
}

TEST(SourceRegistryDocumentKeys, OptionalKeysAndNormalisedAddresses) {
    SourceRegistryState state;
    state.compensationOff = {"https://WWW.a.example/x?q=1#f", "http://a.example/x", "no address", ""};
    const json written = writeSourceRegistryState(state);
    EXPECT_FALSE(written.contains("measurementFlags"));
    EXPECT_FALSE(written.contains("universalModels"));
    EXPECT_EQ(written.at("references"), json::array());
    SourceRegistryState read;
    readSourceRegistryState(written, read);
    EXPECT_EQ(read.compensationOff, std::vector<std::string>{"https://a.example/x/"});

    json slot = written;
    slot["references"] = json::array({json{{"rig", "IEC 711"}, {"category", "IEM"}}});
    SourceRegistryState refused;
    EXPECT_THROW(readSourceRegistryState(slot, refused), json::out_of_range);  // its key not found
}

TEST(SourceRegistryEdits, ReviewerTargetMetadataAndComparisonRigAreSavedWhole) {
    test::TemporaryFolder dir{"sources"};
    SourceRegistryStore& store = SourceRegistryStore::instance();
    SourceRegistryState base;
    base.targets = {readReviewerTarget(validTarget())};
    std::string error;
    ASSERT_TRUE(store.load({dir.path() / "source-calibration.json", {}, {}},
                           {std::make_shared<const SourceRegistryState>(base), nullptr, nullptr}, error));

    const std::uint64_t targets = store.targetsRevision();
    ASSERT_TRUE(setReviewerTargetMetadata(store, "source:1:target:T", RigFamily::Bk5128, std::nullopt, error)) << error;
    const auto current = store.current();
    ASSERT_EQ(current->targets.size(), 1u);
    const ReviewerTarget* edited = &current->targets.front();
    ASSERT_EQ(edited->id, "source:1:target:T");
    EXPECT_EQ(edited->rig, RigFamily::Bk5128);
    EXPECT_EQ(edited->category, DeviceKind::Unknown);
    EXPECT_TRUE(edited->metadataOverridden);
    EXPECT_EQ(store.targetsRevision(), targets + 1);
    EXPECT_FALSE(setReviewerTargetMetadata(store, "missing", RigFamily::Iec711, std::nullopt, error));
    EXPECT_EQ(error, "No reviewer target missing in the registry");

    const std::uint64_t revision = store.revision();
    ASSERT_TRUE(setComparisonRig(store, RigFamily::Iec711, error));
    ASSERT_TRUE(setComparisonRig(store, RigFamily::Iec711, error));  // already so: nothing saved
    EXPECT_EQ(store.revision(), revision + 1);
    SourceRegistryState saved;
    readSourceRegistryState(json::parse(std::ifstream(dir.path() / "source-calibration.json")), saved);
    EXPECT_EQ(saved.comparisonRig, RigFamily::Iec711);
    EXPECT_TRUE(saved.targets.at(0).metadataOverridden);

    ASSERT_TRUE(store.load({}, {std::make_shared<const SourceRegistryState>(), nullptr, nullptr}, error));
}

}  // namespace
}  // namespace zemb
