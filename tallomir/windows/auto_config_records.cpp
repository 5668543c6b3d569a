/*
 * Turns JSON texts into result and progress records, writes the progress text, and judges what a
 * finished status means. A result goes through parseAutoConfigureResult, which parses it and hands
 * the document to checkResult; that fills the status field by field and names the first problem,
 * and a problem replaces the half-filled status with a fresh invalid one. Typed reads go through
 * KeyReader, whose failure flag lets a caller read a batch of keys and test once. The name tables
 * serve both directions of the enum conversions, so writer and reader share one spelling.
 */
#include "tallomir/windows/auto_config_records.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <limits>

namespace tallomir::windows {

namespace {

using Json = nlohmann::json;

// Indexed by the numeric value of EndpointAutoConfigOutcome, so the order here must follow the
// enum. InvalidResponse is 8, one past the last entry, and therefore has no spelling that a
// document could use.
constexpr std::array<std::string_view, 8> kOutcomeNames = {
    "unsupported",       "already-active",    "verified", "failed-restored",
    "restart-required",  "concurrent-change", "recovery-required", "cancelled",
};
// Same rule as above for EndpointAutoConfigPhase: position is value, for example
// "restarting-audio" at 7. Inserting a name in the middle would shift the meaning of those behind
// it in both conversions.
constexpr std::array<std::string_view, 10> kPhaseNames = {
    "preparing", "testing", "restoring", "verified", "failed", "inspecting", "applying", "restarting-audio",
    "verifying", "active",
};
// A plain set of accepted words; the order carries no meaning. A new phase must be added here, or
// readAttempt rejects attempts that carry it.
constexpr std::array<std::string_view, 7> kProofPhases = {
    "empty", "initialized", "format-accepted", "locked", "processing", "failed", "unknown",
};
constexpr std::array<std::string_view, 5> kRegistrationStates = {
    "current", "refreshed", "restored", "recovery-required", "invalid",
};

// Exact, case-sensitive comparison; N is deduced from the table, so tables of different lengths
// share this one function.
template <std::size_t N>
bool isOneOf(std::string_view text, const std::array<std::string_view, N>& names) {
    for (std::string_view name : names)
        if (text == name) return true;
    return false;
}

// A reader of typed keys that remembers whether every read succeeded.
class KeyReader {
public:
    // Keeps a reference to the object, not a copy, so the JSON value must outlive the reader. Its
    // callers test is_object first, so that the reader works on keys of a real object.
    explicit KeyReader(const Json& object) : object_(object) {}

    // Once a read has failed this stays false; later successful reads don't reset it. That is why
    // one test after a batch of reads is enough.
    bool ok() const { return ok_; }
    bool has(const char* key) const { return object_.contains(key); }

