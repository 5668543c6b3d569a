// Legacy preset libraries: their nested documents, the listing, and the conversion into profile
// folders with its retirement and failure record.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "presets_test_support.hpp"
#include "system_eq_presets/legacy_conversion.hpp"
#include "system_eq_presets/legacy_documents.hpp"
#include "system_eq_presets/legacy_library.hpp"
#include "system_eq_presets/profile_folders.hpp"
#include "system_eq_presets/profile_library.hpp"

namespace zemb {
namespace {

using nlohmann::json;
using testing_support::readFile;
using testing_support::TemporaryFolder;
using testing_support::writeFile;

// --- Nested documents ----------------------------------------------------------------------------

TEST(LegacyDocuments, BlocksAndBands) {
    ConvolutionSettings defaults = readLegacyConvolution(json::object());
    EXPECT_EQ(defaults, ConvolutionSettings{});
    EXPECT_EQ(readLegacyConvolution(json("text")), ConvolutionSettings{});
    EXPECT_EQ(readLegacyAdditionalProcessing(json::array()), AdditionalProcessingSettings{});

    const EQBand hp = readLegacyBand(json{{"type", "HP"}, {"frequencyHz", 80}});
    EXPECT_EQ(hp.type, EQFilterType::HighPass);
    EXPECT_EQ(hp.freqHz, 80.0f);
    EXPECT_EQ(hp.q, 1.0f);
    EXPECT_EQ(readLegacyBand(json{{"type", "hp"}}).type, EQFilterType::Peaking);
    EXPECT_THROW(readLegacyBand(json{{"enabled", 0}}), json::type_error);
    const auto list = readLegacyBandList(json::parse(R"([{"type": "LS"}, 5, {}])"));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].freqHz, 1000.0f);
}

TEST(LegacyDocuments, ChannelCorrectionEntries) {
    std::vector<ChannelCorrection> c;
    readLegacyChannelCorrection(c, json{{"preamp", -2}});
    readLegacyChannelCorrection(c, json{{"preamp", -2}, {"preampDb", -1}});
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].name, "Correction");
    EXPECT_EQ(c[0].preamp, -2.0f);
    EXPECT_EQ(c[1].preamp, -1.0f);

    std::vector<ChannelCorrection> merged;
    readLegacyChannelCorrection(merged, json{{"name", "  Left  "}, {"bands", {json::object()}}});
    readLegacyChannelCorrection(merged, json{{"name", "R"}, {"bands", {json::object(), json::object()}}});
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].name, "Correction");
    EXPECT_EQ(merged[0].leftBands.size(), 1u);
    EXPECT_EQ(merged[0].rightBands.size(), 2u);

    std::vector<ChannelCorrection> studio;
    readLegacyChannelCorrection(studio, json{{"name", "Studio [L]"}, {"preampDb", -3}, {"bands", {json::object()}}});
    readLegacyChannelCorrection(studio, json{{"name", "Studio [R]"}, {"preampDb", -4.5}, {"bands", json::array()}});
    readLegacyChannelCorrection(studio, json{{"name", "New"}, {"preampDb", 2}, {"bands", json::array()}});
    readLegacyChannelCorrection(studio, json{{"name", "X [l]"}, {"bands", {json::object()}}});
    readLegacyChannelCorrection(studio, json{{"name", "Two"}, {"leftBands", json::array()}});
    readLegacyChannelCorrection(studio, json{{"name", "Two"}, {"rightBands", json::array()}});
    ASSERT_EQ(studio.size(), 5u);
    EXPECT_EQ(studio[0].name, "Studio");
    EXPECT_EQ(studio[0].preamp, -4.5f);
    EXPECT_EQ(studio[1].preamp, 0.0f);
    EXPECT_EQ(studio[2].name, "X [l]");
    EXPECT_EQ(studio[2].leftBands.size(), 1u);
    EXPECT_EQ(studio[3].name, "Two");
    EXPECT_EQ(studio[4].name, "Two");
}

// --- Listing -----------------------------------------------------------------------------------------

