#include "platform/audio_client.hpp"

#include "audio_sandbox.hpp"

namespace {

using namespace platform;

class AudioClientTest : public AudioSandboxTest {
protected:
    void SetUp() override {
        AudioSandboxTest::SetUp();
        startEngine();
    }
    static com::WAVEFORMATEX pcm16(std::uint16_t channels, std::uint32_t rate) {
        return {com::WAVE_FORMAT_PCM,
                channels,
                rate,
                rate * channels * 2u,
                static_cast<std::uint16_t>(channels * 2),
                16,
                0};
    }
};

TEST_F(AudioClientTest, DisablingTheEndpointDuringAStreamInvalidatesIt) {
    AudioStreamEvent event;
    auto client = openRenderStream(renderId(), event);
    ASSERT_TRUE(client);
    std::uint32_t padding = 0;
    ASSERT_EQ(client->getCurrentPadding(padding), S_OK);

    ASSERT_TRUE(setAudioEndpointState(renderId(), DEVICE_STATE_DISABLED));
    ASSERT_TRUE(event.wait(20'000));  // the engine signals the stream when it ends it
    EXPECT_EQ(client->getCurrentPadding(padding), AUDCLNT_E_DEVICE_INVALIDATED);
    std::uint8_t* data = nullptr;
    EXPECT_EQ(client->getBuffer(480, &data), AUDCLNT_E_DEVICE_INVALIDATED);
    EXPECT_EQ(client->start(), AUDCLNT_E_DEVICE_INVALIDATED);

    std::unique_ptr<AudioClient> again;
    EXPECT_EQ(AudioClient::activate(endpoint(renderId()), again), AUDCLNT_E_DEVICE_INVALIDATED);
    engine_.reset();
    EXPECT_EQ(client->getCurrentPadding(padding), AUDCLNT_E_SERVICE_NOT_RUNNING);
}

TEST_F(AudioClientTest, UnsupportedFormatFailsThenAutoconvertCarriesIt) {
    std::unique_ptr<AudioClient> client;
    ASSERT_EQ(AudioClient::activate(endpoint(renderId()), client), S_OK);
    const auto mono16 = pcm16(1, 48000);
    EXPECT_EQ(client->isFormatSupported(AUDCLNT_SHAREMODE_SHARED, &mono16), AUDCLNT_E_UNSUPPORTED_FORMAT);
    EXPECT_EQ(client->initialize(AUDCLNT_SHAREMODE_SHARED, 0, 1'000'000, 0, &mono16), AUDCLNT_E_UNSUPPORTED_FORMAT);
    ASSERT_EQ(client->initialize(AUDCLNT_SHAREMODE_SHARED,
                                 AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY,
                                 1'000'000, 0, &mono16),
              S_OK);
    ASSERT_EQ(client->start(), S_OK);
    std::vector<std::int16_t> samples(480);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i * 131 - 30000);
    writeFrames(*client, samples.data(), 480, 2);
    engine_->step(1);
    const auto sink = sinkOf(renderId());
    ASSERT_EQ(sink.samples.size(), 960u);
    for (std::size_t i = 0; i < 480; ++i) {  // the mono stream reaches both channels, exactly
        ASSERT_EQ(sink.samples[2 * i], samples[i] / 32768.0f) << i;
        ASSERT_EQ(sink.samples[2 * i + 1], samples[i] / 32768.0f) << i;
    }

    // Another rate is resampled to the mix rate: 100 ms at 44.1 kHz fills 100 ms at 48 kHz.
    std::unique_ptr<AudioClient> other;
    ASSERT_EQ(AudioClient::activate(endpoint(secondRenderId()), other), S_OK);
    const auto slow = pcm16(2, 44100);
    EXPECT_EQ(other->initialize(AUDCLNT_SHAREMODE_SHARED, 0, 1'000'000, 0, &slow), AUDCLNT_E_UNSUPPORTED_FORMAT);
    ASSERT_EQ(other->initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM, 1'000'000, 0, &slow),
              S_OK);
    ASSERT_EQ(other->start(), S_OK);
    const std::vector<std::int16_t> constant(4410 * 2, 16384);
    writeFrames(*other, constant.data(), 4410, 4);
    std::uint32_t padding = 0;
    ASSERT_EQ(other->getCurrentPadding(padding), S_OK);
    EXPECT_NEAR(padding, 4410, 2);
    engine_->step(9);
    const auto resampled = sinkOf(secondRenderId());
    ASSERT_EQ(resampled.samples.size(), 9u * 960u);
    EXPECT_EQ(resampled.samples[100], 0.5f);
    EXPECT_EQ(resampled.samples.back(), 0.5f);
}

TEST_F(AudioClientTest, CaptureReadsTheSourceAndLoopbackHearsWhatIsPlayed) {
    const auto source = sine(480, 2, 440.0, 0.25f);
    ASSERT_TRUE(
        writeWaveFile(root() / "audio" / "sources" / (endpoint(captureId()).fileKey() + ".wav"), {2, 48000, source}));
    std::unique_ptr<AudioClient> capture, loopback, onCapture;
    ASSERT_EQ(AudioClient::activate(endpoint(captureId()), capture), S_OK);
    com::WAVEFORMATEXTENSIBLE mix{};
    capture->getMixFormat(mix);
    ASSERT_EQ(capture->initialize(AUDCLNT_SHAREMODE_SHARED, 0, 1'000'000, 0, &mix.Format), S_OK);
    ASSERT_EQ(AudioClient::activate(endpoint(renderId()), loopback), S_OK);
    ASSERT_EQ(loopback->initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, 1'000'000, 0, &mix.Format),
              S_OK);
    ASSERT_EQ(AudioClient::activate(endpoint(captureId()), onCapture), S_OK);
    EXPECT_EQ(onCapture->initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, 1'000'000, 0, &mix.Format),
              AUDCLNT_E_WRONG_ENDPOINT_TYPE);
    ASSERT_EQ(capture->start(), S_OK);
    ASSERT_EQ(loopback->start(), S_OK);
    AudioStreamEvent event;
    auto render = openRenderStream(renderId(), event);
    const auto played = sine(480, 2, 1000.0, 0.5f);
    writeFrames(*render, played.data(), 480, 8);
    engine_->step(2);  // the source loops

    for (auto* client : {capture.get(), loopback.get()}) {
        const auto& expected = client == capture.get() ? source : played;
        std::uint32_t packet = 0;
        ASSERT_EQ(client->getNextPacketSize(packet), S_OK);
        ASSERT_EQ(packet, 480u);
        std::uint8_t* data = nullptr;
        std::uint32_t frames = 0, flags = 0;
        ASSERT_EQ(client->getBuffer(&data, frames, flags), S_OK);
        ASSERT_EQ(frames, 480u);
        EXPECT_EQ(std::memcmp(data, expected.data(), expected.size() * sizeof(float)), 0);
        ASSERT_EQ(client->releaseCaptureBuffer(frames), S_OK);
    }
    std::uint32_t packet = 0;
    ASSERT_EQ(capture->getNextPacketSize(packet), S_OK);
    EXPECT_EQ(packet, 480u);  // the second period, the source from its start again
}

}  // namespace
