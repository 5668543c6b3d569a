#pragma once
// What the runtime service hands the backend for an output's prepared audio.
#include "dsp/graph/presentation_records.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zemb {

// A listener-scene record (or, for activation, an artifact the object holds) as the extension
// left it. Every operation refuses a version other than 1.
struct PreparedAudioArtifactHandle {
    std::uint32_t version = 1;
    std::array<std::uint8_t, 32> digest{};  // the record's identity (the SHA-256 that ends it)
    std::string path;                       // UTF-8, 1 to 1023 bytes
    std::uint64_t sizeBytes = 0;            // the file's exact size, 128 .. 2^63 - 1
    std::uint64_t generation = 0;           // the owner generation: non-zero to play, 0 to prewarm or activate
};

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
