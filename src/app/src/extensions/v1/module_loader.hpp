#pragma once
// Loading extension modules: the library, its three exports, the descriptor check, capability
// admission, the module's host record and its open call; and unloading them all, last first.
//
// Thread: the UI thread only; no lock.
#include "extensions/v1/capability_registry.hpp"
#include "extensions/v1/extension_interface.hpp"
#include "platform/modules.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zemb::extensions::v1 {

enum class ExtensionLoadStatus : std::int32_t {
    Loaded = 0,
    ModuleOpenFailed = 1,
    ExportMissing = 2,
    DescriptorRejected = 3,
    UnsupportedHostInterface = 4,
    CapabilityUnavailable = 5,
    DuplicateExtensionId = 6,
    OpenFailed = 7,
};

struct ExtensionLoadResult {
    ExtensionLoadStatus status = ExtensionLoadStatus::ModuleOpenFailed;
    ZEMBResult result = ZEMB_RESULT_INTERNAL_ERROR;
    std::string extensionId;
    std::string message;
};

// What a module's host handle points to.
struct ModuleHostState {
    const CapabilityRegistry* registry = nullptr;
    bool live = false;
    std::set<std::uint64_t> tokens;
    std::string lastError;
    ZEMBHostV1 record{};
};

struct LoadedModule {
    std::string extensionId;
    std::string displayName;
    std::array<std::uint8_t, 32> extensionData{};
    platform::Module library;
    ZEMBExtensionCloseFnV1 close = nullptr;
    void* instance = nullptr;
    std::unique_ptr<ModuleHostState> hostState;
};

class ModuleLoader {
public:
    explicit ModuleLoader(const CapabilityRegistry& registry) : registry_(registry) {}
    ~ModuleLoader() { unloadAll(); }
    ModuleLoader(const ModuleLoader&) = delete;
    ModuleLoader& operator=(const ModuleLoader&) = delete;

    // --- loading ---
    ExtensionLoadResult load(const std::filesystem::path& modulePath);
    // Closes every module, last loaded first: not live, close, release capabilities, free.
    void unloadAll();

    // --- queries ---
    std::size_t moduleCount() const { return modules_.size(); }
    const std::vector<std::unique_ptr<LoadedModule>>& modules() const { return modules_; }

private:
    const CapabilityRegistry& registry_;
    std::vector<std::unique_ptr<LoadedModule>> modules_;
    std::uint64_t nextInstanceId_ = 1;
};

// The host functions of a module's host record (exposed for tests of the interface rules).
const void* hostAcquireCapability(void* host, const ZEMBStringViewV1* capabilityId, std::uint32_t major,
                                  std::uint32_t minMinor, std::uint32_t maxMinor, std::uint32_t* grantedMinor);
std::int32_t hostAddToken(void* host, std::uint64_t token);
void hostRemoveToken(void* host, std::uint64_t token);
void hostSetLastError(void* host, std::uint64_t unused, const ZEMBStringViewV1* message);

}  // namespace zemb::extensions::v1
