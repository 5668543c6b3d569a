#pragma once
// The device collection the audio engine hands a processing object in its init record: COM
// objects (com/device_collection.hpp) over endpoints of the endpoint store, so the object finds
// its own endpoint's id, property store and direction as it would on Windows.
#include "platform/audio_endpoints.hpp"
#include "platform/com/device_collection.hpp"

#include <vector>

namespace platform {

// A collection of `endpoints`, in order, with one reference that the caller owns. Each device's
// property store is read when opened (read-only: SetValue and Commit give STG_E_ACCESSDENIED);
// Activate offers no interface, since the object never activates through these devices.
com::IMMDeviceCollection* createAudioDeviceCollection(const std::vector<AudioEndpoint>& endpoints);

}  // namespace platform
