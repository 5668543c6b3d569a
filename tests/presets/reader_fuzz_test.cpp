// Seeded mutations of preset texts and JSON documents fed to every reader: none may crash, throw
// out of a reader that promises not to, or trip the sanitizers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "presets_test_support.hpp"
#include "system_eq_presets/band_json.hpp"
#include "system_eq_presets/channel_correction_json.hpp"
#include "system_eq_presets/color_text.hpp"
#include "system_eq_presets/effect_settings.hpp"
#include "system_eq_presets/legacy_documents.hpp"
#include "system_eq_presets/legacy_library.hpp"
#include "system_eq_presets/preset_text_import.hpp"
#include "system_eq_presets/profile_folders.hpp"
#include "system_eq_presets/profile_json_import.hpp"
#include "system_eq_presets/system_eq_config.hpp"

namespace zemb {
namespace {

using nlohmann::json;

// Well-formed starting texts: two with one filter per line and one with numbered keys in sections.
// A few edits leave most of the structure standing, so the parsers get past their first checks.
const char* const presetSeeds[] = {
    "Preamp: -6.2 dB\nFilter 1: ON PK Fc 1000 Hz Gain -3.5 dB Q 1.410\nFilter 2: OFF LP Fc 80 Hz Q 0.707\n",
    "Preamp: -3 dB\nFilter 1: ON LSC 6 dB Fc 105 Hz Gain 5.5 dB BW Oct 1\nChannel: L\nFilter 2: ON NO Fc 50 Hz\n",
    "[General]\nPreAmp=-4\n[Frequencies]\nFrequency0=31\nFrequency1=250\n[Gains]\nGain0=4\n[Qualities]\nQuality1=1.4\n",
};

// Applies one to six random edits, each to the result of the one before. All choices come from the
// caller's generator, so a fixed seed gives the same texts on each run.
std::string mutateText(std::string text, std::mt19937& rng) {
    // Fragments the parsers look for, mixed with awkward numbers and bytes: 1e39 is beyond the
    // largest float (about 3.4e38), the 20-digit number does not fit in 64 bits, and the last
    // entry is not valid UTF-8. The NUL is built with a count because a "\0" literal would convert
    // to an empty string.
    static const std::string pieces[] = {"Filter ",
                                         ":",
                                         " ON ",
                                         "OFF",
                                         "Fc",
                                         " Gain ",
                                         " Q ",
                                         "BW Oct ",
                                         "-",
                                         "+",
                                         "1e39",
                                         "nan",
                                         "inf",
                                         "0x1F",
                                         "\n",
                                         "\r\n",
                                         "[Frequencies]",
                                         "=",
                                         " ",
                                         "\t",
                                         "Preamp:",
                                         "99999999999999999999",
                                         ".",
                                         std::string(1, '\0'),
                                         "\xFF\xFE"};
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) {
        // The position may equal the size, which lets an insertion append. Erasing and overwriting
        // need an existing character, so those cases test it again.
        const std::size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
        switch (rng() % 4) {
            case 0: text.insert(at, pieces[rng() % std::size(pieces)]); break;
            case 1:
                if (at < text.size()) text.erase(at, 1 + rng() % 8);
                break;
            case 2:
                if (at < text.size()) text[at] = static_cast<char>(rng() % 256);
                break;
            // Joins a prefix to a suffix that starts at an unrelated place, which either cuts a
            // stretch out or repeats it: "abcd" split at 3 with a suffix from 1 becomes "abcbcd".
            default: text = text.substr(0, at) + text.substr(rng() % (text.size() + 1)); break;
        }
    }
    return text;
}

json randomValue(std::mt19937& rng) {
    switch (rng() % 9) {
        case 0: return nullptr;
        case 1: return rng() % 2 == 0;
        case 2: return static_cast<int>(rng() % 2000) - 1000;
        // Spans 0 to 999 times a power of two from -150 to 149. The top, about 7e47, overflows a
        // float and the bottom underflows to zero, so readers that narrow to float meet both ends.
        case 3: return std::ldexp(static_cast<double>(rng() % 1000), static_cast<int>(rng() % 300) - 150);
        case 4: return "text";
        case 5: return json::array({1, "x", json::object()});
        case 6: return json::object({{"type", "PK"}});
        case 7: return 1e300;
        // The largest unsigned 64-bit value, which no signed integer type of that width can hold.
        default: return std::uint64_t{18446744073709551615ull};
    }
}

// Replaces, removes or retypes values anywhere in the document.
void mutateJson(json& value, std::mt19937& rng, int depth = 0) {
    // Follows one random path down from the value and makes at most one change. An object member
    // is replaced or erased a quarter of the time each and otherwise descended into; a scalar,
    // null or empty container is replaced outright. At depth 6 the descent stops, and the call may
    // then change nothing.
    if (value.is_object() && !value.empty()) {
        auto it = value.begin();
        std::advance(it, rng() % value.size());
        switch (rng() % 4) {
            case 0: *it = randomValue(rng); break;
            case 1: value.erase(it.key()); break;
            default:
                if (depth < 6) mutateJson(*it, rng, depth + 1);
                break;
        }
    } else if (value.is_array() && !value.empty()) {
        const std::size_t i = rng() % value.size();
        if (rng() % 3 == 0)
            value[i] = randomValue(rng);
        else if (depth < 6)
            mutateJson(value[i], rng, depth + 1);
    } else {
        value = randomValue(rng);
    }
}

// Five document layouts: effect blocks, a manifest whose presets name files, a profile that holds
// its bands itself, and two with other key names. The last one mixes corrections with a single
// band list and corrections with left and right lists.
const char* const jsonSeeds[] = {
    R"({"convolution": {"enabled": true, "wet": 0.5, "type": 1, "slopeIndex": 3}, "crossfeed": {"version": 1, "amount": 0.5,
        "lowHz": 20, "highHz": 500}, "vibrolan": {"version": 5, "enabled": true, "differenceHz": 8, "carrierHz": 21000,
        "levelDb": -40, "mode": 2, "followAudio": true, "bassLowHz": 20, "bassHighHz": 100, "modulationDepthPercent": 30,
        "thresholdHz": 17}, "additionalProcessing": {"pitchSemitones": -2, "tubeEnabled": true},
        "importedConvolutions": ["a.wav"], "swapChannels": true})",
    R"({"id": "p", "name": "N", "thumbnailColorA": 1, "measurementFile": "m.txt", "activeCorrectionIndex": 0,
        "presets": [{"file": "A.txt", "name": "A", "colorA": 3, "favorite": true}],
        "channelCorrections": [{"name": "c", "preamp": -1, "leftBands": [{"type": "LS", "freq": 100, "gain": 2, "q": 0.7}]}]})",
    R"({"schemaVersion": 2, "name": "S", "presets": [{"name": "A", "preampDb": -1, "bands": [{"type": "HS",
        "frequencyHz": 8000, "gainDb": 1, "q": 0.7, "enabled": false}]}], "activePresetIndex": 0,
        "channelCorrections": [{"name": "D [L]", "bands": [{}]}, {"name": "D [R]", "preampDb": -2, "bands": [{}]}]})",
    R"({"name": "Old", "measurement_path": "../m.txt", "presets": [{"name": "A", "preamp": -2, "bands": [{"ftype": "Low Shelf",
        "freq": 90, "gain": 3, "Q": 0.7}]}], "corrections": [{"name": "c", "preamp_L": -1, "bands_L": [{}]}],
        "last_preset": "A", "convolution_wet": 0.5})",
    R"({"id": "l", "name": "Legacy", "activePresetIndex": 0, "thumbnailColorA": 4294967295, "presets": [{"id": "a",
        "name": "A", "preampDb": -1, "indicatorColorA": 5, "favorite": false, "convolution": {"sourcePath": "x.wav"},
        "bands": [{"type": "PK", "frequencyHz": 100, "gainDb": 1, "q": 1}]}], "channelCorrections": [{"name": "L",
        "bands": [{}]}, {"name": "x", "leftBands": [], "rightBands": [{}]}], "additionalProcessing": {"vinylWear": 1}})",
};

