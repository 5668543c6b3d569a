#pragma once
// The results the endpoint platform's journaled steps hand back to the run: a status and the
// recovery records the run appends to its journal.
//
// Threads: plain values; any thread.

#include "tallomir/windows/auto_config_result.hpp"
#include "tallomir/windows/endpoint_autoconfig/transaction_journal.hpp"

#include <optional>
#include <vector>

namespace tallomir::windows {

// The record is present whenever the registry may have changed (and, for a slot apply, when the
// slot already holds its desired value).
struct JournaledApplyResult {
    PlatformStatus status = PlatformStatus::IoError;
    std::optional<EndpointMutationRecovery> recovery;
};

// One record per value changed, kept even when a later step failed.
struct EffectClearResult {
    PlatformStatus status = PlatformStatus::IoError;
    std::vector<EndpointMutationRecovery> mutations;
};

// The record is present when the switch was changed.
struct SystemEffectsResult {
    PlatformStatus status = PlatformStatus::IoError;
    std::optional<EndpointMutationRecovery> recovery;
};

// `verified`: the endpoint is back at its journaled baseline, or there was nothing to undo.
struct RestoreAttemptResult {
    PlatformStatus status = PlatformStatus::IoError;
    bool verified = false;
};

}  // namespace tallomir::windows
