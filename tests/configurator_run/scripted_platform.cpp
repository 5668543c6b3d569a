/*
 * Plays the platform in memory: the endpoint's values, the saved journal and the audio engine are
 * plain members that tests can set and read. An operation that can report a failure first passes
 * through enter, which records the call and may return a scripted failure before anything is
 * changed. Value changes go through change, whose records land in the saved journal, and undo
 * later plays such records backwards. Engine starts and proofs use queued results while there are
 * some and otherwise succeed. Failures have to be scripted before the call they are meant for.
 */
#include "scripted_platform.hpp"

#include "tallomir/windows/endpoint_autoconfig/mutation_plan.hpp"

#include <algorithm>

namespace zemb::test {

namespace {

// The sizes are compared first because std::equal reads as many characters from b as a has. The
// casts are needed since tolower is undefined for negative char values.
bool sameClass(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool isOwn(const std::string& id) {
    return std::any_of(kOwnClasses.begin(), kOwnClasses.end(), [&](const std::string& own) { return sameClass(own, id); });
}

// The one entry of the mode list that applyProcessingModes writes.
const std::string kDefaultMode = "{C18E2F7E-933D-4965-B7D1-1EEF228D2AF3}";

}  // namespace

// Goes through encodeSlotValue, so values set by a test and values written by an operation agree
// byte for byte and can be compared directly.
RegistryValueSnapshot slotValue(const std::vector<std::string>& classIds, bool composite) {
    const EncodedSlotValue encoded = encodeSlotValue(composite, classIds);
    return {encoded.exists, encoded.type, encoded.bytes};
}

// The times 3 and 5 differ from the 7 and 11 of the default success, so a test can tell which
// proof it got. They are set in the outer result and in the inner proof alike.
CandidateProofResult failedProof(ProofFailureKind kind, std::uint32_t code, std::uint32_t phase) {
    CandidateProofResult proof;
    proof.proof.proved = false;
    proof.proof.kind = kind;
    proof.proof.verificationCode = code;
    proof.proof.record.state = phase;
    proof.initializationMilliseconds = proof.proof.initializationMilliseconds = 3;
    proof.proofMilliseconds = proof.proof.proofMilliseconds = 5;
    return proof;
}

ScriptedPlatform::ScriptedPlatform() = default;

// Occurrences count from 1, and several can be scripted for one operation. The name must match the
// text passed to enter exactly, otherwise the failure never happens.
void ScriptedPlatform::failAt(const std::string& operation, PlatformStatus status, int occurrence) {
    failures_[operation][occurrence] = status;
}

// Kept apart from failAt because activateEndpoint reports its own kind of failure and ignores what
// enter returns.
void ScriptedPlatform::failActivationAt(int occurrence, ActivationFailure failure) {
    activationFailures_[occurrence] = failure;
}

// Changes the machine directly, without a recorded call or a journal entry, as if the value had
// been there before the run.
void ScriptedPlatform::setSlot(std::uint8_t slot, const std::vector<std::string>& classIds) {
    // A vendor may leave a list in a single slot; it is written as one.
    machine.values[static_cast<EndpointValueKind>(slot)] = slotValue(classIds, isCompositeSlot(slot) || classIds.size() > 1);
}

int ScriptedPlatform::count(const std::string& operation) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), operation));
}

// The call is recorded and counted before the script is looked up, so failed calls count too. With
// a failure scripted for occurrence 2, the first call passes, the second fails and the third
// passes again.
std::optional<PlatformStatus> ScriptedPlatform::enter(const std::string& operation) {
    calls.push_back(operation);
    const int n = ++counts_[operation];
    auto script = failures_.find(operation);
    if (script == failures_.end()) return std::nullopt;
    auto failure = script->second.find(n);
    if (failure == script->second.end()) return std::nullopt;
    return failure->second;
}

// Not recorded as a call, so tests can inspect freely without disturbing calls or the occurrence
// numbers.
EndpointInspection ScriptedPlatform::inspect() const {
    EndpointInspection inspection;
    inspection.endpointId = kEndpointId;
    inspection.fxPropertiesKeyPath = fxPropertiesKeyPath(kEndpointId, direction);
    inspection.direction = direction;
    inspection.windowsBuild = windowsBuild;
    inspection.isBluetooth = bluetooth;
    inspection.endpointDeviceText = driverIdentity;
    inspection.hasEffectProperties = machine.keyPresent;
    // Without the effect key there are no values to read, and the slots keep their defaults.
    if (!machine.keyPresent) return inspection;
    for (std::uint8_t slot = 0; slot < kEffectSlotCount; ++slot) {
        auto found = machine.values.find(static_cast<EndpointValueKind>(slot));
        if (found == machine.values.end()) continue;
        EffectSlotValue& record = inspection.slots[slot];
        record.present = found->second.exists;
        record.valueType = found->second.type;
        record.rawValue = found->second.data;
        // A value that cannot be parsed as a class list counts as present but without entries, so
        // it is not taken for one holding an own class.
        record.entries = parseClassIdList(found->second).value_or(std::vector<std::string>{});
        for (const std::string& entry : record.entries) {
            // A slot holds an own class exactly when this list is shorter than entries;
            // clearAttachedEffects relies on that.
            if (!isOwn(entry)) record.foreignEntries.push_back(entry);
        }
    }
    auto sysfx = machine.values.find(EndpointValueKind::DisableSysFx);
    // A missing value means that system effects are enabled.
    inspection.systemEffectsEnabled = sysfx == machine.values.end() || !systemEffectsDisabled(sysfx->second);
    return inspection;
}

