#pragma once
// The convolution stage: the prepared impulse response run frame by frame on up to 32 channels,
// mixed with the dry signal. A unit holds one response (direct filtering for short responses,
// partitioned fast convolution otherwise) with its mix; the stage crossfades between two units
// when a new response arrives and between two mixes when only the mix changes.
//
// Threads: a stage is assembled on a worker on a processing state nothing else sees yet
// (convolution_assembly.hpp). Once the state is live, everything here belongs to the real-time
// thread: processFrame, takeOver and applyMix allocate nothing and free nothing (replaced units
// are exchanged into the incoming stage, which a worker frees).

#include "dsp/partitioned_convolver.hpp"
#include "tallomir/windows/apo-runtime/stages/convolution_mix.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace tallomir::windows {

inline constexpr std::uint32_t kMaxDirectTaps = 512;

class ConvolutionUnit {
public:
    ConvolutionUnit() = default;
    ConvolutionUnit(ConvolutionUnit&&) noexcept = default;
    ConvolutionUnit& operator=(ConvolutionUnit&&) noexcept = default;
    ConvolutionUnit(const ConvolutionUnit&) = delete;
    ConvolutionUnit& operator=(const ConvolutionUnit&) = delete;

    // Real-time: one frame of n channels (n <= 32); `output` gets the mixed result of every
    // channel below n. A unit without engines or taps convolves to 0, which the mix then weighs.
    void processFrame(const float* input, float* output, std::uint32_t n);
    // Real-time: moves the mix to `settings`, crossfading over `frames` frames (0: at once, the
    // filter histories kept).
    void applyMix(const ConvolutionMixSettings& settings, std::uint32_t frames);
    // Real-time: exchanges two units (nothing is allocated or freed).
    static void swap(ConvolutionUnit& a, ConvolutionUnit& b) noexcept;
    // Delay rings, engine histories and mix filter states cleared, no mix crossfade.
    void resetRunningState();

    std::uint32_t tapsPerChannel() const { return tapsPerChannel_; }
    std::uint32_t responseChannels() const { return responseChannels_; }  // read by tests
    std::uint32_t partitionFrames() const { return partitionFrames_; }
    bool directMode() const { return directMode_; }  // read by tests
    bool empty() const { return tapsPerChannel_ == 0; }
    const ConvolutionMix& mix() const { return mix_; }
    bool mixCrossfading() const { return mixFadeLength_ != 0; }  // read by tests

private:
    friend bool assembleConvolutionUnit(ConvolutionUnit&, std::uint32_t, const float*, std::uint64_t, std::uint32_t,
                                        std::uint32_t, std::uint32_t, bool, const ConvolutionMixSettings&);

    std::uint32_t tapsPerChannel_ = 0;
    std::uint32_t responseChannels_ = 0;
    std::uint32_t partitionFrames_ = 0;
    bool directMode_ = false;
    std::vector<zemb::PartitionedConvolver> engines_;  // one per output channel pair
    std::vector<float> reversedTaps_;  // direct mode: each response channel's taps, last first
    std::vector<float> history_;       // direct mode: 2 x tapsPerChannel_ per output channel
    std::array<std::uint32_t, kConvolutionChannels> historyPosition_{};
    ConvolutionMix mix_{};
    ConvolutionMix nextMix_{};
    std::uint32_t mixFadeLength_ = 0;
    std::uint32_t mixFadePosition_ = 0;
};

class ConvolutionStage {
public:
    // Real-time, once per frame while the stage is enabled: the first min(channels, the
    // stage's channels, 32) samples of `frame` are replaced by the stage's output.
    void processFrame(float* frame, std::uint32_t channels);

    // Real-time: takes over a prepared stage (from an adopted processing state): at once when
    // `crossfadeFrames` is 0 or this stage plays nothing yet, else crossfading from the old unit
    // to the new one. Units this stage drops are left in `incoming` for a worker to free.
    void takeOver(ConvolutionStage& incoming, std::uint32_t crossfadeFrames);

    // Real-time: new mix settings for the same response, crossfaded over `frames` (nothing when
    // they equal the current ones).
    void applyMix(const ConvolutionMixSettings& settings, std::uint32_t frames);
    // The mix of a payload's convolution section at this stage's rate (applyConvolutionMix).
    void applyConvolutionMix(const RuntimeControlBlock& payload, std::uint32_t frames);

    // The engine's Reset: every history cleared (delay rings, engines, mix filters) and every
    // crossfade ended where it was heading (a unit crossfade plays the newer response from now on).
    // The settings stay, so the stage plays on as configured. Allocates and frees nothing.
    void resetRunningState();

    // Frames the stage still emits after silence (response length plus partition).
    std::uint32_t tailFrames() const;

    bool enabled() const { return enabled_; }
    void setEnabled(bool on) { enabled_ = on; }
    std::uint32_t sampleRate() const { return sampleRate_; }
    std::uint32_t channels() const { return channels_; }
    std::uint64_t signature() const { return signature_; }
    std::uint32_t generation() const { return generation_; }
    const ConvolutionUnit& current() const { return current_; }
    const ConvolutionUnit& next() const { return next_; }
    bool unitCrossfading() const { return unitFadeLength_ != 0; }  // read by tests

private:
    friend bool assembleConvolutionStage(ConvolutionStage&, std::uint32_t, std::uint32_t, const float*, std::uint64_t,
                                         std::uint32_t, std::uint32_t, const RuntimeControlBlock&);

    bool enabled_ = false;
    std::uint32_t sampleRate_ = 0;
    std::uint32_t channels_ = 0;
    ConvolutionUnit current_{};
    ConvolutionUnit next_{};
    ConvolutionUnit spare_{};  // exchange space for takeOver
    std::uint32_t unitFadeLength_ = 0;
    std::uint32_t unitFadePosition_ = 0;
    std::uint32_t generation_ = 0;
    ConvolutionMixSettings mixSettings_{};
    std::uint64_t signature_ = 0;
};

}  // namespace tallomir::windows
