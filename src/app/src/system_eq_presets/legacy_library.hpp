#pragma once
// Legacy preset libraries: one JSON document per System EQ profile, side by side in the folder
// "Legacy Profiles". Read only; the conversion retires them. Calling thread; no state.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "system_eq_presets/profile.hpp"

namespace zemb {

// One readable document and the file it was read from.
struct LegacyPresetLibrary {
    std::filesystem::path file;
    Profile profile;
};

// A document that cannot be read into a profile, and why.
struct LegacyLibraryProblem {
    std::filesystem::path file;
    std::string reason;
};

// Every readable document (extension exactly ".json") in file-name order. A document that is no
// JSON object is skipped; one with a member of the wrong kind is skipped and named in
// `problems` (when given), leaving the others listed.
std::vector<LegacyPresetLibrary> listLegacyPresetLibraries(const std::filesystem::path& folder,
                                                           std::vector<LegacyLibraryProblem>* problems = nullptr);
// The profile of one document; nothing for a file that does not open or is no JSON object.
// A member of the wrong kind raises the JSON library's error.
std::optional<Profile> readLegacyPresetLibraryFile(const std::filesystem::path& file);
std::optional<Profile> readLegacyPresetLibrary(const std::filesystem::path& folder, const std::string& id);
std::filesystem::path legacyPresetLibraryPath(const std::filesystem::path& folder, const std::string& id);
Preset readLegacyPreset(const nlohmann::json& value);
// Creates the folder and its parents; the same path.
std::filesystem::path ensureFolder(const std::filesystem::path& folder);

}  // namespace zemb
