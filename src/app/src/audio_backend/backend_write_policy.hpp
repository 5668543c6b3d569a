#pragma once
// Whether this run may write the Audio Processing Object's machine-wide state. Decided once by
// the process entry before anything creates an audio backend, and read by every backend the
// process makes. It never changes afterwards.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zemb {

struct BackendWritePolicy {
    bool allowed = false;
    std::string reason;
};

// The variable that overrides the decision ("1" allows, "0" forbids).
inline constexpr std::string_view kTallomirWritesVariable = "ZEMBROLINE_TALLOMIR_WRITES";

// Reads an environment variable: its value, or nothing when unset or empty.
using EnvironmentReader = std::function<std::optional<std::string>(std::string_view name)>;

// The policy for a process: the write variable first, then redirected storage.
BackendWritePolicy checkBackendWriteAccess(bool isApplication, const EnvironmentReader& environment);

// The process-wide policy (not allowed until the entry sets it).
BackendWritePolicy backendWritePolicy();
void setBackendWritePolicy(BackendWritePolicy policy);

}  // namespace zemb
