// Profile JSON documents of the schema form and of the older form.
#include <gtest/gtest.h>

#include "presets_test_support.hpp"
#include "system_eq_presets/profile_json_import.hpp"
#include "platform/faults.hpp"
#include "scoped_environment.hpp"

namespace zemb {
namespace {

using testing_support::TemporaryFolder;
using testing_support::writeFile;

// The framework builds a new fixture for each test, so every test starts with its own folder and
// an empty error. Within one test, error carries over from call to call, so its text means
// something only straight after a read that was refused.
class ProfileJson : public ::testing::Test {
protected:
    TemporaryFolder folder;
    // Goes through a real file because the result depends on where the document lies: a missing
    // profile name is taken from the file name, and relative paths are resolved from the
    // document's folder. Tests that check those pass or rely on a particular file name.
    std::optional<ProfileJsonImport> read(const std::string& text, const std::string& name = "My Headphones.json") {
        writeFile(folder.path() / name, text);
        return readProfileJson(folder.path() / name, &error);
    }
    std::string error;
};

TEST_F(ProfileJson, EmptyObjectGivesTheDefaults) {
    const auto r = read("{}");
    ASSERT_TRUE(r);
    const Profile& p = r->profile;
    // rfind with position 0 is a test for a prefix. Only the start and the end of the id are
    // checked, and what lies between is left open.
    EXPECT_EQ(p.id.rfind("profile_", 0), 0u);
    EXPECT_EQ(p.id.substr(p.id.size() - 2), "_0");
    EXPECT_EQ(p.name, "My Headphones");
    // Colours are packed with the alpha in the lowest byte. Both defaults are the same colour,
    // once opaque (FF) and once with alpha 88.
    EXPECT_EQ(p.thumbnailColorA, 0x3355AAFFu);
    EXPECT_EQ(p.thumbnailColorB, 0x3355AA88u);
    EXPECT_EQ(p.measurementRig, RigFamily::Unknown);
    EXPECT_TRUE(p.measurementId.empty());
    // A document without presets still yields one, so the active index 0 points at a real entry.
    // Corrections may be absent altogether, which the index -1 expresses.
    ASSERT_EQ(p.presets.size(), 1u);
    EXPECT_EQ(p.presets[0].name, "Default");
    EXPECT_EQ(p.activePresetIndex, 0);
    EXPECT_EQ(p.activeCorrectionIndex, -1);
    EXPECT_TRUE(r->eqEnabled && r->correctionEnabled && !r->convolutionEnabled);
    EXPECT_EQ(r->convolutionWet, 1.0f);
    EXPECT_EQ(r->convolutionFilterSlopeDb, 12);
    EXPECT_EQ(r->convolutionFilterType, "butterworth");
}

TEST_F(ProfileJson, ColourTexts) {
    EXPECT_EQ(profileColorFromText("#FF0000"), 0xFF0000FFu);
    // Three-digit colours are not expanded; they fall back to the default, as does text without a
    // single hex digit.
    EXPECT_EQ(profileColorFromText("#FFF"), 0x3355AAFFu);
    EXPECT_EQ(profileColorFromText("zzzzzz"), 0x3355AAFFu);
    // Reading stops at the first character that is no hex digit, so only 12 is taken. It lands in
    // the lowest colour byte, and the opaque alpha follows it: 0x12 becomes 0x000012FF.
    EXPECT_EQ(profileColorFromText("12zzzz"), 0x12FFu);
    // The older form has one colour for both fields. They differ only in the alpha, FF for A and
    // 88 for B.
    const auto r = read(R"({"measurement_color": "#FF0000"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->profile.thumbnailColorA, 0xFF0000FFu);
    EXPECT_EQ(r->profile.thumbnailColorB, 0xFF000088u);
}

TEST_F(ProfileJson, OlderFormCorrectionsPresetsAndSwitches) {
    const auto r = read(
        R"({"presets": [{"name": "A", "preamp": -2, "bands": [{"ftype": "Low Shelf", "freq": 100, "gain": 3, "Q": 0.7}]},
                                       7, {"name": "B"}],
                           "last_preset": "missing",
                           "corrections": [{"name": "C1", "preamp_L": 2, "preamp_R": -3, "bands_L": [{}]},
                                           {"preamp_L": 2, "preamp_R": 1, "bands_R": [{}]},
                                           {"name": "empty", "bands_L": [], "bands_R": []}],
                           "eq_enabled": false, "convolution_path": "ir/room.wav", "convolution_wet": 0.5})");
    ASSERT_TRUE(r);
    const Profile& p = r->profile;
    // Three entries were given, but the number 7 is skipped without refusing the document.
    ASSERT_EQ(p.presets.size(), 2u);
    EXPECT_EQ(p.presets[0].preamp, -2.0f);
    EXPECT_EQ(p.presets[0].bands[0].type, EQFilterType::LowShelf);
    EXPECT_EQ(p.presets[1].id.substr(p.presets[1].id.size() - 2), "_1");  // non-objects do not advance k
    // The name in last_preset matches no preset, so the first one becomes active.
    EXPECT_EQ(p.activePresetIndex, 0);
    ASSERT_EQ(p.channelCorrections.size(), 2u);
    // One preamp has to serve both sides. For C1, 2 and -3 give -3, the lower one; in the next
    // entry 2 and 1 give 0, so a boost on both sides is not carried over. The third entry has no
    // band on either side and is dropped, which leaves two.
    EXPECT_EQ(p.channelCorrections[0].preamp, -3.0f);
    EXPECT_EQ(p.channelCorrections[1].preamp, 0.0f);
    EXPECT_EQ(p.channelCorrections[1].name, "Correction");
    EXPECT_EQ(p.activeCorrectionIndex, 0);
    EXPECT_FALSE(r->eqEnabled);
    // A relative path is joined to the folder of the JSON file, not to the working directory of
    // the process.
    EXPECT_EQ(r->convolutionPath, (folder.path() / "ir" / "room.wav").string());
    EXPECT_EQ(r->convolutionWet, 0.5f);
}

TEST_F(ProfileJson, SchemaFormCorrectionsAndIndexes) {
    // The schemaVersion key is present with a null value, and the document is still read as the
    // schema form.
    const auto r = read(R"({"schemaVersion": null, "presets": [{"name": "A", "preampDb": -1}, {"name": "B"}],
                           "activePresetIndex": 5, "activeCorrectionIndex": 5,
                           "channelCorrections": [
                             {"name": "Desk [L]", "preampDb": -2, "bands": [{"type": "PK", "frequencyHz": 100}]},
                             {"name": "Desk [R]", "preamp": 3, "bands": [{"type": "HS", "frequencyHz": 9000}, {"frequencyHz": 1}]},
                             {"name": "Pair", "leftBands": [{}]}, {"name": "ignored"}]})");
    ASSERT_TRUE(r);
    const Profile& p = r->profile;
    // Four entries become two corrections. "Desk [L]" and "Desk [R]" are joined under the name
    // without the suffix, one giving the left bands and the other the right ones, with -2 as
    // preamp rather than 3. "Pair" already holds its sides, and the last entry has no bands and is
    // dropped.
    ASSERT_EQ(p.channelCorrections.size(), 2u);
    EXPECT_EQ(p.channelCorrections[0].name, "Desk");
    EXPECT_EQ(p.channelCorrections[0].preamp, -2.0f);
    EXPECT_EQ(p.channelCorrections[0].leftBands.size(), 1u);
    EXPECT_EQ(p.channelCorrections[0].rightBands.size(), 2u);
    EXPECT_EQ(p.channelCorrections[1].name, "Pair");
    // Index 5 is past the two corrections, so none is active. The preset index is treated
    // differently, as the next line shows.
    EXPECT_EQ(p.activeCorrectionIndex, -1);
    EXPECT_EQ(p.activePresetIndex, 5);  // kept as read; the tab checks it wherever it selects
    EXPECT_EQ(p.presets[0].preamp, -1.0f);
}

