// The player engine against recording fakes: presses by play mode, voice bounds, one render per
// destination rate paced 60 ms ahead, the -1 dBFS limit on the microphone path, mute and unmute,
// hear-back, and the drain before the destinations close.
#include "soundboard/player_engine.hpp"

#include "engine_fakes.hpp"

#include <gtest/gtest.h>

namespace player_engine_test_cases {
namespace {

using namespace soundboard;
using zemb::test::RecordingSink;
using zemb::test::RecordingTransport;

constexpr std::int64_t kFrequency = 10'000'000;
constexpr std::int64_t kStart = 1'000'000'000;

std::int64_t afterMs(int ms) { return kStart + static_cast<std::int64_t>(ms) * kFrequency / 1000; }

struct Bench {
    // One transport per engine rate, none reporting further consumers.
    explicit Bench(std::vector<std::uint32_t> engineRates, RecordingSink* sink = nullptr) {
        for (const std::uint32_t r : engineRates) {
            SoundboardRateSet set;
            set.rates[0] = r;
            transports.push_back(std::make_unique<RecordingTransport>(set));
        }
        engine = std::make_unique<PlayerEngine>(
            zemb::test::levelClips(),
            [this] {
                std::vector<SoundboardTransport*> list;
                for (auto& t : transports) list.push_back(t.get());
                return list;
            },
            sink);
    }
    std::vector<std::unique_ptr<RecordingTransport>> transports;
    std::unique_ptr<PlayerEngine> engine;
};

TEST(PlayerEngine, FirstPassRendersSixtyMillisecondsAhead) {
    for (const auto& [rate, lead] : {std::pair{48000u, 2880u}, {44100u, 2646u}, {192000u, 3072u}}) {
        Bench bench({rate});
        bench.engine->press(0, "1s@0.5", 0.0f, PlayMode::Restart);
        EXPECT_TRUE(bench.engine->tick(kStart, kFrequency));
        EXPECT_EQ(bench.transports[0]->written[0], lead) << rate;
        EXPECT_TRUE(bench.engine->isPlaying(0));
    }
}

TEST(PlayerEngine, NoDestinationFailsThePressAndGoesIdle) {
    Bench bench({});
    bench.engine->press(2, "1s@0.5", 0.0f, PlayMode::Restart);
    EXPECT_FALSE(bench.engine->tick(kStart, kFrequency));
    EXPECT_TRUE(bench.engine->failed(2));
    EXPECT_EQ(bench.engine->state(), EngineState::Idle);
    EXPECT_FALSE(bench.engine->tick(kStart, 0));
}

TEST(PlayerEngine, EachEndpointGetsFramesOnlyAtItsRate) {
    Bench bench({48000, 44100});
    bench.engine->press(0, "1s@0.5", 0.0f, PlayMode::Restart);
    bench.engine->tick(kStart, kFrequency);
    bench.engine->tick(afterMs(100), kFrequency);
    EXPECT_EQ(bench.engine->renderRates(), (std::vector<std::uint32_t>{48000, 44100}));
    EXPECT_EQ(bench.transports[0]->written[0], 4800u + 2880u);
    EXPECT_EQ(bench.transports[1]->written[0], 4410u + 2646u);
    EXPECT_FLOAT_EQ(bench.transports[0]->last, 0.5f);
}

// A pass that comes late (a clip slow to open, a busy machine) fills what the destinations have
// already played past with the clips that were playing; a clip pressed in it begins at the
// clock's position, where it is heard from its start.
TEST(PlayerEngine, AClipPressedInALatePassBeginsAtTheClocksPosition) {
    Bench bench({48000});
    PlayerEngine& e = *bench.engine;
    e.press(0, "10s@0.1", 0.0f, PlayMode::Restart);
    e.tick(kStart, kFrequency);
    e.press(1, "1s@0.5", 0.0f, PlayMode::Restart);
    e.tick(afterMs(500), kFrequency);
    EXPECT_EQ(bench.transports[0]->written[0], 24000u + 2880u);
    EXPECT_NEAR(e.progress(0), (24000.0f + 2880.0f) / 480000.0f, 1e-5f);
    EXPECT_NEAR(e.progress(1), 2880.0f / 48000.0f, 1e-5f) << "only the lead of the late clip is written";
    EXPECT_NEAR(bench.transports[0]->last, 0.6f, 1e-5f);
}

TEST(PlayerEngine, PlayModesAndVoiceBounds) {
    Bench bench({48000});
    PlayerEngine& e = *bench.engine;
    e.press(0, "10s@0.1", 0.0f, PlayMode::Toggle);
    e.tick(kStart, kFrequency);
    EXPECT_TRUE(e.isPlaying(0));
    e.press(0, "10s@0.1", 0.0f, PlayMode::Toggle);  // stops it
    e.press(1, "10s@0.1", 0.0f, PlayMode::Restart);
    e.tick(afterMs(10), kFrequency);
    EXPECT_FALSE(e.isPlaying(0));
    EXPECT_FALSE(e.failed(0));
    // A Restart press whose clip cannot be opened leaves the old clip playing and marks the pad.
    e.press(1, "bad", 0.0f, PlayMode::Restart);
    e.tick(afterMs(20), kFrequency);
    EXPECT_TRUE(e.isPlaying(1));
    EXPECT_TRUE(e.failed(1));
    // Five layers on one pad keep four; a press followed by a stop still starts in the pass.
    for (int i = 0; i < 5; ++i) e.press(2, "10s@0.1", 0.0f, PlayMode::Layer);
    e.stop(2);
    e.tick(afterMs(30), kFrequency);
    EXPECT_TRUE(e.isPlaying(2));
    EXPECT_FALSE(e.failed(1) && !e.isPlaying(1));
    EXPECT_FALSE(e.failed(9));
    EXPECT_EQ(e.progress(-1), 0.0f);
    EXPECT_GT(e.progress(1), 0.0f);
}

TEST(PlayerEngine, MicrophonePathIsLimitedAndHearBackClipped) {
    RecordingSink sink;
    Bench bench({48000}, &sink);
    bench.engine->setVolumes(4.0f, 4.0f, true);
    bench.engine->press(0, "1s@0.9", 24.0f, PlayMode::Restart);
    for (int ms = 0; ms <= 300; ms += 10) bench.engine->tick(afterMs(ms), kFrequency);
    EXPECT_LE(bench.transports[0]->peak, kLimiterThreshold);
    EXPECT_NEAR(bench.transports[0]->last, kLimiterThreshold, 1e-3f);
    EXPECT_TRUE(sink.running);
    EXPECT_GT(sink.written, 0u);
    EXPECT_EQ(sink.peak, 1.0f);
}

TEST(PlayerEngine, MutedEndpointStopsAndRestartsWhereTheRenderingStands) {
    Bench bench({48000});
    RecordingTransport& t = *bench.transports[0];
    bench.engine->press(0, "10s@0.5", 0.0f, PlayMode::Restart);
    bench.engine->tick(kStart, kFrequency);
    EXPECT_EQ(t.starts, 1);
    t.muted = true;
    bench.engine->tick(afterMs(10), kFrequency);
    EXPECT_FALSE(t.running);
    const std::uint64_t before = t.written[0];
    bench.engine->tick(afterMs(20), kFrequency);
    EXPECT_EQ(t.written[0], before);  // nothing while muted
    t.muted = false;
    bench.engine->tick(afterMs(30), kFrequency);
    EXPECT_TRUE(t.running);
    // Rendered by the pass at 20 ms: 20 ms + 60 ms lead = 3840 frames, i.e. 80 ms of counter.
    EXPECT_EQ(t.lastEpoch, static_cast<std::uint64_t>(afterMs(80)));
}

TEST(PlayerEngine, SilenceDrainsOneRingBeforeTheDestinationsClose) {
    Bench bench({48000});
    RecordingTransport& t = *bench.transports[0];
    bench.engine->press(0, "0.05s@0.5", 0.0f, PlayMode::Restart);
    int ms = 0;
    while (bench.engine->tick(afterMs(ms), kFrequency) && ms < 2000) ms += 10;
    EXPECT_EQ(bench.engine->state(), EngineState::Idle);
    EXPECT_EQ(t.stops, 1);
    EXPECT_GE(t.written[0], 2400u + 8192u);
    EXPECT_FLOAT_EQ(t.last, 0.0f);
}

}  // namespace
}  // namespace player_engine_test_cases
