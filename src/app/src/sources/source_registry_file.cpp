#include "sources/source_registry_file.hpp"

#include "storage/json_files.hpp"
#include "storage/section_folders.hpp"

#include <exception>

namespace zemb {

SourceRegistryPaths sourceRegistryPaths(const storage::StorageLocations& locations) {
    const std::filesystem::path general = storage::generalFolder(locations, storage::StorageSection::Measurements);
    return {general / "source-calibration.json", general / "published-calibration.json",
            general / "imported-calibration.json"};
}

std::string sourceRegistryDocumentText(const nlohmann::json& document) { return document.dump(2) + "\n"; }

SourceRegistryFileRead readSourceRegistryFile(const std::filesystem::path& path, std::string_view builtInDatabaseUrl) {
    SourceRegistryFileRead result;
    // A file that is not JSON at all is moved aside by the reader itself.
    JsonDocumentRead document = readUserJsonDocument(path);
    if (document.status == JsonReadStatus::Missing) return result;
    result.status = SourceRegistryFileStatus::SetAside;
    if (document.status != JsonReadStatus::Ok) {
        result.message = "The source registry could not be read (" + document.error + ") and was set aside.";
        return result;
    }
    try {
        readSourceRegistryState(document.value, result.state, builtInDatabaseUrl);
        result.status = SourceRegistryFileStatus::Loaded;
        return result;
    } catch (const std::exception& e) {
        result.state = SourceRegistryState{};
        const std::string reason = e.what();
        const std::filesystem::path aside = moveCorruptDocumentAside(path, reason);
        result.message = aside.empty() ? "The source registry is unusable (" + reason +
                                             ") and could not be moved aside; it stays unchanged."
                                       : "The source registry is unusable (" + reason + ") and was moved to " +
                                             aside.filename().string() + ".";
        return result;
    }
}

}  // namespace zemb
