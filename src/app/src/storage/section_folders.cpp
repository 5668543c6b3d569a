#include "storage/section_folders.hpp"

#include <stdexcept>
#include <system_error>
#include <utility>

namespace zemb::storage {

namespace {

// Sub-folders that exist from the first start, in creation order.
constexpr std::pair<StorageSection, const char*> kFixedSubfolders[] = {
    {StorageSection::Equalizer, "Targets"},       {StorageSection::Equalizer, "Settings"},
    {StorageSection::SystemEQ, "Profiles"},       {StorageSection::Measurements, "Library"},
    {StorageSection::InputCorrection, "Presets"}, {StorageSection::Zirk, "Scenes"},
};

bool createFolder(const std::filesystem::path& folder, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        error = std::filesystem::filesystem_error("create_directories", folder, ec).what();
        return false;
    }
    return true;
}

}  // namespace

std::filesystem::path sectionPath(const StorageLocations& locations, std::size_t sectionIndex) {
    if (sectionIndex >= kSectionCount) throw std::out_of_range("invalid array<T, N> subscript");
    const std::filesystem::path& override = locations.overrides[sectionIndex];
    if (!override.empty()) return override;
    return locations.documentsRoot / std::string(sectionName(sectionAt(sectionIndex)));
}

std::filesystem::path sectionPath(const StorageLocations& locations, StorageSection section) {
    return sectionPath(locations, static_cast<std::size_t>(section));
}

std::filesystem::path generalFolder(const StorageLocations& locations, std::size_t sectionIndex) {
    return sectionPath(locations, sectionIndex) / "General";
}

std::filesystem::path generalFolder(const StorageLocations& locations, StorageSection section) {
    return generalFolder(locations, static_cast<std::size_t>(section));
}

bool createFolders(const StorageLocations& locations, std::string& error) {
    // Only the five document sections carry a General folder.
    constexpr std::size_t kSectionsWithGeneral = 5;
    for (std::size_t i = 0; i < kSectionCount; ++i) {
        if (!createFolder(sectionPath(locations, i), error)) return false;
        if (i < kSectionsWithGeneral && !createFolder(generalFolder(locations, i), error)) return false;
    }
    for (const auto& [section, name] : kFixedSubfolders)
        if (!createFolder(sectionPath(locations, section) / name, error)) return false;
    return createFolder(locations.runtimeRoot, error);
}

}  // namespace zemb::storage
