#pragma once
// Whole audio files in memory, for short files such as convolution responses: a WAVE reader, an
// AIFF/AIFC reader and the media framework, tried in that order; the probes on top; and a writer
// of 32-bit float WAVE files that takes the same in-memory form.
//
// Threads: stateless; any thread. Nothing is logged; failure is an empty result.

#include "dsp/impulse_response.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace audio_decode {

struct LoadedAudio {
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;  // kept: 1 .. the caller's limit
    std::uint32_t frames = 0;
    std::uint32_t peakFrame = 0;  // first frame holding the file's largest absolute sample
    std::vector<float> samples;   // frames x channels, interleaved
};

// Why a load bounded by its length was refused: over its seconds, or over its samples first
// (counted at the file's own rate, or at the bound's higher rate it is to be brought to).
enum class LengthRefusal : std::uint8_t { None, TooLong, TooManySamples, TooManySamplesAtRate };

// How long a load may be, each 0 for no bound: seconds at the file's own rate, and samples
// (frames x kept channels), which bound a file of many channels at a high rate that lasts only
// seconds. A file that will be resampled up to `samplesAtRate` is bounded by the samples it will
// have there: eight channels at 8 kHz become six times as many at 48 kHz.
struct LengthBound {
    std::uint32_t seconds = 0;
    std::uint64_t samples = 0;
    std::uint32_t samplesAtRate = 0;  // 0: counted at the file's own rate
};

// The length of a convolution response, for its check when it is added and its preparation.
inline constexpr LengthBound kConvolutionResponseLength{zemb::kMaxConvolutionResponseSeconds,
                                                        zemb::kMaxConvolutionResponseSamples};
// The same for a response brought to an output at `rate` (0: not known, the file's own rate).
constexpr LengthBound convolutionResponseLengthAt(std::uint32_t rate) {
    LengthBound bound = kConvolutionResponseLength;
    bound.samplesAtRate = rate;
    return bound;
}

struct AudioFileInfo {
    bool ok = false;
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
    std::uint32_t frames = 0;
    std::uint32_t peakFrame = 0;
    LengthRefusal refusal = LengthRefusal::None;  // refused for its length (see loadAudioFileFloatLasting)
};

// The most sample bytes (frames x kept channels x 4) a loaded file may hold: the bound a
// resampled convolution response has, so a file that could never be published is refused before
// it is decoded (by the size its header promises) and while it is decoded (whatever that was).
inline constexpr std::uint64_t kMaxLoadedAudioBytes = 1ull << 30;

// A file with more channels than `channelLimit` keeps the first ones of each frame. A file above
// kMaxLoadedAudioBytes is refused, not cut.
std::optional<LoadedAudio> loadAudioFileFloat(const std::filesystem::path& path, std::uint32_t channelLimit);
// The same with another bound on the sample bytes (tests show the bound with small files).
std::optional<LoadedAudio> loadAudioFileFloatWithin(const std::filesystem::path& path, std::uint32_t channelLimit,
                                                    std::uint64_t maxSampleBytes);
// A load bounded by its length as well (a convolution response is seconds of audio, a file of
// silence compresses hours into kilobytes): `refusal` says which bound the file states or decodes
// past (or kMaxLoadedAudioBytes, counted as the samples), found before or while decoding, never after.
struct BoundedLoad {
    std::optional<LoadedAudio> audio;
    LengthRefusal refusal = LengthRefusal::None;
};
BoundedLoad loadAudioFileFloatLasting(const std::filesystem::path& path, std::uint32_t channelLimit,
                                      LengthBound length);
// What the file decodes to, within `length` as loadAudioFileFloatLasting decodes it (none: only
// the byte bound).
AudioFileInfo probeAudioFile(const std::filesystem::path& path, std::uint32_t channelLimit, LengthBound length = {});
// Any format loadAudioFileFloat reads, with a rate, channels and frames, within `length`;
// `refusal`, when given, says whether and why the file was refused for its length.
bool probeWavFile(const std::filesystem::path& path, std::uint32_t channelLimit, LengthBound length = {},
                  LengthRefusal* refusal = nullptr);

// Writes a 32-bit float WAVE file (non-finite samples as 0) straight to `path`; false (nothing
// written) for an empty or short input.
bool writeWavFloat(const std::filesystem::path& path, const LoadedAudio& audio);

}  // namespace audio_decode
