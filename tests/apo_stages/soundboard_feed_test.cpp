// The soundboard feed reader: what it mixes and where it reads, its resynchronisations, the
// validators of both feed files, and a seeded fuzz of hostile feed records.
#include "tallomir/windows/apo-runtime/stages/soundboard_feed.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace tallomir::windows;

constexpr std::int64_t kFrequency = 10'000'000;
constexpr std::int64_t kAnchorTime = 5'000'000'000;

// A feed with one 48 kHz stream whose ring holds frame f as (f, -f) (exact in f32 below 2^24).
std::unique_ptr<SoundboardFeedRecord> makeFeed(std::int64_t anchorFrame, std::int64_t written) {
    auto feed = std::make_unique<SoundboardFeedRecord>();
    std::memcpy(feed->tag.data(), "SNDBRD01", 8);
    feed->version = 1;
    feed->totalSize = kSoundboardFeedBytes;
    feed->active = 1;
    feed->epoch = 3;
    feed->anchorTime = kAnchorTime;
    feed->counterFrequency = kFrequency;
    // Only stream 1 is filled, so a reader that finds its stream by rate must end at index 1, not
    // at the first entry. Write and end frame are equal.
    feed->streams[1] = {48000, 0, anchorFrame, written, written};
    // Frames older than one ring length would share slots with newer ones, so they are skipped.
    // The lower limit of 0 keeps the remainder, and with it the index, from going negative.
    for (std::int64_t f = std::max<std::int64_t>(0, written - kSoundboardRingFrames); f < written; ++f) {
        feed->rings[1][2 * (f % kSoundboardRingFrames)] = static_cast<float>(f);
        feed->rings[1][2 * (f % kSoundboardRingFrames) + 1] = -static_cast<float>(f);
    }
    return feed;
}

// The clock `seconds` after the anchor time.
FeedClock after(double seconds, std::uint32_t rate = 48000) {
    return {kAnchorTime + static_cast<std::int64_t>(seconds * kFrequency), rate};
}

// Anchored at frame 1000 and read one second later, the writer is expected at 49000. Twenty
// milliseconds at 48 kHz are 960 frames, so the first block starts at 48040 and leaves the reader
// at 48520. The second takes 48520 to 48999, the last frames written.
TEST(SoundboardFeed, AFirstBlockStartsTwentyMillisecondsBehindTheWriter) {
    auto feed = makeFeed(1000, 1000 + 48000);
    SoundboardFeedReader reader;
    std::vector<float> block(2 * 480, 0.0f);
    ASSERT_TRUE(mixSoundboardFeed(feed.get(), reader, after(1.0), block.data(), 480, 2));
    EXPECT_EQ(reader.streamIndex, 1);
    EXPECT_EQ(reader.epoch, 3u);
    EXPECT_EQ(block[0], 1000.0f + 48000.0f - 960.0f);  // left unchanged into channel 0
    EXPECT_EQ(block[1], -(1000.0f + 48000.0f - 960.0f));
    EXPECT_EQ(reader.readPosition, 1000 + 48000 - 960 + 480);
    // The next block continues where this one ended.
    std::fill(block.begin(), block.end(), 0.0f);
    ASSERT_TRUE(mixSoundboardFeed(feed.get(), reader, after(1.01), block.data(), 480, 2));
    EXPECT_EQ(block[0], 1000.0f + 48000.0f - 960.0f + 480.0f);
    // The reader registered its rate.
    EXPECT_EQ(feed->readers[0].sampleRate, 48000u);
    // The second block came 10 ms later, yet the slot still holds the first call's time: it is not
    // rewritten for each block.
    EXPECT_EQ(feed->readers[0].lastAccess, after(1.0).now);
}

// Each output channel gets (0.5 + 0.25) / 2 = 0.375. The block starts at 1.0 and not at 0, so the
// expected 1.375 also proves that the feed is added to what is there. These values are exact in
// binary, so plain equality works.
TEST(SoundboardFeed, MonoAndMultichannelEndpointsGetTheAverageOnEveryChannel) {
    for (std::uint32_t channels : {1u, 6u}) {
        auto feed = makeFeed(0, 48000);
        for (auto& v : feed->rings[1]) v = 0.0f;
        for (std::size_t f = 0; f < kSoundboardRingFrames; ++f) {
            feed->rings[1][2 * f] = 0.5f;
            feed->rings[1][2 * f + 1] = 0.25f;
        }
        SoundboardFeedReader reader;
        std::vector<float> block(channels * 64, 1.0f);
        ASSERT_TRUE(mixSoundboardFeed(feed.get(), reader, after(1.0), block.data(), 64, channels));
        for (float v : block) EXPECT_EQ(v, 1.375f) << channels;
    }
}

