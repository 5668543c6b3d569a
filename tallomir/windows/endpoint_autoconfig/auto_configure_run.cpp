/*
 * Tries an endpoint's placement candidates one by one as a journaled transaction and keeps the
 * first whose proof passes. Preparation recovers an interrupted run, opens the journal, clears
 * attached effects and suspends the runtime; each candidate is then written, the audio engine
 * restarted and the proof read. A proved candidate is committed, a failed one is rolled back, and
 * the proof rules decide whether the next may be tried. The result, the journal and two flags are
 * shared by reference between the run and its wrapper, which restores after any outcome but
 * Verified. Changes are recorded in the journal as they are made, and its phase is written before
 * each restart and probe.
 */
#include "tallomir/windows/endpoint_autoconfig/auto_configure_run.hpp"

#include "tallomir/windows/endpoint_autoconfig/candidate_ladder.hpp"
#include "tallomir/windows/endpoint_autoconfig/journal_steps.hpp"
#include "tallomir/windows/endpoint_autoconfig/mutation_plan.hpp"

#include <algorithm>

// Sections: proof rules · the run (preparation, one attempt, rollback) · the wrapper.

namespace tallomir::windows {

// ---- Proof rules ---------------------------------------------------------------------------

namespace {

// Codes 8 and 12 can lead to a second, full restart. Both also lie in the range 7 to 12 that
// proofAllowsFallback refuses, and 12 ends the run as restart-required.
constexpr std::uint32_t kCodeOtherCandidate = 8;
constexpr std::uint32_t kCodeOtherModuleToken = 12;
// Matches the entry "processing" at index 4 of the proof phase names.
constexpr std::uint32_t kPhaseProcessing = 4;

// Gives 0 if the clock reads earlier than `start`; the unsigned subtraction would otherwise wrap
// to a huge duration.
std::uint64_t elapsedSince(IEndpointAutoConfigurePlatform& platform, std::uint64_t start) {
    const std::uint64_t now = platform.monotonicMilliseconds();
    return now >= start ? now - start : 0;
}

}  // namespace

// All three conditions must hold: the plan is still in place, the process that answered is new,
// and the code is 8 or 12. An old process or a plan that was overwritten gives false whatever the
// code.
bool needsFullActivation(const CandidateProofResult& proof, bool planIsStillApplied, bool freshProcess) {
    const std::uint32_t code = proof.proof.verificationCode;
    return planIsStillApplied && freshProcess && (code == kCodeOtherCandidate || code == kCodeOtherModuleToken);
}

// Decides whether settleFailedProof may go on to the next candidate. For NotProved the code
// decides: 16 allows it, 9 and 27 don't. Kinds without a case, Cancelled among them, stop the
// ladder.
bool proofAllowsFallback(const CandidateProofResult& proof) {
    switch (proof.proof.kind) {
    case ProofFailureKind::UnsupportedFormat:
    case ProofFailureKind::DeviceInvalidated:
    case ProofFailureKind::InitializationFailed: return true;
    case ProofFailureKind::NotProved: {
        const std::uint32_t code = proof.proof.verificationCode;
        return !((code >= 7 && code <= 12) || code == 27);
    }
    default: return false;
    }
}

// A process counts as fresh when it is known, wasn't running before the stop and was created no
// earlier than the moment the services were seen stopped.
bool proofProcessIsFresh(const CandidateProofResult& proof, const ActivationResult& activation) {
    const AudioProcess process{proof.proof.record.processId, proof.proof.record.processCreationTime};
    // A zero id or creation time identifies no process, so it can't count as fresh.
    if (process.processId == 0 || process.creationTime == 0) return false;
    const auto& before = activation.processesBeforeStop.processes;
    // The comparison covers id and creation time together, so a new process that got a reused id
    // isn't taken for the old one.
    if (std::find(before.begin(), before.end(), process) != before.end()) return false;
    return process.creationTime >= activation.servicesStoppedAt;
}

// ---- The run -------------------------------------------------------------------------------

namespace {

// Holds one run, used for a single call of run(). Mind the two return conventions: prepare(),
// createEffectKey() and activate() return false when the run has ended, while tryCandidate() and
// the steps that return through the finish methods give true for that.
class AutoConfigureRun {
public:
    // Keeps references, so the arguments must outlive the object. The wrapper reads the result,
    // journal and flags afterwards, however far the run got.
    AutoConfigureRun(AutoConfigureResult& result, IEndpointAutoConfigurePlatform& platform,
                     const AutoConfigureRequest& request, TransactionJournal& journal, bool& graphRestarted,
                     bool& effectKeyCreated)
        : result_(result), platform_(platform), request_(request), journal_(journal),
          graphRestarted_(graphRestarted), effectKeyCreated_(effectKeyCreated) {}

