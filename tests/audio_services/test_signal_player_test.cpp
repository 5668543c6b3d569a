#include "audio_services/frequency_analysis.hpp"
#include "audio_services/test_signal_player.hpp"
#include "audio_machine.hpp"
#include "platform/audio_stream_channel.hpp"

#include <chrono>
#include <cmath>
#include <complex>
#include <functional>
#include <thread>

namespace zemb {
namespace {

using namespace std::chrono_literals;

constexpr double kRate = 48000.0;
constexpr float kGain = 0.5f;

// Power spectral shape of each noise source per unit of white-noise variance.
double sourceGain(std::int32_t mode, double hz) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * hz / kRate);
    switch (mode) {
        case 1: {  // the pink filter: six one-pole branches, a one-frame delayed tap and a direct one
            const double poles[6] = {0.99886, 0.99332, 0.969, 0.8665, 0.55, -0.7616};
            const double weights[6] = {0.0555179, 0.0750759, 0.153852, 0.3104856, 0.5329522, -0.016898};
            std::complex<double> h = 0.5362 + 0.115926 * z1;
            for (int k = 0; k < 6; ++k) h += weights[k] / (1.0 - poles[k] * z1);
            return std::norm(0.11 * h);
        }
        case 3: return std::norm(0.018 / (1.0 - 0.995 * z1));
        default: return 1.0;
    }
}

class TestSignalPlayerTest : public AudioMachineTest {
protected:
    void SetUp() override {
        AudioMachineTest::SetUp();
        startEngine(false);
    }

    // The player's stream as the engine holds it.
    std::shared_ptr<platform::AudioStreamChannel> stream() {
        std::vector<std::shared_ptr<platform::AudioStreamChannel>> streams;
        if (platform::failed(platform::audioStreamsOf(renderId(), streams)) || streams.empty()) return nullptr;
        return streams.back();
    }
    // Runs the engine's manual clock one period at a time, each once the player has topped its
    // buffer up again (so the sink holds what the player rendered, without gaps).
    void play(std::uint32_t periods) {
        const auto limit = std::chrono::steady_clock::now() + 60s;
        for (std::uint32_t p = 0; p < periods; ++p) {
            for (;;) {
                auto s = stream();
                if (s && s->queued() >= 4800) break;
                ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the player does not fill its buffer";
                std::this_thread::yield();
            }
            engine_->step(1);
        }
    }
    // The newest `frames` frames of the left channel of the default endpoint's sink.
    std::vector<float> recorded(std::size_t frames) {
        const auto sink = sinkOf(renderId());
        EXPECT_GE(sink.samples.size() / sink.channels, frames);
        std::vector<float> left(frames);
        const std::size_t first = sink.samples.size() / sink.channels - frames;
        for (std::size_t f = 0; f < frames; ++f) {
            left[f] = sink.samples[(first + f) * sink.channels];
            EXPECT_EQ(left[f], sink.samples[(first + f) * sink.channels + 1]);
        }
        return left;
    }
    static TestSignalSettings settingsFor(std::int32_t mode) {
        TestSignalSettings settings;
        settings.mode = mode;
        settings.gain = kGain;
        settings.rangesEnabled = true;  // no ranges: the whole band 20..20000 Hz
        return settings;
    }
    // Power in each octave band of `x` (Hann-windowed, one transform, zero-padded), beside the
    // power `expectedDensity` (variance per unit bandwidth of fs) gives the same band.
    static std::vector<double> octavePowers(const std::vector<float>& x, const std::vector<double>& centres,
                                            const std::function<double(double)>& expectedDensity,
                                            std::vector<double>& expected, bool hann = true) {
        std::size_t n = 1;
        while (n < x.size()) n *= 2;
        std::vector<SpectrumComplex> bins(n);
        double windowPower = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double w = hann ? 0.5 - 0.5 * std::cos(2.0 * M_PI * i / x.size()) : 1.0;
            bins[i] = {static_cast<float>(x[i] * w), 0.0f};
            windowPower += w * w;
        }
        fftInPlace(bins, false);
        std::vector<double> powers;
        expected.clear();
        for (double centre : centres) {
            double power = 0.0, model = 0.0;
            const auto lo = static_cast<std::size_t>(centre / std::sqrt(2.0) * n / kRate);
            const auto hi = static_cast<std::size_t>(centre * std::sqrt(2.0) * n / kRate);
            for (std::size_t k = lo; k < hi; ++k) {
                power += 2.0 * std::norm(std::complex<double>(bins[k])) / windowPower / n;
                model += 2.0 * expectedDensity(k * kRate / n) / n;
            }
            powers.push_back(power);
            expected.push_back(model);
        }
        return powers;
    }
};

