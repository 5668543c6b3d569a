// The endpoint's FxProperties key when the run must create it (with exactly its sibling's
// security, journaled first, deleted again on rollback or by a later detach) and the commit of
// the proven placement's plan files.
#include "tallomir/windows/endpoint_platform/auto_configure_platform_state.hpp"

#include "tallomir/windows/endpoint_plan_store.hpp"
#include "tallomir/windows/endpoint_platform/configurator_trace.hpp"

#include "platform/security.hpp"

#include <cstring>

namespace tallomir::windows {
namespace {

// Absent has no case of its own and lands in IoError, so a caller for which a missing file is
// normal has to test for it before mapping. Conflict becomes ConcurrentChange: the file no longer
// held the bytes the replacement expected.
PlatformStatus platformStatusFromStore(PlanStoreStatus status) {
    switch (status) {
        case PlanStoreStatus::Done: return PlatformStatus::Ok;
        case PlanStoreStatus::AccessDenied: return PlatformStatus::AccessDenied;
        case PlanStoreStatus::Conflict: return PlatformStatus::ConcurrentChange;
        default: return PlatformStatus::IoError;
    }
}

// For trace lines only. An empty descriptor and one that does not parse get placeholders, so
// tracing cannot stop the key's creation.
std::string printableSecurity(const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty()) return "(none)";
    auto descriptor = platform::parseSelfRelative(bytes);
    if (!descriptor) return "(unprintable)";
    auto text = platform::printSddl(*descriptor);
    // The cast matters where char is signed: byte 0xE9 would read as -23 there, never exceed 127
    // and slip through unreplaced.
    for (char& c : text)
        if (static_cast<unsigned char>(c) > 127) c = '?';
    return text;
}

// Withdraws the claim on the key, in memory only; the caller saves the journal if the disk must
// follow. Schema 3 stays while a created-key record is still journaled, otherwise the version
// drops back to 2.
void clearCreatedKey(TransactionJournal& journal) {
    journal.createdKey.reset();
    if (!journal.createdKeyRecord) journal.schemaVersion = 2;
}

// Keeps a missing file (nullopt) apart from a present but empty one (zero bytes), because the
// replace calls take the two as different states.
std::optional<std::vector<std::uint8_t>> snapshotBytes(const FileSnapshot& snapshot) {
    if (!snapshot.exists) return std::nullopt;
    return snapshot.bytes;
}

FileSnapshot snapshotOf(const PlanFileRead& read) { return {read.present, read.present ? read.bytes : std::vector<std::uint8_t>{}}; }

}  // namespace

// Write-ahead order: the intent is saved with created=false, then the key is made and its security
// read back, and only then is created=true saved. A crash at any point after the first save leaves
// a journal that names the key, and restoreCreatedEffectKey acts on that entry whatever the flag
// says.
PlatformStatus Win32EndpointAutoConfigurePlatform::ensureEffectKey(const EndpointInspection& inspection,
                                                                   TransactionJournal& journal) {
    auto& registry = *impl_->registry;
    const auto& key = inspection.fxPropertiesKeyPath;
    const auto endpointKey = parentKeyPath(key);
    const auto propertiesKey = siblingKeyPath(key, "Properties");
    const auto endpointSecurity = registry.readKeySecurity(endpointKey);
    const auto propertiesSecurity = registry.readKeySecurity(propertiesKey);
    configuratorTrace("effect-key: " + key + " is missing; endpoint key " +
                      printableSecurity(endpointSecurity.descriptor) + ", Properties " +
                      printableSecurity(propertiesSecurity.descriptor));
    // The sibling's descriptor is the template for the new key, so nothing can go on without it. A
    // failed read of the endpoint key is tolerated: its baseline is stored empty, and the restore
    // then skips that comparison.
    if (propertiesSecurity.status != RegistryIoStatus::Ok) return platformStatusFromRegistry(propertiesSecurity.status);

    journal.schemaVersion = 3;
    journal.createdKey = CreatedKeyRecovery{
        endpointSecurity.status == RegistryIoStatus::Ok ? endpointSecurity.descriptor : std::vector<std::uint8_t>{},
        propertiesSecurity.descriptor, false};
    // Nothing exists in the registry yet, so a failed save needs no undo beyond dropping the entry
    // in memory.
    if (impl_->journals.save(journal) != JournalWriteStatus::Ok) {
        clearCreatedKey(journal);
        return PlatformStatus::JournalFailed;
    }
    const auto created = registry.createKeyWithPrivileges(key, propertiesKey);
    if (created.status != RegistryIoStatus::Ok) {
        configuratorTrace("effect-key: create failed status=" + std::to_string(static_cast<int>(created.status)));
        // The call failed but the key is there. The journal entry is kept on purpose, as clearing
        // it would leave a key that no restore knows about.
        if (created.created) return PlatformStatus::IoError;  // the journal still names it for the restore
        clearCreatedKey(journal);
        (void)impl_->journals.save(journal);
        return created.status == RegistryIoStatus::AccessDenied ? PlatformStatus::AccessDenied : PlatformStatus::IoError;
    }
    // Success without creation means somebody else made the key in the meantime. The claim has to
    // go, or a later rollback would delete a key this run does not own.
    if (!created.created) {
        configuratorTrace("effect-key: appeared before Tallomir created it; not Tallomir's");
        clearCreatedKey(journal);
        (void)impl_->journals.save(journal);
        return PlatformStatus::ConcurrentChange;
    }
    const auto security = registry.readKeySecurity(key);
    // The descriptor has to match the sibling's byte for byte; an equivalent one in another layout
    // counts as unexpected and the key is deleted again.
    if (security.status == RegistryIoStatus::Ok && security.descriptor == journal.createdKey->plannedSecurity) {
        // commitPlacementPlan writes the lasting created-key record only when this flag is set, so
        // it must not be set before the security check passes.
        journal.createdKey->created = true;
        if (impl_->journals.save(journal) != JournalWriteStatus::Ok) return PlatformStatus::JournalFailed;
        configuratorTrace("effect-key: created " + key + " with its sibling's security; the endpoint key is unchanged");
        return PlatformStatus::Ok;
    }
    configuratorTrace("effect-key: created with unexpected security " + printableSecurity(security.descriptor) +
                      "; deleting it again");
    // Delete first, clear the claim afterwards. If the delete fails, the journal still names the
    // key and a restore can try again.
    if (registry.deleteKey(key) != RegistryIoStatus::Ok) return PlatformStatus::IoError;
    clearCreatedKey(journal);
    (void)impl_->journals.save(journal);
    return PlatformStatus::Incompatible;
}

