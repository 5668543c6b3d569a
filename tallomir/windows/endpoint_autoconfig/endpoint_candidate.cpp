/*
 * Fixed lookups tie stages, slot numbers, class indexes and text together, so the ladder can build
 * a candidate from a stage and a slot. They hold no mutable state and answer out-of-range values
 * with a default instead of failing.
 */
#include "tallomir/windows/endpoint_autoconfig/endpoint_candidate.hpp"

#include <array>

namespace tallomir::windows {

std::string_view processingStageName(ProcessingStage stage) {
    switch (stage) {
    case ProcessingStage::EFX: return "EFX";
    case ProcessingStage::MFX: return "MFX";
    case ProcessingStage::SFX: return "SFX";
    case ProcessingStage::GFX: return "GFX";
    }
    return "unknown";
}

std::string_view processingStageLabel(ProcessingStage stage) {
    switch (stage) {
    case ProcessingStage::EFX: return "efx";
    case ProcessingStage::MFX: return "mfx";
    case ProcessingStage::SFX: return "sfx";
    case ProcessingStage::GFX: return "gfx";
    }
    return "unknown";
}

std::pair<std::uint8_t, std::uint8_t> stageSlotPair(ProcessingStage stage) {
    switch (stage) {
    case ProcessingStage::EFX: return {kSlotEFX, kSlotCEFX};
    case ProcessingStage::MFX: return {kSlotMFX, kSlotCMFX};
    case ProcessingStage::SFX: return {kSlotSFX, kSlotCSFX};
    case ProcessingStage::GFX: return {kSlotGFX, kSlotGFX};
    }
    return {kSlotEFX, kSlotCEFX};
}

ProcessingStage slotStage(std::uint8_t slot) {
    switch (slot) {
    case kSlotLFX:
    case kSlotSFX:
    case kSlotCSFX: return ProcessingStage::SFX;
    case kSlotGFX: return ProcessingStage::GFX;
    case kSlotMFX:
    case kSlotCMFX: return ProcessingStage::MFX;
    // Slots 4 and 7 land here, and so does any number above 7.
    default: return ProcessingStage::EFX;
    }
}

bool isCompositeSlot(std::uint8_t slot) { return slot >= kSlotCSFX && slot <= kSlotCEFX; }

std::uint8_t stageClassIndex(ProcessingStage stage) {
    if (stage == ProcessingStage::MFX) return 1;
    if (stage == ProcessingStage::SFX) return 2;
    // EFX and GFX share class 0, so the index alone does not identify the stage.
    return 0;
}

std::string_view storageKindName(bool composite) { return composite ? "composite" : "single"; }

std::string_view fxSlotStorageLabel(std::uint8_t slot) {
    // Indexed by slot number, so the order must follow the kSlot constants; slot 6 gives
    // mfx-composite. The ladder also uses these labels as candidate ids.
    static constexpr std::array<std::string_view, 8> kLabels = {
        "lfx-single", "gfx-single", "sfx-single", "mfx-single", "efx-single", "sfx-composite", "mfx-composite",
        "efx-composite"};
    return slot < kLabels.size() ? kLabels[slot] : "unknown";
}

std::string_view candidateStageText(const EndpointCandidate& candidate) {
    // The ladder gives a candidate on LFX the stage SFX, so the stage name alone would not tell it
    // from one on slot 2.
    return candidate.slot == kSlotLFX ? "LFX" : processingStageName(candidate.stage);
}

}  // namespace tallomir::windows
