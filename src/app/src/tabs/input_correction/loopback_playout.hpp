#pragma once
// The loopback monitor's buffer between the microphone and the playback endpoint: captured
// frames wait here, the playback side keeps between 30 and 80 ms queued (dropping the oldest
// input when the two clocks drift apart) and resamples linearly when the rates differ.
// One session's state; no audio calls, so it is tested on its own.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zemb {

inline constexpr float kLoopbackMonitorGain = 0.85f;

class LoopbackPlayout {
public:
    LoopbackPlayout(std::uint32_t inRate, std::uint32_t inChannels, std::uint32_t outRate);

    // Appends captured frames (interleaved, inChannels wide); an empty span appends silence.
    void appendFrames(std::span<const float> samples, std::uint32_t frames);
    // The playback frames to write this round, given the render padding and free space; nothing
    // when a product would not fit in 64 bits.
    std::optional<std::uint32_t> plan(std::uint32_t padding, std::uint32_t freeFrames);
    // Fills `count` planned frames of `outChannels` each (0.85 × the microphone, mono to every
    // channel, else the first two channels) and consumes them.
    void fill(std::span<float> out, std::uint32_t count, std::uint32_t outChannels);
    // Moves unconsumed frames to the front once half of the pending frames are consumed.
    void compact();

    std::uint32_t startThreshold() const { return startThreshold_; }  // read by tests
    std::uint32_t latencyCeiling() const { return latencyCeiling_; }  // read by tests
    std::uint64_t pendingFrames() const { return pending_.size() / inChannels_; }
    std::uint64_t consumedFrames() const { return consumed_; }  // read by tests

private:
    float sampleAt(std::uint64_t frame, std::uint32_t channel) const;

    std::uint32_t inRate_;
    std::uint32_t inChannels_;
    std::uint32_t outRate_;
    std::uint32_t startThreshold_;
    std::uint32_t latencyCeiling_;
    std::vector<float> pending_;
    std::uint64_t consumed_ = 0;  // frames of pending_ already played
    std::uint64_t phase_ = 0;     // resampler position, in inRate × outRate units
    std::uint64_t plannedConsumed_ = 0;
    std::uint64_t plannedPhase_ = 0;
    bool primed_ = false;
};

}  // namespace zemb