// Clears the entry in the given journal but does not save it; recoverInterruptedTransaction and
// restoreVerifiedJournal remove the whole journal right after. They call this once the values are
// back, since the mutations live under the same key.
PlatformStatus Win32EndpointAutoConfigurePlatform::restoreCreatedEffectKey(TransactionJournal& journal) {
    if (!journal.createdKey) return PlatformStatus::Ok;
    auto& registry = *impl_->registry;
    const auto deleted = registry.deleteKey(journal.endpointFxPath);
    const auto endpointSecurity = registry.readKeySecurity(parentKeyPath(journal.endpointFxPath));
    // Diagnosis only: a difference is traced and does not alter the result. An empty baseline
    // means the descriptor could not be read when the key was created, so there is nothing to
    // compare.
    if (endpointSecurity.status == RegistryIoStatus::Ok && !journal.createdKey->endpointKeySecurity.empty() &&
        endpointSecurity.descriptor != journal.createdKey->endpointKeySecurity)
        configuratorTrace("effect-key: the endpoint key's security changed during the run; Tallomir never writes it, "
                          "so this was an outside change");
    // A key that is already gone, or kept because of foreign content, counts as settled. Any other
    // failure returns before the claim is cleared, so the restore can be repeated.
    switch (deleted) {
        case RegistryIoStatus::Ok: configuratorTrace("effect-key: deleted the key this run created"); break;
        case RegistryIoStatus::NotFound: configuratorTrace("effect-key: the key this run created is already gone"); break;
        case RegistryIoStatus::Conflict:
            configuratorTrace("effect-key: kept; something other than Tallomir wrote into it");
            break;
        default: configuratorTrace("effect-key: deleting the key this run created failed"); return PlatformStatus::IoError;
    }
    clearCreatedKey(journal);
    return PlatformStatus::Ok;
}

