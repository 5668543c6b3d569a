// The page's test signal: what the noise tile, the regions chosen on the graph and the probe
// tone held over the graph hand to the player, and the probe heard on the machine's default
// output through the tab's own player.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <ostream>
#include <thread>

#include "audio_machine.hpp"
#include "audio_services/frequency_analysis.hpp"
#include "platform/audio_stream_channel.hpp"
#include "system_eq_test_support.hpp"
#include "tabs/system_eq/runtime/test_signal.hpp"

namespace zemb {
namespace test_signal_test_cases {

using namespace std::chrono_literals;

struct Case {
    const char* name;
    std::int32_t kind;
    bool playing;
    std::vector<TestSignalRange> regions;
    float probeHz;  // 0: no probe
    // Expected record.
    bool rangesEnabled;
    std::vector<TestSignalRange> ranges;
    bool focusEnabled;
    TestSignalRange focusBand;
    float focusHz;
};

// Cases print as their names.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const TestSignalRange kWholeBand{20.0f, 20000.0f};
const TestSignalRange kProbeAt1k{890.9f, 1122.5f};

class SystemEqTestSignalSettings : public ::testing::TestWithParam<Case> {};

TEST_P(SystemEqTestSignalSettings, FoldTheTileTheRegionsAndTheProbe) {
    const Case& c = GetParam();
    test::TemporaryFolder folder("system_eq_test_signal");
    test::SystemEqTabFixture fixture(folder.path());
    auto tab = fixture.make();
    tab->testSignal().releasePlayer();  // the record alone: nothing is played on this machine
    tab->testSignal().setKind(c.kind);
    tab->testSignal().setPlaying(c.playing);
    tab->testSignal().setRegions(c.regions);
    if (c.probeHz > 0.0f) tab->testSignal().updateNoiseFocus(true, c.probeHz);
    const TestSignalSettings s = tab->testSignal().makeTestSignalSettings();
    EXPECT_EQ(s.mode, c.kind);
    EXPECT_EQ(s.rangesEnabled, c.rangesEnabled);
    ASSERT_EQ(s.ranges.size(), c.ranges.size());
    for (std::size_t i = 0; i < c.ranges.size(); ++i) {
        EXPECT_NEAR(s.ranges[i].lowHz, c.ranges[i].lowHz, 0.1f) << i;
        EXPECT_NEAR(s.ranges[i].highHz, c.ranges[i].highHz, 0.1f) << i;
    }
    EXPECT_EQ(s.focusEnabled, c.focusEnabled);
    EXPECT_NEAR(s.focusLowHz, c.focusBand.lowHz, 0.1f);
    EXPECT_NEAR(s.focusHighHz, c.focusBand.highHz, 0.1f);
    EXPECT_FLOAT_EQ(s.focusHz, c.focusHz);
    EXPECT_FLOAT_EQ(tab->testSignal().focusHz(), c.probeHz);
    EXPECT_EQ(s.pulseOnMs, 0.0f);
    EXPECT_EQ(s.pulseOffMs, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SystemEqTestSignalSettings,
    ::testing::Values(
        Case{"PinkNoiseAlone", 1, true, {}, 0.0f, true, {}, false, kWholeBand, 0.0f},
        Case{"ProbeJoinsWhiteNoiseAsARegion", 2, true, {{100, 200}}, 1000.0f, true, {{100, 200}, kProbeAt1k}, false,
             kWholeBand, 0.0f},
        Case{"WhiteNoiseOverEverythingHoldsTheProbe", 2, true, {}, 1000.0f, true, {}, false, kWholeBand, 0.0f},
        Case{"OverlappingRegionAndProbeMerge", 1, true, {{900, 1000}}, 1000.0f, true, {kProbeAt1k}, false, kWholeBand,
             0.0f},
        Case{"ProbeAloneWhileNothingPlays", 1, false, {{100, 200}}, 1000.0f, false, {{100, 200}}, true, kProbeAt1k,
             1000.0f},
        Case{"ProbeAloneBesideTheSweep", 0, true, {}, 1000.0f, true, {}, true, kProbeAt1k, 1000.0f},
        Case{"ProbeNearTheTopIsCut", 1, false, {}, 19000.0f, false, {}, true, {16927.1f, 20000.0f}, 19000.0f}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(SystemEqTestSignalLimits, KindVolumeAndSlopeAreKeptInRange) {
    test::TemporaryFolder folder("system_eq_test_signal");
    test::SystemEqTabFixture fixture(folder.path());
    auto tab = fixture.make();
    tab->testSignal().releasePlayer();  // the record alone: nothing is played on this machine
    const struct {
        std::int32_t kind;
        float volume;
        std::int32_t slope;
        std::int32_t mode;
        float gain;
        std::int32_t slopeOut;
    } cases[] = {{7, 1.5f, 36, 3, 1.0f, 48}, {-1, -0.2f, 96, 0, 0.0f, 96}, {2, 0.4f, 12, 2, 0.4f, 12}};
    for (const auto& c : cases) {
        tab->testSignal().setKind(c.kind);
        tab->testSignal().setVolume(c.volume);
        tab->testSignal().setFilterSlope(c.slope);
        const TestSignalSettings s = tab->testSignal().makeTestSignalSettings();
        EXPECT_EQ(s.mode, c.mode);
        EXPECT_FLOAT_EQ(s.gain, c.gain);
        EXPECT_EQ(s.slopeDbPerOctave, c.slopeOut);
    }
    // The probe follows the pointer only inside the graph's view; releasing the key ends it.
    tab->testSignal().updateNoiseFocus(true, 5.0f);
    EXPECT_FLOAT_EQ(tab->testSignal().probe().frequencyHz, 20.0f);
    tab->testSignal().updateNoiseFocus(false, 3000.0f);
    EXPECT_FALSE(tab->testSignal().probe().on);
    EXPECT_FLOAT_EQ(tab->testSignal().focusHz(), 0.0f);
    EXPECT_FALSE(tab->testSignal().makeTestSignalSettings().focusEnabled);
}

// The tab's player on a sandbox machine whose engine runs in this process, one period at a time.
class SystemEqTestSignalPlayback : public AudioMachineTest {
protected:
    void SetUp() override {
        AudioMachineTest::SetUp();
        startEngine(false);
    }
    // Steps the engine once the player has its buffer topped up, so that the sink holds what
    // the player rendered without gaps.
    void play(std::uint32_t periods) {
        const auto limit = std::chrono::steady_clock::now() + 60s;
        for (std::uint32_t p = 0; p < periods; ++p) {
            for (;;) {
                std::vector<std::shared_ptr<platform::AudioStreamChannel>> streams;
                if (!platform::failed(platform::audioStreamsOf(renderId(), streams)) && !streams.empty() &&
                    streams.back()->queued() >= 4800)
                    break;
                ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the player does not fill its buffer";
                std::this_thread::yield();
            }
            engine_->step(1);
        }
    }
};

TEST_F(SystemEqTestSignalPlayback, TheProbeHeldOverTheGraphIsHeardInItsBand) {
    test::SystemEqTabFixture fixture(root().parent_path() / "System EQ");
    auto tab = fixture.make();
    ASSERT_TRUE(tab->testSignal().player());
    tab->testSignal().setKind(1);
    tab->testSignal().setVolume(0.5f);
    tab->testSignal().updateNoiseFocus(true, 1000.0f);  // nothing plays: the probe alone
    play(60);
    ASSERT_TRUE(tab->testSignal().player()->ok()) << tab->testSignal().player()->errorText();

    // The last quarter second of the left channel: most of its power lies around the probe.
    const auto sink = sinkOf(renderId());
    constexpr std::size_t kFrames = 12000;
    ASSERT_GE(sink.samples.size() / sink.channels, kFrames);
    std::size_t n = 1;
    while (n < kFrames) n *= 2;
    std::vector<SpectrumComplex> bins(n);
    const std::size_t first = sink.samples.size() / sink.channels - kFrames;
    for (std::size_t f = 0; f < kFrames; ++f) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * f / kFrames);
        bins[f] = {static_cast<float>(sink.samples[(first + f) * sink.channels] * w), 0.0f};
    }
    fftInPlace(bins, false);
    double inside = 0.0, total = 0.0;
    for (std::size_t k = 1; k < n / 2; ++k) {
        const double hz = k * 48000.0 / n, power = std::norm(std::complex<double>(bins[k]));
        total += power;
        if (hz > 700.0 && hz < 1400.0) inside += power;
    }
    ASSERT_GT(total, 1e-6);  // heard at all
    EXPECT_GT(inside / total, 0.9);
}

}  // namespace test_signal_test_cases
}  // namespace zemb
