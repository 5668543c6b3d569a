// A convolution named by a publication is prepared by the backend, loaded by the processing
// object the engine runs, and heard in the sink.
//
// Disabled for now: the object acknowledges loading the response file (the load state reads
// "loaded"), but its processing chain does not yet run a response loaded from a file, so the
// sink still holds the unprocessed signal. Enable it when the object's chain does.
#include "../../apo/apo_sandbox.hpp"
#include "audio_backend/runtime_publication.hpp"
#include "audio_backend/windows_apo_backend.hpp"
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

TEST_F(AudibleConvolutionTest, DISABLED_APublishedResponseIsHeardInTheSink) {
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
    EXPECT_NEAR(rms(heard, played.size() / 2) / rms(played, played.size() / 2), 0.5, 0.01);
}

}  // namespace
