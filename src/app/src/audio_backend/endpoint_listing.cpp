// The endpoint lists: the default endpoint first, then by name, equal names in enumeration order.
#include "audio_backend/endpoint_listing.hpp"
#include "audio_backend/windows_apo_backend.hpp"

#include "platform/audio_endpoints.hpp"

#include <algorithm>

namespace zemb {

std::string endpointStateText(std::uint32_t state) {
    if (state & platform::DEVICE_STATE_ACTIVE) return "Active";
    if (state & platform::DEVICE_STATE_DISABLED) return "Disabled";
    if (state & platform::DEVICE_STATE_NOTPRESENT) return "Not present";
    if (state & platform::DEVICE_STATE_UNPLUGGED) return "Unplugged";
    return "Unknown";
}

void sortEndpointEntries(std::vector<AudioEndpointEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const AudioEndpointEntry& a, const AudioEndpointEntry& b) {
        // The default comes first whatever its name. With "Speakers" as default, "Headphones" and
        // "HDMI" follow as "HDMI", "Headphones", because 'D' sorts before 'e' in byte order.
        if (a.isDefault != b.isDefault) return a.isDefault;
        return a.name < b.name;
    });
}

std::vector<AudioEndpointEntry> enumerateEndpointEntries(EndpointDirection direction) {
    const platform::EDataFlow flow = direction == EndpointDirection::Capture ? platform::eCapture : platform::eRender;
    std::string defaultId;
    // If there is no default multimedia endpoint, defaultId stays empty and no entry is marked as
    // default.
    if (auto fallback = platform::defaultAudioEndpoint(flow, platform::eMultimedia)) defaultId = fallback->id();
    auto endpoints = platform::enumerateAudioEndpoints(flow, platform::DEVICE_STATE_ACTIVE);
    // A failed enumeration gives an empty list, which callers cannot tell from a machine without
    // active endpoints.
    if (!endpoints) return {};
    std::vector<AudioEndpointEntry> entries;
    entries.reserve(endpoints->size());
    for (const platform::AudioEndpoint& endpoint : *endpoints) {
        AudioEndpointEntry entry;
        entry.stateText = "Unknown";
        entry.id = endpoint.id();
        if (auto store = endpoint.openPropertyStore()) entry.name = store->text(platform::PKEY_Device_FriendlyName);
        // Only active endpoints are asked for, but the state is read again for each one and may
        // have changed since. If that read fails, the "Unknown" set above stands.
        if (auto state = endpoint.state()) {
            entry.state = *state;
            entry.stateText = endpointStateText(*state);
        }
        // The empty check keeps an endpoint without an id from matching a missing default.
        entry.isDefault = !defaultId.empty() && entry.id == defaultId;
        // Filled in before the sort, which orders by name, so an unnamed endpoint takes its place
        // by its id.
        if (entry.name.empty()) entry.name = entry.id.empty() ? std::string("(unknown endpoint)") : entry.id;
        entries.push_back(std::move(entry));
    }
    sortEndpointEntries(entries);
    return entries;
}

std::vector<AudioEndpointEntry> WindowsAPOBackend::listOutputEndpoints() {
    return enumerateEndpointEntries(EndpointDirection::Render);
}

std::vector<AudioEndpointEntry> WindowsAPOBackend::listInputEndpoints() {
    return enumerateEndpointEntries(EndpointDirection::Capture);
}

}  // namespace zemb
