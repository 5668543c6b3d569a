#include <gtest/gtest.h>

#include "storage/input_correction_library.hpp"
#include "storage/json_files.hpp"
#include "storage_test_support.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace zemb {
namespace {

using nlohmann::json;
using test::writeBytes;

TEST(InputCorrectionChain, AcceptsOnlyChainKeysOfTheirTypes) {
    const json good = {{"schema", 1},
                       {"stageOrder", {3, 0, 2}},
                       {"preampDb", -3},
                       {"postAmpDb", 1.5},
                       {"eqEnabled", true},
                       {"fxEnabled", false},
                       {"noiseReduction", json::object()},
                       {"compressor", {{"enabled", true}, {"ratio", 4}}},
                       {"gate", {{"thresholdDb", -40}}},
                       {"humRemoval", {{"mainsHz", 50}}},
                       {"bands", {{{"type", 0}, {"freq", 100}, {"enabled", false}}}}};
    EXPECT_TRUE(isInputCorrectionChainDocument(good));
    EXPECT_TRUE(isInputCorrectionChainDocument({{"schema", 1}, {"stageOrder", {0, 1, 2, 3}}}));

    const std::vector<std::pair<const char*, json>> changes = {
        {"schema", 2},
        {"deviceId", "mic"},
        {"preampDb", "3"},
        {"eqEnabled", 1},
        {"stageOrder", {0, 2}},
        {"stageOrder", {0, 2.0, 3}},
        {"stageOrder", {0, 2, 2}},
        {"compressor", {{"enabled", 1}}},
        {"gate", {{"holdMs", "35"}}},
        {"bands", {{{"freq", "100"}}}},
        {"bands", {7}},
        {"humRemoval", json::array()},
    };
    for (const auto& [key, value] : changes) {
        json changed = good;
        changed[key] = value;
        EXPECT_FALSE(isInputCorrectionChainDocument(changed)) << key << " = " << value.dump();
    }
    EXPECT_FALSE(isInputCorrectionChainDocument(json::array()));
    EXPECT_FALSE(isInputCorrectionChainDocument({{"stageOrder", {0, 2, 3}}}));
}

class InputCorrectionLibraryFiles : public test::StorageTest {};

TEST_F(InputCorrectionLibraryFiles, CombinedFormIsReadAndWrittenWithoutPreferencesFile) {
    const InputCorrectionPresetStore store{root() / "Presets" / "presets.json", {}};
    writeBytes(store.presetsPath,
               R"({"presets": [{"id": "a"}], "activePresetId": 5, "layout": {"tileStripHeight": 80}})");
    InputCorrectionLibrary library = readInputCorrectionLibrary(store);
    EXPECT_EQ(library.presets, json::array({{{"id", "a"}}}));
    EXPECT_EQ(library.activePresetId, "");  // a member of the wrong type keeps its default
    EXPECT_EQ(library.tileStripHeight, 80.0f);

    library.activePresetId = "a";
    ASSERT_TRUE(writeInputCorrectionLibrary(store, library));
    const json written = readJsonFile(store.presetsPath);
    EXPECT_FALSE(written.contains("schema"));
    EXPECT_EQ(written["activePresetId"], "a");
    EXPECT_EQ(written["presets"], library.presets);
}

TEST_F(InputCorrectionLibraryFiles, UnreadablePreferencesFileGivesDefaults) {
    const InputCorrectionPresetStore store{root() / "presets.json", root() / "preferences.json"};
    writeBytes(store.presetsPath, R"({"presets": [], "activePresetId": "p"})");
    writeBytes(store.preferencesPath, "{ broken");
    InputCorrectionLibrary library = readInputCorrectionLibrary(store);
    EXPECT_EQ(library.activePresetId, "");
    EXPECT_EQ(library.presetColumnWidth, 0.0f);
    EXPECT_FALSE(std::filesystem::exists(store.preferencesPath));

    // A damaged presets file is moved aside before the next save writes a new one.
    writeBytes(store.presetsPath, R"({"presets": [{"id": "mine"}], )");
    library = readInputCorrectionLibrary(store);
    EXPECT_TRUE(library.presets.empty());
    ASSERT_TRUE(writeInputCorrectionLibrary(store, library));
    std::vector<std::string> aside;
    for (const auto& entry : std::filesystem::directory_iterator(root()))
        if (entry.path().filename().string().find(".corrupt-") != std::string::npos)
            aside.push_back(test::readBytes(entry.path()));
    std::sort(aside.begin(), aside.end());
    EXPECT_EQ(aside, (std::vector<std::string>{"{ broken", R"({"presets": [{"id": "mine"}], )"}));
}

}  // namespace
}  // namespace zemb
