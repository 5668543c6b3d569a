/*
 * Runs the cheap file system checks first and then a trial decode of the opening frames, returning
 * at the first failure with a sentence fit to show the user.
 */
#include "soundboard/sound_file_check.hpp"

#include <array>
#include <cmath>
#include <exception>
#include <system_error>

#include "soundboard/clip_decoder.hpp"

namespace soundboard {

namespace {

// Enough to get past a decoder's priming frames and see real samples.
constexpr std::uint32_t kCheckedFrames = 4096;

}  // namespace

std::string soundFileProblem(const std::filesystem::path& path, const SourceFactory& open) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status)) return "The file is missing.";
    if (!std::filesystem::is_regular_file(status)) return "This is a folder or a device, not a sound file.";
    // A size that cannot be read does not count as empty; the decode below then decides.
    if (std::filesystem::file_size(path, error) == 0 && !error) return "The file is empty.";
    if (!isSupportedSoundFile(path))
        return "The soundboard plays WAV, FLAC, MP3, M4A, AAC, OGG, Opus and WMA files; this is none of them.";
    try {
        // An empty factory gives no source and so ends in the same answer as a file that does not
        // open.
        std::unique_ptr<audio_decode::SourceDecoder> source = open ? open(path) : nullptr;
        if (!source) return "The file does not open as sound: it is damaged or not in the format its name says.";
        if (source->sampleRate() == 0) return "The file gives no sample rate, so it cannot be played.";
        std::array<float, 2 * kCheckedFrames> frames{};
        const std::uint32_t read = source->read(frames.data(), kCheckedFrames);
        if (read == 0) return "The file holds no sound that could be decoded.";
        // Samples are interleaved stereo, so 1000 frames mean 2000 values. One NaN or infinity
        // refuses the file, while silence passes because zeros are finite.
        for (std::uint32_t i = 0; i < 2 * read; ++i)
            if (!std::isfinite(frames[i])) return "The file's samples are not numbers, so it cannot be played.";
    } catch (const std::exception& failure) {
        // Decoder exceptions become part of the answer, so callers get text instead of a throw.
        return std::string("The file could not be decoded: ") + failure.what();
    }
    return {};
}

std::string soundFileProblem(const std::filesystem::path& path) {
    // The service builds its player on this same factory, so the check opens files the way
    // playback does.
    return soundFileProblem(path, defaultSourceFactory());
}

}  // namespace soundboard
