// The Input Correction page of the real program under the X display, on a sandbox machine whose
// audio service runs audiodg.exe with the configurator and processing object installed. The
// sandbox's first microphone plays a recorded loop of speech with a bass boost and mains hum. The
// user's preset binds a chain to that microphone (a low shelf taking the boost out, hum removal,
// a gate); APPLY is pressed and the elevation stand-in accepts. What the engine's capture side
// then delivers, read by a capture stream of this process, has the hum gone and the boost taken
// out as the published filters do it offline; the level meter follows the signal; a restart
// finds the preset, its chain and its microphone again and publishes them once more.
#include "microphone_signal.hpp"
#include "offline_block_run.hpp"
#include "platform/audio_client.hpp"
#include "platform/audio_endpoints.hpp"
#include "platform/audio_files.hpp"
#include "platform/audio_stream_channel.hpp"
#include "platform/desktop_windows.hpp"
#include "platform/folders.hpp"
#include "platform/sandbox.hpp"
#include "platform/security.hpp"
#include "platform/services.hpp"
#include "logging/logged_status.hpp"
#include "program_under_display.hpp"
#include "tallomir/windows/machine_data_folder.hpp"
#include "ui/ui_image.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

namespace input_correction_program_test_cases {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zemb::test::PublishedBlock;

constexpr auto kStartLimit = 90s;  // the sanitizer build starts slowly on a loaded machine
constexpr const char* kTrustedSddl = "O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;GRGX;;;BU)";
constexpr const char* kPresetId = "ic-desk-microphone";

// Waits on another process's progress, which no event here announces.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit) {
    for (const auto until = Clock::now() + limit; !done();) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The user's preset: the microphone's boost shelved back down, 50 Hz hum removal, a gate.
json deskPreset(const std::string& microphoneId, const std::string& microphoneName) {
    return {{"id", kPresetId},
            {"name", "Desk microphone"},
            {"preampDb", 0.0},
            {"postAmpDb", 0.0},
            {"eqEnabled", true},
            {"fxEnabled", true},
            {"bands",
             json::array({{{"type", 1},
                           {"freq", zemb::test::kBoostHz},
                           {"gain", -zemb::test::kBoostDb},
                           {"q", zemb::test::kBoostQ},
                           {"enabled", true}}})},
            {"compressor", {{"enabled", false}}},
            {"gate",
             {{"enabled", true},
              {"thresholdDb", -42.0},
              {"rangeDb", -60.0},
              {"attackMs", 3.0},
              {"holdMs", 35.0},
              {"releaseMs", 140.0},
              {"hysteresisDb", 4.0}}},
            {"humRemoval", {{"enabled", true}, {"mainsHz", 50.0}}},
            {"stageOrder", json::array({0, 3})},
            {"deviceId", microphoneId},
            {"deviceName", microphoneName},
            {"noDevice", false},
            {"indicatorColorA", 0x3C5AA0FFu},
            {"indicatorColorB", 0x243660FFu}};
}

class InputCorrectionProgram : public zemb::test::ProgramUnderDisplay {
protected:
    InputCorrectionProgram() : ProgramUnderDisplay("zemb-input-correction") {}

