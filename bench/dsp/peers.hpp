#pragma once
// The same work done by well-known peers, for comparison in the same benchmark run.
// Each peer is compiled only when its development package was found.

#include <cstdint>
#include <memory>
#include <vector>

namespace zemb::bench {

// ffmpeg's `equalizer` filter chain on planar float blocks of the given channel count.
class FfmpegEqualizerChain {
public:
    // One peaking band per entry (frequency Hz, gain dB, Q), in order.
    struct Band {
        double frequency, gainDb, q;
    };
    static bool available();
    FfmpegEqualizerChain(const std::vector<Band>& bands, int sampleRate, int blockFrames, int channels = 2);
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
    // Configured as its users configure it for speed: FFTW_MEASURE plans, vector mode, and the
    // smallest partition equal to the cycle. quantum: frames per cycle (a power of two); a block
    // that is not a multiple of it runs through a FIFO, which adds latency.
    ZitaStereoConvolver(const std::vector<float>& left, const std::vector<float>& right, std::uint32_t quantum,
                        std::uint32_t blockFrames);
    ~ZitaStereoConvolver();
    bool ok() const;
    // Frames from input to output: one cycle, plus the FIFO's prefill when there is one.
    std::uint32_t latencyFrames() const;
    void process(const float* left, const float* right, float* outLeft, float* outRight, std::uint32_t frames);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zemb::bench
