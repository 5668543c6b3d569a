#pragma once
// The channel swap: exchanges left and right of a stereo stream, ramping between straight (0) and
// swapped (1) over the runtime's transition time.
//
// Threads: the real-time thread owns it; setTarget runs there too, between blocks.

#include "tallomir/windows/runtime_control_block.hpp"

#include <cstdint>

namespace tallomir::windows {

class ChannelSwap {
public:
    // Real-time: the swap stage of one interleaved block. Only blocks of exactly two channels,
    // and only while the amount or the target is not 0.
    void process(float* interleaved, std::uint32_t frames, std::uint32_t channels);
    // A new target reached over `rampFrames` frames (step 1/rampFrames); 0 jumps at once.
    void setTarget(float target, std::uint32_t rampFrames);
    // Target, amount and step set together (a freshly configured state: no ramp).
    void jumpTo(float target);

    float amount() const { return amount_; }
    float target() const { return target_; }
    float step() const { return step_; }

private:
    float amount_ = 0.0f;
    float target_ = 0.0f;
    float step_ = 0.0f;
};

// The swap target a payload asks for: 1 when processing is on, the stream has two channels and
// the stereo flags (version 1) ask for the swap; else 0.
float swapTargetFromPayload(const RuntimeControlBlock& payload, std::uint32_t channels);

}  // namespace tallomir::windows
