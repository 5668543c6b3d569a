// Preset texts a user imports or finds in a profile's Presets folder: Equalizer APO's filter lines
// and Peace's sections, read as each format and as the import guesses it.
#include "fuzz_input.hpp"
#include "system_eq_presets/color_text.hpp"
#include "system_eq_presets/preset_text_import.hpp"

#include <cstdint>
#include <cstdlib>

using namespace zemb;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::asText(data, size);
    for (const auto format : {PresetTextFormat::Auto, PresetTextFormat::EqualizerApo, PresetTextFormat::Peace}) {
        const PresetImportResult result = parsePresetText(text, format);
        // Every diagnostic says what was wrong.
        for (const auto& diagnostic : result.diagnostics)
            if (diagnostic.message.empty()) std::abort();
    }
    (void)parsePresetNumber(text.substr(0, 40));
    (void)parseColorText(text.substr(0, 40));
    return 0;
}
