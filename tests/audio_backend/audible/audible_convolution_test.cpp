// A convolution named by a publication is prepared by the backend, loaded by the processing
// object the engine runs, and heard in the sink.
#include "../../apo/apo_sandbox.hpp"
#include "audio_backend/runtime_publication.hpp"
#include "audio_backend/windows_apo_backend.hpp"
#include "dsp/impulse_response.hpp"
#include "soundboard/audio_file_loading.hpp"

#include <chrono>
#include <cmath>
#include <thread>

namespace {

using namespace platform;

class AudibleConvolutionTest : public ApoSandboxTest {};

double rms(const std::vector<float>& samples, std::size_t from) {
    double sum = 0.0;
    for (std::size_t i = from; i < samples.size(); ++i) sum += double{samples[i]} * samples[i];
    return std::sqrt(sum / static_cast<double>(samples.size() - from));
}

// The gain of one channel of an interleaved response at `hz`.
double gainAt(const zemb::ImpulseResponse& response, double hz) {
    double re = 0.0, im = 0.0;
    for (std::uint32_t n = 0; n < response.frameCount; ++n) {
        const double h = response.samples[std::size_t{n} * response.channelCount];
        re += h * std::cos(2.0 * M_PI * hz * n / response.sampleRate);
        im -= h * std::sin(2.0 * M_PI * hz * n / response.sampleRate);
    }
    return std::hypot(re, im);
}

TEST_F(AudibleConvolutionTest, APublishedResponseIsHeardInTheSink) {
    createRuntimeFile(renderId());
    // A response that halves the signal: one tap of 0.5 on each channel, at 44.1 kHz.
    audio_decode::LoadedAudio half;
    half.sampleRate = 44100;
    half.channels = 2;
    half.frames = 64;
    half.samples.assign(128, 0.0f);
    half.samples[0] = half.samples[1] = 0.5f;
    const auto source = root() / "half.wav";
    ASSERT_TRUE(audio_decode::writeWavFloat(source, half));
    zemb::RuntimePublication publication;
    publication.enabled = true;
    publication.hasProfile = true;
    publication.hasEffects = true;
    publication.convolution.enabled = true;
    publication.convolution.sourcePath = source.string();
    publication.convolution.normalize = false;
    zemb::WindowsAPOBackend backend;
    backend.setRuntimeTransition(false, 0.0f);
    ASSERT_TRUE(backend.publishNativeRuntime(renderId(), publication, zemb::EndpointDirection::Render));

    placeSlot(renderId(), 7, REG_SZ, {kEndpointEffectText});
    startEngine();
    AudioStreamEvent event;
    auto client = openRenderStream(renderId(), event);
    ASSERT_TRUE(client);
    // The object loads the response on its worker; the periods run until it says so.
    for (int period = 0; period < 500 && backend.queryConvolutionLoadState(renderId()).state != 2; ++period) {
        engine_->step(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(backend.queryConvolutionLoadState(renderId()).state, 2u);
    const auto played = sine(4800, 2, 997.0, 0.5f);
    writeFrames(*client, played.data(), 4800, 8);
    engine_->step(10);
    const auto sink = sinkOf(renderId());
    ASSERT_GE(sink.samples.size(), played.size());
    const std::vector<float> heard(sink.samples.end() - static_cast<std::ptrdiff_t>(played.size()), sink.samples.end());
    // The backend converts the response to the stream's rate (taps interpolated, not rescaled), so
    // the tone comes out at the converted response's gain: a little above one half at 48 kHz.
    zemb::ImpulseResponse response;
    response.sampleRate = half.sampleRate;
    response.channelCount = half.channels;
    response.frameCount = half.frames;
    response.samples = half.samples;
    const auto converted = zemb::resampleImpulseResponse(response, sink.sampleRate, false, false);
    ASSERT_EQ(converted.status, zemb::ImpulseResponseStatus::Ok);
    EXPECT_NEAR(rms(heard, played.size() / 2) / rms(played, played.size() / 2), gainAt(converted.response, 997.0),
                0.01);
}

}  // namespace