    void run() {
        // Suspending the runtime is the last step of prepare(), so this early return needs no
        // resumeRuntime().
        if (!prepare()) return;
        // The ladder is built once from the cleaned baseline. Later refreshes of working_ change
        // what the plans start from, not the list or its order.
        const EndpointClassification ladder = classifyEndpointWithPlacement(working_, request_.remembered);
        candidates_ = &ladder.candidates;
        bool ended = false;
        // index_ is a member because progress events and the last-candidate test in
        // settleFailedProof need the current place.
        for (index_ = 0; index_ < ladder.candidates.size() && !ended; ++index_) {
            ended = tryCandidate(ladder.candidates[index_]);
        }
        // Reached when the ladder is empty or its last candidate had no valid plan. A last
        // candidate whose proof failed has already ended the run in settleFailedProof.
        if (!ended) endRun(AutoConfigureOutcome::FailedRestored, "no-candidate-verified");
        // The ladder is local to this method, so the pointer is dropped before it dangles.
        candidates_ = nullptr;
        platform_.resumeRuntime();
    }

private:
    // Ends the run before the ladder with its outcome and summary, and tells the caller.
    bool endRun(AutoConfigureOutcome outcome, std::string summary) {
        result_.outcome = outcome;
        result_.summary = std::move(summary);
        // Must follow the assignments: the event takes its failureCode from the stored summary.
        reportRunFailure();
        return false;
    }

    // Unlike endRun, sends no progress event.
    void end(AutoConfigureOutcome outcome, std::string summary) {
        result_.outcome = outcome;
        result_.summary = std::move(summary);
    }

    // The sink is called directly, so the transaction waits until it returns.
    void send(const AutoConfigureProgress& event) {
        if (!request_.progress) return;
        try {
            request_.progress(event);
        } catch (...) {
            // A progress sink that fails must not change the machine transaction.
        }
    }

    // Describes the run rather than a candidate, so the candidate fields stay empty and index and
    // total stay 0.
    void reportRunFailure() {
        AutoConfigureProgress event;
        event.kind = AttemptEventKind::Failed;
        event.failureCode = result_.summary;
        send(event);
    }

    // Needs candidates_ set and index_ on the current candidate, so call it from within the ladder
    // loop only.
    void reportAttemptProgress(AttemptEventKind kind, const std::string& failureCode) {
        const EndpointCandidate& candidate = (*candidates_)[index_];
        AutoConfigureProgress event;
        event.kind = kind;
        event.candidateId = candidate.id;
        event.stage = std::string(candidateStageText(candidate));
        event.storage = std::string(storageKindName(candidate.composite));
        event.failureCode = failureCode;
        // Counts from 1: the first of three candidates is reported as 1 of 3.
        event.index = static_cast<std::uint32_t>(index_ + 1);
        event.total = static_cast<std::uint32_t>(candidates_->size());
        send(event);
    }

    // Polled here before the run and before each candidate. Activation and proof get the callable
    // itself, so they can be cancelled while they wait.
    bool cancelled() const { return request_.cancellation && request_.cancellation(); }

