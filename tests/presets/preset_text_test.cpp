// The suite's preset text: writing with both option sets, strict reading of Equalizer APO and
// Peace texts, and texts in the forms other equalizer programs and fitting tools produce.
#include <gtest/gtest.h>

#include <locale>
#include <cmath>
#include <string>

#include "system_eq_presets/preset_text_format.hpp"
#include "system_eq_presets/preset_text_import.hpp"

namespace zemb {
namespace {

EQBand band(EQFilterType type, float freq, float gain, float q, bool enabled = true) {
    EQBand b;
    b.type = type;
    b.freqHz = freq;
    b.gainDb = gain;
    b.q = q;
    b.enabled = enabled;
    return b;
}

// --- Writing --------------------------------------------------------------------------------------

TEST(PresetTextFormat, StorageAndFullPrecisionExamples) {
    Preset p;
    p.preamp = -6.2f;
    p.bands = {band(EQFilterType::Peaking, 1000, -3.5f, 1.41f), band(EQFilterType::LowPass, 80, 5, 0.707f, false)};
    EXPECT_EQ(formatPresetText(p, presetStorageOptions()),
              "Preamp: -6.2 dB\n"
              "Filter 1: ON PK Fc 1000 Hz Gain -3.5 dB Q 1.410\n"
              "Filter 2: OFF LP Fc 80 Hz Q 0.707\n");
    EXPECT_EQ(formatPresetText(p, presetFullPrecisionOptions()),
              "Preamp: -6.2 dB\n"
              "Filter 1: ON PK Fc 1000 Hz Gain -3.5 dB Q 1.41\n"
              "Filter 2: OFF LP Fc 80 Hz Q 0.707\n");
}

TEST(PresetTextFormat, NumberTable) {
    struct Case {
        float value;
        int decimals;
        bool trim;
        const char* text;
    };
    const Case cases[] = {
        {-0.04f, 1, false, "-0.0"},  // negative rounding to zero keeps its sign
        {-0.0000001f, 6, true, "-0"},
        {-0.0f, 2, false, "-0.00"},  // signed zero
        {1000.6f, 0, false, "1001"},
        {0.70710677f, 3, false, "0.707"},
        {1.0f, 12, false, "1.000000000"},  // decimals clamped to 9
        {2.5f, -1, false, "2"},            // clamped to 0; the tie rounds to even
        {3.5f, 0, false, "4"},
        {0.125f, 2, false, "0.12"},  // exact binary tie rounds to even
        {0.375f, 2, false, "0.38"},
        {1000.0f, 6, true, "1000"},  // digits before the point stay
        {1.41f, 6, true, "1.41"},
        {-0.5f, 6, true, "-0.5"},
        {3.4028235e38f, 9, false, "340282346638528859811704183484516925440.000000000"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatPresetNumber(c.value, c.decimals, c.trim), c.text) << c.text;
}

TEST(PresetTextFormat, OnlyGainTypesCarryGainAndEmptyPresets) {
    Preset p;
    for (auto t : {EQFilterType::LowPass, EQFilterType::HighPass, EQFilterType::Notch, EQFilterType::AllPass,
                   EQFilterType::BandPass})
        p.bands.push_back(band(t, 100, 9, 1));
    const std::string text = formatPresetText(p, presetStorageOptions());
    EXPECT_EQ(text.find("Gain"), std::string::npos) << text;
    p.bands = {band(static_cast<EQFilterType>(9), 100, 1, 1)};
    EXPECT_EQ(formatPresetText(p, presetStorageOptions()), "Preamp: 0.0 dB\nFilter 1: ON PK Fc 100 Hz Q 1.000\n");

    Preset empty;
    EXPECT_EQ(formatPresetText(empty, presetStorageOptions()), "Preamp: 0.0 dB\n");
    PresetTextOptions none = presetStorageOptions();
    none.includePreamp = false;
    EXPECT_EQ(formatPresetText(empty, none), "");
    none.includeHeader = true;
    EXPECT_EQ(formatPresetText(empty, none), "# Zembroline / Tallomir preset\n");
}

// A program-wide locale with a decimal comma changes nothing in preset texts.
TEST(PresetTextFormat, WritesThePointWhateverTheLocale) {
    struct Comma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };
    const std::locale saved = std::locale::global(std::locale(std::locale::classic(), new Comma));
    EXPECT_EQ(formatPresetNumber(-6.25f, 2, false), "-6.25");
    EXPECT_EQ(parsePresetNumber("1.5"), 1.5f);
    EXPECT_FALSE(parsePresetNumber("1,5").has_value());
    std::locale::global(saved);
}

TEST(PresetTextFormat, ChannelCorrectionWithRightBandsOnly) {
    ChannelCorrection c;
    c.name = "not written";
    c.preamp = -2.0f;
    c.rightBands = {band(EQFilterType::Peaking, 200, -1, 2), band(EQFilterType::HighShelf, 8000, 2, 0.7f)};
    EXPECT_EQ(formatEqualizerApoChannelConfig(c, presetStorageOptions()),
              "Channel: ALL\n"
              "Preamp: -2.0 dB\n"
              "Channel: R\n"
              "Filter 1: ON PK Fc 200 Hz Gain -1.0 dB Q 2.000\n"
              "Filter 2: ON HS Fc 8000 Hz Gain 2.0 dB Q 0.700\n"
              "Channel: ALL\n");
    c.leftBands = {band(EQFilterType::LowShelf, 100, 3, 0.7f)};
    const std::string both = formatEqualizerApoChannelConfig(c, presetStorageOptions());
    EXPECT_NE(both.find("Channel: L\nFilter 1: ON LS"), std::string::npos);
    EXPECT_NE(both.find("Channel: R\nFilter 1: ON PK"), std::string::npos);
}

// --- Strict numbers ----------------------------------------------------------------------------------

TEST(PresetTextImport, NumberGrammar) {
    for (const char* good : {"3", "-3", "1000", "1.5", "-0.25", ".5", "1e3", "2.5E-1", "0"})
        EXPECT_TRUE(parsePresetNumber(good).has_value()) << good;
    for (const char* bad : {"+3", "1000Hz", "inf", "-inf", "nan", "NaN", "0x10", "1,5", "1 000", "", "-", "1e", "e5",
                            "1e39", "--1", "3dB", "１"})
        EXPECT_FALSE(parsePresetNumber(bad).has_value()) << bad;
}

// --- Equalizer APO lines --------------------------------------------------------------------------------

struct LineCase {
    const char* line;
    const char* error;  // empty: the line gives one band
    EQFilterType type = EQFilterType::Peaking;
    float freq = 0, gain = 0, q = 0;
    bool enabled = true;
};

TEST(PresetTextImport, EqualizerApoLineTable) {
    const LineCase cases[] = {
        {"Filter 1: ON PK Fc 1000 Hz Gain -3.5 dB Q 1.410", "", EQFilterType::Peaking, 1000, -3.5f, 1.41f},
        {"filter 3: off notch fc 50 hz", "", EQFilterType::Notch, 50, 0, 0.70710677f, false},
        {"Filter 1: ON LP Fc 80 Hz", "", EQFilterType::LowPass, 80, 0, 0.70710677f},
        {"Filter 1: ON PK Fc 80 Hz Q 1", "Filter type requires Gain"},
        {"Filter 1: ON PK Fc 1000 Hz Gain 3 dB BW Oct 1", "", EQFilterType::Peaking, 1000, 3, 1.4142135f},
        {"Filter 1: ON PK Fc 1000 Hz Gain 3 dB BW Oct 0", "Invalid filter bandwidth"},
        {"Filter 1: ON PK Fc 1000 Hz Gain 3 dB BW 100 Hz", "", EQFilterType::Peaking, 1000, 3, 0.70710677f},
        {"Filter 1: ON PK Fc 1000Hz Gain 3 dB Q 1", "Invalid filter frequency"},
        {"Filter 1: ON PK Fc 1000 Hz Gain +3 dB Q 1", "Invalid filter gain"},
        {"Filter 1: ON PK Fc 0 Hz Gain 3 dB Q 1", "Invalid filter frequency"},
        {"Filter 1: ON PK Fc 100 Hz Gain 3 dB Q 0", "Invalid filter Q"},
        {"Filter 1: ON PK Fc 100 Hz Gain 3 dB Q inf", "Invalid filter Q"},
        {"Filter 1: ON PK", "Filter directive is incomplete"},
        {"Filter 1 ON PK Fc 100", "Filter directive is missing ':'"},
        {"Filter 1: MAYBE PK Fc 100 Hz Gain 1 dB", "Filter state must be ON or OFF"},
        {"Filter 1: ON XX Fc 100 Hz Gain 1 dB", "Unsupported filter type"},
        {"Filter 1: ON PK Gain 1 dB Q 1", "Filter is missing Fc"},
        {"Filter 1: ON PK Gain 1 dB Q 1 Fc", "Filter is missing Fc"},
        {"Filter 2: ON LSC 6 dB Fc 105 Hz Gain 5.5 dB", "", EQFilterType::LowShelf, 105, 5.5f, 0.70710677f},
        {"Filter 9: ON HSC Fc 10000 Hz Gain -2 dB Q 0.71", "", EQFilterType::HighShelf, 10000, -2, 0.71f},
        {"Filter 4: ON PEQ Fc 62.5 Hz Gain 1e0 dB Q 2", "", EQFilterType::Peaking, 62.5f, 1, 2},
        {"Filter 5: ON HPQ Fc 20 Hz Q 0.5", "", EQFilterType::HighPass, 20, 0, 0.5f},
        {"Filter 6: ON BP Fc 440 Hz Q 4", "", EQFilterType::BandPass, 440, 0, 4},
        {"Filter 7: ON AP Fc 440 Hz Q 4", "", EQFilterType::AllPass, 440, 0, 4},
    };
    for (const LineCase& c : cases) {
        const PresetImportResult r = parsePresetText(c.line, PresetTextFormat::Auto);
        if (*c.error) {
            ASSERT_EQ(r.diagnostics.size(), 1u) << c.line;
            EXPECT_EQ(r.diagnostics[0].message, c.error) << c.line;
            EXPECT_EQ(r.diagnostics[0].severity, PresetImportSeverity::Error);
            EXPECT_EQ(r.diagnostics[0].line, 1u);
            EXPECT_TRUE(r.preset.bands.empty()) << c.line;
            continue;
        }
        EXPECT_TRUE(r.diagnostics.empty()) << c.line << ": " << r.diagnostics[0].message;
        ASSERT_EQ(r.preset.bands.size(), 1u) << c.line;
        const EQBand& b = r.preset.bands[0];
        EXPECT_EQ(b.type, c.type) << c.line;
        EXPECT_FLOAT_EQ(b.freqHz, c.freq) << c.line;
        EXPECT_FLOAT_EQ(b.gainDb, c.gain) << c.line;
        EXPECT_NEAR(b.q, c.q, 1e-6) << c.line;
        EXPECT_EQ(b.enabled, c.enabled) << c.line;
    }
}

TEST(PresetTextImport, PreampAndUnsupportedDirectives) {
    const PresetImportResult r = parseEqualizerApoText(
        "Preamp: -2 dB\nPreamp:\nPreamp: +3 dB\nFilter: ON PK Fc 100 Hz Gain 3 dB Q 1\nChannel: L\n");
    EXPECT_FLOAT_EQ(r.preset.preamp, -2.0f);
    ASSERT_EQ(r.diagnostics.size(), 4u);
    EXPECT_EQ(r.diagnostics[0].message, "Preamp directive has no value");
    EXPECT_EQ(r.diagnostics[0].line, 2u);
    EXPECT_EQ(r.diagnostics[1].message, "Invalid preamp value");
    EXPECT_EQ(r.diagnostics[2].message, "Unsupported Equalizer APO directive");
    EXPECT_EQ(r.diagnostics[2].severity, PresetImportSeverity::Warning);
    EXPECT_EQ(r.diagnostics[3].line, 5u);
    EXPECT_TRUE(r.preset.bands.empty());
    EXPECT_FALSE(r.hasNoErrors());
    EXPECT_EQ(r.preset.name, "Imported Equalizer Preset");

    const PresetImportResult warningsOnly = parseEqualizerApoText("Device: all\n");
    EXPECT_TRUE(warningsOnly.hasNoErrors());
    EXPECT_TRUE(parseEqualizerApoText("").diagnostics.empty());
}

// --- Peace -------------------------------------------------------------------------------------------------

TEST(PresetTextImport, PeaceIndexesGainsAndDiagnostics) {
    const PresetImportResult r = parsePresetText(
        "[General]\nPreAmp=-4.5\n[Frequencies]\nFrequency1=100\nFrequency0=50\nFrequency2=0\nFrequency 3=70\n"
        "Frequency4=abc\n[Gains]\nGain1=3\nGain7=9\n",
        PresetTextFormat::Auto);
    EXPECT_EQ(r.preset.name, "Imported Peace Preset");
    EXPECT_FLOAT_EQ(r.preset.preamp, -4.5f);
    ASSERT_EQ(r.preset.bands.size(), 2u);
    EXPECT_FLOAT_EQ(r.preset.bands[0].freqHz, 50);
    EXPECT_FLOAT_EQ(r.preset.bands[0].gainDb, 0);
    EXPECT_FLOAT_EQ(r.preset.bands[1].freqHz, 100);
    EXPECT_FLOAT_EQ(r.preset.bands[1].gainDb, 3);
    EXPECT_FLOAT_EQ(r.preset.bands[1].q, 0.70710677f);
    ASSERT_EQ(r.diagnostics.size(), 2u);
    EXPECT_EQ(r.diagnostics[0].message, "Ignoring non-numeric Peace value");
    EXPECT_EQ(r.diagnostics[0].line, 8u);
    EXPECT_EQ(r.diagnostics[1].message, "Peace preset contains an invalid frequency or Q");
    EXPECT_EQ(r.diagnostics[1].line, 0u);

    const PresetImportResult empty = parsePresetText("", PresetTextFormat::Peace);
    ASSERT_EQ(empty.diagnostics.size(), 1u);
    EXPECT_EQ(empty.diagnostics[0].message, "Peace preset contains no frequencies");
}

TEST(PresetTextImport, PeaceDetectionWithinTheFirst512Bytes) {
    const std::string body = "[Frequencies]\nFrequency0=100\n[Gains]\nGain0=2\n";
    const std::string fits = std::string(512 - 13, ';') + "\n";  // header would end past byte 512
    const std::string late = fits + body;
    const PresetImportResult autoRead = parsePresetText(late, PresetTextFormat::Auto);
    EXPECT_TRUE(autoRead.preset.bands.empty());
    EXPECT_EQ(autoRead.preset.name, "Imported Equalizer Preset");
    EXPECT_TRUE(parsePresetText(late, PresetTextFormat::Peace).preset.bands.size() == 1);

    const std::string early = std::string(512 - 14, ';') + "\n" + body;  // "[Frequencies]" ends at byte 512
    EXPECT_EQ(parsePresetText(early, PresetTextFormat::Auto).preset.name, "Imported Peace Preset");
    EXPECT_EQ(parsePresetText("[frequencies]\nfrequency0=1", PresetTextFormat::Auto).preset.bands.size(), 1u);
}

// --- Interoperability -------------------------------------------------------------------------------

struct Expected {
    EQFilterType type;
    float freq, gain, q;
};

struct InteropCase {
    const char* name;
    const char* text;
    float preamp;
    std::vector<Expected> bands;
    std::vector<std::pair<std::size_t, std::string>> diagnostics;  // line, message
};

// Texts written by hand in the forms that equalizer programs and public fitting tools save.
TEST(PresetTextImport, InteroperabilitySet) {
    const InteropCase cases[] = {
        {"fitting tool ParametricEQ.txt",
         "Preamp: -6.4 dB\r\nFilter 1: ON LSC Fc 105 Hz Gain 6.1 dB Q 0.70\r\nFilter 2: ON PK Fc 220 Hz Gain -2.4 dB Q "
         "0.92\r\n"
         "Filter 3: ON PK Fc 3200 Hz Gain 3.8 dB Q 2.41\r\nFilter 4: ON HSC Fc 10000 Hz Gain -1.2 dB Q 0.70\r\n",
         -6.4f,
         {{EQFilterType::LowShelf, 105, 6.1f, 0.7f},
          {EQFilterType::Peaking, 220, -2.4f, 0.92f},
          {EQFilterType::Peaking, 3200, 3.8f, 2.41f},
          {EQFilterType::HighShelf, 10000, -1.2f, 0.7f}},
         {}},
        {"editor config with comments, devices, includes and channels",
         "# written by hand\n\nDevice: Speakers\nInclude: graphic.txt\nPreamp: -3 dB\nChannel: L\n"
         "Filter 1: ON PK Fc 1000 Hz Gain -3.5 dB Q 1.41\n* disabled note\nChannel: R\n"
         "Filter 2: OFF NO Fc 50 Hz\nGraphicEQ: 25 0; 40 1\n",
         -3.0f,
         {{EQFilterType::Peaking, 1000, -3.5f, 1.41f}, {EQFilterType::Notch, 50, 0, 0.70710677f}},
         {{3, "Unsupported Equalizer APO directive"},
          {4, "Unsupported Equalizer APO directive"},
          {6, "Unsupported Equalizer APO directive"},
          {9, "Unsupported Equalizer APO directive"},
          {11, "Unsupported Equalizer APO directive"}}},
        {"filter lines without a number before the colon",
         "Preamp: -1 dB\nFilter: ON PK Fc 100 Hz Gain 3 dB Q 1\nFilter 2: ON PK Fc 200 Hz Gain 2 dB Q 1\n",
         -1.0f,
         {{EQFilterType::Peaking, 200, 2, 1}},
         {{2, "Unsupported Equalizer APO directive"}}},
        {"bandwidth in octaves and lower-case keywords",
         "preamp: -2.5 db\nfilter 1: on peq fc 63 hz gain 4 db bw oct 0.5\nfilter 2: on lp fc 18000 hz q 0.707\n",
         -2.5f,
         {{EQFilterType::Peaking, 63, 4, 2.8710f}, {EQFilterType::LowPass, 18000, 0, 0.707f}},
         {}},
        {"Peace preset",
         "[General]\r\nPreAmp=-5\r\n[Speakers]\r\nSpeakerName0=All\r\n[Frequencies]\r\nFrequency0=31\r\n"
         "Frequency1=250\r\n[Gains]\r\nGain0=4\r\nGain1=-2.5\r\n[Qualities]\r\nQuality0=0.9\r\nQuality1=1.41\r\n",
         -5.0f,
         {{EQFilterType::Peaking, 31, 4, 0.9f}, {EQFilterType::Peaking, 250, -2.5f, 1.41f}},
         {{4, "Ignoring non-numeric Peace value"}}},
        {"mistakes a user makes by hand",
         "Preamp: -3,5 dB\nFilter 1: ON PK Fc 1,000 Hz Gain 3 dB Q 1\nFilter 2: ON PK Fc 1000 Hz Gain 3dB Q 1\n"
         "Filter 3: ON PK Fc 1000 Hz Gain 3 dB Q 1\n",
         0.0f,
         {{EQFilterType::Peaking, 1000, 3, 1}},
         {{1, "Invalid preamp value"}, {2, "Invalid filter frequency"}, {3, "Invalid filter gain"}}},
    };
    for (const InteropCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PresetImportResult r = parsePresetText(c.text, PresetTextFormat::Auto);
        EXPECT_FLOAT_EQ(r.preset.preamp, c.preamp);
        ASSERT_EQ(r.preset.bands.size(), c.bands.size());
        for (std::size_t i = 0; i < c.bands.size(); ++i) {
            EXPECT_EQ(r.preset.bands[i].type, c.bands[i].type) << i;
            EXPECT_FLOAT_EQ(r.preset.bands[i].freqHz, c.bands[i].freq) << i;
            EXPECT_FLOAT_EQ(r.preset.bands[i].gainDb, c.bands[i].gain) << i;
            EXPECT_NEAR(r.preset.bands[i].q, c.bands[i].q, 1e-4) << i;
        }
        ASSERT_EQ(r.diagnostics.size(), c.diagnostics.size());
        for (std::size_t i = 0; i < c.diagnostics.size(); ++i) {
            EXPECT_EQ(r.diagnostics[i].line, c.diagnostics[i].first) << i;
            EXPECT_EQ(r.diagnostics[i].message, c.diagnostics[i].second) << i;
        }

        // Exporting what came in and importing it again gives the same bands (storage rounding).
        const std::string exported = formatPresetText(r.preset, presetStorageOptions());
        const PresetImportResult again = parsePresetText(exported, PresetTextFormat::Auto);
        EXPECT_TRUE(again.diagnostics.empty()) << exported;
        ASSERT_EQ(again.preset.bands.size(), r.preset.bands.size());
        for (std::size_t i = 0; i < r.preset.bands.size(); ++i) {
            EXPECT_EQ(again.preset.bands[i].type, r.preset.bands[i].type);
            EXPECT_EQ(again.preset.bands[i].enabled, r.preset.bands[i].enabled);
            EXPECT_NEAR(again.preset.bands[i].freqHz, r.preset.bands[i].freqHz, 0.5f);
            EXPECT_NEAR(again.preset.bands[i].q, r.preset.bands[i].q, 0.0005f);
        }
        // Full precision keeps every digit that matters.
        const PresetImportResult exact =
            parsePresetText(formatPresetText(r.preset, presetFullPrecisionOptions()), PresetTextFormat::Auto);
        ASSERT_EQ(exact.preset.bands.size(), r.preset.bands.size());
        for (std::size_t i = 0; i < r.preset.bands.size(); ++i) {
            EXPECT_NEAR(exact.preset.bands[i].freqHz, r.preset.bands[i].freqHz, 1e-3);
            EXPECT_NEAR(exact.preset.bands[i].gainDb, r.preset.bands[i].gainDb, 1e-5);
        }
    }
}

TEST(PresetTextImport, StorageRoundTripKeepsDisabledBandsAndRounding) {
    Preset p;
    p.preamp = -6.25f;
    p.bands = {band(EQFilterType::Peaking, 1000.6f, -3.44f, 0.70710677f),
               band(EQFilterType::HighPass, 25, 0, 0.5f, false)};
    const PresetImportResult r = parsePresetText(formatPresetText(p, presetStorageOptions()), PresetTextFormat::Auto);
    ASSERT_TRUE(r.diagnostics.empty());
    EXPECT_FLOAT_EQ(r.preset.preamp, -6.2f);
    ASSERT_EQ(r.preset.bands.size(), 2u);
    EXPECT_FLOAT_EQ(r.preset.bands[0].freqHz, 1001);
    EXPECT_FLOAT_EQ(r.preset.bands[0].gainDb, -3.4f);
    EXPECT_FLOAT_EQ(r.preset.bands[0].q, 0.707f);
    EXPECT_FALSE(r.preset.bands[1].enabled);
    EXPECT_EQ(r.preset.bands[1].type, EQFilterType::HighPass);
}

}  // namespace
}  // namespace zemb
