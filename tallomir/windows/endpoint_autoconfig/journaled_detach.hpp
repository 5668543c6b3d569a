#pragma once
// Takes the processing object off one endpoint under the same journal discipline as a run:
// settle an interrupted transaction, open a new one, clear every trace of the object from the
// slots (a wrapped vendor class goes back), optionally reload the audio engine, then commit and
// retire. A failure after something changed puts the endpoint back as it was.
//
// Threads: the command's thread; synchronous.

#include "tallomir/windows/endpoint_autoconfig/endpoint_auto_configure_platform.hpp"

#include <cstdint>
#include <string>

namespace tallomir::windows {

struct DetachRequest {
    EndpointInspection inspection;
    std::uint64_t generation = 0;  // not 0
    Cancellation cancellation;
    bool reloadAudioEngine = false;
};

struct DetachResult {
    AutoConfigureOutcome outcome = AutoConfigureOutcome::RecoveryRequired;
    std::string endpointId;
    std::string summary;
    bool cleared = false;  // the platform changed at least one value
};

DetachResult runJournaledDetach(IEndpointAutoConfigurePlatform& platform, const DetachRequest& request);

}  // namespace tallomir::windows
