// The endpoint's mix format, the engine's device format and the audio engine's process.
#include "audio_backend/publication_blocks.hpp"
#include "audio_backend/windows_apo_backend.hpp"

#include "platform/audio_endpoints.hpp"
#include "platform/process.hpp"

#include <cstring>

namespace zemb {

namespace {

// The IEEE-float sub-format {00000003-0000-0010-8000-00AA00389B71} in its byte layout.
constexpr std::uint8_t kFloatSubFormat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                              0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

std::uint16_t readU16(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

std::uint32_t readU32(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

}  // namespace

bool queryDeviceMixFormat(const std::string& endpointId, std::uint32_t& sampleRate, std::uint32_t& channels) {
    if (endpointId.empty()) return false;
    auto endpoint = platform::AudioEndpoint::find(endpointId);
    if (!endpoint) return false;
    const platform::com::WAVEFORMATEXTENSIBLE format = platform::endpointMixFormat(*endpoint);
    if (format.Format.nSamplesPerSec == 0 || format.Format.nChannels == 0) return false;
    sampleRate = format.Format.nSamplesPerSec;
    channels = format.Format.nChannels;
    return true;
}

bool queryEndpointEngineFormat(const std::string& endpointId, std::uint32_t& sampleRate, std::uint32_t& bitsPerSample,
                               bool& isFloat, std::uint32_t* channels) {
    if (endpointId.empty()) return false;
    auto endpoint = platform::AudioEndpoint::find(endpointId);
    if (!endpoint) return false;
    auto store = endpoint->openPropertyStore();
    if (!store) return false;
    const auto property = store->value(platform::PKEY_AudioEngine_DeviceFormat);
    if (!property || property->bytes.size() < 18) return false;
    const std::vector<std::uint8_t>& blob = property->bytes;
    const std::uint16_t tag = readU16(blob, 0);
    sampleRate = readU32(blob, 4);
    if (channels) *channels = readU16(blob, 2);
    bitsPerSample = readU16(blob, 14);
    isFloat = tag == 3;
    if (tag == 0xFFFE && blob.size() >= 40) {
        isFloat = std::memcmp(blob.data() + 24, kFloatSubFormat, 16) == 0;
        if (const std::uint16_t valid = readU16(blob, 18); valid != 0) bitsPerSample = valid;
    }
    return sampleRate > 0 && bitsPerSample > 0;
}

std::uint32_t endpointDeviceSampleRate(const std::string& endpointId) {
    std::uint32_t rate = 0;
    std::uint32_t bits = 0;
    bool isFloat = false;
    return queryEndpointEngineFormat(endpointId, rate, bits, isFloat, nullptr) ? rate : 0;
}

bool isAudioEngineProcess(std::uint64_t processId) {
    if (processId == 0 || processId > 0xFFFFFFFFull) return false;
    auto image = platform::processImagePath(static_cast<platform::ProcessId>(processId));
    if (!image || image->empty()) return false;
    std::string name = image->filename().string();
    const auto slash = name.find_last_of("\\/");
    if (slash != std::string::npos) name.erase(0, slash + 1);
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
    if (queryEndpointEngineFormat(endpointId, rate, bits, isFloat, &format.channels)) {
        format.sampleRate = rate;
        format.bitsPerSample = bits;
        format.isFloat = isFloat;
        format.valid = true;
    }
    return format;
}

}  // namespace zemb
