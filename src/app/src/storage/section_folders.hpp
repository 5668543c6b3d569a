#pragma once
// The folder of each section, its "General" sub-folder, and the fixed layout made at start-up.
#include <cstddef>
#include <filesystem>
#include <string>

#include "storage/storage_locations.hpp"

namespace zemb::storage {

// The section's folder: its override when set, else documentsRoot / section name.
// An index above 7 throws std::out_of_range. Creates nothing.
std::filesystem::path sectionPath(const StorageLocations& locations, std::size_t sectionIndex);
std::filesystem::path sectionPath(const StorageLocations& locations, StorageSection section);

// The section's folder / "General". Creates nothing.
std::filesystem::path generalFolder(const StorageLocations& locations, std::size_t sectionIndex);
std::filesystem::path generalFolder(const StorageLocations& locations, StorageSection section);

// Creates the section folders, their General and fixed sub-folders, and the runtime root.
// Stops at the first failure with its message; folders made before it stay.
bool createFolders(const StorageLocations& locations, std::string& error);

}  // namespace zemb::storage
