// Preset files of each text format dropped on the presets list become presets of the selected
// profile, kept through a restart; a file the reader refuses adds nothing and is named in the
// summary.
#include <fstream>

#include "system_eq_test_support.hpp"
#include "native_ui/drag_drop/drag_items.hpp"
#include "tabs/system_eq/imports/file_imports.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/shell/application_hooks.hpp"
#include "tabs/system_eq/views/page_views.hpp"

namespace zemb {
namespace {

using test::presetNamed;

TEST(SystemEqPresetImport, OnePresetOfEachFormatArrivesAndARefusedOneIsReported) {
    test::TemporaryFolder folder{"system-eq-import"};
    const auto section = folder.path() / "System EQ";
    test::SystemEqTabFixture fixture{section};
    test::writeProfile(section, "Phones", {presetNamed("Main")});
    struct File {
        const char* name;
        const char* text;
        float preamp;
        std::vector<EQBand> bands;
    };
    using T = EQFilterType;
    const std::vector<File> files = {
        {"Fitted.txt",
         "Preamp: -6.1 dB\nFilter 1: ON LSC Fc 105 Hz Gain 5.5 dB Q 0.70\nFilter 2: ON PK Fc 2400 Hz Gain -3 dB Q 2\n",
         -6.1f, {{T::LowShelf, 105, 5.5f, 0.7f}, {T::Peaking, 2400, -3, 2}}},
        {"Hand written.txt", "Preamp: -2.5 dB\r\nFilter: ON PK Fc 63 Hz Gain 4 dB Q 1.5\r\nFilter: ON HP Fc 20 Hz\r\n",
         -2.5f, {{T::Peaking, 63, 4, 1.5f}, {T::HighPass, 20, 0, 0.70710677f}}},
        {"Living room.peace",
         "[General]\r\nPreAmp=-5\r\n[Speakers]\r\nSpeakerName0=All\r\n[Frequencies]\r\nFrequency0=31\r\n"
         "Frequency1=250\r\n[Gains]\r\nGain0=4\r\nGain1=-2.5\r\n[Qualities]\r\nQuality0=0.9\r\nQuality1=1.41\r\n",
         -5.0f, {{T::Peaking, 31, 4, 0.9f}, {T::Peaking, 250, -2.5f, 1.41f}}},
    };
    std::vector<std::filesystem::path> paths;
    for (const File& file : files) {
        paths.push_back(folder.path() / file.name);
        std::ofstream(paths.back(), std::ios::binary) << file.text;
    }
    // Every filter refused: never its preamp alone.
    paths.push_back(folder.path() / "broken.txt");
    std::ofstream(paths.back(), std::ios::binary) << "Preamp: 5 dB\nFilter 1: ON PK Fc 1000Hz Gain 3 dB Q 1\n";

    // Dropped on the presets list, each file as the desktop drop classifies it.
    const auto dropOnPresets = [](SystemEQTab& tab, const std::vector<std::filesystem::path>& dropped) {
        std::vector<DragDrop::DragItem> items;
        for (const auto& path : dropped) items.emplace_back(path, DragDrop::classifyPath(path));
        tab.pageViews().dropTargets.presets = {200, 0, 300, 100, true};
        return tab.fileImports().importDroppedBatch(items, 250, 50);
    };
    {
        auto tab = fixture.make();
        std::vector<SystemEQTab::ImportFeedback> feedback;
        tab->hooks().importFeedbackHandler = [&](const SystemEQTab::ImportFeedback& f) { feedback.push_back(f); };
        EXPECT_TRUE(dropOnPresets(*tab, paths));
        ASSERT_FALSE(feedback.empty());
        // The refused one goes to an AutoEQ batch, which reports it.
        EXPECT_EQ(feedback.back().kind, 2);
        EXPECT_EQ(feedback.back().text.rfind("AutoEQ ", 0), 0u) << feedback.back().text;
        EXPECT_EQ(tab->library().activeProfile()->presets.size(), 4u);
    }
    auto tab = fixture.make();  // a restart: the first page is gone
    const Profile& profile = *tab->library().activeProfile();
    ASSERT_EQ(profile.presets.size(), 4u);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const Preset& preset = profile.presets[i + 1];
        EXPECT_EQ(preset.name, std::filesystem::path(files[i].name).stem().string());
        EXPECT_NEAR(preset.preamp, files[i].preamp, 1e-4) << preset.name;
        ASSERT_EQ(preset.bands.size(), files[i].bands.size()) << preset.name;
        for (std::size_t b = 0; b < preset.bands.size(); ++b) {
            EXPECT_EQ(preset.bands[b].type, files[i].bands[b].type) << preset.name;
            EXPECT_NEAR(preset.bands[b].freqHz, files[i].bands[b].freqHz, 1e-3) << preset.name;
            EXPECT_NEAR(preset.bands[b].gainDb, files[i].bands[b].gainDb, 1e-3) << preset.name;
            EXPECT_NEAR(preset.bands[b].q, files[i].bands[b].q, 1e-3) << preset.name;
        }
    }
    // Nothing selected: the preset goes to a new profile of its own; Phones keeps its four.
    tab->library().selectedProfile() = -1;
    EXPECT_TRUE(dropOnPresets(*tab, {paths[0]}));
    const std::vector<Profile>& profiles = tab->library().profiles();
    ASSERT_EQ(profiles.size(), 2u);
    const Profile* made = tab->library().activeProfile();
    ASSERT_TRUE(made);
    EXPECT_NE(made->name, "Phones");
    ASSERT_EQ(made->presets.size(), 2u);  // the new profile's own preset, then the dropped one
    EXPECT_EQ(made->presets.back().name, "Fitted");
    for (const Profile& p : profiles) {
        if (p.name == "Phones") {
            EXPECT_EQ(p.presets.size(), 4u);
        }
    }
}

}  // namespace
}  // namespace zemb
