#pragma once
// The records of one automatic endpoint configuration and the strict readers of the
// configurator's documents: the result document ("tallomir-auto-config-result/v1") the main
// program reads after the configurator ends, and the progress document
// ("tallomir-auto-config-progress/v1") it reads while the configurator runs. The configurator
// writes its progress with autoConfigProgressToJson, the same code.
//
// The readers trust nothing: every key's type is tested, lengths and counts are bounded, the
// schema must be named, and a result's outcome must agree with the exit code and with the
// evidence it carries. No reader throws.
//
// Threads: plain values and pure functions; any thread.

#include "tallomir/windows/auto_config_attempt.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallomir::windows {

// ---- Names ---------------------------------------------------------------------------------

inline constexpr std::string_view kAutoConfigResultSchema = "tallomir-auto-config-result/v1";
inline constexpr std::string_view kAutoConfigProgressSchema = "tallomir-auto-config-progress/v1";
inline constexpr std::size_t kMaxResultBytes = 1048576;
inline constexpr std::size_t kMaxProgressTextBytes = 256;
inline constexpr std::size_t kMaxAttempts = 32;

enum class EndpointDirection : std::uint8_t { Render = 0, Capture = 1 };

enum class EndpointAutoConfigOutcome : std::uint8_t {
    Unsupported = 0,
    AlreadyActive = 1,
    Verified = 2,
    FailedRestored = 3,
    RestartRequired = 4,
    ConcurrentChange = 5,
    RecoveryRequired = 6,
    Cancelled = 7,
    InvalidResponse = 8,
};

enum class EndpointAutoConfigPhase : std::uint8_t {
    Preparing = 0,
    Testing = 1,
    Restoring = 2,
    Verified = 3,
    Failed = 4,
    Inspecting = 5,
    Applying = 6,
    RestartingAudio = 7,
    Verifying = 8,
    Active = 9,
};

// "capture" for capture, "render" for anything else.
std::string_view endpointDirectionName(EndpointDirection direction);
// Exactly "render" or "capture".
std::optional<EndpointDirection> parseEndpointDirection(std::string_view text);
// "invalid-response" for any value outside 0..7.
std::string_view autoConfigOutcomeName(EndpointAutoConfigOutcome outcome);
// The seven names a document may carry; anything else (also "unsupported") is invalid-response.
EndpointAutoConfigOutcome parseAutoConfigOutcome(std::string_view text);
// "failed" for any value outside 0..9.
std::string_view autoConfigPhaseName(EndpointAutoConfigPhase phase);
std::optional<EndpointAutoConfigPhase> parseAutoConfigPhase(std::string_view text);

// ---- Records -------------------------------------------------------------------------------

// What the configurator says about the registration of the object's classes.
struct ComponentRegistrationEvidence {
    bool present = false;
    std::string state;
    std::string bundledModulePath;
    std::string stagedModulePath;
    std::string contentIdentity;
    std::string bundledComponentVersion;
    std::uint64_t changedValues = 0;
    bool verified = false;
    bool rollbackVerified = false;
    std::string detail;
};

// The result of one automatic configuration of one endpoint.
struct EndpointAutoConfigStatus {
    EndpointAutoConfigOutcome outcome = EndpointAutoConfigOutcome::Unsupported;
    std::int32_t exitCode = -1;
    EndpointDirection direction = EndpointDirection::Render;
    bool mutationPerformed = false;
    bool activationPerformed = false;
    std::string endpointId;
    std::string committedCandidateId;
    std::vector<EndpointAutoConfigAttempt> attempts;
    std::string summary;
    std::string recoveryJournalPath;
    std::string message;   // the main program's own explanation of a failure
    std::string response;  // the configurator's raw text
    ComponentRegistrationEvidence componentRegistration;
};

// What an endpoint task hands back to the tab that started it.
struct EndpointConfigResult {
    bool succeeded = false;
    std::int32_t exitCode = -1;
    std::string message;
    std::string secondaryText;
    std::optional<EndpointAutoConfigStatus> autoConfig;
};

// One progress event of a run.
struct EndpointAutoConfigProgress {
    std::string operationId;
    std::string endpointId;
    EndpointDirection direction = EndpointDirection::Render;
    EndpointAutoConfigPhase phase = EndpointAutoConfigPhase::Preparing;
    std::string candidateId;
    std::string stage;
    std::string storage;
    std::string failureCode;
    std::uint32_t index = 0;
    std::uint32_t total = 0;
};

// ---- Result document -----------------------------------------------------------------------

// Reads the configurator's result text with its exit code; `expectedEndpointId` (when not
// empty) must match exactly. Every problem gives invalid-response with the first failing check's
// sentence.
EndpointAutoConfigStatus parseAutoConfigureResult(std::string_view text, std::int32_t exitCode,
                                                  std::string_view expectedEndpointId);
// A status that reports a broken response: outcome invalid-response, the exit code, the sentence
// and the raw text; everything else default.
EndpointAutoConfigStatus invalidConfiguratorResponse(std::string_view text, std::int32_t exitCode,
                                                     std::string_view sentence);

// ---- Progress document ---------------------------------------------------------------------

// Reads a progress text of the run `expectedOperationId` on `expectedEndpointId`; nothing when
// any check fails.
std::optional<EndpointAutoConfigProgress> parseAutoConfigureProgress(std::string_view text,
                                                                     std::string_view expectedOperationId,
                                                                     std::string_view expectedEndpointId);
// The compact JSON text the progress reader reads (members in byte order of their names).
// Throws when a text is not valid UTF-8.
std::string autoConfigProgressToJson(const EndpointAutoConfigProgress& progress);

// ---- Outcomes ------------------------------------------------------------------------------

// Already-active or verified, with exit code 0.
bool isAutoConfigSuccess(const EndpointAutoConfigStatus& status);
// Whether to wait for an output endpoint to report the object active after a success.
bool awaitsActiveConfirmation(const EndpointAutoConfigStatus& status, bool endpointActive);
// An endpoint that reports the object active turns a failed status into a verified one, with
// the backend's status sentence as its summary; never a status whose journal needs recovery or
// that reports a concurrent change.
EndpointAutoConfigStatus applyObservedActive(EndpointAutoConfigStatus status, bool endpointActive,
                                             std::string_view endpointId, std::string_view statusSentence);

}  // namespace tallomir::windows
