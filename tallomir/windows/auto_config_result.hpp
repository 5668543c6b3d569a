#pragma once
// The configurator's side of an auto-configure run's report: the outcome vocabulary with its
// kebab-case names (they appear verbatim in the result document, the progress document and the
// trace log) and the exact text of the result document "tallomir-auto-config-result/v1", which
// the main program reads with parseAutoConfigureResult. Key order, names, types and the absence
// of whitespace are fixed, since another program parses the text.
//
// Threads: plain values and pure functions; any thread.

#include "tallomir/windows/auto_config_attempt.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallomir::windows {

// ---- Vocabulary ----------------------------------------------------------------------------

enum class AutoConfigureOutcome : std::uint8_t {
    Verified = 0,
    FailedRestored = 1,
    RestartRequired = 2,
    ConcurrentChange = 3,
    RecoveryRequired = 4,
    Cancelled = 5,
};

enum class PlatformStatus : std::uint8_t {
    Ok = 0,
    Incompatible = 1,
    ConcurrentChange = 2,
    AccessDenied = 3,
    JournalFailed = 4,
    RecoveryRequired = 5,
    Cancelled = 6,
    IoError = 7,
};

enum class ComponentRegistrationState : std::uint32_t {
    Current = 0,
    Refreshed = 1,
    Restored = 2,
    RecoveryRequired = 3,
    Invalid = 4,
};

// "recovery-required" for any value outside the table.
std::string_view autoConfigureOutcomeName(AutoConfigureOutcome outcome);
// "io-error" for 7 and any value outside the table.
std::string_view platformStatusName(PlatformStatus status);
// The outcome of a run stopped by a failing status: concurrent-change and cancelled keep their
// meaning, everything else needs recovery.
AutoConfigureOutcome outcomeForStatus(PlatformStatus status);
// The names of an audio-engine restart's failure; "activation-platform-failure" from 9 on.
std::string_view activationFailureName(std::uint8_t failure);
// "verification-" and the code in unsigned decimal.
std::string verificationCodeName(std::uint32_t code);
// The failure code of a proof that did not pass, from its failure kind, the verification code
// and the phase the object reached.
std::string proofFailureName(std::uint8_t kind, std::uint32_t verificationCode, std::uint32_t phase);
// "empty", "initialized", "format-accepted", "locked", "processing", "failed"; else "unknown".
std::string_view proofPhaseName(std::uint32_t phase);
// "invalid" for 4 and any value outside the table.
std::string_view componentRegistrationStateName(ComponentRegistrationState state);

// ---- Result records ------------------------------------------------------------------------

struct ComponentRegistrationReport {
    ComponentRegistrationState state = ComponentRegistrationState::Invalid;
    std::string bundledModulePath;
    std::string stagedModulePath;
    std::string contentIdentity;
    std::string bundledComponentVersion;
    std::uint64_t changedValues = 0;
    bool verified = false;
    bool rollbackVerified = false;
    std::string detail;
};

struct AutoConfigureResult {
    AutoConfigureOutcome outcome = AutoConfigureOutcome::FailedRestored;
    std::string endpointId;
    std::string committedCandidateId;
    std::optional<std::uint8_t> committedSlot;  // not part of the document
    std::vector<AutoConfigureAttempt> attempts;
    std::string summary;
    std::string recoveryJournalPath;
    ComponentRegistrationReport componentRegistration;
};

// ---- The document --------------------------------------------------------------------------

// Escapes a UTF-8 text byte by byte for a JSON string (bytes from 0x7F up are copied).
std::string jsonStringEscape(std::string_view bytes);
// The whole result document, one line without whitespace.
std::string writeAutoConfigureResultJson(const AutoConfigureResult& result);

}  // namespace tallomir::windows
