/*
 * Turns the folder named by an environment variable into a package whose two files were found, and
 * then into the configuration for the extension host. findExtensionPackage makes the folders first
 * and looks for the files last; extensionPackageConfig checks nothing, so it expects a package
 * that came from there. Both build their paths with the same helpers, so the folders made are the
 * ones handed to the host.
 */
#include "extension_bindings/extension_package.hpp"

#include "platform/folders.hpp"
#include "storage/section_folders.hpp"

#include <system_error>

namespace zemb {

namespace fs = std::filesystem;

namespace {

fs::path temporaryFolder(const storage::StorageLocations& l) { return l.runtimeRoot / "zirk-sdk-v1" / "temporary"; }
fs::path finalFolder(const storage::StorageLocations& l) { return l.runtimeRoot / "zirk-sdk-v1" / "final"; }
fs::path scenesFolder(const storage::StorageLocations& l) {
    return storage::sectionPath(l, storage::StorageSection::Zirk) / "Scenes";
}

bool isRegularFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

}  // namespace

std::optional<ExtensionPackage> findExtensionPackage(const storage::StorageLocations& locations) {
    const auto value = platform::environmentVariable(kExtensionPackageVariable);
    if (!value || value->empty()) return std::nullopt;
    ExtensionPackage package{fs::path(*value), fs::path(*value) / kAdapterModuleName, fs::path(*value) / kWorkerProgramName};
    for (const fs::path& folder : {temporaryFolder(locations), scenesFolder(locations), finalFolder(locations)}) {
        std::error_code error;
        fs::create_directories(folder, error);
        // A reported error counts only when the folder is not there afterwards; one that already
        // exists is good enough.
        if (error && !fs::is_directory(folder)) return std::nullopt;
    }
    if (!isRegularFile(package.adapterModule) || !isRegularFile(package.workerProgram)) return std::nullopt;
    return package;
}

extensions::v1::ExtensionHostV1Config extensionPackageConfig(const ExtensionPackage& package,
                                                             const storage::StorageLocations& locations) {
    extensions::v1::ExtensionHostV1Config config;
    config.workerRoot = package.root;
    // Only the file name goes in, as workerRoot already holds the folder.
    config.allowedWorkerExecutables = {package.workerProgram.filename().generic_string()};
    config.storageAreas = {
        {"zirk-temporary", temporaryFolder(locations), 43},
        {"zirk-configuration", scenesFolder(locations), 55},
        {"sofa-measurements", storage::sectionPath(locations, storage::StorageSection::SofaMeasurements), 5},
        {"zirk-final", finalFolder(locations), 119},
    };
    return config;
}

}  // namespace zemb
