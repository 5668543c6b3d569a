#pragma once
// The content of one profile folder's profile.json in memory, with the lookups every profile
// operation shares. Plain records; no state.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "measurements/channel_correction.hpp"
#include "sources/source_identity.hpp"
#include "system_eq_presets/profile.hpp"

namespace zemb {

// One preset of a folder.
struct PresetFileEntry {
    std::string file;  // name inside "Presets", ending ".txt" in any case
    std::string name;  // empty: the file name without ".txt"
    std::uint32_t colorA = 0;
    std::uint32_t colorB = 0;
    bool favorite = false;

    // Gives a preset read from the file its identity (the file name), name, colours and flag.
    void applyTo(Preset& preset) const;
};

struct ProfileManifest {
    std::string id;
    std::string name;
    std::string folderName;  // never written into profile.json
    std::uint32_t thumbnailColorA = kDefaultThumbnailColorA;
    std::uint32_t thumbnailColorB = kDefaultThumbnailColorB;
    std::string measurementFile;  // a plain file name inside the profile folder; empty: none
    bool measurementCleared = false;
    std::optional<RigFamily> measurementRig;
    std::string unresolvedMeasurementPath;
    std::string activePresetFile;
    std::vector<ChannelCorrection> channelCorrections;
    std::int32_t activeCorrectionIndex = -1;
    std::vector<PresetFileEntry> presets;

    // The first entry whose file name equals `file` byte for byte, or null.
    const PresetFileEntry* findPresetEntry(std::string_view file) const;
};

// False (free) when `currentFile` is not empty and equals the candidate; otherwise taken when an
// entry or a file of the profile folder's "Presets" has that name. Never throws.
bool isPresetNameTaken(std::string_view currentFile, const ProfileManifest& manifest,
                       const std::filesystem::path& presetsFolder, std::string_view candidate);

// True for a name that stays inside its folder: one path element, not "." or "..", without
// separators or a drive colon.
bool isPlainFileName(std::string_view name);

}  // namespace zemb
