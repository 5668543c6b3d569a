#pragma once
// The prepared-audio channel: the shared block (runtime/<endpoint>.prepared-audio-v7.bin) through
// which the main program hands prepared graphs, presentations, per-source gains and an on/off
// switch to the processing object of one output endpoint, and through which the object answers
// with the graph it plays, the artifacts it prepared, the graphs it holds and their memory.
//
// Every section is a sequence word (odd while its one writing process is inside a write) and a
// record. Request sections carry generations so the object acts on each request once; answers
// carry the generation and owner token they answer.
//
// A writer that died inside a write leaves its word odd. Plain writers step over it; the
// try-lock sections (gains, channel state, memory record) exclude the writing process's own
// threads with a lock of that process, so an odd word found while holding it can only be a dead
// writer's and is stepped over too: no section sticks.
//
// Threads: the main program's threads write the requests, the object's workers the answers; the
// object's real-time thread only reads the gains and the channel state, once, without waiting
// or allocating.

#include <array>
#include <cstddef>
#include <cstdint>

namespace tallomir::windows {

using PreparedId = std::array<std::uint8_t, 32>;

// ---- Records -------------------------------------------------------------------------------

// Which graph the object shall play. Kind 0 no graph, 1 play, 2 load without making it audible.
struct PreparedGraphRequest {
    std::uint64_t generation = 0;
    std::uint64_t ownerToken = 0;
    std::uint64_t fileSize = 0;
    std::uint32_t kind = 0;
    std::uint32_t pathLength = 0;
    PreparedId graphId{};
    std::array<char, 1024> path{};
};
static_assert(sizeof(PreparedGraphRequest) == 1088);
static_assert(offsetof(PreparedGraphRequest, graphId) == 32);
static_assert(offsetof(PreparedGraphRequest, path) == 64);

// A presentation file for the playing graph.
struct PreparedPresentationRequest {
    std::uint64_t generation = 0;
    std::uint64_t bindingValue1 = 0;
    std::uint64_t bindingValue2 = 0;
    std::uint64_t fileSize = 0;
    std::uint32_t pathLength = 0;
    std::uint32_t reserved = 0;
    PreparedId presentationId{};
    std::array<char, 1024> path{};
};
static_assert(sizeof(PreparedPresentationRequest) == 1096);
static_assert(offsetof(PreparedPresentationRequest, presentationId) == 40);

// What the object plays. Status 1 loading, 2 playing, 3 load failed, 4 no graph, 5 loaded but
// silent, 6 newly loaded.
struct PreparedGraphStatus {
    std::uint64_t requestGeneration = 0;
    std::uint64_t ownerToken = 0;
    PreparedId graphId{};
    std::uint32_t status = 0;
    float gain = 0.0f;  // 0 stands for 1.0
    std::uint32_t latencyFrames = 0;
    std::uint32_t sampleRate = 0;

