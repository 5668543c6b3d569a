/*
 * Turns the status and progress records of an endpoint configuration into status-line sentences,
 * and repairs a stored endpoint choice against the current endpoint list. For a finished run,
 * endpointConfigStatusText picks a text by outcome; the two failing outcomes first ask
 * endpointConfigFailureText for a sentence tied to the summary code. Summary codes and
 * registration states are compared as plain strings, so whoever fills the status must spell them
 * exactly as here. No state is kept between calls, and the selection given to
 * reconcileEndpointSelection is the one argument that gets modified.
 */
#include "tallomir/windows/endpoint_config_texts.hpp"

#include <string_view>

namespace tallomir::windows {

namespace {

// Shared by several codes in the table: the user reads one sentence, while the summary code keeps
// the exact cause.
constexpr std::string_view kApoNotPrepared = "The bundled Tallomir APO could not be prepared; nothing was changed";
constexpr std::string_view kKeyNotCreated = "This device's audio-effect settings could not be created; nothing was changed";

// Both views must point to storage that outlives the table, as string literals do.
struct FailureSentence {
    std::string_view code;
    std::string_view sentence;
};

// Searched from the top with whole-string comparison, so a code entered twice would only ever give
// its first sentence. A sentence whose wording depends on the direction cannot live here and is
// built in endpointConfigFailureText.
constexpr FailureSentence kFailureSentences[] = {
    {"endpoint-has-no-effect-properties",
     "This device has no Windows audio-effect settings, so Tallomir cannot attach to it; nothing was changed"},
    {"endpoint-effect-key-create-denied", kKeyNotCreated},
    {"endpoint-effect-key-create-failed", kKeyNotCreated},
    {"endpoint-effect-key-unexpected-security",
     "This device's audio-effect settings came out with unexpected permissions and were removed again; nothing was "
     "changed"},
    {"endpoint-effect-properties-access-denied",
     "Windows denied reading this device's audio-effect settings; nothing was changed"},
    {"endpoint-baseline-inspection-failed", "This device's audio-effect settings could not be read; nothing was changed"},
    {"deployed-apo-missing", kApoNotPrepared},
    {"deployed-apo-path-marker-invalid", kApoNotPrepared},
    {"audio-service-apo-staging-failed", kApoNotPrepared},
    {"deployed-apo-class-validation-failed", kApoNotPrepared},
    {"deployed-apo-identity-unavailable", kApoNotPrepared},
};

bool isCapture(EndpointDirection direction) { return direction == EndpointDirection::Capture; }

// Fallback for a restored failure whose summary code has no sentence of its own. The publication
// failure is tested first, so it wins even when the registration is unverified too.
std::string failedRestoredText(const EndpointAutoConfigStatus& status) {
    const auto& registration = status.componentRegistration;
    // rfind with position 0 can match only at the start, which makes this a prefix test: the code
    // may be followed by details and still be recognized.
    if (status.summary.rfind("outer-endpoint-publication-failed", 0) == 0)
        return "The APO verified but its endpoint state could not be recorded; original settings were restored";
    if (registration.present && !registration.verified)
        return registration.rollbackVerified ? "APO registration refresh failed; the previous registration was restored"
                                             : "APO registration refresh could not be verified";
    return "No compatible APO placement was found; original settings were restored";
}

// Only a message of length zero is replaced; one made of blanks is shown as it is.
std::string orDefault(const std::string& message, std::string_view fallback) {
    return message.empty() ? std::string(fallback) : message;
}

}  // namespace

// ---- Texts ---------------------------------------------------------------------------------

std::optional<std::string> endpointConfigFailureText(const EndpointAutoConfigStatus& status) {
    // The device sentences below end with "nothing was changed", which does not fit a registration
    // that still needs recovery. Returning nothing lets endpointConfigStatusText use the text of
    // the outcome instead.
    if (status.componentRegistration.present && status.componentRegistration.state == "recovery-required")
        return std::nullopt;
    // For a capture endpoint this gives "This microphone's driver doesn't run Windows audio
    // effects, so Input Correction can't attach to it; nothing was changed".
    if (status.summary == "endpoint-loads-no-effects") {
        const bool capture = isCapture(status.direction);
        return std::string(capture ? "This microphone's" : "This output's") +
               " driver doesn't run Windows audio effects, so " + (capture ? "Input Correction" : "Tallomir") +
               " can't attach to it; nothing was changed";
    }
    for (const FailureSentence& entry : kFailureSentences)
        if (status.summary == entry.code) return std::string(entry.sentence);
    // An unknown code is not an error; the caller goes on with its text for the outcome.
    return std::nullopt;
}

std::string endpointConfigStatusText(const EndpointAutoConfigStatus& status) {
    using Outcome = EndpointAutoConfigOutcome;
    // A known cause beats the general text: FailedRestored with "deployed-apo-missing" reports
    // that the APO could not be prepared, not that no placement was found. Other outcomes never
    // look at the table.
    if (status.outcome == Outcome::FailedRestored || status.outcome == Outcome::RecoveryRequired)
        if (auto sentence = endpointConfigFailureText(status)) return *sentence;
    // There is no default label, so a value outside the enum leaves the switch just as
    // InvalidResponse does and ends at the last return.
    switch (status.outcome) {
        case Outcome::Unsupported: return orDefault(status.message, "Automatic endpoint configuration is unsupported");
        case Outcome::AlreadyActive:
            return (isCapture(status.direction) ? "Active - input " : "Active - ") + status.committedCandidateId +
                   " (already current)";
        case Outcome::Verified:
            return "Initialized using " + status.committedCandidateId +
                   (status.componentRegistration.state == "refreshed" ? " after refreshing the bundled APO registration"
                                                                      : "");
        case Outcome::FailedRestored: return failedRestoredText(status);
        case Outcome::RestartRequired: return "Windows is still running an older APO module; restart Windows and retry";
        case Outcome::ConcurrentChange: return "Endpoint settings changed during configuration; nothing was overwritten";
        case Outcome::RecoveryRequired:
            return status.recoveryJournalPath.empty()
                       ? "Configuration could not finish safely; retry recovery as administrator"
                       : "Configuration requires recovery from " + status.recoveryJournalPath;
        case Outcome::Cancelled: return orDefault(status.message, "Endpoint configuration was cancelled");
        case Outcome::InvalidResponse: break;
    }
    return orDefault(status.message, "Configurator returned an invalid response");
}

// The stage is optional for the phases that test it for being empty. Testing inserts it unchecked
// and prints the counters unadjusted: stage "SFX", index 2 and total 5 give "Testing SFX (2/5)".
std::string autoConfigPhaseText(const EndpointAutoConfigProgress& progress) {
    using Phase = EndpointAutoConfigPhase;
    const std::string& stage = progress.stage;
    const bool capture = isCapture(progress.direction);
    switch (progress.phase) {
        case Phase::Preparing: return "Preparing Tallomir";
        case Phase::Testing:
            return "Testing " + stage + " (" + std::to_string(progress.index) + "/" + std::to_string(progress.total) + ")";
        case Phase::Restoring: return stage.empty() ? "Restoring endpoint" : "Restoring " + stage;
        case Phase::Verified: return stage.empty() ? "Tallomir active" : "Verified " + stage;
        case Phase::Failed: return "Not configured";
        case Phase::Inspecting: return "Inspecting endpoint";
        case Phase::Applying: return stage.empty() ? "Applying Tallomir" : "Applying " + stage;
        case Phase::RestartingAudio: return capture ? "Restarting input audio" : "Restarting audio";
        case Phase::Verifying: return capture ? "Verifying input processing" : "Verifying audio processing";
        case Phase::Active: return stage.empty() ? "Tallomir active" : "Active - " + stage;
    }
    return "Not configured";
}

// Attempts are listed in their stored order. Stage "A" with failure code "x", then candidate "b"
// without a stage but verified, give "tried A: x, b: verified".
std::string proofSummaryText(const EndpointAutoConfigStatus& status) {
    if (status.attempts.empty()) return {};
    std::string text = "tried ";
    for (std::size_t i = 0; i < status.attempts.size(); ++i) {
        const auto& attempt = status.attempts[i];
        if (i > 0) text += ", ";
        text += attempt.stage.empty() ? attempt.candidateId : attempt.stage;
        text += ": ";
        // A failure code takes precedence over the verified flag, so an attempt that initialized
        // and failed later shows its failure.
        text += !attempt.failureCode.empty()       ? attempt.failureCode
                : attempt.initializationVerified ? std::string("verified")
                                                 : std::string("no proof");
    }
    return text;
}

// ---- Endpoint choice -----------------------------------------------------------------------

const AudioEndpointEntry* preferredEndpoint(const std::vector<AudioEndpointEntry>& endpoints) {
    // The result points into the caller's vector and is valid only as long as that vector is
    // neither changed nor destroyed.
    for (const auto& entry : endpoints)
        if (entry.isDefault) return &entry;
    return endpoints.empty() ? nullptr : &endpoints.front();
}

// Tries the id, then a unique name, then the preferred endpoint. The first two may rewrite the
// selection and then set selectionChanged; the last resort leaves it untouched, so the stored
// device is found again once it returns to the list.
EndpointSelectionResolution reconcileEndpointSelection(EndpointSelection& selection,
                                                       const std::vector<AudioEndpointEntry>& endpoints) {
    EndpointSelectionResolution resolution;
    const AudioEndpointEntry* preferred = preferredEndpoint(endpoints);
    // Without an id there is no stored choice, even if a name is present: the preferred endpoint
    // is adopted and becomes the stored choice, which is why this is not reported as a fallback.
    if (selection.id.empty()) {
        if (!preferred) {
            resolution.usingFallback = true;
            return resolution;
        }
        selection = {preferred->id, preferred->name};
        resolution.endpointId = preferred->id;
        resolution.selectionChanged = true;
        return resolution;
    }
    for (const auto& entry : endpoints) {
        if (entry.id != selection.id) continue;
        // The device was renamed. Refreshing the name keeps the name search below useful should
        // the id disappear later.
        if (entry.name != selection.name) {
            selection.name = entry.name;
            resolution.selectionChanged = true;
        }
        resolution.endpointId = entry.id;
        return resolution;
    }
    // byName holds the first match, but counts only if no second one follows. Two entries called
    // "Speakers" leave sameName at 2, and the choice falls back rather than picking one of them.
    const AudioEndpointEntry* byName = nullptr;
    int sameName = 0;
    // An empty stored name would otherwise match an entry that has no name.
    if (!selection.name.empty())
        for (const auto& entry : endpoints)
            if (entry.name == selection.name && ++sameName == 1) byName = &entry;
    if (sameName == 1) {
        selection.id = byName->id;
        resolution.endpointId = byName->id;
        resolution.selectionChanged = true;
        return resolution;
    }
    // The preferred endpoint is used for now without being stored; with an empty list endpointId
    // stays empty.
    resolution.usingFallback = true;
    if (preferred) resolution.endpointId = preferred->id;
    return resolution;
}

}  // namespace tallomir::windows
