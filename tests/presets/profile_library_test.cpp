// The profile library store: loading, saving, measurements, rigs, deletion, and saves that fail
// or are cut short by the end of the process.
#include <gtest/gtest.h>

#include <sstream>

#include "logging/logger.hpp"
#include "platform/faults.hpp"
#include "platform/process.hpp"
#include "presets_test_support.hpp"
#include "system_eq_presets/profile_folders.hpp"
#include "system_eq_presets/profile_library.hpp"

namespace zemb {
namespace {

using testing_support::readFile;
using testing_support::TemporaryFolder;
using testing_support::writeFile;

// Gives the bands 100, 200, 300 Hz and so on, all with the same gain, and leaves every other field
// at its default. The id is only provisional: saving replaces it with the name of the preset's
// file.
Preset preset(std::string id, std::string name, int bands, float gain = 1.0f) {
    Preset p;
    p.id = std::move(id);
    p.name = std::move(name);
    for (int i = 0; i < bands; ++i) {
        EQBand b;
        b.freqHz = 100.0f * static_cast<float>(i + 1);
        b.gainDb = gain;
        p.bands.push_back(b);
    }
    return p;
}

Profile sampleProfile() {
    Profile p;
    p.id = "id-iem";
    p.name = "My IEM";
    // The second preset has no name on purpose, so its file name has to come from its id.
    p.presets = {preset("preset_1", "Bright", 3), preset("preset_2", "", 2)};
    p.activePresetIndex = 0;
    return p;
}

// Everything a user sees of the library, with paths relative to the base folder.
std::string describe(const std::filesystem::path& base) {
    // A new store is opened on every call, so the text shows what is on disk and not what another
    // store still holds in memory. That makes it usable for comparing states before and after a
    // save.
    SystemEqProfileBridge store(base);
    std::ostringstream out;
    for (const Profile& p : store.loadAll()) {
        out << p.id << "|" << p.name << "|active " << p.activePresetIndex << "|m ";
        // The relative path lets copies of a library in different folders compare equal. The
        // file's content is added so that a measurement with the right name but the wrong bytes
        // shows up as a difference.
        if (!p.measurementId.empty())
            out << std::filesystem::path(p.measurementId).lexically_relative(base).generic_string() << "="
                << readFile(p.measurementId);
        for (const Preset& preset : p.presets) {
            out << "|" << preset.id << ":" << preset.name << ":" << preset.preamp << ":";
            for (const EQBand& b : preset.bands) out << b.freqHz << "/" << b.gainDb << ",";
        }
        out << "\n";
    }
    return out.str();
}

TEST(ProfileLibrary, EmptyAndFirstSave) {
    TemporaryFolder base;
    SystemEqProfileBridge store(base.path());
    EXPECT_TRUE(store.loadAll().empty());
    Profile p = sampleProfile();
    // The save writes back into p: each preset id becomes its file name, as "preset_1" becomes
    // "Bright.txt". Later saves in these tests go on from the same p, so that a renamed preset
    // keeps its file.
    ASSERT_TRUE(store.saveProfile(p));
    EXPECT_EQ(p.presets[0].id, "Bright.txt");
    EXPECT_EQ(p.presets[1].id, "preset_2.txt");
    const auto folder = profilesRoot(base.path()) / "My IEM";
    EXPECT_TRUE(std::filesystem::exists(folder / "Presets" / "Bright.txt"));
    EXPECT_TRUE(std::filesystem::exists(folder / "Presets" / "preset_2.txt"));
    const ProfileManifest& m = store.manifestFor(p);
    ASSERT_EQ(m.presets.size(), 2u);
    EXPECT_EQ(m.presets[0].file, "Bright.txt");
    EXPECT_EQ(m.activePresetFile, "Bright.txt");
    // Saving a profile with an empty measurementId records the measurement as cleared.
    EXPECT_TRUE(m.measurementCleared);
    // The working folder of a save must not remain once the save has succeeded.
    EXPECT_FALSE(std::filesystem::exists(base.path() / "Profiles.saving"));

    const auto loaded = SystemEqProfileBridge(base.path()).loadAll();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].id, "id-iem");
    EXPECT_EQ(loaded[0].presets[0].name, "Bright");
    EXPECT_EQ(loaded[0].presets[1].name, "preset_2");  // an entry without a name shows its file name
    EXPECT_EQ(loaded[0].presets[0].bands.size(), 3u);
}