TEST(LegacyLibrary, ListingAndDocuments) {
    TemporaryFolder folder;
    EXPECT_TRUE(listLegacyPresetLibraries(folder.path() / "missing").empty());
    writeFile(folder.path() / "a.json", "{}");
    writeFile(folder.path() / "b.JSON", "{}");
    writeFile(folder.path() / "c.txt", "{}");
    writeFile(folder.path() / "d.json", "[]");
    writeFile(folder.path() / "e.json", "{broken");
    const auto list = listLegacyPresetLibraries(folder.path());
    ASSERT_EQ(list.size(), 1u);
    const Profile& p = list[0].profile;
    EXPECT_EQ(list[0].file, folder.path() / "a.json");
    EXPECT_TRUE(p.id.empty() && p.name.empty() && p.presets.empty());
    EXPECT_EQ(p.thumbnailColorA, 0x3355AAFFu);
    EXPECT_EQ(p.activePresetIndex, -1);

    writeFile(folder.path() / "a.json", R"({"activePresetIndex": 3, "activeCorrectionIndex": -5, "measurementRig": "",
        "measurementId": "/nowhere.txt", "presets": [{"name": "only name"}, 3,
        {"bands": [{"type": "LS"}, "text"], "convolution": {"sourcePath": "c.wav"}}],
        "importedConvolutions": ["a.wav", "", "a.wav", 7, "b.wav"], "convolution": {"sourcePath": "b.wav"}})");
    const auto read = readLegacyPresetLibrary(folder.path(), "a");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->activePresetIndex, -1);
    EXPECT_EQ(read->activeCorrectionIndex, -1);
    EXPECT_EQ(read->measurementRig, RigFamily::Unknown);
    ASSERT_EQ(read->presets.size(), 2u);
    EXPECT_EQ(read->presets[1].bands.size(), 1u);
    EXPECT_EQ(read->importedConvolutions, (std::vector<std::string>{"a.wav", "b.wav", "c.wav"}));

    writeFile(folder.path() / "f.json", R"({"convolution": {}, "presets": [{"convolution": {"sourcePath": "a.wav"}},
        {"convolution": {"enabled": true}}], "activePresetIndex": 1})");
    const auto donor = readLegacyPresetLibrary(folder.path(), "f");
    ASSERT_TRUE(donor);
    EXPECT_EQ(donor->convolution.sourcePath, "a.wav");
    EXPECT_FALSE(donor->convolution.enabled);
    EXPECT_EQ(donor->activePresetIndex, 1);
}

TEST(LegacyLibrary, ADocumentOfWrongKindsIsSkippedAndTheOthersListed) {
    TemporaryFolder folder;
    writeFile(folder.path() / "bad.json", R"({"presets": [{"favorite": 1}]})");
    writeFile(folder.path() / "good.json", R"({"name": "Good"})");
    std::vector<LegacyLibraryProblem> problems;
    const auto list = listLegacyPresetLibraries(folder.path(), &problems);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].profile.name, "Good");
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].reason.find("type must be boolean, but is number"), std::string::npos);
}

// --- Conversion ------------------------------------------------------------------------------------

class LegacyConversion : public ::testing::Test {
protected:
    TemporaryFolder folder;
    std::filesystem::path base() const { return folder.path() / "System EQ"; }
    std::filesystem::path legacy() const { return base() / "Legacy Profiles"; }
    json presetJson(const std::string& name, int bands) {
        json list = json::array();
        for (int i = 0; i < bands; ++i)
            list.push_back({{"type", "PK"}, {"frequencyHz", 100 * (i + 1)}, {"gainDb", -1}});
        return {{"id", "p-" + name}, {"name", name}, {"bands", list}, {"indicatorColorA", 5}, {"favorite", true}};
    }
};

TEST_F(LegacyConversion, NoFolderNoWork) {
    const auto summary = convertLegacyProfile(legacy(), base());
    EXPECT_EQ(summary.convertedProfiles, 0);
    EXPECT_FALSE(std::filesystem::exists(profilesRoot(base())));
}

TEST_F(LegacyConversion, StudioIsConvertedAndRetired) {
    writeFile(folder.path() / "elsewhere" / "m.txt", "measurement");
    writeFile(legacy() / "studio.json",
              json{{"id", "studio"},
                   {"name", "Studio"},
                   {"measurementId", (folder.path() / "elsewhere" / "m.txt").string()},
                   {"measurementRig", "IEC 711"},
                   {"activePresetIndex", 1},
                   {"presets", {presetJson("Flat", 0), presetJson("Bass", 3), json{{"id", "p1"}}}}}
                  .dump());
    writeFile(legacy() / "gone.json",
              json{{"id", "gone"}, {"name", "Gone"}, {"measurementId", "/no/such/file.txt"}}.dump());
    const auto summary = convertLegacyProfile(legacy(), base());
    EXPECT_TRUE(summary.messages.empty()) << summary.messages[0];
    EXPECT_EQ(summary.convertedProfiles, 2);
    EXPECT_EQ(summary.convertedPresets, 3);
    EXPECT_EQ(summary.convertedBands, 3);
    EXPECT_EQ(summary.measurementsCopied, 1);
    EXPECT_EQ(summary.measurementsUnresolved, 1);
    const auto studio = profilesRoot(base()) / "Studio";
    EXPECT_TRUE(std::filesystem::exists(studio / "Presets" / "Flat.txt"));
    EXPECT_TRUE(std::filesystem::exists(studio / "Presets" / "Bass.txt"));
    EXPECT_TRUE(std::filesystem::exists(studio / "Presets" / "p1.txt"));
    EXPECT_EQ(readFile(studio / "measurement.txt"), "measurement");
    const json manifest = json::parse(readFile(studio / "profile.json"));
    EXPECT_EQ(manifest["activePresetFile"], "Bass.txt");
    EXPECT_EQ(manifest["presets"][2]["name"], "p1");
    EXPECT_EQ(manifest["measurementRig"], "IEC 711");
    EXPECT_TRUE(std::filesystem::exists(legacy() / "studio.json.migrated"));
    EXPECT_FALSE(std::filesystem::exists(legacy() / "studio.json"));
    EXPECT_EQ(json::parse(readFile(profilesRoot(base()) / "Gone" / "profile.json"))["unresolvedMeasurementPath"],
              "/no/such/file.txt");

    const auto profiles = SystemEqProfileBridge(base()).loadAll();
    ASSERT_EQ(profiles.size(), 2u);
    EXPECT_EQ(profiles[1].presets[1].name, "Bass");
    EXPECT_TRUE(profiles[1].presets[1].favorite);
    EXPECT_EQ(profiles[1].activePresetIndex, 1);
}

