// What a preset file holds reads back exactly as it was written, so a restart changes neither
// the numbers on the page nor the sound.
#include <gtest/gtest.h>

#include <random>

#include "presets_test_support.hpp"
#include "system_eq_presets/preset_text_format.hpp"
#include "system_eq_presets/profile_folders.hpp"

namespace zemb {
namespace stored_values_cases {

using testing_support::readFile;
using testing_support::TemporaryFolder;

// The types whose gain has to survive the file. For the others the gain read back is not compared.
bool typeStoresGain(EQFilterType type) {
    return type == EQFilterType::Peaking || type == EQFilterType::LowShelf || type == EQFilterType::HighShelf;
}

// Sends a preset through a real file in a folder of its own. The checks are non-fatal because the
// fatal ones return without a value and need a void function; when loading fails, the default
// preset returned here makes the caller's comparison fail too.
Preset writtenAndReadBack(const Preset& preset) {
    TemporaryFolder base;
    ProfileManifest manifest;
    manifest.folderName = "P";
    EXPECT_TRUE(writePresetFile(base.path(), manifest, "A.txt", preset));
    manifest.presets = {{"A.txt", "A", 0, 0, false}};
    const auto loaded = loadPresetFile(base.path(), manifest, "A.txt");
    EXPECT_TRUE(loaded.has_value());
    return loaded.value_or(Preset{});
}

// Compares floats for exact equality, without a tolerance, since a last-digit difference is what
// these tests look for.
void expectSameStoredValues(const Preset& written, const Preset& read, const std::string& label) {
    EXPECT_EQ(read.preamp, written.preamp) << label;
    // Fatal, because the loop below indexes both lists by the written size.
    ASSERT_EQ(read.bands.size(), written.bands.size()) << label;
    for (std::size_t i = 0; i < written.bands.size(); ++i) {
        const EQBand& a = written.bands[i];
        const EQBand& b = read.bands[i];
        EXPECT_EQ(b.type, a.type) << label << " band " << i;
        EXPECT_EQ(b.enabled, a.enabled) << label << " band " << i;
        EXPECT_EQ(b.freqHz, a.freqHz) << label << " band " << i;
        if (typeStoresGain(a.type)) {
            EXPECT_EQ(b.gainDb, a.gainDb) << label << " band " << i;
        }
        EXPECT_EQ(b.q, a.q) << label << " band " << i;
    }
}

TEST(StoredPresetValues, TheValuesSeenOnThePageSurviveARestart) {
    // The bands of the report: 2.41 kHz read back as 2.42 kHz, 5.81 kHz / Q 1.92 as 5.8 kHz / Q 1.91.
    Preset preset;
    // The values carry more digits than the rounded export form keeps, and one band is disabled so
    // that the switch is tested as well.
    preset.preamp = -6.37f;
    preset.bands = {EQBand{EQFilterType::LowShelf, 105.3f, 4.45f, 0.707f, true},
                    EQBand{EQFilterType::Peaking, 2414.6f, -2.35f, 1.4142f, true},
                    EQBand{EQFilterType::Peaking, 5805.3f, 3.05f, 1.9154f, false},
                    EQBand{EQFilterType::HighShelf, 10000.0f, -1.0f, 0.7f, true},
                    EQBand{EQFilterType::Notch, 60.25f, 0.0f, 30.125f, true},
                    EQBand{EQFilterType::HighPass, 19.99f, 0.0f, 0.5f, true}};
    expectSameStoredValues(preset, writtenAndReadBack(preset), "page values");
}

// All 400 bands must return, so the limit of 64 that resizeEqBands applies must not be applied
// when a file is loaded.
TEST(StoredPresetValues, EveryValueInTheReadersRangeReadsBackExactly) {
    std::mt19937 random(20261215);
    // Drawn as exponents of ten, so low frequencies are as well covered as high ones. The top, 10
    // to the power 4.38, is about 23988, and the std::min below holds the 24000 limit. Q runs from
    // 0.01 to 100 in the same way.
    std::uniform_real_distribution<float> logFrequency(0.0f, 4.38f);  // 1 Hz .. 24 kHz
    std::uniform_real_distribution<float> gain(-30.0f, 30.0f);
    std::uniform_real_distribution<float> logQ(-2.0f, 2.0f);
    std::uniform_int_distribution<int> type(0, 7);
    Preset preset;
    preset.preamp = gain(random);
    for (int i = 0; i < 400; ++i) {
        // The cast relies on the numbers 0 to 7 all being filter types.
        const auto t = static_cast<EQFilterType>(type(random));
        preset.bands.push_back(EQBand{t, std::min(24000.0f, std::pow(10.0f, logFrequency(random))),
                                      typeStoresGain(t) ? gain(random) : 0.0f, std::pow(10.0f, logQ(random)),
                                      (i % 3) != 0});
    }
    expectSameStoredValues(preset, writtenAndReadBack(preset), "random values");
}

TEST(StoredPresetValues, ValuesAtTheFilesPrecisionKeepTheirFamiliarText) {
    TemporaryFolder base;
    ProfileManifest manifest;
    manifest.folderName = "P";
    Preset preset;
    preset.preamp = -3.5f;
    preset.bands = {EQBand{EQFilterType::Peaking, 1000.0f, -2.5f, 1.25f, true},
                    EQBand{EQFilterType::Peaking, 2414.6f, 0.1f, 1.9154f, true}};
    ASSERT_TRUE(writePresetFile(base.path(), manifest, "A.txt", preset));
    // Q is written with three decimals when they suffice, as in 1.250, and with more when they
    // would not restore the number, as in 1.9154.
    EXPECT_EQ(readFile(presetFilePath(base.path(), manifest, "A.txt")),
              "Preamp: -3.5 dB\nFilter 1: ON PK Fc 1000 Hz Gain -2.5 dB Q 1.250\n"
              "Filter 2: ON PK Fc 2414.6 Hz Gain 0.1 dB Q 1.9154\n");
    // Exports keep the rounded form other programs expect.
    EXPECT_EQ(formatPresetText(preset, presetStorageOptions()),
              "Preamp: -3.5 dB\nFilter 1: ON PK Fc 1000 Hz Gain -2.5 dB Q 1.250\n"
              "Filter 2: ON PK Fc 2415 Hz Gain 0.1 dB Q 1.915\n");
}

}  // namespace stored_values_cases
}  // namespace zemb
