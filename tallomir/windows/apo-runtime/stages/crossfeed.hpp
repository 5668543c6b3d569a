#pragma once
// The crossfeed of the System EQ: narrows a stereo stream inside a frequency range. Mid and side
// are each split into three bands by fourth-order Linkwitz-Riley crossovers at the range's edges;
// the side's middle band is scaled by (1 - amount) and both are recombined, the mid through the
// same split so the two stay in phase. Amount 0 leaves the stream stereo, 1 makes the range mono.
// Settings arrive as a CrossfeedRuntime record (runtime_control_block.hpp); a change crossfades.
//
// Threads: crossfeedConfigure is pure (any thread). The processor belongs to the real-time
// thread: applySettings and processBlock allocate nothing and take no lock.

#include "tallomir/windows/runtime_control_block.hpp"

#include <array>
#include <cstdint>
#include <utility>

namespace tallomir::windows {

// ---- Types ---------------------------------------------------------------------------------

// Places of the four sections in CrossfeedRuntime::sections.
enum CrossfeedSection : std::uint32_t {
    kCrossfeedLowLowpass = 0,
    kCrossfeedLowHighpass = 1,
    kCrossfeedHighLowpass = 2,
    kCrossfeedHighHighpass = 3,
};

// The twelve section states one signal (mid or side) runs through.
struct CrossfeedHistory {
    std::array<std::array<double, 2>, 12> states{};
};

// One setting in play: its record and the mid and side histories.
struct CrossfeedInstance {
    CrossfeedRuntime record{};
    CrossfeedHistory mid{};
    CrossfeedHistory side{};
};

// ---- Design --------------------------------------------------------------------------------

// The record for these settings at `sampleRate`; never fails: unusable input gives the defaults
// (active 0), an edge the rate cannot hold gives ready 0.
CrossfeedRuntime crossfeedConfigure(float amount, float lowHz, float highHz, std::uint32_t sampleRate);

// Whether a record may be applied: active, ready, valid settings and rate, bypass words 0 or 1,
// and four stable sections of finite coefficients.
bool isUsableCrossfeedRuntime(const CrossfeedRuntime& record);

// ---- Processing ----------------------------------------------------------------------------

// Real-time: one section in transposed direct form II, state words below 1e-30 flushed to 0.
double biquadStepDouble(const RuntimeDoubleSection& section, std::array<double, 2>& state, double x);
// Real-time: one signal through the three-band split, the middle band scaled by (1 - amount).
double crossfeedBand(CrossfeedHistory& history, double x, const CrossfeedRuntime& record, double amount);

class CrossfeedProcessor {
public:
    // Real-time. Ignores an unusable record; drops a duplicate of the current one; waits while a
    // crossfade runs (only the newest waits); otherwise crossfades over `frames` frames, keeping
    // the histories when only a positive amount changed.
    void applySettings(const CrossfeedRuntime& record, std::uint32_t frames);
    // Real-time: the crossfeed stage of one interleaved block; only blocks of exactly two channels.
    void processBlock(float* interleaved, std::uint32_t frames, std::uint32_t channels);
    // Real-time: one frame through one instance.
    static std::pair<float, float> processFrame(CrossfeedInstance& instance, float left, float right);
    // A neutral current record, no previous or waiting one, cleared histories.
    void reset();

    // Frames the crossfeed still emits after silence: the longest tail of the settings in play
    // (counted only with an amount above 0), plus the crossfade frames still to come.
    std::uint32_t tailFrames() const;

    const CrossfeedRuntime& current() const { return current_.record; }
    bool crossfading() const { return remaining_ != 0; }
    bool waiting() const { return waiting_; }

private:
    CrossfeedInstance current_{};
    CrossfeedInstance previous_{};
    CrossfeedRuntime waitingRecord_{};
    std::uint32_t length_ = 0;
    std::uint32_t remaining_ = 0;
    std::uint32_t waitingLength_ = 0;
    bool waiting_ = false;
};

// ---- From a runtime payload ----------------------------------------------------------------

// The record a processing state at `sampleRate` with `channels` applies for a payload: the
// payload's own record (rebuilt for this rate when designed for another), else a neutral one;
// amount 0 when processing is off or the stream is not stereo.
CrossfeedRuntime crossfeedRuntimeForState(const RuntimeControlBlock& payload, std::uint32_t sampleRate,
                                          std::uint32_t channels);

// Real-time: crossfeedRuntimeForState applied to the processor with a crossfade of `frames`.
void applyCrossfeedFromPayload(CrossfeedProcessor& processor, const RuntimeControlBlock& payload,
                               std::uint32_t sampleRate, std::uint32_t channels, std::uint32_t frames);

}  // namespace tallomir::windows
