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
            // The line's own error, then the whole text's: no filter was read.
            ASSERT_EQ(r.diagnostics.size(), 2u) << c.line;
            EXPECT_EQ(r.diagnostics[0].message, c.error) << c.line;
            EXPECT_EQ(r.diagnostics[0].severity, PresetImportSeverity::Error);
            EXPECT_EQ(r.diagnostics[0].line, 1u);
            EXPECT_EQ(r.diagnostics[1].message, std::string("No filter could be read; the first refused is line 1: ") +
                                                    c.error);
            EXPECT_EQ(r.diagnostics[1].line, 0u);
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
        "Preamp: -2 dB\nPreamp:\nPreamp: +3 dB\nFilter: ON PK Fc 100 Hz Gain 3 dB Q 1\nLoudnessCorrection: on\n");
    EXPECT_FLOAT_EQ(r.preset.preamp, -2.0f);
    ASSERT_EQ(r.diagnostics.size(), 3u);
    EXPECT_EQ(r.diagnostics[0].message, "Preamp directive has no value");
    EXPECT_EQ(r.diagnostics[0].line, 2u);
    EXPECT_EQ(r.diagnostics[1].message, "Invalid preamp value");
    EXPECT_EQ(r.diagnostics[2].message, "Unsupported Equalizer APO directive");
    EXPECT_EQ(r.diagnostics[2].severity, PresetImportSeverity::Warning);
    EXPECT_EQ(r.diagnostics[2].line, 5u);
    EXPECT_EQ(r.preset.bands.size(), 1u);
    EXPECT_FALSE(r.hasNoErrors());
    EXPECT_EQ(r.preset.name, "Imported Equalizer Preset");

    const PresetImportResult warningsOnly = parseEqualizerApoText("Preamp: -1 dB\nDevice: all\n");
    EXPECT_TRUE(warningsOnly.hasNoErrors());
}

