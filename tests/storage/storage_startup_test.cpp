#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/faults.hpp"
#include "storage/json_files.hpp"
#include "storage/section_folders.hpp"
#include "storage/storage_startup.hpp"
#include "storage_test_support.hpp"

namespace zemb::storage {
namespace {

using test::readBytes;
using test::snapshotTree;
using test::writeBytes;

class StorageStartup : public test::StorageTest {
protected:
    StorageRoots roots() const { return defaultRoots(root() / "program"); }

    bool start(std::string& error) { return initialize(roots(), error); }

    void startOk() {
        std::string error;
        ASSERT_TRUE(start(error)) << error;
        ASSERT_EQ(error, "");
    }

    // Everything a start may touch: documents, runtime data and the program folder.
    std::map<std::string, std::string> userFiles() const {
        auto files = snapshotTree(root() / "Documents");
        for (auto& [name, content] : snapshotTree(root() / "Local")) files["Local/" + name] = content;
        for (auto& [name, content] : snapshotTree(root() / "NewDocs")) files["NewDocs/" + name] = content;
        return files;
    }
};

TEST_F(StorageStartup, FirstStartCreatesLayoutAndLocator) {
    startOk();
    const std::vector<std::filesystem::path> folders = {
        "Equalizer",
        "Equalizer/General",
        "Equalizer/Targets",
        "Equalizer/Settings",
        "System EQ",
        "System EQ/General",
        "System EQ/Profiles",
        "Measurements",
        "Measurements/General",
        "Measurements/Library",
        "Input Correction",
        "Input Correction/General",
        "Input Correction/Presets",
        "ZIRK",
        "ZIRK/General",
        "ZIRK/Scenes",
        "Settings",
        "Themes",
        "SOFA measurements",
    };
    for (const auto& folder : folders) EXPECT_TRUE(std::filesystem::is_directory(documentsRoot() / folder)) << folder;
    EXPECT_FALSE(std::filesystem::exists(documentsRoot() / "Settings" / "General"));
    EXPECT_EQ(readBytes(locatorFile()),
              "{\n  \"active\": {\n    \"documentsRoot\": \"" + documentsRoot().string() +
                  "\",\n    \"overrides\": {},\n    \"runtimeRoot\": \"" + runtimeRoot().string() +
                  "\"\n  },\n  \"legacyImported\": true,\n  \"referenceUpdates\": [],\n  \"schema\": 1\n}\n");
    EXPECT_EQ(currentLocations(), defaultLocations());
}

TEST_F(StorageStartup, SecondStartChangesNothing) {
    startOk();
    writeBytes(documentsRoot() / "Settings" / "app_settings.json", "{\"lastTab\": \"eq\"}\n");
    const auto before = userFiles();
    startOk();
    EXPECT_EQ(userFiles(), before);
}

TEST_F(StorageStartup, BadLocatorEndsStartUpAndTouchesNothing) {
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
    } cases[] = {
        {"empty object", [](const auto& p) { writeBytes(p, "{}"); }},
        {"empty file", [](const auto& p) { writeBytes(p, ""); }},
        {"truncated", [](const auto& p) { writeBytes(p, "{\"schema\": 1, \"act"); }},
        {"schema 2", [](const auto& p) { writeBytes(p, "{\"schema\": 2}"); }},
        {"folder", [](const auto& p) { std::filesystem::create_directories(p); }},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(root() / "Local");
        std::filesystem::create_directories(root() / "Local");
        c.make(locatorFile());
        const auto before = userFiles();
        std::string error;
        EXPECT_FALSE(start(error)) << c.name;
        EXPECT_EQ(error, "Invalid storage locator: " + locatorFile().string()) << c.name;
        EXPECT_EQ(userFiles(), before) << c.name;
        EXPECT_FALSE(std::filesystem::exists(documentsRoot())) << c.name;
    }
}

TEST_F(StorageStartup, LocatorWithWrongTypesEndsStartUpWithTheLibraryMessage) {
    writeBytes(locatorFile(), R"({"schema": 1, "active": {"documentsRoot": 5, "runtimeRoot": "/r"}})");
    std::string error;
    EXPECT_FALSE(start(error));
    EXPECT_NE(error.find("type must be string"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(documentsRoot()));
}

TEST_F(StorageStartup, LocatorWithoutActiveUsesDefaults) {
    writeBytes(locatorFile(), R"({"schema": 1, "legacyImported": true})");
    startOk();
    EXPECT_EQ(currentLocations(), defaultLocations());
    EXPECT_EQ(readJsonFile(locatorFile())["active"], locationsToJson(defaultLocations()));
}

// --- Relocation --------------------------------------------------------------------------------

class StorageRelocation : public StorageStartup {
protected:
    void SetUp() override {
        StorageStartup::SetUp();
        startOk();
        const std::string oldRoot = documentsRoot().string();
        writeBytes(
            documentsRoot() / "Equalizer" / "General" / "snapshot.json",
            "{\"measurement\": \"" + oldRoot + "/Measurements/Library/hd600.txt\", \"web\": \"https://x.org/a\"}");
        writeBytes(documentsRoot() / "Measurements" / "Library" / "hd600.txt", "20 1.0\n20000 -3.0\n");
        writeBytes(documentsRoot() / "Themes" / "dark.JSON", "{\"path\": \"" + oldRoot + "\"}");
        writeBytes(runtimeRoot() / "zirk-sdk-v1" / "package.bin", std::string("\x00\x01\x02", 3));
        moved = defaultLocations();
        moved.documentsRoot = root() / "NewDocs";
        std::string error;
        ASSERT_TRUE(scheduleRelocation(moved, error)) << error;
        ASSERT_TRUE(readJsonFile(locatorFile()).contains("pending"));
    }

    std::filesystem::path newRoot() const { return root() / "NewDocs"; }

    void expectDocumentsAtOldPlace() {
        EXPECT_EQ(readBytes(documentsRoot() / "Measurements" / "Library" / "hd600.txt"), "20 1.0\n20000 -3.0\n");
        EXPECT_TRUE(readJsonFile(documentsRoot() / "Equalizer" / "General" / "snapshot.json").is_object());
    }

    void expectDocumentsAtNewPlace() {
        EXPECT_EQ(readBytes(newRoot() / "Measurements" / "Library" / "hd600.txt"), "20 1.0\n20000 -3.0\n");
        const nlohmann::json snapshot = readJsonFile(newRoot() / "Equalizer" / "General" / "snapshot.json");
        EXPECT_EQ(snapshot["measurement"], (newRoot() / "Measurements" / "Library" / "hd600.txt").string());
        EXPECT_EQ(snapshot["web"], "https://x.org/a");
        // Extension in capitals: copied byte for byte, not rewritten.
        EXPECT_EQ(readBytes(newRoot() / "Themes" / "dark.JSON"), readBytes(documentsRoot() / "Themes" / "dark.JSON"));
    }

    StorageLocations moved;
};

TEST_F(StorageRelocation, MovesEveryDocumentAndRewritesStoredPaths) {
    // A file that already sits at the new place with the same content is kept as it is.
    writeBytes(newRoot() / "Measurements" / "Library" / "hd600.txt", "20 1.0\n20000 -3.0\n");
    startOk();
    expectDocumentsAtNewPlace();
    expectDocumentsAtOldPlace();  // sources are never changed or removed
    EXPECT_EQ(currentLocations(), moved);
    const nlohmann::json locator = readJsonFile(locatorFile());
    EXPECT_EQ(locator["active"], locationsToJson(moved));
    EXPECT_FALSE(locator.contains("pending"));
    EXPECT_FALSE(locator.contains("referenceUpdates"));
    EXPECT_TRUE(std::filesystem::is_directory(newRoot() / "ZIRK" / "Scenes"));
}

TEST_F(StorageRelocation, NeverOverwritesAndKeepsTheRequestForTheNextStart) {
    writeBytes(newRoot() / "Measurements" / "Library" / "hd600.txt", "the user's own file");
    std::string error;
    EXPECT_TRUE(start(error));
    EXPECT_EQ(error,
              "Different content already exists at " + (newRoot() / "Measurements" / "Library" / "hd600.txt").string());
    EXPECT_EQ(readBytes(newRoot() / "Measurements" / "Library" / "hd600.txt"), "the user's own file");
    EXPECT_FALSE(std::filesystem::exists(newRoot() / "Equalizer"));  // planning failed before any copy
    EXPECT_EQ(currentLocations(), defaultLocations());
    EXPECT_TRUE(readJsonFile(locatorFile()).contains("pending"));
    expectDocumentsAtOldPlace();
}

TEST_F(StorageRelocation, InterruptedCopyLeavesDocumentsAtOldPlaceAndResumes) {
    // The second publication fails as if the run had been killed there.
    ASSERT_TRUE(platform::scriptFault(platform::fault::move, "*/NewDocs/Measurements/*", 1117, 1));
    std::string error;
    EXPECT_TRUE(start(error));
    EXPECT_TRUE(error.starts_with("Cannot publish ")) << error;
    EXPECT_EQ(currentLocations(), defaultLocations());
    expectDocumentsAtOldPlace();

    startOk();
    expectDocumentsAtNewPlace();
}

TEST_F(StorageRelocation, KillBeforeLocatorRewriteKeepsOldPlaceAndNextStartFinishes) {
    // Every file reached the new place, then the run died before the locator named it.
    ASSERT_TRUE(platform::scriptFault(platform::fault::move, "*/storage-locations.json", 1117, 1));
    std::string error;
    EXPECT_FALSE(start(error));
    EXPECT_EQ(error, "Cannot replace " + locatorFile().string() + " (Windows 1117)");
    EXPECT_TRUE(readJsonFile(locatorFile()).contains("pending"));
    expectDocumentsAtOldPlace();
    expectDocumentsAtNewPlace();

    // The copies already there count as done; nothing is refused as different content.
    startOk();
    expectDocumentsAtNewPlace();
    EXPECT_EQ(currentLocations(), moved);
    EXPECT_FALSE(readJsonFile(locatorFile()).contains("pending"));
}

TEST_F(StorageRelocation, KillAfterLocatorRewriteAppliesReferenceUpdatesOnNextStart) {
    // State after a run that published every file and rewrote the locator, then died before
    // rewriting references: the new documents still name the old root.
    std::string error;
    ASSERT_TRUE(migrateRoots({{documentsRoot(), newRoot()}}, error)) << error;
    writeBytes(newRoot() / "Equalizer" / "General" / "snapshot.json",
               readBytes(documentsRoot() / "Equalizer" / "General" / "snapshot.json"));
    writeBytes(newRoot() / "Equalizer" / "General" / ".storage-copy-pending_1", "half");  // a killed staging copy
    const nlohmann::json locator = {
        {"schema", 1},
        {"legacyImported", true},
        {"active", locationsToJson(moved)},
        {"referenceUpdates", {{{"source", documentsRoot().string()}, {"destination", newRoot().string()}}}}};
    ASSERT_TRUE(writeJsonFile(locatorFile(), locator, error));

    startOk();
    expectDocumentsAtNewPlace();
    EXPECT_FALSE(readJsonFile(locatorFile()).contains("referenceUpdates"));
}

TEST_F(StorageRelocation, InvalidPendingLocationsOnlyWarn) {
    nlohmann::json locator = readJsonFile(locatorFile());
    locator["pending"]["runtimeRoot"] = (root() / "NewDocs" / "run").string();
    std::string error;
    ASSERT_TRUE(writeJsonFile(locatorFile(), locator, error));
    EXPECT_TRUE(start(error));
    EXPECT_EQ(error, "Runtime storage must be separate from Documents storage.");
    EXPECT_EQ(currentLocations(), defaultLocations());
    EXPECT_TRUE(pendingLocations().has_value());
    ASSERT_TRUE(cancelPendingRelocation(error)) << error;
    EXPECT_FALSE(readJsonFile(locatorFile()).contains("pending"));
}

// --- One-time migration of older releases' files -------------------------------------------------

TEST_F(StorageStartup, LegacyMigrationTableCaseByCase) {
    const struct {
        const char* older;  // under L (or P for the last row)
        bool folder;
        const char* newer;  // under the documents root
    } rows[] = {
        {"app_settings.json", false, "Settings/app_settings.json"},
        {"input_bindings.json", false, "Settings/input_bindings.json"},
        {"theme_settings.json", false, "Settings/theme_settings.json"},
        {"themes", true, "Themes"},
        {"System EQ/Profiles", true, "System EQ/Profiles"},
        {"profiles", true, "System EQ/Legacy Profiles"},
        {"System EQ/Imports", true, "System EQ/Imports"},
        {"System EQ/config.json", false, "System EQ/General/config.json"},
        {"system_eq_layout.json", false, "System EQ/General/layout.json"},
        {"measurements/local", true, "Measurements/Library"},
        {"measurements/measurements_library.json", false, "Measurements/General/library.json"},
        {"measurements/measurements_layout.json", false, "Measurements/General/layout.json"},
        {"input-correction-presets.json", false, "Input Correction/Presets/presets.json"},
        {"zirk-sdk-v1/configuration", true, "ZIRK/Scenes"},
        {"zemb_eq_snapshot.json", false, "Equalizer/General/snapshot.json"},
    };
    const std::vector<RootPair> list = legacyMigrationList(roots(), defaultLocations());
    ASSERT_EQ(list.size(), std::size(rows));

    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = rows[i];
        const std::filesystem::path caseRoot = root() / ("case" + std::to_string(i));
        setVariable("ZEMBROLINE_DOCUMENTS_DIRECTORY", (caseRoot / "Documents").string());
        setVariable("ZEMBROLINE_LOCAL_DATA_DIRECTORY", (caseRoot / "Local").string());
        const bool inProgram = i == std::size(rows) - 1;
        const StorageRoots caseRoots = defaultRoots(caseRoot / "program");
        const std::filesystem::path older = (inProgram ? caseRoot / "program" : caseRoot / "Local") / row.older;
        const std::filesystem::path newer = caseRoot / "Documents" / "Zembroline" / row.newer;
        EXPECT_EQ(legacyMigrationList(caseRoots, currentLocations())[i].from, older) << row.older;

        // A document that names its own older place comes over pointing at the new one.
        const std::string content = "{\"self\": \"" + older.string() + "\", \"note\": \"" + row.older + "\"}";
        const std::filesystem::path olderFile = row.folder ? older / "item.json" : older;
        const std::filesystem::path newerFile = row.folder ? newer / "item.json" : newer;
        writeBytes(olderFile, content);

        std::string error;
        ASSERT_TRUE(initialize(caseRoots, error)) << row.older << ": " << error;
        const nlohmann::json migrated = readJsonFile(newerFile);
        EXPECT_EQ(migrated["note"], row.older) << row.older;
        EXPECT_EQ(migrated["self"], newer.string()) << row.older;
        EXPECT_EQ(readBytes(olderFile), content) << row.older;  // older files are never changed
    }
}

TEST_F(StorageStartup, LegacyMigrationRunsOnceUnlessTheLocatorSaysOtherwise) {
    startOk();
    writeBytes(runtimeRoot() / "app_settings.json", "{\"later\": true}");
    startOk();
    EXPECT_FALSE(std::filesystem::exists(documentsRoot() / "Settings" / "app_settings.json"));

    nlohmann::json locator = readJsonFile(locatorFile());
    locator["legacyImported"] = false;
    std::string error;
    ASSERT_TRUE(writeJsonFile(locatorFile(), locator, error));
    startOk();
    EXPECT_EQ(readJsonFile(documentsRoot() / "Settings" / "app_settings.json"), nlohmann::json({{"later", true}}));
}

// --- Older single-file documents ----------------------------------------------------------------

TEST_F(StorageStartup, SplitsOlderEqualizerStateOnce) {
    startOk();
    const std::filesystem::path snapshot = documentsRoot() / "Equalizer" / "General" / "snapshot.json";
    writeBytes(snapshot, R"({"targets": [1, 2], "autoEQ": {"bands": 8}, "zoom": 2})");
    startOk();
    EXPECT_EQ(readJsonFile(snapshot), nlohmann::json({{"zoom", 2}}));
    EXPECT_EQ(readJsonFile(documentsRoot() / "Equalizer" / "Targets" / "targets.json"), nlohmann::json({1, 2}));
    EXPECT_EQ(readJsonFile(documentsRoot() / "Equalizer" / "Settings" / "auto_eq.json"),
              nlohmann::json({{"bands", 8}}));
    const auto after = userFiles();
    startOk();
    EXPECT_EQ(userFiles(), after);
}

TEST_F(StorageStartup, SplitsOlderInputCorrectionPreferences) {
    startOk();
    const std::filesystem::path presets = documentsRoot() / "Input Correction" / "Presets" / "presets.json";
    writeBytes(presets, R"({"presets": [{"id": "p1", "name": "Desk mic"}], "activePresetId": "p1",
                           "layout": {"presetColumnWidth": 240, "tileStripHeight": 90},
                           "livePresetByDevice": {"mic-1": "p1", "bad": 3}})");
    startOk();
    EXPECT_EQ(readJsonFile(presets),
              nlohmann::json({{"schema", 1}, {"presets", {{{"id", "p1"}, {"name", "Desk mic"}}}}}));
    const nlohmann::json preferences =
        readJsonFile(documentsRoot() / "Input Correction" / "General" / "preferences.json");
    EXPECT_EQ(preferences["activePresetId"], "p1");
    EXPECT_EQ(preferences["layout"]["presetColumnWidth"], 240.0);
    EXPECT_EQ(preferences["livePresetByDevice"], nlohmann::json({{"mic-1", "p1"}}));
    EXPECT_EQ(preferences["schema"], 1);
}

