#pragma once
// One place on an endpoint where the processing object could sit: a slot, the stage group it
// belongs to, which of the object's three classes goes there and the vendor class it wraps, if
// any. The ladder is the ordered list of them a run tries.
//
// Threads: plain values; any thread.

#include <cstdint>
#include <optional>
#include <string>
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

}  // namespace tallomir::windows
