#pragma once
// Endpoint facts and files the commands share: whether the audio system knows an endpoint, the
// code word of a failed inspection, and the removal of an endpoint's runtime control file and
// load reports.
//
// Threads: the command's thread.

#include "tallomir/windows/endpoint_effect_inspection.hpp"

#include <string>
#include <string_view>

namespace tallomir::windows {

// True when the audio system lists an endpoint (of either direction, in any state) with this id.
bool endpointExists(std::string_view endpointId);
// "endpoint-has-no-effect-properties", "endpoint-effect-properties-access-denied", otherwise
// "endpoint-baseline-inspection-failed".
std::string_view inspectionFailureName(EndpointInspectionError error);
// Deletes runtime/<stem>.bin and the load reports of the three classes (Stream, Mode, Endpoint);
// a missing file is normal. Nothing for an empty id.
void removeEndpointRuntimeFiles(std::string_view endpointId);

}  // namespace tallomir::windows
