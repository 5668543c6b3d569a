/*
 * Stores wave-format blobs on the sandbox's render endpoint and checks what the backend reads back
 * as validity, bits, float flag, rate and channels; the live mix format and the check for the
 * audio engine's process are tested beside it. The blobs are written byte by byte and go through
 * the same endpoint property that the backend queries. That property is shared state within a
 * test: each table row overwrites the blob before it, so the checks after the loop depend on the
 * last one written.
 */
#include "audio_backend/publication_blocks.hpp"
#include "audio_backend/windows_apo_backend.hpp"

#include "audio_services/endpoint_engine_format.hpp"
#include "backend_sandbox.hpp"
#include "platform/audio_endpoints.hpp"
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace zemb {
namespace {

// A wave-format blob: tag, channels, rate, bits; with `extensible` the 40-byte form.
std::vector<std::uint8_t> formatBlob(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                                     std::uint16_t bits, std::size_t size, std::uint16_t validBits = 0,
                                     bool floatSubFormat = false) {
    // The bytes that are not copied below stay zero. `size` must be at least 16, because the bits
    // are copied to offset 14 whatever the size.
    std::vector<std::uint8_t> blob(size, 0);
    std::memcpy(blob.data(), &tag, 2);
    std::memcpy(blob.data() + 2, &channels, 2);
    std::memcpy(blob.data() + 4, &rate, 4);
    std::memcpy(blob.data() + 14, &bits, 2);
    // A 30-byte blob gets neither valid bits nor a sub-format, even if the caller passes them. The
    // "short extensible" row therefore expects the plain 32 bits and no float.
    if (size >= 40) {
        std::memcpy(blob.data() + 18, &validBits, 2);
        const std::uint8_t pcm[16] = {0x01, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
        std::memcpy(blob.data() + 24, pcm, 16);
        if (floatSubFormat) blob[24] = 0x03;
    }
    return blob;
}

class EndpointFormatTest : public test::BackendSandboxTest {};

TEST_F(EndpointFormatTest, EngineFormatsAsATable) {
    struct Row {
        const char* name;
        std::vector<std::uint8_t> blob;
        bool valid;
        std::uint32_t bits;
        bool isFloat;
        std::uint32_t rate;
    };
    // Valid bits replace the container's bits only when they are not zero: 24 in 32 reads as 24,
    // while 0 in 32 reads as 32. In the invalid rows bits, float flag and rate are expected to be
    // zero too.
    const Row rows[] = {
        {"24 valid bits in 32", formatBlob(0xFFFE, 2, 48000, 32, 40, 24), true, 24, false, 48000},
        {"valid bits 0", formatBlob(0xFFFE, 2, 48000, 32, 40, 0), true, 32, false, 48000},
        {"extensible float", formatBlob(0xFFFE, 2, 44100, 32, 40, 32, true), true, 32, true, 44100},
        {"plain float", formatBlob(3, 2, 96000, 32, 18), true, 32, true, 96000},
        {"short extensible", formatBlob(0xFFFE, 2, 48000, 32, 30, 24, true), true, 32, false, 48000},
        {"rate 0", formatBlob(1, 6, 0, 16, 18), false, 0, false, 0},
        {"too short", formatBlob(1, 2, 48000, 16, 17), false, 0, false, 0},
    };
    WindowsAPOBackend backend;
    for (const Row& row : rows) {
        ASSERT_TRUE(platform::setEndpointProperty(renderId(), platform::PKEY_AudioEngine_DeviceFormat,
                                                  platform::REG_BINARY, row.blob));
        const EndpointDeviceFormat format = backend.queryEndpointDeviceFormat(renderId());
        EXPECT_EQ(format.valid, row.valid) << row.name;
        EXPECT_EQ(format.bitsPerSample, row.bits) << row.name;
        EXPECT_EQ(format.isFloat, row.isFloat) << row.name;
        EXPECT_EQ(format.sampleRate, row.rate) << row.name;
    }
    // A blob that could be read gives its channel count even when it is not valid.
    EXPECT_EQ(backend.queryEndpointDeviceFormat(renderId()).channels, 0u);  // the last row was too short
    ASSERT_TRUE(platform::setEndpointProperty(renderId(), platform::PKEY_AudioEngine_DeviceFormat,
                                              platform::REG_BINARY, formatBlob(1, 6, 0, 16, 18)));
    EXPECT_EQ(backend.queryEndpointDeviceFormat(renderId()).channels, 6u);
    EXPECT_EQ(backend.queryEndpointDeviceFormat("").channels, 0u);
    EXPECT_EQ(endpointDeviceSampleRate(renderId()), 0u);
}

// The mix format is the endpoint's audio client's: an endpoint that is present but not active has
// none, and the outs are left as they were.
TEST_F(EndpointFormatTest, MixFormatOnlyOfAnEndpointWhoseAudioClientActivates) {
    std::uint32_t rate = 0, channels = 0;
    ASSERT_TRUE(queryDeviceMixFormat(renderId(), rate, channels));
    EXPECT_EQ(rate, 48000u);
    EXPECT_EQ(channels, 2u);
    for (const std::uint32_t state : {platform::DEVICE_STATE_DISABLED, platform::DEVICE_STATE_UNPLUGGED}) {
        ASSERT_TRUE(platform::setAudioEndpointState(renderId(), state));
        // The value 7 is neither a result from above nor zero, so a failed query that cleared or
        // filled the outs would show.
        rate = channels = 7;
        EXPECT_FALSE(queryDeviceMixFormat(renderId(), rate, channels)) << state;
        EXPECT_EQ(rate, 7u) << state;
        EXPECT_EQ(channels, 7u) << state;
    }
    EXPECT_FALSE(queryDeviceMixFormat("no such endpoint", rate, channels));
}

TEST(AudioEngineProcess, OnlyAnImageNamedAudiodg) {
    EXPECT_FALSE(isAudioEngineProcess(0));
    // This id does not fit in 32 bits and its low half is 0, so cutting it down would turn it into
    // the id checked above.
    EXPECT_FALSE(isAudioEngineProcess(0x100000000ull));
    EXPECT_FALSE(isAudioEngineProcess(platform::currentProcessId()));
}

}  // namespace
}  // namespace zemb
