#pragma once
// Where on an endpoint the processing object could sit, in the order a run tries the places.
// The endpoint's shape (legacy slots only, capture, render, Bluetooth render) picks the stages;
// each stage offers its composite slot (from Windows build 17134 on) before its single slot; a
// single slot holding one vendor class is offered with the object wrapping it as a child, and
// one holding several vendor classes is not offered at all. The placement verified last time
// moves to the front when the driver and the Windows build are the same.
//
// Threads: pure functions; any thread.

#include "tallomir/windows/endpoint_autoconfig/endpoint_candidate.hpp"
#include "tallomir/windows/endpoint_autoconfig/endpoint_inspection.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tallomir::windows {

// Composite slots exist from this Windows build on.
inline constexpr std::uint32_t kFirstCompositeSlotBuild = 17134;

// The ladder and the notes on slots that cannot be used.
EndpointClassification classifyEndpoint(const EndpointInspection& inspection);
// classifyEndpoint, then the remembered placement moved to the front.
EndpointClassification classifyEndpointWithPlacement(const EndpointInspection& inspection,
                                                     const std::optional<RememberedPlacement>& remembered);
// Moves the first candidate on the remembered slot to the front ("remembered-verified") when the
// inspection's driver identity (not empty) and Windows build (not 0) equal the remembered ones.
void promoteRememberedPlacement(EndpointClassification& classification, const EndpointInspection& inspection,
                                const std::optional<RememberedPlacement>& remembered);

// LFX or GFX used and no other slot.
bool usesOnlyLegacySlots(const EndpointInspection& inspection);

// ---- Building steps ------------------------------------------------------------------------

void addStageCandidates(EndpointClassification& classification, const EndpointInspection& inspection,
                        ProcessingStage stage, const std::string& reason);
void addSingleSlotCandidate(EndpointClassification& classification, ProcessingStage stage,
                            const EffectSlotValue& slot, const std::string& reason);
EndpointCandidate makeEndpointCandidate(ProcessingStage stage, std::uint8_t slot, const std::string& reason,
                                        const EffectSlotValue& record);

}  // namespace tallomir::windows
