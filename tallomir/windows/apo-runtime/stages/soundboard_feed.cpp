// Reading the soundboard feed on the real-time thread, and the small writes into the two feeds.
// Every position comes from a file other users can write: arithmetic on them saturates instead of
// overflowing, and ring indices are taken modulo the ring whatever the position.
#include "tallomir/windows/apo-runtime/stages/soundboard_feed.hpp"

#include "platform/shared_file.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tallomir::windows {

namespace {

using Wide = __int128;
constexpr std::int64_t kMaxPosition = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinPosition = std::numeric_limits<std::int64_t>::min();

// Narrows a 128-bit result to the nearest 64-bit position, so a huge value in the file ends at a
// limit instead of wrapping to the other sign.
std::int64_t saturate(Wide v) {
    return v > kMaxPosition ? kMaxPosition : v < kMinPosition ? kMinPosition : static_cast<std::int64_t>(v);
}

// The cast is there because sharedLoad takes a pointer to non-const; the word is only read.
template <typename T>
T load(const T& word) {
    return platform::sharedLoad(const_cast<T*>(&word));
}

template <typename T>
void store(T& word, T value) {
    platform::sharedStore(&word, value);
}

bool hasStamp(const std::uint8_t* view, std::uint64_t length, const char* tag, std::uint32_t size) {
    // The length test comes first so that the reads at offsets 8 and 12 and the tag comparison
    // stay inside the view. A view longer than the record is accepted, but the stored total must
    // match exactly.
    if (view == nullptr || length < size) return false;
    std::uint32_t version = 0, total = 0;
    std::memcpy(&version, view + 8, 4);
    std::memcpy(&total, view + 12, 4);
    return std::memcmp(view, tag, 8) == 0 && version == 1 && total == size;
}

std::size_t ringEntry(std::int64_t frame) {
    // The remainder takes the sign of the frame, so negative positions need the correction: frame
    // -1 lands on entry 8191, frame 8195 on entry 3.
    const std::int64_t r = frame % kSoundboardRingFrames;
    return static_cast<std::size_t>(r < 0 ? r + kSoundboardRingFrames : r);
}

}  // namespace

bool isValidSoundboardFeed(const std::uint8_t* view, std::uint64_t length) {
    return hasStamp(view, length, "SNDBRD01", kSoundboardFeedBytes);
}

bool isValidRecordingFeed(const std::uint8_t* view, std::uint64_t length) {
    return hasStamp(view, length, "RECFED01", kRecordingFeedBytes);
}

void registerSoundboardReader(SoundboardFeedRecord* feed, const FeedClock& clock) {
    if (feed == nullptr) return;
    SoundboardReaderSlot* chosen = nullptr;
    for (auto& slot : feed->readers)
        if (load(slot.sampleRate) == clock.sampleRate) {
            chosen = &slot;
            break;
        }
    if (chosen == nullptr) {
        // With no slot of this rate, the one with the oldest access time is taken over; the strict
        // comparison lets the first slot win a tie.
        chosen = &feed->readers[0];
        for (auto& slot : feed->readers)
            if (load(slot.lastAccess) < load(chosen->lastAccess)) chosen = &slot;
    }
    store(chosen->sampleRate, clock.sampleRate);
    store(chosen->lastAccess, clock.now);
}

std::int64_t estimateSoundboardPosition(const SoundboardFeedRecord* feed, const SoundboardStreamDescriptor& stream,
                                        const FeedClock& clock) {
    const std::int64_t anchorFrame = load(stream.anchorFrame);
    const std::int64_t frequency = load(feed->counterFrequency);
    // Without a positive frequency the elapsed time cannot be converted, and zero would divide by
    // zero, so the anchor itself is returned, without the lead.
    if (frequency <= 0) return anchorFrame;
    const Wide elapsed = static_cast<Wide>(clock.now) - load(feed->anchorTime);
    const Wide rate = clock.sampleRate;
    // The distance kept behind the writer: 960 frames at 48000 Hz, while 96000 Hz would give 1920
    // and is held to 1024.
    const Wide lead = std::min<Wide>(rate / 50, 1024);
    // Whole seconds and the remainder are scaled separately. At 10,000,000 ticks per second and
    // 48000 Hz, 25,000,000 ticks give 96000 + 24000 frames, less 960: 119040 past the anchor.
    return saturate(anchorFrame + (elapsed / frequency) * rate + (elapsed % frequency) * rate / frequency - lead);
}

