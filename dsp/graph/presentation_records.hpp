#pragma once
// Presentation records: per-source adjustments of a prepared graph that the main program
// writes and the audio engine reads back. "PRESENT1" carries gains and output switches,
// "PREPCAU1" causal filters. Parsers are strict and bounded; serializers write only valid
// records. Pure functions, any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tallomir::windows {

struct PresentationPoint {
    float position = 0;
    float levelDb = 0;
    float value = 0;

    bool operator==(const PresentationPoint&) const = default;
};

struct PresentationEntry {
    std::array<std::uint8_t, 16> sourceId{};
    std::uint64_t flags = ~std::uint64_t{0};  // bit 0 left output, bit 1 right output
    std::vector<float> inputWeights;          // empty or one per input channel
    std::vector<PresentationPoint> points;
    float gainDb = 0;
    std::uint32_t kind = 1;
    std::uint32_t variant = 0;
    std::uint32_t auxValue = 0;

    bool operator==(const PresentationEntry&) const = default;
};

struct PreparedAudioPresentation {
    std::array<std::uint8_t, 32> graphId{};
    std::uint64_t generation = 0;
    std::uint64_t revision = 0;
    std::vector<PresentationEntry> entries;

    bool operator==(const PreparedAudioPresentation&) const = default;
};

struct CausalPresentationEntry {
    std::array<std::uint8_t, 16> sourceId{};
    std::uint64_t flags = ~std::uint64_t{0};
    std::vector<float> inputWeights;
    std::vector<float> taps;
    std::uint32_t sampleRate = 0;
    std::uint32_t delayFrames = 0;
    float levelDb = 0;
    std::uint32_t crossfadeFrames = 0;
    std::uint32_t latencyFrames = 0;

    bool operator==(const CausalPresentationEntry&) const = default;
};

struct PreparedAudioCausalPresentation {
    std::array<std::uint8_t, 32> graphId{};
    std::uint64_t generation = 0;
    std::uint64_t revision = 0;
    std::vector<CausalPresentationEntry> entries;

    bool operator==(const PreparedAudioCausalPresentation&) const = default;
};

enum class PresentationParseStatus : std::uint8_t {
    Ok = 0,
    Truncated = 1,
    BadMagic = 2,
    EmptyGraphId = 3,
    Malformed = 4,
    Invalid = 5,
    TrailingBytes = 7,
};

template <typename Record>
struct PresentationParseResult {
    PresentationParseStatus status = PresentationParseStatus::Truncated;
    std::optional<Record> record;  // engaged exactly when status is Ok
};

inline constexpr std::size_t kPresentationHeaderBytes = 68;
inline constexpr std::size_t kPresentationEntryHeadBytes = 52;
inline constexpr std::uint32_t kMaxPresentationEntries = 4096;
inline constexpr std::uint32_t kMaxPresentationWeights = 64;
inline constexpr std::uint32_t kMaxPresentationPoints = 512;
inline constexpr std::uint32_t kMaxCausalTaps = 4194304;

// ---- Reading ----
PresentationParseResult<PreparedAudioPresentation> parsePreparedAudioPresentation(std::span<const std::uint8_t> image);
PresentationParseResult<PreparedAudioCausalPresentation> parsePreparedAudioCausalPresentation(
    std::span<const std::uint8_t> image);

// ---- Rules ----
bool validatePreparedAudioPresentation(const PreparedAudioPresentation& record);
bool validatePreparedAudioCausalPresentation(const PreparedAudioCausalPresentation& record);

// ---- Writing (empty for an invalid record) ----
std::vector<std::uint8_t> serializePreparedAudioPresentation(const PreparedAudioPresentation& record);
std::vector<std::uint8_t> serializePreparedAudioCausalPresentation(const PreparedAudioCausalPresentation& record);

// SHA-256 of a serialized image, by which writers name what they publish.
std::array<std::uint8_t, 32> digestPresentationImage(std::span<const std::uint8_t> image);

}  // namespace tallomir::windows
