#include "sources/source_registry_file.hpp"

#include "storage/section_folders.hpp"

#include <nlohmann/json.hpp>

namespace zemb {

SourceRegistryPaths sourceRegistryPaths(const storage::StorageLocations& locations) {
    const std::filesystem::path general = storage::generalFolder(locations, storage::StorageSection::Measurements);
    return {general / "source-calibration.json", general / "published-calibration.json",
            general / "imported-calibration.json"};
}

std::string sourceRegistryDocumentText(const nlohmann::json& document) { return document.dump(2) + "\n"; }

}  // namespace zemb