bool soundboardFeedActive(const SoundboardFeedRecord* feed) {
    return feed != nullptr && load(feed->active) != 0;
}

bool mixSoundboardFeed(SoundboardFeedRecord* feed, SoundboardFeedReader& reader, const FeedClock& clock,
                       float* buffer, std::uint32_t frames, std::uint32_t channels) {
    if (feed == nullptr || buffer == nullptr || frames == 0 || channels == 0 || clock.sampleRate == 0) return false;
    if (load(feed->active) == 0) return false;

    // Read before the stream's positions and compared again after the mixing loop, so a restart in
    // between is noticed.
    const std::uint32_t epoch = load(feed->epoch);
    // The index range is tested first because the last condition uses the index as a subscript.
    const bool synchronised = reader.streamIndex >= 0 && reader.streamIndex < static_cast<std::int32_t>(kSoundboardStreams) &&
                              reader.epoch == epoch &&
                              load(feed->streams[reader.streamIndex].sampleRate) == clock.sampleRate;
    bool resynchronise = false;
    if (!synchronised) {
        reader.streamIndex = -1;
        for (std::uint32_t s = 0; s < kSoundboardStreams; ++s)
            if (load(feed->streams[s].sampleRate) == clock.sampleRate) {
                reader.streamIndex = static_cast<std::int32_t>(s);
                break;
            }
        // The slot is written before the search result is tested, so the wanted rate is recorded
        // even when no stream offers it.
        registerSoundboardReader(feed, clock);
        if (reader.streamIndex < 0) return false;
        reader.epoch = epoch;
        resynchronise = true;
    }

    const SoundboardStreamDescriptor& stream = feed->streams[reader.streamIndex];
    // Each position is loaded once, so the calculations below work on the same values even if the
    // writer moves on meanwhile.
    const std::int64_t end = load(stream.endFrame);
    const std::int64_t write = load(stream.writeFrame);
    const std::int64_t anchor = load(stream.anchorFrame);
    const Wide ringStart = static_cast<Wide>(write) - kSoundboardRingFrames;
    // Frames before this one are either overwritten or older than the anchor. With 10000 frames
    // written the ring reaches back to 1808; an anchor at 5000 makes 5000 the oldest.
    const Wide oldest = std::max<Wide>(ringStart, anchor);

    // A position before the anchor does not count as fallen out while the ring still reaches back
    // to it: the reader is merely early, and its block is clipped below.
    const bool fellOut = reader.readPosition < ringStart && ringStart > anchor;
    if (resynchronise || fellOut || reader.readPosition >= end) {
        reader.readPosition = estimateSoundboardPosition(feed, stream, clock);
        ++reader.resynchronisations;
    }

    const Wide position = reader.readPosition;
    const Wide blockEnd = position + frames;
    // The block is cut to the readable range. Position 1000 with 480 frames, oldest 1200 and end
    // 1400 mixes stream frames 1200 to 1399 and counts one short read. If the ranges do not meet,
    // the loop does not run; it cannot exceed the block's own length.
    const Wide from = std::max<Wide>(position, oldest);
    const Wide to = std::min<Wide>(blockEnd, end);
    if (end < blockEnd && position < end) ++reader.shortReads;

    const float* ring = feed->rings[reader.streamIndex].data();
    bool mixed = false;
    for (Wide f = from; f < to; ++f) {
        const std::size_t entry = ringEntry(static_cast<std::int64_t>(f));
        const float left = ring[2 * entry];
        const float right = ring[2 * entry + 1];
        // The offset is taken from the block's start, not from the first readable frame, so
        // clipped frames leave their place in the buffer untouched: in the example above, mixing
        // starts at buffer frame 200.
        float* frame = buffer + static_cast<std::size_t>(f - position) * channels;
        if (channels == 2) {
            frame[0] += left;
            frame[1] += right;
        } else {
            const float both = (left + right) * 0.5f;
            for (std::uint32_t c = 0; c < channels; ++c) frame[c] += both;
        }
        mixed = true;
    }
    // A writer that restarted during the block makes the next block synchronise again.
    if (load(feed->epoch) != epoch) reader.streamIndex = -1;
    // Advancing past unread frames too keeps the reader in step with the stream's time.
    reader.readPosition = saturate(blockEnd);
    return mixed;
}

