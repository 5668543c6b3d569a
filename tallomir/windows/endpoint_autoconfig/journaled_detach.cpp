/*
 * Runs a detach as one journaled transaction that ends either Verified or in restoreAfterFailure.
 * An interrupted transaction is settled first, because the new journal takes the present state as
 * its baseline. The records returned by the clear step are added to the journal, which the commit
 * and the restore then share. The early returns all come before the clear step, so they have no
 * change of this detach to undo.
 */
#include "tallomir/windows/endpoint_autoconfig/journaled_detach.hpp"

#include "tallomir/windows/endpoint_autoconfig/journal_steps.hpp"

namespace tallomir::windows {
namespace {

// Commits and retires the journal; false when either write failed.
bool commitAndRetire(IEndpointAutoConfigurePlatform& platform, TransactionJournal& journal) {
    journal.phase = TransactionJournalPhase::Committed;
    // The order of the two calls matters: the journal is retired only once Committed has been
    // stored. On false the caller goes on to restoreAfterFailure.
    return platform.updateTransaction(journal) == PlatformStatus::Ok &&
           platform.retireTransaction(journal) == PlatformStatus::Ok;
}

}  // namespace

DetachResult runJournaledDetach(IEndpointAutoConfigurePlatform& platform, const DetachRequest& request) {
    DetachResult result;
    result.endpointId = request.inspection.endpointId;
    if (request.inspection.endpointId.empty() || request.inspection.fxPropertiesKeyPath.empty() ||
        request.generation == 0) {
        result.summary = "invalid-request";
        return result;
    }

    const RestoreAttemptResult recovered = platform.recoverInterruptedTransaction(result.endpointId);
    if (recovered.status != PlatformStatus::Ok) {
        result.outcome = outcomeForStatus(recovered.status);
        result.summary = "interrupted-detach-recovery-required";
        return result;
    }
    EndpointInspection working = request.inspection;
    // A verified recovery may have altered the registry, so the inspection is captured again; the
    // steps below use `working`, not the request's copy.
    if (recovered.verified) {
        auto fresh = platform.captureEndpointSnapshot(working.endpointId);
        if (!fresh) {
            result.summary = "recovered-baseline-refresh-failed";
            return result;
        }
        working = std::move(*fresh);
    }

    TransactionJournal journal;
    journal.schemaVersion = 2;
    journal.endpointId = working.endpointId;
    journal.endpointFxPath = working.fxPropertiesKeyPath;
    journal.generation = request.generation;
    journal.phase = TransactionJournalPhase::BaselineCaptured;
    if (const PlatformStatus status = platform.beginTransaction(journal); status != PlatformStatus::Ok) {
        result.outcome = outcomeForStatus(status);
        result.summary = std::string(platformStatusName(status));
        return result;
    }

    bool graphRestarted = false;
    // Ok with no records is the starting value, so an endpoint without effect properties takes the
    // nothing-attached branch.
    EffectClearResult clear{PlatformStatus::Ok, {}};
    if (working.hasEffectProperties) clear = platform.clearAttachedEffects(working, journal);
    // Appended before the status is looked at: if two values changed and a third failed, the
    // restore still needs those two records.
    journal.mutations.insert(journal.mutations.end(), clear.mutations.begin(), clear.mutations.end());
    result.cleared = !clear.mutations.empty();

    if (clear.status != PlatformStatus::Ok) {
        result.outcome = outcomeForStatus(clear.status);
        result.summary = "detach-cleanup-failed";
    } else if (!result.cleared) {
        if (commitAndRetire(platform, journal)) {
            result.outcome = AutoConfigureOutcome::Verified;
            result.summary = "nothing-attached";
            platform.retireEarlierCreatedEffectKey(working);
        } else {
            result.outcome = AutoConfigureOutcome::RecoveryRequired;
            result.summary = "detach-journal-cleanup-required";
        }
    } else {
        bool reloaded = true;
        if (request.reloadAudioEngine) {
            // Set before the call, so that even after a failed reload restoreAfterFailure reloads
            // the engine once the old values are back.
            graphRestarted = true;
            reloaded = platform.activateEndpoint(working.endpointId, request.cancellation, false).succeeded;
        }
        if (!reloaded) {
            result.outcome = AutoConfigureOutcome::RestartRequired;
            result.summary = "audio-engine-reload-failed";
        } else if (commitAndRetire(platform, journal)) {
            result.outcome = AutoConfigureOutcome::Verified;
            result.summary = request.reloadAudioEngine ? "detached" : "detached-reload-deferred";
            platform.retireEarlierCreatedEffectKey(working);
        } else {
            result.outcome = AutoConfigureOutcome::RecoveryRequired;
            result.summary = "detach-journal-cleanup-required";
        }
    }

    if (result.outcome != AutoConfigureOutcome::Verified) {
        // May change the outcome and extend the summary. `cleared` stays true even when the values
        // have been put back.
        restoreAfterFailure(platform, journal, result.outcome, result.summary, graphRestarted);
    }
    return result;
}

}  // namespace tallomir::windows
