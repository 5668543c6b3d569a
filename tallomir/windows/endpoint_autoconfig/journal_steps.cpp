/*
 * Returns an endpoint to its journaled baseline, either between two candidates or at the end of a
 * failed run. Both paths end the verification session, and where there is something to undo they
 * mark the journal Restoring, restore from it and drop the change records only once the restore is
 * verified. The caller's journal is edited in place, so its phase and records show how far the way
 * back got.
 */
#include "tallomir/windows/endpoint_autoconfig/journal_steps.hpp"

namespace tallomir::windows {

void forgetRestoredChanges(TransactionJournal& journal) {
    journal.mutations.clear();
    journal.planRecovery.reset();
    journal.createdKeyRecord.reset();
    // Schema 3 is only valid with a created key or its record; the store refuses it otherwise.
    if (!journal.createdKey && journal.schemaVersion == 3) journal.schemaVersion = 2;
}

bool rollBackAttempt(IEndpointAutoConfigurePlatform& platform, TransactionJournal& journal,
                     AutoConfigureAttempt& attempt, AutoConfigureOutcome& outcome) {
    const std::uint64_t started = platform.monotonicMilliseconds();
    const auto stopClock = [&] {
        // A reading earlier than the start counts as 0; the unsigned subtraction would otherwise
        // wrap, so 500 followed by 480 would give a huge duration.
        const std::uint64_t now = platform.monotonicMilliseconds();
        attempt.rollbackDurationMilliseconds = now >= started ? now - started : 0;
    };

    platform.endVerificationSession();
    journal.phase = TransactionJournalPhase::Restoring;
    // Nothing is restored unless this phase is stored first; the journal keeps its change records.
    if (platform.updateTransaction(journal) != PlatformStatus::Ok) {
        attempt.failureCode = "journal-failed-before-restore";
        outcome = AutoConfigureOutcome::RecoveryRequired;
        stopClock();
        return false;
    }
    const RestoreAttemptResult restored = platform.restoreJournaled(journal);
    attempt.rollbackVerified = restored.verified;
    // An Ok status is not enough, the baseline must also be verified. On failure the records stay
    // in the journal, so what still has to be undone is not lost.
    if (restored.status != PlatformStatus::Ok || !restored.verified) {
        attempt.failureCode = std::string(platformStatusName(restored.status));
        outcome = outcomeForStatus(restored.status);
        stopClock();
        return false;
    }
    forgetRestoredChanges(journal);
    journal.phase = TransactionJournalPhase::BaselineCaptured;
    if (platform.updateTransaction(journal) != PlatformStatus::Ok) {
        attempt.failureCode = "journal-failed-after-restore";
        outcome = AutoConfigureOutcome::RecoveryRequired;
        stopClock();
        return false;
    }
    stopClock();
    return true;
}

void restoreAfterFailure(IEndpointAutoConfigurePlatform& platform, TransactionJournal& journal,
                         AutoConfigureOutcome& outcome, std::string& summary, bool graphRestarted) {
    if (journal.endpointId.empty()) return;
    platform.endVerificationSession();

    if (!journal.mutations.empty() || journal.planRecovery || journal.createdKey || journal.createdKeyRecord) {
        journal.phase = TransactionJournalPhase::Restoring;
        platform.updateTransaction(journal);  // the restore below decides; a stale journal still names it all
        const RestoreAttemptResult restored = platform.restoreJournaled(journal);
        if (!restored.verified) {
            outcome = outcomeForStatus(restored.status);
            summary += "-restore-required";
            return;
        }
        forgetRestoredChanges(journal);
        // Runs after the value restore; forgetRestoredChanges kept createdKey for this call. A
        // failure returns before the journal is retired.
        if (journal.createdKey && platform.restoreCreatedEffectKey(journal) != PlatformStatus::Ok) {
            outcome = AutoConfigureOutcome::RecoveryRequired;
            summary += "-effect-key-restore-required";
            return;
        }
        journal.phase = TransactionJournalPhase::BaselineCaptured;
        if (summary == "baseline-refresh-failed") summary += "-restored";
    }

    if (graphRestarted) {
        // Takes a new Cancellation, not one from the caller. A failed reload does not return, so
        // the journal is still retired below.
        const ActivationResult reloaded = platform.activateEndpoint(journal.endpointId, Cancellation{}, false);
        if (!reloaded.succeeded) {
            outcome = AutoConfigureOutcome::RestartRequired;
            summary += "-restored-graph-restart-required";
        }
    }
    // A failure here replaces a RestartRequired outcome and adds a second suffix.
    if (platform.retireTransaction(journal) != PlatformStatus::Ok) {
        outcome = AutoConfigureOutcome::RecoveryRequired;
        summary += "-journal-cleanup-required";
    }
}

}  // namespace tallomir::windows
