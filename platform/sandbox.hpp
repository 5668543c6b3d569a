#pragma once
// A machine for tests and for a person looking at the stand-ins: a root with the token
// profiles, the audio services, and two render and two capture endpoints in the registry whose
// effect keys are protected as the audio system protects them (administrators may only read).
//
// PlatformSandbox makes a fresh root in a folder of its own and points this process (and the
// children it starts) at it; destroying it ends the service processes started under its root,
// and only those, puts the previous root back and removes the folder.
#include "platform/errors.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One endpoint the sandbox registers.
struct SandboxEndpoint {
    std::string id;  // "{0.0.0.00000000}.{…}" (render) or "{0.0.1.00000000}.{…}" (capture)
    bool capture = false;
    std::string friendlyName;  // "Speakers (Sandbox 1)", …
    // The registry key of its effect values and of its properties, under HKLM.
    std::string fxPropertiesKey() const;
    std::string propertiesKey() const;
};

// The descriptor of a protected effect key: SYSTEM owns it and may change it, everyone else reads.
inline constexpr const char* kProtectedEffectKeySddl = "O:SYG:SYD:P(A;CI;KA;;;SY)(A;CI;KR;;;BA)(A;CI;KR;;;BU)";

// The four endpoints of a sandbox machine.
std::vector<SandboxEndpoint> sandboxEndpoints();

// Sets the machine up in the current root: token profiles, services (the audio service running
// `engineProgram` with `engineArguments` when given), endpoints and their protected effect keys.
// Keeps what is already there.
Status initializeSandboxMachine(const std::optional<std::filesystem::path>& engineProgram = std::nullopt,
                                const std::vector<std::string>& engineArguments = {});

class PlatformSandbox {
public:
    // Makes `folder` (emptied first) the root and sets the machine up in it.
    static Result<PlatformSandbox> create(const std::filesystem::path& folder,
                                          const std::optional<std::filesystem::path>& engineProgram = std::nullopt,
                                          const std::vector<std::string>& engineArguments = {});
    PlatformSandbox(PlatformSandbox&& other) noexcept;
    PlatformSandbox& operator=(PlatformSandbox&&) = delete;
    PlatformSandbox(const PlatformSandbox&) = delete;
    PlatformSandbox& operator=(const PlatformSandbox&) = delete;
    ~PlatformSandbox();

    const std::filesystem::path& root() const { return root_; }
    std::vector<SandboxEndpoint> endpoints() const { return sandboxEndpoints(); }

private:
    PlatformSandbox() = default;
    std::filesystem::path root_;
    std::optional<std::string> previousRoot_;
    std::optional<std::string> previousToken_;
    bool active_ = false;
};

}  // namespace platform
