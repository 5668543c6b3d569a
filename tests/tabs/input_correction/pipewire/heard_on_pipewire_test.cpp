// The tab's own sounds on a PipeWire output: the loopback monitor (the microphone heard on the
// default output) and the soundboard's hear-back, played by the engine of this process into the
// output's chain and recorded at the device's monitor, as the user would hear them.
#include "audio_sandbox.hpp"
#include "platform/audio_pipewire.hpp"
#include "private_pipewire.hpp"
#include "soundboard/soundboard_settings.hpp"
#include "tabs/input_correction/microphone_monitors.hpp"
#include "tabs/input_correction/soundboard_tile.hpp"

#include <algorithm>
#include <cmath>

namespace heard_on_pipewire_test_cases {

using namespace platform;

// The steady level of a 1 kHz tone in the left channel of interleaved stereo: the median peak
// level of its 10 ms blocks above a floor, so the start and end of the sound do not pull it.
// Zero when fewer than `minimumBlocks` blocks carry sound.
double steadyLevel(const std::vector<float>& samples, std::size_t minimumBlocks = 30) {
    constexpr std::size_t kChannels = 2, kBlock = 480;
    std::vector<double> levels;
    for (std::size_t start = 0; (start + kBlock) * kChannels <= samples.size(); start += kBlock) {
        double sum = 0.0;
        for (std::size_t frame = start; frame < start + kBlock; ++frame)
            sum += double{samples[frame * kChannels]} * samples[frame * kChannels];
        const double level = std::sqrt(2.0 * sum / kBlock);
        if (level > 0.01) levels.push_back(level);
    }
    if (levels.size() < minimumBlocks) return 0.0;
    std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
    return levels[levels.size() / 2];
}

class HeardOnPipeWire : public AudioSandboxTest {
protected:
    void SetUp() override {
        AudioSandboxTest::SetUp();
        if (HasFatalFailure()) return;
        pipewire_->start();
        if (IsSkipped() || HasFatalFailure()) return;
        auto ids = registerPipeWireEndpoints();
        ASSERT_TRUE(ids) << ids.status().message;
        for (const auto& id : *ids) {
            const auto node = pipeWireNodeOf(AudioEndpoint::find(id).value());
            if (node == "zemb-test-null") output_ = id;
            if (node == "zemb-test-mic") microphone_ = id;
        }
        ASSERT_FALSE(output_.empty());
        ASSERT_FALSE(microphone_.empty());
        // The user's output is the device the harness records.
        for (auto role : {eConsole, eCommunications}) ASSERT_TRUE(setDefaultAudioEndpoint(output_, role));
        startEngine();
    }
    void TearDown() override {
        engine_.reset();
        pipewire_.reset();
        AudioSandboxTest::TearDown();
    }

    std::unique_ptr<PrivatePipeWire> pipewire_ = std::make_unique<PrivatePipeWire>();
    std::string output_, microphone_;
};

// The microphone's sound reaches its chain node as its capture would; the loopback started the way
// the tab starts it is heard at the output device at the monitor's gain.
TEST_F(HeardOnPipeWire, TheLoopbackMonitorIsHeardAtTheOutputDevice) {
    if (IsSkipped() || HasFatalFailure()) return;
    zemb::input_correction::MicrophoneMonitors monitors({}, {});
    // As the tab closes: the loopback stopped and its thread joined, whatever the case found.
    struct Closed {
        zemb::input_correction::MicrophoneMonitors& monitors;
        ~Closed() {
            monitors.stopLoopback();
            monitors.stopAllMeterProbes();
        }
    } closed{monitors};
    ASSERT_TRUE(monitors.startLoopback(microphone_));
    ASSERT_TRUE(PrivatePipeWire::retry([&] { return monitors.loopbackSessions() > 0 || !monitors.loopbackRunning(); }));
    ASSERT_EQ(monitors.loopbackSessions(), 1u) << monitors.pollLoopback().result;

    const float amplitude = 0.4f;
    pipewire_->startDeviceRecorder();
    if (HasFatalFailure()) return;
    pipewire_->startPlayer(amplitude, 1);
    if (HasFatalFailure()) return;
    const std::string chain = pipeWireChainNodeName(AudioEndpoint::find(microphone_).value());
    ASSERT_TRUE(pipewire_->linkPlayer(chain, "input_"));
    pipewire_->waitForPlayer();
    std::vector<float> recorded;
    pipewire_->stopRecorder(recorded);
    if (HasFatalFailure()) return;
    const double level = steadyLevel(recorded);
    EXPECT_NEAR(20.0 * std::log10(std::max(level, 1e-9) / (0.85 * amplitude)), 0.0, 0.5) << level;
}

// A pad tapped on the tile with "Hear it back" on: its clip is heard at the output device at the
// hear-back volume.
TEST_F(HeardOnPipeWire, TheSoundboardsHearBackIsHeardAtTheOutputDevice) {
    if (IsSkipped() || HasFatalFailure()) return;
    const float amplitude = 0.4f;
    const auto settingsPath = root() / "soundboard.json";
    soundboard::SoundboardSettings settings;
    // Three seconds: a recorder that links late on a busy machine still hears a steady stretch.
    settings.pads[0].clip = pipewire_->sineFile(amplitude, 3);
    settings.hearBack = true;
    settings.hearVolume = 0.5f;
    ASSERT_TRUE(soundboard::writeSoundboardSettings(settingsPath, settings));

    double now = 0.0;
    zemb::SoundboardTile tile(settingsPath, [&] { return now; });
    tile.refreshFilePresence(now);
    pipewire_->startDeviceRecorder();
    if (HasFatalFailure()) return;
    tile.handleRecordingGesture(0, true, false, false, now);
    now += 0.1;
    tile.handleRecordingGesture(0, false, false, true, now);
    ASSERT_TRUE(PrivatePipeWire::retry([&] { return tile.padVisualState(0) == zemb::PadVisualState::Playing; }));
    ASSERT_TRUE(PrivatePipeWire::retry([&] { return tile.padVisualState(0) != zemb::PadVisualState::Playing; }));
    std::vector<float> recorded;
    pipewire_->stopRecorder(recorded);
    if (HasFatalFailure()) return;
    const double level = steadyLevel(recorded);
    EXPECT_NEAR(20.0 * std::log10(std::max(level, 1e-9) / (0.5 * amplitude)), 0.0, 0.5) << level;
}

}  // namespace heard_on_pipewire_test_cases
