#pragma once
// The Input Correction preset library files, as far as storage needs them: the pair of files
// (presets and preferences), reading and writing the library, and the test that a document is
// a valid starting chain. Presets travel as the JSON objects the files hold; the tab's own
// preset record reads them.
#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace zemb {

// The two files of the Input Correction presets: Presets/presets.json and General/preferences.json
// of the section (the preferences path may be empty: then one combined file is used).
struct InputCorrectionPresetStore {
    std::filesystem::path presetsPath;
    std::filesystem::path preferencesPath;
};

// The library: presets in file order and the tab's preferences.
struct InputCorrectionLibrary {
    nlohmann::json presets = nlohmann::json::array();  // preset objects, as stored
    std::string activePresetId;
    std::map<std::string, std::string> livePresetByDevice;  // endpoint id -> preset id
    float presetColumnWidth = 0.0f;
    float tileStripHeight = 0.0f;
};

// Reads the library. Without a preferences file the preference members come from the presets
// file (the older combined form). A status query of the preferences file that fails for another
// reason than absence throws a filesystem_error for "exists".
InputCorrectionLibrary readInputCorrectionLibrary(const InputCorrectionPresetStore& store);

// Writes the preferences file (when the store has one) and then the presets file; false as soon
// as a write fails, leaving the later file untouched.
bool writeInputCorrectionLibrary(const InputCorrectionPresetStore& store, const InputCorrectionLibrary& library);

// True when the value is a valid starting-chain document: an object with "schema" 1 and only the
// chain's keys, each of its JSON type, and a stage order that is a permutation of 0, 2, 3
// (optionally with the retired 1). Never throws.
bool isInputCorrectionChainDocument(const nlohmann::json& value);

}  // namespace zemb
