// Putting an endpoint back from its journal, and the journal's upkeep: saving during a restore,
// settling a journal an interrupted run left, ending a transaction, and the command's later
// decision on a verified placement.
//
// Sections: one mutation · the journal · upkeep
#include "tallomir/windows/endpoint_platform/auto_configure_platform_state.hpp"

#include "tallomir/windows/endpoint_plan_store.hpp"

#include <functional>

namespace tallomir::windows {
namespace {

// 2 restored, 3 nothing to do, 4 changed by someone else, 5 access denied, 6 failed.
enum class RestoreStepOutcome : std::uint8_t { Restored = 2, NothingToDo = 3, Changed = 4, AccessDenied = 5, Failed = 6 };

// Value and security are judged apart, since one can go back while the other was changed by
// someone else. A part the mutation never wrote keeps NothingToDo.
struct MutationRestoreOutcome {
    RestoreStepOutcome value = RestoreStepOutcome::NothingToDo;
    RestoreStepOutcome security = RestoreStepOutcome::NothingToDo;
    // The content is back but may not have reached the disk; restoreJournalEntries counts this as
    // a failure.
    bool flushFailed = false;
};

// When entries end differently, Failure outranks Conflict and Conflict outranks the two good
// results.
enum class RestoreRunStatus : std::uint8_t { Restored = 0, NothingNeeded = 1, Conflict = 2, Failure = 3 };

using FileWriter = std::function<RegistryIoStatus(const EndpointPlanRecovery&)>;

// For failed calls only: Ok would come out as Failed, and so does NotFound.
RestoreStepOutcome stepFromRegistry(RegistryIoStatus status) {
    if (status == RegistryIoStatus::AccessDenied) return RestoreStepOutcome::AccessDenied;
    if (status == RegistryIoStatus::Conflict) return RestoreStepOutcome::Changed;
    return RestoreStepOutcome::Failed;
}

// Each value and descriptor goes back only while it still holds what the transaction wrote.
MutationRestoreOutcome restoreMutation(IRegistryApi& registry, const EndpointMutationRecovery& m) {
    // The value goes back first and the security second, so the repaired descriptor is still on
    // the key while the value is written.
    MutationRestoreOutcome outcome;
    const auto& path = m.endpointFxPath;
    if (m.valueWritten) {
        const auto current = registry.readValue(path, m.property);
        if (current.status != RegistryIoStatus::Ok) {
            outcome.value = stepFromRegistry(current.status);
        } else if (current.value == m.baseline) {
            // Tested before the comparison with the written value, which makes a repeated restore
            // harmless: a value already back at its baseline is nothing to do and not a foreign
            // change.
            outcome.value = RestoreStepOutcome::NothingToDo;
        } else if (current.value != m.written) {
            outcome.value = RestoreStepOutcome::Changed;
        } else if (auto written = registry.writeValue(path, m.property, m.written, m.baseline);
                   written != RegistryIoStatus::Ok) {
            // The write names the written value as the expected one, so a change between the read
            // above and this write returns as Conflict and becomes Changed.
            outcome.value = stepFromRegistry(written);
        } else {
            outcome.value = RestoreStepOutcome::Restored;
            outcome.flushFailed = registry.flushKey(path) != RegistryIoStatus::Ok;
        }
    }
    if (m.security) {
        const auto current = registry.readKeySecurity(path);
        if (current.status != RegistryIoStatus::Ok) {
            outcome.security = stepFromRegistry(current.status);
        } else if (current.descriptor == m.security->baseline) {
            outcome.security = RestoreStepOutcome::NothingToDo;
            // Flushed although nothing was exchanged, because an earlier attempt may have put the
            // descriptor back without getting it to disk.
            outcome.flushFailed = outcome.flushFailed || registry.flushKey(path) != RegistryIoStatus::Ok;
        } else if (current.descriptor == m.security->repaired ||
                   (m.security->intermediate && current.descriptor == *m.security->intermediate)) {
            // The key may hold the repaired descriptor or, after an interrupted repair, the
            // intermediate one. The exchange expects the one just read, so both cases lead
            // straight to the baseline.
            const auto exchanged = registry.exchangeKeySecurity(path, current.descriptor, m.security->baseline);
            if (exchanged != RegistryIoStatus::Ok) {
                outcome.security = stepFromRegistry(exchanged);
            } else {
                outcome.security = RestoreStepOutcome::Restored;
                outcome.flushFailed = outcome.flushFailed || registry.flushKey(path) != RegistryIoStatus::Ok;
            }
        } else {
            outcome.security = RestoreStepOutcome::Changed;
        }
    }
    return outcome;
}

// Undoes a transaction: the created-key record, then the plan file, then the registry mutations. A
// file that cannot go back ends the run at once, while a failing mutation is noted and the others
// are still tried.
RestoreRunStatus restoreJournalEntries(IRegistryApi& registry, const TransactionJournal& journal,
                                       const FileWriter& planWriter, const FileWriter& createdKeyWriter) {
    if (journal.schemaVersion < 1 || journal.schemaVersion > 3 || journal.endpointId.empty() ||
        journal.endpointFxPath.empty())
        return RestoreRunStatus::Failure;
    bool restoredAny = false;
    bool conflict = false;
    bool failure = false;
    // A plan file someone else replaced ends the restore before any value is touched.
    auto restoreFile = [&](const std::optional<EndpointPlanRecovery>& recovery, const FileWriter& writer) {
        // An empty optional means carry on, a filled one is the final status. The callers below
        // therefore test whether there is a result, not which one it is.
        if (!recovery) return std::optional<RestoreRunStatus>{};
        if (!writer) return std::optional<RestoreRunStatus>{RestoreRunStatus::Failure};
        const auto status = writer(*recovery);
        if (status == RegistryIoStatus::Conflict) return std::optional<RestoreRunStatus>{RestoreRunStatus::Conflict};
        if (status != RegistryIoStatus::Ok) return std::optional<RestoreRunStatus>{RestoreRunStatus::Failure};
        restoredAny = true;
        return std::optional<RestoreRunStatus>{};
    };
    if (auto ended = restoreFile(journal.createdKeyRecord, createdKeyWriter)) return *ended;
    if (auto ended = restoreFile(journal.planRecovery, planWriter)) return *ended;
    // Newest first, because a property may have been written twice. With A to B and then B to C,
    // the reverse order restores C to B and B to A; going forward, the first entry would find C,
    // neither its baseline A nor its written B, and report Changed.
    for (auto it = journal.mutations.rbegin(); it != journal.mutations.rend(); ++it) {
        // An entry for another key is never applied, yet it makes the whole run a failure, so the
        // journal is kept.
        if (it->endpointFxPath != journal.endpointFxPath) {
            failure = true;
            continue;
        }
        const auto outcome = restoreMutation(registry, *it);
        for (auto part : {outcome.value, outcome.security}) {
            restoredAny = restoredAny || part == RestoreStepOutcome::Restored;
            conflict = conflict || part == RestoreStepOutcome::Changed;
            failure = failure || part == RestoreStepOutcome::AccessDenied || part == RestoreStepOutcome::Failed;
        }
        failure = failure || outcome.flushFailed;
    }
    // One restored value, one foreign change and one denied write together give Failure; without
    // the denied write they give Conflict.
    if (failure) return RestoreRunStatus::Failure;
    if (conflict) return RestoreRunStatus::Conflict;
    return restoredAny ? RestoreRunStatus::Restored : RestoreRunStatus::NothingNeeded;
}

// Takes over what the saved journal of the same transaction knows beyond the one in memory.
bool absorbSavedJournal(TransactionJournal& journal, const TransactionJournal& saved) {
    // Endpoint, path and generation must all agree, otherwise the saved journal belongs to another
    // transaction. Every false return comes before the first assignment, so the caller's journal
    // is then unchanged.
    if (journal.endpointId != saved.endpointId || journal.endpointFxPath != saved.endpointFxPath ||
        journal.generation != saved.generation)
        return false;
    // The entries in memory must be the beginning of the saved list: [a, b] against [a, b, c]
    // becomes [a, b, c], while [a, x, c] is refused. A shorter saved list is ignored and the
    // longer one in memory stays.
    if (saved.mutations.size() >= journal.mutations.size()) {
        for (std::size_t i = 0; i < journal.mutations.size(); ++i)
            if (!(journal.mutations[i] == saved.mutations[i])) return false;
        journal.mutations = saved.mutations;
    }
    // An entry the saved journal lacks does not erase the one in memory, and the higher schema
    // version wins so that it still covers both.
    if (saved.planRecovery) journal.planRecovery = saved.planRecovery;
    if (saved.createdKey) journal.createdKey = saved.createdKey;
    if (saved.createdKeyRecord) journal.createdKeyRecord = saved.createdKeyRecord;
    journal.schemaVersion = std::max(journal.schemaVersion, saved.schemaVersion);
    return true;
}

// The returned function holds a view of the extension and not a copy, so the characters behind it
// must outlive the function.
FileWriter planFileWriter(const std::string& endpointId, std::string_view extension) {
    return [endpointId, extension](const EndpointPlanRecovery& recovery) {
        auto bytesOf = [](const FileSnapshot& snapshot) {
            return snapshot.exists ? std::optional<std::vector<std::uint8_t>>(snapshot.bytes) : std::nullopt;
        };
        // The reverse of commitPlacementPlan: the written content is now the expected one and the
        // baseline the new one. A file that did not exist before is passed as nullopt and so
        // removed.
        const auto status =
            replacePlanFile(endpointId, bytesOf(recovery.written), bytesOf(recovery.baseline), {}, false, extension);
        // Only Conflict keeps its meaning; every other error, AccessDenied included, becomes
        // Failed and ends the restore as a failure.
        if (status == PlanStoreStatus::Done) return RegistryIoStatus::Ok;
        return status == PlanStoreStatus::Conflict ? RegistryIoStatus::Conflict : RegistryIoStatus::Failed;
    };
}

}  // namespace

// ---- The journal ---------------------------------------------------------------------------------

RestoreAttemptResult Win32EndpointAutoConfigurePlatform::restoreJournaled(TransactionJournal& journal) {
    // The probe goes first, so the proof's stream is not held on the endpoint while its values are
    // put back.
    impl_->probe.reset();
    const auto saved = impl_->journals.load(journal.endpointId);
    // A saved journal of another generation is passed over and the one in memory is used alone.
    // With the same generation but contradicting entries it is unclear what was written, so
    // nothing is touched.
    if (saved.status == JournalLoadStatus::Loaded && saved.journal->generation == journal.generation &&
        !absorbSavedJournal(journal, *saved.journal))
        return {PlatformStatus::RecoveryRequired, false};
    journal.phase = TransactionJournalPhase::Restoring;
    switch (restoreJournalEntries(*impl_->registry, journal, planFileWriter(journal.endpointId, kPlanExtension),
                                  planFileWriter(journal.endpointId, kCreatedKeyExtension))) {
        case RestoreRunStatus::Conflict: return {PlatformStatus::ConcurrentChange, false};
        case RestoreRunStatus::Failure: return {PlatformStatus::RecoveryRequired, false};
        // NothingNeeded counts as verified as well, so a restore can be repeated after a later
        // step failed. A created key is left to the caller, which deletes it through
        // restoreCreatedEffectKey.
        default: return {PlatformStatus::Ok, true};
    }
}

// ---- Upkeep --------------------------------------------------------------------------------------

PlatformStatus Win32EndpointAutoConfigurePlatform::updateTransaction(TransactionJournal& journal) {
    if (journal.phase != TransactionJournalPhase::Restoring)
        return platformStatusFromJournalWrite(impl_->journals.save(journal));
    // While restoring, the saved journal may know entries the caller's does not, and a plain save
    // would lose them. The merge is done on a copy, so the caller's journal stays as it was.
    auto copy = journal;
    const auto saved = impl_->journals.load(journal.endpointId);
    if (saved.status != JournalLoadStatus::Loaded || !absorbSavedJournal(copy, *saved.journal))
        return PlatformStatus::RecoveryRequired;
    return platformStatusFromJournalWrite(impl_->journals.save(copy));
}

// Brings the endpoint to a settled state before a new run. The journal is removed last: if any
// step before it fails or the process dies, the next call finds the journal and starts again.
RestoreAttemptResult Win32EndpointAutoConfigurePlatform::recoverInterruptedTransaction(const std::string& endpointId) {
    // A proof the last run did not finish may have left the endpoint's runtime neutral.
    const bool runtimeSettled = impl_->settleInterruptedSuspension(endpointId);
    auto removeJournal = [&]() -> RestoreAttemptResult {
        return impl_->journals.remove(endpointId) == JournalWriteStatus::Ok
                   ? RestoreAttemptResult{PlatformStatus::Ok, true}
                   : RestoreAttemptResult{PlatformStatus::RecoveryRequired, false};
    };
    auto loaded = impl_->journals.load(endpointId);
    // Without a journal there is nothing to restore, and the answer depends only on whether the
    // runtime could be settled.
    if (loaded.status == JournalLoadStatus::Missing)
        return {runtimeSettled ? PlatformStatus::Ok : PlatformStatus::RecoveryRequired, false};
    if (loaded.status != JournalLoadStatus::Loaded || !loaded.journal) return {PlatformStatus::RecoveryRequired, false};
    auto& journal = *loaded.journal;
    const auto& settings = impl_->settings;
    // When the filter claims this generation, the journal is dropped and the endpoint stays as it
    // is.
    if (settings.journalFilter && settings.journalFilter(endpointId, journal.generation)) return removeJournal();
    // An unfinished transaction is always undone. A committed one is undone only when
    // registrationReady is set; without it just the journal goes and the placement stays.
    if (journal.phase != TransactionJournalPhase::Committed || settings.registrationReady) {
        journal.phase = TransactionJournalPhase::Restoring;
        const auto restored = restoreJournaled(journal);
        if (!restored.verified) return {restored.status, false};
        // Only after the values are back, as they live under the key that is deleted here.
        if (journal.createdKey && restoreCreatedEffectKey(journal) != PlatformStatus::Ok)
            return {PlatformStatus::RecoveryRequired, false};
        return removeJournal();
    }
    return removeJournal();
}

PlatformStatus Win32EndpointAutoConfigurePlatform::retireTransaction(TransactionJournal& journal) {
    if (journal.phase == TransactionJournalPhase::Committed && impl_->settings.registrationReady) {
        // Kept as the verified journal: a crash before the command decides leads to a restore.
        auto kept = journal;
        // Saved as Probing because recoverInterruptedTransaction undoes that phase under any
        // settings, whereas a Committed journal would merely be removed when registrationReady is
        // not set.
        kept.phase = TransactionJournalPhase::Probing;
        const auto status = platformStatusFromJournalWrite(impl_->journals.save(kept));
        // Remembered only once it is on disk. discardVerifiedJournal and restoreVerifiedJournal
        // act on this copy, and without it both report success and do nothing.
        if (status == PlatformStatus::Ok) impl_->lastJournal = std::move(kept);
        return status;
    }
    return platformStatusFromJournalWrite(impl_->journals.remove(journal.endpointId));
}

// The command keeps the placement: removing the journal is all it takes, since the values are
// already in place. If the removal fails, lastJournal stays and the call can be repeated.
PlatformStatus Win32EndpointAutoConfigurePlatform::discardVerifiedJournal() {
    if (!impl_->lastJournal) return PlatformStatus::Ok;
    const auto status = platformStatusFromJournalWrite(impl_->journals.remove(impl_->lastJournal->endpointId));
    if (status == PlatformStatus::Ok) impl_->lastJournal.reset();
    return status;
}

// The command rejects the placement: values and files first, then the created key, then the
// journal. A repeat after a failure works because restoreJournaled reads the created-key entry
// back from the saved journal, and a key already deleted counts as settled.
RestoreAttemptResult Win32EndpointAutoConfigurePlatform::restoreVerifiedJournal() {
    if (!impl_->lastJournal) return {PlatformStatus::Ok, true};
    auto& journal = *impl_->lastJournal;
    const auto restored = restoreJournaled(journal);
    if (!restored.verified) return restored;
    if (journal.createdKey && restoreCreatedEffectKey(journal) != PlatformStatus::Ok)
        return {PlatformStatus::RecoveryRequired, false};
    if (impl_->journals.remove(journal.endpointId) != JournalWriteStatus::Ok) return {PlatformStatus::RecoveryRequired, false};
    // Must stay last, because journal is a reference into lastJournal and dangles after the reset.
    impl_->lastJournal.reset();
    return restored;
}

}  // namespace tallomir::windows
