/*
 * Loads extension modules and gives each a host record through which it calls back. Loading checks
 * the exports, the descriptor, the identifier and the required capabilities in that order, and
 * calls the module's open only when they all pass. The host functions turn the opaque handle back
 * into a ModuleHostState and do nothing useful once its live flag is off. That state must outlive
 * the module's library, so both a failed open and unloadAll unload the library before freeing it.
 */
#include "extensions/v1/module_loader.hpp"

#include "audio_services/extension_records.hpp"
#include "extensions/v1/record_checks.hpp"

#include <algorithm>
#include <cstring>

namespace zemb::extensions::v1 {

namespace {

constexpr std::uint32_t kMaxLastErrorBytes = 4096;

ModuleHostState* stateOf(void* host) { return static_cast<ModuleHostState*>(host); }

// Takes the result by value, so whatever was filled in before the failure, such as the extension
// identifier, still reaches the caller.
ExtensionLoadResult failure(ExtensionLoadResult result, ExtensionLoadStatus status, ZEMBResult code,
                            std::string message) {
    result.status = status;
    result.result = code;
    result.message = std::move(message);
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Host functions: never raise into the module, answer bad calls with null, 0 or nothing.
// ---------------------------------------------------------------------------------------------

const void* hostAcquireCapability(void* host, const ZEMBStringViewV1* capabilityId, std::uint32_t major,
                                  std::uint32_t minMinor, std::uint32_t maxMinor, std::uint32_t* grantedMinor) {
    // Cleared before any check, so a refusal leaves 0 and not a stale minor version. The catch
    // below clears it again because acquire receives it by reference and may have written to it
    // before throwing.
    if (grantedMinor != nullptr) *grantedMinor = 0;
    if (host == nullptr || grantedMinor == nullptr || !isIdentifier(capabilityId)) return nullptr;
    ModuleHostState* state = stateOf(host);
    if (!state->live || state->registry == nullptr) return nullptr;
    try {
        return state->registry->acquire(host, viewText(*capabilityId), major, minMinor, maxMinor, *grantedMinor);
    } catch (...) {
        *grantedMinor = 0;
        return nullptr;
    }
}

std::int32_t hostAddToken(void* host, std::uint64_t token) {
    if (host == nullptr || token == 0 || !stateOf(host)->live) return 0;
    try {
        // Only a newly added token gives 1: adding 7 twice returns 1 and then 0.
        return stateOf(host)->tokens.insert(token).second ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

void hostRemoveToken(void* host, std::uint64_t token) {
    if (host == nullptr || !stateOf(host)->live) return;
    stateOf(host)->tokens.erase(token);
}

// A message over the limit is dropped whole, not shortened, and the previous text stays. When open
// fails, load reports this text; an empty message clears it, and load then falls back to its own
// wording.
void hostSetLastError(void* host, std::uint64_t, const ZEMBStringViewV1* message) {
    if (host == nullptr || message == nullptr || message->data == nullptr || !stateOf(host)->live ||
        message->size > kMaxLastErrorBytes)
        return;
    try {
        stateOf(host)->lastError.assign(message->data, message->size);
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------------------------
// Loading and unloading
// ---------------------------------------------------------------------------------------------

ExtensionLoadResult ModuleLoader::load(const std::filesystem::path& modulePath) {
    ExtensionLoadResult result;
    auto library = platform::loadModule(modulePath);
    if (!library) return failure(result, ExtensionLoadStatus::ModuleOpenFailed, ZEMB_RESULT_INTERNAL_ERROR, "module-open-failed");

    auto describe = reinterpret_cast<ZEMBExtensionDescriptorFnV1>(library->symbol(ZEMB_EXTENSION_DESCRIPTOR_EXPORT_V1));
    auto open = reinterpret_cast<ZEMBExtensionOpenFnV1>(library->symbol(ZEMB_EXTENSION_OPEN_EXPORT_V1));
    auto close = reinterpret_cast<ZEMBExtensionCloseFnV1>(library->symbol(ZEMB_EXTENSION_CLOSE_EXPORT_V1));
    if (describe == nullptr || open == nullptr || close == nullptr)
        return failure(result, ExtensionLoadStatus::ExportMissing, ZEMB_RESULT_INTERNAL_ERROR, "required-v1-export-missing");

    // Exactly 136 zero bytes: a module that writes more than it may overruns nothing of ours
    // but this buffer's own guard, which the sanitizer builds watch.
    alignas(8) std::uint8_t buffer[sizeof(ZEMBExtensionDescriptorV1)] = {};
    if (const ZEMBResult code = describe(reinterpret_cast<ZEMBExtensionDescriptorV1*>(buffer)); code != ZEMB_RESULT_OK)
        return failure(result, ExtensionLoadStatus::DescriptorRejected, code, "descriptor-export-rejected");
    // The check's own code is passed on as the result, while the status tells an unsupported
    // interface from a malformed descriptor.
    if (const int check = validateExtensionDescriptor(buffer); check != kExtensionRecordValid)
        return failure(result,
                       check == kExtensionRecordUnsupported ? ExtensionLoadStatus::UnsupportedHostInterface
                                                            : ExtensionLoadStatus::DescriptorRejected,
                       check, "descriptor-validation-failed");
    // The copy still holds views into memory the module supplied, so texts that must last are
    // turned into strings of our own.
    ZEMBExtensionDescriptorV1 descriptor;
    std::memcpy(&descriptor, buffer, sizeof descriptor);
    result.extensionId = std::string(viewText(descriptor.extensionId));

    // Done before any capability is acquired, so a duplicate leaves nothing to release.
    if (std::any_of(modules_.begin(), modules_.end(),
                    [&](const auto& module) { return module->extensionId == result.extensionId; }))
        return failure(result, ExtensionLoadStatus::DuplicateExtensionId, ZEMB_RESULT_INVALID_ARGUMENT, "duplicate-extension-id");

    // The state's address is the module's handle everywhere, so it lives on the heap and keeps
    // that address when ownership later moves into LoadedModule.
    auto hostState = std::make_unique<ModuleHostState>();
    hostState->registry = &registry_;
    hostState->live = true;
    void* handle = hostState.get();
    for (std::uint32_t i = 0; i < descriptor.requirementCount; ++i) {
        ZEMBCapabilityRequirementV1 requirement;
        // Requirements lie 56 bytes apart, so the third (i = 2) starts at byte 112. Copying each
        // one out avoids relying on the array's alignment.
        std::memcpy(&requirement, reinterpret_cast<const std::uint8_t*>(descriptor.requirements) + std::size_t{i} * 56,
                    sizeof requirement);
        std::uint32_t granted = 0;
        const void* table = registry_.acquire(handle, viewText(requirement.capabilityId), requirement.major,
                                              requirement.minMinor, requirement.maxMinor, granted);
        // An optional capability that is unavailable is passed over. A missing required one
        // releases everything acquired so far for this handle, and its identifier becomes the
        // message.
        if (table == nullptr && requirement.required != 0) {
            registry_.releaseModule(handle);
            return failure(result, ExtensionLoadStatus::CapabilityUnavailable, ZEMB_RESULT_UNAVAILABLE,
                           std::string(viewText(requirement.capabilityId)));
        }
    }

    ZEMBHostV1& record = hostState->record;
    record.size = sizeof(ZEMBHostV1);
    record.version = 1;
    record.host = handle;
    record.hostContext = handle;
    // The number is used up even when open fails: if the first module to get this far fails there,
    // it had 1 and the next gets 2.
    record.instanceId = nextInstanceId_++;
    record.acquireCapability = &hostAcquireCapability;
    record.addToken = &hostAddToken;
    record.removeToken = &hostRemoveToken;
    record.setLastError = &hostSetLastError;

    void* instance = nullptr;
    // The state is already live and the record complete, because the module may call the host
    // functions from within open.
    const ZEMBResult opened = open(&record, &instance);
    // An OK code with a null instance also counts as a failure and is reported as an internal
    // error.
    if (opened != ZEMB_RESULT_OK || instance == nullptr) {
        hostState->live = false;
        hostState->tokens.clear();
        registry_.releaseModule(handle);
        // Copied out now, since the state holding the text is freed before the result is returned.
        std::string message = hostState->lastError.empty() ? "extension-open-failed" : hostState->lastError;
        // The library goes before the host state: what it runs as it is unloaded may still hold
        // the host record.
        library->unload();
        hostState.reset();
        return failure(result, ExtensionLoadStatus::OpenFailed, opened != ZEMB_RESULT_OK ? opened : ZEMB_RESULT_INTERNAL_ERROR,
                       std::move(message));
    }

    auto module = std::make_unique<LoadedModule>();
    module->extensionId = result.extensionId;
    module->displayName = std::string(viewText(descriptor.displayName));
    std::memcpy(module->extensionData.data(), descriptor.extensionData, 32);
    // The close pointer and the instance belong to this library, so it moves into the same record
    // and stays loaded as long as they are needed.
    module->library = std::move(*library);
    module->close = close;
    module->instance = instance;
    module->hostState = std::move(hostState);
    modules_.push_back(std::move(module));
    result.status = ExtensionLoadStatus::Loaded;
    result.result = ZEMB_RESULT_OK;
    result.message = "loaded";
    return result;
}

void ModuleLoader::unloadAll() {
    for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) {
        LoadedModule& module = **it;
        // Turned off before close, so the host functions refuse calls made while the module shuts
        // down. Capabilities are released only after close has returned, and the library is
        // unloaded last because close is code inside it.
        module.hostState->live = false;
        module.close(module.instance);
        registry_.releaseModule(module.hostState.get());
        module.hostState->tokens.clear();
        module.library.unload();
    }
    // The host states are freed only here, after every library is gone, so code that runs during
    // an unload can still reach its host record.
    modules_.clear();
}

}  // namespace zemb::extensions::v1