TEST(SoundboardFeed, NothingIsMixedWhenInactiveOrWithoutAStreamAtTheConsumerRate) {
    auto feed = makeFeed(0, 48000);
    SoundboardFeedReader reader;
    std::vector<float> block(2 * 64, 0.5f);
    const auto before = block;
    feed->active = 0;
    EXPECT_FALSE(mixSoundboardFeed(feed.get(), reader, after(1.0), block.data(), 64, 2));
    EXPECT_EQ(block, before);
    EXPECT_EQ(feed->readers[0].sampleRate, 0u);

    feed->active = 1;
    // These slots are all taken and none is at 44.1 kHz, so one has to give way. Slots 1 and 3
    // share the oldest access time, 50, and the lower index is replaced.
    feed->readers[0] = {48000, 0, 100};
    feed->readers[1] = {32000, 0, 50};  // the least recently used
    feed->readers[2] = {96000, 0, 200};
    feed->readers[3] = {88200, 0, 50};
    // Registration does not depend on finding a stream: nothing runs at 44.1 kHz, so the block
    // stays as it was and the index at -1, yet the consumer's rate takes over a slot.
    EXPECT_FALSE(mixSoundboardFeed(feed.get(), reader, after(1.0, 44100), block.data(), 64, 2));
    EXPECT_EQ(block, before);
    EXPECT_EQ(reader.streamIndex, -1);
    EXPECT_EQ(feed->readers[1].sampleRate, 44100u);  // registered in the oldest slot
    EXPECT_EQ(feed->readers[0].sampleRate, 48000u);

    // Stream 1 serves the 48 kHz clock, so each refusal comes from the null buffer, the zero
    // frames or the zero channels alone. The cast is needed because the elements of the list must
    // have one common tuple type.
    for (auto [buffer, frames, channels] : {std::tuple{static_cast<float*>(nullptr), 64u, 2u},
                                            std::tuple{block.data(), 0u, 2u}, std::tuple{block.data(), 64u, 0u}})
        EXPECT_FALSE(mixSoundboardFeed(feed.get(), reader, after(1.0), buffer, frames, channels));
    EXPECT_FALSE(mixSoundboardFeed(nullptr, reader, after(1.0), block.data(), 64, 2));
    EXPECT_FALSE(mixSoundboardFeed(feed.get(), reader, after(1.0, 0), block.data(), 64, 2));
}

// The reader already matches stream 1 and epoch 3, so it keeps its position 47900 instead of
// jumping to the estimate of 47040. Only frames 47900 to 47999 exist, so block frames 0 to 99 are
// mixed and the rest is left alone. The position still moves by all 480 frames, to 48380.
TEST(SoundboardFeed, ABlockPastTheEndMixesWhatThereIsAndStillAdvancesWhole) {
    auto feed = makeFeed(0, 48000);
    SoundboardFeedReader reader;
    reader.streamIndex = 1;
    reader.epoch = 3;
    reader.readPosition = 48000 - 100;
    std::vector<float> block(2 * 480, 0.0f);
    ASSERT_TRUE(mixSoundboardFeed(feed.get(), reader, after(1.0), block.data(), 480, 2));
    EXPECT_EQ(reader.shortReads, 1u);
    EXPECT_EQ(block[2 * 99], 47999.0f);
    EXPECT_EQ(block[2 * 100], 0.0f);
    EXPECT_EQ(reader.readPosition, 48000 - 100 + 480);
    EXPECT_EQ(reader.resynchronisations, 0u);
}

// Both jumps land on 0 + 48000 - 960 = 47040. In the first case stream and epoch match, and only
// the position has fallen out of the ring.
TEST(SoundboardFeed, AReaderOutOfTheRingOrAfterARestartJumpsToTheEstimate) {
    auto feed = makeFeed(0, 48000);
    SoundboardFeedReader reader;
    reader.streamIndex = 1;
    reader.epoch = 3;
    reader.readPosition = 100;  // long overwritten
    std::vector<float> block(2 * 16, 0.0f);
    ASSERT_TRUE(mixSoundboardFeed(feed.get(), reader, after(1.0), block.data(), 16, 2));
    EXPECT_EQ(reader.resynchronisations, 1u);
    EXPECT_EQ(block[0], 48000.0f - 960.0f);

    // After the first block the reader stands at 47056, still inside the ring. Reading 47040 again
    // therefore shows that the changed epoch alone forces the jump.
    feed->epoch = 4;  // the writer restarted its streams
    std::fill(block.begin(), block.end(), 0.0f);
    ASSERT_TRUE(mixSoundboardFeed(feed.get(), reader, after(1.0), block.data(), 16, 2));
    EXPECT_EQ(reader.epoch, 4u);
    EXPECT_EQ(block[0], 48000.0f - 960.0f);
}

