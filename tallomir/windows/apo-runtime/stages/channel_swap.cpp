// The ramped exchange of left and right.
#include "tallomir/windows/apo-runtime/stages/channel_swap.hpp"

#include <algorithm>

namespace tallomir::windows {

void ChannelSwap::process(float* interleaved, std::uint32_t frames, std::uint32_t channels) {
    if (interleaved == nullptr || channels != 2 || (amount_ == 0.0f && target_ == 0.0f)) return;
    for (std::uint32_t i = 0; i < frames; ++i) {
        // Moves once per frame, so both channels share one amount; min and max stop it exactly on
        // the target.
        if (amount_ != target_)
            amount_ = amount_ < target_ ? std::min(amount_ + step_, target_) : std::max(amount_ - step_, target_);
        float& left = interleaved[2 * static_cast<std::size_t>(i)];
        float& right = interleaved[2 * static_cast<std::size_t>(i) + 1];
        // Both inputs are saved because left is overwritten before right is computed. With l = 1,
        // r = 0 and amount 0.25 the results are 0.75 and 0.25.
        const float l = left, r = right;
        left = l + (r - l) * amount_;
        right = r + (l - r) * amount_;
    }
}

void ChannelSwap::setTarget(float target, std::uint32_t rampFrames) {
    target_ = target;
    if (rampFrames > 0) {
        // The step is sized for the whole range from 0 to 1: with 100 frames, a ramp that starts
        // at 0.5 arrives after about 50.
        step_ = 1.0f / static_cast<float>(rampFrames);
    } else {
        amount_ = target;
        step_ = 0.0f;
    }
}

void ChannelSwap::jumpTo(float target) {
    target_ = amount_ = target;
    step_ = 0.0f;
}

float swapTargetFromPayload(const RuntimeControlBlock& payload, std::uint32_t channels) {
    const bool swap = payload.enabled != 0 && channels == 2 && payload.channelSwapPresent == 1 && payload.swapChannels != 0;
    return swap ? 1.0f : 0.0f;
}

}  // namespace tallomir::windows