    // A fresh inspection of the endpoint into `working_`; false when none came back.
    bool refreshWorking() {
        // working_ is replaced only on success; after a failure it still holds the previous
        // inspection.
        auto fresh = platform_.captureEndpointSnapshot(working_.endpointId);
        if (!fresh) return false;
        working_ = std::move(*fresh);
        return true;
    }

    // Adds at the end, so the records stay in the order in which they came in.
    void appendRecords(const std::vector<EndpointMutationRecovery>& records) {
        journal_.mutations.insert(journal_.mutations.end(), records.begin(), records.end());
    }

    // ---- Preparation -----------------------------------------------------------------------

    bool prepare() {
        const EndpointInspection& inspection = request_.inspection;
        // Set before the first check, so even a rejected request reports its endpoint.
        result_.endpointId = inspection.endpointId;
        if (cancelled()) return endRun(AutoConfigureOutcome::Cancelled, "cancelled-before-start");
        if (inspection.endpointId.empty() || inspection.fxPropertiesKeyPath.empty() || request_.generation == 0) {
            return endRun(AutoConfigureOutcome::RecoveryRequired, "invalid-request");
        }

        // Leftovers of an interrupted run are dealt with before this run opens its own journal.
        // Otherwise their changes would be taken for the baseline.
        const RestoreAttemptResult recovered = platform_.recoverInterruptedTransaction(inspection.endpointId);
        if (recovered.status != PlatformStatus::Ok) {
            return endRun(outcomeForStatus(recovered.status), std::string(platformStatusName(recovered.status)));
        }
        working_ = inspection;
        // A verified recovery changed the endpoint after the request's inspection was taken, so
        // the baseline must be read again.
        if (recovered.verified && !refreshWorking()) {
            return endRun(AutoConfigureOutcome::RecoveryRequired, "recovered-baseline-refresh-failed");
        }

        journal_.endpointId = inspection.endpointId;
        journal_.endpointFxPath = inspection.fxPropertiesKeyPath;
        journal_.generation = request_.generation;
        journal_.phase = TransactionJournalPhase::BaselineCaptured;
        // The journal has to exist before the first change of this run; from here on there is a
        // transaction to recover.
        if (const PlatformStatus status = platform_.beginTransaction(journal_); status != PlatformStatus::Ok) {
            return endRun(outcomeForStatus(status), std::string(platformStatusName(status)));
        }

        if (!working_.hasEffectProperties && !createEffectKey()) return false;

        const EffectClearResult cleared = platform_.clearAttachedEffects(working_, journal_);
        // Appended before the status is checked: a clearing that failed halfway may still have
        // changed something, and the wrapper restores from these records.
        appendRecords(cleared.mutations);
        if (cleared.status != PlatformStatus::Ok) {
            return endRun(outcomeForStatus(cleared.status), "stale-stage-cleanup-failed");
        }
        // If nothing was cleared, the journal and baseline are still right. Otherwise the records
        // are saved first, and then working_ is read again, so candidates are planned against the
        // cleaned endpoint.
        if (!cleared.mutations.empty()) {
            journal_.phase = TransactionJournalPhase::CandidateApplied;
            if (platform_.updateTransaction(journal_) != PlatformStatus::Ok) {
                return endRun(AutoConfigureOutcome::RecoveryRequired, "cleanup-journal-update-failed");
            }
            if (!refreshWorking()) return endRun(AutoConfigureOutcome::FailedRestored, "baseline-refresh-failed");
        }

        if (const PlatformStatus status = platform_.suspendRuntimeForProof(working_); status != PlatformStatus::Ok) {
            return endRun(outcomeForStatus(status), "runtime-control-file-unavailable");
        }
        return true;
    }

