/*
 * Tests the calibration sets kept beside the source registry: the user's base registry, the
 * published set and the imported files, each in its own file, and the effective registry made from
 * them. Each test loads from a temporary folder, installs, imports or commits something, and
 * compares both the file text and the state in memory. Several put a folder where a file belongs
 * to force a failed write, then check that disk and memory still agree. load() has to come first,
 * since it gives the sets and their store the path they write to.
 */
#include "calibration/calibration_files.hpp"
#include "calibration/calibration_sets.hpp"

#include "calibration_test_data.hpp"
#include "temporary_folder.hpp"
#include "test_signing_key.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace zemb {
namespace calibration_sets_test_cases {
namespace {

using nlohmann::json;

const test::TestSigningKey maker(5);
const std::string reference = "https://ref.test/";

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened gives an
// empty string and not an error.
std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gets the entry from the real verifier and not by hand, so its trust flag and signed content are
// what an import would carry. A different level gives a different calibration for the same
// address. The check is EXPECT because ASSERT cannot be used in a function that returns a value.
PublishedSource verifiedSource(const std::string& url, bool signedFile, float level = 1.0f) {
    const std::string payload = test::calibrationDocument(url, reference, level);
    const CalibrationVerification v = verifyCalibrationSignature(
        signedFile ? maker.envelope(payload, "maker") : payload, std::vector{maker.trusted("maker")}, false, {});
    EXPECT_TRUE(v.ok) << v.error;
    return v.source;
}

class CalibrationSetsTest : public ::testing::Test {
protected:
    // The "General" folder does not exist at first. Tests that plant files create it themselves;
    // the others leave that to the first write.
    std::filesystem::path registryPath() const { return folder.path() / "General" / "source-calibration.json"; }
    test::TemporaryFolder folder{"calibration"};
};

TEST_F(CalibrationSetsTest, FirstStartAndStartUpWithDamagedFiles) {
    CalibrationSets sets;
    std::string error;
    CalibrationOpenOptions options;
    options.defaultIec711Url = "https://first.test";
    options.default5128Url = "https://second.test/iem/5128/";
    ASSERT_TRUE(sets.load(registryPath(), options, error)) << error;
    // With no registry file, the base comes from the two default addresses in the options, one
    // reference for each rig.
    EXPECT_EQ(sets.base()->comparisonRig, RigFamily::Iec711);
    ASSERT_EQ(sets.base()->references.size(), 2u);
    EXPECT_EQ(sets.base()->references[1].sourceUrl, "https://second.test/iem/5128/");
    EXPECT_FALSE(std::filesystem::exists(registryPath().parent_path()));  // nothing written

    std::filesystem::create_directories(registryPath().parent_path());
    // Damage to the published file must not stop the program from starting: the load succeeds with
    // no published sources, while the entry in the imported file is still read.
    std::ofstream(registryPath().parent_path() / "published-calibration.json") << "{broken";
    std::ofstream(registryPath().parent_path() / "imported-calibration.json")
        << json{{"schema", 7}, {"sources", {writePublishedSource(verifiedSource("https://a.test/", false))}}}.dump();
    ASSERT_TRUE(sets.load(registryPath(), options, error)) << error;
    EXPECT_EQ(sets.publishedCalibration().sources.size(), 0u);
    EXPECT_EQ(sets.publishedSources(), std::vector<std::string>{"https://a.test/"});

    // The registry is treated more strictly than its two neighbours. A schema it does not know
    // fails the load, with a sentence for the user.
    std::ofstream(registryPath()) << "{\"schema\": 9}";
    EXPECT_FALSE(sets.load(registryPath(), options, error));
    EXPECT_EQ(error, "Could not load source registry: Unsupported source registry schema");
}

// Each calibration action of the program makes its own calibration sets over the one store; a new
// one installs nothing again, so the registry's revision (which the pages follow) stays.
TEST_F(CalibrationSetsTest, ANewSetOverTheSameStoreLeavesTheRegistryAsItIs) {
    SourceRegistryStore store;
    CalibrationSets first(&store);
    std::string error;
    ASSERT_TRUE(first.load(registryPath(), CalibrationOpenOptions{}, error)) << error;
    const std::uint64_t revision = store.revision();
    const auto current = store.current();
    // Made without a load of its own; merely attaching to a store already in use must not commit
    // anything.
    CalibrationSets second(&store);
    EXPECT_EQ(store.revision(), revision);
    EXPECT_EQ(store.current(), current);
}

TEST_F(CalibrationSetsTest, ImportReplacesAndAFailedWriteChangesNothing) {
    SourceRegistryStore& store = SourceRegistryStore::instance();
    CalibrationSets sets(&store);
    std::string error;
    ASSERT_TRUE(sets.load(registryPath(), {}, error)) << error;
    ASSERT_TRUE(sets.importCalibration(verifiedSource("https://a.test/", false, 1.0f), error)) << error;
    ASSERT_TRUE(sets.importCalibration(verifiedSource("https://b.test/", false), error)) << error;
    ASSERT_TRUE(sets.importCalibration(verifiedSource("https://a.test/", false, 2.0f), error)) << error;
    // The imports were a, b, then a again at another level. The result is b, a: the old entry is
    // removed and the new one goes to the end, not into the old place.
    EXPECT_EQ(sets.publishedSources(), (std::vector<std::string>{"https://b.test/", "https://a.test/"}));
    EXPECT_EQ(store.current(), sets.current());

    const auto imported = registryPath().parent_path() / "imported-calibration.json";
    const std::string before = fileText(imported);
    const auto effectiveBefore = sets.current();
    std::filesystem::remove(imported);
    std::filesystem::create_directory(imported);  // a folder in its place: the write must fail
    EXPECT_FALSE(sets.importCalibration(verifiedSource("https://c.test/", false), error));
    // Cleared so that the text checked below must come from the reset and not from the import that
    // failed before it.
    error.clear();
    EXPECT_FALSE(sets.resetToPublishedCalibration("https://a.test/", error));
    EXPECT_FALSE(error.empty());
    // rfind with position 0 tests for a prefix: it returns 0 when the text starts with it and npos
    // otherwise.
    EXPECT_NE(error.rfind("Could not reset", 0), 0u) << "a failed write reads as the writer's own sentence: " << error;
    // Still a and b: the list in memory changes only once the file has been written.
    EXPECT_EQ(sets.publishedSources().size(), 2u);
    EXPECT_EQ(sets.current(), effectiveBefore);
    std::filesystem::remove(imported);

    // The file is absent at this point, so text equal to the earlier copy can only have been
    // written from the list in memory. An address that matches nothing is no error.
    ASSERT_TRUE(sets.resetToPublishedCalibration("https://nothing.test/", error)) << error;
    EXPECT_EQ(fileText(imported), before);  // rewritten even when nothing matched

    // An entry holding text that is not UTF-8 cannot be written: the import says so with its own
    // prefix, and the file and the store stay as they were.
    PublishedSource unwritable = verifiedSource("https://d.test/", false);
    // The byte 0xff occurs nowhere in UTF-8, so a name of this one byte is enough to make the JSON
    // writer fail.
    unwritable.author.name = "\xff";
    EXPECT_FALSE(sets.importCalibration(unwritable, error));
    EXPECT_EQ(error.rfind("Could not import the calibration: ", 0), 0u) << error;
    EXPECT_EQ(fileText(imported), before);
    EXPECT_EQ(sets.publishedSources().size(), 2u);
}

// An install that drops a base model touches two files, the published one and the registry. The
// test blocks the second write and expects the first to be undone, then clears the way and repeats
// the same install.
TEST_F(CalibrationSetsTest, PublishedInstallRollsBackWhenTheRegistryCannotFollow) {
    // The base holds a model that the published set carries too, so both files must change.
    const PublishedSource published = verifiedSource("https://a.test/", true);
    const CalibrationModel shared = published.registry.universalModels.front();
    SourceRegistryState base;
    SourceRecord a, ref;
    a.url = "https://a.test/";
    ref.url = reference;
    for (SourceRecord* r : {&a, &ref}) {
        r->rig = RigFamily::Iec711;
        r->category = DeviceKind::Iem;
        r->catalogIdentity = "c";
    }
    base.sources = {a, ref};
    base.references = {{RigFamily::Iec711, DeviceKind::Iem, reference}};
    CalibrationModel own = shared;
    own.sourceCatalogId = own.referenceCatalogId = "c";
    // Taken after the catalogue ids are set, so that the id agrees with the finished model.
    own.id = own.identity();
    base.models = {own};
    std::filesystem::create_directories(registryPath().parent_path());
    std::ofstream(registryPath()) << writeSourceRegistryState(base).dump(2);

    CalibrationSets sets;
    std::string error;
    ASSERT_TRUE(sets.load(registryPath(), {}, error)) << error;
    PublishedCalibration first;
    // An empty first install, there to leave a published file and a sequence of 1 for the failed
    // install to fall back to.
    first.sequence = 1;
    ASSERT_TRUE(sets.installPublishedCalibration(first, error)) << error;
    const auto publishedPath = registryPath().parent_path() / "published-calibration.json";
    const std::string publishedBefore = fileText(publishedPath);
    const std::string registryBefore = fileText(registryPath());

    PublishedCalibration next;
    next.sequence = 2;
    next.sources = {published};
    // The published entry carries the very model the base holds, with the sources and references
    // it needs. The base copy is then redundant, and removing it is what forces the registry to be
    // rewritten.
    next.sources[0].registry.models = {own};
    next.sources[0].registry.sources = base.sources;
    next.sources[0].registry.references = base.references;
    // Make the registry file impossible to replace: a folder of that name with content.
    std::filesystem::remove(registryPath());
    std::filesystem::create_directories(registryPath() / "keep");
    EXPECT_FALSE(sets.installPublishedCalibration(next, error));
    // File, sequence and base model are each checked, as a rollback of the file alone would leave
    // memory at sequence 2.
    EXPECT_EQ(fileText(publishedPath), publishedBefore);
    EXPECT_EQ(sets.publishedCalibration().sequence, 1u);
    EXPECT_EQ(sets.base()->models.size(), 1u);

    // remove_all, because the folder has content. The same install now succeeds, which shows that
    // the blocked registry was the cause of the failure.
    std::filesystem::remove_all(registryPath());
    ASSERT_TRUE(sets.installPublishedCalibration(next, error)) << error;
    EXPECT_EQ(sets.publishedCalibration().sequence, 2u);
    EXPECT_TRUE(sets.base()->models.empty());
    EXPECT_NE(fileText(registryPath()), registryBefore);
}

// The stored trust flag is only a claim. Each import here is accepted as given, and a fresh load
// decides the flag again from the signature, the stored content and the trusted keys.
TEST_F(CalibrationSetsTest, TrustFlagOfAnImportIsVerifiedAgainOnLoad) {
    CalibrationOpenOptions options;
    options.trustedKeys = {maker.trusted("maker")};
    CalibrationSets sets;
    std::string error;
    ASSERT_TRUE(sets.load(registryPath(), options, error)) << error;
    ASSERT_TRUE(sets.importCalibration(verifiedSource("https://a.test/", true), error)) << error;
    PublishedSource forged = verifiedSource("https://b.test/", false);
    forged.signedByTrustedKey = true;  // what a hand-edited file could claim
    ASSERT_TRUE(sets.importCalibration(forged, error)) << error;
    // Starts from a properly signed entry and then replaces its model, level 9 in place of 1, so
    // the signature is good but no longer speaks for what is stored.
    PublishedSource swapped = verifiedSource("https://c.test/", true);
    swapped.registry.universalModels[0] = test::validModel("https://c.test/", reference, 9.0f);
    ASSERT_TRUE(sets.importCalibration(swapped, error)) << error;

    // A second object, so that the entries come from the file and not from the memory of the
    // first.
    CalibrationSets reopened;
    ASSERT_TRUE(reopened.load(registryPath(), options, error)) << error;
    const std::vector<PublishedSource> imported = reopened.importedCalibrations();
    ASSERT_EQ(imported.size(), 3u);
    EXPECT_TRUE(imported[0].signedByTrustedKey);
    EXPECT_FALSE(imported[1].signedByTrustedKey);
    EXPECT_FALSE(imported[2].signedByTrustedKey);  // signed content differs from what is stored

    // Without trusted keys even the genuine entry loses its flag, but it is kept and the load
    // succeeds.
    CalibrationSets withoutKeys;
    ASSERT_TRUE(withoutKeys.load(registryPath(), {}, error)) << error;
    EXPECT_FALSE(withoutKeys.importedCalibrations()[0].signedByTrustedKey);
}

}  // namespace
}  // namespace calibration_sets_test_cases
}  // namespace zemb

