// The loopback monitor against the audio engine of this process on a sandbox machine: the
// microphone's recording is heard on the default playback endpoint at the monitor's gain, an
// unusual microphone (eight channels at 8 kHz) is heard as well, and a microphone unplugged while
// the monitor runs is reopened when it comes back, or ends it with its reason after five reopens
// instead of leaving a stream behind.
#include "audio_machine.hpp"
#include "logging/logger.hpp"
#include "tabs/input_correction/loopback_session.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

namespace loopback_engine_test_cases {

using namespace std::chrono_literals;

constexpr float kMonitorGain = 0.85f;

// A tone of whole periods in one second, as a mono source the engine spreads over every channel.
platform::WaveAudio toneLoop(std::uint32_t rate, double hz, float amplitude) {
    platform::WaveAudio audio{1, rate, std::vector<float>(rate)};
    for (std::uint32_t n = 0; n < rate; ++n)
        audio.samples[n] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * hz * n / rate));
    return audio;
}

// The amplitude at `hz` of the last `frames` frames of channel `channel`.
double toneAmplitude(const platform::SinkContents& sink, std::size_t frames, std::uint32_t channel, double hz) {
    const std::size_t total = sink.samples.size() / sink.channels;
    if (total < frames) return 0.0;
    std::complex<double> sum;
    for (std::size_t i = 0; i < frames; ++i)
        sum += static_cast<double>(sink.samples[(total - frames + i) * sink.channels + channel]) *
               std::polar(1.0, -2.0 * M_PI * hz * static_cast<double>(i) / sink.sampleRate);
    return 2.0 * std::abs(sum) / static_cast<double>(frames);
}