// Preset files placed in a profile's "Presets" folder by hand that the import would refuse are
// not loaded as presets without bands: each is left out with a note in the log, and neither a
// save nor a reload changes or removes it.
TEST(ProfileLibrary, PresetFilesTheImportRefusesAreLeftOutWithANoteAndKept) {
    TemporaryFolder base;
    const auto log = base.path() / "notes.log";
    // The log goes to a file in the test's folder so that the notes written while loading can be
    // read back at the end.
    ASSERT_TRUE(LogSink::instance().open({log}));
    {
        SystemEqProfileBridge store(base.path());
        Profile p = sampleProfile();
        ASSERT_TRUE(store.saveProfile(p));
    }
    const auto presets = profilesRoot(base.path()) / "My IEM" / "Presets";
    // The reason is only the beginning of the text expected in the log's brackets; the search
    // further down leaves the bracket open, so more may follow.
    struct Case {
        const char* file;
        const char* text;
        const char* reason;
    };
    const Case cases[] = {
        {"graphic.txt", "Preamp: -4 dB\nGraphicEQ: 20 -3; 25 -2; 31 -1\n", "line 2: GraphicEQ lines are not read"},
        {"include.txt", "Include: graphic.txt\n", "Nothing was read"},
        {"left.txt", "Preamp: -2 dB\nChannel: L\nFilter 1: ON PK Fc 100 Hz Gain -3 dB Q 1\n",
         "line 3: Filter applies to channel L only"},
    };
    for (const Case& c : cases) writeFile(presets / c.file, c.text);
    // A preset saved with a boost and no band yet is still one of ours, with its boost.
    writeFile(presets / "boost.txt", "Preamp: 6 dB\n");
    // The first load after the files were placed. No manifest lists boost.txt, yet it is picked up
    // from the folder, with its file name lacking the extension as its name, 6 as preamp and no
    // bands.
    const std::string before = describe(base.path());
    EXPECT_NE(before.find("|boost.txt:boost:6:"), std::string::npos) << before;
    EXPECT_EQ(before.find("graphic"), std::string::npos) << before;
    EXPECT_EQ(before.find("include"), std::string::npos) << before;
    EXPECT_EQ(before.find("left"), std::string::npos) << before;

    SystemEqProfileBridge store(base.path());
    std::vector<Profile> loaded = store.loadAll();
    ASSERT_EQ(loaded.size(), 1u);
    // Bright, preset_2 and boost; the three refused files do not count.
    EXPECT_EQ(loaded[0].presets.size(), 3u);
    loaded[0].presets.erase(loaded[0].presets.begin());  // a real removal still removes
    // Must tell two kinds of missing preset apart. Bright.txt was loaded and then taken out of the
    // profile, so its file goes; the refused files were never in the profile, so their absence is
    // no request to delete them.
    ASSERT_TRUE(store.saveProfile(loaded[0]));
    EXPECT_FALSE(std::filesystem::exists(presets / "Bright.txt"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(readFile(presets / c.file), c.text);
    }
    EXPECT_EQ(SystemEqProfileBridge(base.path()).loadAll().at(0).presets.size(), 2u);

    const std::string notes = readFile(log);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The folder was loaded several times, so a note may occur more than once; a single match
        // is enough.
        EXPECT_NE(notes.find(std::string("Preset file \"") + c.file + "\" of profile \"My IEM\" was not loaded (" +
                             c.reason),
                  std::string::npos)
            << notes;
    }
}

// A preset whose only setting is a positive preamp is read back with it; a cut alone too.
TEST(ProfileLibrary, APresetOfOnlyAPreampKeepsItAcrossARestart) {
    TemporaryFolder base;
    {
        SystemEqProfileBridge store(base.path());
        Profile p = sampleProfile();
        // With no bands, the preamp is the only setting in each file. Such a file has to be told
        // apart from one in which nothing was read, which is refused on loading.
        p.presets = {preset("a", "Boost", 0), preset("b", "Cut", 0)};
        p.presets[0].preamp = 4.5f;
        p.presets[1].preamp = -2.0f;
        ASSERT_TRUE(store.saveProfile(p));
    }
    const std::vector<Profile> loaded = SystemEqProfileBridge(base.path()).loadAll();
    ASSERT_EQ(loaded.size(), 1u);
    ASSERT_EQ(loaded[0].presets.size(), 2u);
    EXPECT_TRUE(loaded[0].presets[0].bands.empty());
    EXPECT_FLOAT_EQ(loaded[0].presets[0].preamp, 4.5f);
    EXPECT_FLOAT_EQ(loaded[0].presets[1].preamp, -2.0f);
}