namespace {

// Whether a counter value lies within [-interval, 2 x interval] of now.
bool withinWindow(std::int64_t now, std::int64_t then, std::int64_t interval) {
    // The difference of two arbitrary 64-bit counters may not fit 64 bits, hence the wide type. A
    // negative age is tolerated because the other side may store its time after `now` was taken.
    const Wide age = static_cast<Wide>(now) - then;
    return age >= -static_cast<Wide>(interval) && age <= 2 * static_cast<Wide>(interval);
}

}  // namespace

bool writeRecordingFeed(RecordingFeedRecord* feed, std::uint64_t identity, std::int64_t now, const float* samples,
                        std::uint32_t frames, std::uint32_t channels, std::uint32_t sampleRate) {
    // Identity 0 is refused because 0 in the owner word means that nobody holds the ring.
    if (feed == nullptr || samples == nullptr || frames == 0 || channels == 0 || identity == 0) return false;
    const std::int64_t heartbeat = load(feed->readerHeartbeat);
    const std::int64_t interval = load(feed->clockFrequency);
    // The interval is the frequency written by stampRecordingFeed, one second in ticks, so nothing
    // is recorded before the first stamp. The reader's heartbeat may be at most two seconds old.
    if (heartbeat == 0 || interval <= 0 || !withinWindow(now, heartbeat, interval)) return false;

    const std::uint64_t owner = load(feed->owner);
    if (owner != identity) {
        const std::int64_t lastWrite = load(feed->lastWriteTime);
        if (owner != 0 && lastWrite != 0 && withinWindow(now, lastWrite, interval)) return false;
        // The exchange succeeds only if the owner is still the one just examined. When two objects
        // try to take over together, the second finds a changed word and gives up.
        if (platform::sharedCompareExchange(&feed->owner, identity, owner) != owner) return false;
    }
    // Renewed with every block, this time is what keeps other objects from taking over the ring.
    store(feed->lastWriteTime, now);
    store(feed->sampleRate, sampleRate);
    const std::uint64_t start = load(feed->committed);
    // Announces the range before it is overwritten. With 40000 committed and 480 new frames the
    // end is 40480, so ring frames below 40480 - 32768 = 7712 are being replaced.
    store(feed->writeEnd, start + frames);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float* frame = samples + static_cast<std::size_t>(i) * channels;
        // The ring length divides 2^64, so the entries stay consecutive even if the unsigned
        // position wraps.
        const std::size_t slot = static_cast<std::size_t>((start + i) % kRecordingRingFrames);
        feed->ring[2 * slot] = frame[0];
        feed->ring[2 * slot + 1] = channels > 1 ? frame[1] : frame[0];
    }
    // Stored after the samples, so the count covers frames whose copying has finished; the next
    // block, from whichever owner, continues here.
    store(feed->committed, start + frames);
    return true;
}

void stampRecordingFeed(RecordingFeedRecord* feed, std::int64_t counterValue, std::int64_t counterFrequency) {
    if (feed == nullptr) return;
    // writeRecordingFeed also uses this word as the length of its time windows, so it governs more
    // than the conversion of the clock value.
    store(feed->clockFrequency, counterFrequency);
    store(feed->clockValue, counterValue);
}

void releaseRecordingFeedOwner(RecordingFeedRecord* feed, std::uint64_t identity) {
    if (feed == nullptr || identity == 0) return;
    // Clears the word only while it still holds this identity; a claim that another object has
    // since taken over stays in place.
    platform::sharedCompareExchange(&feed->owner, std::uint64_t{0}, identity);
}

}  // namespace tallomir::windows
