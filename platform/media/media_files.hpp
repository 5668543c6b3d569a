#pragma once
// Decoding audio files through the system media framework (the source reader of Media
// Foundation; here the FFmpeg libraries): open a file, learn its rate, channel count and, when
// the container tells it, its duration, then take its samples as 32-bit floats, interleaved, at
// the file's own rate and channel count, block by block to the end.
//
// Threads: a reader is used by one thread at a time; readers on different threads are
// independent. Nothing here logs or throws.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

class MediaAudioReader {
public:
    enum class Block { Samples, End, Error };

    // Opens the first audio stream of a file for float output; null when there is no file, no
    // audio stream, no decoder, a rate of 0 or a channel count outside 1..64.
    static std::unique_ptr<MediaAudioReader> open(const std::filesystem::path& path);
    ~MediaAudioReader();
    MediaAudioReader(const MediaAudioReader&) = delete;
    MediaAudioReader& operator=(const MediaAudioReader&) = delete;

    std::uint32_t sampleRate() const { return sampleRate_; }
    std::uint32_t channels() const { return channels_; }
    // The presentation duration in 100-ns units, when the container states it.
    std::optional<std::uint64_t> duration100ns() const { return duration_; }

    // The next decoded block into `samples` (replaced; whole frames). Samples: a block (it may be
    // empty, as a stream tick is); End: the stream ended; Error: decoding failed, no more blocks.
    Block readBlock(std::vector<float>& samples);

private:
    struct State;
    explicit MediaAudioReader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
    std::uint32_t sampleRate_ = 0;
    std::uint32_t channels_ = 0;
    std::optional<std::uint64_t> duration_;
};

}  // namespace platform