TEST_F(ProfileJson, RelativeMeasurementPathAndRig) {
    // The document lies in the subfolder q, so "../m/left.txt" leads back up to the test folder
    // and then into m. The expected path holds no "..", and the measurement file is never created,
    // so resolving it does not depend on its existence.
    const auto r = read(R"({"measurement_path": "../m/left.txt", "measurementRig": "B&K 5128"})", "q/p.json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->profile.measurementId, (folder.path() / "m" / "left.txt").string());
    EXPECT_EQ(r->profile.measurementRig, RigFamily::Bk5128);
}

TEST_F(ProfileJson, InvalidDocumentsAndWrongKinds) {
    // The first two texts are well-formed JSON whose root is not an object; the other two, one cut
    // short and one empty, do not parse. All four give the same message without a reason after it.
    for (const char* text : {"[]", "\"text\"", "{\"name\": ", ""}) {
        EXPECT_FALSE(read(text)) << text;
        EXPECT_EQ(error, "Profile JSON is invalid");
    }
    EXPECT_FALSE(readProfileJson(folder.path() / "none.json", &error));
    EXPECT_EQ(error, "Could not open profile JSON");
    // A document that exists but cannot be opened is not called invalid: a folder in its place,
    // and a file the system refuses to open (here the platform's scripted refusal, error 5).
    std::filesystem::create_directories(folder.path() / "folder.json");
    EXPECT_FALSE(readProfileJson(folder.path() / "folder.json", &error));
    EXPECT_EQ(error, "Could not open profile JSON");
    {
        // The variable has to be set before the fault is scripted, since the script is kept in
        // faults.json below that root. The block limits the setting to this one case.
        test::ScopedEnvironment root("ZEMB_PLATFORM_ROOT", (folder.path() / "platform").string());
        std::filesystem::create_directories(folder.path() / "platform");
        ASSERT_TRUE(platform::scriptFault(platform::fault::open, "*/held.json", 5));
        writeFile(folder.path() / "held.json", "{}");
        EXPECT_FALSE(readProfileJson(folder.path() / "held.json", &error));
        EXPECT_EQ(error, "Could not open profile JSON");
        // Ends the scripted refusal by removing its file before the root is reset.
        std::filesystem::remove(folder.path() / "platform" / "faults.json");
    }

    // Members of the wrong kind take their defaults.
    const auto r = read(R"({"name": 5, "thumbnailColorA": "red", "presets": [{"name": ["x"], "preampDb": "3",
                           "bands": [{"frequencyHz": 1}, {"frequencyHz": 2}]}], "schemaVersion": 1})");
    ASSERT_TRUE(r);
    // Each fallback is the one a missing member would get: the file name for the profile, the
    // default colour, a numbered preset name and a preamp of 0. The text "3" is not converted to a
    // number.
    EXPECT_EQ(r->profile.name, "My Headphones");
    EXPECT_EQ(r->profile.thumbnailColorA, 0x3355AAFFu);
    ASSERT_EQ(r->profile.presets.size(), 1u);
    EXPECT_EQ(r->profile.presets[0].name, "Preset 1");
    EXPECT_EQ(r->profile.presets[0].preamp, 0.0f);
    ASSERT_EQ(r->profile.presets[0].bands.size(), 2u);
    // A band member of the wrong kind refuses the document, saying why: imported without that
    // band, the profile would be no copy of it.
    for (const char* text : {R"({"schemaVersion": 1, "presets": [{"bands": [{"frequencyHz": "1"}, {"frequencyHz": 2}]}]})",
                             R"({"corrections": [{"bands_L": [{"freq": 500}], "bands_R": [{"Q": "wide"}]}]})"}) {
        EXPECT_FALSE(read(text)) << text;
        // The fixed opening is followed by a colon and the reason, unlike the bare message for
        // documents that do not parse or have the wrong root.
        EXPECT_EQ(error, "Profile JSON is invalid: type must be number, but is string");
    }
}

