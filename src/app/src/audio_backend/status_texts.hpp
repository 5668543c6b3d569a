#pragma once
// The one-sentence status of the processing object on an endpoint, the explanation of a failed
// capture configuration, and the activity answers, all views of the endpoint's state.
#include "audio_backend/endpoint_state.hpp"

#include <string>

namespace zemb {

// The status line of an output endpoint; `packageInstalled` is whether the configurator exists.
std::string outputStatusText(bool packageInstalled, const EndpointState& state);
// The status line of an input endpoint.
std::string inputStatusText(bool packageInstalled, const EndpointState& state);
// Why configuring a capture endpoint failed, from its state after the attempt.
std::string captureDiagnosisText(const EndpointState& state);

// The object runs on the output endpoint: verified (or bypassed), current and in exactly one
// modern slot.
bool outputActiveFromState(const EndpointState& state);
// The object runs on the input endpoint and has processed a buffer.
bool inputActiveFromState(const EndpointState& state);
// Attached, verified and complete, but no buffer processed yet.
bool inputAwaitingAudioFromState(const EndpointState& state);

}  // namespace zemb
