// The player's engine thread: a press posted while idle starts within one pass, status is
// published for any thread, and destroying the player while clips play stops every destination.
#include "soundboard/player.hpp"

#include "engine_fakes.hpp"
#include "platform/clock.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace soundboard;

// Polls a published status until it holds or two seconds pass.
template <typename Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(Player, PressesPlayAndDestructionStopsTheDestinations) {
    SoundboardRateSet rates;
    rates.rates[0] = 48000;
    zemb::test::RecordingTransport transport(rates);
    zemb::test::RecordingSink sink;
    {
        Player player(zemb::test::levelClips(), [&] { return std::vector<SoundboardTransport*>{&transport}; }, &sink);
        player.setVolumes(1.0f, 0.7f, true);
        player.press(0, "30s@0.2", 0.0f, PlayMode::Restart);
        player.press(1, "bad", 0.0f, PlayMode::Restart);
        player.press(2, "30s@0.2", 0.0f, PlayMode::Restart);
        player.stop(2);  // runs with the batch; the press starts in the pass after it
        EXPECT_TRUE(eventually([&] { return player.isPlaying(0) && player.failed(1) && player.isPlaying(2); }));
        EXPECT_TRUE(eventually([&] { return player.progress(0) > 0.0f; }));
        EXPECT_FALSE(player.isPlaying(9));
        EXPECT_FALSE(player.failed(-1));
        EXPECT_EQ(player.progress(9), 0.0f);
        player.press(0, "30s@0.2", 0.0f, PlayMode::Toggle);
        EXPECT_TRUE(eventually([&] { return !player.isPlaying(0); }));
    }
    // The thread has ended: its shutdown stopped the feed and the hear-back.
    EXPECT_EQ(transport.starts, 1);
    EXPECT_EQ(transport.stops, 1);
    EXPECT_FALSE(sink.running);
    EXPECT_GT(transport.written[0], 0u);
}

// A clip slow to open (a decoder, a resampler's table on a busy machine) starts the destinations at
// the clock after its opening, so none of it falls where they have already played past.
TEST(Player, AClipSlowToOpenStartsTheDestinationsOnceItIsOpen) {
    SoundboardRateSet rates;
    rates.rates[0] = 48000;
    zemb::test::RecordingTransport transport(rates);
    std::atomic<std::int64_t> opened{0};
    const DecoderFactory clips = zemb::test::levelClips();
    {
        Player player(
            [&](const std::filesystem::path& clip, std::uint32_t rate) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the slow opening
                opened = platform::performanceCounter();
                return clips(clip, rate);
            },
            [&] { return std::vector<SoundboardTransport*>{&transport}; }, nullptr);
        player.press(0, "1s@0.5", 0.0f, PlayMode::Restart);
        EXPECT_TRUE(eventually([&] { return player.isPlaying(0); }));
    }
    EXPECT_EQ(transport.starts, 1);
    EXPECT_GE(transport.lastEpoch, static_cast<std::uint64_t>(opened.load()));
}

TEST(Player, IdleAgainAfterTheLastClipDrains) {
    SoundboardRateSet rates;
    rates.rates[0] = 48000;
    zemb::test::RecordingTransport transport(rates);
    Player player(zemb::test::levelClips(), [&] { return std::vector<SoundboardTransport*>{&transport}; }, nullptr);
    player.press(3, "0.2s@0.2", 0.0f, PlayMode::Restart);
    EXPECT_TRUE(eventually([&] { return player.isPlaying(3); }));
    EXPECT_TRUE(eventually([&] { return !player.isPlaying(3); }));
    EXPECT_FALSE(player.failed(3));
}

}  // namespace
