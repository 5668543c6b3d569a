#pragma once
// Signals and fixtures the soundboard tests share: a two-tone stereo signal written as a float
// WAVE file, and encodings of it made with Debian's encoders when they are installed.

#include "soundboard/audio_file_loading.hpp"
#include "soundboard/source_decoder.hpp"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

namespace zemb::test {

// Left: 440 Hz at 0.5; right: 660 Hz at 0.25.
inline std::vector<float> twoToneStereo(std::uint32_t rate, std::uint32_t frames) {
    std::vector<float> samples(2ull * frames);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        samples[2ull * i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * t));
        samples[2ull * i + 1] = static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * 660 * t));
    }
    return samples;
}

inline bool writeStereoWav(const std::filesystem::path& path, std::uint32_t rate, const std::vector<float>& samples) {
    audio_decode::LoadedAudio audio;
    audio.sampleRate = rate;
    audio.channels = 2;
    audio.frames = static_cast<std::uint32_t>(samples.size() / 2);
    audio.samples = samples;
    return audio_decode::writeWavFloat(path, audio);
}

inline bool toolInstalled(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs an encoder's command line (test-made, fixed arguments) without its chatter.
inline bool runQuietly(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Every frame of a source, read in blocks.
inline std::vector<float> readAll(audio_decode::SourceDecoder& source, std::uint32_t block = 4096) {
    std::vector<float> out;
    std::vector<float> buffer(2ull * block);
    for (;;) {
        const std::uint32_t got = source.read(buffer.data(), block);
        if (got == 0) break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + 2ll * got);
    }
    return out;
}

inline double rmsDifference(const std::vector<float>& a, const std::vector<float>& b, std::size_t count) {
    double sum = 0.0;
    for (std::size_t i = 0; i < count; ++i) sum += (static_cast<double>(a[i]) - b[i]) * (static_cast<double>(a[i]) - b[i]);
    return std::sqrt(sum / static_cast<double>(count));
}

}  // namespace zemb::test
