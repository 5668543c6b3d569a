/*
 * Turns status enums and raw codes into fixed kebab-case names and writes a finished run's result
 * as a single line of JSON. Most names come from tables indexed by the numeric value, with a
 * bounds check that falls back to a set name; proof failures are chosen by a switch on kind, code
 * and phase. The JSON writer builds the text front to back: it opens each object by hand, then
 * calls small append helpers that put the comma before their own member. String values go through
 * the escaper, while keys and table names are written as they are. Nothing here keeps state
 * between calls.
 */
#include "tallomir/windows/auto_config_result.hpp"

#include <array>

namespace tallomir::windows {

namespace {

// Position is meaning: entry n names the AutoConfigureOutcome with value n, so 2 gives
// "restart-required". An entry put in the middle would rename all those after it.
constexpr std::array<std::string_view, 6> kResultOutcomeNames = {
    "verified", "failed-restored", "restart-required", "concurrent-change", "recovery-required", "cancelled",
};
// Same order as PlatformStatus. The last entry, 7, is also the fallback text of
// platformStatusName.
constexpr std::array<std::string_view, 8> kPlatformStatusNames = {
    "ok", "incompatible", "concurrent-change", "access-denied", "journal-failed", "recovery-required", "cancelled",
    "io-error",
};
// Same order as ActivationFailure, whose value the run casts to a byte before asking for the name.
constexpr std::array<std::string_view, 10> kActivationFailureNames = {
    "ok",
    "cancelled",
    "service-stop-rejected",
    "dependent-services-running",
    "service-stop-timeout",
    "service-start-rejected",
    "service-start-timeout",
    "endpoint-timeout",
    "audio-process-snapshot-failed",
    "activation-platform-failure",
};
// Indexed by the state in a verification record. The run's wrapper compares an attempt's phase
// with the text "empty", so that entry can't be reworded here alone.
constexpr std::array<std::string_view, 6> kProofPhaseNames = {
    "empty", "initialized", "format-accepted", "locked", "processing", "failed",
};
constexpr std::array<std::string_view, 5> kRegistrationStateNames = {
    "current", "refreshed", "restored", "recovery-required", "invalid",
};
// Verification codes that say more than a timeout when the object never initialised.
constexpr std::array<std::uint32_t, 9> kTellingVerificationCodes = {7, 8, 9, 10, 11, 12, 16, 23, 27};

// The index is unsigned, so one comparison covers every bad value. The result points into string
// literals as long as `other` is a literal too, as it is in the callers here, so the view stays
// valid.
template <std::size_t N>
std::string_view nameOr(const std::array<std::string_view, N>& names, std::size_t index, std::string_view other) {
    return index < names.size() ? names[index] : other;
}

// Pass `first` as true just for the member that follows an opening brace. The value is escaped but
// the key isn't, so keys must be plain literals.
void appendString(std::string& out, std::string_view key, std::string_view value, bool first = false) {
    if (!first) out += ',';
    out += '"';
    out += key;
    out += "\":\"";
    out += jsonStringEscape(value);
    out += '"';
}

// Starts with a comma, so it can't write the first member of an object.
void appendNumber(std::string& out, std::string_view key, std::uint64_t value) {
    out += ",\"";
    out += key;
    out += "\":";
    out += std::to_string(value);
}

void appendBool(std::string& out, std::string_view key, bool value) {
    out += ",\"";
    out += key;
    out += "\":";
    out += value ? "true" : "false";
}

// candidateId opens the object, which is why it alone passes `first`; every later member brings
// its own comma.
void appendAttempt(std::string& out, const AutoConfigureAttempt& attempt) {
    out += '{';
    appendString(out, "candidateId", attempt.candidateId, true);
    appendString(out, "stage", attempt.stage);
    appendString(out, "storage", attempt.storage);
    appendString(out, "selectionReason", attempt.selectionReason);
    appendString(out, "failureCode", attempt.failureCode);
    appendString(out, "detail", attempt.detail);
    appendString(out, "proofPhase", attempt.proofPhase);
    appendNumber(out, "activationDurationMilliseconds", attempt.activationDurationMilliseconds);
    appendNumber(out, "initializationDurationMilliseconds", attempt.initializationDurationMilliseconds);
    appendNumber(out, "proofDurationMilliseconds", attempt.proofDurationMilliseconds);
    appendNumber(out, "rollbackDurationMilliseconds", attempt.rollbackDurationMilliseconds);
    appendNumber(out, "proofFailureCode", attempt.proofFailureCode);
    appendBool(out, "registryApplied", attempt.registryApplied);
    appendBool(out, "serviceReloaded", attempt.serviceReloaded);
    appendBool(out, "endpointOpened", attempt.endpointOpened);
    appendBool(out, "initializationVerified", attempt.initializationVerified);
    appendBool(out, "processVerified", attempt.processVerified);
    appendBool(out, "vendorPreserved", attempt.vendorPreserved);
    appendBool(out, "rollbackVerified", attempt.rollbackVerified);
    out += '}';
}

}  // namespace

// ---- Vocabulary ----------------------------------------------------------------------------

std::string_view autoConfigureOutcomeName(AutoConfigureOutcome outcome) {
    return nameOr(kResultOutcomeNames, static_cast<std::size_t>(outcome), "recovery-required");
}

std::string_view platformStatusName(PlatformStatus status) {
    return nameOr(kPlatformStatusNames, static_cast<std::size_t>(status), "io-error");
}

// Ok has no case of its own and would give RecoveryRequired, so call this for a status that
// stopped the run. AccessDenied, for example, becomes RecoveryRequired.
AutoConfigureOutcome outcomeForStatus(PlatformStatus status) {
    if (status == PlatformStatus::ConcurrentChange) return AutoConfigureOutcome::ConcurrentChange;
    if (status == PlatformStatus::Cancelled) return AutoConfigureOutcome::Cancelled;
    return AutoConfigureOutcome::RecoveryRequired;
}

std::string_view activationFailureName(std::uint8_t failure) {
    return nameOr(kActivationFailureNames, failure, "activation-platform-failure");
}

std::string verificationCodeName(std::uint32_t code) { return "verification-" + std::to_string(code); }

// `kind` is the ProofFailureKind cast to a byte. The verification code matters for kinds 0 and 8,
// the phase for kind 8 alone.
std::string proofFailureName(std::uint8_t kind, std::uint32_t verificationCode, std::uint32_t phase) {
    switch (kind) {
        case 0: return verificationCodeName(verificationCode);
        case 1: return "initialization-policy-invalid";
        case 2: return "cancelled";
        case 3: return "endpoint-not-found";
        case 4: return "unsupported-format";
        case 5: return "device-invalidated";
        case 6: return "initialization-failed";
        case 7: return "initialization-io-error";
        case 8: {
            bool telling = false;
            for (std::uint32_t code : kTellingVerificationCodes) telling = telling || code == verificationCode;
            // With phase 0, code 5 gives "initialization-proof-timeout" but code 12 gives
            // "verification-12", as 12 is in the telling list. With phase 2, code 5 gives
            // "verification-5".
            if (phase == 0 && !telling) return "initialization-proof-timeout";
            return verificationCodeName(verificationCode);
        }
        default: return "initialization-io-error";
    }
}

std::string_view proofPhaseName(std::uint32_t phase) { return nameOr(kProofPhaseNames, phase, "unknown"); }

std::string_view componentRegistrationStateName(ComponentRegistrationState state) {
    return nameOr(kRegistrationStateNames, static_cast<std::size_t>(state), "invalid");
}

// ---- The document --------------------------------------------------------------------------

std::string jsonStringEscape(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        // Plain char may be signed. Without the cast a UTF-8 byte such as 0xC3 could be negative,
        // pass the test below 0x20 and index kHex out of range.
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
            case 0x08: out += "\\b"; break;
            case 0x09: out += "\\t"; break;
            case 0x0A: out += "\\n"; break;
            case 0x0C: out += "\\f"; break;
            case 0x0D: out += "\\r"; break;
            case 0x22: out += "\\\""; break;
            case 0x5C: out += "\\\\"; break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0x0F];
                } else {
                    out += c;
                }
        }
    }
    return out;
}

