/*
 * Builds a throwaway machine under a folder and takes it down again. Two environment variables,
 * one for the root and one for the token, select that machine: create saves both, points the root
 * at the folder and has initializeSandboxMachine install the services and register the audio
 * endpoints in the registry. The destructor ends the recorded service processes, restores the
 * variables and removes the folder. Each sandbox puts back the values it found, so nested
 * sandboxes must end in the reverse order of their creation.
 */
#include "platform/sandbox.hpp"

#include "platform/audio_endpoints.hpp"
#include "platform/folders.hpp"
#include "platform/other_processes.hpp"
#include "platform/process_facts.hpp"
#include "platform/registry.hpp"
#include "platform/security.hpp"
#include "platform/services.hpp"
#include "platform/state_file.hpp"

#include <nlohmann/json.hpp>
#include <signal.h>

namespace platform {
namespace {

constexpr const char* kAudioKeyPrefix = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\";
constexpr const char* kFriendlyNameValue = "{a45c254e-df1c-4efd-8020-67d146a850e0},14";
// The sandbox devices run as the engine's usual shared-mode format: 48 kHz stereo float.
constexpr std::uint32_t kSandboxRate = 48000;
constexpr std::uint16_t kSandboxChannels = 2;

// The endpoint key: the id from its last "{" on.
std::string endpointKey(const SandboxEndpoint& endpoint) {
    // The id must contain a "{". For "{0.0.1.00000000}.{6c1e3f2a-0b5d-4e7a-9a10-5a0d00000003}"
    // with capture set, rfind lands on the second brace, and the key ends in
    // "Audio\Capture\{6c1e3f2a-0b5d-4e7a-9a10-5a0d00000003}".
    return std::string(kAudioKeyPrefix) + (endpoint.capture ? "Capture\\" : "Render\\") +
           endpoint.id.substr(endpoint.id.rfind('{'));
}

// Runs `body` as SYSTEM, the identity that owns the machine's keys, and puts the caller's token back.
Status asSystem(const std::function<Status()>& body) {
    // The status is held until the token is back, so a body that returns a failure restores it
    // too.
    const auto saved = environmentVariable("ZEMB_PLATFORM_TOKEN");
    setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", std::string(kSystemToken));
    auto status = body();
    setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", saved);
    return status;
}

// Can be repeated on an endpoint that is already there: the friendly name is written each time,
// the device format only when it cannot be read, and the descriptor only when the effects key is
// new.
Status registerEndpoint(const SandboxEndpoint& endpoint) {
    auto properties = createRegistryKey(RegistryHive::LocalMachine, endpoint.propertiesKey(), KEY_ALL_ACCESS);
    if (!properties) return properties.status();
    if (auto status =
            setRegistryValue(properties->key, kFriendlyNameValue, REG_SZ, registryStringBytes(endpoint.friendlyName));
        !status)
        return status;
    // The engine's device format, as the audio service gives every endpoint it knows; one already
    // set (by a test, or by an earlier run) is kept.
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    // Null data asks only for the size, so a format of whatever length counts as present and its
    // bytes are not read.
    if (!queryRegistryValue(properties->key, PKEY_AudioEngine_DeviceFormat, type, nullptr, size)) {
        if (auto status = setRegistryValue(properties->key, PKEY_AudioEngine_DeviceFormat, REG_BINARY,
                                           floatDeviceFormat(kSandboxRate, kSandboxChannels));
            !status)
            return status;
    }
    auto effects = createRegistryKey(RegistryHive::LocalMachine, endpoint.fxPropertiesKey(), KEY_ALL_ACCESS);
    if (!effects) return effects.status();
    // An effects key that already exists keeps its descriptor, including one changed since the key
    // was created.
    if (effects->openedExisting) return Status::success();
    auto descriptor = parseSddl(kProtectedEffectKeySddl);
    if (!descriptor) return descriptor.status();
    // The handle came from KEY_ALL_ACCESS, which includes the WRITE_OWNER and WRITE_DAC rights
    // this call needs. The protected flag keeps the parent's inheritable entries out of the key.
    return setRegistryKeySecurity(effects->key,
                                  OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                      PROTECTED_DACL_SECURITY_INFORMATION,
                                  selfRelativeBytes(*descriptor));
}

// Ends the service processes recorded under the current root (checked by creation time, so a
// reused process id of someone else's process is left alone).
void endServiceProcesses() {
    // Finds the processes through the current root, so it has to run while the root variable still
    // names the sandbox and services.json still exists.
    auto root = platformRoot();
    if (!root) return;
    auto database = readStateFile(*root / "scm" / "services.json", nlohmann::json::object());
    if (!database || !database->contains("services")) return;
    for (const auto& service : (*database)["services"]) {
        const auto pid = service.value("pid", std::uint32_t{0});
        // A missing pid also reads as 0, meaning there is no process to end.
        if (pid == 0) continue;
        // Opened before its creation time is compared, so the signal reaches the process compared.
        auto waiter = ProcessWaiter::open(pid);
        auto created = processCreationTime(pid);
        if (!waiter || !created || *created != service.value("processCreationTime", std::uint64_t{0})) continue;
        waiter->signal(SIGKILL);
        waiter->waitForExit(5000);  // gone when the sandbox is
    }
}

}  // namespace

std::string SandboxEndpoint::fxPropertiesKey() const { return endpointKey(*this) + "\\FxProperties"; }
std::string SandboxEndpoint::propertiesKey() const { return endpointKey(*this) + "\\Properties"; }

// The ids are fixed, so each run addresses the same keys. The capture flag alone picks the Render
// or Capture branch and must agree with the id's prefix, which here is {0.0.0 for outputs and
// {0.0.1 for inputs.
std::vector<SandboxEndpoint> sandboxEndpoints() {
    return {
        {"{0.0.0.00000000}.{6c1e3f2a-0b5d-4e7a-9a10-5a0d00000001}", false, "Speakers (Sandbox 1)"},
        {"{0.0.0.00000000}.{6c1e3f2a-0b5d-4e7a-9a10-5a0d00000002}", false, "Headphones (Sandbox 2)"},
        {"{0.0.1.00000000}.{6c1e3f2a-0b5d-4e7a-9a10-5a0d00000003}", true, "Microphone (Sandbox 3)"},
        {"{0.0.1.00000000}.{6c1e3f2a-0b5d-4e7a-9a10-5a0d00000004}", true, "Line In (Sandbox 4)"},
    };
}

// Works on whatever root is current and stops at the first failure, leaving the earlier steps in
// place; create relies on the sandbox's destructor to clear them away.
Status initializeSandboxMachine(const std::optional<std::filesystem::path>& engineProgram,
                                const std::vector<std::string>& engineArguments) {
    if (auto status = ensureTokenProfiles(); !status) return status;
    auto services = defaultServices();
    if (engineProgram) {
        // The engine is addressed by position, so it must stay the first entry that
        // defaultServices returns.
        services[0]["program"] = engineProgram->string();
        services[0]["arguments"] = engineArguments;
        services[0]["state"] = "stopped";  // started on demand, so that its process is ours
    }
    if (auto status = installServices(services); !status) return status;
    // New keys get their creator as owner, so registering as SYSTEM makes SYSTEM the owner of the
    // endpoint keys, whoever runs the setup.
    return asSystem([] {
        for (const auto& endpoint : sandboxEndpoints())
            if (auto status = registerEndpoint(endpoint); !status) return status;
        return Status::success();
    });
}

// Whatever the folder held before is deleted, so it must not be one with contents worth keeping.
Result<PlatformSandbox> PlatformSandbox::create(const std::filesystem::path& folder,
                                                const std::optional<std::filesystem::path>& engineProgram,
                                                const std::vector<std::string>& engineArguments) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder, ec);
    if (ec) return Status::fromErrno(ec.value(), FileOperation::CreateDirectory, folder);
    PlatformSandbox sandbox;
    // Made absolute so that a later change of working directory moves neither the root that other
    // code sees nor the folder the destructor removes.
    sandbox.root_ = std::filesystem::absolute(folder);
    sandbox.previousRoot_ = environmentVariable("ZEMB_PLATFORM_ROOT");
    sandbox.previousToken_ = environmentVariable("ZEMB_PLATFORM_TOKEN");
    // Set before the environment is touched: when the setup below fails, the early return destroys
    // the local sandbox, and its destructor restores the variables and removes the folder.
    sandbox.active_ = true;
    setEnvironmentVariable("ZEMB_PLATFORM_ROOT", sandbox.root_.string());
    if (auto status = initializeSandboxMachine(engineProgram, engineArguments); !status) return status;
    return sandbox;
}

// Only one object may do the teardown. Without clearing the source's flag, the moved-from local in
// create would undo the sandbox as it is handed to the caller.
PlatformSandbox::PlatformSandbox(PlatformSandbox&& other) noexcept
    : root_(std::move(other.root_)),
      previousRoot_(std::move(other.previousRoot_)),
      previousToken_(std::move(other.previousToken_)),
      active_(other.active_) {
    other.active_ = false;
}

PlatformSandbox::~PlatformSandbox() {
    if (!active_) return;
    // Comes first because it needs both the sandbox's root variable and the service records in its
    // folder, which the steps below take away.
    endServiceProcesses();
    setEnvironmentVariable("ZEMB_PLATFORM_ROOT", previousRoot_);
    setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", previousToken_);
    resetEnabledPrivileges();
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing, and the result is
    // ignored, so files may stay behind.
    std::filesystem::remove_all(root_, ec);
}

}  // namespace platform
