#pragma once
// The same work done by well-known peers, for comparison in the same benchmark run.
// Each peer is compiled only when its development package was found.

#include <cstdint>
#include <memory>
#include <vector>

namespace zemb::bench {

// ffmpeg's `equalizer` filter chain on planar stereo float blocks.
class FfmpegEqualizerChain {
public:
    // One peaking band per entry (frequency Hz, gain dB, Q), in order.
    struct Band {
        double frequency, gainDb, q;
    };
    static bool available();
    FfmpegEqualizerChain(const std::vector<Band>& bands, int sampleRate, int blockFrames);
    ~FfmpegEqualizerChain();
    bool ok() const;
    // Runs one block of blockFrames through the chain.
    bool processBlock();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// zita-convolver with input i convolved into output i.
class ZitaStereoConvolver {
public:
    static bool available();
    // quantum: frames per internal cycle (a power of two); process() takes whole multiples of it.
    ZitaStereoConvolver(const std::vector<float>& left, const std::vector<float>& right, std::uint32_t quantum);
    ~ZitaStereoConvolver();
    bool ok() const;
    void process(const float* left, const float* right, float* outLeft, float* outRight, std::uint32_t frames);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zemb::bench
