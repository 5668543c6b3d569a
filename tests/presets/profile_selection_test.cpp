/*
 * Checks that a profile finds its active preset and active channel correction by index, giving
 * null when the index is outside the list, and that resizing a preset's bands holds the count
 * between 0 and 64.
 */
#include <gtest/gtest.h>

#include "system_eq_presets/profile.hpp"

namespace zemb {
namespace {

TEST(ProfileSelection, ActivePresetAndCorrectionFollowTheirIndices) {
    Profile profile;
    EXPECT_EQ(profile.activePreset(), nullptr);
    profile.presets.resize(2);
    profile.presets[1].name = "second";
    // With two presets, -1 and 2 lie just past either end of the list; their empty expected text
    // stands for a null result.
    for (const auto& [index, expected] : {std::pair{-1, ""}, {0, "first"}, {1, "second"}, {2, ""}}) {
        profile.presets[0].name = "first";
        profile.activePresetIndex = index;
        const Preset* chosen = std::as_const(profile).activePreset();
        EXPECT_EQ(chosen ? chosen->name : std::string(), expected) << index;
        // The const and mutable overloads must return the same object, not equal copies.
        EXPECT_EQ(profile.activePreset(), chosen);
    }
    profile.channelCorrections.resize(1);
    profile.activeCorrectionIndex = 1;
    EXPECT_EQ(profile.activeChannelCorrection(), nullptr);
    profile.activeCorrectionIndex = 0;
    EXPECT_EQ(profile.activeChannelCorrection(), &profile.channelCorrections[0]);
}

TEST(ProfileSelection, ResizeEqBandsClampsAndKeepsRemainingBands) {
    Preset preset;
    preset.bands.resize(2);
    preset.bands[1].gainDb = -4.0f;
    resizeEqBands(preset, 4);
    ASSERT_EQ(preset.bands.size(), 4u);
    EXPECT_EQ(preset.bands[1].gainDb, -4.0f);
    // Bands added by growing start at 1000 Hz, while bands[1] keeps its -4 dB.
    EXPECT_EQ(preset.bands[3].freqHz, 1000.0f);
    resizeEqBands(preset, 70);
    EXPECT_EQ(preset.bands.size(), 64u);
    resizeEqBands(preset, -1);
    EXPECT_TRUE(preset.bands.empty());
}

}  // namespace
}  // namespace zemb