// Each text is read under all three format choices, including those that do not fit it. Success is
// not required, only that what comes back is usable. The colour and number parsers get short
// prefixes of the same text, down to an empty one.
TEST(ReaderFuzz, MutatedPresetTexts) {
    std::mt19937 rng(20261213);
    for (int i = 0; i < 4000; ++i) {
        const std::string text = mutateText(presetSeeds[i % std::size(presetSeeds)], rng);
        for (auto format : {PresetTextFormat::Auto, PresetTextFormat::EqualizerApo, PresetTextFormat::Peace}) {
            const PresetImportResult r = parsePresetText(text, format);
            for (const auto& d : r.diagnostics) ASSERT_FALSE(d.message.empty());
            for (const EQBand& b : r.preset.bands) {
                // A band with a zero, negative, NaN or infinite frequency or Q must never leave
                // the parser, however damaged the text was.
                ASSERT_TRUE(std::isfinite(b.freqHz) && b.freqHz > 0.0f) << text;
                ASSERT_TRUE(std::isfinite(b.q) && b.q > 0.0f) << text;
                ASSERT_TRUE(std::isfinite(b.gainDb)) << text;
            }
        }
        (void)parseColorText(text.substr(0, 40));
        (void)parsePresetNumber(text.substr(0, i % 12));
    }
}

