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

// An opening as slow as a busy machine makes it; `opened` is the counter at its end.
void openSlowly(std::atomic<std::int64_t>& opened) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    opened = platform::performanceCounter();
}

// A hear-back stream that is slow to open.
class SlowSink final : public HearBackSink {
public:
    explicit SlowSink(std::atomic<std::int64_t>& opened) : opened_(opened) {}
    std::uint32_t sampleRate() const override { return 48000; }
    void start() override { openSlowly(opened_); }
    void write(const float*, std::uint32_t) override {}
    void stop() override {}

private:
    std::atomic<std::int64_t>& opened_;
};

// A clip whose first frames are slow to decode, as a compressed clip's are on a busy machine.
class SlowStartSource final : public audio_decode::SourceDecoder {
public:
    SlowStartSource(std::uint32_t rate, std::atomic<std::int64_t>& decoded)
        : level_(rate, rate, 0.5f), decoded_(decoded) {}
    std::uint32_t sampleRate() const override { return level_.sampleRate(); }
    std::uint64_t frameCount() const override { return level_.frameCount(); }
    std::uint32_t read(float* out, std::uint32_t n) override {
        if (decoded_ == 0) openSlowly(decoded_);
        return level_.read(out, n);
    }

private:
    zemb::test::LevelSource level_;
    std::atomic<std::int64_t>& decoded_;
};

// What is slow for a press (opening a clip's decoder and resampler table, the hear-back stream on a
// busy machine, decoding the clip's first frames) is done before the destinations start at the
// clock, so none of the clip falls where they have already played past.
TEST(Player, WhatIsSlowToOpenForAPressIsOpenBeforeTheDestinationsStart) {
    enum class Slow { Clip, HearBack, FirstFrames };
    for (const Slow slow : {Slow::Clip, Slow::HearBack, Slow::FirstFrames}) {
        SCOPED_TRACE(slow == Slow::Clip       ? "the clip"
                     : slow == Slow::HearBack ? "the hear-back stream"
                                              : "the first frames");
        SoundboardRateSet rates;
        rates.rates[0] = 48000;
        zemb::test::RecordingTransport transport(rates);
        std::atomic<std::int64_t> opened{0};
        SlowSink sink(opened);
        const DecoderFactory clips = zemb::test::levelClips();
        {
            Player player(
                [&](const std::filesystem::path& clip, std::uint32_t rate) -> std::unique_ptr<Decoder> {
                    if (slow == Slow::FirstFrames)
                        return std::make_unique<Decoder>(std::make_unique<SlowStartSource>(rate, opened), rate);
                    if (slow == Slow::Clip) openSlowly(opened);
                    return clips(clip, rate);
                },
                [&] { return std::vector<SoundboardTransport*>{&transport}; },
                slow == Slow::HearBack ? &sink : nullptr);
            player.setVolumes(1.0f, 0.7f, slow == Slow::HearBack);
            player.press(0, "1s@0.5", 0.0f, PlayMode::Restart);
            EXPECT_TRUE(eventually([&] { return player.isPlaying(0); }));
        }
        EXPECT_EQ(transport.starts, 1);
        EXPECT_GT(opened.load(), 0);
        EXPECT_GE(transport.lastEpoch, static_cast<std::uint64_t>(opened.load()));
    }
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
