// The microphone chain heard through real sound: a private PipeWire whose null source plays a
// test tone, the engine running the processing object in the microphone's virtual source, and
// the chain published by the program's backend as the Input Correction tab publishes it. What an
// application records from the virtual source is the corrected tone.
#include "apo_sandbox.hpp"
#include "input_chain_publication.hpp"
#include "input_tab_restart.hpp"
#include "platform/audio_pipewire.hpp"
#include "private_pipewire.hpp"

#include <algorithm>
#include <cmath>

namespace input_chain_pipewire_test_cases {

using namespace platform;

// The steady part of the tone in each channel of interleaved stereo, in dB against `amplitude`:
// the median level of its 10 ms blocks, so the gate's opening, the start of the streams, the
// moment each channel's link took and the tone's end do not pull the figure.
std::vector<double> steadyGainsDb(const std::vector<float>& recorded, float amplitude) {
    constexpr std::size_t kChannels = 2, kBlock = 480;
    std::vector<double> gains;
    for (std::size_t channel = 0; channel < kChannels; ++channel) {
        std::vector<double> levels;
        for (std::size_t start = 0; (start + kBlock) * kChannels <= recorded.size(); start += kBlock) {
            double sum = 0.0;
            for (std::size_t frame = start; frame < start + kBlock; ++frame) {
                const double sample = recorded[frame * kChannels + channel];
                sum += sample * sample;
            }
            const double level = std::sqrt(2.0 * sum / kBlock);
            if (level > amplitude / 100.0) levels.push_back(level);
        }
        if (levels.size() <= 50u) {
            gains.push_back(-200.0);  // nothing of the tone was recorded
            continue;
        }
        std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
        gains.push_back(20.0 * std::log10(levels[levels.size() / 2] / amplitude));
    }
    return gains;
}

class InputChainPipeWire : public ApoSandboxTest {
protected:
    void TearDown() override {
        engine_.reset();
        pipewire_.reset();
        ApoSandboxTest::TearDown();
    }

    // A tone played into the microphone's chain (as its capture would arrive) and what an
    // application records from its virtual source.
    void recordThroughTheVirtualSource(const std::string& mic, float amplitude, std::vector<float>& recorded) {
        const std::string virtualSource = pipeWireVirtualSinkName(endpoint(mic));
        const std::string chain = pipeWireChainNodeName(endpoint(mic));
        pipewire_->startRecorderAndPlayer(amplitude, 1);
        if (HasFatalFailure()) return;
        for (const std::string c : {"FL", "FR"}) {
            ASSERT_TRUE(pipewire_->link("zemb-test-null:monitor_" + c, chain + ":input_" + c));
            ASSERT_TRUE(pipewire_->link(virtualSource + ":capture_" + c, "zemb-test-recorder:input_" + c));
        }
        // The player runs from its first link on, so its links come last, once the rest stands.
        ASSERT_TRUE(pipewire_->linkPlayer("zemb-test-null", "playback_"));
        pipewire_->recorded(recorded);
    }

    std::unique_ptr<PrivatePipeWire> pipewire_ = std::make_unique<PrivatePipeWire>();
};

TEST_F(InputChainPipeWire, TheMicrophonesVirtualSourceGivesTheCorrectedTone) {
    pipewire_->start();
    if (IsSkipped() || HasFatalFailure()) return;
    auto ids = registerPipeWireEndpoints();
    ASSERT_TRUE(ids) << ids.status().message;
    const std::string mic = endpointOfNode(*ids, "zemb-test-mic");
    ASSERT_FALSE(mic.empty());
    // Published before the object takes its slot: the backend would see this test's registration
    // of the object (the build's library, not an installed one) as a mismatch and refuse.
    createRuntimeFile(mic);
    ASSERT_TRUE(zemb::test::publishInputChain(mic));
    placeSlot(mic, 7, REG_SZ, {kEndpointEffectText});
    startEngine();
    ASSERT_TRUE(engine_->openEndpoint(endpoint(mic)));

    // The tone reaches the microphone's node as a microphone's capture would (through the null
    // sink's monitor), then the virtual source, then the recording application: 6 dB cut at 1 kHz
    // in each channel.
    const float amplitude = 0.5f;
    std::vector<float> recorded;
    recordThroughTheVirtualSource(mic, amplitude, recorded);
    if (HasFatalFailure()) return;
    const auto gains = steadyGainsDb(recorded, amplitude);
    for (std::size_t channel = 0; channel < gains.size(); ++channel)
        EXPECT_NEAR(gains[channel], -6.0, 0.5) << (channel == 0 ? "FL" : "FR");
}

// The chain edited on the page without a preset, closed with the program: the tab opened again
// shows that chain and the microphone runs it, even with the runtime emptied meanwhile (as after
// the machine restarted), so what an application records carries the +6 dB band.
TEST_F(InputChainPipeWire, ARestartedTabShowsTheKeptChainAndTheMicrophoneRunsIt) {
    pipewire_->start();
    if (IsSkipped() || HasFatalFailure()) return;
    auto ids = registerPipeWireEndpoints();
    ASSERT_TRUE(ids) << ids.status().message;
    const std::string mic = endpointOfNode(*ids, "zemb-test-mic");
    ASSERT_FALSE(mic.empty());
    for (auto role : {eConsole, eCommunications}) ASSERT_TRUE(setDefaultAudioEndpoint(mic, role));
    // Published before the object takes its slot (see above).
    createRuntimeFile(mic);
    zemb::test::TemporaryFolder library("input-library");
    zemb::test::editTheChainAndClose(library.path(), 1000.0f, 6.0f, 1.41f);

    runtimeView_ = MappedView{};
    runtimeFile_ = SharedFile{};
    std::filesystem::remove(tallomir::windows::runtimeControlFilePath(mic));
    createRuntimeFile(mic);
    const zemb::test::ShownChain shown = zemb::test::reopenTheTab(library.path());
    EXPECT_EQ(shown.microphone, mic);
    EXPECT_EQ(shown.bands.size(), 1u);
    if (shown.bands.size() == 1u) {
        EXPECT_EQ(shown.bands[0].freqHz, 1000.0f);
        EXPECT_EQ(shown.bands[0].gainDb, 6.0f);
        EXPECT_TRUE(shown.bands[0].enabled);
    }
    EXPECT_TRUE(shown.eqEnabled);
    EXPECT_FALSE(shown.compressorEnabled);
    EXPECT_FALSE(shown.gateEnabled);

    placeSlot(mic, 7, REG_SZ, {kEndpointEffectText});
    startEngine();
    ASSERT_TRUE(engine_->openEndpoint(endpoint(mic)));
    const float amplitude = 0.25f;
    std::vector<float> recorded;
    recordThroughTheVirtualSource(mic, amplitude, recorded);
    if (HasFatalFailure()) return;
    const auto gains = steadyGainsDb(recorded, amplitude);
    for (std::size_t channel = 0; channel < gains.size(); ++channel)
        EXPECT_NEAR(gains[channel], 6.0, 0.5) << (channel == 0 ? "FL" : "FR");
}

}  // namespace input_chain_pipewire_test_cases