// The split writes each preset as the reader gives it back; a preset the reader refuses stays as
// it stood, and the start goes on.
TEST_F(StorageStartup, SplitInputCorrectionPresetsAreWrittenAsTheyAreRead) {
    startOk();
    const std::filesystem::path presets = documentsRoot() / "Input Correction" / "Presets" / "presets.json";
    writeBytes(presets, R"({"presets": [{"id": "p1"}, {"id": "p2", "name": 5}], "activePresetId": "p1"})");
    const InputCorrectionPresetReader reader = [](const nlohmann::json& preset) {
        if (!preset.value("name", nlohmann::json("")).is_string()) throw std::runtime_error("name is not text");
        nlohmann::json read = preset;
        read["name"] = preset.value("name", "");
        return read;
    };
    std::string error;
    ASSERT_TRUE(initialize(roots(), error, reader)) << error;
    EXPECT_EQ(readJsonFile(presets)["presets"],
              nlohmann::json::parse(R"([{"id": "p1", "name": ""}, {"id": "p2", "name": 5}])"));
}

TEST_F(StorageStartup, FailedInputCorrectionSplitEndsStartUp) {
    startOk();
    const std::filesystem::path presets = documentsRoot() / "Input Correction" / "Presets" / "presets.json";
    writeBytes(presets, R"({"presets": [], "layout": {}})");
    ASSERT_TRUE(platform::scriptFault(platform::fault::move, "*/preferences.json", 5, 1));
    std::string error;
    EXPECT_FALSE(start(error));
    EXPECT_EQ(error, "Could not split Input Correction preferences: " + presets.string());
    EXPECT_EQ(readJsonFile(presets),
              nlohmann::json({{"presets", nlohmann::json::array()}, {"layout", nlohmann::json::object()}}));
}

}  // namespace
}  // namespace zemb::storage
