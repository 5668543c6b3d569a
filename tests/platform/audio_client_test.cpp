/*
 * Drives render, capture and loopback clients against an engine that moves only when a test calls
 * step, so how much audio has passed is exact. One step is one period: 480 frames of stereo float
 * at 48 kHz, or 10 ms. Render data goes from writeFrames through the engine to the endpoint's
 * sink, while capture data comes from a wave file or from what a render endpoint plays. Streams
 * are therefore started, and render data written, before the step that is meant to carry them.
 */
#include "platform/audio_client.hpp"

#include "audio_sandbox.hpp"

namespace {

using namespace platform;

class AudioClientTest : public AudioSandboxTest {
protected:
    // The base set-up runs first, so the engine starts inside a finished sandbox.
    void SetUp() override {
        AudioSandboxTest::SetUp();
        startEngine();
    }
    // The derived fields must agree with each other: stereo at 44100 Hz gives 4-byte frames and
    // 176400 bytes per second.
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

// Disabling an endpoint ends its streams for good: the client object stays usable, but its calls
// report the loss.
TEST_F(AudioClientTest, DisablingTheEndpointDuringAStreamInvalidatesIt) {
    AudioStreamEvent event;
    auto client = openRenderStream(renderId(), event);
    ASSERT_TRUE(client);
    std::uint32_t padding = 0;
    ASSERT_EQ(client->getCurrentPadding(padding), S_OK);

    ASSERT_TRUE(setAudioEndpointState(renderId(), DEVICE_STATE_DISABLED));
    // Asserted before the checks below, which would otherwise race with the engine ending the
    // stream.
    ASSERT_TRUE(event.wait(20'000));  // the engine signals the stream when it ends it
    EXPECT_EQ(client->getCurrentPadding(padding), AUDCLNT_E_DEVICE_INVALIDATED);
    std::uint8_t* data = nullptr;
    EXPECT_EQ(client->getBuffer(480, &data), AUDCLNT_E_DEVICE_INVALIDATED);
    EXPECT_EQ(client->start(), AUDCLNT_E_DEVICE_INVALIDATED);

    // A new client is turned away with the same error, so the state belongs to the endpoint and
    // not just to the old stream.
    std::unique_ptr<AudioClient> again;
    EXPECT_EQ(AudioClient::activate(endpoint(renderId()), again), AUDCLNT_E_DEVICE_INVALIDATED);
    // With the engine gone the same call changes its answer: the missing service takes precedence
    // over the invalidated device.
    engine_.reset();
    EXPECT_EQ(client->getCurrentPadding(padding), AUDCLNT_E_SERVICE_NOT_RUNNING);
}

TEST_F(AudioClientTest, UnsupportedFormatFailsThenAutoconvertCarriesIt) {
    std::unique_ptr<AudioClient> client;
    ASSERT_EQ(AudioClient::activate(endpoint(renderId()), client), S_OK);
    const auto mono16 = pcm16(1, 48000);
    EXPECT_EQ(client->isFormatSupported(AUDCLNT_SHAREMODE_SHARED, &mono16), AUDCLNT_E_UNSUPPORTED_FORMAT);
    EXPECT_EQ(client->initialize(AUDCLNT_SHAREMODE_SHARED, 0, 1'000'000, 0, &mono16), AUDCLNT_E_UNSUPPORTED_FORMAT);
    // The same client is used again, so a refused initialize must leave it uninitialized and ready
    // for another try. The duration is in units of 100 ns, so 1'000'000 is 100 ms.
    ASSERT_EQ(client->initialize(AUDCLNT_SHAREMODE_SHARED,
                                 AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY,
                                 1'000'000, 0, &mono16),
              S_OK);
    ASSERT_EQ(client->start(), S_OK);
    std::vector<std::int16_t> samples(480);
    // A ramp from -30000 to 479 * 131 - 30000 = 32749, which stays inside 16 bits. No value
    // repeats, so a lost or shifted frame would show.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i * 131 - 30000);
    // The last argument is the size of a frame in bytes: 2 for 16-bit mono, 4 for 16-bit stereo, 8
    // for stereo float.
    writeFrames(*client, samples.data(), 480, 2);
    engine_->step(1);
    const auto sink = sinkOf(renderId());
    ASSERT_EQ(sink.samples.size(), 960u);
    for (std::size_t i = 0; i < 480; ++i) {  // the mono stream reaches both channels, exactly
        // Exact comparison works because a 16-bit integer divided by a power of two has an exact
        // float value.
        ASSERT_EQ(sink.samples[2 * i], samples[i] / 32768.0f) << i;
        ASSERT_EQ(sink.samples[2 * i + 1], samples[i] / 32768.0f) << i;
    }

    // Another rate is resampled to the mix rate: 100 ms at 44.1 kHz fills 100 ms at 48 kHz.
    std::unique_ptr<AudioClient> other;
    // The other render endpoint is used, so its sink holds this stream alone.
    ASSERT_EQ(AudioClient::activate(endpoint(secondRenderId()), other), S_OK);
    const auto slow = pcm16(2, 44100);
    EXPECT_EQ(other->initialize(AUDCLNT_SHAREMODE_SHARED, 0, 1'000'000, 0, &slow), AUDCLNT_E_UNSUPPORTED_FORMAT);
    ASSERT_EQ(other->initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM, 1'000'000, 0, &slow),
              S_OK);
    ASSERT_EQ(other->start(), S_OK);
    // A constant signal stays constant under interpolation, so 16384 / 32768 = 0.5 can be compared
    // exactly after resampling.
    const std::vector<std::int16_t> constant(4410 * 2, 16384);
    writeFrames(*other, constant.data(), 4410, 4);
    std::uint32_t padding = 0;
    ASSERT_EQ(other->getCurrentPadding(padding), S_OK);
    // Padding is counted in the client's own frames, hence about 4410 and not the 4800 frames they
    // become at the mix rate.
    EXPECT_NEAR(padding, 4410, 2);
    // Nine periods take 4320 of those 4800 frames, so the stream does not run dry and the last
    // sample is still 0.5.
    engine_->step(9);
    const auto resampled = sinkOf(secondRenderId());
    ASSERT_EQ(resampled.samples.size(), 9u * 960u);
    EXPECT_EQ(resampled.samples[100], 0.5f);
    EXPECT_EQ(resampled.samples.back(), 0.5f);
}

TEST_F(AudioClientTest, CaptureReadsTheSourceAndLoopbackHearsWhatIsPlayed) {
    // Exactly one period long, so each step delivers the whole file once and packets can be
    // compared byte for byte.
    const auto source = sine(480, 2, 440.0, 0.25f);
    ASSERT_TRUE(
        writeWaveFile(root() / "audio" / "sources" / (endpoint(captureId()).fileKey() + ".wav"), {2, 48000, source}));
    std::unique_ptr<AudioClient> capture, loopback, onCapture;
    ASSERT_EQ(AudioClient::activate(endpoint(captureId()), capture), S_OK);
    com::WAVEFORMATEXTENSIBLE mix{};
    // Using the mix format itself avoids conversion, which the memcmp below relies on.
    capture->getMixFormat(mix);
    ASSERT_EQ(capture->initialize(AUDCLNT_SHAREMODE_SHARED, 0, 1'000'000, 0, &mix.Format), S_OK);
    ASSERT_EQ(AudioClient::activate(endpoint(renderId()), loopback), S_OK);
    ASSERT_EQ(loopback->initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, 1'000'000, 0, &mix.Format),
              S_OK);
    ASSERT_EQ(AudioClient::activate(endpoint(captureId()), onCapture), S_OK);
    // Loopback takes what a render endpoint plays, so it is refused on a capture endpoint even
    // with a valid format.
    EXPECT_EQ(onCapture->initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, 1'000'000, 0, &mix.Format),
              AUDCLNT_E_WRONG_ENDPOINT_TYPE);
    ASSERT_EQ(capture->start(), S_OK);
    ASSERT_EQ(loopback->start(), S_OK);
    AudioStreamEvent event;
    auto render = openRenderStream(renderId(), event);
    const auto played = sine(480, 2, 1000.0, 0.5f);
    writeFrames(*render, played.data(), 480, 8);
    engine_->step(2);  // the source loops

