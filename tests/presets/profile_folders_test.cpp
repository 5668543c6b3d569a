// Profile folders: names, manifests, preset files and their lookups.
#include <gtest/gtest.h>

#include "presets_test_support.hpp"
#include "storage/json_files.hpp"
#include "system_eq_presets/legacy_library.hpp"
#include "system_eq_presets/profile_folders.hpp"
#include "system_eq_presets/profile_json_import.hpp"
#include "system_eq_presets/system_eq_config.hpp"

namespace zemb {
namespace {

using nlohmann::json;
using testing_support::readFile;
using testing_support::TemporaryFolder;
using testing_support::writeFile;

PresetFileEntry entry(std::string file, std::string name = "") {
    PresetFileEntry e;
    e.file = std::move(file);
    e.name = std::move(name);
    return e;
}

TEST(ProfileNames, Sanitize) {
    const std::pair<const char*, const char*> cases[] = {{"AC/DC: Live?", "AC_DC_ Live_"},
                                                         {"  My EQ. . ", "My EQ"},
                                                         {".hidden", ".hidden"},
                                                         {"", "Profile"},
                                                         {"...", "Profile"},
                                                         {"a\tb", "a_b"},
                                                         {"K\xC3\xB6ln", "K\xC3\xB6ln"},
                                                         {"a|b<c>\"d*", "a_b_c__d_"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(sanitizeProfileFileName(in), out) << in;
    const std::pair<const char*, const char*> presets[] = {{"Bass", "Bass.txt"},   {"Bass.TXT", "Bass.txt"},
                                                           {"", "Preset.txt"},     {".txt", "Preset.txt"},
                                                           {"...", "Profile.txt"}, {"a|b", "a_b.txt"}};
    for (const auto& [in, out] : presets) EXPECT_EQ(presetFileNameFor(in), out) << in;
    EXPECT_TRUE(hasTxtSuffix("a.TxT"));
    EXPECT_FALSE(hasTxtSuffix("txt"));
}

TEST(ProfileNames, UniqueNames) {
    TemporaryFolder base;
    std::filesystem::create_directories(profilesRoot(base.path()) / "HD 600");
    EXPECT_EQ(uniqueProfileFolderName(base.path(), "HD 600", "other"), "HD 600 (2)");
    EXPECT_EQ(uniqueProfileFolderName(base.path(), "HD 600", "HD 600"), "HD 600");

    ProfileManifest m;
    m.folderName = "P";
    m.presets = {entry("Bass.txt"), entry("Bass (2).txt")};
    EXPECT_EQ(uniquePresetFileName(base.path(), m, "Bass", ""), "Bass (3).txt");
    EXPECT_EQ(uniquePresetFileName(base.path(), m, "Bass", "Bass.txt"), "Bass.txt");
    ProfileManifest bare;
    bare.folderName = "P";
    writeFile(presetsFolder(base.path(), bare) / "Bass.txt", "");
    EXPECT_EQ(uniquePresetFileName(base.path(), bare, "Bass", ""), "Bass (2).txt");
}

TEST(ProfileManifestRecord, DefaultsLookupAndNameTest) {
    const ProfileManifest fresh;
    EXPECT_EQ(fresh.thumbnailColorA, 0x3355AAFFu);
    EXPECT_EQ(fresh.thumbnailColorB, 0x112244FFu);
    EXPECT_EQ(fresh.activeCorrectionIndex, -1);
    EXPECT_TRUE(fresh.presets.empty() && fresh.channelCorrections.empty());

    TemporaryFolder base;
    ProfileManifest m;
    m.folderName = "P";
    m.presets = {entry("bass.txt"), entry("Bass.txt", "second")};
    EXPECT_EQ(m.findPresetEntry("Bass.txt")->name, "second");
    EXPECT_EQ(m.findPresetEntry("BASS.txt"), nullptr);
    writeFile(presetsFolder(base.path(), m) / "Bass.txt", "");
    EXPECT_FALSE(isPresetNameTaken("Bass.txt", m, presetsFolder(base.path(), m), "Bass.txt"));
    EXPECT_TRUE(isPresetNameTaken("", m, presetsFolder(base.path(), m), "Bass.txt"));
    EXPECT_TRUE(isPresetNameTaken("", ProfileManifest{}, presetsFolder(base.path(), m), "Bass.txt"));
    EXPECT_FALSE(isPresetNameTaken("", ProfileManifest{}, presetsFolder(base.path(), m), "Free.txt"));
}

TEST(ProfileFolderReading, DefaultsFallbackSyncAndOrder) {
    TemporaryFolder base;
    const auto root = profilesRoot(base.path());
    writeFile(root / "X" / "profile.json", "{}");
    writeFile(root / "X" / "measurement.txt", "m");
    writeFile(root / "Y" / "profile.json", R"({"measurementCleared": true, "measurementRig": "B&K 5128"})");
    writeFile(root / "Y" / "measurement.txt", "m");
    writeFile(root / "z" / "profile.json",
              R"({"measurementRig": 3, "activePresetFile": "gone.txt",
                  "presets": [{"name": "no file"}, {"file": ""}, {"file": "b.txt"}, {"file": "gone.txt"}]})");
    for (const char* f : {"b.txt", "A.TXT", "c.json"}) writeFile(root / "z" / "Presets" / f, "");
    writeFile(root / "a" / "profile.json", "[]");
    writeFile(root / "plain file", "{}");
    writeFile(root / "B" / "other.json", "{}");

    const auto list = readProfileFolders(base.path());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].folderName, "X");
    EXPECT_EQ(list[0].name, "X");
    EXPECT_TRUE(list[0].id.empty());
    EXPECT_EQ(list[0].measurementFile, "measurement.txt");
    EXPECT_FALSE(list[0].measurementRig.has_value());
    EXPECT_EQ(list[1].folderName, "Y");
    EXPECT_TRUE(list[1].measurementFile.empty());
    EXPECT_EQ(list[1].measurementRig, RigFamily::Bk5128);
    EXPECT_EQ(list[2].folderName, "z");
    EXPECT_FALSE(list[2].measurementRig.has_value());
    ASSERT_EQ(list[2].presets.size(), 2u);
    EXPECT_EQ(list[2].presets[0].file, "b.txt");
    EXPECT_EQ(list[2].presets[1].file, "A.TXT");
    EXPECT_EQ(list[2].presets[1].name, "A");
    EXPECT_TRUE(list[2].activePresetFile.empty());
}

// A profile member of the wrong kind takes its default; a channel correction of the wrong kind
// (which a later save would write without) leaves its folder unread, with the reason.
TEST(ProfileFolderReading, OneBadFolderOrMemberLosesNothingElse) {
    TemporaryFolder base;
    const auto root = profilesRoot(base.path());
    writeFile(root / "bad" / "profile.json",
              R"({"name": 7, "thumbnailColorA": "blue", "activeCorrectionIndex": "x",
                  "channelCorrections": [{"name": "kept"}], "presets": [{"file": 5}]})");
    writeFile(root / "good" / "profile.json", R"({"name": "Good"})");
    writeFile(root / "refused" / "profile.json", R"({"channelCorrections": [{"preamp": "3"}, {"name": "other"}]})");
    std::vector<std::string> refusals;
    const auto list = readProfileFolders(base.path(), &refusals);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "bad");
    EXPECT_EQ(list[0].thumbnailColorA, 0x3355AAFFu);
    ASSERT_EQ(list[0].channelCorrections.size(), 1u);
    EXPECT_EQ(list[0].channelCorrections[0].name, "kept");
    EXPECT_EQ(list[1].name, "Good");
    EXPECT_EQ(refusals, std::vector<std::string>{"Profile \"refused\" was not loaded (type must be number, but is "
                                                 "string); its folder stays as it is."});
}

