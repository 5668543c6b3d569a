#include <functional>

#include <gtest/gtest.h>

#include "storage/json_files.hpp"
#include "storage/section_folders.hpp"
#include "storage/storage_locations.hpp"
#include "storage/storage_startup.hpp"
#include "storage_test_support.hpp"

namespace zemb::storage {
namespace {

class StorageLocationsTest : public test::StorageTest {};

TEST_F(StorageLocationsTest, EnvironmentOverridesGiveTheRoots) {
    const StorageRoots roots = defaultRoots("/opt/zembroline");
    EXPECT_EQ(roots.documentsParent, root() / "Documents");
    EXPECT_EQ(roots.runtimeRoot, root() / "Local");
    EXPECT_EQ(roots.legacyRoot, root() / "Local");
    EXPECT_EQ(roots.programFolder, std::filesystem::path("/opt/zembroline"));
}

TEST_F(StorageLocationsTest, EmptyVariablesCountAsUnset) {
    setVariable("ZEMBROLINE_DOCUMENTS_DIRECTORY", "");
    setVariable("ZEMBROLINE_LOCAL_DATA_DIRECTORY", "");
    const StorageRoots roots = defaultRoots({});
    EXPECT_EQ(roots.documentsParent, knownFolderPath(KnownFolder::Documents));
    EXPECT_EQ(roots.runtimeRoot, knownFolderPath(KnownFolder::LocalAppData) / "Zembroline");
    EXPECT_EQ(roots.legacyRoot, roots.runtimeRoot);
}

TEST_F(StorageLocationsTest, VariableThatIsNotUtf8IsRefusedAtStartUpNotOnFirstUse) {
    setVariable("ZEMBROLINE_DOCUMENTS_DIRECTORY", (root() / "Docs\xFF").string());
    StorageRoots roots;
    ASSERT_NO_THROW(roots = defaultRoots({}));
    EXPECT_EQ(roots.documentsParent, root() / "Docs\xFF");
    currentLocations() = StorageLocations{};
    EXPECT_EQ(currentLocations().documentsRoot, root() / "Docs\xFF" / "Zembroline");

    std::string error;
    EXPECT_FALSE(initialize(roots, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(std::filesystem::exists(locatorFile()));
}

TEST_F(StorageLocationsTest, CurrentLocationsDefaultOnFirstUse) {
    currentLocations() = StorageLocations{};
    const StorageLocations& current = currentLocations();
    EXPECT_EQ(current.documentsRoot, documentsRoot());
    EXPECT_EQ(current.runtimeRoot, runtimeRoot());
    for (const auto& override : current.overrides) EXPECT_TRUE(override.empty());
    EXPECT_EQ(sectionPath(current, StorageSection::SystemEQ), documentsRoot() / "System EQ");
    EXPECT_EQ(generalFolder(current, StorageSection::Settings), documentsRoot() / "Settings" / "General");
    EXPECT_THROW(sectionPath(current, std::size_t{8}), std::out_of_range);
}

TEST_F(StorageLocationsTest, ValidationRefusesEachBadSetWithItsMessage) {
    const StorageLocations good = defaultLocations();
    struct Case {
        const char* name;
        std::function<void(StorageLocations&)> change;
        std::string message;
    };
    const std::filesystem::path eq = root() / "Eq";
    const std::vector<Case> cases = {
        {"relative documents", [](StorageLocations& l) { l.documentsRoot = "Zembroline"; },
         "Documents and runtime locations must be absolute paths."},
        {"runtime inside documents", [&](StorageLocations& l) { l.runtimeRoot = documentsRoot() / "run"; },
         "Runtime storage must be separate from Documents storage."},
        {"roots equal ignoring case",
         [&](StorageLocations& l) { l.runtimeRoot = root() / "documents" / "ZEMBROLINE/"; },
         "Runtime storage must be separate from Documents storage."},
        {"relative override", [](StorageLocations& l) { l.overrides[6] = "Themes"; },
         "Section locations must be absolute paths."},
        {"section in runtime", [&](StorageLocations& l) { l.overrides[2] = runtimeRoot() / "M"; },
         "A section overlaps runtime storage: " + (runtimeRoot() / "M").string()},
        {"themes inside system eq",
         [&](StorageLocations& l) {
             l.overrides[1] = eq;
             l.overrides[6] = eq / "Themes";
         },
         "Section locations overlap: " + (eq / "Themes").string()},
    };
    std::string error;
    EXPECT_TRUE(validateLocations(good, error)) << error;
    for (const Case& c : cases) {
        StorageLocations changed = good;
        c.change(changed);
        error.clear();
        EXPECT_FALSE(validateLocations(changed, error)) << c.name;
        EXPECT_EQ(error, c.message) << c.name;
    }
    StorageLocations similar = good;
    similar.overrides[0] = root() / "Zemb";
    similar.overrides[1] = root() / "Zembroline";
    EXPECT_TRUE(validateLocations(similar, error)) << error;
    EXPECT_FALSE(std::filesystem::exists(documentsRoot()));
}

TEST_F(StorageLocationsTest, LocationsObjectRoundTripsAndReadsLeniently) {
    StorageLocations locations = defaultLocations();
    EXPECT_EQ(locationsToJson(locations)["overrides"], nlohmann::json::object());
    locations.overrides[1] = root() / "Eq";
    const nlohmann::json object = locationsToJson(locations);
    EXPECT_EQ(object["overrides"], nlohmann::json({{"System EQ", (root() / "Eq").string()}}));
    EXPECT_EQ(locationsFromJson(object), locations);

    nlohmann::json loose = object;
    loose["overrides"] = {{"Not a section", "/x"}};
    EXPECT_EQ(locationsFromJson(loose), defaultLocations());
    loose["overrides"] = "none";
    EXPECT_EQ(locationsFromJson(loose), defaultLocations());
    loose.erase("overrides");
    EXPECT_EQ(locationsFromJson(loose), defaultLocations());

    EXPECT_THROW(locationsFromJson(nlohmann::json::array()), nlohmann::json::type_error);
    EXPECT_THROW(locationsFromJson({{"runtimeRoot", "/r"}}), nlohmann::json::out_of_range);
    EXPECT_THROW(locationsFromJson({{"documentsRoot", 1}, {"runtimeRoot", "/r"}}), nlohmann::json::type_error);
}

TEST_F(StorageLocationsTest, RelocationNeedsStartUpFirst) {
    std::string error;
    EXPECT_FALSE(scheduleRelocation(defaultLocations(), error));
    EXPECT_EQ(error, "Storage has not been initialized.");
    EXPECT_FALSE(cancelPendingRelocation(error));
    EXPECT_EQ(error, "Storage has not been initialized.");
    EXPECT_FALSE(std::filesystem::exists(locatorFile()));
}

}  // namespace
}  // namespace zemb::storage
