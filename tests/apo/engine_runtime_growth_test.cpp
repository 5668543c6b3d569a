// A runtime control file that the main program lengthens while the object plays: the runtime
// worker maps it again and the longer layout's parts (here the capture tap) come into use
// without an engine restart, while the view the periods were using stays valid.
#include "apo_sandbox.hpp"

namespace {

using namespace platform;

using ApoRuntimeGrowthTest = ApoSandboxTest;

TEST_F(ApoRuntimeGrowthTest, AFileLengthenedToTheCaptureTapLayoutIsMappedAgainAndTapped) {
    createRuntimeFile(renderId(), tallomir::windows::kRuntimeControlBytes);
    auto block = equalizerBlock({}, -6.0206f, 0);
    ASSERT_NE(publish(block), 0u);
    placeSlot(renderId(), 7, REG_SZ, {kEndpointEffectText});
    startEngine();
    AudioStreamEvent event;
    auto client = openRenderStream(renderId(), event);
    ASSERT_TRUE(client);
    const auto played = sine(48000, 2, 500.0, 0.5f);
    writeFrames(*client, played.data(), 960, 8);
    engine_->step(2);

    // The main program lengthens the file to the full layout and asks for the tap.
    ASSERT_TRUE(runtimeFile_.grow(tallomir::windows::kRuntimeFileBytes));
    auto longer = runtimeFile_.map(MapAccess::ReadWrite);
    ASSERT_TRUE(longer);
    runtimeView_ = std::move(*longer);
    auto& tap = *reinterpret_cast<tallomir::windows::CaptureTapRegion*>(runtimeView_.data() +
                                                                         tallomir::windows::kRuntimeCaptureTapOffset);
    platform::sharedStore(&tap.enabled, 1u);

    // The worker's next pass maps the longer file; periods go on meanwhile.
    std::uint32_t position = 960;
    ASSERT_TRUE(waitForWorker([&] {
        writeFrames(*client, played.data() + std::size_t{position} * 2, 480, 8);
        position += 480;
        engine_->step(1);
        return platform::sharedLoad(&tap.commitEnd) != 0;
    }));
    ASSERT_EQ(platform::sharedLoad(&tap.commitEnd), 480u);
    EXPECT_EQ(platform::sharedLoad(&tap.sampleRate), 48000u);
    // The tap holds the last period as it arrived: the mean of its two channels.
    const std::size_t first = position - 480;
    for (std::size_t f = 0; f < 480; ++f)
        ASSERT_FLOAT_EQ(tap.ring[f], 0.5f * (played[2 * (first + f)] + played[2 * (first + f) + 1])) << f;
    // And the endpoint kept playing the equalizer throughout.
    const auto sink = sinkOf(renderId());
    ASSERT_EQ(sink.framesWritten, position);
    for (std::size_t i = 0; i < sink.samples.size(); i += 97) ASSERT_NEAR(sink.samples[i], played[i] * 0.5f, 1e-5) << i;
}

}  // namespace