TEST(ProfileFolderReading, MeasurementFileMustStayInTheFolder) {
    TemporaryFolder base;
    const auto root = profilesRoot(base.path());
    writeFile(base.path() / "secret.txt", "outside");
    for (const char* bad : {"../../secret.txt", "/etc/passwd", "..", "sub/m.txt", "C:m.txt", "a\\b.txt"}) {
        writeFile(root / "P" / "profile.json", json{{"measurementFile", bad}}.dump());
        const auto list = readProfileFolders(base.path());
        ASSERT_EQ(list.size(), 1u);
        EXPECT_TRUE(list[0].measurementFile.empty()) << bad;
    }
    writeFile(root / "P" / "profile.json", json{{"measurementFile", "m.txt"}}.dump());
    EXPECT_EQ(readProfileFolders(base.path())[0].measurementFile, "m.txt");
}

TEST(ProfileFolderReading, PresetFilesMustStayInTheFolder) {
    TemporaryFolder base;
    writeFile(base.path() / "secret.txt", "Preamp: -9 dB\n");
    json presets = json::array({json{{"file", "A.txt"}}});
    for (const char* bad : {"../../secret.txt", "/etc/passwd", "..", "sub/m.txt", "C:m.txt", "a\\b.txt"})
        presets.push_back(json{{"file", bad}});
    const ProfileManifest m = readProfileManifest(json{{"presets", presets}}, "P");
    ASSERT_EQ(m.presets.size(), 1u);
    EXPECT_EQ(m.presets[0].file, "A.txt");
    EXPECT_FALSE(loadPresetFile(base.path(), m, "../../secret.txt"));
}

