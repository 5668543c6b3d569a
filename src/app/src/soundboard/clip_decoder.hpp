#pragma once
// A clip at the player's rate: a source decoder behind a windowed-sinc resampler, with the
// progress the pad's bar shows; and the extension test that decides which files a pad takes.
//
// Threads: made and read on the player's thread; never shared.

#include "soundboard/media_source.hpp"

#include <functional>
#include <vector>

namespace soundboard {

double besselI0(double x);

// Windowed-sinc rate conversion with 257 precomputed filter phases, blended linearly between
// neighbouring phases. Equal rates pass the source through untouched.
class SincResampler {
public:
    SincResampler(std::uint32_t sourceRate, std::uint32_t targetRate);

    // Up to `frames` output frames pulled from `source`; fewer only at the clip's end.
    std::uint32_t read(audio_decode::SourceDecoder& source, float* out, std::uint32_t frames);

    int halfWidth() const { return halfWidth_; }
    // Row p (0..256) of the filter table: 2 x halfWidth taps.
    // Read by tests.
    const float* tableRow(int p) const { return table_.data() + static_cast<std::size_t>(p) * 2 * halfWidth_; }

private:
    void fill(audio_decode::SourceDecoder& source, std::uint64_t frames);

    std::uint32_t sourceRate_ = 0;
    std::uint32_t targetRate_ = 0;
    double step_ = 1.0;
    int halfWidth_ = 0;
    std::vector<float> table_;
    std::vector<float> history_;  // stereo frames
    std::uint64_t buffered_ = 0;
    double position_ = 0.0;
    bool exhausted_ = false;
    std::uint64_t end_ = 0;
};

class Decoder {
public:
    Decoder(std::unique_ptr<audio_decode::SourceDecoder> source, std::uint32_t targetRate);

    // Stereo frames at the target rate; fewer than asked (down to 0) only at the clip's end.
    std::uint32_t read(float* out, std::uint32_t frames);
    // Frames delivered over the expected length, at most 1; 0 while the length is unknown.
    float progress() const;
    std::uint32_t targetRate() const { return targetRate_; }

private:
    std::unique_ptr<audio_decode::SourceDecoder> source_;
    SincResampler resampler_;
    std::uint32_t targetRate_ = 0;
    std::uint64_t framesRead_ = 0;
    std::uint64_t totalFrames_ = 0;
};

using DecoderFactory = std::function<std::unique_ptr<Decoder>(const std::filesystem::path&, std::uint32_t)>;

// The decoder factory over a source factory: nothing for an empty factory, a target rate of 0, a
// file the factory cannot open, or a source rate of 0 or above 768000.
DecoderFactory openDecoderWith(SourceFactory sourceFactory);

// .wav .flac .mp3 .m4a .aac .ogg .oga .opus .wma, in any case.
bool isSupportedSoundFile(const std::filesystem::path& path);

}  // namespace soundboard
