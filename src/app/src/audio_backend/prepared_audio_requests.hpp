#pragma once
// What the runtime service hands the backend for an output's prepared audio.
#include <array>
#include <cstdint>
#include <vector>

namespace zemb {

struct PreparedAudioGainEntry {
    std::array<std::uint8_t, 16> entryId{};
    float gain = 1.0f;
};

// Per-source gains of one graph (at most 4096 entries reach the object).
struct PreparedAudioGains {
    std::array<std::uint8_t, 32> graphId{};
    std::vector<PreparedAudioGainEntry> entries;
};

}  // namespace zemb
