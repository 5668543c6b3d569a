// A preset of the library published by the backend on an endpoint that carries the processing
// object is heard in the engine's file sink exactly as the same filters run offline.
#include "../../apo/apo_sandbox.hpp"
#include "audio_backend/windows_apo_backend.hpp"
#include "publish_preset.hpp"
#include "system_eq_presets/preset_text_import.hpp"

namespace {

using namespace platform;

class AudiblePublicationTest : public ApoSandboxTest {};

TEST_F(AudiblePublicationTest, APublishedLibraryPresetIsHeardInTheSink) {
    createRuntimeFile(renderId());
    const auto parsed = zemb::parseEqualizerApoText(kTenBandPresetText);
    ASSERT_TRUE(parsed.hasNoErrors());
    zemb::WindowsAPOBackend backend;
    backend.setRuntimeTransition(false, 0.0f);
    ASSERT_TRUE(zemb::test::publishPresetThroughBackend(backend, renderId(), parsed.preset));
    EXPECT_EQ(mapped().bandCount, 10u);
    EXPECT_EQ(mapped().sequence, 4u);  // from the odd sequence of a freshly initialised file
    EXPECT_FALSE(std::filesystem::exists(backend.textConfigPath(renderId())));

    placeSlot(renderId(), 7, REG_SZ, {kEndpointEffectText});
    startEngine();
    AudioStreamEvent event;
    auto client = openRenderStream(renderId(), event);
    ASSERT_TRUE(client);
    const auto played = sine(4800, 2, 997.0, 0.5f);
    writeFrames(*client, played.data(), 4800, 8);
    engine_->step(10);

    const auto sink = sinkOf(renderId());
    ASSERT_EQ(sink.framesWritten, 4800u);
    const auto expected = offlineRun(mapped(), played);
    EXPECT_LT(largestDifference(sink.samples, expected), 1e-5);
    // And it is not the unprocessed signal.
    EXPECT_GT(largestDifference(sink.samples, played), 0.05);
}

}  // namespace