// Works from the created-key record file that an earlier committed run left, not from a journal.
// The key is dealt with first and the record removed last, so a failed delete leaves the record
// for the next try.
PlatformStatus Win32EndpointAutoConfigurePlatform::retireEarlierCreatedEffectKey(const EndpointInspection& inspection) {
    const std::filesystem::path root;  // the default store
    const auto read = readPlanFile(inspection.endpointId, root, kCreatedKeyExtension);
    // Tested before the mapping below, which would turn a missing record into IoError; here it
    // means that no earlier run left a key to delete.
    if (read.status == PlanStoreStatus::Absent) return PlatformStatus::Ok;
    if (read.status != PlanStoreStatus::Done) {
        configuratorTrace("effect-key: the created-key record is unreadable");
        return platformStatusFromStore(read.status);
    }
    const auto expected = makeCreatedKeyRecord(inspection.fxPropertiesKeyPath);
    // The record is rebuilt from the current FxProperties path and compared whole. Only an exact
    // match shows that the earlier run created this very key; otherwise the registry is not
    // touched.
    if (read.present && read.bytes == expected.bytes) {
        switch (impl_->registry->deleteKey(inspection.fxPropertiesKeyPath)) {
            case RegistryIoStatus::Ok: configuratorTrace("effect-key: deleted the key an earlier Apply created"); break;
            case RegistryIoStatus::Conflict:
                configuratorTrace("effect-key: kept the key an earlier Apply created; something else wrote into it");
                break;
            case RegistryIoStatus::NotFound:
                configuratorTrace("effect-key: the key an earlier Apply created is already gone");
                break;
            default:
                configuratorTrace("effect-key: deleting the key an earlier Apply created failed");
                return PlatformStatus::IoError;
        }
    } else {
        configuratorTrace("effect-key: the record names another key; leaving the registry alone");
    }
    // Removes the record, passing the bytes just read as the expected content and nullopt as the
    // new one, so a record replaced meanwhile comes back as ConcurrentChange. This also runs when
    // the key was kept or the record named another key.
    return platformStatusFromStore(replacePlanFile(inspection.endpointId, snapshotBytes(snapshotOf(read)), std::nullopt,
                                                   root, false, kCreatedKeyExtension));
}

// Journals the old and new content of the plan files first and replaces the files afterwards, so
// an interrupted commit can be undone. The plan takes its stamp from the session record, so
// beginVerificationSession must have run for this candidate.
PlatformStatus Win32EndpointAutoConfigurePlatform::commitPlacementPlan(const EndpointInspection& endpoint,
                                                                       const EndpointCandidate& candidate,
                                                                       TransactionJournal& journal) {
    std::optional<ClassId> child;
    if (!candidate.childClassId.empty()) {
        child = parseClassId(candidate.childClassId);
        // A malformed child class ends the commit before the journal or a file has changed.
        if (!child) return PlatformStatus::Incompatible;
    }
    const auto record = makeEndpointPlan(endpoint.endpointId, impl_->sessionRecord.attemptStamp, child);
    std::vector<std::uint8_t> planBytes(sizeof(record));
    std::memcpy(planBytes.data(), &record, sizeof(record));

    const std::filesystem::path root;  // the default store
    const auto plan = readPlanFile(endpoint.endpointId, root, kPlanExtension);
    // A missing plan file is a normal baseline: it is journaled as not existing, and a restore
    // then takes the new file away again.
    if (plan.status != PlanStoreStatus::Done && plan.status != PlanStoreStatus::Absent)
        return plan.status == PlanStoreStatus::AccessDenied ? PlatformStatus::AccessDenied : PlatformStatus::IoError;
    journal.planRecovery = EndpointPlanRecovery{snapshotOf(plan), {true, planBytes}};
    // The flag is set only after the new key's security was verified, so a key that existed before
    // this run never gets a record.
    if (journal.createdKey && journal.createdKey->created) {
        const auto created = readPlanFile(endpoint.endpointId, root, kCreatedKeyExtension);
        if (created.status != PlanStoreStatus::Done && created.status != PlanStoreStatus::Absent)
            return platformStatusFromStore(created.status);
        journal.createdKeyRecord =
            EndpointPlanRecovery{snapshotOf(created), makeCreatedKeyRecord(endpoint.fxPropertiesKeyPath)};
    }
    // Raises the version only as needed: 1 becomes 2 for the plan entry, while 3, set when the run
    // created the key, stays 3.
    if (journal.schemaVersion < 2) journal.schemaVersion = 2;
    journal.phase = TransactionJournalPhase::Probing;
    // From here the journal describes both replacements. If the save fails, neither file has been
    // touched.
    if (impl_->journals.save(journal) != JournalWriteStatus::Ok) return PlatformStatus::JournalFailed;

    const auto written = replacePlanFile(endpoint.endpointId, snapshotBytes(journal.planRecovery->baseline),
                                         snapshotBytes(journal.planRecovery->written), root, false, kPlanExtension);
    if (written != PlanStoreStatus::Done) return platformStatusFromStore(written);
    // Written after the plan; restoreJournalEntries undoes the two in the opposite order. A
    // failure here leaves the new plan in place, with the journal holding what is needed to put it
    // back.
    if (journal.createdKeyRecord)
        return platformStatusFromStore(replacePlanFile(endpoint.endpointId,
                                                       snapshotBytes(journal.createdKeyRecord->baseline),
                                                       snapshotBytes(journal.createdKeyRecord->written), root, false,
                                                       kCreatedKeyExtension));
    return PlatformStatus::Ok;
}

}  // namespace tallomir::windows