    // Maps the statuses itself instead of using outcomeForStatus: AccessDenied gives
    // FailedRestored here, where that function would give RecoveryRequired.
    bool createEffectKey() {
        switch (platform_.ensureEffectKey(working_, journal_)) {
        case PlatformStatus::Ok: break;
        case PlatformStatus::Incompatible:
            return endRun(AutoConfigureOutcome::FailedRestored, "endpoint-effect-key-unexpected-security");
        case PlatformStatus::ConcurrentChange:
            return endRun(AutoConfigureOutcome::ConcurrentChange, "endpoint-effect-key-appeared");
        case PlatformStatus::AccessDenied:
            return endRun(AutoConfigureOutcome::FailedRestored, "endpoint-effect-key-create-denied");
        default: return endRun(AutoConfigureOutcome::FailedRestored, "endpoint-effect-key-create-failed");
        }
        // Tells the wrapper that this run made the key, which it needs to choose the final
        // summary.
        effectKeyCreated_ = true;
        // A successful create isn't enough: the new inspection must also show the effect
        // properties before the run goes on.
        if (!refreshWorking() || !working_.hasEffectProperties) {
            return endRun(AutoConfigureOutcome::FailedRestored, "created-effect-key-unreadable");
        }
        return true;
    }

    // ---- One attempt -----------------------------------------------------------------------

    // Appends the attempt and ends the run.
    bool finish(AutoConfigureAttempt& attempt, AutoConfigureOutcome outcome, std::string summary) {
        // Stores a copy, so every field of the attempt must be final by now; later changes to
        // `attempt` don't reach the result.
        result_.attempts.push_back(attempt);
        end(outcome, std::move(summary));
        return true;
    }

    // Appends the attempt and ends the run, keeping the outcome a failed rollback left.
    bool finishKeepingOutcome(AutoConfigureAttempt& attempt, std::string summary) {
        result_.attempts.push_back(attempt);
        // result_.outcome is left alone because rollBackAttempt received it by reference and may
        // have set it.
        result_.summary = std::move(summary);
        return true;
    }

    // Rolls the attempt back; on success ends with (outcome, summary), else with `failedSummary`.
    bool finishAfterRollback(AutoConfigureAttempt& attempt, AutoConfigureOutcome outcome, std::string summary,
                             std::string failedSummary) {
        // The given outcome applies only if the rollback worked; a failed one takes the other
        // summary and keeps its own outcome.
        if (rollBack(attempt)) return finish(attempt, outcome, std::move(summary));
        return finishKeepingOutcome(attempt, std::move(failedSummary));
    }

    // A journal write failed between steps: roll back whatever it gives, end recovery-required.
    bool finishJournalFailure(AutoConfigureAttempt& attempt, const std::string& code) {
        // Set before the rollback, because the Restoring event carries this code.
        attempt.failureCode = code;
        // The return value doesn't matter here: whether or not the restore worked, a journal that
        // couldn't be written makes the run end recovery-required.
        rollBack(attempt);
        return finish(attempt, AutoConfigureOutcome::RecoveryRequired, code);
    }

    bool rollBack(AutoConfigureAttempt& attempt) {
        reportAttemptProgress(AttemptEventKind::Restoring, attempt.failureCode);
        return rollBackAttempt(platform_, journal_, attempt, result_.outcome);
    }

    // The phase changes in memory even if the write fails, so journal_ can then be ahead of what
    // is stored.
    bool persistPhase(TransactionJournalPhase phase) {
        journal_.phase = phase;
        return platform_.updateTransaction(journal_) == PlatformStatus::Ok;
    }

