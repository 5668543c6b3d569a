/*
 * Turns a snapshot of an endpoint's effect slots into an ordered list of candidates, plus notes on
 * slots that had to be passed over. classifyEndpoint either settles on one legacy slot or walks a
 * stage order, and each stage appends to the same classification, so call order is try order.
 * Candidates copy the vendor classes and keep no pointers into the snapshot. Promotion runs last,
 * because it needs the complete list.
 */
#include "tallomir/windows/endpoint_autoconfig/candidate_ladder.hpp"

#include <algorithm>
#include <array>

namespace tallomir::windows {
namespace {

// Callers treat null as a slot the snapshot does not describe, which differs from a record whose
// present flag is false.
const EffectSlotValue* slotRecord(const EndpointInspection& inspection, std::uint8_t slot) {
    return findEffectSlot(inspection, static_cast<EffectSlotKind>(slot));
}

bool slotUsed(const EndpointInspection& inspection, std::uint8_t slot) {
    const EffectSlotValue* record = slotRecord(inspection, slot);
    return record != nullptr && record->present;
}

bool hasCandidateOnSlot(const EndpointClassification& classification, std::uint8_t slot) {
    return std::any_of(classification.candidates.begin(), classification.candidates.end(),
                       [slot](const EndpointCandidate& candidate) { return candidate.slot == slot; });
}

}  // namespace

// A slot without a record counts as unused here. With nothing used at all the answer is false, so
// an empty endpoint takes the stage ladder instead of the legacy branch.
bool usesOnlyLegacySlots(const EndpointInspection& inspection) {
    if (!slotUsed(inspection, kSlotLFX) && !slotUsed(inspection, kSlotGFX)) return false;
    for (std::uint8_t slot = kSlotSFX; slot <= kSlotCEFX; ++slot) {
        if (slotUsed(inspection, slot)) return false;
    }
    return true;
}

EndpointCandidate makeEndpointCandidate(ProcessingStage stage, std::uint8_t slot, const std::string& reason,
                                        const EffectSlotValue& record) {
    EndpointCandidate candidate;
    candidate.id = std::string(fxSlotStorageLabel(slot));
    candidate.stage = stage;
    candidate.composite = isCompositeSlot(slot);
    candidate.slot = slot;
    // The class follows the stage, not the slot: an LFX candidate built with stage SFX gets class
    // 2.
    candidate.classIndex = stageClassIndex(stage);
    candidate.vendorClassIds = record.foreignEntries;
    candidate.selectionReason = reason;
    return candidate;
}

void addSingleSlotCandidate(EndpointClassification& classification, ProcessingStage stage,
                            const EffectSlotValue& slot, const std::string& reason) {
    const auto slotNumber = static_cast<std::uint8_t>(slot.kind);
    // A candidate has room for one child class, so two or more vendor classes yield a note
    // instead. With none, the child stays empty; with one in slot 4 the id becomes
    // efx-single-child.
    if (slot.foreignEntries.size() > 1) {
        classification.notes.push_back(std::string(effectSlotLabel(slot.kind)) +
                                       ": single slot contains multiple vendor CLSIDs");
        return;
    }
    EndpointCandidate candidate = makeEndpointCandidate(stage, slotNumber, reason, slot);
    if (slot.foreignEntries.size() == 1) {
        candidate.childClassId = slot.foreignEntries.front();
        candidate.id += "-child";
    }
    classification.candidates.push_back(std::move(candidate));
}

void addStageCandidates(EndpointClassification& classification, const EndpointInspection& inspection,
                        ProcessingStage stage, const std::string& reason) {
    const auto [singleSlot, compositeSlot] = stageSlotPair(stage);
    const EffectSlotValue* single = slotRecord(inspection, singleSlot);
    const EffectSlotValue* composite = slotRecord(inspection, compositeSlot);
    if (single == nullptr && composite == nullptr) {
        classification.notes.push_back(std::string(processingStageLabel(stage)) + ": endpoint snapshot is incomplete");
        return;
    }
    // The composite slot must be present to be offered, while the single slot below needs just a
    // record, so an empty single slot is still a candidate. For GFX both slot numbers are 1, and
    // the inequality keeps it from being added as a composite.
    if (inspection.windowsBuild >= kFirstCompositeSlotBuild && compositeSlot != singleSlot && composite != nullptr &&
        composite->present && !hasCandidateOnSlot(classification, compositeSlot)) {
        classification.candidates.push_back(makeEndpointCandidate(stage, compositeSlot, reason, *composite));
    }
    if (single != nullptr && !hasCandidateOnSlot(classification, singleSlot)) {
        addSingleSlotCandidate(classification, stage, *single, reason);
    }
}

EndpointClassification classifyEndpoint(const EndpointInspection& inspection) {
    EndpointClassification classification;
    const bool capture = inspection.direction == EndpointDirection::Capture;

    // This branch returns at most one candidate and no fallback. The slot depends on direction
    // alone: a render endpoint with only LFX used is still offered GFX.
    if (usesOnlyLegacySlots(inspection)) {
        const std::uint8_t slot = capture ? kSlotLFX : kSlotGFX;
        if (const EffectSlotValue* record = slotRecord(inspection, slot)) {
            addSingleSlotCandidate(classification, capture ? ProcessingStage::SFX : ProcessingStage::GFX, *record,
                                   capture ? "device-legacy-capture" : "device-legacy-render");
        } else {
            classification.notes.push_back(std::string(effectSlotLabel(static_cast<EffectSlotKind>(slot))) +
                                           ": endpoint snapshot is incomplete");
        }
        return classification;
    }

    std::vector<ProcessingStage> stages;
    std::string baseReason;
    if (capture) {
        stages = {ProcessingStage::SFX, ProcessingStage::MFX};
        baseReason = "device-modern-capture";
    } else if (!inspection.isBluetooth) {
        stages = {ProcessingStage::EFX, ProcessingStage::SFX, ProcessingStage::MFX, ProcessingStage::GFX};
        baseReason = "device-modern-render";
    } else {
        stages = {ProcessingStage::MFX, ProcessingStage::EFX, ProcessingStage::SFX, ProcessingStage::GFX};
        baseReason = "device-combined-bluetooth";
    }
    for (std::size_t i = 0; i < stages.size(); ++i) {
        // Both slots of the first stage carry the base reason; later stages read like
        // fallback-mfx.
        const std::string reason =
            i == 0 ? baseReason : "fallback-" + std::string(processingStageLabel(stages[i]));
        addStageCandidates(classification, inspection, stages[i], reason);
    }

    if (capture) {
        // No stage pair names slot 0, so LFX is added here, after the other capture candidates.
        const EffectSlotValue* lfx = slotRecord(inspection, kSlotLFX);
        if (lfx != nullptr && !hasCandidateOnSlot(classification, kSlotLFX)) {
            addSingleSlotCandidate(classification, ProcessingStage::SFX, *lfx, "fallback-legacy-capture");
        }
    }
    return classification;
}

void promoteRememberedPlacement(EndpointClassification& classification, const EndpointInspection& inspection,
                                const std::optional<RememberedPlacement>& remembered) {
    if (!remembered || inspection.endpointDeviceText.empty() ||
        inspection.endpointDeviceText != remembered->driverIdentity || remembered->windowsBuild == 0 ||
        remembered->windowsBuild != inspection.windowsBuild) {
        return;
    }
    auto& candidates = classification.candidates;
    auto found = std::find_if(candidates.begin(), candidates.end(),
                              [&](const EndpointCandidate& candidate) { return candidate.slot == remembered->slot; });
    // A remembered slot already in front keeps its original reason, and one the ladder does not
    // offer changes nothing.
    if (found == candidates.end() || found == candidates.begin()) return;
    // The reason is set before rotating, because afterwards this iterator refers to the candidate
    // shifted into its place. The others keep their order: A, B, C, D with C found becomes C, A,
    // B, D.
    found->selectionReason = "remembered-verified";
    std::rotate(candidates.begin(), found, found + 1);
}

EndpointClassification classifyEndpointWithPlacement(const EndpointInspection& inspection,
                                                     const std::optional<RememberedPlacement>& remembered) {
    EndpointClassification classification = classifyEndpoint(inspection);
    promoteRememberedPlacement(classification, inspection, remembered);
    return classification;
}

}  // namespace tallomir::windows