std::string writeAutoConfigureResultJson(const AutoConfigureResult& result) {
    // Schema and outcome are written by hand, so all members after them can start with a comma.
    std::string out = "{\"schema\":\"tallomir-auto-config-result/v1\",\"outcome\":\"";
    out += autoConfigureOutcomeName(result.outcome);
    out += '"';
    appendString(out, "endpointId", result.endpointId);
    appendString(out, "committedCandidateId", result.committedCandidateId);
    appendString(out, "summary", result.summary);
    appendString(out, "recoveryJournalPath", result.recoveryJournalPath);
    const auto& registration = result.componentRegistration;
    // The nested object opens with its state for the same reason: the appendString calls that
    // follow need a member before them.
    out += ",\"componentRegistration\":{\"state\":\"";
    out += componentRegistrationStateName(registration.state);
    out += '"';
    appendString(out, "bundledModulePath", registration.bundledModulePath);
    appendString(out, "stagedModulePath", registration.stagedModulePath);
    appendString(out, "contentIdentity", registration.contentIdentity);
    appendString(out, "bundledComponentVersion", registration.bundledComponentVersion);
    appendNumber(out, "changedValues", registration.changedValues);
    appendBool(out, "verified", registration.verified);
    appendBool(out, "rollbackVerified", registration.rollbackVerified);
    appendString(out, "detail", registration.detail);
    out += "},\"attempts\":[";
    // The comma goes before each attempt but the first, so a run without attempts gives an empty
    // array.
    for (std::size_t i = 0; i < result.attempts.size(); ++i) {
        if (i > 0) out += ',';
        appendAttempt(out, result.attempts[i]);
    }
    out += "]}";
    return out;
}

}  // namespace tallomir::windows
