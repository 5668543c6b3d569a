#pragma once
// The files the audio-engine stand-in plays into and records from.
//
// A sink is a bounded ring file of float frames, <root>/audio/sinks/<key>.f32: a 32-byte header
// ("ZSNK", channels, sample rate, capacity in frames, frames written so far as a 64-bit count
// that other processes read atomically) and then `capacity` interleaved frames. Writing is a
// copy into the mapping, so the engine's period makes no system call.
//
// A source is a WAV file, <root>/audio/sources/<key>.wav (16-bit or float samples), that the
// engine plays in a loop into a capture endpoint.
#include "platform/errors.hpp"
#include "platform/shared_file.hpp"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace platform {

class SinkRingFile {
public:
    // Replaces any earlier file at `path` with an empty ring.
    static Result<SinkRingFile> create(const std::filesystem::path& path, std::uint32_t channels,
                                       std::uint32_t sampleRate, std::uint32_t capacityFrames);
    SinkRingFile() = default;

    // Appends interleaved frames; the oldest are overwritten once the ring is full. Neither
    // allocates nor calls the system.
    void write(const float* frames, std::uint32_t count) noexcept;

private:
    SharedFile file_;
    MappedView view_;
    std::uint32_t channels_ = 0;
    std::uint32_t capacity_ = 0;
};

struct SinkContents {
    std::uint32_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint64_t framesWritten = 0;
    std::vector<float> samples;  // the frames still in the ring, oldest first, interleaved
};
Result<SinkContents> readSinkRingFile(const std::filesystem::path& path);  // read by tests

struct WaveAudio {
    std::uint32_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::vector<float> samples;  // interleaved
};
// 16-bit PCM or 32-bit float; ERROR_INVALID_DATA for anything else.
Result<WaveAudio> readWaveFile(const std::filesystem::path& path);
// Writes 32-bit float samples (tests and tools make sources with it).
Status writeWaveFile(const std::filesystem::path& path, const WaveAudio& audio);

}  // namespace platform