    // Keeps a finite, positive gain other than 1.0; stores 0 (read as 1.0) otherwise.
    void setGain(float value);
    float effectiveGain() const;
};
static_assert(sizeof(PreparedGraphStatus) == 64);
static_assert(offsetof(PreparedGraphStatus, status) == 48);

struct PreparedSourceGain {
    std::array<std::uint8_t, 16> sourceKey{};
    float gain = 1.0f;
};
static_assert(sizeof(PreparedSourceGain) == 20);

inline constexpr std::uint32_t kMaxPreparedGains = 4096;

// Per-source gains, applied while the graph they name plays.
struct PreparedAudioGainsRecord {
    std::uint64_t generation = 0;
    PreparedId graphId{};
    std::uint32_t count = 0;
    std::uint32_t reserved = 0;
    std::array<PreparedSourceGain, kMaxPreparedGains> entries{};
};
static_assert(sizeof(PreparedAudioGainsRecord) == 81968);
static_assert(offsetof(PreparedAudioGainsRecord, entries) == 48);

// The on/off switch of the graph's output.
struct PreparedAudioChannelState {
    std::uint64_t changeCounter = 0;
    std::uint32_t value = 0;
    std::uint32_t reserved = 0;
};
static_assert(sizeof(PreparedAudioChannelState) == 16);

// An artifact to prepare ahead of use: kind 1 a graph file, kind 3 one the object holds.
struct PreparedArtifactRequest {
    std::uint64_t generation = 0;
    std::uint64_t fileSize = 0;
    std::uint32_t kind = 0;
    std::uint32_t pathLength = 0;
    PreparedId artifactId{};
    std::array<char, 1024> path{};
};
static_assert(sizeof(PreparedArtifactRequest) == 1080);

// State 0 nothing, 1 preparing, 2 ready, 3 failed.
struct PreparedArtifactStatus {
    std::uint64_t requestGeneration = 0;
    std::uint64_t handle = 0;
    PreparedId artifactId{};
    std::uint32_t state = 0;
    std::uint32_t reserved = 0;
};
static_assert(sizeof(PreparedArtifactStatus) == 56);

struct PreparedGraphEntry {
    std::uint64_t value = 0;
    std::uint64_t handle = 0;
    PreparedId graphId{};
    std::uint32_t state = 0;
    std::uint32_t reserved = 0;
};
static_assert(sizeof(PreparedGraphEntry) == 56);

struct PreparedGraphEntries {
    std::uint32_t count = 0;
    std::uint32_t reserved = 0;
    std::array<PreparedGraphEntry, 256> entries{};
};
static_assert(sizeof(PreparedGraphEntries) == 14344);

struct PreparedMemoryEntry {
    PreparedId graphId{};
    std::uint64_t chargedBytes = 0;
    std::array<std::uint64_t, 4> footprint{};
    std::uint32_t flags = 0;  // bit 0 current, bit 1 in use, bit 2 charged to the cache
    std::uint32_t prewarmHolds = 0;
};
static_assert(sizeof(PreparedMemoryEntry) == 80);

// The one layout both sides use. Offset 8 carries the cache's byte budget (never 0), which the
// main program shows beside the bytes in use; offset 48 says why the object wrote the record:
// 1 a periodic report while its stream runs, 2 the report after the stream stopped and the
// object released its graphs (the main program reads it as "stream stopped").
struct PreparedAudioMemoryRecord {
    std::uint64_t generation = 0;
    std::uint64_t budgetBytes = 0;
    std::uint64_t chargedTotal = 0;
    std::uint64_t unlistedCharged = 0;
    std::uint64_t unlistedFootprint = 0;
    std::uint64_t processMemory = 0;
    std::uint32_t streamState = 0;  // 1 running (periodic report), 2 stopped (graphs released)
    std::uint32_t processId = 0;
    std::uint32_t count = 0;
    std::uint32_t unlistedCount = 0;
    std::array<PreparedMemoryEntry, 16> entries{};
};
static_assert(sizeof(PreparedAudioMemoryRecord) == 1344);
static_assert(offsetof(PreparedAudioMemoryRecord, budgetBytes) == 8);
static_assert(offsetof(PreparedAudioMemoryRecord, streamState) == 48);
static_assert(offsetof(PreparedAudioMemoryRecord, processId) == 52);
static_assert(offsetof(PreparedAudioMemoryRecord, entries) == 64);
inline constexpr std::uint32_t kPreparedStreamRunning = 1;
inline constexpr std::uint32_t kPreparedStreamStopped = 2;

// ---- The block -----------------------------------------------------------------------------

inline constexpr std::uint32_t kPreparedAudioChannelVersion = 7;
inline constexpr std::uint32_t kPreparedAudioChannelBytes = 101144;

struct PreparedAudioChannelBlock {
    std::array<char, 8> magic{};  // "PREPAUD1"
    std::uint32_t version = 0;
    std::uint32_t size = 0;
    std::uint32_t graphRequestSequence = 0;
    std::uint32_t graphStatusSequence = 0;
    std::uint32_t reserved24 = 0;  // must be 0
    std::uint32_t reserved28 = 0;
    PreparedGraphRequest graphRequest;
    std::uint32_t presentationSequence = 0;
    std::uint32_t padding1 = 0;
    PreparedPresentationRequest presentationRequest;
    PreparedGraphStatus graphStatus;
    std::uint32_t gainsSequence = 0;
    std::uint32_t padding2 = 0;
    PreparedAudioGainsRecord gains;
    std::uint32_t channelStateSequence = 0;
    std::uint32_t padding3 = 0;
    PreparedAudioChannelState channelState;
    std::uint32_t artifactRequestSequence = 0;
    std::uint32_t padding4 = 0;
    PreparedArtifactRequest artifactRequest;
    std::uint32_t artifactStatusSequence = 0;
    std::uint32_t padding5 = 0;
    PreparedArtifactStatus artifactStatus;
    std::uint32_t graphEntriesSequence = 0;
    std::uint32_t padding6 = 0;
    PreparedGraphEntries graphEntries;
    std::uint32_t memorySequence = 0;
    std::uint32_t padding7 = 0;
    PreparedAudioMemoryRecord memory;
};
static_assert(sizeof(PreparedAudioChannelBlock) == kPreparedAudioChannelBytes);
static_assert(offsetof(PreparedAudioChannelBlock, graphRequestSequence) == 16);
static_assert(offsetof(PreparedAudioChannelBlock, graphStatusSequence) == 20);
static_assert(offsetof(PreparedAudioChannelBlock, reserved24) == 24);
static_assert(offsetof(PreparedAudioChannelBlock, graphRequest) == 32);
static_assert(offsetof(PreparedAudioChannelBlock, presentationSequence) == 1120);
static_assert(offsetof(PreparedAudioChannelBlock, presentationRequest) == 1128);
static_assert(offsetof(PreparedAudioChannelBlock, graphStatus) == 2224);
static_assert(offsetof(PreparedAudioChannelBlock, gainsSequence) == 2288);
static_assert(offsetof(PreparedAudioChannelBlock, gains) == 2296);
static_assert(offsetof(PreparedAudioChannelBlock, channelStateSequence) == 84264);
static_assert(offsetof(PreparedAudioChannelBlock, channelState) == 84272);
static_assert(offsetof(PreparedAudioChannelBlock, artifactRequestSequence) == 84288);
static_assert(offsetof(PreparedAudioChannelBlock, artifactRequest) == 84296);
static_assert(offsetof(PreparedAudioChannelBlock, artifactStatusSequence) == 85376);
static_assert(offsetof(PreparedAudioChannelBlock, artifactStatus) == 85384);
static_assert(offsetof(PreparedAudioChannelBlock, graphEntriesSequence) == 85440);
static_assert(offsetof(PreparedAudioChannelBlock, graphEntries) == 85448);
static_assert(offsetof(PreparedAudioChannelBlock, memorySequence) == 99792);
static_assert(offsetof(PreparedAudioChannelBlock, memory) == 99800);

enum class PreparedAudioControlReadResult : std::uint8_t { Read = 0, Invalid = 1, Busy = 2, NotNewer = 3 };

// What the main program can say about the played graph's latency: 0 no graph, 1 not yet
// known, 2 loaded but silent, 3 known.
struct GraphLatency {
    std::uint32_t code = 0;
    std::uint32_t latencyFrames = 0;
    std::uint32_t sampleRate = 0;
};

// ---- Record rules --------------------------------------------------------------------------

// The rules of each record; the request rules leave the generation aside (the writer fills it).
bool isValidGraphRequest(const PreparedGraphRequest& request);
bool isValidPresentationRequest(const PreparedPresentationRequest& request);
bool isValidGraphStatus(const PreparedGraphStatus& status);
bool isValidGains(const PreparedAudioGainsRecord& gains);
bool isValidArtifactRequest(const PreparedArtifactRequest& request);
bool isValidArtifactStatus(const PreparedArtifactStatus& status);
bool isValidGraphEntries(const PreparedGraphEntries& entries);
bool isValidMemoryRecord(const PreparedAudioMemoryRecord& record);

GraphLatency graphLatency(const PreparedGraphStatus& status, const PreparedGraphRequest& request);

// ---- Operations on a mapped block ----------------------------------------------------------

// A view of a mapped block of exactly kPreparedAudioChannelBytes bytes. Every operation checks
// the header first: a writer on an invalid block returns false, a reader Invalid.
class PreparedAudioChannel {
public:
    explicit PreparedAudioChannel(std::uint8_t* view) : block_(reinterpret_cast<PreparedAudioChannelBlock*>(view)) {}