TEST(ProfileLibrary, SameNamedNewPresetsGetTheirOwnFiles) {
    TemporaryFolder base;
    SystemEqProfileBridge store(base.path());
    Profile p = sampleProfile();
    p.presets = {preset("a", "Bass", 1), preset("b", "Bass", 2)};
    ASSERT_TRUE(store.saveProfile(p));
    // The first preset takes the plain name and the second gets a number, so neither overwrites
    // the other within the same save.
    EXPECT_EQ(p.presets[0].id, "Bass.txt");
    EXPECT_EQ(p.presets[1].id, "Bass (2).txt");
}

TEST(ProfileLibrary, RenameRemovalAndMeasurements) {
    TemporaryFolder base;
    writeFile(base.path() / "outside.txt", "measurement bytes");
    SystemEqProfileBridge store(base.path());
    Profile p = sampleProfile();
    // The measurement lies outside the library. Saving copies it into the profile's folder and
    // points measurementId at the copy.
    p.measurementId = (base.path() / "outside.txt").string();
    ASSERT_TRUE(store.saveProfile(p));
    const auto folderA = profilesRoot(base.path()) / "My IEM";
    EXPECT_EQ(p.measurementId, (folderA / "measurement.txt").string());
    EXPECT_EQ(readFile(folderA / "measurement.txt"), "measurement bytes");

    // This folder holds no profile at all but still occupies the name, so the renamed profile goes
    // to "B (2)" instead of being mixed into it.
    std::filesystem::create_directories(profilesRoot(base.path()) / "B");
    p.name = "B";
    p.presets.erase(p.presets.begin() + 1);
    // Renaming a preset changes the name in the manifest only; its file stays Bright.txt, because
    // the id still names it.
    p.presets[0].name = "Renamed preset";
    ASSERT_TRUE(store.saveProfile(p));
    const auto folderB = profilesRoot(base.path()) / "B (2)";
    EXPECT_FALSE(std::filesystem::exists(folderA));
    EXPECT_EQ(p.measurementId, (folderB / "measurement.txt").string());
    EXPECT_TRUE(std::filesystem::exists(folderB / "Presets" / "Bright.txt"));
    EXPECT_FALSE(std::filesystem::exists(folderB / "Presets" / "preset_2.txt"));
    EXPECT_EQ(store.manifestFor(p).presets[0].name, "Renamed preset");

    // A path to a file that does not exist neither fails the save nor drops the measurement
    // already held. Only an empty measurementId clears it.
    p.measurementId = (base.path() / "missing.txt").string();
    ASSERT_TRUE(store.saveProfile(p));
    EXPECT_EQ(store.manifestFor(p).measurementFile, "measurement.txt");
    p.measurementId.clear();
    ASSERT_TRUE(store.saveProfile(p));
    EXPECT_TRUE(store.manifestFor(p).measurementCleared);
}

TEST(ProfileLibrary, ManifestsFallbacksAndDuplicates) {
    TemporaryFolder base;
    const auto root = profilesRoot(base.path());
    // Without an id in the manifest the folder name serves as the id. This folder also comes first
    // in the result, since its capital letter sorts before "a" and "b".
    writeFile(root / "HD 600" / "profile.json", "{}");
    // The active preset names a file that is not in the folder, so the index falls back to 0.
    writeFile(root / "a" / "profile.json", R"({"id": "same", "activePresetFile": "broken.txt"})");
    writeFile(root / "a" / "Presets" / "ok.txt", "Filter 1: ON PK Fc 100 Hz Gain 1 dB Q 1\n");
    writeFile(root / "b" / "profile.json", R"({"id": "same"})");
    SystemEqProfileBridge store(base.path());
    const auto profiles = store.loadAll();
    ASSERT_EQ(profiles.size(), 3u);
    EXPECT_EQ(profiles[0].id, "HD 600");
    EXPECT_EQ(profiles[1].activePresetIndex, 0);
    EXPECT_EQ(store.manifestFor(profiles[0]).id, "HD 600");
    // Both profiles with the same id are returned by loadAll, but the manifest is looked up by id,
    // so asking with either of them gives the one of folder "b".
    EXPECT_EQ(store.manifestFor(profiles[1]).folderName, "b");  // the folder that sorts later
}

