#pragma once
// Every sound file the built-in decoders do not take (FLAC, MP3, M4A, AAC, WMA, …) is decoded by
// the system media framework, delivered as stereo frames at the file's own rate; and the
// soundboard's default source factory that tries the built-in decoders first.

#include "soundboard/source_decoder.hpp"

#include <functional>

namespace platform {
class MediaAudioReader;
}

namespace soundboard {

class MediaFoundationSource final : public audio_decode::SourceDecoder {
public:
    MediaFoundationSource();
    ~MediaFoundationSource() override;

    // False for a file without a decodable audio stream, a rate of 0 or a channel count
    // outside 1..32.
    bool open(const std::filesystem::path& path);

    std::uint32_t sampleRate() const override { return sampleRate_; }
    std::uint64_t frameCount() const override { return totalFrames_; }
    std::uint32_t read(float* out, std::uint32_t frames) override;

private:
    std::unique_ptr<platform::MediaAudioReader> reader_;
    std::uint32_t sampleRate_ = 0;
    std::uint32_t channels_ = 0;
    std::uint64_t totalFrames_ = 0;
    std::vector<float> buffer_;
    std::uint64_t consumed_ = 0;  // samples of buffer_ already delivered
    bool ended_ = false;
};

std::unique_ptr<audio_decode::SourceDecoder> openMediaFoundationSource(const std::filesystem::path& path);

using SourceFactory = std::function<std::unique_ptr<audio_decode::SourceDecoder>(const std::filesystem::path&)>;

// The built-in decoders for their own extensions, else (or when they refuse the file) the
// media framework.
SourceFactory defaultSourceFactory();

}  // namespace soundboard