// The estimate is the anchor frame plus elapsed seconds times rate, less the delay. The rate is
// the clock's, not the stream's: the last case advances 192000 frames on a 48 kHz stream, and its
// 20 ms would be 3840 frames, so the cap of 1024 applies. With a frequency of 0 the bare anchor
// comes back, without the delay.
TEST(SoundboardFeed, TheEstimateWithoutAFrequencyIsTheAnchorFrame) {
    auto feed = makeFeed(777, 48000);
    feed->counterFrequency = 0;
    EXPECT_EQ(estimateSoundboardPosition(feed.get(), feed->streams[1], after(3.0)), 777);
    feed->counterFrequency = kFrequency;
    // 20 ms behind at 48 kHz, at most 1024 frames behind at higher rates.
    EXPECT_EQ(estimateSoundboardPosition(feed.get(), feed->streams[1], after(1.0)), 777 + 48000 - 960);
    EXPECT_EQ(estimateSoundboardPosition(feed.get(), feed->streams[1], after(1.0, 192000)), 777 + 192000 - 1024);
}

// Both files begin with eight tag bytes, a 32-bit version at offset 8 and the 32-bit total size at
// offset 12. Apart from the swapped pair, each rejected case spoils one thing in an otherwise
// valid call, so a failure points to a single check.
TEST(FeedValidators, TagVersionSizeAndLength) {
    std::vector<std::uint8_t> soundboard(kSoundboardFeedBytes, 0);
    std::memcpy(soundboard.data(), "SNDBRD01", 8);
    const std::uint32_t one = 1, size = kSoundboardFeedBytes;
    std::memcpy(soundboard.data() + 8, &one, 4);
    std::memcpy(soundboard.data() + 12, &size, 4);
    std::vector<std::uint8_t> recording(kRecordingFeedBytes, 0);
    std::memcpy(recording.data(), "RECFED01", 8);
    const std::uint32_t recordingSize = kRecordingFeedBytes;
    std::memcpy(recording.data() + 8, &one, 4);
    std::memcpy(recording.data() + 12, &recordingSize, 4);

    EXPECT_TRUE(isValidSoundboardFeed(soundboard.data(), soundboard.size()));
    EXPECT_TRUE(isValidRecordingFeed(recording.data(), recording.size()));
    EXPECT_FALSE(isValidSoundboardFeed(recording.data(), recording.size()));
    EXPECT_FALSE(isValidRecordingFeed(soundboard.data(), soundboard.size()));
    EXPECT_FALSE(isValidSoundboardFeed(soundboard.data(), soundboard.size() - 1));
    EXPECT_FALSE(isValidSoundboardFeed(nullptr, soundboard.size()));
    auto edited = soundboard;
    edited[8] = 2;
    EXPECT_FALSE(isValidSoundboardFeed(edited.data(), edited.size()));
    edited = soundboard;
    edited[12] ^= 1;
    EXPECT_FALSE(isValidSoundboardFeed(edited.data(), edited.size()));
}

TEST(RecordingFeed, StampAndOwnerRelease) {
    auto feed = std::make_unique<RecordingFeedRecord>();
    stampRecordingFeed(feed.get(), 123, kFrequency);
    EXPECT_EQ(feed->clockValue, 123);
    EXPECT_EQ(feed->clockFrequency, kFrequency);
    feed->owner = 77;
    releaseRecordingFeedOwner(feed.get(), 78);  // another object's claim stays
    EXPECT_EQ(feed->owner, 77u);
    releaseRecordingFeedOwner(feed.get(), 77);
    EXPECT_EQ(feed->owner, 0u);
}

