// Apply as the user meets it: the main program's backend (the call its windowless auto-configure
// mode makes) starts the installed configurator through the elevation stand-in; the configurator
// stages, registers, attaches, restarts the audio service and proves the load; the backend reads
// the result, sees the endpoint active and publishes the user's equalizer, which the engine
// process plays into its file sink.
#include "../configurator_machine.hpp"

#include "audio_backend/audio_backend.hpp"
#include "audio_backend/backend_factory.hpp"
#include "audio_backend/backend_write_policy.hpp"
#include "audio_backend/component_identity.hpp"
#include "audio_backend/configurator_runner.hpp"
#include "audio_backend/system_eq_effects.hpp"
#include "platform/audio_client.hpp"
#include "platform/audio_endpoints.hpp"
#include "platform/audio_files.hpp"
#include "system_eq_presets/profile.hpp"
#include "tallomir/windows/machine_data_folder.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using namespace platform;

bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // another process's clock
    }
    return true;
}

class ApplyThroughBackendTest : public zemb::test::ConfiguratorMachineTest {
protected:
    void SetUp() override {
        ConfiguratorMachineTest::SetUp();
        savedPolicy_ = zemb::backendWritePolicy();
        zemb::setBackendWritePolicy({true, "the user's own storage"});
        installForTheProgram();
        if (HasFatalFailure()) return;
        setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "user");  // the main program runs as the user
    }
    void TearDown() override {
        zemb::setBackendWritePolicy(savedPolicy_);
        ConfiguratorMachineTest::TearDown();
    }

    SinkContents readSink(const std::string& id) const {
        const auto endpoint = AudioEndpoint::find(id);
        if (!endpoint) return {};
        auto sink = readSinkRingFile(sandbox_->root() / "audio" / "sinks" / (endpoint->fileKey() + ".f32"));
        return sink ? *sink : SinkContents{};
    }

    // A started render stream in the mix format, from this process into the engine process.
    std::unique_ptr<AudioClient> openRenderStream(const std::string& id, AudioStreamEvent& event) {
        std::unique_ptr<AudioClient> client;
        const auto endpoint = AudioEndpoint::find(id);
        if (!endpoint || AudioClient::activate(*endpoint, client) != S_OK || !client) return nullptr;
        com::WAVEFORMATEXTENSIBLE mix{};
        client->getMixFormat(mix);
        if (client->initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 1'000'000, 0, &mix.Format) !=
                S_OK ||
            client->setEventHandle(&event) != S_OK || client->start() != S_OK)
            return nullptr;
        return client;
    }

    // 100 ms of a 1 kHz sine at -12 dBFS through the engine; the peak its sink received.
    float playAndMeasurePeak() {
        AudioStreamEvent event;
        auto client = openRenderStream(renderId(), event);
        if (!client) return -1.0f;
        const std::uint64_t before = readSink(renderId()).framesWritten;
        std::vector<float> played(4800 * 2);
        for (std::size_t i = 0; i < 4800; ++i)
            played[2 * i] = played[2 * i + 1] = 0.25f * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * i / 48000.0));
        std::uint8_t* buffer = nullptr;
        if (client->getBuffer(4800, &buffer) != S_OK) return -1.0f;
        std::memcpy(buffer, played.data(), played.size() * sizeof(float));
        if (client->releaseBuffer(4800, 0) != S_OK) return -1.0f;
        EXPECT_TRUE(eventually([&] { return readSink(renderId()).framesWritten >= before + 9600; }));
        const auto sink = readSink(renderId());
        const std::size_t recent =
            std::min<std::size_t>(sink.samples.size(), static_cast<std::size_t>(sink.framesWritten - before) * 2);
        float peak = 0.0f;
        for (std::size_t i = sink.samples.size() - recent; i < sink.samples.size(); ++i)
            peak = std::max(peak, std::fabs(sink.samples[i]));
        return peak;
    }

    // What the output's runtime file holds of the equalizer now: its switch, its band count and its
    // sections (words 3 and 5, bytes 10720..13279). The file's own header is not included here: it
    // shares names with the settings this file publishes through.
    std::string equalizerInRuntimeFile() const {
        const auto text = readFile(tallomir::windows::runtimeControlFilePath(renderId()));
        if (!text || text->size() < 13280) return {};
        return text->substr(12, 4) + text->substr(20, 4) + text->substr(10720, 13280 - 10720);
    }

    // The user's equalizer for the output: one band at 1 kHz.
    static bool publishRise(zemb::AudioBackend& backend, const std::string& id) {
        zemb::Profile profile;
        profile.name = "Apply";
        zemb::Preset preset;
        preset.name = "Rise at 1 kHz";
        preset.bands = {{zemb::EQFilterType::Peaking, 1000.0f, 6.0f, 1.41f, true}};
        return backend.publishOutputRuntime(id, profile, &preset, false, zemb::SystemEqEffects{});
    }

    zemb::BackendWritePolicy savedPolicy_;
};