    // True when the run ends with this candidate.
    bool tryCandidate(const EndpointCandidate& candidate) {
        AutoConfigureAttempt attempt;
        attempt.candidateId = candidate.id;
        attempt.stage = std::string(candidateStageText(candidate));
        attempt.storage = std::string(storageKindName(candidate.composite));
        attempt.selectionReason = candidate.selectionReason;
        // False only when the candidate isn't composite, has no child class and the endpoint
        // effect has vendor classes. One vendor class with neither of the other two, for example,
        // gives false.
        attempt.vendorPreserved =
            candidate.composite || !candidate.childClassId.empty() || candidate.vendorClassIds.empty();

        // Nothing of this candidate has been written yet, so there is no rollback. finish() sends
        // no event, so the failure is reported separately.
        if (cancelled()) {
            attempt.failureCode = "cancelled";
            finish(attempt, AutoConfigureOutcome::Cancelled, "cancelled");
            reportRunFailure();
            return true;
        }
        reportAttemptProgress(AttemptEventKind::Testing, "");

        const SystemEffectsResult effects = platform_.ensureSystemEffectsEnabled(working_, journal_);
        if (effects.status != PlatformStatus::Ok) {
            attempt.failureCode = std::string(platformStatusName(effects.status));
            return finish(attempt, outcomeForStatus(effects.status), "system-effects-enable-failed");
        }
        // A recovery record means that the setting was changed. It goes into the journal at once,
        // before the plan adds changes of its own.
        if (effects.recovery) {
            attempt.systemEffectsChanged = true;
            journal_.mutations.push_back(*effects.recovery);
            if (!persistPhase(TransactionJournalPhase::CandidateApplied)) {
                return finishJournalFailure(attempt, "journal-failed-after-system-effects");
            }
        }

        // Planned from working_, the state before this candidate's own writes.
        const EndpointMutationPlan plan = planCandidateMutation(working_, candidate, request_.classIds);
        if (!plan.valid || plan.mutations.empty()) {
            attempt.failureCode = "invalid-mutation-plan";
            // Nothing of the plan was written, so the ladder moves on without a rollback. A record
            // of the system-effects change stays in the journal.
            result_.attempts.push_back(attempt);
            return false;
        }

        // Opened before the first slot is written; its expectation is what both the first and a
        // second proof are checked against.
        const VerificationAttempt session =
            platform_.beginVerificationSession(request_, candidate, request_.generation);
        if (session.status != PlatformStatus::Ok) {
            attempt.failureCode = std::string(platformStatusName(session.status));
            return finish(attempt, outcomeForStatus(session.status), "verification-session-failed");
        }

        if (applyCandidate(candidate, plan, attempt)) return true;

        // Writes the same phase again to save the records that applyCandidate added to the journal
        // in memory.
        if (!persistPhase(journal_.phase)) {
            attempt.failureCode = "journal-failed-after-apply";
            return finishAfterRollback(attempt, AutoConfigureOutcome::RecoveryRequired, "journal-failed-after-apply",
                                       "recovery-required");
        }
        return proveAndSettle(candidate, plan, session.expectation, attempt);
    }

    // Writes the plan's slots and processing modes; true when the run ended.
    bool applyCandidate(const EndpointCandidate& candidate, const EndpointMutationPlan& plan,
                        AutoConfigureAttempt& attempt) {
        // Writes all slots first and the processing modes in a second pass. The first failure
        // stops the work and ends the run, so later mutations aren't tried.
        for (const EndpointMutation& mutation : plan.mutations) {
            const JournaledApplyResult applied = platform_.applyJournaled(candidate, mutation, journal_);
            // Looked at before the status: a write that reports failure but hands back a record
            // must still be undone.
            if (applied.recovery) {
                journal_.mutations.push_back(*applied.recovery);
                journal_.phase = TransactionJournalPhase::CandidateApplied;
                attempt.registryApplied = true;
            }
            if (applied.status == PlatformStatus::Ok && applied.recovery) continue;
            attempt.failureCode = std::string(platformStatusName(applied.status));
            // Without any record for this plan there is no slot to put back, so closing the
            // session is enough.
            if (!attempt.registryApplied) {
                platform_.endVerificationSession();
                return finish(attempt, outcomeForStatus(applied.status), "registry-apply-failed");
            }
            return finishAfterRollback(attempt, outcomeForStatus(applied.status), "registry-apply-failed",
                                       "apply-and-restore-failed");
        }
        for (const EndpointMutation& mutation : plan.mutations) {
            const JournaledApplyResult modes = platform_.applyProcessingModes(candidate, mutation, journal_);
            // Unlike for a slot, Ok without a record is accepted here. A failure does need the
            // rollback, since all slots are written by now.
            if (modes.recovery) journal_.mutations.push_back(*modes.recovery);
            if (modes.status == PlatformStatus::Ok) continue;
            attempt.failureCode = std::string(platformStatusName(modes.status));
            return finishAfterRollback(attempt, outcomeForStatus(modes.status), "processing-mode-write-failed",
                                       "mode-and-restore-failed");
        }
        return false;
    }