    // Both streams must deliver their first period as one unaltered packet: the file for capture,
    // the rendered tone for loopback.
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
        // Releasing the packet moves the stream on; the size asked for after the loop is then that
        // of the second one.
        ASSERT_EQ(client->releaseCaptureBuffer(frames), S_OK);
    }
    std::uint32_t packet = 0;
    ASSERT_EQ(capture->getNextPacketSize(packet), S_OK);
    EXPECT_EQ(packet, 480u);  // the second period, the source from its start again
}

// Capture and loopback streams in other formats: each takes a 1 kHz tone (the source file, or
// what a render stream plays) converted to its rate, channel count and sample type.
TEST_F(AudioClientTest, CaptureAndLoopbackStreamsConvertToTheClientsFormat) {
    struct Case {
        bool loopback;
        std::uint16_t channels;
        std::uint32_t rate;
        std::uint16_t bits;
        bool isFloat;
    };
    const Case cases[] = {
        {false, 1, 44100, 16, false}, {false, 2, 96000, 32, true}, {false, 2, 48000, 24, false},
        {true, 2, 44100, 32, false},  {true, 1, 32000, 32, true},
    };
    const auto tone = sine(480, 2, 1000.0, 0.5f);  // ten whole cycles: it loops seamlessly
    ASSERT_TRUE(
        writeWaveFile(root() / "audio" / "sources" / (endpoint(captureId()).fileKey() + ".wav"), {2, 48000, tone}));
    std::vector<std::unique_ptr<AudioClient>> clients;
    for (const auto& c : cases) {
        std::unique_ptr<AudioClient> client;
        ASSERT_EQ(AudioClient::activate(endpoint(c.loopback ? renderId() : captureId()), client), S_OK);
        // Bytes per frame: 24-bit stereo gives 2 * 24 / 8 = 6.
        const auto block = static_cast<std::uint16_t>(c.channels * c.bits / 8);
        const com::WAVEFORMATEX format{c.isFloat ? com::WAVE_FORMAT_IEEE_FLOAT : com::WAVE_FORMAT_PCM,
                                       c.channels,
                                       c.rate,
                                       c.rate * block,
                                       block,
                                       c.bits,
                                       0};
        const std::uint32_t loopback = c.loopback ? AUDCLNT_STREAMFLAGS_LOOPBACK : 0;
        // Without the conversion flag each case is refused, even the one that differs from the mix
        // format only in its sample type.
        EXPECT_EQ(client->initialize(AUDCLNT_SHAREMODE_SHARED, loopback, 1'000'000, 0, &format),
                  AUDCLNT_E_UNSUPPORTED_FORMAT);
        ASSERT_EQ(client->initialize(AUDCLNT_SHAREMODE_SHARED, loopback | AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM, 1'000'000,
                                     0, &format),
                  S_OK);
        ASSERT_EQ(client->start(), S_OK);
        clients.push_back(std::move(client));
    }
    AudioStreamEvent event;
    // Opened after the listening clients have started and before the engine steps, so loopback
    // hears the tone from its first frame.
    auto render = openRenderStream(renderId(), event);
    std::vector<float> played;
    for (int i = 0; i < 8; ++i) played.insert(played.end(), tone.begin(), tone.end());
    writeFrames(*render, played.data(), 8 * 480, 8);
    engine_->step(8);

    for (std::size_t i = 0; i < clients.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(testing::Message() << (c.loopback ? "loopback " : "capture ") << c.channels << " ch " << c.rate
                                        << " Hz " << c.bits << (c.isFloat ? " float" : " bit"));
        const std::size_t bytes = c.bits / 8;
        // Interpolating waits for the next mix frame: the first packet may be that much shorter.
        const double lag = 1.0 + c.rate / 48000;
        std::vector<float> received;
        for (;;) {
            std::uint8_t* data = nullptr;
            std::uint32_t frames = 0, flags = 0;
            const HRESULT hr = clients[i]->getBuffer(&data, frames, flags);
            // This second code is the one other result accepted; it ends the loop, and anything
            // else fails the test.
            ASSERT_TRUE(hr == S_OK || hr == static_cast<HRESULT>(0x08890001)) << std::hex << hr;
            if (hr != S_OK) break;
            // A packet covers 10 ms, so 441 frames at 44100 Hz and 960 at 96000 Hz. The rate is
            // divided as an integer in lag, which makes it 1 and 3 frames for these two.
            EXPECT_NEAR(frames, c.rate / 100, lag);
            for (std::size_t s = 0; s < std::size_t{frames} * c.channels; ++s) {
                const std::uint8_t* at = data + s * bytes;
                std::uint32_t value = 0;
                float sample;
                if (c.isFloat) {
                    std::memcpy(&sample, at, 4);
                } else {  // little-endian integer in the top bits of an int32
                    // Shifts the sample up so that its sign bit lands in bit 31: the three bytes
                    // of a 24-bit sample move by 8, 16 and 24 bits, the two of a 16-bit one by 16
                    // and 24. Dividing by 2^31 then fits every width: 16-bit 0x4000 becomes 0.5.
                    for (std::size_t k = 0; k < bytes; ++k) value |= std::uint32_t{at[k]} << (8 * (4 - bytes + k));
                    sample = static_cast<float>(static_cast<std::int32_t>(value) / 2147483648.0);
                }
                received.push_back(sample);
            }
            ASSERT_EQ(clients[i]->releaseCaptureBuffer(frames), S_OK);
        }
        // The tolerance is the same for eight packets as for one, so the shortfall may occur once
        // but must not add up.
        EXPECT_NEAR(received.size() / c.channels, 8.0 * c.rate / 100, lag);
        for (std::size_t f = 0; f < received.size() / c.channels; ++f)
            for (std::uint16_t ch = 0; ch < c.channels; ++ch) {
                // The second channel runs one radian ahead of the first, so swapped channels would
                // be noticed.
                auto at = [&](int mixChannel) { return 0.5 * std::sin(2.0 * M_PI * 1000.0 * f / c.rate + mixChannel); };
                // Mono is the mean of both channels: at frame 0 that is (0 + 0.421) / 2, about
                // 0.210.
                const double expected = c.channels == 1 ? (at(0) + at(1)) / 2 : at(ch);
                // The tolerance leaves room for interpolation between mix frames; rounding to 16
                // bits adds only about 0.00003.
                ASSERT_NEAR(received[f * c.channels + ch], expected, 2e-3) << f;
            }
    }
}

}  // namespace