// A read of the errors only finds the same preset and every error, in order, with its line.
TEST(PresetTextImport, ErrorsOnlyKeepsThePresetAndEveryError) {
    const char* const texts[] = {
        "Preamp: -2 dB\nPreamp:\nDevice: all\nFilter: ON PK Fc 100 Hz Gain 3 dB Q 1\nLoudnessCorrection: on\n",
        "Preamp: +6 dB\nChannel: L\nFilter: ON PK Fc 100 Hz Gain -3 dB Q 1\nGraphicEQ: 20 0\n",
        "[General]\nPreAmp=-1\n[FreQuencies]\nFrequency0=100\nFrequency1=abc\n[Filters]\nFilter0=7\n",
        "20.000000, 1.5, 10.0\n1000.000000, 0.0, 5.0\n20000.000000, -2.0, 0.0\n",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const PresetImportResult all = parsePresetText(text, PresetTextFormat::Auto);
        const PresetImportResult errors = parsePresetText(text, PresetTextFormat::Auto, PresetFindings::ErrorsOnly);
        std::vector<std::pair<std::size_t, std::string>> expected, found;
        bool warned = false;
        for (const PresetImportDiagnostic& d : all.diagnostics) {
            if (d.severity == PresetImportSeverity::Error) expected.emplace_back(d.line, d.message);
            warned = warned || d.severity == PresetImportSeverity::Warning;
        }
        for (const PresetImportDiagnostic& d : errors.diagnostics) found.emplace_back(d.line, d.message);
        EXPECT_TRUE(warned);  // each text draws a warning that the errors-only read leaves out
        EXPECT_EQ(found, expected);
        EXPECT_EQ(errors.preset.name, all.preset.name);
        EXPECT_EQ(errors.preset.bands.size(), all.preset.bands.size());
        EXPECT_FLOAT_EQ(errors.preset.preamp, all.preset.preamp);
        EXPECT_FLOAT_EQ(errors.droppedPreampDb, all.droppedPreampDb);
    }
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

TEST(PresetTextImport, PeaceIsDetectedAnywhereInTheText) {
    const std::string body = "[Frequencies]\nFrequency0=100\n[Gains]\nGain0=2\n";
    const std::string late = "[General]\n" + std::string(4000, ';') + "\n" + body;
    const PresetImportResult autoRead = parsePresetText(late, PresetTextFormat::Auto);
    EXPECT_EQ(autoRead.preset.name, "Imported Peace Preset");
    EXPECT_EQ(autoRead.preset.bands.size(), 1u);
    EXPECT_EQ(parsePresetText("[frequencies]\nfrequency0=1", PresetTextFormat::Auto).preset.bands.size(), 1u);

    // Read as the other format, nothing comes of it: an error, not an empty preset.
    const PresetImportResult forced = parsePresetText(late, PresetTextFormat::EqualizerApo);
    EXPECT_TRUE(forced.preset.bands.empty());
    EXPECT_FALSE(forced.hasNoErrors());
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
        {"editor config with comments, devices, includes and all-channel filters",
         "# written by hand\n\nDevice: Speakers\nInclude: graphic.txt\nPreamp: -3 dB\nChannel: ALL\n"
         "Filter 1: ON PK Fc 1000 Hz Gain -3.5 dB Q 1.41\n* disabled note\nCopy: L=R\n"
         "Filter 2: OFF NO Fc 50 Hz\n",
         -3.0f,
         {{EQFilterType::Peaking, 1000, -3.5f, 1.41f}, {EQFilterType::Notch, 50, 0, 0.70710677f}},
         {{3, "Unsupported Equalizer APO directive"},
          {4, "Unsupported Equalizer APO directive"},
          {9, "Unsupported Equalizer APO directive"}}},
        {"filter lines without a number before the colon",
         "Preamp: -1 dB\nFilter: ON PK Fc 100 Hz Gain 3 dB Q 1\nFilter 2: ON PK Fc 200 Hz Gain 2 dB Q 1\n",
         -1.0f,
         {{EQFilterType::Peaking, 100, 3, 1}, {EQFilterType::Peaking, 200, 2, 1}},
         {}},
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

// Forms real configurations and exports take, each read as its author meant, or refused with a
// reason: never a cut turned into a boost, never an empty preset without a word.
TEST(PresetTextImport, TextsReadAsTheirAuthorsMeant) {
    constexpr auto E = PresetImportSeverity::Error;
    constexpr auto W = PresetImportSeverity::Warning;
    struct Diagnostic {
        std::size_t line;
        PresetImportSeverity severity;
        std::string message;
    };
    struct Case {
        const char* name;
        std::string text;
        float preamp;
        std::vector<Expected> bands;
        std::vector<Diagnostic> diagnostics;
    };
    std::string many = "Preamp: -3 dB\n";
    for (int i = 0; i < 1025; ++i) many += "Filter: ON PK Fc 1000 Hz Gain -1 dB Q 1\n";
    const std::string noFilterPrefix = "No filter could be read; the first refused is line ";
    const Case cases[] = {
        {"unnumbered filters of a hand-written configuration",
         "Preamp: 5 dB\nFilter: ON PK Fc 100 Hz Gain -6 dB Q 1\nFilter:ON LS Fc 80 Hz Gain -4 dB Q 0.7\n",
         5.0f,
         {{EQFilterType::Peaking, 100, -6, 1}, {EQFilterType::LowShelf, 80, -4, 0.7f}},
         {}},
        {"measurement program export with header and empty slots",
         "Filter Settings file\n\nRoom EQ V5\nEqualiser: Generic\n"
         "Filter  1: ON  PK       Fc   63.0 Hz  Gain  -6.0 dB  Q  4.00\nFilter  2: ON  None\nFilter  3: OFF\n",
         0.0f,
         {{EQFilterType::Peaking, 63, -6, 4}},
         {{3, W, "Unsupported Equalizer APO directive"}, {4, W, "Unsupported Equalizer APO directive"}}},
        {"byte-order mark and carriage returns alone",
         "\xEF\xBB\xBFPreamp: -3 dB\rFilter 1: ON PK Fc 1000 Hz Gain -2 dB Q 1\r\nFilter 2: ON PK Fc 2000 Hz Gain -1 dB Q 1",
         -3.0f,
         {{EQFilterType::Peaking, 1000, -2, 1}, {EQFilterType::Peaking, 2000, -1, 1}},
         {}},
        {"a number with a space inside",
         "Preamp: -2 dB\nFilter 1: ON HS Fc 10 000 Hz Gain -3 dB Q 0.7\nFilter 2: ON PK Fc 100 Hz Gain -3 dB Q 1\n",
         -2.0f,
         {{EQFilterType::Peaking, 100, -3, 1}},
         {{2, E, "Invalid filter frequency"}}},
        {"values no band can have",
         "Preamp: -2 dB\nFilter 1: ON PK Fc 30000 Hz Gain -3 dB Q 1\nFilter 2: ON PK Fc 100 Hz Gain 1e30 dB Q 1\n"
         "Filter 3: ON PK Fc 100 Hz Gain 3 dB BW Oct 1e-30\nFilter 4: ON PK Fc 0.5 Hz Gain 3 dB Q 1\n"
         "Filter 5: ON PK Fc 100 Hz Gain -1 dB Q -1\nFilter 6: ON PK Fc 200 Hz Gain -1 dB Q 2\n",
         -2.0f,
         {{EQFilterType::Peaking, 200, -1, 2}},
         {{2, E, "Invalid filter frequency"},
          {3, E, "Invalid filter gain"},
          {4, E, "Invalid filter bandwidth"},
          {5, E, "Invalid filter frequency"},
          {6, E, "Invalid filter Q"}}},
        {"a boost whose cuts were not all read is not kept",
         "Preamp: 24 dB\nFilter 1: ON PK Fc 100 Hz Gain -12 dB Q 1\nFilter 2: ON PK Fc 1 000 Hz Gain -12 dB Q 1\n",
         0.0f,
         {{EQFilterType::Peaking, 100, -12, 1}},
         {{3, E, "Invalid filter frequency"},
          {1, E, "Preamp of +24 dB is not kept: the filters it was set for were not all read"}}},
        {"a preamp whose filters were all refused",
         "Preamp: 5 dB\nFilter 1: ON PK Fc 100Hz Gain -6 dB Q 1\nFilter 2: ON XX Fc 100 Hz Gain -6 dB Q 1\n",
         0.0f,
         {},
         {{2, E, "Invalid filter frequency"},
          {3, E, "Unsupported filter type"},
          {0, E, noFilterPrefix + "2: Invalid filter frequency"}}},
        {"a positive preamp alone", "Preamp: 6 dB\n", 0.0f, {},
         {{1, E, "Preamp of +6 dB is not kept: the filters it was set for were not all read"}}},
        {"nothing read at all", "Hello\n", 0.0f, {},
         {{1, W, "Unsupported Equalizer APO directive"},
          {0, E, "Nothing was read: the text holds no preamp and no filter line"}}},
        {"an empty text", "", 0.0f, {}, {{0, E, "Nothing was read: the text holds no preamp and no filter line"}}},
        {"a graphic equalizer line",
         "Preamp: -4 dB\nGraphicEQ: 20 -3; 25 -2; 31 -1\n",
         -4.0f,
         {},
         {{2, E, "GraphicEQ lines are not read: import the ParametricEQ file of the same equalizer instead"}}},
        {"filters for one channel are never applied to all",
         "Preamp: -2 dB\nChannel: L\nFilter 1: ON PK Fc 100 Hz Gain -3 dB Q 1\nChannel: ALL\n"
         "Filter 2: ON PK Fc 200 Hz Gain -3 dB Q 1\nIf: stage == post\n",
         -2.0f,
         {{EQFilterType::Peaking, 200, -3, 1}},
         {{2, W, "Channel L ignored: a preset applies to all channels, so the filters that follow are refused"},
          {3, E, "Filter applies to channel L only and is not read: a preset applies every filter to all channels"},
          {6, W, "Unsupported Equalizer APO directive"}}},
        {"more filters than a preset holds", many, -3.0f, {},
         {{1026, E, "Too many filters: a preset holds at most 1024"}}},
        {"a line longer than any preset line",
         "Preamp: -1 dB\nFilter 1: ON PK Fc 100 Hz Gain -1 dB Q 1 " + std::string(5000, 'x') + "\n", -1.0f, {},
         {{2, E, "Line is too long: a preset line has at most 4096 characters"}}},
        {"Peace with a byte-order mark, carriage returns and filter types",
         "\xEF\xBB\xBF[General]\r\nPreAmp=-2\r\n[Filters]\r\nFilter0=7\r\n[Frequencies]\r\nFrequency0=100\r\n"
         "[Gains]\r\nGain0=-3\r\n",
         -2.0f,
         {{EQFilterType::Peaking, 100, -3, 0.70710677f}},
         {{0, W, "Peace filter type 7 of band 0 is not known; the band is read as peaking"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PresetImportResult r = parsePresetText(c.text, PresetTextFormat::Auto);
        EXPECT_FLOAT_EQ(r.preset.preamp, c.preamp);
        if (std::string(c.name) == "more filters than a preset holds") {
            EXPECT_EQ(r.preset.bands.size(), 1024u);
        } else {
            ASSERT_EQ(r.preset.bands.size(), c.bands.size());
            for (std::size_t i = 0; i < c.bands.size(); ++i) {
                EXPECT_EQ(r.preset.bands[i].type, c.bands[i].type) << i;
                EXPECT_FLOAT_EQ(r.preset.bands[i].freqHz, c.bands[i].freq) << i;
                EXPECT_FLOAT_EQ(r.preset.bands[i].gainDb, c.bands[i].gain) << i;
                EXPECT_NEAR(r.preset.bands[i].q, c.bands[i].q, 1e-5) << i;
            }
        }
        ASSERT_EQ(r.diagnostics.size(), c.diagnostics.size());
        for (std::size_t i = 0; i < c.diagnostics.size(); ++i) {
            EXPECT_EQ(r.diagnostics[i].line, c.diagnostics[i].line) << i;
            EXPECT_EQ(r.diagnostics[i].severity, c.diagnostics[i].severity) << i;
            EXPECT_EQ(r.diagnostics[i].message, c.diagnostics[i].message) << i;
        }
        // Whatever was read exports and reads back to the same bands.
        if (!r.preset.bands.empty()) {
            const PresetImportResult again =
                parsePresetText(formatPresetText(r.preset, presetFullPrecisionOptions()), PresetTextFormat::Auto);
            EXPECT_TRUE(again.hasNoErrors());
            ASSERT_EQ(again.preset.bands.size(), r.preset.bands.size());
            EXPECT_FLOAT_EQ(again.preset.preamp, r.preset.preamp);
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
