#pragma once
// Listener scenes: the spatial-rendering scene that the main program hands to the audio engine
// as a prepared-audio graph file. Two record families share one container (at least 128 bytes,
// ending in the SHA-256 of everything before): the filter-matrix records "ZIRKLSN1".."ZIRKLSN7"
// and the binaural table form "ZEMBHTA1". Both decode into one ListenerScene.
//
// Index: types, the parser, validation and analysis, the table form, small helpers.

#include <array>
#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tallomir::windows {

using Id16 = std::array<std::uint8_t, 16>;
using Id32 = std::array<std::uint8_t, 32>;

// The scene version of the table form ("HT").
inline constexpr std::uint16_t kListenerSceneTableVersion = 0x4854;

// ---- Table form --------------------------------------------------------------------------

struct TableDirection {
    float x = 0, y = 0, z = 0;            // unit vector
    float leftDelay = 0, rightDelay = 0;  // samples
    std::vector<float> left, right;       // hrirLength taps each
};

struct TableSegment {
    std::uint32_t directionIndex = 0;  // into segmentDirections
    std::uint32_t offset = 0;          // samples
    std::vector<float> taps;
};

struct TableSourceFilters {
    std::uint32_t feedOffset = 0;
    std::array<std::vector<float>, 4> feeds;  // layers 0..3, one common length
    std::vector<TableSegment> segments;
};

struct ListenerSceneTable {
    std::uint16_t tableVersion = 0;
    std::uint32_t layerLength = 0;
    std::array<std::pair<std::vector<float>, std::vector<float>>, 4> layers;  // (left, right)
    std::uint32_t hrirLength = 0;
    std::uint32_t neighbourCount = 0;
    float distanceExponent = 0;
    float minimumAngleDegrees = 0;
    float snapAngleDegrees = 0;
    float alignmentDelay = -1.0f;  // -1: filters carry no alignment
    std::vector<TableDirection> directions;
    std::vector<std::array<float, 3>> segmentDirections;
    std::vector<TableSourceFilters> sourceFilters;  // one per source, in source order
};

// ---- Scene -------------------------------------------------------------------------------

struct ListenerSceneSource {
    Id16 sourceId{};
    Id32 primaryKey{};
    Id32 secondaryKey{};
    std::uint32_t inputIndex = 0;
    std::vector<double> inputWeights;
    std::vector<std::vector<double>> responses;           // earCount x tapCount
    std::vector<std::vector<double>> secondaryResponses;  // empty unless given
    std::optional<std::pair<std::uint64_t, std::uint64_t>> tapRange;
};

struct ListenerScene {
    std::uint16_t version = 0;
    std::uint16_t headerCount = 2;
    std::uint16_t extendedHeader = 0;
    std::uint8_t recordKind = 1;
    Id32 recordDigest{};
    Id32 sceneId{};
    Id32 secondaryId{};
    double sampleRateHz = 0;
    double delaySeconds = 0;
    std::uint64_t latencySamples = 0;
    std::uint64_t tapCount = 0;
    double unscaledPeakGain = 0;
    double peakFrequencyHz = 0;
    double unscaledGainBound = 0;
    double scale = 0;
    double peakGain = 0;
    double gainBound = 0;
    std::vector<std::string> earNames;
    std::vector<ListenerSceneSource> sources;
    std::optional<ListenerSceneTable> table;  // engaged: a table-form scene

    // Structure and headroom summary agree with the filters (table form: validateListenerSceneTable).
    bool validate() const;
};

// Status codes shared by both record families.
enum class ListenerSceneStatus : std::uint8_t {
    Ok = 0,
    Truncated = 1,
    UnknownMagic = 2,
    VersionMismatch = 3,
    DigestMismatch = 4,
    BadHeaderCount = 5,
    MissingSceneId = 6,
    BadSampleRate = 7,
    BadDelay = 8,
    BadEarName = 9,
    BadSourceId = 10,
    MissingPrimaryKey = 11,
    MissingSecondaryId = 12,
    BadInputWeights = 13,
    BadHeaderFormat = 14,
    BadSummary = 15,
    Limits = 16,
    NonFiniteTap = 17,
    TrailingBytes = 18,
};

struct ListenerSceneParseResult {
    ListenerSceneStatus status = ListenerSceneStatus::Truncated;
    std::optional<ListenerScene> scene;  // engaged exactly when status is Ok
};

// ---- Parsing -----------------------------------------------------------------------------

// Parses one whole record (either family). Never throws for bad input; keeps no reference.
ListenerSceneParseResult parseListenerSceneRecord(std::span<const std::uint8_t> record);

// ---- Validation and analysis of the filter-matrix form ------------------------------------

struct ListenerSceneAnalysis {
    double peak = 0;
    std::uint64_t peakBin = 0;
    double l1Bound = 0;
    bool present = false;
};

ListenerSceneAnalysis analyzeListenerScene(const ListenerScene& scene);
// The source's weights; version 2 sources without weights get a one-hot row at inputIndex.
std::optional<std::vector<double>> effectiveInputWeights(const ListenerScene& scene, const ListenerSceneSource& source);
// Unscaled forward DFT by iterative radix-2 decimation in time; false for a non-power-of-two.
bool fftInPlace(std::vector<std::complex<double>>& values);
// Equal within max(1, |a|, |b|) x 2^-44; false for any non-finite value.
bool summaryValueMatches(double a, double b);

// ---- Table form --------------------------------------------------------------------------

struct TableAnalysis {
    double peak = 0;
    double peakFrequency = 0;
    double l1Bound = 0;
    bool ok = false;
    std::string refusal;  // why a scene too large to analyse was refused; empty otherwise
};

// Decodes the body (record without its digest, magic included) of a "ZEMBHTA1" record.
ListenerSceneParseResult readListenerSceneTable(std::span<const std::uint8_t> body, const Id32& digest);
// Writes a table-form scene as a record; proves it by parsing it back. Nothing on failure.
std::optional<std::vector<std::uint8_t>> encodeListenerSceneTable(const ListenerScene& scene);
// Recomputes the table form's headroom bounds from its filters and weights.
TableAnalysis analyzeListenerSceneTable(const ListenerScene& scene);
bool validateListenerSceneTable(const ListenerScene& scene);

// ---- Helpers -----------------------------------------------------------------------------

Id32 sha256(std::span<const std::uint8_t> bytes);
std::string formatIdHex(const Id32& id);
bool isAllZero16(const Id16& id);
bool isAllZero32(const Id32& id);
// No element with an all-ones exponent (infinity or NaN); an empty vector passes.
bool allFinite(const std::vector<float>& values);
// |a - b| <= max(1e-300, |a|, |b|) x 1e-9 with both finite.
bool nearlyEqualRelative(double a, double b);
// x² + y² + z² in double within 1e-4 of 1.
bool isUnitVector(float x, float y, float z);
// Sum of |value| in double, in index order.
double sumAbs(const std::vector<float>& values);

}  // namespace tallomir::windows
