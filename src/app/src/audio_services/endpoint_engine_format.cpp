/*
 * Reads an endpoint's stored engine format from its property store and decodes the wave format
 * record byte by byte, so neither alignment nor struct packing matters. The sample-rate helper is
 * a thin wrapper that turns failure into 0.
 */
#include "audio_services/endpoint_engine_format.hpp"

#include "audio_services/com_apartment.hpp"
#include "platform/audio_endpoints.hpp"
#include "platform/registry.hpp"

#include <cstring>
#include <vector>

namespace zemb {

namespace {

// The IEEE-float sub-format {00000003-0000-0010-8000-00AA00389B71} in its byte layout.
constexpr std::uint8_t kFloatSubFormat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                              0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr std::size_t kBasicFormatBytes = 18;       // the basic wave format record
constexpr std::size_t kExtensibleFormatBytes = 40;  // with valid bits, channel mask and sub-format
constexpr std::uint16_t kFloatTag = 3;
constexpr std::uint16_t kExtensibleTag = 0xFFFE;

// Little-endian; the caller must have checked that offset + 1 lies inside the blob.
std::uint16_t readU16(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

std::uint32_t readU32(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    // Low half first: 80 BB 00 00 gives 0xBB80 = 48000. Widening before the shift keeps the high
    // half in unsigned 32-bit arithmetic.
    return readU16(bytes, offset) | std::uint32_t{readU16(bytes, offset + 2)} << 16;
}

}  // namespace

// The outputs stay untouched when the property cannot be read, but are already written when the
// final check rejects a zero rate or depth, so use them only after true.
bool queryEndpointEngineFormat(const std::string& endpointId, std::uint32_t& sampleRate, std::uint32_t& bitsPerSample,
                               bool& isFloat, std::uint32_t* channels) {
    audioio::ComApartment apartment;
    if (!apartment.usable()) return false;
    auto endpoint = platform::AudioEndpoint::find(endpointId);
    if (!endpoint) return false;
    auto store = endpoint->openPropertyStore();
    if (!store) return false;
    const auto property = store->value(platform::PKEY_AudioEngine_DeviceFormat);
    if (!property || property->type != platform::REG_BINARY || property->bytes.size() < kBasicFormatBytes) return false;
    const std::vector<std::uint8_t>& blob = property->bytes;
    const std::uint16_t tag = readU16(blob, 0);
    sampleRate = readU32(blob, 4);
    if (channels) *channels = readU16(blob, 2);
    bitsPerSample = readU16(blob, 14);
    isFloat = tag == kFloatTag;
    // The extensible tag says nothing about the sample type, so the sub-format at bytes 24 to 39
    // decides. A shorter blob keeps the basic fields and counts as not float.
    if (tag == kExtensibleTag && blob.size() >= kExtensibleFormatBytes) {
        isFloat = std::memcmp(blob.data() + 24, kFloatSubFormat, sizeof kFloatSubFormat) == 0;
        // Valid bits replace the container size: 24-bit samples in 32-bit containers report 24.
        // Zero leaves the container size.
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

}  // namespace zemb
