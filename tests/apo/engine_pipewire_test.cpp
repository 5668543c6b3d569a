// Real sound through PipeWire: the engine runs the object in the virtual sink of a null sink's
// endpoint, an application plays a sine into it, and the null sink's monitor is recorded.
#include "apo_sandbox.hpp"
#include "platform/audio_pipewire.hpp"
#include "private_pipewire.hpp"

#include <cmath>

namespace {

using namespace platform;

class ApoPipeWireTest : public ApoSandboxTest {
protected:
    void TearDown() override {
        engine_.reset();
        pipewire_.reset();
        ApoSandboxTest::TearDown();
    }

    // Plays one second of a 1 kHz sine at `amplitude` into the virtual sink (already linked to the
    // null sink); the loudest sample of what reached the null sink.
    float playThrough(const std::string& virtualSink, float amplitude) {
        pipewire_->startRecorderAndPlayer(amplitude, 1);
        if (HasFatalFailure()) return 0.0f;
        for (const std::string c : {"FL", "FR"}) {
            EXPECT_TRUE(pipewire_->link("zemb-test-null:monitor_" + c, "zemb-test-recorder:input_" + c));
        }
        EXPECT_TRUE(pipewire_->linkPlayer(virtualSink, "playback_"));
        float peak = 0.0f;
        pipewire_->recordedPeak(peak);
        return peak;
    }

    std::unique_ptr<PrivatePipeWire> pipewire_ = std::make_unique<PrivatePipeWire>();
};

TEST_F(ApoPipeWireTest, APublishedBandIsHeardAtItsFrequencyAndBypassGivesTheSignalBack) {
    pipewire_->start();
    if (IsSkipped() || HasFatalFailure()) return;
    auto ids = registerPipeWireEndpoints();
    ASSERT_TRUE(ids) << ids.status().message;
    const std::string nullSink = endpointOfNode(*ids, "zemb-test-null");
    ASSERT_FALSE(nullSink.empty());
    placeSlot(nullSink, 7, REG_SZ, {kEndpointEffectText});
    createRuntimeFile(nullSink);
    const auto raised = equalizerBlock({{zemb::EQFilterType::Peaking, 1000.0f, 6.0f, 1.41f, true}}, 0.0f, 20);
    publish(raised);
    startEngine();
    ASSERT_TRUE(engine_->openEndpoint(endpoint(nullSink)));
    const std::string virtualSink = pipeWireVirtualSinkName(endpoint(nullSink));

    const float amplitude = 0.25f;
    const float withBand = playThrough(virtualSink, amplitude);
    if (HasFatalFailure()) return;
    EXPECT_NEAR(20.0 * std::log10(withBand / amplitude), 6.0, 0.2);

    auto bypass = raised;
    bypass.enabled = 0;
    publish(bypass);
    const float bypassed = playThrough(virtualSink, amplitude);
    if (HasFatalFailure()) return;
    EXPECT_NEAR(20.0 * std::log10(bypassed / amplitude), 0.0, 0.2);
}

}  // namespace
