#pragma once
// A response folder with one sealed "EQIR0001" response file and the payload that names it.
#include "dsp/impulse_response.hpp"
#include "tallomir/windows/runtime_control_block.hpp"

#include "stage_fixtures.hpp"
#include "temporary_folder.hpp"

#include <algorithm>
#include <fstream>
#include <string>

namespace zemb::test {

inline void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Puts an ASCII path into the runtime's UTF-16 path field.
inline void setResponsePath(tallomir::windows::RuntimeControlBlock& payload, const std::string& path) {
    payload.irPath.fill(u'\0');
    for (std::size_t i = 0; i < path.size() && i < payload.irPath.size() - 1; ++i)
        payload.irPath[i] = static_cast<char16_t>(path[i]);
}

struct ResponseFile {
    zemb::ImpulseResponse response;
    std::vector<std::uint8_t> bytes;
    std::filesystem::path path;
};

// A sealed response of `frames` x `channels` at `rate`, written as <folder>/<name>.
inline ResponseFile makeResponseFile(const std::filesystem::path& folder, std::uint32_t frames, std::uint32_t channels,
                                     std::uint32_t rate, const std::string& name = "response.eqir") {
    ResponseFile file;
    file.response.sampleRate = rate;
    file.response.channelCount = channels;
    file.response.frameCount = frames;
    file.response.samples = noise(static_cast<std::size_t>(frames) * channels, 0.05, frames + channels);
    file.response.samples[0] = 0.9f;
    file.bytes = zemb::sealImpulseResponseFile(file.response);
    file.path = folder / name;
    writeBytes(file.path, file.bytes);
    return file;
}

// A payload (processing on at 48 kHz) naming `file` as its convolution response.
inline tallomir::windows::RuntimeControlBlock payloadNaming(const ResponseFile& file) {
    auto payload = enabledPayload(48000);
    payload.convolutionEnabled = 1;
    payload.irFrames = file.response.frameCount;
    payload.irChannels = file.response.channelCount;
    payload.partitioned = 1;
    payload.irReferenceVersion = 1;
    payload.irSampleRate = file.response.sampleRate;
    payload.irFileBytes = file.bytes.size();
    std::copy(file.bytes.end() - 32, file.bytes.end(), payload.irDigest.begin());
    setResponsePath(payload, file.path.string());
    return payload;
}

}  // namespace zemb::test