    // Restarts the engine; false (after ending the run) when the restart failed.
    bool activate(bool full, AutoConfigureAttempt& attempt, ActivationResult& activation) {
        const std::uint64_t started = platform_.monotonicMilliseconds();
        // Set before the call, so that a failed restart counts too. A full restart follows a plain
        // one for the same candidate, so the flag is already set then.
        if (!full) graphRestarted_ = true;
        activation = platform_.activateEndpoint(working_.endpointId, request_.cancellation, full);
        // Adds up, because one attempt may restart twice: 4000 ms and then 6000 ms are reported as
        // 10000.
        attempt.activationDurationMilliseconds += elapsedSince(platform_, started);
        if (activation.succeeded) return true;
        attempt.failureCode = std::string(activationFailureName(static_cast<std::uint8_t>(activation.failure)));
        // A cancelled wait keeps its meaning; every other restart failure asks for recovery, even
        // after a successful rollback.
        const AutoConfigureOutcome outcome = activation.failure == ActivationFailure::Cancelled
                                                 ? AutoConfigureOutcome::Cancelled
                                                 : AutoConfigureOutcome::RecoveryRequired;
        finishAfterRollback(attempt, outcome, full ? "full-activation-failed" : "activation-failed",
                            full ? "full-activation-and-restore-failed" : "activation-and-restore-failed");
        return false;
    }

    // Pass the latest activation: its process list and stop time tell the engine's new process
    // from an old one.
    CandidateProofResult prove(const VerificationExpectation& expectation, const ActivationResult& activation) {
        return platform_.proveCandidate(working_.endpointId, expectation, activation.processesBeforeStop.processes,
                                        activation.servicesStoppedAt, request_.cancellation);
    }

    bool proveAndSettle(const EndpointCandidate& candidate, const EndpointMutationPlan& plan,
                        const VerificationExpectation& expectation, AutoConfigureAttempt& attempt) {
        // Stored before the restart, so an interruption during it leaves a journal that names this
        // step.
        if (!persistPhase(TransactionJournalPhase::GraphReloading)) {
            return finishJournalFailure(attempt, "journal-failed-before-activation");
        }
        ActivationResult activation;
        if (!activate(false, attempt, activation)) return true;
        attempt.serviceReloaded = true;
        attempt.endpointOpened = true;
        if (!persistPhase(TransactionJournalPhase::Probing)) {
            return finishJournalFailure(attempt, "journal-failed-before-probe");
        }

        CandidateProofResult proof = prove(expectation, activation);
        std::uint64_t initializationMs = proof.initializationMilliseconds;
        std::uint64_t proofMs = proof.proofMilliseconds;
        // Judged against the first restart; a second one overwrites `activation`.
        const bool fresh = proofProcessIsFresh(proof, activation);
        const std::uint32_t code = proof.proof.verificationCode;
        // Reads the endpoint again only when the code and process make a full restart possible at
        // all.
        if (!proof.proof.proved && fresh && (code == kCodeOtherCandidate || code == kCodeOtherModuleToken)) {
            const auto inspection = platform_.captureEndpointSnapshot(working_.endpointId);
            // Compares with a new inspection, not working_, which predates the writes. If no
            // inspection came back, the plan counts as no longer applied.
            const bool stillApplied = inspection && planStillApplied(*inspection, plan);
            if (needsFullActivation(proof, stillApplied, fresh)) {
                if (!persistPhase(TransactionJournalPhase::GraphReloading)) {
                    return finishJournalFailure(attempt, "journal-failed-before-full-activation");
                }
                if (!activate(true, attempt, activation)) return true;
                if (!persistPhase(TransactionJournalPhase::Probing)) {
                    return finishJournalFailure(attempt, "journal-failed-before-full-probe");
                }
                // Replaces the first proof, while the durations add up: 300 ms and 200 ms give
                // 500. There is no third try; whatever this proof says settles the candidate.
                proof = prove(expectation, activation);
                initializationMs += proof.initializationMilliseconds;
                proofMs += proof.proofMilliseconds;
            }
        }

        const VerificationRecord& record = proof.proof.record;
        attempt.proofPhase = std::string(proofPhaseName(record.state));
        attempt.proofFailureCode = record.failureCode;
        attempt.initializationDurationMilliseconds = initializationMs;
        attempt.proofDurationMilliseconds = proofMs;
        attempt.initializationVerified = proof.proof.proved;
        // Stricter than initializationVerified. A proof that passed in state 2 sets that flag but
        // not this one, and the candidate is still committed.
        attempt.processVerified = proof.proof.proved && record.state == kPhaseProcessing;

        if (proof.proof.proved) return commit(candidate, attempt);
        return settleFailedProof(proof, attempt);
    }

