// The System EQ's JSON documents as found on disk: the settings file, profile documents of this
// and older versions, the legacy preset libraries and a profile folder's manifest. The readers
// either take what they can use or report a document of the wrong kinds with the JSON library's
// error, as each one's contract says.
#include "fuzz_input.hpp"
#include "system_eq_presets/band_json.hpp"
#include "system_eq_presets/channel_correction_json.hpp"
#include "system_eq_presets/convolution_settings.hpp"
#include "system_eq_presets/effect_settings.hpp"
#include "system_eq_presets/legacy_documents.hpp"
#include "system_eq_presets/legacy_library.hpp"
#include "system_eq_presets/profile_folders.hpp"
#include "system_eq_presets/profile_json_import.hpp"
#include "system_eq_presets/system_eq_config.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>

using namespace zemb;
using nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::asText(data, size);
    const json doc = json::parse(text, nullptr, false);
    if (!doc.is_discarded()) {
        SystemEqConfig config;
        const json none;
        const auto member = [&](const char* key) -> const json& {
            if (!doc.is_object()) return none;
            const auto it = doc.find(key);
            return it == doc.end() ? none : *it;
        };
        readConvolutionSettings(member("convolution"), config.convolution);
        readAdditionalProcessingSettings(member("additionalProcessing"), config.additionalProcessing);
        (void)readCrossfeedBlock(member("crossfeed"));
        (void)readVibrolanBlock(member("vibrolan"));
        (void)readBandArray(member("presets"));
        if (doc.is_object()) (void)readProfileManifest(doc, "F");
        if (doc.is_structured()) {
            for (const auto& [key, value] : doc.items()) {
                try {
                    if (value.is_object()) (void)readChannelCorrection(value);
                    std::vector<ChannelCorrection> corrections;
                    readLegacyChannelCorrection(corrections, value);
                    if (value.is_object()) (void)readLegacyPreset(value);
                    (void)readLegacyConvolution(value);
                } catch (const json::exception&) {
                }
            }
        }
    }

    const auto& folder = fuzz::scratchFolder();
    const auto file = fuzz::writeScratchFile("preset-document.json", text);
    SystemEqConfig config;
    (void)readSystemEqConfig(file, config);
    std::string error;
    (void)readProfileJson(file, &error);
    try {
        (void)readLegacyPresetLibraryFile(file);
    } catch (const json::exception&) {  // its contract: a member of the wrong kind raises the library's error
    }
    std::filesystem::create_directories(folder / "base" / "Profiles" / "P");
    fuzz::writeScratchFile("base/Profiles/P/profile.json", text);
    (void)readProfileFolders(folder / "base");
    return 0;
}