TEST(ReaderFuzz, MutatedJsonDocuments) {
    std::mt19937 rng(5128);
    for (int i = 0; i < 4000; ++i) {
        json doc = json::parse(jsonSeeds[i % std::size(jsonSeeds)]);
        // At most four mutations run and each seed has five or more top-level members, so the root
        // is still an object afterwards. A seed with three or fewer could be emptied and then
        // replaced by a number, on which doc.value throws outside the try blocks below.
        for (int m = 1 + static_cast<int>(rng() % 4); m > 0; --m) mutateJson(doc, rng);

        // Readers that never throw.
        SystemEqConfig config;
        // An erased block arrives here as null. These calls stand outside a try block on purpose
        // of the check: an exception from one of them fails the test.
        readConvolutionSettings(doc.value("convolution", json()), config.convolution);
        readAdditionalProcessingSettings(doc.value("additionalProcessing", json()), config.additionalProcessing);
        (void)readCrossfeedBlock(doc.value("crossfeed", json()));
        (void)readVibrolanBlock(doc.value("vibrolan", json()));

        // Readers that report a document of the wrong kinds with the library's error.
        try {
            (void)readBandArray(doc.value("presets", json()));
        } catch (const json::exception&) {}
        try {
            if (doc.is_object()) (void)readProfileManifest(doc, "F");
        } catch (const json::exception&) {}
        // Offers each top-level value to the entry readers whatever its key, so they also see
        // lists, numbers and texts. An exception skips the remaining readers for that value only,
        // and one of another type than the library's fails the test.
        for (const auto& [key, value] : doc.items()) {
            try {
                if (value.is_object()) (void)readChannelCorrection(value);
                std::vector<ChannelCorrection> corrections;
                readLegacyChannelCorrection(corrections, value);
                // This reader and readChannelCorrection are given objects only; the other two must
                // cope with a value of whatever kind.
                if (value.is_object()) (void)readLegacyPreset(value);
                (void)readLegacyConvolution(value);
            } catch (const json::exception&) {}
        }
    }
}

// The file readers, on fewer documents since each one goes through the disk.
TEST(ReaderFuzz, MutatedDocumentFiles) {
    testing_support::TemporaryFolder folder;
    std::mt19937 rng(711);
    for (int i = 0; i < 150; ++i) {
        json doc = json::parse(jsonSeeds[i % std::size(jsonSeeds)]);
        for (int m = 1 + static_cast<int>(rng() % 4); m > 0; --m) mutateJson(doc, rng);
        // The document is dumped before its text is damaged, because dump throws on invalid UTF-8
        // and mutateText can insert such bytes.
        std::string text = doc.dump();
        if (i % 5 == 0) text = mutateText(text, rng);
        testing_support::writeFile(folder.path() / "doc.json", text);
        SystemEqConfig config;
        (void)readSystemEqConfig(folder.path() / "doc.json", config);
        std::string error;
        (void)readProfileJson(folder.path() / "doc.json", &error);
        std::vector<LegacyLibraryProblem> problems;
        (void)listLegacyPresetLibraries(folder.path(), &problems);
        // The same text also becomes the profile.json of a folder P below Profiles, where the
        // folder reader looks for it. None of these readers is wrapped in a try block, so here a
        // malformed file must be reported without an exception.
        testing_support::writeFile(folder.path() / "base" / "Profiles" / "P" / "profile.json", text);
        (void)readProfileFolders(folder.path() / "base");
    }
}

}  // namespace
}  // namespace zemb
