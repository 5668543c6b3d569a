#pragma once
// The two feed files between the processing object and the main program's soundboard, both in the
// runtime folder and created by the main program:
//   - the soundboard feed (a capture endpoint's object reads the clips the soundboard plays and
//     mixes them into the microphone signal), and
//   - the recording feed (a render endpoint's object copies what the endpoint plays, so the main
//     program can record the desktop; the object stamps it with the time base).
// Both files are writable by every local user: every position read from them is checked against
// the ring before a sample is touched.
//
// Threads: mixSoundboardFeed runs on the real-time thread: atomic loads of the header words,
// plain reads of the ring, atomic stores only into its own reader slot; no lock, no allocation,
// no system call. The validators run wherever a file is opened.

#include <array>
#include <cstddef>
#include <cstdint>

namespace tallomir::windows {

// ---- Records -------------------------------------------------------------------------------

inline constexpr std::uint32_t kSoundboardFeedBytes = 196808;
inline constexpr std::uint32_t kSoundboardStreams = 3;
inline constexpr std::uint32_t kSoundboardReaderSlots = 4;
inline constexpr std::int64_t kSoundboardRingFrames = 8192;

struct SoundboardStreamDescriptor {
    std::uint32_t sampleRate = 0;
    std::uint32_t reserved = 0;
    std::int64_t anchorFrame = 0;  // the stream position at the anchor time
    std::int64_t writeFrame = 0;   // frames written so far
    std::int64_t endFrame = 0;     // end of the readable frames
};
static_assert(sizeof(SoundboardStreamDescriptor) == 32);

struct SoundboardReaderSlot {
    std::uint32_t sampleRate = 0;
    std::uint32_t reserved = 0;
    std::int64_t lastAccess = 0;  // performance-counter ticks
};
static_assert(sizeof(SoundboardReaderSlot) == 16);

// The soundboard feed file, little-endian; written by the main program.
struct SoundboardFeedRecord {
    std::array<char, 8> tag{};  // "SNDBRD01"
    std::uint32_t version = 0;  // 1
    std::uint32_t totalSize = 0;
    std::uint32_t active = 0;  // 0: nothing plays
    std::uint32_t epoch = 0;   // changes when the writer restarts its streams
    std::int64_t anchorTime = 0;            // performance-counter ticks
    std::int64_t counterFrequency = 0;      // ticks per second
    std::array<SoundboardStreamDescriptor, kSoundboardStreams> streams{};
    std::array<SoundboardReaderSlot, kSoundboardReaderSlots> readers{};
    // One ring per stream: stereo frames (left, right); frame f at entry f mod 8192.
    std::array<std::array<float, 2 * kSoundboardRingFrames>, kSoundboardStreams> rings{};
};
static_assert(sizeof(SoundboardFeedRecord) == kSoundboardFeedBytes);
static_assert(offsetof(SoundboardFeedRecord, active) == 16);
static_assert(offsetof(SoundboardFeedRecord, epoch) == 20);
static_assert(offsetof(SoundboardFeedRecord, anchorTime) == 24);
static_assert(offsetof(SoundboardFeedRecord, counterFrequency) == 32);
static_assert(offsetof(SoundboardFeedRecord, streams) == 40);
static_assert(offsetof(SoundboardFeedRecord, readers) == 136);
static_assert(offsetof(SoundboardFeedRecord, rings) == 200);

inline constexpr std::uint32_t kRecordingFeedBytes = 262336;
inline constexpr std::uint64_t kRecordingRingFrames = 32768;

// The recording feed file, little-endian; created and read by the main program, written here.
struct RecordingFeedRecord {
    std::array<char, 8> tag{};  // "RECFED01"
    std::uint32_t version = 0;  // 1
    std::uint32_t totalSize = 0;
    std::int64_t clockValue = 0;      // object: performance counter at the last stamp
    std::int64_t clockFrequency = 0;  // object: ticks per second
    std::array<std::uint8_t, 32> reserved32{};
    std::int64_t readerHeartbeat = 0;  // main program: performance counter; 0 = no reader
    std::array<std::uint8_t, 56> reserved72{};
    std::uint64_t owner = 0;           // identity of the object writing the ring; 0 none
    std::int64_t lastWriteTime = 0;    // performance counter
    std::uint32_t sampleRate = 0;
    std::uint32_t reserved148 = 0;
    std::uint64_t writeEnd = 0;   // frames: being written up to here (set before the ring)
    std::uint64_t committed = 0;  // frames: complete up to here (set after the ring)
    std::array<float, 2 * kRecordingRingFrames> ring{};  // frame f at entry f mod 32768
    std::array<std::uint8_t, 24> reservedTail{};
};
static_assert(sizeof(RecordingFeedRecord) == kRecordingFeedBytes);
static_assert(offsetof(RecordingFeedRecord, clockValue) == 16);
static_assert(offsetof(RecordingFeedRecord, clockFrequency) == 24);
static_assert(offsetof(RecordingFeedRecord, readerHeartbeat) == 64);
static_assert(offsetof(RecordingFeedRecord, owner) == 128);
static_assert(offsetof(RecordingFeedRecord, lastWriteTime) == 136);
static_assert(offsetof(RecordingFeedRecord, sampleRate) == 144);
static_assert(offsetof(RecordingFeedRecord, writeEnd) == 152);
static_assert(offsetof(RecordingFeedRecord, committed) == 160);
static_assert(offsetof(RecordingFeedRecord, ring) == 168);
static_assert(offsetof(RecordingFeedRecord, reservedTail) == 262312);

// ---- Reader state and clock ----------------------------------------------------------------

// Where the object stands in the soundboard feed; reset when the workers stop.
struct SoundboardFeedReader {
    std::uint32_t epoch = 0;
    std::int32_t streamIndex = -1;  // -1: not synchronised
    std::int64_t readPosition = 0;  // frame index of the stream
    std::uint32_t resynchronisations = 0;
    std::uint32_t shortReads = 0;
};

// The consumer's clock: the performance counter now and its sample rate.
struct FeedClock {
    std::int64_t now = 0;
    std::uint32_t sampleRate = 0;
};

// ---- Operations ----------------------------------------------------------------------------

// The validators MappedRuntimeFile uses: length, tag, version 1 and the total size.
bool isValidSoundboardFeed(const std::uint8_t* view, std::uint64_t length);
bool isValidRecordingFeed(const std::uint8_t* view, std::uint64_t length);

// Real-time: the feed is mapped and its writer says something plays (the active word).
bool soundboardFeedActive(const SoundboardFeedRecord* feed);

// Real-time: mixes the soundboard's frames for this block into `interleaved` (stereo: left to
// channel 0, right to channel 1; otherwise their average into every channel). True when at least
// one frame was mixed. The read position advances by the whole block either way.
bool mixSoundboardFeed(SoundboardFeedRecord* feed, SoundboardFeedReader& reader, const FeedClock& clock,
                       float* interleaved, std::uint32_t frames, std::uint32_t channels);

// Real-time: stores the consumer's rate and the time in its reader slot (the slot of that rate,
// else the least recently used).
void registerSoundboardReader(SoundboardFeedRecord* feed, const FeedClock& clock);

// Real-time: the frame a reader should start at: the writer's extrapolated position less 20 ms
// (at most 1024 frames).
std::int64_t estimateSoundboardPosition(const SoundboardFeedRecord* feed, const SoundboardStreamDescriptor& stream,
                                        const FeedClock& clock);

// Real-time: copies one block, as it arrived, into the recording ring while the main program's
// reader is alive (its heartbeat within [-I, 2I] of `now`, I the stamped counter frequency) and no
// other object wrote within that window; claims the owner word with `identity` (non-zero) by
// compare-and-swap. Mono goes to both sides; channels 0 and 1 become left and right. True when
// written.
bool writeRecordingFeed(RecordingFeedRecord* feed, std::uint64_t identity, std::int64_t now,
                        const float* interleaved, std::uint32_t frames, std::uint32_t channels,
                        std::uint32_t sampleRate);

// Stamps the time base (counter frequency, then value) into a mapped recording feed.
void stampRecordingFeed(RecordingFeedRecord* feed, std::int64_t counterValue, std::int64_t counterFrequency);

// Gives up this object's claim on the recording ring (owner word from `identity` to 0).
void releaseRecordingFeedOwner(RecordingFeedRecord* feed, std::uint64_t identity);

}  // namespace tallomir::windows
