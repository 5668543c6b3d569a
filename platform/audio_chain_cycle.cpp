#include "platform/audio_chain_cycle.hpp"

#include <algorithm>
#include <cmath>

namespace platform {

void ChainCycle::configure(std::uint32_t channels, std::uint32_t sampleRate, std::uint32_t maxFrames, bool render,
                           Process process) {
    channels_ = channels;
    maxFrames_ = maxFrames;
    render_ = render;
    process_ = std::move(process);
    frames_.assign(std::size_t{channels_} * maxFrames, 0.0f);
    gainStep_ = 1.0f / (kFadeSeconds * static_cast<float>(sampleRate));
}

void ChainCycle::restart(float gain) {
    steadyTime_.store(0);
    driver_.store(0);
    lastCycle_ = 0;
    nextPosition_ = 0;
    gain_ = gain;
    gainTarget_.store(gain);
    gainNow_.store(gain);
    jump_.store(false);
}

void ChainCycle::run(const ChainClock& clock, const float* const* in, const float* const* straight, float* const* out,
                     std::uint32_t frames) noexcept {
    // How long the chain has run without missing a cycle of the graph's clock, counted again from
    // the cycle it runs in another driver (the time is stored before the driver it belongs to).
    const std::uint64_t period = clock.rateDenom ? clock.duration * 1'000'000'000ull * clock.rateNum / clock.rateDenom : 0;
    const bool onTime = lastCycle_ != 0 && clock.nsec - lastCycle_ <= period + period / 2;
    const bool sameDriver = clock.driver == driver_.load(std::memory_order_relaxed);
    steadyTime_.store(onTime && sameDriver ? steadyTime_.load(std::memory_order_relaxed) + period : 0,
                      std::memory_order_relaxed);
    driver_.store(clock.driver, std::memory_order_release);
    period_.store(period, std::memory_order_relaxed);
    const float target = gainTarget_.load(std::memory_order_relaxed);
    if (jump_.exchange(false, std::memory_order_relaxed)) gain_ = target;
    // The device heard nothing from the chain meanwhile, and what its filters read now jumps from
    // where they left off: their answer, louder than the sound itself, would be heard at once as a
    // click. The chain comes back from silence within a crossfade's length instead.
    if (cameBackAfterDropout(clock, onTime)) gain_ = 0.0f;
    lastCycle_ = clock.nsec;
    nextPosition_ = clock.position + clock.duration;
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t chunk = std::min(maxFrames_, frames - done);
        for (std::uint32_t f = 0; f < chunk; ++f)
            for (std::uint32_t c = 0; c < channels_; ++c)
                frames_[std::size_t{f} * channels_ + c] = in[c] ? in[c][done + f] : 0.0f;
        process_(frames_.data(), chunk);
        // What the straight node passes is heard beside this: the chain gives the difference.
        for (std::uint32_t f = 0; f < chunk; ++f) {
            const float towards = target - gain_;
            gain_ = std::abs(towards) <= gainStep_ ? target : gain_ + std::copysign(gainStep_, towards);
            for (std::uint32_t c = 0; c < channels_; ++c)
                if (out[c])
                    out[c][done + f] =
                        gain_ * (frames_[std::size_t{f} * channels_ + c] - (straight[c] ? straight[c][done + f] : 0.0f));
        }
        done += chunk;
    }
    gainNow_.store(gain_, std::memory_order_relaxed);
}

// A dropout: the graph ran one or more of its cycles without the chain (a client upstream, or the
// chain itself, late on a loaded machine), a moment ago. Seen only when both tell it: the cycle
// comes later than the graph's pace allows, and the graph's position went on past where the
// chain's last cycle ended. A capture chain is left as it is: what it gives is what applications
// record, and a fade would take level out of their recording.
bool ChainCycle::cameBackAfterDropout(const ChainClock& clock, bool onTime) const noexcept {
    return render_ && lastCycle_ != 0 && !onTime && clock.nsec - lastCycle_ <= kDropoutNsec &&
           nextPosition_ != 0 && clock.position != nextPosition_;
}

}  // namespace platform