TEST(ProfileLibrary, ActivePresetRigAndDelete) {
    TemporaryFolder base;
    SystemEqProfileBridge store(base.path());
    Profile p = sampleProfile();
    ASSERT_TRUE(store.saveProfile(p));
    p.activePresetIndex = 1;
    EXPECT_TRUE(store.setActivePresetFile(p));
    EXPECT_EQ(store.manifestFor(p).activePresetFile, "preset_2.txt");
    // Choosing the preset that is already active counts as success.
    EXPECT_TRUE(store.setActivePresetFile(p));
    // This preset exists only in memory and its id names no saved file, so it cannot be recorded
    // as active until the profile is saved. Index 7 is refused because it lies past the three
    // presets.
    p.presets.push_back(preset("unsaved", "New", 0));
    p.activePresetIndex = 2;
    EXPECT_FALSE(store.setActivePresetFile(p));
    p.activePresetIndex = 7;
    EXPECT_FALSE(store.setActivePresetFile(p));

    for (RigFamily refused : {RigFamily::Gras, RigFamily::Clone5128, RigFamily::Other})
        EXPECT_FALSE(store.setMeasurementRig(p, refused));
    ASSERT_TRUE(store.setMeasurementRig(p, RigFamily::Iec711));
    // The search text includes the space after the colon, so this also depends on how the manifest
    // is laid out.
    EXPECT_NE(readFile(profilesRoot(base.path()) / "My IEM" / "profile.json").find("\"measurementRig\": \"IEC 711\""),
              std::string::npos);

    EXPECT_FALSE(store.deleteProfile("unknown"));
    EXPECT_TRUE(store.deleteProfile(p.id));
    EXPECT_FALSE(std::filesystem::exists(profilesRoot(base.path()) / "My IEM"));
}

TEST(ProfileLibrary, AssignedMeasurement) {
    TemporaryFolder base;
    SystemEqProfileBridge store(base.path());
    Profile p = sampleProfile();
    ASSERT_TRUE(store.saveProfile(p));
    Measurement m;
    m.name = "m";
    m.frequencies = {20, 1000, 20000};
    m.levelsDb = {1, 2, 3};
    ASSERT_TRUE(store.assignProfileMeasurement(p, m));
    const std::string file = store.manifestFor(p).measurementFile;
    // Only the prefix is fixed; the tests take the full name from the manifest.
    EXPECT_EQ(file.rfind("measurement-assigned_", 0), 0u);
    EXPECT_TRUE(std::filesystem::exists(p.measurementId));
    // A measurement without any points is refused, and the one assigned before stays in the
    // manifest.
    Measurement invalid;
    EXPECT_FALSE(store.assignProfileMeasurement(p, invalid));
    EXPECT_EQ(store.manifestFor(p).measurementFile, file);
}

// A save that fails part-way leaves the profile, its manifest and its files as they were.
TEST(ProfileLibrary, FailedSaveChangesNothing) {
    TemporaryFolder base;
    const std::string platformRoot = (base.path() / "platform").string();
    std::filesystem::create_directories(platformRoot);
    ::setenv("ZEMB_PLATFORM_ROOT", platformRoot.c_str(), 1);
    // The library gets a subfolder of its own, so the platform's folder with the scripted faults
    // stays outside the state being compared.
    SystemEqProfileBridge store(base.path() / "section");
    Profile p = sampleProfile();
    ASSERT_TRUE(store.saveProfile(p));
    const std::string before = describe(base.path() / "section");

    // The two patterns stop the save at different points: while a preset file is moved into place,
    // and while the manifest is.
    for (const char* pattern : {"*/Presets/Bright.txt", "*/profile.json"}) {
        // The edits go into a copy, so p still matches what is on disk and each round starts from
        // the same saved state.
        Profile changed = p;
        changed.name = "Other name";
        changed.presets[0].bands.clear();
        changed.presets.pop_back();
        ASSERT_TRUE(platform::scriptFault("move", pattern, 112, 1));
        EXPECT_FALSE(store.saveProfile(changed)) << pattern;
        // The caller's edits survive the failure, so the same profile can be saved again without
        // entering them anew. The store, asked with p, still gives the old folder and both
        // presets.
        EXPECT_EQ(changed.presets.size(), 1u);
        EXPECT_EQ(changed.name, "Other name");
        EXPECT_EQ(changed.presets[0].id, "Bright.txt");
        EXPECT_EQ(store.manifestFor(p).folderName, "My IEM");
        EXPECT_EQ(store.manifestFor(p).presets.size(), 2u);
        EXPECT_EQ(describe(base.path() / "section"), before) << pattern;
        EXPECT_FALSE(std::filesystem::exists(base.path() / "section" / "Profiles.saving"));
    }
    ::unsetenv("ZEMB_PLATFORM_ROOT");
}