    void SetUp() override {
        ProgramUnderDisplay::SetUp();
        if (IsSkipped()) return;
        savedProgramData_ = platform::environmentVariable("ProgramData");
        savedToken_ = platform::environmentVariable("ZEMB_PLATFORM_TOKEN");
        platform::setEnvironmentVariable("ProgramData", std::nullopt);
        auto sandbox = platform::PlatformSandbox::create(root(), fs::path(AUDIODG_PROGRAM));
        ASSERT_TRUE(sandbox) << sandbox.status().message;
        sandbox_.emplace(std::move(*sandbox));
        // Installed as an installation lays it out, owned by the administrators.
        platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
        const fs::path bin = tallomir::windows::machineDataDirectory() / tallomir::windows::kBinFolder;
        fs::create_directories(bin);
        fs::copy_file(CONFIGURATOR_PROGRAM, bin / "TallomirEndpointConfigurator.exe");
        fs::copy_file(TALLOMIR_APO_LIBRARY, bin / "TallomirAPO.dll");
        for (const auto& path : {bin, bin / "TallomirEndpointConfigurator.exe", bin / "TallomirAPO.dll"}) {
            auto descriptor = platform::parseSddl(kTrustedSddl);
            ASSERT_TRUE(descriptor && platform::setFileSecurity(path, *descriptor));
        }
        // The microphone's recording, played by the engine in a loop.
        const auto microphone = platform::AudioEndpoint::find(microphoneId());
        ASSERT_TRUE(microphone);
        ASSERT_TRUE(platform::writeWaveFile(root() / "audio" / "sources" / (microphone->fileKey() + ".wav"),
                                            {1, zemb::test::kMicRate, zemb::test::microphoneLoop(true, true)}));
        ASSERT_TRUE(platform::startService("Audiosrv"));

        fs::create_directories(settingsFolder());
        std::ofstream(settingsFolder() / "app_settings.json")
            << json{{"gpuChecked", true}, {"hardwareAcceleration", false}, {"lastTab", "input_corr"}}.dump();
        std::ofstream(settingsFolder() / "theme_settings.json")
            << json{{"general", {{"showResourceTelemetry", false}}}}.dump();
        const fs::path section = base_ / "docs" / "Zembroline" / "Input Correction";
        fs::create_directories(section / "Presets");
        fs::create_directories(section / "General");
        std::ofstream(section / "Presets" / "presets.json")
            << json{{"presets", json::array({deskPreset(microphoneId(), microphoneName())})}, {"schema", 1}}.dump(2);
        std::ofstream(section / "General" / "preferences.json")
            << json{{"activePresetId", kPresetId},
                    {"layout", {{"presetColumnWidth", 210.0}, {"tileStripHeight", 0.0}}},
                    {"livePresetByDevice", {{microphoneId(), kPresetId}}},
                    {"schema", 1}}
                   .dump(2);
    }
    void TearDown() override {
        // The program ends first, then the machine ends its service processes while its root
        // still names them; then the folders go.
        endChildren();
        sandbox_.reset();
        ProgramUnderDisplay::TearDown();
        platform::setEnvironmentVariable("ProgramData", savedProgramData_);
        platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", savedToken_);
    }

    std::string microphoneId() const { return sandbox_->endpoints()[2].id; }
    std::string microphoneName() const { return sandbox_->endpoints()[2].friendlyName; }
    fs::path presetsFile() const { return base_ / "docs" / "Zembroline" / "Input Correction" / "Presets" / "presets.json"; }

    void elevationAnswers(const json& policy) {
        fs::create_directories(root() / "elevation");
        std::ofstream(root() / "elevation" / "policy.json") << policy.dump();
    }

    bool logHas(const std::string& text) const { return readText(logFile()).find(text) != std::string::npos; }

    // Starts the program on the Input Correction page (the user's own token) and waits until the
    // page has listed the microphones and stated the selected one's status.
    platform::DesktopWindow startOnThePage() {
        auto& app = start({{"ZEMB_PLATFORM_TOKEN", "user"}, {"ZEMBROLINE_TALLOMIR_WRITES", "1"}});
        program_ = &app;
        const platform::DesktopWindow window = waitForWindow(app, kStartLimit);
        if (window == 0) return 0;
        if (!eventually([&] { return logHas("[InputCorrection endpoint]"); }, 60s))
            ADD_FAILURE() << "the page did not state the microphone's status: " << readText(logFile());
        return window;
    }

    std::optional<PublishedBlock> runtimeBlock() const {
        return zemb::test::readPublishedBlock(tallomir::windows::runtimeControlFilePath(microphoneId()));
    }

