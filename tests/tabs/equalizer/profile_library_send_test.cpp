/*
 * Stores presets in a profile library inside the test folder, first as a new profile and then into
 * that same profile through the id the library lists for it. At the end the library is loaded from
 * disk again, so the checks cover what was written.
 */
#include "equalizer_test_support.hpp"

#include "system_eq_presets/profile_library.hpp"
#include "tabs/equalizer/send/profile_library_send.hpp"

namespace zemb::test {
namespace {

using ProfileLibrarySend = EqualizerTabTest;

TEST_F(ProfileLibrarySend, PresetsLandInNewAndExistingProfiles) {
    const std::filesystem::path base = folder_.path() / "SystemEQ";
    Preset preset;
    preset.preamp = -2.0f;
    preset.bands = {EQBand{EQFilterType::Peaking, 3000.0f, -3.0f, 2.0f, true}};
    auto measurement = makeMeasurement();
    measurement->name = "Phone";
    measurement->frequencies = {20.0f, 20000.0f};
    measurement->levelsDb = {0.0f, 1.0f};
    std::string message;
    // An empty id asks for a new profile, named after the preset and not after the measurement
    // "Phone".
    ASSERT_TRUE(equalizer::storePresetInProfileLibrary(base, "", preset, "Fitted", measurement, message)) << message;
    EXPECT_EQ(message, "Stored \"Fitted\" in the System EQ profile \"Fitted\".");

    const auto choices = equalizer::profileLibraryChoices(base);
    ASSERT_EQ(choices.size(), 1u);
    EXPECT_TRUE(choices[0].hasMeasurement);
    // An existing id appends the preset and makes it the active one; no measurement is needed.
    ASSERT_TRUE(equalizer::storePresetInProfileLibrary(base, choices[0].id, preset, "Second", nullptr, message));
    EXPECT_FALSE(equalizer::storePresetInProfileLibrary(base, "gone", preset, "Third", nullptr, message));
    EXPECT_EQ(message, "The System EQ profile is gone.");

    const std::vector<Profile> profiles = SystemEqProfileBridge(base).loadAll();
    ASSERT_EQ(profiles.size(), 1u);
    ASSERT_EQ(profiles[0].presets.size(), 2u);
    EXPECT_EQ(profiles[0].presets[1].name, "Second");
    EXPECT_EQ(profiles[0].presets[1].bands.size(), 1u);
    EXPECT_EQ(profiles[0].activePreset()->name, "Second");
}

}  // namespace
}  // namespace zemb::test