// A process killed after any step of a save leaves the old profile or the new one, never a mix.
TEST(ProfileLibrary, KilledAtEachStepOfASaveLeavesOldOrNew) {
    TemporaryFolder scratch;
    const auto original = scratch.path() / "original";
    {
        SystemEqProfileBridge store(original);
        Profile p = sampleProfile();
        p.presets.push_back(preset("preset_3", "Warm", 4, -2.0f));
        ASSERT_TRUE(store.saveProfile(p));
    }
    // Written after the save, so it lies beside the profiles and is not part of the described
    // state, but it goes along into every copy made for a child.
    writeFile(original / "outside measurement.txt", "new measurement");
    // Each run starts from a new copy of the original, so one killed run cannot influence the
    // next. The child is given the folder and the step to be killed after; -1 lets it run to the
    // end.
    auto runChild = [&](const std::filesystem::path& base, int killAt) {
        std::filesystem::remove_all(base);
        std::filesystem::copy(original, base, std::filesystem::copy_options::recursive);
        platform::SpawnOptions options;
        options.program = ZEMB_PROFILE_SAVE_CHILD;
        options.arguments = {base.string(), std::to_string(killAt)};
        auto child = platform::spawnProcess(options);
        EXPECT_TRUE(child) << child.status().message;
        const auto status = child->waitForExit();
        EXPECT_TRUE(status);
        return *status;
    };
    const std::string oldState = describe(original);
    const auto completed = runChild(scratch.path() / "completed", -1);
    ASSERT_TRUE(completed.exitedNormally());
    ASSERT_EQ(completed.exitCode, 0);
    const std::string newState = describe(scratch.path() / "completed");
    // If both states read the same, the comparison in the loop would pass without proving
    // anything.
    ASSERT_NE(oldState, newState);
    ASSERT_NE(newState.find("Renamed"), std::string::npos);

    int sawOld = 0, sawNew = 0, step = 0;
    for (;; ++step) {
        const auto base = scratch.path() / ("killed-" + std::to_string(step));
        const auto status = runChild(base, step);
        // A killed child cannot tidy up after itself, so the folder may be in the middle of a save
        // here. Describing it opens a store and loads the library, and the checks on the folders
        // below look at what that leaves behind. Their order matters for this reason.
        const std::string state = describe(base);
        EXPECT_TRUE(state == oldState || state == newState) << "killed after step " << step << ":\n" << state;
        EXPECT_FALSE(std::filesystem::exists(base / "Profiles.saving")) << step;
        // The child's save renames the profile, so the folder "My IEM" must exist exactly when the
        // old state was found, and must be gone with the new one.
        EXPECT_EQ(std::filesystem::exists(profilesRoot(base) / "My IEM"), state == oldState) << step;
        sawOld += state == oldState;
        sawNew += state == newState;
        // Steps are tried from 0 upwards without knowing their number. Once the requested step
        // lies beyond the last one, the child is no longer killed and exits by itself, which ends
        // the loop.
        if (status.exitedNormally()) break;  // the save ran past its last step
        // Stops the loop if no child ever exits normally.
        ASSERT_LT(step, 50);
    }
    // The steps 0 to 5 at least must have been interrupted, which guards against a child that
    // finishes without reaching its kill points.
    EXPECT_GE(step, 6);
    EXPECT_GT(sawOld, 0);
    EXPECT_GT(sawNew, 0);
}

}  // namespace
}  // namespace zemb
