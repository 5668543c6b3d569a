// The endpoint's mix format, the engine's device format as the backend reports it to the tabs,
// and the audio engine's process.
#include "audio_backend/publication_blocks.hpp"
#include "audio_backend/windows_apo_backend.hpp"

#include "audio_services/com_apartment.hpp"
#include "audio_services/endpoint_engine_format.hpp"
#include "platform/audio_client.hpp"
#include "platform/audio_endpoints.hpp"
#include "platform/process.hpp"

#include <cctype>
#include <memory>

namespace zemb {

// The two outputs are written only on success. A format with zero rate or zero channels counts as
// a failure, so callers can divide by either value after true.
bool queryDeviceMixFormat(const std::string& endpointId, std::uint32_t& sampleRate, std::uint32_t& channels) {
    if (endpointId.empty()) return false;
    // Declared before the endpoint and the client so that it is destroyed after them; COM objects
    // must be released while the apartment still exists.
    audioio::ComApartment apartment;
    if (!apartment.usable()) return false;
    auto endpoint = platform::AudioEndpoint::find(endpointId);
    if (!endpoint) return false;
    // The engine's shared-mode format, as the endpoint's audio client tells it: an endpoint whose
    // client cannot be activated (disabled, unplugged) has none.
    std::unique_ptr<platform::AudioClient> client;
    if (platform::failed(platform::AudioClient::activate(*endpoint, client)) || !client) return false;
    platform::com::WAVEFORMATEXTENSIBLE format{};
    if (platform::failed(client->getMixFormat(format))) return false;
    client.reset();
    if (format.Format.nSamplesPerSec == 0 || format.Format.nChannels == 0) return false;
    sampleRate = format.Format.nSamplesPerSec;
    channels = format.Format.nChannels;
    return true;
}

bool isAudioEngineProcess(std::uint64_t processId) {
    // Windows process ids have 32 bits. Without the upper bound the cast would cut a larger number
    // down to some other process: 4294967300 would become 4.
    if (processId == 0 || processId > 0xFFFFFFFFull) return false;
    auto image = platform::processImagePath(static_cast<platform::ProcessId>(processId));
    if (!image || image->empty()) return false;
    std::string name = image->filename().string();
    // filename() splits at a backslash only where the platform's path type treats it as a
    // separator, so the rest of the folder part is cut here.
    const auto slash = name.find_last_of("\\/");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    // "audiodg.exe" has 11 characters, so names of another length are ruled out before the
    // lower-casing.
    if (name.size() != 11) return false;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name == "audiodg.exe";
}

EndpointDeviceFormat WindowsAPOBackend::queryEndpointDeviceFormat(const std::string& endpointId) {
    EndpointDeviceFormat format;
    if (endpointId.empty()) return format;
    std::uint32_t rate = 0;
    std::uint32_t bits = 0;
    bool isFloat = false;
    // The channel count goes straight into the result while the other values pass through locals,
    // so callers must go by valid, not by a nonzero field.
    if (queryEndpointEngineFormat(endpointId, rate, bits, isFloat, &format.channels)) {
        format.sampleRate = rate;
        format.bitsPerSample = bits;
        format.isFloat = isFloat;
        format.valid = true;
    }
    return format;
}

}  // namespace zemb
