#pragma once
// The processing object's pitch stage: lowers the pitch of an endpoint's audio by up to 600
// cents in real time with a fixed latency. A holder owns up to three chains; a newly configured
// holder takes over from the live one with a short crossfade.
//
// Threads: configure() and destruction run on a worker (they allocate). adoptPrevious(),
// process(), reset(), latencyFrames() and hasCents() run on the real-time thread: they only move
// pointers and touch memory the holder already owns (no lock, no allocation, no system call).

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/pitch/sound_touch.hpp"

namespace zemb {

// The pitch stage's lookahead: 40 ms at 44100 and 48000 Hz (1764 and 1920 frames), else 0.
std::uint32_t pitchLookaheadFrames(std::uint32_t sampleRate);

// The delay the pitch stage adds, as measured with a click: the lookahead plus one block of 256
// frames (2020 frames at 44100 Hz, 2176 at 48000 Hz), else 0.
std::uint32_t pitchLatencyFramesAt(std::uint32_t sampleRate);

// One chain fed in blocks of 256 frames, its bursty output smoothed through a ring that is read
// a fixed lookahead behind.
struct PitchShifterInstance {
    static constexpr std::uint32_t kBlockFrames = 256;
    static constexpr std::uint32_t kRingFrames = 32768;
    static constexpr std::uint32_t kMaxChannels = 8;

    // Real-time: one frame in, one frame out (channelCount samples each).
    void pushFrame(const float* in, float* out);
    // Real-time: the same for `count` frames in place, the same output as pushFrame frame by
    // frame with far fewer steps per frame.
    void pushFrames(float* frames, std::uint32_t count);

    // Appends the full staging block to the chain and moves what the chain gives into the ring.
    void handOver();
    // Writes `count` output frames: silence during the lookahead, then the ring's frames, then
    // silence counted as underrun.
    void produceFrames(float* out, std::uint32_t count);

    soundtouch::SoundTouch shifter;
    std::uint32_t sampleRate = 0;
    std::uint32_t channelCount = 0;
    std::uint32_t stagedFrames = 0;
    float cents = 0.0f;
    std::uint64_t framesProcessed = 0;
    std::uint64_t ringReadCount = 0;
    std::uint64_t ringWriteCount = 0;
    std::uint64_t underrunFrames = 0;
    std::uint64_t overflowEvents = 0;
    std::array<float, kBlockFrames * kMaxChannels> stagingBlock{};
    std::vector<float> outputRing;
};

class PitchShifter {
public:
    PitchShifter() = default;
    ~PitchShifter();
    PitchShifter(const PitchShifter&) = delete;
    PitchShifter& operator=(const PitchShifter&) = delete;

    // --- Worker -------------------------------------------------------------------------------
    // Replaces everything by one fresh instance. False (holder left empty) for a rate other than
    // 44100 or 48000, channels outside 1..8, cents not finite or outside -600..0, or a failure
    // while building the chain.
    bool configure(std::uint32_t sampleRate, std::uint32_t channelCount, float cents);

    // --- Real-time ----------------------------------------------------------------------------
    // Shifts `frames` interleaved frames in place; passes the block through untouched when the
    // holder is empty or the channel count differs from the configuration.
    void process(float* block, std::uint32_t frames, std::uint32_t channelCount);
    // Called on a freshly configured holder before it replaces `live` (may be null): starts the
    // crossfade and takes over the live holder's sounding instances.
    void adoptPrevious(PitchShifter* live);
    // The latency to report (pitchLatencyFramesAt the configured rate), 0 when empty.
    std::uint32_t latencyFrames() const;
    // How long the shifted sound may still come out once the input turns silent: the latency
    // plus 200 ms, since the stretch's delay wanders above the reported figure (10840 frames at
    // 44100 Hz, 11776 at 48000 Hz), 0 when empty.
    std::uint32_t tailFrames() const;
    // Restarts the current instance from silence and ends any crossfade.
    void reset();
    // True when configured for exactly this value (a NaN never matches).
    bool hasCents(float cents) const;
    std::uint64_t overflowEvents() const;

    // For status reports and tests.
    const PitchShifterInstance* currentInstance() const { return current.get(); }
    bool isCrossfading() const { return crossfading; }

private:
    void clear();

    std::unique_ptr<PitchShifterInstance> current;
    std::unique_ptr<PitchShifterInstance> previous;
    std::unique_ptr<PitchShifterInstance> beforePrevious;
    bool previousBlending = false;
    bool crossfading = false;
};

}  // namespace zemb