namespace zemb {
namespace calibration_sets_test_cases {
namespace {

// A commit on the store must check the new base before it writes. A good base is saved first, so
// that the refused one has a file and a state it could have harmed.
TEST(CalibrationSetsSaveBase, ARefusedBaseChangesNeitherFileNorRegistry) {
    test::TemporaryFolder folder("calibration");
    const auto path = folder.path() / "General" / "source-calibration.json";
    SourceRegistryStore store;
    CalibrationSets sets(&store);
    std::string error;
    // A store has no path until a load provides one, and a commit before that is refused with a
    // sentence.
    EXPECT_FALSE(store.commit({}, error));
    EXPECT_EQ(error, "Source registry storage is not initialized");
    ASSERT_TRUE(sets.load(path, {}, error)) << error;

    SourceRegistryState base;
    SourceRecord record;
    record.url = "https://a.test/";
    base.sources = {record};
    ASSERT_TRUE(store.commit(base, error)) << error;
    const std::string saved = fileText(path);
    const auto effective = sets.current();
    // The commit went to the store, yet the sets show its one source: both work on the same state.
    ASSERT_EQ(effective->sources.size(), 1u);

    base.sources.push_back(record);  // the same source twice: the registry reader refuses it
    EXPECT_FALSE(store.commit(base, error));
    EXPECT_EQ(error, "Could not save source registry: Duplicate source identity");
    EXPECT_EQ(fileText(path), saved);
    EXPECT_EQ(sets.current(), effective);
}

}  // namespace
}  // namespace calibration_sets_test_cases
}  // namespace zemb
