#pragma once
// The profile folder layout under the System EQ section folder ("base"):
//   Profiles/<folder>/profile.json, Profiles/<folder>/Presets/<file>.txt and the measurement file.
// Names, the reading of all folders and the operations on one folder. Calling thread; no state.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "system_eq_presets/preset.hpp"
#include "system_eq_presets/profile_manifest.hpp"

namespace zemb {

// --- Paths ------------------------------------------------------------------------------------------
std::filesystem::path profilesRoot(const std::filesystem::path& base);
std::filesystem::path profileFolder(const std::filesystem::path& base, const ProfileManifest& manifest);
std::filesystem::path presetsFolder(const std::filesystem::path& base, const ProfileManifest& manifest);
std::filesystem::path presetFilePath(const std::filesystem::path& base, const ProfileManifest& manifest,
                                     std::string_view file);

// --- Names ------------------------------------------------------------------------------------------
// Control bytes and \ / : * ? " < > | become "_", trailing spaces and dots and leading spaces
// go; nothing left gives "Profile".
std::string sanitizeProfileFileName(std::string_view name);
// The safe name + ".txt" ("Preset.txt" for an empty name).
std::string presetFileNameFor(std::string_view name);
// A folder name under "Profiles" that no other folder uses: s, "s (2)", "s (3)"...
std::string uniqueProfileFolderName(const std::filesystem::path& base, std::string_view name,
                                    std::string_view currentFolderName);
// A preset file name that no other entry or file of the folder uses.
std::string uniquePresetFileName(const std::filesystem::path& base, const ProfileManifest& manifest,
                                 std::string_view name, std::string_view currentFile);
// The same, testing for files in the given presets folder.
std::string uniquePresetFileNameIn(const std::filesystem::path& presetsFolderPath, const ProfileManifest& manifest,
                                   std::string_view name, std::string_view currentFile);
bool hasTxtExtension(const std::filesystem::path& path);
bool hasTxtSuffix(std::string_view name);

// --- Manifests ----------------------------------------------------------------------------------------
// Every readable profile folder sorted by folder name. A folder whose profile.json is missing or
// no JSON object is left out; a member of the wrong kind is taken as missing (logged), except in
// a channel correction, which refuses the folder; a failure of the file system passes over that
// folder or entry. One sentence per folder passed over for a refusal or a failure goes to
// `refusals` when given.
std::vector<ProfileManifest> readProfileFolders(const std::filesystem::path& base,
                                                std::vector<std::string>* refusals = nullptr);
// The manifest of one profile.json document (folderName as given).
ProfileManifest readProfileManifest(const nlohmann::json& document, std::string folderName);
nlohmann::json manifestToJson(const ProfileManifest& manifest);
// Writes profile.json atomically (and makes "Presets").
bool writeProfileJson(const std::filesystem::path& base, const ProfileManifest& manifest);

// --- Presets --------------------------------------------------------------------------------------------
// The preset of a file (any preset text form), with the entry's name and colours; nothing when
// the file does not open or its text is one the import refuses (the first error, with its line,
// in `refusal` when given).
std::optional<Preset> loadPresetFile(const std::filesystem::path& base, const ProfileManifest& manifest,
                                     std::string_view file, std::string* refusal = nullptr);
// Whether the file holds a preset text the import refuses: such a file is never loaded, so no
// save removes it.
bool isRefusedPresetFile(const std::filesystem::path& path);
// Writes the preset text with the storage options, atomically; a value that needs more
// decimals to read back unchanged gets them.
bool writePresetFile(const std::filesystem::path& base, const ProfileManifest& manifest, std::string_view file,
                     const Preset& preset);
bool writePresetFileAt(const std::filesystem::path& path, const Preset& preset);
// Brings the entries in line with the ".txt" files of "Presets"; true when something changed.
bool syncPresetFiles(const std::filesystem::path& base, ProfileManifest& manifest);
// Renames the profile (and its folder) and rewrites profile.json.
bool renameProfileFolder(const std::filesystem::path& base, ProfileManifest& manifest, std::string_view newName);

}  // namespace zemb
