#include "source_registry_startup.hpp"

#include "calibration/calibration_files.hpp"
#include "calibration/calibration_sets.hpp"
#include "graph_databases/graph_indexing.hpp"
#include "graph_databases/graph_site_discovery.hpp"
#include "sources/source_registry_file.hpp"
#include "sources/source_registry_state.hpp"
#include "sources/source_identity.hpp"

#include <nlohmann/json.hpp>

#include "calibration_test_data.hpp"
#include "temporary_folder.hpp"
#include "test_signing_key.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace zemb {
namespace {

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class SourceRegistryStartup : public ::testing::Test {
protected:
    test::TemporaryFolder folder{"shell"};
    storage::StorageLocations locations{folder.path() / "Documents", folder.path() / "Runtime", {}};
    std::filesystem::path registryFile() const { return sourceRegistryPaths(locations).registry; }
};

TEST_F(SourceRegistryStartup, AFreshStartLeavesAStoreThatSavesAndTheNextStartReadsIt) {
    SourceRegistryStore store;
    std::string error;
    ASSERT_TRUE(loadSourceRegistryAtStart(store, locations, error)) << error;
    EXPECT_FALSE(std::filesystem::exists(registryFile()));  // a start alone writes nothing

    SourceRecord record;
    record.url = "https://a.test/";
    ASSERT_TRUE(store.update(
        [&](SourceRegistryState& state) {
            state.sources.push_back(record);
            return true;
        },
        error))
        << error;
    ASSERT_TRUE(std::filesystem::exists(registryFile()));

    SourceRegistryStore restarted;
    ASSERT_TRUE(loadSourceRegistryAtStart(restarted, locations, error)) << error;
    ASSERT_EQ(restarted.current()->sources.size(), 1u);
    EXPECT_EQ(restarted.current()->sources[0].url, "https://a.test/");
    EXPECT_EQ(restarted.paths().imported, sourceRegistryPaths(locations).imported);
}

// A first start measures against the two default databases; the B&K 5128 slot is the built-in
// database whose targets an older registry (the user's file or an imported calibration's) has
// upgraded as it is read.
TEST_F(SourceRegistryStartup, AFirstStartSeedsTheReferencesAndOlderRegistriesAreUpgraded) {
    SourceRegistryStore store;
    std::string error;
    ASSERT_TRUE(loadSourceRegistryAtStart(store, locations, error)) << error;
    const auto& seeded = store.base()->references;
    ASSERT_EQ(seeded.size(), 2u);
    EXPECT_EQ(seeded[0].rig, RigFamily::Iec711);
    EXPECT_EQ(seeded[0].sourceUrl, canonicalSourceUrl("https://" + graphDirectorySettings().host + "/"));
    EXPECT_EQ(seeded[1].rig, RigFamily::Bk5128);
    EXPECT_EQ(seeded[1].category, DeviceKind::Iem);
    EXPECT_EQ(seeded[1].sourceUrl, builtIn5128DatabaseUrl());

    const std::string builtIn = builtIn5128DatabaseUrl();
    SourceRegistryState older;
    ReviewerTarget jm1;
    jm1.id = sourceIdForUrl(builtIn) + ":target:JM-1";
    jm1.name = "JM-1";
    jm1.sourceUrl = builtIn;
    jm1.freqsHz = {20.0f, 1000.0f, 20000.0f};
    jm1.spl = {1.0f, 1.0f, 1.0f};
    older.targets.push_back(jm1);
    nlohmann::json document = writeSourceRegistryState(older);
    document["schema"] = 2;
    std::filesystem::create_directories(registryFile().parent_path());
    std::ofstream(registryFile()) << document.dump();
    SourceRegistryStore restarted;
    ASSERT_TRUE(loadSourceRegistryAtStart(restarted, locations, error)) << error;
    ASSERT_EQ(restarted.base()->targets.size(), 1u);
    EXPECT_TRUE(restarted.base()->targets[0].diffuseField);
}

TEST_F(SourceRegistryStartup, AnUnreadableRegistryIsReportedAndNeverSavedOver) {
    std::filesystem::create_directories(registryFile().parent_path());
    std::ofstream(registryFile()) << "{not json";
    SourceRegistryStore store;
    std::string error;
    EXPECT_FALSE(loadSourceRegistryAtStart(store, locations, error));
    EXPECT_TRUE(error.starts_with("Could not load source registry: ")) << error;
    EXPECT_TRUE(store.current()->sources.empty());

    EXPECT_FALSE(store.commit({}, error));
    EXPECT_EQ(error, "Source registry storage is not initialized");
    EXPECT_EQ(fileText(registryFile()), "{not json");
}

TEST_F(SourceRegistryStartup, ASignedImportStaysTrustedAcrossARestartWithTheKeys) {
    const test::TestSigningKey maker(5);
    const std::vector<TrustedFeedKey> keys{maker.trusted("maker")};
    SourceRegistryStore store;
    std::string error;
    ASSERT_TRUE(loadSourceRegistryAtStart(store, locations, error, keys)) << error;
    const std::string payload = test::calibrationDocument("https://a.test/", "https://ref.test/", 1.0f);
    const CalibrationVerification verified = verifyCalibrationSignature(maker.envelope(payload, "maker"), keys, false, {});
    ASSERT_TRUE(verified.ok && verified.signedByTrustedKey) << verified.error;
    ASSERT_TRUE(CalibrationSets(&store).importCalibration(verified.source, error)) << error;

    SourceRegistryStore restarted;
    ASSERT_TRUE(loadSourceRegistryAtStart(restarted, locations, error, keys)) << error;
    const auto imported = CalibrationSets(&restarted).importedCalibrations();
    ASSERT_EQ(imported.size(), 1u);
    EXPECT_TRUE(imported[0].signedByTrustedKey);

    SourceRegistryStore withoutKeys;
    ASSERT_TRUE(loadSourceRegistryAtStart(withoutKeys, locations, error)) << error;
    EXPECT_FALSE(CalibrationSets(&withoutKeys).importedCalibrations()[0].signedByTrustedKey);
}

}  // namespace
}  // namespace zemb
