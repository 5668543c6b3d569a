#pragma once
// The chain's part of one cycle of PipeWire's graph, apart from PipeWire itself: the chain runs
// on what the virtual node gave (planar in, the chain on interleaved chunks, planar out), gives
// its result less what the straight node passes, times a gain that moves within the cycle, and
// keeps the graph's timing (how long it has run without missing a cycle).
//
// Threads: run() is the real-time thread's alone and takes no lock, allocates nothing and makes
// no system call. configure() and restart() are called while no cycle runs; the gain's target,
// where the gain stands and the timing may be read and set from any thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace platform {

// The graph's clock as a cycle sees it (PipeWire's spa_io_clock): when the cycle started, where
// the graph's sample position stands, how many frames the cycle has and at what rate, and which
// driver's clock it is (the daemon gives the driving node's id).
struct ChainClock {
    std::uint64_t nsec = 0;
    std::uint64_t position = 0;
    std::uint64_t duration = 0;
    std::uint32_t rateNum = 1, rateDenom = 48000;
    std::uint32_t driver = 0;
};

class ChainCycle {
public:
    using Process = std::function<void(float* frames, std::uint32_t count)>;
    // The crossfade between the straight sound and the chain's, and the chain's return after a
    // dropout: short enough to pass for a switch, long enough not to click.
    static constexpr float kFadeSeconds = 0.005f;
    // The longest stretch without the chain that counts as a dropout in a sound that goes on; a
    // graph that stood still longer starts a new sound, heard as played.
    static constexpr std::uint64_t kDropoutNsec = 300'000'000;

    // `render`: the chain feeds a device (a virtual sink's chain); a capture chain feeds what
    // applications record.
    void configure(std::uint32_t channels, std::uint32_t sampleRate, std::uint32_t maxFrames, bool render,
                   Process process);
    // A new connection: no cycle seen yet, the gain at `gain` (0 while the straight node carries).
    void restart(float gain);

    // One cycle of `frames` frames; a missing port's buffer is null (read as silence, not written).
    void run(const ChainClock& clock, const float* const* in, const float* const* straight, float* const* out,
             std::uint32_t frames) noexcept;

    // The gain the cycles move towards, and where they have it now.
    void aimGain(float target) { gainTarget_.store(target); }
    float gainNow() const { return gainNow_.load(); }
    // The next cycle starts at the target (nothing runs the chain to move it there).
    void jumpToTarget() { jump_.store(true); }

    // How long the chain has run without missing one of the graph's cycles, and the last cycle's length.
    std::uint64_t steadyNsec() const { return steadyTime_.load(); }
    // The same, counted only on the clock of the driver `driver`: a chain that another driver ran
    // until a moment ago has earned nothing with the one it runs in now.
    std::uint64_t steadyNsecWith(std::uint32_t driver) const {
        return driver_.load(std::memory_order_acquire) == driver ? steadyTime_.load(std::memory_order_relaxed) : 0;
    }
    std::uint64_t periodNsec() const { return period_.load(std::memory_order_relaxed); }

private:
    // Whether this cycle is an output chain's first after a dropout (see run).
    bool cameBackAfterDropout(const ChainClock& clock, bool onTime) const noexcept;

    std::uint32_t channels_ = 2;
    std::uint32_t maxFrames_ = 480;
    bool render_ = true;
    Process process_;
    std::vector<float> frames_;
    float gainStep_ = 1.0f / 240.0f;
    std::atomic<float> gainTarget_{1.0f}, gainNow_{1.0f};
    std::atomic<bool> jump_{false};
    std::atomic<std::uint64_t> steadyTime_{0}, period_{0};
    std::atomic<std::uint32_t> driver_{0};  // the driver of the last cycle
    // The real-time thread's: the gain, when the last cycle started and where the next one
    // would start if the graph ran none without the chain.
    float gain_ = 1.0f;
    std::uint64_t lastCycle_ = 0;
    std::uint64_t nextPosition_ = 0;
};

}  // namespace platform
