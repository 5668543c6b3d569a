#pragma once
// One place on an endpoint where the processing object could sit: a slot, the stage group it
// belongs to, which of the object's three classes goes there and the vendor class it wraps, if
// any. The ladder is the ordered list of them a run tries.
//
// Threads: plain values; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallomir::windows {

// The stage groups; the slot numbers are the effect slots 0 LFX .. 7 CEFX, 5..7 composite.
enum class ProcessingStage : std::uint8_t { EFX = 0, MFX = 1, SFX = 2, GFX = 3 };

struct EndpointCandidate {
    std::string id;
    ProcessingStage stage = ProcessingStage::EFX;
    bool composite = false;
    std::uint8_t slot = 4;
    std::uint8_t classIndex = 0;
    std::string childClassId;
    std::vector<std::string> vendorClassIds;
    std::string selectionReason;
    friend bool operator==(const EndpointCandidate&, const EndpointCandidate&) = default;
};

struct EndpointClassification {
    std::vector<EndpointCandidate> candidates;
    std::vector<std::string> notes;
};

// The placement verified last time on an endpoint.
struct RememberedPlacement {
    std::uint8_t slot = 0;
    std::uint32_t windowsBuild = 0;
    std::string driverIdentity;
};

// ---- Names of stages, slots and storage -----------------------------------------------------

inline constexpr std::uint8_t kSlotLFX = 0, kSlotGFX = 1, kSlotSFX = 2, kSlotMFX = 3, kSlotEFX = 4;
inline constexpr std::uint8_t kSlotCSFX = 5, kSlotCMFX = 6, kSlotCEFX = 7;

// "EFX", "MFX", "SFX", "GFX"; "unknown" for any other value.
std::string_view processingStageName(ProcessingStage stage);
// "efx", "mfx", "sfx", "gfx"; "unknown" for any other value.
std::string_view processingStageLabel(ProcessingStage stage);
// The stage's single slot and composite slot (GFX has no composite: GFX twice; other: EFX, CEFX).
std::pair<std::uint8_t, std::uint8_t> stageSlotPair(ProcessingStage stage);
// The stage a slot belongs to: LFX, SFX, CSFX → SFX; GFX → GFX; MFX, CMFX → MFX; EFX, CEFX → EFX.
ProcessingStage slotStage(std::uint8_t slot);
// Slots 5, 6 and 7 hold lists.
bool isCompositeSlot(std::uint8_t slot);
// The object class a stage uses: 1 mode-effect for MFX, 2 stream-effect for SFX, else 0.
std::uint8_t stageClassIndex(ProcessingStage stage);
// "composite" or "single".
std::string_view storageKindName(bool composite);
// "lfx-single" … "efx-single", "sfx-composite", "mfx-composite", "efx-composite"; "unknown" else.
std::string_view fxSlotStorageLabel(std::uint8_t slot);
// "LFX" for a candidate on the LFX slot, else its stage's name: the stage text of an attempt.
std::string_view candidateStageText(const EndpointCandidate& candidate);

}  // namespace tallomir::windows