    bool commit(const EndpointCandidate& candidate, AutoConfigureAttempt& attempt) {
        // The durable plan comes first, while the journal can still undo the candidate. Only then
        // is the transaction marked committed and retired.
        if (platform_.commitPlacementPlan(working_, candidate, journal_) != PlatformStatus::Ok) {
            attempt.failureCode = "durable-plan-commit-failed";
            return finishAfterRollback(attempt, AutoConfigureOutcome::RecoveryRequired, "durable-plan-commit-failed",
                                       "plan-and-restore-failed");
        }
        platform_.endVerificationSession();
        // A journal that cannot say "committed" is not retired: its recovery must restore.
        if (!persistPhase(TransactionJournalPhase::Committed) ||
            platform_.retireTransaction(journal_) != PlatformStatus::Ok) {
            attempt.failureCode = "commit-cleanup-required";
            // The candidate is named although the run ends recovery-required; committedSlot stays
            // empty. As the outcome isn't Verified, the wrapper goes on to restoreAfterFailure.
            result_.committedCandidateId = candidate.id;
            return finish(attempt, AutoConfigureOutcome::RecoveryRequired, "verified-but-commit-cleanup-required");
        }
        result_.committedCandidateId = candidate.id;
        result_.committedSlot = candidate.slot;
        finish(attempt, AutoConfigureOutcome::Verified, "initialization-verified");
        reportAttemptProgress(AttemptEventKind::Verified, "");
        return true;
    }

