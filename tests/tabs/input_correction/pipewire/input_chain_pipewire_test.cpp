// The microphone chain heard through real sound: a private PipeWire whose null source plays a
// test tone, the engine running the processing object in the microphone's virtual source, and
// the chain published by the program's backend as the Input Correction tab publishes it. What an
// application records from the virtual source is the corrected tone.
#include "apo_sandbox.hpp"
#include "input_chain_publication.hpp"
#include "platform/audio_pipewire.hpp"
#include "private_pipewire.hpp"

#include <algorithm>
#include <cmath>

namespace input_chain_pipewire_test_cases {

using namespace platform;

class InputChainPipeWire : public ApoSandboxTest {
protected:
    void TearDown() override {
        engine_.reset();
        pipewire_.reset();
        ApoSandboxTest::TearDown();
    }

    static std::string endpointOfNode(const std::vector<std::string>& ids, const std::string& node) {
        for (const auto& id : ids)
            if (pipeWireNodeOf(AudioEndpoint::find(id).value()) == node) return id;
        return {};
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
    const std::string virtualSource = pipeWireVirtualSinkName(endpoint(mic));
    const std::string chain = pipeWireChainNodeName(endpoint(mic));

    // The tone reaches the microphone's node as a microphone's capture would (through the null
    // sink's monitor), then the virtual source, then the recording application. The player runs
    // from its first link on, so its links come last, once the rest of the path stands.
    const float amplitude = 0.5f;
    pipewire_->startRecorderAndPlayer(amplitude, 1);
    if (HasFatalFailure()) return;
    for (const std::string c : {"FL", "FR"}) {
        ASSERT_TRUE(pipewire_->link("zemb-test-null:monitor_" + c, chain + ":input_" + c));
        ASSERT_TRUE(pipewire_->link(virtualSource + ":capture_" + c, "zemb-test-recorder:input_" + c));
    }
    for (const std::string c : {"FL", "FR"})
        ASSERT_TRUE(pipewire_->link("zemb-test-player:output_" + c, "zemb-test-null:playback_" + c));
    std::vector<float> recorded;
    pipewire_->recorded(recorded);
    if (HasFatalFailure()) return;
    // The steady part of the tone in each channel: the median level of its 10 ms blocks, so the
    // gate's opening, the start of the streams, the moment each channel's link took and the
    // tone's end do not pull the figure; 6 dB cut at 1 kHz.
    constexpr std::size_t kChannels = 2, kBlock = 480;
    for (std::size_t channel = 0; channel < kChannels; ++channel) {
        SCOPED_TRACE(channel == 0 ? "FL" : "FR");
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
        ASSERT_GT(levels.size(), 50u) << "nothing of the tone was recorded";
        std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
        EXPECT_NEAR(20.0 * std::log10(levels[levels.size() / 2] / amplitude), -6.0, 0.5);
    }
}

}  // namespace input_chain_pipewire_test_cases
