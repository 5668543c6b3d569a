#pragma once
// The registry's files: where they lie and the text of the user's registry file.

#include "sources/source_registry_state.hpp"
#include "storage/storage_locations.hpp"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace zemb {

// The registry's three files; empty until the start-up loader sets them.
struct SourceRegistryPaths {
    std::filesystem::path registry;   // "source-calibration.json": the user's authored registry
    std::filesystem::path published;  // "published-calibration.json": the maker's calibrations
    std::filesystem::path imported;   // "imported-calibration.json": calibrations the user imported
};

// The three files in the "General" folder of the Measurements section.
SourceRegistryPaths sourceRegistryPaths(const storage::StorageLocations& locations);

// The registry document as its file holds it: two-blank indentation and one final line feed.
// Throws the JSON library's error for text that is not UTF-8.
std::string sourceRegistryDocumentText(const nlohmann::json& document);

}  // namespace zemb