    void saveScreenshot(const platform::DesktopWindowImage& shot, const std::string& name) {
        zemb::UiImage image{shot.width, shot.height, shot.rgba};
        std::vector<std::uint8_t> png;
        std::string error;
        if (!image.encodePng(png, error)) return;
        const fs::path artefacts = fs::path(ZEMB_BINARY_DIR) / "test-artifacts" / "input_correction";
        fs::create_directories(artefacts);
        std::ofstream(artefacts / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    }

    void closeProgram(platform::DesktopWindow window) {
        ASSERT_TRUE(platform::postDesktopCloseRequest(window));
        auto waited = program_->wait(30s);
        ASSERT_TRUE(waited && *waited == platform::WaitResult::Ended);
        EXPECT_EQ(program_->exitStatus()->exitCode, 0) << readText(logFile());
    }

    // `seconds` of the microphone as applications receive it, read as the engine delivers it.
    std::vector<float> record(double seconds, std::uint32_t& channels) {
        const auto endpoint = platform::AudioEndpoint::find(microphoneId());
        EXPECT_TRUE(endpoint);
        if (!endpoint) return {};
        std::unique_ptr<platform::AudioClient> client;
        EXPECT_EQ(platform::AudioClient::activate(*endpoint, client), platform::S_OK);
        if (!client) return {};
        platform::com::WAVEFORMATEXTENSIBLE mix{};
        client->getMixFormat(mix);
        channels = mix.Format.nChannels;
        EXPECT_EQ(mix.Format.nSamplesPerSec, zemb::test::kMicRate);
        platform::AudioStreamEvent event;
        EXPECT_EQ(client->initialize(platform::AUDCLNT_SHAREMODE_SHARED, platform::AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                                     1'000'000, 0, &mix.Format),
                  platform::S_OK);
        EXPECT_EQ(client->setEventHandle(&event), platform::S_OK);
        EXPECT_EQ(client->start(), platform::S_OK);
        const std::size_t wanted = static_cast<std::size_t>(seconds * zemb::test::kMicRate) * channels;
        std::vector<float> heard;
        while (heard.size() < wanted) {
            if (!event.wait(2000)) {
                ADD_FAILURE() << "the engine delivered no packet for 2 s";
                break;
            }
            std::uint32_t packet = 0;
            while (client->getNextPacketSize(packet) == platform::S_OK && packet > 0) {
                std::uint8_t* data = nullptr;
                std::uint32_t frames = 0, flags = 0;
                if (client->getBuffer(&data, frames, flags) != platform::S_OK) break;
                const auto* samples = reinterpret_cast<const float*>(data);
                if (flags & platform::AUDCLNT_BUFFERFLAGS_SILENT)
                    heard.insert(heard.end(), std::size_t{frames} * channels, 0.0f);
                else
                    heard.insert(heard.end(), samples, samples + std::size_t{frames} * channels);
                client->releaseCaptureBuffer(frames);
            }
        }
        client->stop();
        // The last pass drains every packet that was ready, so a late wake can take one past the
        // length asked for: the recording is that length.
        if (heard.size() > wanted) heard.resize(wanted);
        return heard;
    }

    std::optional<platform::PlatformSandbox> sandbox_;
    std::optional<std::string> savedProgramData_;
    std::optional<std::string> savedToken_;
    platform::ChildProcess* program_ = nullptr;
};

// Where the page's Apply button and the stage tiles with their level meters stand in the
// program's first window (1280 x 800) at interface scale 1: the page begins below the tab bar.
constexpr int kPageTop = 96;
constexpr int kApplyX = 473, kApplyY = kPageTop + 74;
struct Region {
    int left, top, right, bottom;
};
constexpr Region kMeter{510, kPageTop + 30, 1100, kPageTop + 330};

bool regionDiffers(const platform::DesktopWindowImage& a, const platform::DesktopWindowImage& b, Region r) {
    if (a.width != b.width || a.height != b.height) return true;
    for (int y = r.top; y < std::min(r.bottom, a.height); ++y)
        for (int x = r.left; x < std::min(r.right, a.width); ++x)
            for (int c = 0; c < 3; ++c) {
                const std::size_t i = (static_cast<std::size_t>(y) * a.width + x) * 4 + c;
                if (a.rgba[i] != b.rgba[i]) return true;
            }
    return false;
}

TEST_F(InputCorrectionProgram, AppliedChainTakesHumAndBoostOutOfTheMicrophoneAndSurvivesARestart) {
    elevationAnswers({{"decision", "accept"}});
    const auto window = startOnThePage();
    ASSERT_NE(window, 0u);
    std::this_thread::sleep_for(2s);  // the first frames are on their way to the screen
    const auto before = platform::captureDesktopWindow(window);
    ASSERT_TRUE(before);
    saveScreenshot(*before, "before-apply.png");
    ASSERT_TRUE(platform::sendDesktopClick(window, kApplyX, kApplyY));
    ASSERT_TRUE(eventually([&] { return logHas("Input endpoint configured") || logHas("Input correction failed"); },
                           120s))
        << readText(logFile());
    ASSERT_TRUE(logHas("Input endpoint configured")) << readText(logFile());

    // The page publishes the chain for the microphone once the object is attached.
    std::optional<PublishedBlock> block;
    ASSERT_TRUE(eventually(
        [&] {
            block = runtimeBlock();
            return block && block->bandCount == 1 && block->sequence % 2 == 0 && block->enabled == 1;
        },
        60s))
        << readText(logFile());

    // What an application records: the object's chain settles on the hum over the first seconds.
    std::uint32_t channels = 0;
    const std::vector<float> heard = record(8.0, channels);
    ASSERT_GE(channels, 1u);
    ASSERT_EQ(heard.size(), std::size_t{8} * zemb::test::kMicRate * channels);
    const std::size_t loop = zemb::test::kMicLoopFrames;
    const std::size_t last = heard.size() / channels - loop;  // the last whole loop

    // The recording as it came in, and the published filters run offline over it (stereo).
    const std::vector<float> source = zemb::test::microphoneLoop(true, true);
    std::vector<float> stereo;
    for (int pass = 0; pass < 3; ++pass)
        for (float s : source) stereo.insert(stereo.end(), {s, s});
    const std::vector<float> offline = zemb::test::offlineRunOfPublishedBlock(
        tallomir::windows::runtimeControlFilePath(microphoneId()), stereo);
    ASSERT_EQ(offline.size(), stereo.size());
    const std::vector<float> clean = zemb::test::microphoneLoop(false, false);

    using zemb::test::componentAmplitude;
    using zemb::test::decibels;
    for (std::size_t c = 0; c < channels; ++c) {
        const double humIn = componentAmplitude(stereo, 2, 0, 0, loop, zemb::test::kHumHz);
        const double humOut = componentAmplitude(heard, channels, c, last, loop, zemb::test::kHumHz);
        EXPECT_LT(decibels(humOut / humIn), -30.0) << "channel " << c;
        // The voice's two lowest harmonics carried the boost; they now stand where the offline
        // run of the published filters puts them, and where the voice stood before the boost.
        for (int k : {1, 2}) {
            const double hz = zemb::test::kVoiceF0 * k;
            const double out = componentAmplitude(heard, channels, c, last, loop, hz);
            const double expected = componentAmplitude(offline, 2, 0, 2 * loop, loop, hz);
            const double boosted = componentAmplitude(stereo, 2, 0, 0, loop, hz);
            const double voice = componentAmplitude(clean, 1, 0, 0, loop, hz);
            EXPECT_NEAR(decibels(out / expected), 0.0, 0.5) << hz << " Hz, channel " << c;
            EXPECT_NEAR(decibels(out / voice), 0.0, 0.5) << hz << " Hz, channel " << c;
            EXPECT_GT(decibels(boosted / voice), 3.0) << hz << " Hz";  // the boost was there to take out
        }
    }

    // The level meter follows the syllables: its pixels change from one moment to the next.
    std::optional<platform::DesktopWindowImage> first = platform::captureDesktopWindow(window), moved;
    ASSERT_TRUE(first);
    EXPECT_TRUE(eventually(
        [&] {
            moved = platform::captureDesktopWindow(window);
            return moved && regionDiffers(*first, *moved, kMeter);
        },
        20s));
    saveScreenshot(*first, "meter-a.png");
    if (moved) saveScreenshot(*moved, "meter-b.png");
    closeProgram(window);

    // A restart finds the preset, its chain and its microphone and publishes them again (the block
    // stays as it was: the same chain is not written twice).
    const std::string presetsBefore = readText(presetsFile());
    const std::size_t firstRunLog = readText(logFile()).size();
    const auto again = startOnThePage();
    ASSERT_NE(again, 0u);
    const auto secondRun = [&] { return readText(logFile()).substr(firstRunLog); };
    ASSERT_TRUE(eventually(
        [&] {
            const std::string log = secondRun();
            return log.find("Input correction runtime published.") != std::string::npos &&
                   log.find("Tallomir active on selected input endpoint") != std::string::npos;
        },
        60s))
        << secondRun();
    block = runtimeBlock();
    ASSERT_TRUE(block);
    EXPECT_EQ(block->bandCount, 1u);
    EXPECT_EQ(block->enabled, 1u);
    const json presets = json::parse(readText(presetsFile()));
    ASSERT_EQ(presets["presets"].size(), 1u);
    EXPECT_EQ(presets["presets"][0]["deviceId"], microphoneId());
    EXPECT_EQ(presets["presets"][0]["humRemoval"]["mainsHz"], 50.0);
    EXPECT_EQ(json::parse(presetsBefore), presets);
    const json preferences =
        json::parse(readText(base_ / "docs" / "Zembroline" / "Input Correction" / "General" / "preferences.json"));
    EXPECT_EQ(preferences.value("activePresetId", ""), kPresetId);
    if (const auto shot = platform::captureDesktopWindow(again)) saveScreenshot(*shot, "restarted.png");
    closeProgram(again);
}

}  // namespace input_correction_program_test_cases
