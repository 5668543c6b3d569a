#pragma once
// Whether an endpoint already carries this build's processing object, attached where the
// configurator would put it, loaded by the audio engine and processing: the facts that let an
// Apply end at once without asking for administrator approval.
#include "audio_backend/audio_backend.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace zemb {

// One placement of the object in an endpoint's effect slots.
struct EndpointCandidate {
    std::string id;            // "sfx-single", "efx-composite", … with "-child" for a hosted vendor class
    std::uint8_t family = 0;   // 0 efx, 1 mfx, 2 sfx, 3 gfx
    bool composite = false;
    std::uint8_t slotKind = 0;  // LFX 0 … CEFX 7
    std::uint8_t objectClass = 0;  // 0 endpoint, 1 mode, 2 stream
    std::string childClassId;
    std::vector<std::string> vendorClassIds;
    std::string sourceLabel;
};

struct EndpointInspection {
    EndpointDirection direction = EndpointDirection::Render;
    EndpointCandidate candidate;
    bool slotHoldsClass = false;
    bool classOccursOnce = false;
    bool planConsistent = false;
    bool systemEffectsEnabled = false;
    bool buildMatches = false;
    bool loadReportMatches = false;
    bool loadedByAudioEngine = false;
    bool runtimeFileCurrent = false;
    bool processingActive = false;
    std::uint64_t processCalls = 0;
    bool modesComplete = false;
    bool stateReady = false;
};

EndpointInspection inspectEndpoint(const std::string& endpointId, EndpointDirection direction);

// Every fact holds and, for capture, the object has processed a buffer.
bool isAlreadyActive(const EndpointInspection& inspection);

}  // namespace zemb
