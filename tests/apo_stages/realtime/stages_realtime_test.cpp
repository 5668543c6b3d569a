// The stages' real-time sides allocate nothing, take no lock and make no system call: this program
// replaces the allocation and lock functions to count calls, and runs the work on a thread under
// a seccomp filter (any system call but read, write, exit and the clock read ends the whole process).
#include "tallomir/windows/apo-runtime/stages/channel_swap.hpp"
#include "tallomir/windows/apo-runtime/stages/convolution_assembly.hpp"
#include "tallomir/windows/apo-runtime/stages/crossfeed.hpp"
#include "tallomir/windows/apo-runtime/stages/hum_canceller.hpp"
#include "tallomir/windows/apo-runtime/stages/soundboard_feed.hpp"

#include "stage_fixtures.hpp"
#include "strict_seccomp_runner.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstring>
#include <memory>

using zemb::realtime_counters::keepObservable;
using zemb::realtime_counters::runUnderStrictSeccomp;

namespace {

using namespace tallomir::windows;

// Runs the stages' real-time work inside a lambda on a restricted thread and reads back how many
// allocations and locks it made. Objects, buffers and impulse responses are prepared before the
// lambda, and the checks come after it, because both may allocate. This first test does one of
// each on purpose: it shows that the zeros expected by the others come from the stages and not
// from counters that stand still.
TEST(StagesRealTime, TheCountersCountWhatTheyShould) {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    const auto counts = runUnderStrictSeccomp([&] {
        pthread_mutex_lock(&mutex);
        pthread_mutex_unlock(&mutex);
        int* p = new int(1);
        // Makes the pointer count as used, so the optimiser may not drop the new and delete as a
        // pair without effect.
        keepObservable(p);
        delete p;
    });
    // One lock and one unlock give a count of 1, so only taking the lock is counted.
    EXPECT_EQ(counts.locks, 1);
    EXPECT_EQ(counts.allocations, 1);
}

TEST(StagesRealTime, HumSwapAndCrossfeedAllocateNothingLockNothingAndCallNoSystem) {
    auto hum = std::make_unique<HumCancellerBank>();
    ChannelSwap swap;
    auto crossfeed = std::make_unique<CrossfeedProcessor>();
    auto payload = zemb::test::enabledPayload(44100);
    payload.crossfeed = crossfeedConfigure(0.7f, 20.0f, 500.0f, 44100);
    auto block = zemb::test::noise(2 * 480, 0.3, 1);
    const auto counts = runUnderStrictSeccomp([&] {
        for (int i = 0; i < 20; ++i) {
            // A new setting every few blocks: reconfiguration, ramps and crossfades included.
            HumSettings settings{1, i < 10 ? 50.0f : 60.0f, 20, 180.0f, 15.0f};
            // The fundamental changes from 50 to 60 Hz at the eleventh turn, so the bank is
            // configured in mid-run as well as at the start.
            hum->run(settings, 48000, block.data(), 480, 2);
            // The target changes every second block, and its ramp of 240 frames ends halfway
            // through a block, so both ramping and steady frames are run.
            swap.setTarget(i % 4 < 2 ? 1.0f : 0.0f, 240);
            swap.process(block.data(), 480, 2);
            // Only the amount is changed; the payload's record stays one for 44100 Hz, so each
            // call has to rebuild it for 48000 Hz on the restricted thread.
            payload.crossfeed.amount = i % 3 == 0 ? 0.7f : 0.3f;
            applyCrossfeedFromPayload(*crossfeed, payload, 48000, 2, 480);  // rebuilt for 48 kHz
            crossfeed->processBlock(block.data(), 480, 2);
            keepObservable(block.data());
        }
        // The resets are inside the lambda, so they are held to the same rule as the processing.
        hum->reset();
        crossfeed->reset();
    });
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.locks, 0);
}