// Writes the wanted value, or removes the value when none is given, and returns the record needed
// to undo it. Saving that record in the journal is left to the caller.
EndpointMutationRecovery ScriptedPlatform::change(EndpointValueKind kind, std::optional<RegistryValueSnapshot> wanted) {
    EndpointMutationRecovery record;
    record.endpointFxPath = fxPropertiesKeyPath(kEndpointId, direction);
    record.property = kind;
    auto found = machine.values.find(kind);
    // Has to be read before the write below. When there was no value the baseline stays empty,
    // which tells undo to erase instead of restore.
    if (found != machine.values.end()) record.baseline = found->second;
    if (wanted) {
        record.written = *wanted;
        machine.values[kind] = *wanted;
    } else {
        machine.values.erase(kind);
    }
    record.valueWritten = true;
    return record;
}

RestoreAttemptResult ScriptedPlatform::undo(const TransactionJournal& journal) {
    // Backwards, because one value may have been changed twice: after A to B to C, undoing the
    // last record gives B and the first gives A, while the other direction would end at B.
    for (auto it = journal.mutations.rbegin(); it != journal.mutations.rend(); ++it) {
        if (!it->valueWritten) continue;
        if (it->baseline.exists) {
            machine.values[it->property] = it->baseline;
        } else {
            machine.values.erase(it->property);
        }
    }
    return {PlatformStatus::Ok, true};
}

// A saved journal is undone and dropped, and the effect key goes too if that transaction created
// it. With no journal the answer comes from recoverAnswersVerified, which lets a test claim a
// recovery without staging one.
RestoreAttemptResult ScriptedPlatform::recoverInterruptedTransaction(const std::string&) {
    if (auto failure = enter("recoverInterruptedTransaction")) return {*failure, false};
    if (journalFile) {
        undo(*journalFile);
        if (journalFile->createdKey) machine.keyPresent = false;
        journalFile.reset();
        return {PlatformStatus::Ok, true};
    }
    return {PlatformStatus::Ok, recoverAnswersVerified};
}

PlatformStatus ScriptedPlatform::beginTransaction(TransactionJournal& journal) {
    if (auto failure = enter("beginTransaction")) return *failure;
    // Saves a copy, so later changes to the caller's journal do not show here until an operation
    // saves it again.
    journalFile = journal;
    return PlatformStatus::Ok;
}

PlatformStatus ScriptedPlatform::ensureEffectKey(const EndpointInspection&, TransactionJournal& journal) {
    if (auto failure = enter("ensureEffectKey")) return *failure;
    journal.createdKey = CreatedKeyRecovery{{}, {1, 0, 4, 0x80}, true};
    // A journal naming a created key uses schema 3. restoreCreatedEffectKey returns it to 2 unless
    // a createdKeyRecord is still there.
    journal.schemaVersion = 3;
    journalFile = journal;
    machine.keyPresent = true;
    return PlatformStatus::Ok;
}

PlatformStatus ScriptedPlatform::restoreCreatedEffectKey(TransactionJournal& journal) {
    if (auto failure = enter("restoreCreatedEffectKey")) return *failure;
    machine.keyPresent = false;
    journal.createdKey.reset();
    if (!journal.createdKeyRecord) journal.schemaVersion = 2;
    return PlatformStatus::Ok;
}

// Changes nothing; tests only count how often it is called.
PlatformStatus ScriptedPlatform::retireEarlierCreatedEffectKey(const EndpointInspection&) {
    if (auto failure = enter("retireEarlierCreatedEffectKey")) return *failure;
    return PlatformStatus::Ok;
}