TEST_F(TestSignalPlayerTest, NoisesPlayAtTheirLevelsAndSlopes) {
    TestSignalBandPass band;
    designTestSignalBandPass(band, {20, 20000}, 48);
    const std::vector<double> centres{250, 500, 1000, 2000, 4000, 8000, 16000};
    for (std::int32_t mode : {1, 2, 3}) {
        SCOPED_TRACE(mode);
        TestSignalPlayer player;
        player.setBands(settingsFor(mode));
        play(40 + 440);  // 0.4 s to settle, then 4.4 s measured
        const auto x = recorded(4 * 48000);
        // White noise uniform in (-1, 1) has variance 1/3.
        const auto density = [&](double hz) {
            const double h = testSignalBandPassMagnitude(band, hz);
            return kGain * kGain / 3.0 * sourceGain(mode, hz) * h * h;
        };
        std::vector<double> expected;
        const auto powers = octavePowers(x, centres, density, expected);
        for (std::size_t b = 0; b < centres.size(); ++b)
            EXPECT_NEAR(10 * std::log10(powers[b] / expected[b]), 0.0, 0.5) << centres[b] << " Hz";
        double total = 0.0, model = 0.0;
        for (float v : x) total += static_cast<double>(v) * v;
        total /= static_cast<double>(x.size());
        for (int k = 1; k < 24000; ++k) model += 2.0 * density(k) / kRate;
        EXPECT_NEAR(10 * std::log10(total / model), 0.0, 0.5);
        EXPECT_TRUE(player.ok()) << player.errorText();
    }
}

TEST_F(TestSignalPlayerTest, SweepCoversEveryOctaveEquallyAtItsLevel) {
    TestSignalPlayer player;
    player.setBands(settingsFor(0));
    play(850);  // a whole sweep takes 400000 frames (8.33 s)
    const auto x = recorded(400000);
    // Sine amplitude 0.75·gain: each of the ten octaves of 20..20000 Hz gets a tenth of its power.
    const double power = std::pow(0.75 * kGain, 2) / 2.0;
    double total = 0.0;
    for (float v : x) total += static_cast<double>(v) * v;
    EXPECT_NEAR(10 * std::log10(total / x.size() / power), 0.0, 0.5);
    std::vector<double> expected;
    const std::vector<double> centres{63, 125, 250, 500, 1000, 2000, 4000, 8000};
    const double perHzAt1k = power / std::log2(1000.0) / (1000.0 * std::log(2.0));
    // A whole sweep period, unwindowed: a window would weight its frequencies by their time.
    const auto powers = octavePowers(x, centres, [&](double hz) { return perHzAt1k * 1000.0 / hz * kRate / 2.0; },
                                     expected, false);
    for (std::size_t b = 0; b < centres.size(); ++b)
        EXPECT_NEAR(10 * std::log10(powers[b] / expected[b]), 0.0, 0.5) << centres[b] << " Hz";
    EXPECT_GT(player.toneHz(), 20.0f);
}

TEST_F(TestSignalPlayerTest, DisplaySpectrumIsNormalisedToItsTop) {
    TestSignalPlayer player;
    auto settings = settingsFor(2);
    settings.ranges = {{1000, 2000}};
    player.setBands(settings);
    play(20);
    const std::vector<float> freqs{300, 1400, 6000};
    std::vector<float> levels;
    player.readSpectrum(freqs, levels);
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_GT(levels[1], -6.0f);
    EXPECT_LT(levels[0], levels[1] - 20.0f);
    for (float v : levels) EXPECT_TRUE(v >= -36.0f && v <= 0.0f);
    player.stop();
    player.readSpectrum(freqs, levels);
    for (float v : levels) EXPECT_EQ(v, -90.0f);
}

TEST(TestSignalPlayerWithoutDevice, ReportsTheErrorAndShowsNothing) {
    zemb::test::TemporaryFolder folder("audio_services");
    const auto saved = platform::environmentVariable("ZEMB_PLATFORM_ROOT");
    platform::setEnvironmentVariable("ZEMB_PLATFORM_ROOT", (folder.path() / "root").string());
    {
        TestSignalPlayer player;
        EXPECT_TRUE(player.ok());
        player.setBands([] {
            TestSignalSettings s;
            s.rangesEnabled = true;
            return s;
        }());
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (player.ok() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
        EXPECT_FALSE(player.ok());
        EXPECT_FALSE(player.errorText().empty());
        std::vector<float> levels;
        const std::vector<float> freqs{100, 1000};
        player.readSpectrum(freqs, levels);
        for (float v : levels) EXPECT_EQ(v, -36.0f);
    }
    platform::setEnvironmentVariable("ZEMB_PLATFORM_ROOT", saved);
}

}  // namespace
}  // namespace zemb
