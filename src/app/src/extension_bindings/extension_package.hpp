#pragma once
// The development package of the spatial-rendering extension: which folder the environment
// names, its adapter module and worker program, and the storage folders the host is given.
#include "extensions/v1/extension_host.hpp"
#include "storage/storage_locations.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace zemb {

inline constexpr const char* kExtensionPackageVariable = "ZEMBROLINE_ZIRK_DEVELOPMENT_PACKAGE_ROOT";
inline constexpr const char* kAdapterModuleName = "ZirkAdapter.dll";
inline constexpr const char* kWorkerProgramName = "ZirkWorker.exe";

struct ExtensionPackage {
    std::filesystem::path root;
    std::filesystem::path adapterModule;
    std::filesystem::path workerProgram;
};

// The package named by the environment, or nothing (no variable, a missing file, or a storage
// folder that cannot be made).
std::optional<ExtensionPackage> findExtensionPackage(const storage::StorageLocations& locations);

// The host configuration without callbacks: package folder, the one allowed worker, and the four
// storage areas with their permissions.
extensions::v1::ExtensionHostV1Config extensionPackageConfig(const ExtensionPackage& package,
                                                             const storage::StorageLocations& locations);

}  // namespace zemb
