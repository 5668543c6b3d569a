#pragma once
// The audio engine's own device format of an endpoint, read afresh from the endpoint's property
// store on every call. Both the backend (the format it reports to the tabs) and the soundboard
// (the rate of its feeds and of the clean recording feed) ask it here. Any thread may call.
#include <cstdint>
#include <string>

namespace zemb {

// The engine format of the endpoint; true when its rate and bits are both above 0. The outs are
// written whenever the format could be read, also when the answer is false.
bool queryEndpointEngineFormat(const std::string& endpointId, std::uint32_t& sampleRate, std::uint32_t& bitsPerSample,
                               bool& isFloat, std::uint32_t* channels);
// The engine format's rate, 0 when it cannot be read.
std::uint32_t endpointDeviceSampleRate(const std::string& endpointId);

}  // namespace zemb