    // A failed or skipped read leaves `out` untouched, so the caller's default survives. A missing
    // optional key is no failure, but a present one of the wrong type or length is. The limit
    // counts bytes, not characters, and is inclusive: with 256, a text of 256 bytes passes and one
    // of 257 fails.
    void string(const char* key, std::string& out, bool required = true, std::size_t limit = SIZE_MAX) {
        const auto it = object_.find(key);
        if (it == object_.end()) {
            ok_ = ok_ && !required;
            return;
        }
        // The type test has to come first: get_ref throws when the value is not a string, and the
        // short circuit keeps it from being reached.
        if (!it->is_string() || it->get_ref<const std::string&>().size() > limit) {
            ok_ = false;
            return;
        }
        out = it->get<std::string>();
    }
    void boolean(const char* key, bool& out, bool required = true) {
        const auto it = object_.find(key);
        if (it == object_.end()) {
            ok_ = ok_ && !required;
            return;
        }
        if (!it->is_boolean()) {
            ok_ = false;
            return;
        }
        out = it->get<bool>();
    }
    template <typename T>
    void unsignedNumber(const char* key, T& out) {
        const auto it = object_.find(key);
        // The parser stores -1 as signed and 3.0 as floating point, so both fail the unsigned
        // test. The range test then guards the cast below: for a 32-bit target, 4294967296 is
        // refused instead of wrapping to 0.
        if (it == object_.end() || !it->is_number_unsigned() ||
            it->get<std::uint64_t>() > std::numeric_limits<T>::max()) {
            ok_ = false;
            return;
        }
        out = static_cast<T>(it->get<std::uint64_t>());
    }

private:
    const Json& object_;
    bool ok_ = true;
};

// These keys stand or fall together: readAttempt requires the whole group as soon as one of them
// is present. A key added to that branch belongs here too.
constexpr const char* kProofGroup[] = {
    "initializationVerified",         "proofPhase",  "activationDurationMilliseconds",
    "initializationDurationMilliseconds", "proofDurationMilliseconds", "rollbackDurationMilliseconds",
    "proofFailureCode",
};

bool readAttempt(const Json& object, EndpointAutoConfigAttempt& attempt) {
    KeyReader keys(object);
    keys.string("candidateId", attempt.candidateId);
    keys.string("stage", attempt.stage);
    keys.string("storage", attempt.storage);
    keys.string("selectionReason", attempt.selectionReason);
    keys.string("failureCode", attempt.failureCode);
    keys.string("detail", attempt.detail);
    keys.boolean("registryApplied", attempt.registryApplied);
    keys.boolean("serviceReloaded", attempt.serviceReloaded);
    keys.boolean("endpointOpened", attempt.endpointOpened);
    keys.boolean("processVerified", attempt.processVerified);
    keys.boolean("vendorPreserved", attempt.vendorPreserved);
    keys.boolean("rollbackVerified", attempt.rollbackVerified);
    // Tells a document with proof details from one without. An attempt that has just "proofPhase"
    // enters the strict branch and fails on the missing others, so a partly written group can't
    // pass as the short form.
    bool anyProofKey = false;
    for (const char* key : kProofGroup) anyProofKey = anyProofKey || keys.has(key);
    if (anyProofKey) {
        attempt.hasPhaseTiming = true;
        keys.boolean("initializationVerified", attempt.initializationVerified);
        keys.string("proofPhase", attempt.proofPhase);
        keys.unsignedNumber("activationDurationMilliseconds", attempt.activationDurationMilliseconds);
        keys.unsignedNumber("initializationDurationMilliseconds", attempt.initializationDurationMilliseconds);
        keys.unsignedNumber("proofDurationMilliseconds", attempt.proofDurationMilliseconds);
        keys.unsignedNumber("rollbackDurationMilliseconds", attempt.rollbackDurationMilliseconds);
        keys.unsignedNumber("proofFailureCode", attempt.proofFailureCode);
    } else {
        // Without the group, processVerified stands in for the initialization proof. The phase
        // becomes "processing", which hasCompleteInitializationProof accepts, or "empty", which it
        // refuses.
        attempt.initializationVerified = attempt.processVerified;
        attempt.proofPhase = attempt.processVerified ? "processing" : "empty";
    }
    // Both tests are needed: a proofPhase of the wrong type leaves the default "empty", which is a
    // known name, and then only the reader's flag shows the failure.
    return keys.ok() && isOneOf(attempt.proofPhase, kProofPhases);
}

bool readRegistration(const Json& object, ComponentRegistrationEvidence& evidence) {
    KeyReader keys(object);
    // Marks that the document had this object at all. checkResult judges the evidence of a
    // verified outcome only when this is set, so a document without the object is still accepted.
    evidence.present = true;
    keys.string("state", evidence.state);
    keys.string("bundledModulePath", evidence.bundledModulePath);
    // The staged path and the content identity may be missing and then stay empty; the other keys
    // of this record are required.
    keys.string("stagedModulePath", evidence.stagedModulePath, false);
    keys.string("contentIdentity", evidence.contentIdentity, false);
    keys.string("bundledComponentVersion", evidence.bundledComponentVersion);
    keys.unsignedNumber("changedValues", evidence.changedValues);
    keys.boolean("verified", evidence.verified);
    keys.boolean("rollbackVerified", evidence.rollbackVerified);
    keys.string("detail", evidence.detail);
    return keys.ok() && isOneOf(evidence.state, kRegistrationStates);
}

bool hasCompleteInitializationProof(const EndpointAutoConfigStatus& status) {
    for (const auto& attempt : status.attempts) {
        // The first attempt with the committed id decides; a later duplicate is not looked at. An
        // empty committed id has been refused before this call, so an attempt with an empty id
        // can't match it.
        if (attempt.candidateId != status.committedCandidateId) continue;
        return attempt.registryApplied && attempt.serviceReloaded && attempt.endpointOpened &&
               attempt.initializationVerified && attempt.proofPhase != "empty" && attempt.proofPhase != "failed" &&
               attempt.proofPhase != "unknown" && attempt.vendorPreserved;
    }
    // No attempt carries the committed id, for instance because the attempt list is empty: the
    // claim has nothing behind it.
    return false;
}

// The checks after parsing; an empty result means the status is valid.
std::string checkResult(const Json& document, EndpointAutoConfigStatus& status, std::string_view expectedEndpointId) {
    // The schema is tested before anything else is interpreted. The caller must have set
    // status.exitCode already, because the consistency checks at the end compare the outcome with
    // it.
    KeyReader top(document);
    std::string schema;
    top.string("schema", schema);
    if (!top.ok() || schema != kAutoConfigResultSchema) return "Unknown configurator response schema.";

    const auto outcome = document.find("outcome");
    if (outcome == document.end() || !outcome->is_string()) return "Configurator response has no outcome.";
    status.outcome = parseAutoConfigOutcome(outcome->get_ref<const std::string&>());
    // "unsupported" ends here as well, since parseAutoConfigOutcome leaves that name out.
    if (status.outcome == EndpointAutoConfigOutcome::InvalidResponse)
        return "Unknown configurator outcome: " + outcome->get<std::string>();

    // These four keys must be present, but their texts may be empty; whether an empty committed id
    // is acceptable depends on the outcome and is decided further down.
    KeyReader fields(document);
    fields.string("endpointId", status.endpointId);
    fields.string("committedCandidateId", status.committedCandidateId);
    fields.string("summary", status.summary);
    fields.string("recoveryJournalPath", status.recoveryJournalPath);
    if (!fields.ok()) return "Configurator response has invalid fields.";

    // An absent direction keeps the status default, render. A present one must be a known name, so
    // a misspelling is an error and does not fall back to render.
    if (const auto direction = document.find("direction"); direction != document.end()) {
        if (!direction->is_string()) return "Configurator direction is invalid.";
        const auto parsed = parseEndpointDirection(direction->get_ref<const std::string&>());
        if (!parsed) return "Configurator direction is unknown.";
        status.direction = *parsed;
    }
    // A separate reader for each flag gives each its own sentence on failure; the shared failure
    // flag of one reader could not tell them apart.
    KeyReader mutation(document);
    mutation.boolean("mutationPerformed", status.mutationPerformed, false);
    if (!mutation.ok()) return "Configurator mutation flag is invalid.";
    KeyReader activation(document);
    activation.boolean("activationPerformed", status.activationPerformed, false);
    if (!activation.ok()) return "Configurator activation flag is invalid.";
    // An empty expected id switches this check off.
    if (!expectedEndpointId.empty() && expectedEndpointId != status.endpointId)
        return "Configurator response endpoint mismatch.";

    if (const auto registration = document.find("componentRegistration"); registration != document.end()) {
        if (!registration->is_object()) return "Component registration evidence is not an object.";
        if (!readRegistration(*registration, status.componentRegistration))
            return "Component registration evidence has invalid fields.";
    }

    // The list itself is required, though it may be empty. The bound is tested before the loop, so
    // 32 elements are read and 33 are refused without reading one.
    const auto attempts = document.find("attempts");
    if (attempts == document.end() || !attempts->is_array() || attempts->size() > kMaxAttempts)
        return "Configurator attempt list is invalid.";
    for (const Json& element : *attempts) {
        if (!element.is_object()) return "Configurator attempt is not an object.";
        EndpointAutoConfigAttempt attempt;
        if (!readAttempt(element, attempt)) return "Configurator attempt has invalid fields.";
        status.attempts.push_back(std::move(attempt));
    }

    // From here on the fields are well formed and are checked against each other, which needs the
    // attempts and the registration evidence to be filled in.
    const bool success = status.outcome == EndpointAutoConfigOutcome::AlreadyActive ||
                         status.outcome == EndpointAutoConfigOutcome::Verified;
    // Holds in both directions: "verified" with exit code 1 is refused, and so is "cancelled" with
    // exit code 0.
    if (success != (status.exitCode == 0)) return "Configurator outcome and process exit code disagree.";
    if (success && status.committedCandidateId.empty()) return "Verified response has no committed candidate.";
    if (status.outcome == EndpointAutoConfigOutcome::Verified) {
        // Being marked verified is not enough: evidence in state "restored" with verified set
        // still contradicts a verified outcome.
        const auto& evidence = status.componentRegistration;
        if (evidence.present && (!evidence.verified || (evidence.state != "current" && evidence.state != "refreshed")))
            return "Verified response has invalid component registration proof.";
        if (!hasCompleteInitializationProof(status)) return "Verified response has incomplete initialization proof.";
    }
    // An attempt that applied the registry without a verified initialization must show a verified
    // rollback. Attempts that did not touch the registry need no such proof.
    if (status.outcome == EndpointAutoConfigOutcome::FailedRestored) {
        for (const auto& attempt : status.attempts)
            if (attempt.registryApplied && !attempt.initializationVerified && !attempt.rollbackVerified)
                return "Restored response has no rollback proof.";
    }
    return {};
}

}  // namespace

// ---- Names ---------------------------------------------------------------------------------

std::string_view endpointDirectionName(EndpointDirection direction) {
    // Total by design of the comparison: a value outside the enum reads as render, so the writer
    // gets a name the reader accepts.
    return direction == EndpointDirection::Capture ? "capture" : "render";
}

std::optional<EndpointDirection> parseEndpointDirection(std::string_view text) {
    if (text == "render") return EndpointDirection::Render;
    if (text == "capture") return EndpointDirection::Capture;
    return std::nullopt;
}

std::string_view autoConfigOutcomeName(EndpointAutoConfigOutcome outcome) {
    const auto index = static_cast<std::size_t>(outcome);
    // The bounds test covers InvalidResponse, whose value 8 equals the table size, as well as
    // values cast from outside the enum.
    return index < kOutcomeNames.size() ? kOutcomeNames[index] : "invalid-response";
}

EndpointAutoConfigOutcome parseAutoConfigOutcome(std::string_view text) {
    // Starts at 1 to skip "unsupported", which is the status default and not an answer a document
    // may give.
    for (std::size_t index = 1; index < kOutcomeNames.size(); ++index)
        if (text == kOutcomeNames[index]) return static_cast<EndpointAutoConfigOutcome>(index);
    return EndpointAutoConfigOutcome::InvalidResponse;
}

std::string_view autoConfigPhaseName(EndpointAutoConfigPhase phase) {
    const auto index = static_cast<std::size_t>(phase);
    // A value outside the table is reported as a failure, not as progress.
    return index < kPhaseNames.size() ? kPhaseNames[index] : "failed";
}

std::optional<EndpointAutoConfigPhase> parseAutoConfigPhase(std::string_view text) {
    for (std::size_t index = 0; index < kPhaseNames.size(); ++index)
        if (text == kPhaseNames[index]) return static_cast<EndpointAutoConfigPhase>(index);
    // Unlike the outcomes, the phases have no invalid member, so an unknown name gives an empty
    // optional.
    return std::nullopt;
}

// ---- Result document -----------------------------------------------------------------------

EndpointAutoConfigStatus invalidConfiguratorResponse(std::string_view text, std::int32_t exitCode,
                                                     std::string_view sentence) {
    // Starts from a new record, so nothing read from the rejected document slips through apart
    // from the raw text and what the sentence quotes.
    EndpointAutoConfigStatus status;
    status.outcome = EndpointAutoConfigOutcome::InvalidResponse;
    status.exitCode = exitCode;
    status.message = std::string(sentence);
    status.response = std::string(text);
    return status;
}

EndpointAutoConfigStatus parseAutoConfigureResult(std::string_view text, std::int32_t exitCode,
                                                  std::string_view expectedEndpointId) {
    if (text.empty()) return invalidConfiguratorResponse(text, exitCode, "Configurator returned no JSON.");
    // Tested before parsing, so an oversized text costs no parse. Exactly 1048576 bytes still
    // pass.
    if (text.size() > kMaxResultBytes)
        return invalidConfiguratorResponse(text, exitCode, "Configurator response exceeded 1 MiB.");
    try {
        Json document;
        try {
            // The arguments after the text mean no callback, exceptions on, and comments in the
            // JSON treated as errors.
            document = Json::parse(text, nullptr, true, false);
        } catch (const Json::parse_error& error) {
            return invalidConfiguratorResponse(text, exitCode, std::string("Malformed configurator JSON: ") + error.what());
        }
        if (!document.is_object())
            return invalidConfiguratorResponse(text, exitCode, "Configurator response is not an object.");
        EndpointAutoConfigStatus status;
        // Must precede checkResult, which reads the exit code.
        status.exitCode = exitCode;
        status.response = std::string(text);
        const std::string problem = checkResult(document, status, expectedEndpointId);
        // The status may be partly filled at this point, for example with the attempts before a
        // bad one, so it is dropped and not returned.
        if (!problem.empty()) return invalidConfiguratorResponse(text, exitCode, problem);
        return status;
    } catch (const std::exception& error) {
        return invalidConfiguratorResponse(text, exitCode, std::string("Malformed configurator JSON: ") + error.what());
    }
}

// ---- Progress document ---------------------------------------------------------------------

std::optional<EndpointAutoConfigProgress> parseAutoConfigureProgress(std::string_view text,
                                                                     std::string_view expectedOperationId,
                                                                     std::string_view expectedEndpointId) {
    // A malformed text throws from the parser and ends in the catch below, giving the same empty
    // result as a failed check.
    try {
        const Json document = Json::parse(text, nullptr, true, false);
        if (!document.is_object()) return std::nullopt;
        EndpointAutoConfigProgress progress;
        std::string schema;
        std::string phase;
        KeyReader keys(document);
        keys.string("schema", schema, true, kMaxProgressTextBytes);
        keys.string("operationId", progress.operationId, true, kMaxProgressTextBytes);
        keys.string("endpointId", progress.endpointId, true, kMaxProgressTextBytes);
        keys.string("phase", phase, true, kMaxProgressTextBytes);
        keys.string("candidateId", progress.candidateId, true, kMaxProgressTextBytes);
        keys.string("stage", progress.stage, true, kMaxProgressTextBytes);
        keys.string("storage", progress.storage, true, kMaxProgressTextBytes);
        keys.string("failureCode", progress.failureCode, true, kMaxProgressTextBytes);
        keys.unsignedNumber("index", progress.index);
        keys.unsignedNumber("total", progress.total);
        if (!keys.ok() || schema != kAutoConfigProgressSchema) return std::nullopt;
        // Compared even when an expected id is empty, unlike in the result reader: an empty one
        // matches only an empty id in the text.
        if (progress.operationId != expectedOperationId || progress.endpointId != expectedEndpointId)
            return std::nullopt;
        // The key is optional, so the local starts as "render" and keeps that when the key is
        // absent. The reader is the one used above, which is why its flag is tested a second time.
        std::string direction = "render";
        keys.string("direction", direction, false, kMaxProgressTextBytes);
        const auto parsedDirection = parseEndpointDirection(direction);
        if (!keys.ok() || !parsedDirection) return std::nullopt;
        progress.direction = *parsedDirection;
        const auto parsedPhase = parseAutoConfigPhase(phase);
        if (!parsedPhase) return std::nullopt;
        progress.phase = *parsedPhase;
        // Only the testing phase gives index and total a checked meaning: index counts from 1 and
        // total is at most 32. So 1 of 1 passes, while 0 of 5 and 3 of 2 are refused. Other phases
        // may carry any counts.
        if (progress.phase == EndpointAutoConfigPhase::Testing &&
            (progress.index < 1 || progress.total < progress.index || progress.total > kMaxAttempts ||
             progress.stage.empty()))
            return std::nullopt;
        return progress;
    } catch (...) {
        return std::nullopt;
    }
}

std::string autoConfigProgressToJson(const EndpointAutoConfigProgress& progress) {
    // Nothing is bounded here, while the reader refuses texts over 256 bytes; a caller who wants
    // the event to be read back has to keep its texts within that.
    const Json document = {
        {"schema", kAutoConfigProgressSchema},
        {"operationId", progress.operationId},
        {"endpointId", progress.endpointId},
        {"direction", endpointDirectionName(progress.direction)},
        {"phase", autoConfigPhaseName(progress.phase)},
        {"candidateId", progress.candidateId},
        {"stage", progress.stage},
        {"storage", progress.storage},
        {"failureCode", progress.failureCode},
        {"index", progress.index},
        {"total", progress.total},
    };
    return document.dump();
}

// ---- Outcomes ------------------------------------------------------------------------------

bool isAutoConfigSuccess(const EndpointAutoConfigStatus& status) {
    return (status.outcome == EndpointAutoConfigOutcome::AlreadyActive ||
            status.outcome == EndpointAutoConfigOutcome::Verified) &&
           status.exitCode == 0;
}

bool awaitsActiveConfirmation(const EndpointAutoConfigStatus& status, bool endpointActive) {
    // A capture endpoint is not waited for even after a success. A result without a direction
    // counts as render and is waited for.
    return isAutoConfigSuccess(status) && !endpointActive && status.direction != EndpointDirection::Capture;
}

EndpointAutoConfigStatus applyObservedActive(EndpointAutoConfigStatus status, bool endpointActive,
                                             std::string_view endpointId, std::string_view statusSentence) {
    // A status that already succeeded keeps its own summary and endpoint id.
    if (!endpointActive || isAutoConfigSuccess(status)) return status;
    // A journal that needs recovery, or a change made by someone else meanwhile, leaves the
    // machine in a state nobody vouches for: an endpoint that reads active does not make it so.
    if (status.outcome == EndpointAutoConfigOutcome::RecoveryRequired ||
        status.outcome == EndpointAutoConfigOutcome::ConcurrentChange || !status.recoveryJournalPath.empty() ||
        status.componentRegistration.state == "recovery-required") {
        return status;
    }
    // Outcome and exit code change together because isAutoConfigSuccess needs both. The attempts,
    // the committed id and the raw response stay as they were, so this verified status rests on
    // the observation and need not hold the proof checkResult demands.
    status.outcome = EndpointAutoConfigOutcome::Verified;
    status.exitCode = 0;
    status.endpointId = std::string(endpointId);
    status.summary = std::string(statusSentence);
    status.message.clear();
    return status;
}

}  // namespace tallomir::windows