    // Zeroes the block and writes the header.
    void init();
    bool isValid() const;
    bool needsInit(bool asked) const { return asked && !isValid(); }

    // Plain writers: the requests fill in and report their new generation.
    bool writeGraphRequest(PreparedGraphRequest& request, std::uint64_t& generation);
    bool writePresentationRequest(PreparedPresentationRequest& request, std::uint64_t& generation);
    bool writeArtifactRequest(PreparedArtifactRequest& request, std::uint64_t& generation);
    bool writeGraphStatus(const PreparedGraphStatus& status);
    bool writeArtifactStatus(const PreparedArtifactStatus& status);
    bool writeGraphEntries(const PreparedGraphEntries& entries);
    // Try-lock writers: false while another thread of this process writes the section.
    bool writeGains(PreparedAudioGainsRecord& gains);
    bool writeChannelState(std::uint8_t value);
    bool writeMemoryRecord(PreparedAudioMemoryRecord& record);

    // Retrying readers (up to 8 attempts without waiting).
    PreparedAudioControlReadResult readGraphRequest(std::uint64_t lastGeneration, PreparedGraphRequest& out) const;
    PreparedAudioControlReadResult readPresentationRequest(std::uint64_t lastGeneration,
                                                           PreparedPresentationRequest& out) const;
    PreparedAudioControlReadResult readArtifactRequest(std::uint64_t lastGeneration, PreparedArtifactRequest& out) const;
    PreparedAudioControlReadResult readGraphStatus(PreparedGraphStatus& out) const;
    PreparedAudioControlReadResult readArtifactStatus(PreparedArtifactStatus& out) const;
    PreparedAudioControlReadResult readGraphEntries(PreparedGraphEntries& out) const;
    PreparedAudioControlReadResult readMemoryRecord(PreparedAudioMemoryRecord& out) const;
    // Real-time, single attempt, allocation-free.
    PreparedAudioControlReadResult readGains(std::uint64_t lastGeneration, PreparedAudioGainsRecord& out) const;
    PreparedAudioControlReadResult readChannelState(std::uint64_t lastCounter, PreparedAudioChannelState& out) const;

private:
    PreparedAudioChannelBlock* block_;
};

}  // namespace tallomir::windows
