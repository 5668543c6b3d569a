#pragma once
// Import of one System EQ profile from a standalone JSON document: the schema form (with
// "schemaVersion", camelCase keys) and the older form (snake_case keys, switches and convolution
// settings of its own). Any thread; no state.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "system_eq_presets/profile.hpp"

namespace zemb {

struct ProfileJsonImport {
    Profile profile;
    bool eqEnabled = true;
    bool correctionEnabled = true;
    bool convolutionEnabled = false;
    std::string convolutionPath;
    float convolutionWet = 1.0f;
    bool convolutionNormalize = false;
    float convolutionVolumeDb = 0.0f;
    float convolutionHighpassHz = 0.0f;
    float convolutionLowpassHz = 0.0f;
    std::int32_t convolutionFilterSlopeDb = 12;
    std::string convolutionFilterType = "butterworth";
    bool convolutionCrossover = false;
};

// Nothing, with `error` set when given, for a file that cannot be opened ("Could not open profile
// JSON") or is not a JSON object ("Profile JSON is invalid"), and for a band value the text import
// refuses too ("Profile JSON is invalid: Band 2 of preset "Bass" has an invalid gain"). Members of
// the wrong kind take their defaults and entries of the wrong kind are skipped, each logged.
std::optional<ProfileJsonImport> readProfileJson(const std::filesystem::path& path, std::string* error = nullptr);
// The same for the text of the file at `path` read already (the path names the profile and
// resolves its relative paths).
std::optional<ProfileJsonImport> parseProfileJson(const std::filesystem::path& path, std::string_view text,
                                                  std::string* error = nullptr);

// prefix + "_" + 100-ns ticks since 1970 + "_" + k.
std::string makeGeneratedId(std::string_view prefix, std::int64_t k);
// "#RRGGBB" (the "#" optional) to 0xRRGGBBFF; anything else 0x3355AAFF.
std::uint32_t profileColorFromText(std::string_view text);
// A relative path joined to the document's folder, lexically normal; empty stays empty.
std::string resolveProfileRelativePath(const std::filesystem::path& documentPath, const std::string& text);

}  // namespace zemb