// Writes only if the slot still holds exactly what the plan was made from. Otherwise it answers
// ConcurrentChange and leaves both the value and the journal alone.
JournaledApplyResult ScriptedPlatform::applyJournaled(const EndpointCandidate& candidate,
                                                      const EndpointMutation& mutation, TransactionJournal& journal) {
    if (auto failure = enter("applyJournaled")) return {*failure, std::nullopt};
    const auto kind = static_cast<EndpointValueKind>(mutation.slot);
    const RegistryValueSnapshot planned{mutation.present, mutation.valueType, mutation.currentBytes};
    auto found = machine.values.find(kind);
    const RegistryValueSnapshot current = found == machine.values.end() ? RegistryValueSnapshot{} : found->second;
    if (current != planned) return {PlatformStatus::ConcurrentChange, std::nullopt};
    EndpointMutationRecovery record =
        change(kind, slotValue(mutation.desiredClassIds, isCompositeSlot(mutation.slot)));
    // Remembered for each slot, so that clearAttachedEffects can put the wrapped class back into a
    // single slot.
    if (!candidate.childClassId.empty()) children_[mutation.slot] = candidate.childClassId;
    // The record goes into the saved copy only. The journal passed in stays as it was, and the
    // record is returned to the caller.
    TransactionJournal copy = journal;
    copy.mutations.push_back(record);
    journalFile = copy;
    return {PlatformStatus::Ok, record};
}

// Takes own classes out of each slot. A list such as vendor and own shrinks to the vendor, a
// single slot gets its remembered child back, and a slot left with nothing loses its value.
EffectClearResult ScriptedPlatform::clearAttachedEffects(const EndpointInspection&, TransactionJournal& journal) {
    if (auto failure = enter("clearAttachedEffects")) return {*failure, {}};
    EffectClearResult result{PlatformStatus::Ok, {}};
    // Looks at the machine as it is now and not at the inspection passed in, which may be older.
    const EndpointInspection now = inspect();
    for (const EffectSlotValue& slot : now.slots) {
        if (slot.entries.size() == slot.foreignEntries.size()) continue;
        const auto number = static_cast<std::uint8_t>(slot.kind);
        std::optional<RegistryValueSnapshot> wanted;
        if (isCompositeSlot(number)) {
            if (!slot.foreignEntries.empty()) wanted = slotValue(slot.foreignEntries, true);
        } else if (auto child = children_.find(number); child != children_.end()) {
            wanted = slotValue({child->second}, false);
        }
        result.mutations.push_back(change(static_cast<EndpointValueKind>(number), wanted));
    }
    TransactionJournal copy = journal;
    copy.mutations.insert(copy.mutations.end(), result.mutations.begin(), result.mutations.end());
    journalFile = copy;
    return result;
}

std::optional<EndpointInspection> ScriptedPlatform::captureEndpointSnapshot(const std::string&) {
    // The result can only be present or absent, so whatever status is scripted here reaches the
    // caller as a missing snapshot.
    if (enter("captureEndpointSnapshot")) return std::nullopt;
    return inspect();
}

JournaledApplyResult ScriptedPlatform::applyProcessingModes(const EndpointCandidate&, const EndpointMutation& mutation,
                                                            TransactionJournal& journal) {
    if (auto failure = enter("applyProcessingModes")) return {*failure, std::nullopt};
    // Relies on the order of EndpointValueKind, where the mode list of a slot comes nine places
    // after the slot itself.
    const auto kind = static_cast<EndpointValueKind>(mutation.slot + 9);
    const RegistryValueSnapshot wanted = slotValue({kDefaultMode}, true);
    auto found = machine.values.find(kind);
    // A list that is already right gives Ok without a record, so a later undo does not touch it.
    if (found != machine.values.end() && found->second == wanted) return {PlatformStatus::Ok, std::nullopt};
    EndpointMutationRecovery record = change(kind, wanted);
    TransactionJournal copy = journal;
    copy.mutations.push_back(record);
    journalFile = copy;
    return {PlatformStatus::Ok, record};
}

// A missing value, or one that needs no enabling, is left alone and gives no record. Otherwise
// zero is written and journaled like a slot change.
SystemEffectsResult ScriptedPlatform::ensureSystemEffectsEnabled(const EndpointInspection&,
                                                                 TransactionJournal& journal) {
    if (auto failure = enter("ensureSystemEffectsEnabled")) return {*failure, std::nullopt};
    auto found = machine.values.find(EndpointValueKind::DisableSysFx);
    if (found == machine.values.end() || !systemEffectsNeedEnabling(found->second)) {
        return {PlatformStatus::Ok, std::nullopt};
    }
    EndpointMutationRecovery record = change(EndpointValueKind::DisableSysFx, dwordRegistryValue(0));
    TransactionJournal copy = journal;
    copy.mutations.push_back(record);
    journalFile = copy;
    return {PlatformStatus::Ok, record};
}

// Replaces the saved journal as a whole, so a record missing from the one passed in is lost from
// the saved copy.
PlatformStatus ScriptedPlatform::updateTransaction(TransactionJournal& journal) {
    if (auto failure = enter("updateTransaction")) return *failure;
    journalFile = journal;
    return PlatformStatus::Ok;
}