// After the feed come owner, time, samples, frames, channels and rate. A write needs a recent
// reader heartbeat, a known clock frequency, and an owner that is absent, the caller itself, or
// silent for long enough.
TEST(RecordingFeed, TheRingIsWrittenOnlyForALiveReaderAndOneOwner) {
    auto feed = std::make_unique<RecordingFeedRecord>();
    const std::int64_t now = 50 * kFrequency;
    const std::vector<float> stereo{0.1f, 0.2f, 0.3f, 0.4f};
    const std::vector<float> mono{0.5f, 0.6f};

    EXPECT_FALSE(writeRecordingFeed(feed.get(), 7, now, stereo.data(), 2, 2, 48000));  // no reader
    feed->readerHeartbeat = now - 3 * kFrequency;
    EXPECT_FALSE(writeRecordingFeed(feed.get(), 7, now, stereo.data(), 2, 2, 48000));  // no time base yet
    feed->clockFrequency = kFrequency;
    EXPECT_FALSE(writeRecordingFeed(feed.get(), 7, now, stereo.data(), 2, 2, 48000));  // reader silent 3 s

    // One second is within the two-second limit, so the reader counts as live. The value stays for
    // the next three calls. At the last of them it is 4.5 s old, so the write is refused although
    // the owner has been quiet for 3.5 s.
    feed->readerHeartbeat = now - kFrequency;
    feed->committed = 32767;  // the next frames wrap around the ring
    ASSERT_TRUE(writeRecordingFeed(feed.get(), 7, now, stereo.data(), 2, 2, 48000));
    EXPECT_EQ(feed->owner, 7u);
    EXPECT_EQ(feed->committed, 32769u);
    EXPECT_EQ(feed->writeEnd, 32769u);
    EXPECT_EQ(feed->sampleRate, 48000u);
    // Frame 32767 goes to the last slot and frame 32768 to slot 0, whose right side is the fourth
    // input sample, 0.4.
    EXPECT_EQ(feed->ring[2 * 32767], 0.1f);
    EXPECT_EQ(feed->ring[1], 0.4f);
    // Another object gives way while this one wrote within the last two seconds.
    EXPECT_FALSE(writeRecordingFeed(feed.get(), 8, now + kFrequency, mono.data(), 2, 1, 48000));
    // Nothing is written for a reader silent for more than two seconds.
    EXPECT_FALSE(writeRecordingFeed(feed.get(), 8, now + 3 * kFrequency + kFrequency / 2, mono.data(), 2, 1, 44100));
    // A fresh reader, the owner silent for three seconds: the other object takes over; its mono
    // block fills both sides.
    feed->readerHeartbeat = now + 3 * kFrequency;
    ASSERT_TRUE(writeRecordingFeed(feed.get(), 8, now + 3 * kFrequency, mono.data(), 2, 1, 44100));
    EXPECT_EQ(feed->owner, 8u);
    EXPECT_EQ(feed->ring[2 * 1], 0.5f);  // position 32769 is slot 1
    EXPECT_EQ(feed->ring[2 * 1 + 1], 0.5f);
    // Hostile positions only ever reach slots inside the ring.
    feed->committed = ~std::uint64_t{0} - 1;
    // The position is 2^64 - 2, so two frames carry the unsigned counter to exactly 0. As 2^64 is
    // a multiple of the 32768 slots, the slot order has no break there: the frames belong to 32766
    // and 32767.
    ASSERT_TRUE(writeRecordingFeed(feed.get(), 8, now + 3 * kFrequency, stereo.data(), 2, 2, 44100));
    EXPECT_EQ(feed->committed, 0u);
}

