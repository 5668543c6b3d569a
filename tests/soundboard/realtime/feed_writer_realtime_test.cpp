// The engine's mix and the feed writer inside it: once the buffers have grown, a pass every 10 ms
// takes no lock, allocates nothing and makes no system call (run under strict seccomp, counted).
#include "../engine_fakes.hpp"
#include "soundboard/feed_transport.hpp"
#include "soundboard/player_engine.hpp"
#include "strict_seccomp_runner.hpp"
#include "temporary_folder.hpp"

#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(SoundboardFeedWriterRealtime, WritingFramesIsLockAllocationAndCallFree) {
    zemb::test::TemporaryFolder folder("soundboard");
    ::setenv("ZEMB_PLATFORM_ROOT", (folder.path() / "machine").c_str(), 1);
    auto transport = system_audio::SoundboardFileTransport::open(folder.path() / "mic.soundboard-v1.bin", 48000);
    ASSERT_NE(transport, nullptr);
    const std::uint32_t rates[3] = {48000, 44100, 0};
    transport->start(1, 10'000'000, rates);
    std::vector<float> frames(2 * 480, 0.25f);
    const auto counts = zemb::realtime_counters::runUnderStrictSeccomp([&] {
        for (int period = 0; period < 1000; ++period) {
            transport->writeFrames(0, frames.data(), 480);
            transport->writeFrames(1, frames.data(), 441);
        }
    });
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.locks, 0);
}

TEST(PlayerEngineRealtime, MixPerTenMillisecondsIsLockAllocationAndCallFree) {
    zemb::test::RecordingSink sink;
    soundboard::SoundboardRateSet rates;
    rates.rates[0] = 48000;
    rates.rates[1] = 44100;
    zemb::test::RecordingTransport transport(rates);
    soundboard::PlayerEngine engine(zemb::test::levelClips(), [&] { return std::vector<soundboard::SoundboardTransport*>{&transport}; },
                                    &sink);
    engine.setVolumes(1.0f, 0.7f, true);
    for (int pad = 0; pad < 9; ++pad) engine.press(pad, "30s@0.1", 6.0f, soundboard::PlayMode::Layer);
    constexpr std::int64_t f = 10'000'000;
    std::int64_t now = f;
    // Warm-up: the first passes grow the buffers and reach the steady chunk size.
    for (int pass = 0; pass < 20; ++pass, now += f / 100) engine.tick(now, f);
    const auto counts = zemb::realtime_counters::runUnderStrictSeccomp([&] {
        for (int pass = 0; pass < 200; ++pass, now += f / 100) engine.tick(now, f);
    });
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.locks, 0);
    EXPECT_TRUE(engine.isPlaying(8));
    EXPECT_GT(sink.written, 0u);
}

}  // namespace
