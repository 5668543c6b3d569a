#pragma once
// Files the program prepares at start: the folder of the source fetches' text cache, and the
// convolution responses and SOFA sets of the installation, offered once in the user's folders.

#include "storage/storage_locations.hpp"

#include <filesystem>
#include <functional>
#include <string>

namespace zemb {

// Sets the text cache's folder under the runtime root, then seeds the shipped files; each seeding
// that fails hands its text to `report` and start-up goes on. The SOFA sets are seeded only from
// an installation that carries them (this build's package holds only their notice and licence),
// so a build without them does not report a missing file at every start.
void prepareStartupFiles(const std::filesystem::path& installation, const storage::StorageLocations& locations,
                         const std::function<void(const std::string&)>& report);

}  // namespace zemb