// Hostile records: positions anywhere in the 64-bit range, odd rates, reader states out of line.
// Every mixed value must come from the ring (all ring samples are 1.0 here), and nothing outside
// the block may change.
TEST(SoundboardFeedFuzz, HostilePositionsNeverReadOutsideTheRing) {
    // A fixed seed makes each run of a build draw the same records, so the iteration number
    // printed by a failure is enough to find the record again.
    std::mt19937_64 random(0x5eed5eedu);
    const std::int64_t extremes[] = {0,
                                     -1,
                                     1,
                                     std::numeric_limits<std::int64_t>::min(),
                                     std::numeric_limits<std::int64_t>::max(),
                                     std::numeric_limits<std::int64_t>::max() - 100,
                                     std::numeric_limits<std::int64_t>::min() + 100,
                                     std::int64_t{1} << 62,
                                     -(std::int64_t{1} << 62),
                                     kSoundboardRingFrames,
                                     -kSoundboardRingFrames};
    // Draws one of four equally likely kinds: an extreme itself, 64 random bits, a value from
    // -100000 to 99999, or an extreme shifted by -1000 to 999.
    auto position = [&]() -> std::int64_t {
        switch (random() % 4) {
            case 0: return extremes[random() % std::size(extremes)];
            case 1: return static_cast<std::int64_t>(random());
            case 2: return static_cast<std::int64_t>(random() % 200000) - 100000;
            default: {
                // The sum needs 128 bits: the largest 64-bit value plus 999 would overflow, which
                // is undefined for signed integers. The clamp brings it back to that largest
                // value.
                const __int128 v = static_cast<__int128>(extremes[random() % std::size(extremes)]) +
                                   static_cast<std::int64_t>(random() % 2000) - 1000;
                return static_cast<std::int64_t>(std::clamp<__int128>(v, std::numeric_limits<std::int64_t>::min(),
                                                                      std::numeric_limits<std::int64_t>::max()));
            }
        }
    };
    auto feed = std::make_unique<SoundboardFeedRecord>();
    for (auto& ring : feed->rings) std::fill(ring.begin(), ring.end(), 1.0f);
    constexpr std::uint32_t kGuard = 16;
    std::uint32_t mixedBlocks = 0;
    for (int iteration = 0; iteration < 20000; ++iteration) {
        feed->active = static_cast<std::uint32_t>(random() % 4);
        feed->epoch = static_cast<std::uint32_t>(random() % 3);
        feed->anchorTime = position();
        feed->counterFrequency = random() % 3 == 0 ? position() : kFrequency;
        // Half the records are plausible around a random base (near the ends of the range too), so
        // that the reader gets to mix; the others are random throughout.
        const bool plausible = random() % 2 == 0;
        const std::int64_t base = position();
        // Draws from base - spread to base + spread - 1, clamped like `position`. The shared base
        // puts anchor, write end and reader within reach of each other.
        auto near = [&](std::int64_t spread) {
            const __int128 v = static_cast<__int128>(base) + static_cast<std::int64_t>(random() % (2 * spread)) - spread;
            return static_cast<std::int64_t>(std::clamp<__int128>(v, std::numeric_limits<std::int64_t>::min(),
                                                                  std::numeric_limits<std::int64_t>::max()));
        };
        for (auto& stream : feed->streams) {
            stream.sampleRate = random() % 2 ? 48000u : static_cast<std::uint32_t>(random());
            stream.anchorFrame = plausible ? near(20000) : position();
            stream.writeFrame = plausible ? near(20000) : position();
            stream.endFrame = random() % 2 ? stream.writeFrame : plausible ? near(20000) : position();
        }
        if (plausible) feed->counterFrequency = 0;  // the estimate is the anchor frame
        for (auto& slot : feed->readers) slot = {static_cast<std::uint32_t>(random()), 0, position()};
        // The stream index runs from -2 to 4, past both ends of the valid 0 to 2. The conversion
        // to int comes before the subtraction because 0 - 2 would wrap around in unsigned
        // arithmetic.
        SoundboardFeedReader reader{static_cast<std::uint32_t>(random() % 3),
                                    static_cast<std::int32_t>(static_cast<int>(random() % 7) - 2),
                                    plausible ? near(20000) : position(), 0, 0};
        const std::uint32_t channels = 1 + static_cast<std::uint32_t>(random() % 8);
        const std::uint32_t frames = 1 + static_cast<std::uint32_t>(random() % 1024);
        // Guard samples on both sides of the block stay 0 unless the mixer writes outside the
        // range it was given.
        std::vector<float> buffer(kGuard + static_cast<std::size_t>(frames) * channels + kGuard, 0.0f);
        const FeedClock clock{position(), random() % 4 ? 48000u : static_cast<std::uint32_t>(random())};
        const bool mixed = mixSoundboardFeed(feed.get(), reader, clock, buffer.data() + kGuard, frames, channels);
        for (std::uint32_t g = 0; g < kGuard; ++g) {
            ASSERT_EQ(buffer[g], 0.0f) << iteration;
            ASSERT_EQ(buffer[buffer.size() - 1 - g], 0.0f) << iteration;
        }
        bool any = false;
        for (std::size_t i = kGuard; i < buffer.size() - kGuard; ++i) {
            // Left, right and their average are all 1.0, so the channel count does not matter. A
            // 2.0 would mean that a frame was mixed twice.
            ASSERT_TRUE(buffer[i] == 0.0f || buffer[i] == 1.0f) << iteration;
            any = any || buffer[i] != 0.0f;
        }
        // The return value must agree with the buffer: true when at least one sample was mixed,
        // false when the block is untouched.
        ASSERT_EQ(any, mixed) << iteration;
        if (mixed) {
            ASSERT_TRUE(reader.streamIndex >= 0 && reader.streamIndex < 3) << iteration;
        }
        mixedBlocks += mixed ? 1 : 0;
    }
    EXPECT_GT(mixedBlocks, 100u);  // the fuzz reached the mixing, not only the early refusals
}

}  // namespace
