#pragma once
// Conversion of the older single-file profile libraries into profile folders at start-up. Each
// document is written as a folder, read back to verify it, and retired by renaming the file that
// was read to "<name>.json.migrated". A document whose conversion fails stays where it is and is
// recorded, so that it is reported once and not converted again into further folders until the
// document itself changes. UI thread, before the profiles are loaded.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "system_eq_presets/profile.hpp"
#include "system_eq_presets/profile_manifest.hpp"

namespace zemb {

struct LegacyConversionSummary {
    std::int32_t convertedProfiles = 0;
    std::int32_t convertedPresets = 0;
    std::int32_t convertedBands = 0;
    std::int32_t measurementsCopied = 0;
    std::int32_t measurementsUnresolved = 0;
    std::vector<std::string> messages;  // one line per profile that failed or was not retired
};

// The record of failed conversions inside the legacy folder (not a ".json" file, so never listed).
inline constexpr const char* kLegacyConversionRecordName = "legacy-conversion-failures.record";

LegacyConversionSummary convertLegacyProfile(const std::filesystem::path& legacyFolder,
                                             const std::filesystem::path& base);
// Preset files of the manifest that open, and the bands of their presets.
std::pair<std::int32_t, std::int32_t> countPresetsAndBands(const std::filesystem::path& base,
                                                           const ProfileManifest& manifest);

}  // namespace zemb