    bool settleFailedProof(const CandidateProofResult& proof, AutoConfigureAttempt& attempt) {
        // Worked out before the rollback, whose Restoring event already reports it.
        attempt.failureCode = proofFailureName(static_cast<std::uint8_t>(proof.proof.kind), proof.proof.verificationCode,
                                               proof.proof.record.state);
        if (!rollBack(attempt)) return finishKeepingOutcome(attempt, "probe-and-restore-failed");
        result_.attempts.push_back(attempt);
        // Tested ahead of the fallback rule, which also refuses code 12 and would end the run as
        // failed-restored instead of restart-required.
        if (proof.proof.verificationCode == kCodeOtherModuleToken) {
            end(AutoConfigureOutcome::RestartRequired, "stale-loaded-component");
            return true;
        }
        if (proof.proof.kind == ProofFailureKind::Cancelled) {
            end(AutoConfigureOutcome::Cancelled, "cancelled");
            return true;
        }
        // On the last of three candidates index_ is 2, and 2 + 1 equals the size, so the run ends
        // here even if the failure would allow another try.
        if (!proofAllowsFallback(proof) || index_ + 1 == candidates_->size()) {
            end(AutoConfigureOutcome::FailedRestored, "placement-proof-failed-restored");
            return true;
        }

        // Clearing needs the state the rollback left, so working_ is read before it, and again
        // after it for the next candidate's plan.
        if (!refreshWorking()) {
            end(AutoConfigureOutcome::RecoveryRequired, "fallback-baseline-refresh-failed");
            return true;
        }
        const EffectClearResult cleared = platform_.clearAttachedEffects(working_, journal_);
        appendRecords(cleared.mutations);
        if (cleared.status != PlatformStatus::Ok) {
            end(outcomeForStatus(cleared.status), "fallback-cleanup-failed");
            return true;
        }
        // Written even if nothing was cleared, unlike in prepare(): the phase has to leave the
        // failed candidate's probing behind.
        if (!persistPhase(TransactionJournalPhase::CandidateApplied)) {
            end(AutoConfigureOutcome::RecoveryRequired, "fallback-cleanup-journal-failed");
            return true;
        }
        if (!refreshWorking()) {
            end(AutoConfigureOutcome::RecoveryRequired, "fallback-clean-baseline-refresh-failed");
            return true;
        }
        return false;
    }

    AutoConfigureResult& result_;
    IEndpointAutoConfigurePlatform& platform_;
    const AutoConfigureRequest& request_;
    TransactionJournal& journal_;
    bool& graphRestarted_;
    bool& effectKeyCreated_;
    // The baseline for clearing, planning and committing. It starts as the request's inspection
    // and isn't refreshed while a candidate is being applied and proved.
    EndpointInspection working_;
    // Points into the ladder held by run(); null outside the loop.
    const std::vector<EndpointCandidate>* candidates_ = nullptr;
    std::size_t index_ = 0;
};

}  // namespace

// Runs the attempts without the final restore. What was reached comes back through the reference
// parameters, also when the run ended early.
void runAutoConfigureAttempts(AutoConfigureResult& result, IEndpointAutoConfigurePlatform& platform,
                              const AutoConfigureRequest& request, TransactionJournal& journal, bool& graphRestarted,
                              bool& effectKeyCreated) {
    AutoConfigureRun(result, platform, request, journal, graphRestarted, effectKeyCreated).run();
}

// ---- The wrapper ---------------------------------------------------------------------------

AutoConfigureResult runAutoConfigureTransaction(IEndpointAutoConfigurePlatform& platform,
                                                const AutoConfigureRequest& request) {
    AutoConfigureResult result;
    TransactionJournal journal;
    journal.schemaVersion = 2;
    bool graphRestarted = false;
    bool effectKeyCreated = false;

    runAutoConfigureAttempts(result, platform, request, journal, graphRestarted, effectKeyCreated);
    // Covers cancelled and rejected requests too, so the journal passed on may hold no records or
    // may not have been begun.
    if (result.outcome != AutoConfigureOutcome::Verified) {
        restoreAfterFailure(platform, journal, result.outcome, result.summary, graphRestarted);
    }

    // The engine restarted for every candidate but never even initialized the object.
    const bool neverInitialized =
        !result.attempts.empty() && std::all_of(result.attempts.begin(), result.attempts.end(), [](const auto& a) {
            // proofPhase is filled in after a proof, so the reload flag and the phase together
            // pick out attempts that got that far.
            return a.serviceReloaded && a.proofPhase == "empty";
        });
    // Replaces the summary only if this run created the effect key and ended with one of these two
    // general texts; more specific summaries stay. The outcome remains FailedRestored.
    if (effectKeyCreated && result.outcome == AutoConfigureOutcome::FailedRestored && neverInitialized &&
        (result.summary == "placement-proof-failed-restored" || result.summary == "no-candidate-verified")) {
        result.summary = "endpoint-loads-no-effects";
    }
    return result;
}

}  // namespace tallomir::windows