TEST_F(ApplyThroughBackendTest, TheUsersEqualizerIsHeardAfterApply) {
    const auto backend = zemb::createAudioBackend();
    ASSERT_TRUE(backend);
    const auto started = std::chrono::steady_clock::now();
    const auto status = backend->autoConfigureOutput(renderId());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    RecordProperty("applySeconds", std::to_string(took.count()));  // a figure, not a limit: tests are not timed
    ASSERT_TRUE(zemb::autoConfigSucceeded(status)) << status.summary << " " << status.message << "\n" << status.response;
    EXPECT_FALSE(status.committedCandidateId.empty());
    ASSERT_TRUE(backend->isOutputActive(renderId()));

    ASSERT_TRUE(publishRise(*backend, renderId()));
    EXPECT_NEAR(20.0 * std::log10(playAndMeasurePeak() / 0.25f), 6.0, 0.3);  // the band's rise, heard
}

// The installed configurator started again, as the backend starts it, on an output whose object
// already plays the user's equalizer: the object has taken up the program's block and acknowledged
// its pitch command in the runtime file, the proof holds the output neutral in a fresh engine, and
// afterwards the user's block is back in the file and heard.
TEST_F(ApplyThroughBackendTest, AConfiguratorRunWhereTheObjectIsLoadedPutsTheUsersEqualizerBack) {
    const auto backend = zemb::createAudioBackend();
    ASSERT_TRUE(backend);
    auto status = backend->autoConfigureOutput(renderId());
    ASSERT_TRUE(zemb::autoConfigSucceeded(status)) << status.summary << " " << status.message << "\n" << status.response;
    ASSERT_TRUE(publishRise(*backend, renderId()));
    EXPECT_NEAR(20.0 * std::log10(playAndMeasurePeak() / 0.25f), 6.0, 0.3);
    const std::string user = equalizerInRuntimeFile();
    ASSERT_FALSE(user.empty());
    ASSERT_EQ(user.substr(0, 8), std::string("\x01\0\0\0\x01\0\0\0", 8));  // on, one band
    ASSERT_TRUE(eventually([&] {
        const auto pitch = backend->queryLivePitchStatus(renderId());
        return pitch.generation != 0 && pitch.preparedGeneration == pitch.generation;
    })) << "the loaded object never acknowledged the program's pitch command";

    const auto run = zemb::runElevatedAutoConfigurator(
        tallomir::windows::machineDataDirectory() / tallomir::windows::kBinFolder / "TallomirEndpointConfigurator.exe",
        renderId(), zemb::EndpointDirection::Render, {});
    ASSERT_TRUE(run.launched);
    ASSERT_EQ(run.exitCode, 0) << run.resultText;

    EXPECT_TRUE(equalizerInRuntimeFile() == user) << "the output's runtime file does not hold the user's equalizer";
    EXPECT_NEAR(20.0 * std::log10(playAndMeasurePeak() / 0.25f), 6.0, 0.3);
}

// One build names one version: the object the engine loaded reports it, the configurator says it
// bundled it, the library's note carries it, and the program checks all of them against it, so the
// output reads as this build's object after Apply.
TEST_F(ApplyThroughBackendTest, TheObjectTheConfiguratorAndTheProgramNameOneVersion) {
    const auto backend = zemb::createAudioBackend();
    ASSERT_TRUE(backend);
    const auto status = backend->autoConfigureOutput(renderId());
    ASSERT_TRUE(zemb::autoConfigSucceeded(status)) << status.summary << " " << status.message << "\n" << status.response;

    const std::string version = zemb::componentVersionText();
    EXPECT_EQ(status.componentRegistration.bundledComponentVersion, version);
    EXPECT_EQ(zemb::readComponentVersion(installedLibrary()), version);
    const zemb::EndpointDiagnosis diagnosis = backend->diagnoseEndpoint(renderId());
    EXPECT_EQ(diagnosis.buildVersion, version);
    EXPECT_EQ(diagnosis.loadedVersion, version);
    EXPECT_EQ(diagnosis.summary, "APO " + version) << diagnosis.details;
}

}  // namespace
