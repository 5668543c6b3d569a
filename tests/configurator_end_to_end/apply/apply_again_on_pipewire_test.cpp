// Apply again on a desktop with PipeWire and its session manager (WirePlumber), through the main
// program's backend and the installed configurator: once the object is loaded for an endpoint, an
// Apply there starts no new audio engine: System EQ's Apply after the user changed the equalizer,
// and Input Correction's Apply on a microphone whose object has processed, which leaves what the
// output plays as it was. An ordinary client (pw-play) plays into the default output throughout and
// the device's monitor is recorded: the equalizer is heard before, during and after, never the
// unprocessed sound. The microphone is a virtual source of another client, as a desktop's loopback
// microphone is, since the private daemon's own test source does not run.
#include "../configurator_machine.hpp"

#include "audio_backend/audio_backend.hpp"
#include "audio_backend/backend_factory.hpp"
#include "audio_backend/backend_write_policy.hpp"
#include "audio_backend/endpoint_readiness.hpp"
#include "audio_backend/system_eq_effects.hpp"
#include "platform/audio_client.hpp"
#include "platform/audio_pipewire.hpp"
#include "system_eq_presets/profile.hpp"
#include "private_pipewire.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace apply_again_cases {

using namespace platform;

constexpr const char* kMicrophone = "loopback-mic";
constexpr float kPlayed = 0.5f;     // the player's sine at 1 kHz
constexpr float kEqualized = 0.25f;  // through a 6 dB cut at 1 kHz
constexpr float kDeeper = 0.125f;    // through a 12 dB cut

// The peak of each 5 ms window (240 frames, both channels).
std::vector<float> levelsHeard(const std::vector<float>& samples) {
    constexpr std::size_t kWindow = 2 * 240;
    std::vector<float> peaks;
    for (std::size_t at = 0; at + kWindow <= samples.size(); at += kWindow)
        peaks.push_back(*std::max_element(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                          samples.begin() + static_cast<std::ptrdiff_t>(at + kWindow),
                                          [](float a, float b) { return std::abs(a) < std::abs(b); }));
    for (float& peak : peaks) peak = std::abs(peak);
    return peaks;
}

class ApplyAgainOnPipeWireTest : public zemb::test::ConfiguratorMachineTest {
protected:
    void SetUp() override {
        // The daemon and its session manager first, so that the audio service's engine finds them.
        pipewire_->start(true);
        if (IsSkipped() || HasFatalFailure()) return;
        ConfiguratorMachineTest::SetUp();
        if (HasFatalFailure()) return;
        savedPolicy_ = zemb::backendWritePolicy();
        zemb::setBackendWritePolicy({true, "the user's own storage"});
        installForTheProgram();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(pipewire_->createSource(kMicrophone, "Audio/Source/Virtual"));
        ASSERT_TRUE(PrivatePipeWire::retry([] {
            auto graph = readPipeWireGraph();
            return graph && graph->nodeNamed(kMicrophone);
        }));
        setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", std::string(kSystemToken));
        auto ids = registerPipeWireEndpoints();
        ASSERT_TRUE(ids) << ids.status().message;
        output_ = endpointOfNode(*ids, "zemb-test-null");
        input_ = endpointOfNode(*ids, kMicrophone);
        ASSERT_FALSE(output_.empty());
        ASSERT_FALSE(input_.empty());
        setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "user");  // the main program runs as the user
        backend_ = zemb::createAudioBackend();
        ASSERT_TRUE(backend_);
    }
    void TearDown() override {
        if (savedPolicy_) zemb::setBackendWritePolicy(*savedPolicy_);
        backend_.reset();
        ConfiguratorMachineTest::TearDown();
        pipewire_.reset();
    }

    static std::uint32_t enginePid() {
        auto status = queryServiceStatus("Audiosrv");
        return status && status->currentState == SERVICE_RUNNING ? status->processId : 0;
    }
    std::string engineLog() const {
        auto text = readFile(sandbox_->root() / "audio" / "engine.log");
        return text ? *text : std::string();
    }

    // The equalizer of the output: one peaking band at 1 kHz.
    bool publishOutputBand(float gainDb) {
        zemb::Profile profile;
        profile.name = "Apply again";
        zemb::Preset preset;
        preset.name = "1 kHz";
        preset.bands = {{zemb::EQFilterType::Peaking, 1000.0f, gainDb, 1.41f, true}};
        return backend_->publishOutputRuntime(output_, profile, &preset, false, zemb::SystemEqEffects{});
    }

    // The Input Correction page's meter on the microphone (a stream of the engine), until it has
    // taken its first packet and the object's report shows it processed: the microphone counts as
    // already configured only then.
    void meterTheMicrophone() {
        std::unique_ptr<AudioClient> meter;
        ASSERT_EQ(AudioClient::activate(AudioEndpoint::find(input_).value(), meter), S_OK);
        com::WAVEFORMATEXTENSIBLE mix{};
        meter->getMixFormat(mix);
        AudioStreamEvent event;
        ASSERT_EQ(meter->initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 1'000'000, 0,
                                    &mix.Format),
                  S_OK);
        ASSERT_EQ(meter->setEventHandle(&event), S_OK);
        ASSERT_EQ(meter->start(), S_OK);
        std::uint32_t frames = 0;
        for (int wait = 0; wait < 60 && frames == 0; ++wait) {
            event.wait(1000);
            meter->getNextPacketSize(frames);
        }
        ASSERT_GT(frames, 0u) << "the meter took nothing\n" << engineLog();
        EXPECT_TRUE(PrivatePipeWire::retry(
            [&] { return zemb::inspectEndpoint(input_, zemb::EndpointDirection::Capture).processCalls > 0; }))
            << engineLog();
        meter->stop();
    }

    // Waits (a minute at most) until the last half second the recorder took sounds at `level`.
    bool heardAt(float level) const {
        return PrivatePipeWire::retry(
            [&] {
                std::vector<float> last;
                if (pipewire_->recordedSoFar(&last, 24000) < 24000) return false;
                float peak = 0.0f;
                for (const float sample : last) peak = std::max(peak, std::abs(sample));
                return std::abs(peak - level) < 0.01f;
            },
            std::chrono::seconds(60));
    }

    std::unique_ptr<PrivatePipeWire> pipewire_ = std::make_unique<PrivatePipeWire>();
    std::string output_, input_;
    std::optional<zemb::BackendWritePolicy> savedPolicy_;
    std::unique_ptr<zemb::AudioBackend> backend_;
};