// Every System EQ reader holds its documents to the same limits as the rest of the program.
TEST(SystemEqDocumentReading, ADocumentBeyondTheLimitsIsRefusedByEveryReader) {
    TemporaryFolder base;
    std::string deep = "{\"name\": \"Deep\", \"x\": ";
    for (int i = 0; i < kJsonDocumentMaxDepth + 8; ++i) deep += '[';
    for (int i = 0; i < kJsonDocumentMaxDepth + 8; ++i) deep += ']';
    deep += "}";
    writeFile(profilesRoot(base.path()) / "Deep" / "profile.json", deep);
    EXPECT_TRUE(readProfileFolders(base.path()).empty());
    writeFile(base.path() / "legacy.json", deep);
    EXPECT_FALSE(readLegacyPresetLibraryFile(base.path() / "legacy.json"));
    writeFile(base.path() / "import.json", deep);
    EXPECT_FALSE(readProfileJson(base.path() / "import.json"));
    writeFile(base.path() / "config.json", deep);
    SystemEqConfig config;
    EXPECT_FALSE(readSystemEqConfig(base.path() / "config.json", config));
    EXPECT_TRUE(readSystemEqConfig(base.path() / "missing.json", config));
}

TEST(ProfileFolderWriting, ManifestKeyOrderAndRoundTrip) {
    TemporaryFolder base;
    ProfileManifest m;
    m.folderName = "P";
    m.id = "id1";
    m.name = "P";
    m.presets = {{"A.txt", "", 1, 2, true}};
    ChannelCorrection c;
    c.name = "c";
    m.channelCorrections = {c};
    ASSERT_TRUE(writeProfileJson(base.path(), m));
    EXPECT_TRUE(std::filesystem::is_directory(presetsFolder(base.path(), m)));
    const std::string text = readFile(profileFolder(base.path(), m) / "profile.json");
    EXPECT_LT(text.find("activeCorrectionIndex"), text.find("activePresetFile"));
    EXPECT_LT(text.find("\"thumbnailColorB\""), text.find("unresolvedMeasurementPath"));
    EXPECT_EQ(text.find("measurementRig"), std::string::npos);
    EXPECT_EQ(text.find("folderName"), std::string::npos);
    EXPECT_LT(text.find("\"colorA\""), text.find("\"name\": \"\""));
    const json doc = json::parse(text);
    EXPECT_EQ(doc["schema"], 3);
    const ProfileManifest back = readProfileManifest(doc, "P");
    EXPECT_EQ(back.id, "id1");
    ASSERT_EQ(back.presets.size(), 1u);
    EXPECT_TRUE(back.presets[0].favorite);
    EXPECT_EQ(back.presets[0].colorB, 2u);

    m.measurementRig = RigFamily::Iec711;
    EXPECT_EQ(manifestToJson(m)["measurementRig"], "IEC 711");
}

TEST(ProfileFolderWriting, PresetFilesAndEntries) {
    TemporaryFolder base;
    ProfileManifest m;
    m.folderName = "P";
    Preset p;
    p.preamp = -3;
    p.bands.resize(2);
    ASSERT_TRUE(writePresetFile(base.path(), m, "A.txt", p));
    EXPECT_EQ(readFile(presetFilePath(base.path(), m, "A.txt")),
              "Preamp: -3.0 dB\nFilter 1: ON PK Fc 1000 Hz Gain 0.0 dB Q 1.000\nFilter 2: ON PK Fc 1000 Hz Gain 0.0 dB "
              "Q 1.000\n");
    m.presets = {{"A.txt", "", 7, 8, true}};
    const auto loaded = loadPresetFile(base.path(), m, "A.txt");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->bands.size(), 2u);
    EXPECT_EQ(loaded->indicatorColorA, 7u);
    EXPECT_FALSE(loadPresetFile(base.path(), m, "none.txt"));
    Preset shown = *loaded;
    m.presets[0].applyTo(shown);
    EXPECT_EQ(shown.id, "A.txt");
    EXPECT_EQ(shown.name, "A");
    EXPECT_TRUE(shown.favorite);
}

TEST(ProfileFolderWriting, Rename) {
    TemporaryFolder base;
    ProfileManifest m;
    m.folderName = "A";
    m.name = "A";
    ASSERT_TRUE(writeProfileJson(base.path(), m));
    std::filesystem::create_directories(profilesRoot(base.path()) / "B");
    ASSERT_TRUE(renameProfileFolder(base.path(), m, "B"));
    EXPECT_EQ(m.folderName, "B (2)");
    EXPECT_EQ(m.name, "B");
    EXPECT_TRUE(std::filesystem::exists(profilesRoot(base.path()) / "B (2)" / "profile.json"));
    EXPECT_FALSE(std::filesystem::exists(profilesRoot(base.path()) / "A"));
}

}  // namespace
}  // namespace zemb
