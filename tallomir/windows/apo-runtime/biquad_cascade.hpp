#pragma once
// The compiled equalizer the channel chain runs: the main bank for every channel and the
// channel-correction banks of the first two channels, with their transposed direct form II
// filter states, and the retuning of a section designed at another sample rate.
//
// Threads: real-time safe (no allocation, no lock) except where marked.

#include "dsp/biquad_lanes.hpp"
#include "tallomir/windows/runtime_control_block.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace tallomir::apo {

using windows::RuntimeSection;
inline constexpr std::uint32_t kMaxCascadeSections = windows::kMaxRuntimeSections;
inline constexpr std::uint32_t kMaxStateChannels = 32;

struct BiquadCascadeRecord {
    std::uint32_t enabled = 0;  // 0: samples pass and both gains count as 1
    float preGain = 1.0f;
    float postGain = 1.0f;
    std::uint32_t sectionCount = 0;
    std::array<RuntimeSection, kMaxCascadeSections> sections{};
    // The channel-correction block, laid out as in the runtime record.
    float correctionGain = 1.0f;
    std::uint32_t leftCount = 0;
    std::uint32_t rightCount = 0;
    std::array<RuntimeSection, kMaxCascadeSections> leftSections{};
    std::array<RuntimeSection, kMaxCascadeSections> rightSections{};
};

// The histories of one section for two channels side by side (lane 0 the even channel, lane 1
// the odd one), so both run through the section in one register.
using SectionHistoryLanes = zemb::BiquadPairState;

// Two values of history per section: the main bank for each pair of channels, the correction
// banks of channels 0 and 1 as one pair. Kept in double: with single-precision histories a
// ten-band cascade with a low shelf drifts by several 1e-5 from the exact filter.
struct CascadeState {
    std::array<std::array<SectionHistoryLanes, kMaxCascadeSections>, kMaxStateChannels / 2> main{};
    std::array<SectionHistoryLanes, kMaxCascadeSections> correction{};
    void clear();
    // Every non-finite history value of the used channels and sections back to 0; once per block.
    void clearNonFinite(std::uint32_t channels, const BiquadCascadeRecord& record);
};

// The coefficients of one section for two lanes, widened to double.
using SectionLanes = zemb::BiquadPairCoefficients;

// A cascade record widened once per block for the real-time loops: the main bank alike in both
// lanes, the correction banks of channels 0 and 1 side by side (the shorter one padded with
// sections that pass their input). Each bank runs through zemb::runBiquadPairCascade: transposed
// direct form II in double without fused multiply-add, the same bits on every processor; a
// non-finite value runs through to the end, where the caller replaces it and the block's end
// clears the histories it left.
struct WideCascade {
    bool enabled = false;
    std::uint32_t mainCount = 0;
    std::uint32_t correctionCount = 0;
    double correctionGain = 1.0;
    std::array<SectionLanes, kMaxCascadeSections> main{};
    std::array<SectionLanes, kMaxCascadeSections> correction{};

    // Real-time.
    void widen(const BiquadCascadeRecord& record);
};

// The cascade of a payload: the main equalizer, the preamp and post gain and the correction
// block, retuned to `stateRate` (windows::retuneBiquadSection) when the payload was designed at
// another non-zero rate.
BiquadCascadeRecord compileBiquadCascadeRecord(const windows::RuntimeControlBlock& payload, std::uint32_t stateRate);

// Equal as numbers over the used sections (a NaN equals nothing).
bool sameCascade(const BiquadCascadeRecord& a, const BiquadCascadeRecord& b);

}  // namespace tallomir::apo