// The first Apply of each page restarts the engine (the object was not loaded yet), before the
// player starts; the microphone's meter runs for a moment. Then, while the player plays through
// the equalizer, Input Correction's Apply, and System EQ's Apply after the user deepened the cut:
// both find the object loaded, the backend answers at once and the same engine plays on, and the
// recording goes from the first cut to the deeper one without a window of the unprocessed sound or
// a gap.
TEST_F(ApplyAgainOnPipeWireTest, AnApplyWhereTheObjectIsLoadedKeepsTheEngineAndTheEqualizerHeard) {
    if (IsSkipped() || HasFatalFailure()) return;
    auto status = backend_->autoConfigureOutput(output_);
    ASSERT_TRUE(zemb::autoConfigSucceeded(status)) << status.summary << " " << status.message << "\n" << engineLog();
    status = backend_->autoConfigureEndpoint(input_, zemb::EndpointDirection::Capture, {});
    ASSERT_TRUE(zemb::autoConfigSucceeded(status)) << status.summary << " " << status.message << "\n" << engineLog();
    meterTheMicrophone();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(publishOutputBand(-6.0f));
    pipewire_->playUntilEnded("zemb-test-null", kPlayed);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(heardAt(kEqualized)) << engineLog();
    const auto engine = enginePid();
    ASSERT_NE(engine, 0u);

    status = backend_->autoConfigureEndpoint(input_, zemb::EndpointDirection::Capture, {});
    EXPECT_EQ(status.outcome, zemb::EndpointAutoConfigOutcome::AlreadyActive) << status.summary << " " << status.message;
    EXPECT_EQ(enginePid(), engine) << "Input Correction's Apply started a new engine\n" << engineLog();

    ASSERT_TRUE(publishOutputBand(-12.0f));
    status = backend_->autoConfigureOutput(output_);
    EXPECT_EQ(status.outcome, zemb::EndpointAutoConfigOutcome::AlreadyActive) << status.summary << " " << status.message;
    EXPECT_EQ(enginePid(), engine) << "System EQ's Apply started a new engine\n" << engineLog();
    ASSERT_TRUE(heardAt(kDeeper)) << engineLog();
    // What was judged ends here: the player is ended next, and its sine, cut off mid-period, rings
    // through the cut for a window or two (a click of the player's own ending, up to 0.3).
    const std::size_t heardFrames = pipewire_->recordedSoFar();

    std::vector<float> samples;
    pipewire_->recorded(samples);
    if (HasFatalFailure()) return;
    // Every 5 ms window from the first one through the first cut to the last one through the deeper
    // cut: one of the two cuts or the transition between them; never the sound as played, never
    // silence.
    auto windows = levelsHeard(samples);
    windows.resize(std::min(windows.size(), heardFrames / 240));
    const auto first = std::find_if(windows.begin(), windows.end(),
                                    [](float peak) { return std::abs(peak - kEqualized) < 0.01f; });
    const auto last = std::find_if(windows.rbegin(), windows.rend(),
                                   [](float peak) { return std::abs(peak - kDeeper) < 0.01f; })
                          .base();
    ASSERT_LT(first, last);
    std::size_t straight = 0, silent = 0;
    std::string odd;  // where the odd windows fall (ms into the recording) and their peaks
    for (auto at = first; at < last; ++at) {
        const bool loud = *at > kEqualized + 0.01f, quiet = *at < kDeeper - 0.01f;
        straight += loud;
        silent += quiet;
        if ((loud || quiet) && odd.size() < 400)
            odd += std::to_string((at - windows.begin()) * 5) + " ms: " + std::to_string(*at) + "; ";
    }
    const std::string where = "from " + std::to_string((first - windows.begin()) * 5) + " ms to " +
                              std::to_string((last - windows.begin()) * 5) + " ms; " + odd;
    EXPECT_EQ(straight, 0u) << "windows of 5 ms louder than the equalized sound, " << where << "\n" << engineLog();
    EXPECT_EQ(silent, 0u) << "windows of 5 ms quieter than the deeper cut, " << where << "\n" << engineLog();
}

}  // namespace apply_again_cases
