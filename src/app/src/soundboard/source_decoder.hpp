#pragma once
// The one interface every sound file is read through: interleaved stereo float frames at the
// file's own rate, read sequentially to the end. Resampling happens above it (clip_decoder.hpp).
//
// Threads: a source is used by one thread at a time.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace audio_decode {

class SourceDecoder {
public:
    virtual ~SourceDecoder() = default;
    // Frames per second of the delivered frames.
    virtual std::uint32_t sampleRate() const = 0;
    // Total frames of the file; 0 when the file does not tell.
    virtual std::uint64_t frameCount() const = 0;
    // Writes up to `frames` stereo frames (left, right); 0 means the end or a failure.
    virtual std::uint32_t read(float* out, std::uint32_t frames) = 0;
};

// The built-in decoders by extension: ".wav" (RIFF WAVE), ".opus" (Ogg Opus, else Ogg Vorbis),
// ".ogg"/".oga" (Ogg Vorbis, else Ogg Opus); null for anything else or a file that does not open.
std::unique_ptr<SourceDecoder> openSourceDecoder(const std::filesystem::path& path);

// True for the extensions the built-in decoders take: .wav, .ogg, .oga, .opus (any case).
bool isSupportedSourceExtension(const std::filesystem::path& path);

// The file name's extension (from its last dot; none for a name that only starts with a dot),
// ASCII letters lower-cased.
std::string lowercaseExtension(const std::filesystem::path& path);

}  // namespace audio_decode
