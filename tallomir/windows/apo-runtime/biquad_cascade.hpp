#pragma once
// The compiled equalizer the channel chain runs: the main bank for every channel and the
// channel-correction banks of the first two channels, with their transposed direct form II
// filter states, and the retuning of a section designed at another sample rate.
//
// Threads: real-time safe (no allocation, no lock) except where marked.

#include "tallomir/windows/runtime_control_block.hpp"

#include <array>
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

// Two values of history per section: the main bank for each channel, the correction banks for
// channels 0 and 1. Kept in double: with single-precision histories a ten-band cascade with a low
// shelf drifts by several 1e-5 from the exact filter.
struct CascadeState {
    std::array<std::array<double, 2 * kMaxCascadeSections>, kMaxStateChannels> main{};
    std::array<std::array<double, 2 * kMaxCascadeSections>, 2> correction{};
    void clear();
};

// One sample of channel `channel` through the record.
float processBiquadCascade(const BiquadCascadeRecord& record, CascadeState& state, std::uint32_t channel, float x);

// The cascade of a payload: the main equalizer, the preamp and post gain and the correction
// block, retuned to `stateRate` (windows::retuneBiquadSection) when the payload was designed at
// another non-zero rate.
BiquadCascadeRecord compileBiquadCascadeRecord(const windows::RuntimeControlBlock& payload, std::uint32_t stateRate);

// Equal as numbers over the used sections (a NaN equals nothing).
bool sameCascade(const BiquadCascadeRecord& a, const BiquadCascadeRecord& b);

}  // namespace tallomir::apo
