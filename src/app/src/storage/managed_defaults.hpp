#pragma once
// Curated default documents of the installation (assets/content/bootstrap.json), seeded once
// into the user's section folders. A receipt in each section folder (".managed-defaults.json")
// records every decision, so a default the user changed or deleted never comes back; a lock
// file (".managed-defaults.lock") keeps two running copies from seeding one folder at once.
//
// Runs on the UI thread during start-up.
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/files.hpp"
#include "storage/storage_locations.hpp"

namespace zemb::storage {

// ---------------------------------------------------------------------------------------------
// Types
// ---------------------------------------------------------------------------------------------

// One validated bootstrap entry, kept between the checking and the writing pass.
struct ManagedDefaultEntry {
    std::string id;
    std::filesystem::path destination;
    nlohmann::json value;
    StorageSection section = StorageSection::Equalizer;
    bool firstInstallOnly = false;
};

// The exclusive hold on one section folder's lock file; released when destroyed.
class ManagedDefaultsLock {
public:
    explicit ManagedDefaultsLock(platform::File file) : file_(std::move(file)) {}

private:
    platform::File file_;
};

// Readers of documents owned by subsystems above storage; the application supplies them.
struct ManagedDefaultReaders {
    // Reads a source registry document and throws with a message when it is not accepted.
    // Without it a source-calibration default only has to be a JSON object.
    std::function<void(const nlohmann::json&)> readSourceRegistry;
};

// ---------------------------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------------------------

// Validates the whole bootstrap, then writes each default whose destination is absent and
// whose identity has no receipt entry. True when everything was applied or there is no
// bootstrap; false with the message otherwise. Never throws.
bool seedManagedDefaults(const std::filesystem::path& installationFolder, std::string& error,
                         const ManagedDefaultReaders& readers = {});

// Reads the bootstrap or a receipt: no links, a regular file of at most 4 MiB, strict JSON.
nlohmann::json readManagedJson(const std::filesystem::path& path);

// Throws when the path or an existing ancestor (root excluded) is a symbolic link or another
// reparse point.
void refuseLinkedManagedPath(const std::filesystem::path& path);

// Takes the section folder's lock (creating the folder); throws "Another process is seeding
// this default collection" when another holder has it.
ManagedDefaultsLock lockManagedDefaults(const std::filesystem::path& sectionFolder);

}  // namespace zemb::storage
