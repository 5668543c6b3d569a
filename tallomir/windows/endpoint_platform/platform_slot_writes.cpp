// The journaled value writes: placing the object's class in a slot (through the security exchange
// when the key denies the write), its processing modes, the system-effects switch, and clearing
// every trace of the object.
//
// Sections: compare and write · apply · processing modes · system effects · clearing
#include "tallomir/windows/endpoint_platform/auto_configure_platform_state.hpp"

#include "tallomir/windows/endpoint_autoconfig/mutation_plan.hpp"
#include "tallomir/windows/endpoint_effect_inspection.hpp"
#include "tallomir/windows/endpoint_plan_store.hpp"
#include "tallomir/windows/endpoint_platform/configurator_trace.hpp"
#include "tallomir/windows/processing_modes.hpp"

#include <functional>

namespace tallomir::windows {
namespace {

// Changes the registry values that decide which effect classes an endpoint loads, each by a write
// that names the baseline it expects to replace. An operation first saves a journal that names the
// change and then writes. Slots, the system-effects switch and clearing go through
// compareAndWriteValue, which turns to a security exchange when the key denies the write;
// applyProcessingModes writes directly. The caller's journal is only read here: copies are saved,
// and the caller must keep the returned recovery records, also when the status is not Ok.
enum class SlotWriteOutcome : std::uint8_t {
    Written = 0,
    Unchanged = 1,
    ConcurrentChange = 4,
    AccessDenied = 5,
    Failed = 6,
    FlushFailed = 7,
    InvalidValue = 8,
};

// The recovery record is present when the value or the key's descriptor may have changed, and
// empty when nothing was touched or the descriptor was put back and flushed.
struct SlotWriteResult {
    SlotWriteOutcome outcome = SlotWriteOutcome::Failed;
    std::optional<EndpointMutationRecovery> recovery;
};

// Meant for failures only: callers test for Ok first, and an Ok passed in would come out as
// Failed.
SlotWriteOutcome outcomeFromRegistry(RegistryIoStatus status) {
    if (status == RegistryIoStatus::AccessDenied) return SlotWriteOutcome::AccessDenied;
    if (status == RegistryIoStatus::Conflict) return SlotWriteOutcome::ConcurrentChange;
    return SlotWriteOutcome::Failed;
}

// Composite and simple slots are encoded differently, hence the flag. An empty result means the
// planned classes cannot be encoded for this slot, and nothing may be written.
std::optional<RegistryValueSnapshot> desiredSlotValue(const EndpointMutation& mutation) {
    const auto encoded = encodeSlotValue(isCompositeSlot(mutation.slot), mutation.desiredClassIds);
    if (!encoded.valid) return std::nullopt;
    return RegistryValueSnapshot{encoded.exists, encoded.type, encoded.bytes};
}

// Taken from the plan, not from a fresh read, so a change made to the slot since planning shows up
// as a mismatch in compareAndWriteValue.
RegistryValueSnapshot plannedBaseline(const EndpointMutation& mutation) {
    return {mutation.present, mutation.valueType, mutation.currentBytes};
}

// Writes one value by compare and swap; a key that denies the write gets its repaired descriptor
// first, named in the journal through `recordSecurity` before the key changes.
SlotWriteResult compareAndWriteValue(IRegistryApi& registry, const std::string& keyPath, EndpointValueKind kind,
                                     const RegistryValueSnapshot& baseline, const RegistryValueSnapshot& desired,
                                     const std::function<bool(const EndpointMutationRecovery&)>& recordSecurity) {
    const auto current = registry.readValue(keyPath, kind);
    if (current.status != RegistryIoStatus::Ok) return {outcomeFromRegistry(current.status), std::nullopt};
    // With baseline A and goal B, a current value of A goes on to the write, B is reported as
    // Unchanged and any other value as ConcurrentChange.
    if (current.value != baseline)
        return {current.value == desired ? SlotWriteOutcome::Unchanged : SlotWriteOutcome::ConcurrentChange,
                std::nullopt};

    // The record starts with valueWritten false, but every path that hands it back or journals it
    // sets the flag first.
    EndpointMutationRecovery record{keyPath, kind, baseline, desired, false, std::nullopt};
    auto writeAndFlush = [&]() -> SlotWriteResult {
        record.valueWritten = true;
        // A failed flush still returns the record: the value has been written and must stay
        // recoverable, even if it may not have reached the disk.
        const bool flushed = registry.flushKey(keyPath) == RegistryIoStatus::Ok;
        return {flushed ? SlotWriteOutcome::Written : SlotWriteOutcome::FlushFailed, record};
    };
    // The baseline goes along with the write, so a change that slips in after the read above ends
    // as a Conflict instead of being overwritten.
    const auto written = registry.writeValue(keyPath, kind, baseline, desired);
    if (written == RegistryIoStatus::Ok) return writeAndFlush();
    if (written == RegistryIoStatus::Conflict) return {SlotWriteOutcome::ConcurrentChange, std::nullopt};
    // Only a denied write goes on to the security exchange; a new descriptor would not help with
    // other errors.
    if (written != RegistryIoStatus::AccessDenied) return {SlotWriteOutcome::Failed, std::nullopt};

    const auto plan = registry.prepareSecurityExchange(keyPath);
    if (plan.status != RegistryIoStatus::Ok) return {outcomeFromRegistry(plan.status), std::nullopt};
    record.security = KeySecurityRecovery{plan.baseline, plan.repaired, plan.intermediate};
    // From here on the value may be written at any moment: the journal says so before the key
    // changes, so a run killed after the write puts the value back, not only the descriptor. The
    // record handed back says the same, or the saved and the kept journal would not match.
    record.valueWritten = true;
    // A journal that cannot be saved stops the run while the key is still untouched, so no
    // recovery record is returned.
    if (recordSecurity && !recordSecurity(record)) return {SlotWriteOutcome::Failed, std::nullopt};
    // The intermediate descriptor is handed over only when there is a recorder, because without
    // one no journal would name it.
    const auto exchanged = registry.exchangeKeySecurity(keyPath, plan.baseline, plan.repaired,
                                                        recordSecurity ? plan.intermediate : std::nullopt);
    // A failed exchange may have left the key with another descriptor than its own, so the record
    // goes back with the descriptors needed to undo it.
    if (exchanged != RegistryIoStatus::Ok) return {outcomeFromRegistry(exchanged), record};

    // The retry uses the same baseline, so a value changed during the exchange is not overwritten;
    // such a conflict takes the undo path below.
    const auto retried = registry.writeValue(keyPath, kind, baseline, desired);
    // On success the key keeps the repaired descriptor. The record carries the original one for a
    // later recovery.
    if (retried == RegistryIoStatus::Ok) return writeAndFlush();
    // The write is refused even so: the key gets its own descriptor back.
    if (registry.exchangeKeySecurity(keyPath, plan.repaired, plan.baseline) != RegistryIoStatus::Ok)
        return {outcomeFromRegistry(retried), record};
    // The descriptor is back but may not be on disk yet, so the record is kept.
    if (registry.flushKey(keyPath) != RegistryIoStatus::Ok) return {SlotWriteOutcome::FlushFailed, record};
    // The value was never written and the old descriptor is restored and flushed, so there is
    // nothing left to recover and only the refusal is reported.
    return {outcomeFromRegistry(retried), std::nullopt};
}

SlotWriteResult compareAndWriteEffectSlot(IRegistryApi& registry, const std::string& keyPath,
                                          const EndpointMutation& mutation,
                                          const std::function<bool(const EndpointMutationRecovery&)>& recordSecurity) {
    const auto desired = desiredSlotValue(mutation);
    if (!desired) return {SlotWriteOutcome::InvalidValue, std::nullopt};
    return compareAndWriteValue(registry, keyPath, slotValueKind(mutation.slot), plannedBaseline(mutation), *desired,
                                recordSecurity);
}

// The processing modes the object serves, by direction.
std::vector<std::string> requiredModes(EndpointDirection direction) {
    // Every direction gets the default mode; capture adds four, so the list has one entry or five.
    std::vector<std::string> modes{std::string(kDefaultProcessingMode)};
    if (direction == EndpointDirection::Capture) {
        modes.insert(modes.end(), {"{98951333-B9CD-48B1-A0A3-FF40682D73F7}", "{FC1CFC9B-B9D6-4CFA-B5E0-4BB2166878B2}",
                                   "{4780004E-7133-41D8-8C74-660DADD2C0EE}", "{28941CBA-3BE6-4A78-9A76-30FD91559B64}"});
    }
    return modes;
}

// SFX for SFX and CSFX, MFX for MFX and CMFX, EFX for EFX and CEFX; nothing for LFX and GFX.
std::optional<std::uint8_t> modeSlotOf(std::uint8_t slot) {
    // A simple slot and its composite partner share one mode list: 2 and 5 both give 2. Slots 0
    // and 1 have no list.
    switch (slot) {
        case 2: case 5: return 2;
        case 3: case 6: return 3;
        case 4: case 7: return 4;
        default: return std::nullopt;
    }
}

// Holds only for slots 2 to 7, which pair at a distance of three: 2 gives 5 and 7 gives 4. Slots 0
// and 1 would give 3 and 4, so callers must rule them out with modeSlotOf first.
std::uint8_t siblingSlot(std::uint8_t slot) { return slot >= 5 ? slot - 3 : slot + 3; }

// Class ids may be spelled in either case. Only A to Z are folded, so the result does not depend
// on the locale.
bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Empty ids are skipped, or a class that is not set would match an empty entry.
bool isOwnClass(std::string_view entry, const std::array<std::string, 3>& own) {
    for (const auto& id : own)
        if (!id.empty() && equalsIgnoreAsciiCase(entry, id)) return true;
    return false;
}

// A value that cannot be parsed counts as an empty list, so clearing finds no own class in it and
// leaves it as it is.
std::vector<std::string> listOf(const RegistryValueSnapshot& value) {
    auto list = parseClassIdList(value);
    return list ? *list : std::vector<std::string>{};
}

}  // namespace

// Over all eight slots: the object occurs at most once, alone in a single slot.
bool isSingleSimplePlacement(const EndpointInspection& endpoint, const std::array<std::string, 3>& own) {
    // An endpoint without the object passes too, since the count then stays at 0.
    int found = 0;
    for (const auto& slot : endpoint.slots) {
        for (const auto& entry : slot.entries) {
            if (!isOwnClass(entry, own)) continue;
            if (++found > 1) return false;
            // A simple slot that lists the object beside another class fails here, as does any
            // composite slot, even with the object alone in it.
            if (isCompositeSlot(static_cast<std::uint8_t>(slot.kind)) || slot.entries.size() != 1) return false;
        }
    }
    return true;
}

// ---- Apply ---------------------------------------------------------------------------------------

JournaledApplyResult Win32EndpointAutoConfigurePlatform::applyJournaled(const EndpointCandidate&,
                                                                        const EndpointMutation& mutation,
                                                                        TransactionJournal& journal) {
    // The value is encoded before anything is saved, so an unusable plan leaves no journal entry
    // behind.
    const auto desired = desiredSlotValue(mutation);
    if (!desired) return {PlatformStatus::Incompatible, std::nullopt};
    const auto baseline = plannedBaseline(mutation);
    // valueWritten is already true although the write comes later: a run killed in between must
    // not leave a written value that the journal calls unwritten.
    const EndpointMutationRecovery preWrite{journal.endpointFxPath, slotValueKind(mutation.slot), baseline, *desired,
                                            true, std::nullopt};
    auto persisted = journal;
    persisted.mutations.push_back(preWrite);
    persisted.phase = TransactionJournalPhase::CandidateApplied;
    if (impl_->journals.save(persisted) != JournalWriteStatus::Ok) return {PlatformStatus::JournalFailed, std::nullopt};
    configuratorTrace("apply: slot=" + std::to_string(mutation.slot) + " expected=" + describeRegistryValue(baseline) +
                      " desired=" + describeRegistryValue(*desired));

    // Called by compareAndWriteValue just before the key's descriptor changes. It adds the
    // descriptors to the entry saved above instead of appending a second one, so the journal keeps
    // one record for the slot.
    auto recordSecurity = [&](const EndpointMutationRecovery& record) {
        if (persisted.mutations.empty()) return false;
        persisted.mutations.back().security = record.security;
        return impl_->journals.save(persisted) == JournalWriteStatus::Ok;
    };
    auto result = compareAndWriteEffectSlot(*impl_->registry, journal.endpointFxPath, mutation, recordSecurity);
    switch (result.outcome) {
        case SlotWriteOutcome::Written: return {PlatformStatus::Ok, result.recovery};
        // The slot already held the goal and nothing was written. The pre-write record is returned
        // all the same, so the journal the caller keeps matches the one saved above.
        case SlotWriteOutcome::Unchanged: return {PlatformStatus::Ok, result.recovery ? result.recovery : preWrite};
        case SlotWriteOutcome::ConcurrentChange: return {PlatformStatus::ConcurrentChange, result.recovery};
        case SlotWriteOutcome::AccessDenied: return {PlatformStatus::AccessDenied, result.recovery};
        // Covers a failed flush as well, where the value is written; the caller must keep the
        // record although the status is IoError.
        default: return {PlatformStatus::IoError, result.recovery};
    }
}

JournaledApplyResult Win32EndpointAutoConfigurePlatform::applyProcessingModes(const EndpointCandidate&,
                                                                              const EndpointMutation& mutation,
                                                                              TransactionJournal& journal) {
    // Slots 0 and 1 have no mode list, so for them the step succeeds with nothing to record.
    const auto modeSlot = modeSlotOf(mutation.slot);
    if (!modeSlot) return {PlatformStatus::Ok, std::nullopt};
    const auto kind = modeKindForSlot(*modeSlot);
    const auto current = impl_->registry->readValue(journal.endpointFxPath, kind);
    if (current.status != RegistryIoStatus::Ok)
        return {current.status == RegistryIoStatus::AccessDenied ? PlatformStatus::AccessDenied : PlatformStatus::IoError,
                std::nullopt};
    const auto desired = addProcessingModes(current.value, requiredModes(impl_->settings.direction));
    if (!desired) return {PlatformStatus::Incompatible, std::nullopt};
    configuratorTrace("mode: slot=" + std::to_string(mutation.slot) + " current=" + describeRegistryValue(current.value) +
                      " desired=" + describeRegistryValue(*desired));
    // When the modes are already there, neither the journal nor the registry is touched.
    if (*desired == current.value) return {PlatformStatus::Ok, std::nullopt};
    const EndpointMutationRecovery record{journal.endpointFxPath, kind, current.value, *desired, true, std::nullopt};
    // The save holds the caller's mutations plus this one, so the record from applyJournaled must
    // already be in the journal to be named beside it.
    if (!impl_->persistWith(journal, {record})) return {PlatformStatus::JournalFailed, std::nullopt};
    const auto written = impl_->registry->writeValue(journal.endpointFxPath, kind, current.value, *desired);
    // No record is returned on these paths because the mode list was not written.
    if (written != RegistryIoStatus::Ok) {
        if (written == RegistryIoStatus::Conflict) return {PlatformStatus::ConcurrentChange, std::nullopt};
        if (written == RegistryIoStatus::AccessDenied) return {PlatformStatus::AccessDenied, std::nullopt};
        return {PlatformStatus::IoError, std::nullopt};
    }
    // From here the list is changed, so the record goes back whether or not the flush succeeds.
    const bool flushed = impl_->registry->flushKey(journal.endpointFxPath) == RegistryIoStatus::Ok;
    return {flushed ? PlatformStatus::Ok : PlatformStatus::IoError, record};
}

// ---- System effects ------------------------------------------------------------------------------

// The switch is written like a slot: on a key that denies the write it goes through the security
// exchange, or a protected endpoint with system effects off could never take the object.
SystemEffectsResult Win32EndpointAutoConfigurePlatform::ensureSystemEffectsEnabled(const EndpointInspection& inspection,
                                                                                  TransactionJournal& journal) {
    auto& registry = *impl_->registry;
    const auto& key = inspection.fxPropertiesKeyPath;
    const auto current = registry.readValue(key, EndpointValueKind::DisableSysFx);
    if (current.status != RegistryIoStatus::Ok)
        return {current.status == RegistryIoStatus::AccessDenied ? PlatformStatus::AccessDenied : PlatformStatus::IoError,
                std::nullopt};
    const bool enabled = !systemEffectsNeedEnabling(current.value);
    configuratorTrace("system-effects: current=" + describeRegistryValue(current.value) +
                      (enabled ? " (already enabled)" : " (enabling)"));
    if (enabled) return {PlatformStatus::Ok, std::nullopt};
    // The value is a switch for disabling, so zero turns system effects on. It is written as an
    // explicit zero, not removed.
    const auto enabling = dwordRegistryValue(0);
    auto persisted = journal;
    // The value just read serves as the baseline, so recovery can bring back exactly what was
    // there, including a missing value.
    persisted.mutations.push_back({key, EndpointValueKind::DisableSysFx, current.value, enabling, true, std::nullopt});
    persisted.phase = TransactionJournalPhase::CandidateApplied;
    if (impl_->journals.save(persisted) != JournalWriteStatus::Ok) return {PlatformStatus::JournalFailed, std::nullopt};
    // The last entry is the switch's own, pushed above, and nothing is appended after it.
    auto recordSecurity = [&](const EndpointMutationRecovery& record) {
        persisted.mutations.back().security = record.security;
        return impl_->journals.save(persisted) == JournalWriteStatus::Ok;
    };
    auto result =
        compareAndWriteValue(registry, key, EndpointValueKind::DisableSysFx, current.value, enabling, recordSecurity);
    switch (result.outcome) {
        case SlotWriteOutcome::Written: return {PlatformStatus::Ok, result.recovery};
        // Someone else set the value to zero between the read above and the compare in the helper.
        // This call wrote nothing, so it claims no change to undo.
        case SlotWriteOutcome::Unchanged: return {PlatformStatus::Ok, std::nullopt};
        case SlotWriteOutcome::ConcurrentChange: return {PlatformStatus::ConcurrentChange, result.recovery};
        case SlotWriteOutcome::AccessDenied: return {PlatformStatus::AccessDenied, result.recovery};
        default: return {PlatformStatus::IoError, result.recovery};
    }
}

// ---- Clearing ------------------------------------------------------------------------------------

EffectClearResult Win32EndpointAutoConfigurePlatform::clearAttachedEffects(const EndpointInspection& endpoint,
                                                                          TransactionJournal& journal) {
    EffectClearResult result;
    auto& registry = *impl_->registry;
    const auto& own = impl_->settings.classIds;
    const auto& key = endpoint.fxPropertiesKeyPath;

    const auto plan = readEndpointPlan(endpoint.endpointId);
    if (plan.status == PlanStoreStatus::AccessDenied) return {PlatformStatus::AccessDenied, {}};
    // Only a plan that was read or is plainly absent lets clearing go on. With any other result a
    // hosted child could go unnoticed and be lost with the object.
    if (plan.status != PlanStoreStatus::Done && plan.status != PlanStoreStatus::Absent)
        return {PlatformStatus::RecoveryRequired, {}};
    std::string child;
    if (plan.status == PlanStoreStatus::Done && plan.record.hostsChild) child = formatClassId(plan.record.childClassId);
    if (!child.empty()) {
        // The child may only go back into a layout where the object sat alone in one slot.
        auto fresh = endpoint;
        // The entries are read anew, since the inspection passed in may be older than the
        // registry's present state.
        for (auto& slot : fresh.slots) {
            const auto value = registry.readValue(key, slotValueKind(static_cast<std::uint8_t>(slot.kind)));
            if (value.status != RegistryIoStatus::Ok) return {PlatformStatus::IoError, {}};
            slot.entries = listOf(value.value);
        }
        // The refusal comes before the first write, so all slots are still as they were.
        if (!isSingleSimplePlacement(fresh, own)) return {PlatformStatus::Incompatible, {}};
    }

    // The result goes back with the mutations made so far, so the caller can undo slots cleared
    // before the failure.
    auto fail = [&](RegistryIoStatus status) {
        result.status = status == RegistryIoStatus::AccessDenied ? PlatformStatus::AccessDenied
                        : status == RegistryIoStatus::Conflict   ? PlatformStatus::ConcurrentChange
                                                                 : PlatformStatus::IoError;
        return result;
    };
    // A key the audio system protects (administrators may only read it) is written through the
    // security exchange, as an attach writes it; the exchange is journaled before the key changes.
    auto clearValue = [&](EndpointValueKind kind, const RegistryValueSnapshot& baseline,
                          const RegistryValueSnapshot& desired) {
        auto recordSecurity = [&](const EndpointMutationRecovery& record) {
            // The list is built again from the finished mutations, so the record with descriptors
            // replaces the plain one saved before the call instead of standing beside it.
            auto records = result.mutations;
            records.push_back(record);
            return impl_->persistWith(journal, records);
        };
        const auto written = compareAndWriteValue(registry, key, kind, baseline, desired, recordSecurity);
        // Kept before the outcome is looked at, because a failed write may still have changed the
        // value or the descriptor.
        if (written.recovery) result.mutations.push_back(*written.recovery);
        switch (written.outcome) {
            case SlotWriteOutcome::Written: return true;
            case SlotWriteOutcome::AccessDenied: result.status = PlatformStatus::AccessDenied; return false;
            case SlotWriteOutcome::ConcurrentChange:
            // The baseline was read moments ago and differs from the goal, so finding the goal
            // already there means another writer was at work.
            case SlotWriteOutcome::Unchanged: result.status = PlatformStatus::ConcurrentChange; return false;
            default: result.status = PlatformStatus::IoError; return false;
        }
    };
    bool childReturned = false;
    for (std::uint8_t slot = 0; slot < 8; ++slot) {
        const auto kind = slotValueKind(slot);
        const auto current = registry.readValue(key, kind);
        if (current.status != RegistryIoStatus::Ok)
            return fail(current.status == RegistryIoStatus::AccessDenied ? current.status : RegistryIoStatus::Failed);
        configuratorTrace("clear: slot=" + std::to_string(slot) + " value=" + describeRegistryValue(current.value));
        bool found = false;
        std::vector<std::string> kept;
        // Foreign entries keep their order: with X as an own class, A, X, B becomes A, B.
        for (const auto& entry : listOf(current.value)) {
            if (isOwnClass(entry, own)) found = true;
            else kept.push_back(entry);
        }
        if (!found) continue;
        // The child takes the object's place only in a slot that would otherwise be empty, and
        // only once: a slot holding X alone ends up holding the child.
        if (kept.empty() && !child.empty() && !childReturned) {
            kept = {child};
            childReturned = true;
        }
        // Stays at its default when no entry is kept, which stands for a missing value, so the
        // slot is removed and not left with an empty list.
        RegistryValueSnapshot desired;
        if (!kept.empty()) {
            const auto encoded = encodeSlotValue(isCompositeSlot(slot), kept);
            if (!encoded.valid) {
                result.status = PlatformStatus::Incompatible;
                return result;
            }
            desired = {encoded.exists, encoded.type, encoded.bytes};
        }
        const EndpointMutationRecovery change{key, kind, current.value, desired, true, std::nullopt};
        auto records = result.mutations;
        records.push_back(change);
        // The journal names this change together with the finished ones before the write, so an
        // interrupted clear can be undone as a whole.
        if (!impl_->persistWith(journal, records)) {
            result.status = PlatformStatus::JournalFailed;
            return result;
        }
        if (!clearValue(kind, current.value, desired)) return result;
        configuratorTrace("clear: rewrote slot=" + std::to_string(slot) + " -> " + describeRegistryValue(desired));
        // A slot that still holds a foreign class or the returned child needs its mode list.
        if (desired.exists) continue;

        // The slot is empty now: its mode list goes too, unless the paired slot still uses it.
        const auto modeSlot = modeSlotOf(slot);
        if (!modeSlot) continue;
        // If slots 2 and 5 both hold only the object, clearing 2 leaves the shared mode list
        // because 5 still exists. When the loop reaches 5, slot 2 is gone and the list is retired.
        const auto sibling = registry.readValue(key, slotValueKind(siblingSlot(slot)));
        if (sibling.status != RegistryIoStatus::Ok) return fail(RegistryIoStatus::Failed);
        if (sibling.value.exists) continue;
        const auto modeKind = modeKindForSlot(*modeSlot);
        const auto list = registry.readValue(key, modeKind);
        if (list.status != RegistryIoStatus::Ok)
            return fail(list.status == RegistryIoStatus::AccessDenied ? list.status : RegistryIoStatus::Failed);
        if (!list.value.exists) continue;
        // The empty desired value removes the list, while the old one is kept as the baseline for
        // recovery.
        const EndpointMutationRecovery retire{key, modeKind, list.value, {}, true, std::nullopt};
        records = result.mutations;
        records.push_back(retire);
        if (!impl_->persistWith(journal, records)) {
            result.status = PlatformStatus::JournalFailed;
            return result;
        }
        if (!clearValue(modeKind, list.value, {})) return result;
        configuratorTrace("clear: retired mode list for slot=" + std::to_string(slot));
    }
    // No slot held the object, so there is nothing to flush and the clear counts as done.
    if (result.mutations.empty()) {
        result.status = PlatformStatus::Ok;
        return result;
    }
    // If this last flush fails, the mutations are still returned, since the values have already
    // changed.
    result.status = registry.flushKey(key) == RegistryIoStatus::Ok ? PlatformStatus::Ok : PlatformStatus::IoError;
    return result;
}

}  // namespace tallomir::windows