std::string readLog(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits on the engine's sink file, which no event announces.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit) {
    for (const auto until = std::chrono::steady_clock::now() + limit; !done();) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class InputLoopbackOnTheEngine : public AudioMachineTest {
protected:
    void TearDown() override {
        stop_ = true;
        if (monitor_.valid()) monitor_.wait();
        AudioMachineTest::TearDown();
    }

    // The monitor of `microphone` on its own thread, as the tab runs it; returns once it streams.
    void startMonitor(const std::string& microphone) {
        auto started = std::make_shared<std::promise<void>>();
        auto streaming = started->get_future();
        monitor_ = std::async(std::launch::async, [this, microphone, started] {
            return zemb::runLoopbackWithReopen(
                [&](zemb::InputMonitorSessionEnd& end) {
                    return zemb::runWasapiInputMonitorSession(
                        microphone, stop_, sessions_,
                        [&] {
                            if (sessions_.load() == 1) started->set_value();
                        },
                        end);
                },
                stop_);
        });
        ASSERT_EQ(streaming.wait_for(10s), std::future_status::ready) << (monitor_.wait_for(0s) == std::future_status::ready ? monitor_.get() : "");
    }

    std::string speakerId() const { return platform::defaultAudioEndpoint(platform::eRender, platform::eConsole)->id(); }

    // The speaker's sink once `frames` more frames than now were written to it.
    platform::SinkContents speakerAfter(std::uint64_t frames) {
        const std::uint64_t from = sinkOf(speakerId()).framesWritten;
        platform::SinkContents sink;
        EXPECT_TRUE(eventually(
            [&] {
                sink = sinkOf(speakerId());
                return sink.framesWritten >= from + frames;
            },
            10s));
        return sink;
    }

    // The speaker's sink once `frames` more frames were written and its last `window` frames
    // carry the tone unbroken. A starved machine may leave the monitor behind the engine now and
    // then: the engine plays silence for the periods it had not filled, and the monitor then
    // drops what it owes beyond its latency ceiling. The level is read from a stretch after such
    // a gap; a monitor that stays silent or plays the tone wrongly still fails on the level.
    platform::SinkContents speakerWholeAfter(std::uint64_t frames, std::size_t window, double hz) {
        platform::SinkContents sink = speakerAfter(frames);
        for (int more = 0; more < 40 && broken(sink, window, hz); ++more) sink = speakerAfter(window);
        return sink;
    }

    // Whether the last `window` frames stray from repeating every period of a tone of `hz`, whose
    // period is a whole number of frames: a gap of silence or a jump in the tone does.
    static bool broken(const platform::SinkContents& sink, std::size_t window, double hz) {
        if (sink.channels == 0) return true;
        const std::size_t total = sink.samples.size() / sink.channels;
        const auto period = static_cast<std::size_t>(std::lround(sink.sampleRate / hz));
        if (total < window || period == 0 || period >= window) return true;
        for (std::size_t i = (total - window) * sink.channels; i < (total - period) * sink.channels; ++i)
            if (std::abs(sink.samples[i + period * sink.channels] - sink.samples[i]) > 1e-3f) return true;
        return false;
    }

    std::atomic<bool> stop_{false};
    std::atomic<std::uint32_t> sessions_{0};
    std::future<std::string> monitor_;
};

TEST_F(InputLoopbackOnTheEngine, AnUnpluggedMicrophoneIsHeardAgainWhenItComesBackAndEndsTheMonitorAfterFiveReopens) {
    setSource(captureId(), toneLoop(48000, 1000.0, 0.4f));
    startEngine(true);
    startMonitor(captureId());
    const auto heard = speakerWholeAfter(48000 / 2, 4800, 1000.0);  // half a second after the first session started
    ASSERT_EQ(heard.channels, 2u);
    for (std::uint32_t c = 0; c < 2; ++c)
        EXPECT_NEAR(toneAmplitude(heard, 4800, c, 1000.0), kMonitorGain * 0.4, 0.02) << "channel " << c;

    // Unplugged, then plugged back in while the monitor is between its reopens: it streams again.
    const auto log = root() / "loopback.log";
    ASSERT_TRUE(zemb::LogSink::instance().open({log}));
    const auto logged = [&](const std::string& text) {
        return eventually([&] { return readLog(log).find(text) != std::string::npos; }, 10s);
    };
    ASSERT_TRUE(platform::setAudioEndpointState(captureId(), platform::DEVICE_STATE_UNPLUGGED));
    ASSERT_TRUE(logged("the selected input endpoint is no longer available (0x8007048F). Reopening (attempt 2 of 5)."))
        << readLog(log);
    ASSERT_TRUE(platform::setAudioEndpointState(captureId(), platform::DEVICE_STATE_ACTIVE));
    ASSERT_TRUE(eventually([&] { return sessions_.load() == 2; }, 10s));
    const auto again = speakerWholeAfter(48000 / 2, 4800, 1000.0);
    EXPECT_NEAR(toneAmplitude(again, 4800, 0, 1000.0), kMonitorGain * 0.4, 0.02);
    EXPECT_EQ(monitor_.wait_for(0s), std::future_status::timeout);

    // Unplugged for good: five reopens, then the monitor ends with its reason.
    ASSERT_TRUE(platform::setAudioEndpointState(captureId(), platform::DEVICE_STATE_UNPLUGGED));
    ASSERT_EQ(monitor_.wait_for(15s), std::future_status::ready);
    EXPECT_EQ(monitor_.get(),
              "Loopback failed: the selected input endpoint is no longer available (0x8007048F). Reopening the "
              "microphone failed 5 times.");
    EXPECT_TRUE(logged("(0x8007048F). Reopening (attempt 5 of 5)."));
    // Nothing of the microphone is played after the monitor ended.
    const auto after = speakerAfter(4800);
    EXPECT_LT(toneAmplitude(after, 2400, 0, 1000.0), 1e-4);
}

TEST_F(InputLoopbackOnTheEngine, AnEightChannelMicrophoneAt8kHzIsHeardOnTheStereoSpeaker) {
    platform::NewEndpoint wide{"{6c1e3f2a-0b5d-4e7a-9a10-5a0d000000c8}", platform::eCapture, "Array microphone",
                               platform::DEVICE_STATE_ACTIVE, 8000, 8};
    const auto added = platform::addAudioEndpoint(wide);
    ASSERT_TRUE(added) << added.status().message;
    // 500 Hz repeats every 16 frames at 8 kHz and every 96 at 48 kHz, so a stretch without a gap can be told.
    setSource(added->id(), toneLoop(8000, 500.0, 0.4f));
    startEngine(true);
    startMonitor(added->id());
    const auto heard = speakerWholeAfter(48000 / 2, 4800, 500.0);
    ASSERT_EQ(heard.sampleRate, 48000u);
    ASSERT_EQ(heard.channels, 2u);
    for (std::uint32_t c = 0; c < heard.channels; ++c)
        EXPECT_NEAR(toneAmplitude(heard, 4800, c, 500.0), kMonitorGain * 0.4, 0.03) << "channel " << c;
}

}  // namespace loopback_engine_test_cases