TEST_F(LegacyConversion, SameNamesGetNumberedFolders) {
    writeFile(legacy() / "a.json", json{{"id", "a"}, {"name", "Studio"}}.dump());
    writeFile(legacy() / "b.json", json{{"id", "b"}, {"name", "Studio"}}.dump());
    EXPECT_EQ(convertLegacyProfile(legacy(), base()).convertedProfiles, 2);
    EXPECT_TRUE(std::filesystem::exists(profilesRoot(base()) / "Studio" / "profile.json"));
    EXPECT_TRUE(std::filesystem::exists(profilesRoot(base()) / "Studio (2)" / "profile.json"));
}

// The file read is the file retired, whatever identity the document claims.
TEST_F(LegacyConversion, RetiresTheFileItReadNeverAPathFromTheDocument) {
    writeFile(legacy() / "victim.json", json{{"id", "victim"}, {"name", "Victim"}}.dump());
    writeFile(base() / "outside.json", "{}");
    writeFile(legacy() / "mine.json", json{{"id", "../outside"}, {"name", "Mine"}}.dump());
    writeFile(legacy() / "noid.json", json{{"name", "No id"}}.dump());
    const auto summary = convertLegacyProfile(legacy(), base());
    EXPECT_EQ(summary.convertedProfiles, 3);
    EXPECT_TRUE(summary.messages.empty());
    EXPECT_TRUE(std::filesystem::exists(legacy() / "mine.json.migrated"));
    EXPECT_TRUE(std::filesystem::exists(legacy() / "noid.json.migrated"));
    EXPECT_TRUE(std::filesystem::exists(base() / "outside.json"));
    EXPECT_FALSE(std::filesystem::exists(base() / "outside.json.migrated"));
    EXPECT_TRUE(std::filesystem::exists(legacy() / "victim.json.migrated"));
}

// A conversion that fails is reported once and not repeated into "Name (2)", "Name (3)"...
TEST_F(LegacyConversion, FailedConversionIsRecordedAndReportedOnce) {
    // Bands of a type that the preset text cannot hold make verification fail: a band at 0 Hz
    // is written but refused when read back.
    json broken = {{"id", "studio"},
                   {"name", "Studio"},
                   {"presets", {presetJson("A", 2), {{"name", "B"}, {"bands", {{{"frequencyHz", 0}}}}}}}};
    writeFile(legacy() / "studio.json", broken.dump());
    writeFile(legacy() / "bad.json", R"({"name": 5})");
    const auto first = convertLegacyProfile(legacy(), base());
    ASSERT_EQ(first.messages.size(), 2u);
    EXPECT_NE(first.messages[0].find("bad.json: could not be read"), std::string::npos);
    EXPECT_EQ(first.messages[1], "Studio: verification failed (presets 2/2, bands 2/3) \xE2\x80\x94 legacy file kept");
    EXPECT_TRUE(std::filesystem::exists(legacy() / "studio.json"));
    EXPECT_EQ(SystemEqProfileBridge(base()).loadAll().size(), 1u);  // the folder written stays loadable

    for (int start = 0; start < 3; ++start) {
        const auto again = convertLegacyProfile(legacy(), base());
        EXPECT_TRUE(again.messages.empty());
        EXPECT_EQ(again.convertedProfiles, 0);
    }
    EXPECT_FALSE(std::filesystem::exists(profilesRoot(base()) / "Studio (2)"));

    // Once the user mends the document it is converted.
    broken["presets"][1]["bands"][0]["frequencyHz"] = 50;
    writeFile(legacy() / "studio.json", broken.dump() + "\n");
    const auto mended = convertLegacyProfile(legacy(), base());
    EXPECT_EQ(mended.convertedProfiles, 1);
    EXPECT_TRUE(std::filesystem::exists(profilesRoot(base()) / "Studio (2)"));
    EXPECT_TRUE(std::filesystem::exists(legacy() / "studio.json.migrated"));
}

}  // namespace
}  // namespace zemb
