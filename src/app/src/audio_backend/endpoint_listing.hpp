#pragma once
// The backend's endpoint lists.
#include "audio_backend/audio_backend.hpp"

#include <string>
#include <vector>

namespace zemb {

// "Active", "Disabled", "Not present", "Unplugged" by the first state bit set, else "Unknown".
std::string endpointStateText(std::uint32_t state);
// The default endpoint first, then by name in byte order; equal names keep their order.
void sortEndpointEntries(std::vector<AudioEndpointEntry>& entries);
// The active endpoints of a direction, sorted.
std::vector<AudioEndpointEntry> enumerateEndpointEntries(EndpointDirection direction);

}  // namespace zemb