TEST(StagesRealTime, ConvolutionStagesAllocateNothingLockNothingAndCallNoSystem) {
    // Direct and partitioned units, a mix change, and the take-over of prepared stages.
    auto payload = zemb::test::enabledPayload(48000);
    payload.convolutionEnabled = 1;
    payload.irChannels = 2;
    payload.irFrames = 300;
    payload.partitioned = 0;
    const auto shortResponse = zemb::test::noise(600, 0.1, 2);
    const auto longResponse = zemb::test::noise(2 * 5000, 0.02, 3);
    auto live = std::make_unique<ConvolutionStage>();
    auto incoming = std::make_unique<ConvolutionStage>();
    auto incomingAtOnce = std::make_unique<ConvolutionStage>();
    // 300 frames of two channels make the 600 samples passed. All three stages are assembled
    // before the counting starts; only their use is measured.
    ASSERT_TRUE(assembleConvolutionStage(*live, 48000, 2, shortResponse.data(), 600, 300, 2, payload));
    auto partitioned = payload;
    partitioned.irFrames = 5000;
    partitioned.partitioned = 1;
    ASSERT_TRUE(assembleConvolutionStage(*incoming, 48000, 2, longResponse.data(), longResponse.size(), 5000, 2, partitioned));
    ASSERT_TRUE(assembleConvolutionStage(*incomingAtOnce, 48000, 2, shortResponse.data(), 600, 300, 2, payload));
    auto mixed = payload;
    mixed.wet = 0.5f;
    mixed.dry = 0.5f;
    mixed.crossover = 1;
    mixed.highPassSectionCount = 1;
    auto block = zemb::test::noise(2 * 480, 0.3, 4);
    const auto counts = runUnderStrictSeccomp([&] {
        for (int i = 0; i < 12; ++i) {
            // The events are spaced so that each can finish: a mix ramp over half a block at turn
            // 2, a crossfade to the partitioned stage over one full block at turn 4, an immediate
            // take-over by a direct stage at turn 8 and a reset at turn 10.
            if (i == 2) live->applyConvolutionMix(mixed, 240);
            if (i == 4) live->takeOver(*incoming, 480);
            if (i == 8) live->takeOver(*incomingAtOnce, 0);
            if (i == 10) live->resetRunningState();
            for (std::uint32_t f = 0; f < 480; ++f) live->processFrame(block.data() + 2 * f, 2);
            keepObservable(block.data());
        }
        // The tail is turned into a pointer only to have its result used, so that the call is
        // really made under the filter.
        keepObservable(reinterpret_cast<void*>(static_cast<std::uintptr_t>(live->tailFrames())));
    });
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.locks, 0);
}

TEST(StagesRealTime, SoundboardMixingAndRecordingAllocateNothingLockNothingAndCallNoSystem) {
    auto feed = std::make_unique<SoundboardFeedRecord>();
    std::memcpy(feed->tag.data(), "SNDBRD01", 8);
    feed->active = 1;
    feed->counterFrequency = 10'000'000;
    feed->streams[0] = {48000, 0, 0, 48000, 48000};
    auto recording = std::make_unique<RecordingFeedRecord>();
    SoundboardFeedReader reader;
    std::vector<float> block(2 * 480, 0.0f);
    const auto counts = runUnderStrictSeccomp([&] {
        for (int i = 0; i < 20; ++i) {
            // Halfway through the epoch changes under the reader, so that its resynchronisation
            // also runs on the restricted thread.
            if (i == 10) ++feed->epoch;
            // The clock advances by 100'000 ticks per turn, which at 10'000'000 per second is 10
            // ms, just the length of 480 frames at 48000 Hz.
            mixSoundboardFeed(feed.get(), reader, {10'000'000 + i * 100'000, 48000}, block.data(), 480, 2);
            stampRecordingFeed(recording.get(), i, 10'000'000);
            recording->readerHeartbeat = 1;
            writeRecordingFeed(recording.get(), 5, 2 + i, block.data(), 480, 2, 48000);
            keepObservable(block.data());
        }
    });
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.locks, 0);
    EXPECT_GT(reader.resynchronisations, 0u);
    // 20 * 480 = 9600 frames are committed only if each write took its whole block, so the counts
    // above cover real writing and not an early return.
    EXPECT_EQ(recording->committed, 20u * 480u);
}

}  // namespace
