// What the object adds to the endpoint's audio besides the equalizer, as the engine stand-in runs
// it: the soundboard's clips mixed into a silent microphone, the recording feed carrying what a
// render endpoint plays (as it arrived, before processing), and the probe tones sounding over
// silence with their status block for the main program.
#include "apo_sandbox.hpp"
#include "dsp/vibrolan/vibrolan_processor.hpp"
#include "platform/clock.hpp"
#include "tallomir/windows/apo-runtime/stages/feed_files.hpp"

#include <cstring>

namespace {

using namespace platform;
using tallomir::windows::RuntimeControlBlock;

class ApoFeedsTest : public ApoSandboxTest {
protected:
    static RuntimeControlBlock plainBlock(float preamp) {
        auto block = tallomir::windows::initRuntimeControlBlock();
        block.enabled = 1;
        block.sampleRate = 48000;
        block.transitionMs = 0;
        block.preampLinear = preamp;
        return block;
    }
};

TEST_F(ApoFeedsTest, SoundboardClipsAreMixedIntoASilentMicrophone) {
    createRuntimeFile(captureId());
    ASSERT_NE(publish(plainBlock(1.0f)), 0u);
    auto feedView = createFeedFile(
        tallomir::windows::soundboardFeedPath(tallomir::windows::machineDataDirectory(), captureId()),
        tallomir::windows::kSoundboardFeedBytes, "SNDBRD01");
    auto& feed = *reinterpret_cast<tallomir::windows::SoundboardFeedRecord*>(feedView.data());
    // One 48 kHz stream of a constant clip holding 8192 frames; without a counter frequency a
    // reader starts at the anchor frame, and when it runs past the end it starts there again.
    feed.streams[2] = {48000, 0, 0, tallomir::windows::kSoundboardRingFrames, tallomir::windows::kSoundboardRingFrames};
    for (std::int64_t f = 0; f < tallomir::windows::kSoundboardRingFrames; ++f) {
        feed.rings[2][2 * f] = 0.25f;
        feed.rings[2][2 * f + 1] = -0.125f;
    }
    feed.active = 1;

    placeSlot(captureId(), 7, REG_SZ, {kEndpointEffectText});
    startEngine();
    auto capture = openCaptureStream(captureId());
    ASSERT_TRUE(capture);

    std::vector<float> last;
    std::uint32_t lastFlags = 0;
    auto drain = [&] {
        std::uint32_t packet = 0;
        while (capture->getNextPacketSize(packet) == S_OK && packet > 0) {
            std::uint8_t* data = nullptr;
            std::uint32_t frames = 0, flags = 0;
            ASSERT_EQ(capture->getBuffer(&data, frames, flags), S_OK);
            last.assign(reinterpret_cast<const float*>(data), reinterpret_cast<const float*>(data) + frames * 2);
            lastFlags = flags;
            ASSERT_EQ(capture->releaseCaptureBuffer(frames), S_OK);
        }
    };
    // The reader registers its rate in the feed once the worker has mapped the file.
    ASSERT_TRUE(waitForWorker([&] {
        engine_->step(1);
        drain();
        return platform::sharedLoad(&feed.readers[0].sampleRate) == 48000u;
    }));
    engine_->step(3);
    drain();
    ASSERT_EQ(last.size(), 960u);
    EXPECT_EQ(lastFlags & AUDCLNT_BUFFERFLAGS_SILENT, 0u);
    for (std::size_t f = 0; f < 480; ++f) {
        ASSERT_EQ(last[2 * f], 0.25f) << f;
        ASSERT_EQ(last[2 * f + 1], -0.125f) << f;
    }

    // Nothing plays: the microphone is silent again.
    platform::sharedStore(&feed.active, 0u);
    engine_->step(2);
    drain();
    for (const float x : last) ASSERT_EQ(x, 0.0f);
}

TEST_F(ApoFeedsTest, TheRecordingFeedCarriesWhatTheEndpointPlaysBeforeProcessingWhileItsReaderLives) {
    createRuntimeFile(renderId());
    ASSERT_NE(publish(plainBlock(0.5f)), 0u);
    auto feedView = createFeedFile(
        tallomir::windows::recordingFeedPath(tallomir::windows::machineDataDirectory(), renderId()),
        tallomir::windows::kRecordingFeedBytes, "RECFED01");
    auto& feed = *reinterpret_cast<tallomir::windows::RecordingFeedRecord*>(feedView.data());
    platform::sharedStore(&feed.readerHeartbeat, platform::performanceCounter());

    placeSlot(renderId(), 7, REG_SZ, {kEndpointEffectText});
    startEngine();
    AudioStreamEvent event;
    auto client = openRenderStream(renderId(), event);
    ASSERT_TRUE(client);
    // The worker stamps the time base once it has mapped the file; until then nothing is written.
    ASSERT_TRUE(waitForWorker([&] { return platform::sharedLoad(&feed.clockFrequency) != 0; }));
    EXPECT_EQ(platform::sharedLoad(&feed.clockFrequency), platform::performanceFrequency());

    const auto played = sine(2400, 2, 700.0, 0.5f);
    writeFrames(*client, played.data(), 2400, 8);
    platform::sharedStore(&feed.readerHeartbeat, platform::performanceCounter());  // however long that took
    engine_->step(5);
    EXPECT_EQ(platform::sharedLoad(&feed.committed), 2400u);
    EXPECT_EQ(platform::sharedLoad(&feed.writeEnd), 2400u);
    EXPECT_EQ(platform::sharedLoad(&feed.sampleRate), 48000u);
    EXPECT_NE(platform::sharedLoad(&feed.owner), 0u);
    EXPECT_EQ(std::memcmp(feed.ring.data(), played.data(), played.size() * sizeof(float)), 0);
    // The endpoint itself plays the processed signal.
    const auto sink = sinkOf(renderId());
    ASSERT_EQ(sink.framesWritten, 2400u);
    EXPECT_EQ(sink.samples[2 * 100], played[2 * 100] * 0.5f);

    // No reader: nothing more is written.
    platform::sharedStore(&feed.readerHeartbeat, std::int64_t{0});
    writeFrames(*client, played.data(), 480, 8);
    engine_->step(1);
    EXPECT_EQ(platform::sharedLoad(&feed.committed), 2400u);

    // Unlocking gives the ring up.
    client.reset();
    engine_.reset();
    EXPECT_EQ(platform::sharedLoad(&feed.owner), 0u);
}

TEST_F(ApoFeedsTest, ProbeTonesSoundOverSilenceAtTheEnginesRateAndTheirStatusIsPublished) {
    createRuntimeFile(renderId());
    zemb::VibrolanSettings settings;
    settings.enabled = 1;
    settings.mode = 0;
    settings.followAudio = 0;
    settings.carrierHz = 21000.0;
    settings.levelDb = -40.0;
    // Prepared by the main program for 44.1 kHz: the object prepares it again for its own 48 kHz.
    RuntimeControlBlock block = plainBlock(1.0f);
    ASSERT_EQ(zemb::prepareVibrolanRecord(settings, 44100.0, block.bassEffect), 0u);
    zemb::VibrolanRuntimeRecord at48;
    ASSERT_EQ(zemb::prepareVibrolanRecord(settings, 48000.0, at48), 0u);
    ASSERT_NE(publish(block), 0u);

    placeSlot(renderId(), 7, REG_SZ, {kEndpointEffectText});
    startEngine();
    AudioStreamEvent event;
    auto client = openRenderStream(renderId(), event);
    ASSERT_TRUE(client);
    engine_->step(20);  // nothing played: silent periods

    const auto sink = sinkOf(renderId());
    ASSERT_EQ(sink.framesWritten, 9600u);
    // What the generator plays from the record prepared at 48 kHz, from the first period on.
    auto offline = std::make_unique<zemb::VibrolanProcessor>();
    offline->applySettings(at48, true);
    std::vector<float> expected(9600 * 2, 0.0f);
    offline->render(expected.data(), 9600, 2);
    EXPECT_LT(largestDifference(sink.samples, expected), 1e-6);
    double sum = 0.0;
    for (std::size_t f = 4800; f < 9600; ++f) sum += double{sink.samples[2 * f]} * sink.samples[2 * f];
    EXPECT_GT(std::sqrt(sum / 4800), 0.005);

    const auto& status = mapped().toneStatus;
    EXPECT_EQ(platform::sharedLoad(const_cast<std::uint32_t*>(&status.version)), 1u);
    EXPECT_EQ(status.settingsFingerprint, zemb::vibrolanSettingsHash(at48, true));
    EXPECT_NE(status.runId, 0u);
    EXPECT_GT(status.processedFrames, 0u);
    EXPECT_EQ(status.sampleRate, 48000u);
    EXPECT_EQ(status.channels, 2u);
    EXPECT_GT(status.value1, 0.005f);
    EXPECT_EQ(status.writerProcessId, 0u);

    // Processing off: the tones fade out and the endpoint falls silent.
    block.enabled = 0;
    ASSERT_NE(publish(block), 0u);
    engine_->step(20);
    const auto after = sinkOf(renderId());
    ASSERT_EQ(after.framesWritten, 19200u);
    for (std::size_t i = 2 * 14400; i < after.samples.size(); ++i) ASSERT_EQ(after.samples[i], 0.0f) << i;
}

}  // namespace