PlatformStatus ScriptedPlatform::suspendRuntimeForProof(const EndpointInspection&) {
    if (auto failure = enter("suspendRuntimeForProof")) return *failure;
    suspended = true;
    return PlatformStatus::Ok;
}

// Has no status to return, so a failure scripted for it has no effect.
void ScriptedPlatform::resumeRuntime() {
    enter("resumeRuntime");
    suspended = false;
}

VerificationAttempt ScriptedPlatform::beginVerificationSession(const AutoConfigureRequest&,
                                                               const EndpointCandidate&, std::uint64_t attemptStamp) {
    if (auto failure = enter("beginVerificationSession")) return {*failure, {}};
    sessionOpen = true;
    VerificationAttempt attempt{PlatformStatus::Ok, {}};
    // Handed back unchanged, so a test can match the expectation to the attempt it belongs to.
    attempt.expectation.attemptStamp = attemptStamp;
    return attempt;
}

// A failure scripted for this start comes first, then the next queued result, then a normal
// restart. Only the normal restart brings a new engine process.
ActivationResult ScriptedPlatform::activateEndpoint(const std::string&, const Cancellation&, bool fullRestart) {
    enter("activateEndpoint");
    fullRestarts.push_back(fullRestart);
    // Taken from the saved journal, since that is what a recovery would find if the run stopped
    // here. Starts without a journal add no phase, so this list can be shorter than fullRestarts.
    if (journalFile) phasesAtRestart.push_back(journalFile->phase);
    const int n = counts_["activateEndpoint"];
    if (auto failure = activationFailures_.find(n); failure != activationFailures_.end()) {
        return {false, failure->second, {}, 0};
    }
    if (!activations.empty()) {
        ActivationResult result = activations.front();
        activations.pop_front();
        return result;
    }
    // The running engine is listed, the services stop, a new engine process starts.
    ActivationResult result{true, ActivationFailure::Ok, {true, {{enginePid_, engineStart_}}}, engineStart_ + 50};
    // Moved on only after the result has listed the old engine. If that one started at 100, the
    // result carries 150 and the new engine starts at 200, so the two lie on either side of it.
    ++enginePid_;
    engineStart_ += 100;
    return result;
}

// Uses the next queued proof or a success. A proof without a process id, failed or not, gets the
// id and start time of the current engine, always as a pair so that they describe one process.
CandidateProofResult ScriptedPlatform::proveCandidate(const std::string&, const VerificationExpectation&,
                                                      const std::vector<ExcludedProcess>&, std::uint64_t,
                                                      const Cancellation&) {
    enter("proveCandidate");
    if (journalFile) phasesAtProof.push_back(journalFile->phase);
    CandidateProofResult proof;
    if (!proofs.empty()) {
        proof = proofs.front();
        proofs.pop_front();
    } else {
        proof.proof.proved = true;
        proof.proof.verificationCode = 0;
        proof.proof.record.state = 4;
        proof.initializationMilliseconds = proof.proof.initializationMilliseconds = 7;
        proof.proofMilliseconds = proof.proof.proofMilliseconds = 11;
    }
    // Unless the script names a process, the engine started by the last restart answers.
    if (proof.proof.record.processId == 0) {
        proof.proof.record.processId = enginePid_;
        proof.proof.record.processCreationTime = engineStart_;
    }
    return proof;
}

PlatformStatus ScriptedPlatform::commitPlacementPlan(const EndpointInspection&, const EndpointCandidate&,
                                                     TransactionJournal&) {
    if (auto failure = enter("commitPlacementPlan")) return *failure;
    return PlatformStatus::Ok;
}

// Undoes the records of the journal passed in, not those of the saved one, and leaves the saved
// journal in place until retireTransaction drops it.
RestoreAttemptResult ScriptedPlatform::restoreJournaled(TransactionJournal& journal) {
    if (auto failure = enter("restoreJournaled")) return {*failure, false};
    return undo(journal);
}

PlatformStatus ScriptedPlatform::retireTransaction(TransactionJournal&) {
    // A failure returns before the reset, so the saved journal stays and a test can see it.
    if (auto failure = enter("retireTransaction")) return *failure;
    journalFile.reset();
    return PlatformStatus::Ok;
}

void ScriptedPlatform::endVerificationSession() {
    // Adds to calls directly instead of through enter, so it cannot be made to fail, yet count
    // still finds it.
    calls.push_back("endVerificationSession");
    sessionOpen = false;
}

std::uint64_t ScriptedPlatform::monotonicMilliseconds() {
    // Each reading moves the clock on by 5, so measured times are the same in every run and a wait
    // for a deadline ends without real waiting.
    clock_ += 5;
    return clock_;
}

}  // namespace zemb::test
