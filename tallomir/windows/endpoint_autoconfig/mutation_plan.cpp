/*
 * Turns a candidate into the exact class list for its slot and later checks that the registry
 * still holds it. Planning compares the candidate with the inspected slot and returns an empty,
 * invalid plan on any mismatch. The check encodes the planned list with encodeSlotValue and
 * compares presence, type and bytes.
 */
#include "tallomir/windows/endpoint_autoconfig/mutation_plan.hpp"

#include <algorithm>

namespace tallomir::windows {

EncodedSlotValue encodeSlotValue(bool composite, const std::vector<std::string>& classIds) {
    EncodedSlotValue encoded;
    if (classIds.empty() || (!composite && classIds.size() != 1)) return encoded;
    for (const std::string& id : classIds) {
        // An empty identifier would encode as a bare terminator, which ends a REG_MULTI_SZ list
        // early. The partial bytes are dropped with the failed result.
        if (id.empty()) return EncodedSlotValue{};
        for (char c : id) {
            if (static_cast<unsigned char>(c) >= 0x80) return EncodedSlotValue{};
            encoded.bytes.push_back(static_cast<std::uint8_t>(c));
            // ASCII widens to UTF-16LE by adding a zero high byte, so "A" becomes 41 00.
            encoded.bytes.push_back(0);
        }
        encoded.bytes.push_back(0);
        encoded.bytes.push_back(0);
    }
    if (composite) {
        // A second terminator closes the list: "A" and "B" give 41 00 00 00 42 00 00 00 00 00.
        encoded.bytes.push_back(0);
        encoded.bytes.push_back(0);
    }
    encoded.exists = true;
    encoded.type = composite ? kRegMultiSz : kRegSz;
    encoded.valid = true;
    return encoded;
}

EndpointMutationPlan planCandidateMutation(const EndpointInspection& inspection, const EndpointCandidate& candidate,
                                           const std::array<std::string, 3>& classIds) {
    const EffectSlotValue* record = findEffectSlot(inspection, static_cast<EffectSlotKind>(candidate.slot));
    if (record == nullptr || candidate.slot > kSlotCEFX || candidate.id.empty()) return {};
    if (candidate.stage != slotStage(candidate.slot) || candidate.composite != isCompositeSlot(candidate.slot) ||
        candidate.classIndex != stageClassIndex(candidate.stage)) {
        return {};
    }
    const std::string& ours = classIds[candidate.classIndex];
    if (ours.empty()) return {};

    std::vector<std::string> desired;
    if (candidate.composite) {
        // The vendor list must match in content and order.
        if (candidate.vendorClassIds != record->foreignEntries || !candidate.childClassId.empty()) return {};
        // Our class goes last and appears once: V1, ours, V2 becomes V1, V2, ours.
        for (const std::string& vendor : record->foreignEntries) {
            if (vendor != ours) desired.push_back(vendor);
        }
        desired.push_back(ours);
    } else {
        // A single slot has room for our class alone, so the one vendor class it may hold must be
        // named as the candidate's child.
        if (record->foreignEntries.size() > 1) return {};
        if (record->foreignEntries.empty() ? !candidate.childClassId.empty()
                                           : candidate.childClassId != record->foreignEntries.front()) {
            return {};
        }
        desired.push_back(ours);
    }

    EndpointMutationPlan plan;
    plan.mutations.push_back(EndpointMutation{candidate.slot, record->present, record->valueType, record->rawValue,
                                              std::move(desired)});
    plan.valid = true;
    return plan;
}

bool planStillApplied(const EndpointInspection& fresh, const EndpointMutationPlan& plan) {
    if (!fresh.systemEffectsEnabled) return false;
    return std::all_of(plan.mutations.begin(), plan.mutations.end(), [&](const EndpointMutation& mutation) {
        const EffectSlotValue* record = findEffectSlot(fresh, static_cast<EffectSlotKind>(mutation.slot));
        if (record == nullptr) return false;
        // The comparison is exact: the same classes in another order do not match.
        const EncodedSlotValue encoded = encodeSlotValue(isCompositeSlot(mutation.slot), mutation.desiredClassIds);
        return encoded.valid && record->present == encoded.exists && record->valueType == encoded.type &&
               record->rawValue == encoded.bytes;
    });
}

}  // namespace tallomir::windows