// Values no equalizer can play refuse the document, naming the band, as the text import refuses
// the filter: 1e39 dB would be published as an infinite boost.
TEST_F(ProfileJson, NonFiniteAndOutOfRangeBandValuesAreRefusedNamingTheBand) {
    // Each band is put into the document as the second one of a preset, so the expected reason
    // says "Band 2": bands are counted from 1. The values 1e39 and 1e40 are finite as double but
    // beyond the range of float, about 3.4e38, while -61 is just past the limit of -60.
    struct Row {
        const char* band;
        const char* reason;
    };
    const Row rows[] = {
        {R"({"frequencyHz": 1000, "gainDb": 1e39, "q": 1})", "Band 2 of preset \"Bass\" has an invalid gain"},
        {R"({"frequencyHz": 1000, "gainDb": -61, "q": 1})", "Band 2 of preset \"Bass\" has an invalid gain"},
        {R"({"frequencyHz": 1000, "gainDb": 3, "q": -0.5})", "Band 2 of preset \"Bass\" has an invalid Q"},
        {R"({"frequencyHz": 1000, "gainDb": 3, "q": 0})", "Band 2 of preset \"Bass\" has an invalid Q"},
        {R"({"frequencyHz": 0, "gainDb": 3, "q": 1})", "Band 2 of preset \"Bass\" has an invalid frequency"},
        {R"({"frequencyHz": 1e40, "gainDb": 3, "q": 1})", "Band 2 of preset \"Bass\" has an invalid frequency"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.band);
        // The first band is valid in every row, so the message can only be right if the faulty
        // band itself was located, and one bad band is enough to refuse the whole document.
        const std::string text = R"({"schemaVersion": 1, "presets": [{"name": "Bass", "bands": [
            {"frequencyHz": 100, "gainDb": 2, "q": 0.7}, )" + std::string(row.band) + "]}]}";
        EXPECT_FALSE(read(text));
        EXPECT_EQ(error, std::string("Profile JSON is invalid: ") + row.reason);
    }
    // The older form's corrections, each side named.
    EXPECT_FALSE(read(R"({"corrections": [{"name": "K701", "bands_L": [{"freq": 500, "gain": 2, "Q": 1}],
                          "bands_R": [{"freq": 500, "gain": 2, "Q": -1}]}]})"));
    // Bands are counted separately for each side, so this is band 1 of the right side although a
    // left band comes before it.
    EXPECT_EQ(error, "Profile JSON is invalid: Band 1 of correction \"K701\" (right) has an invalid Q");
    // The limits themselves are accepted.
    EXPECT_TRUE(read(R"({"schemaVersion": 1, "presets": [{"name": "Edges", "bands": [
        {"frequencyHz": 1, "gainDb": -60, "q": 0.01}, {"frequencyHz": 24000, "gainDb": 60, "q": 40}]}]})"));
}

}  // namespace
}  // namespace zemb
