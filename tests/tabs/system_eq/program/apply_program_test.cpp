// APPLY on the System EQ page of the real program under the X display, on a sandbox machine
// whose audio service runs audiodg.exe with a file-backed default output and the configurator and
// processing object installed: the user presses APPLY and the elevation stand-in answers. Accepted,
// the object is attached and the selected preset is heard in the engine's file sink exactly as the
// same block run offline, so is a band switched off afterwards and a room response dropped on
// the CONVOLUTION tile, and a restart finds everything without attaching again; declined, the
// page says so and the machine is as it was; the device unplugged while the prompt is up, the page
// says why and nothing is half-changed.
#include "offline_block_run.hpp"
#include "platform/audio_client.hpp"
#include "platform/audio_endpoints.hpp"
#include "platform/audio_files.hpp"
#include "platform/audio_pipewire_graph.hpp"
#include "platform/desktop_windows.hpp"
#include "platform/folders.hpp"
#include "platform/registry.hpp"
#include "platform/sandbox.hpp"
#include "platform/security.hpp"
#include "platform/services.hpp"
#include "logging/logged_status.hpp"
#include "heard_windows.hpp"
#include "link_changes.hpp"
#include "private_pipewire.hpp"
#include "program_under_display.hpp"
#include "soundboard/audio_file_loading.hpp"
#include "system_eq_presets/preset_text_import.hpp"
#include "system_eq_presets/profile_library.hpp"
#include "tallomir/windows/machine_data_folder.hpp"
#include "golden_picture.hpp"
#include "settled_capture.hpp"
#include "window_pictures.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>

#include <signal.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

// After the test framework: the X headers define macros such as None and Bool.
#include "desktop_user.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zemb::test::PublishedBlock;

constexpr auto kStartLimit = 90s;  // the sanitizer build starts slowly on a loaded machine
// The preset the user chose, as the preset reader takes it in.
constexpr const char* kPresetText =
    "Preamp: -6.5 dB\n"
    "Filter 1: ON LSC Fc 105 Hz Gain 4.0 dB Q 0.70\n"
    "Filter 2: ON PK Fc 1000 Hz Gain 6.0 dB Q 1.41\n"
    "Filter 3: ON PK Fc 5200 Hz Gain -4.5 dB Q 4.00\n"
    "Filter 4: ON HSC Fc 12000 Hz Gain 1.0 dB Q 0.70\n";
// The measurement and target a new user drops on the page, as downloaded.
constexpr const char* kMeasurementFile = "akg-k701.csv";
constexpr const char* kTargetFile = "target-harman-over-ear-2018.csv";
constexpr const char* kTrustedSddl = "O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;GRGX;;;BU)";
// The page below the window's title and tab rows, above the status bar.
constexpr int kTabTop = 96, kStatusBarHeight = 28;

// Waits on another process's progress, which no event here announces.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit) {
    for (const auto until = Clock::now() + limit; !done();) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// Moves the desktop's pointer to the screen's corner, off the window, as a user would before
// looking at the page: nothing is drawn hovered.
void movePointerOffTheWindow() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return;
    XTestFakeMotionEvent(display, -1, 0, 0, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
}

// Moves the desktop's pointer to the window's pixel (x, y).
void movePointerTo(platform::DesktopWindow window, int x, int y) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return;
    int screenX = 0, screenY = 0;
    Window child = 0;
    XTranslateCoordinates(display, static_cast<Window>(window), DefaultRootWindow(display), x, y, &screenX, &screenY,
                          &child);
    XTestFakeMotionEvent(display, -1, screenX, screenY, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
}

class SystemEqApplyProgram : public zemb::test::ProgramUnderDisplay {
protected:
    SystemEqApplyProgram() : ProgramUnderDisplay("zemb-system-eq-apply") {}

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
        ASSERT_TRUE(platform::startService("Audiosrv"));
        fxBefore_ = fxValues();

        fs::create_directories(settingsFolder());
        std::ofstream(settingsFolder() / "app_settings.json")
            << json{{"gpuChecked", true}, {"hardwareAcceleration", false}, {"lastTab", "system_eq"}}.dump();
        std::ofstream(settingsFolder() / "theme_settings.json")
            << json{{"general", {{"showResourceTelemetry", false}}}}.dump();
        // The user's own measurements, outside the program's folders, for the case that drops them.
        fs::create_directories(downloads());
        for (const char* name : {kMeasurementFile, kTargetFile})
            fs::copy_file(fs::path(ZEMB_FIXTURES_DIR) / name, downloads() / name);
    }
    void TearDown() override {
        // The program ends first, then the machine ends its service processes (the engine the
        // configurator restarted too) while its root still names them; then the folders go.
        endChildren();
        if (player_) player_->stop();
        player_.reset();
        sandbox_.reset();
        ProgramUnderDisplay::TearDown();
        platform::setEnvironmentVariable("ProgramData", savedProgramData_);
        platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", savedToken_);
    }

    std::string renderId() const { return sandbox_->endpoints()[0].id; }
    fs::path downloads() const { return base_ / "downloads"; }

    // A profile with the preset the user chose, written before the program starts.
    void writeProfileWithChosenPreset(const char* presetText = kPresetText) {
        const auto parsed = zemb::parseEqualizerApoText(presetText);
        ASSERT_TRUE(parsed.hasNoErrors());
        zemb::Profile profile;
        profile.id = "profile_headphones";
        profile.name = "Headphones";
        profile.presets.push_back(parsed.preset);
        profile.presets.back().id = "Four bands.txt";
        profile.presets.back().name = "Four bands";
        zemb::SystemEqProfileBridge store(systemEqFolder());
        store.loadAll();
        ASSERT_TRUE(store.saveProfile(profile));
    }

    // Whether a file of the System EQ folder holds `text`, in its name or its content.
    bool systemEqFolderHolds(const std::string& text) const {
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(systemEqFolder(), error); !error && it != fs::end(it);
             it.increment(error)) {
            if (it->path().filename().string().find(text) != std::string::npos) return true;
            if (it->is_regular_file() && readText(it->path()).find(text) != std::string::npos) return true;
        }
        return false;
    }

    // A small room's response as a sound file: the direct sound a little late, three reflections
    // and a decaying diffuse tail, short enough for the object to convolve it directly.
    static bool writeSmallRoomResponse(const fs::path& path) {
        audio_decode::LoadedAudio room;
        room.sampleRate = 48000;
        room.channels = 1;
        room.frames = 480;
        room.samples.assign(room.frames, 0.0f);
        std::uint32_t noise = 12345;
        for (std::size_t i = 40; i < room.frames; ++i) {
            noise = noise * 1664525u + 1013904223u;
            const double white = double(noise >> 8) / double(1u << 24) - 0.5;
            room.samples[i] = static_cast<float>(0.2 * white * std::exp(-double(i - 40) / 90.0));
        }
        room.samples[12] = 0.8f;
        room.samples[57] += -0.35f;
        room.samples[131] += 0.22f;
        room.samples[263] += -0.12f;
        return audio_decode::writeWavFloat(path, room);
    }

    // The preset file the profile's folder names as its active preset.
    std::string activePresetFile() const {
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(systemEqFolder(), error); !error && it != fs::end(it);
             it.increment(error))
            if (it->path().filename() == "profile.json") {
                const json profile = json::parse(readText(it->path()), nullptr, false);
                if (profile.is_object()) return profile.value("activePresetFile", "");
            }
        return {};
    }

    // Clicks (x, y) until `done`, as a user clicks again when a loaded machine let a click pass
    // unseen; each click has ten seconds to show.
    static bool clickUntil(platform::DesktopWindow window, int x, int y, const std::function<bool()>& done) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!platform::sendDesktopClick(window, x, y)) return false;
            if (eventually(done, 10s)) return true;
        }
        return false;
    }

    // Clicks (x, y) with the press and the release reaching the program together, as they do on a
    // machine too loaded to wake the program between them: it is held while the click is sent.
    bool clickArrivingAtOnce(platform::DesktopWindow window, int x, int y) {
        const pid_t pid = static_cast<pid_t>(program_->pid());
        if (::kill(pid, SIGSTOP) != 0) return false;
        const bool sent = platform::sendDesktopClick(window, x, y);
        return ::kill(pid, SIGCONT) == 0 && sent;
    }

    // Waits until the program's log holds `text`.
    bool logShows(const std::string& text, std::chrono::seconds limit = 60s) {
        return eventually([&] { return readText(logFile()).find(text) != std::string::npos; }, limit);
    }

    void elevationAnswers(const json& policy) {
        fs::create_directories(root() / "elevation");
        std::ofstream(root() / "elevation" / "policy.json") << policy.dump();
    }

    // The endpoint's effect values as the audio system keeps them.
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> fxValues() const {
        std::vector<std::pair<std::string, std::vector<std::uint8_t>>> values;
        auto key = platform::openRegistryKey(platform::RegistryHive::LocalMachine,
                                             sandbox_->endpoints()[0].fxPropertiesKey(), platform::KEY_READ);
        if (!key) return values;
        for (std::uint32_t i = 0;; ++i) {
            auto name = platform::enumerateRegistryValue(*key, i);
            if (!name) break;
            std::uint32_t type = 0, size = 0;
            platform::queryRegistryValue(*key, *name, type, nullptr, size);
            std::vector<std::uint8_t> bytes(size);
            platform::queryRegistryValue(*key, *name, type, bytes.data(), size);
            values.emplace_back(*name, std::move(bytes));
        }
        return values;
    }

    // Starts the program on the System EQ page (the user's own token); returns once the page has
    // listed the outputs and stated the chosen one's status.
    platform::DesktopWindow startOnThePage() {
        const std::size_t statesBefore = occurrences(readText(logFile()), "[SystemEQ Tallomir]");
        auto& app = start({{"ZEMB_PLATFORM_TOKEN", "user"},
                           // The storage is redirected to the case folder; Tallomir may still write.
                           {"ZEMBROLINE_TALLOMIR_WRITES", "1"}});
        program_ = &app;
        const platform::DesktopWindow window = waitForWindow(app, kStartLimit);
        if (window == 0) return 0;
        if (!eventually([&] { return occurrences(readText(logFile()), "[SystemEQ Tallomir]") > statesBefore; }, 60s))
            ADD_FAILURE() << "the page did not list the outputs: " << readText(logFile());
        // The page is on the screen once its APPLY tile is drawn.
        if (!eventually([&] { return applyButtonCentre(window).has_value(); }, 60s))
            ADD_FAILURE() << "the page was not drawn";
        return window;
    }

    // Starts the program on the page with the chosen preset and presses APPLY.
    platform::DesktopWindow startAndPressApply() {
        writeProfileWithChosenPreset();
        const platform::DesktopWindow window = startOnThePage();
        if (window != 0) pressApply(window);
        return window;
    }

    void pressApply(platform::DesktopWindow window) {
        saveScreenshot(window, "before-apply.png");
        const auto apply = applyButtonCentre(window);
        EXPECT_TRUE(apply) << "no Apply button on the page";
        // A click whose press and release reach a loaded program within one frame can be lost, as
        // elsewhere here: pressed again until the endpoint task has started (asked for elevation or
        // logged its first step). While the task runs the button takes no second Apply.
        if (apply) {
            EXPECT_TRUE(clickUntil(window, apply->first, apply->second, [&] {
                return fs::exists(root() / "elevation" / "requests.jsonl") ||
                       readText(logFile()).find("[SystemEQ apply]") != std::string::npos;
            })) << readText(logFile());
        }
    }

    // The Apply button as drawn, found by its fixed fill colour in the "APPLY" tile at the foot
    // of the profiles column (the page's lower left quarter), wherever the layout puts the tile.
    static std::optional<std::pair<int, int>> applyButtonCentre(platform::DesktopWindow window) {
        return applyButtonWithin(window, 0.0, 0.5, 0.5, 1.0);
    }
    // The same button within the window's part from (left, top) to (right, bottom), given as
    // fractions of its width and height.
    static std::optional<std::pair<int, int>> applyButtonWithin(platform::DesktopWindow window, double left,
                                                                double top, double right, double bottom) {
        const auto shot = platform::captureDesktopWindow(window);
        if (!shot) return std::nullopt;
        int x0 = shot->width, y0 = shot->height, x1 = -1, y1 = -1;
        for (int y = static_cast<int>(shot->height * top); y < static_cast<int>(shot->height * bottom); ++y)
            for (int x = static_cast<int>(shot->width * left); x < static_cast<int>(shot->width * right); ++x) {
                const std::uint8_t* p = shot->rgba.data() + (static_cast<std::size_t>(y) * shot->width + x) * 4;
                const bool plain = p[0] == kApplyFill[0] && p[1] == kApplyFill[1] && p[2] == kApplyFill[2];
                const bool hovered = p[0] == kApplyHovered[0] && p[1] == kApplyHovered[1] && p[2] == kApplyHovered[2];
                if (!plain && !hovered) continue;
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
        if (x1 < 0) return std::nullopt;
        return std::make_pair((x0 + x1) / 2, (y0 + y1) / 2);
    }

    // Whether the window's pixel (x, y) is drawn in `fill` (red, green, blue).
    static bool drawnIn(platform::DesktopWindow window, int x, int y, const std::uint8_t (&fill)[3]) {
        const auto shot = platform::captureDesktopWindow(window);
        if (!shot || x >= shot->width || y >= shot->height) return false;
        const std::uint8_t* p = shot->rgba.data() + (static_cast<std::size_t>(y) * shot->width + x) * 4;
        return p[0] == fill[0] && p[1] == fill[1] && p[2] == fill[2];
    }

    // Whether two pictures of the window agree within `radius` pixels of (x, y).
    static bool samePixels(const platform::DesktopWindowImage& a, const platform::DesktopWindowImage& b, int x, int y,
                           int radius) {
        if (a.width != b.width || a.height != b.height) return false;
        for (int py = std::max(0, y - radius); py <= std::min(a.height - 1, y + radius); ++py)
            for (int px = std::max(0, x - radius); px <= std::min(a.width - 1, x + radius); ++px) {
                const std::size_t at = (static_cast<std::size_t>(py) * a.width + px) * 4;
                if (!std::equal(a.rgba.begin() + at, a.rgba.begin() + at + 3, b.rgba.begin() + at)) return false;
            }
        return true;
    }

    static std::size_t occurrences(const std::string& text, const std::string& what) {
        std::size_t count = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
        return count;
    }

    fs::path systemEqFolder() const { return base_ / "docs" / "Zembroline" / "System EQ"; }

    // The endpoint-apply log the program keeps in its local data folder.
    fs::path endpointApplyLog() const {
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(base_ / "local", error); !error && it != fs::end(it);
             it.increment(error))
            if (it->path().filename() == "endpoint-apply.log") return it->path();
        return {};
    }

    // The runtime block once it is complete (even sequence), enabled and as `wanted` says.
    std::optional<PublishedBlock> publishedBlock(const std::function<bool(const PublishedBlock&)>& wanted) {
        std::optional<PublishedBlock> block;
        const bool found = eventually(
            [&] {
                block = runtimeBlock();
                return block && block->sequence % 2 == 0 && block->enabled == 1 && wanted(*block);
            },
            30s);
        return found ? block : std::nullopt;
    }

    // The user's player, started once the engine is back after APPLY and left playing (silence
    // between the tones): the engine closes an output's chain ten seconds after its last stream
    // ended, and a chain opened again for a tone would play its first periods before the new
    // object has taken the block up.
    void startPlayer() {
        const auto endpoint = platform::AudioEndpoint::find(renderId());
        ASSERT_TRUE(endpoint);
        ASSERT_EQ(platform::AudioClient::activate(*endpoint, player_), platform::S_OK);
        platform::com::WAVEFORMATEXTENSIBLE mix{};
        player_->getMixFormat(mix);
        playerRate_ = mix.Format.nSamplesPerSec;
        ASSERT_EQ(mix.Format.nChannels, 2);
        ASSERT_EQ(player_->initialize(platform::AUDCLNT_SHAREMODE_SHARED, platform::AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                                      1'000'000, 0, &mix.Format),
                  platform::S_OK);
        ASSERT_EQ(player_->setEventHandle(&playerEvent_), platform::S_OK);
        ASSERT_EQ(player_->start(), platform::S_OK);
    }

    // Once the engine has adopted `block` and its transition is over, 100 ms of a tone played
    // through the engine reach the file sink exactly as the block run offline. The object takes a
    // new block up at the start of a period and reports after it: two reports after the block was
    // seen, it has the block, however late its engine came back after APPLY. Before that the
    // tone would go through unchanged, or through an older block.
    void expectHeardAsPublished(const PublishedBlock& block) {
        ASSERT_TRUE(eventually(
            [&] {
                const auto now = runtimeBlock();
                return now && now->reportCounter >= block.reportCounter + 2;
            },
            30s))
            << "the object reports nothing after block " << block.sequence;
        const std::uint64_t published = sink().framesWritten;
        ASSERT_TRUE(eventually(
            [&] { return sink().framesWritten >= published + playerRate_ / 1000 * (block.transitionMs + 100); }, 30s));

        ASSERT_TRUE(player_) << "no player is playing";
        // The tone's first sample is not zero, so that its start is found in the sink.
        const std::size_t toneFrames = playerRate_ / 10;
        std::vector<float> played(toneFrames * 2);
        for (std::size_t i = 0; i < toneFrames; ++i)
            played[2 * i] = played[2 * i + 1] = 0.25f * static_cast<float>(std::cos(2.0 * M_PI * 997.0 * i / playerRate_));
        const std::uint64_t before = sink().framesWritten;
        std::uint8_t* buffer = nullptr;
        ASSERT_EQ(player_->getBuffer(toneFrames, &buffer), platform::S_OK);
        std::memcpy(buffer, played.data(), played.size() * sizeof(float));
        ASSERT_EQ(player_->releaseBuffer(toneFrames, 0), platform::S_OK);
        ASSERT_TRUE(eventually([&] { return sink().framesWritten >= before + 3 * toneFrames; }, 30s));

        // The tone's frames in the sink, from its first sound on, set against the offline run's
        // from its own first sound: a response that starts late, or a convolution that plays a
        // block later, moves both alike. The equalizer's tail from the tone before may still ring
        // faintly when this one starts (around 1e-30 after a quick wait), so the first sound is the
        // first sample the comparison below could notice, found alike in the sink and offline.
        constexpr float kSilence = 1e-6f;
        const auto runtimeFile = tallomir::windows::runtimeControlFilePath(renderId());
        const std::vector<float> offline = zemb::test::offlineRunOfPublishedBlock(runtimeFile, played);
        ASSERT_EQ(offline.size(), played.size());
        std::size_t lead = 0;
        while (lead < offline.size() && std::fabs(offline[lead]) < kSilence) ++lead;
        lead -= lead % 2;
        const auto heard = sink();
        const std::size_t recent =
            std::min<std::size_t>(heard.samples.size(), static_cast<std::size_t>(heard.framesWritten - before) * 2);
        std::size_t first = heard.samples.size() - recent;
        while (first < heard.samples.size() && std::fabs(heard.samples[first]) < kSilence) ++first;
        first -= first % 2;
        ASSERT_GE(first, lead);
        first -= lead;
        ASSERT_GE(heard.samples.size() - first, played.size());
        const std::vector<float> segment(heard.samples.begin() + static_cast<std::ptrdiff_t>(first),
                                         heard.samples.begin() + static_cast<std::ptrdiff_t>(first + played.size()));
        const auto now = runtimeBlock();
        const std::string seen = "block " + std::to_string(block.sequence) + " awaited, " +
                                 std::to_string(now ? now->sequence : 0) + " compared; reports " +
                                 std::to_string(block.reportCounter) + " -> " + std::to_string(now ? now->reportCounter : 0) +
                                 "; tone from sample " + std::to_string(first) + " of " + std::to_string(heard.samples.size());
        EXPECT_LT(zemb::test::largestSampleDifference(segment, offline), 1e-5)
            << seen << "; differs from the tone as played by " << zemb::test::largestSampleDifference(segment, played);
        EXPECT_GT(zemb::test::largestSampleDifference(segment, played), 0.05) << seen;  // and not the tone as played
    }

    // The user switches the second band off on the bands tile: the next block lacks it. The
    // click is whole even when its press and release reach the idle program together, with the
    // pointer resting on the chip: after the frames the pointer's arrival asks for (a tooltip's
    // delay, under half a second) and before the page reads the output's status again (each
    // second), nothing else wakes it.
    std::optional<PublishedBlock> switchTheSecondBandOff(platform::DesktopWindow window, const PublishedBlock& block) {
        movePointerTo(window, kSecondBandChipX, kSecondBandChipY);
        std::this_thread::sleep_for(700ms);
        if (!clickArrivingAtOnce(window, kSecondBandChipX, kSecondBandChipY)) return std::nullopt;
        return publishedBlock([&](const PublishedBlock& b) {
            return b.bandCount == block.bandCount - 1 && b.sequence != block.sequence;
        });
    }

    // Whether the page has finished its endpoint task: it appends to the endpoint-apply log after it
    // stated the outcome.
    bool endpointTaskEnded() const {
        const fs::path applyLog = endpointApplyLog();
        return !applyLog.empty() && !readText(applyLog).empty();
    }

    // The outcome the page states after APPLY, as its log records it: the last line of the apply
    // tag, which the progress lines before it share.
    std::string applyOutcome() {
        std::string outcome;
        eventually(
            [&] {
                if (!endpointTaskEnded()) return false;
                const std::string log = readText(logFile());
                const auto at = log.rfind("[SystemEQ apply]");
                if (at == std::string::npos) return false;
                outcome = log.substr(at, log.find('\n', at) - at);
                return true;
            },
            120s);
        return outcome;
    }

    void saveScreenshot(platform::DesktopWindow window, const std::string& name) {
        zemb::test::saveWindowPicture(window, "system_eq", name);
    }

    void closeProgram(platform::DesktopWindow window) {
        ASSERT_TRUE(platform::postDesktopCloseRequest(window));
        auto waited = program_->wait(30s);
        ASSERT_TRUE(waited && *waited == platform::WaitResult::Ended);
        EXPECT_EQ(program_->exitStatus()->exitCode, 0) << readText(logFile());
    }

    std::optional<PublishedBlock> runtimeBlock() const {
        return zemb::test::readPublishedBlock(tallomir::windows::runtimeControlFilePath(renderId()));
    }

    platform::SinkContents sink() const {
        const auto endpoint = platform::AudioEndpoint::find(renderId());
        if (!endpoint) return {};
        auto contents = platform::readSinkRingFile(root() / "audio" / "sinks" / (endpoint->fileKey() + ".f32"));
        return contents ? *contents : platform::SinkContents{};
    }

    // The Apply button's fill (red, green, blue), and the same lightened while the pointer,
    // left where an earlier case clicked, is over it.
    static constexpr std::uint8_t kApplyFill[3] = {5, 110, 199};
    static constexpr std::uint8_t kApplyHovered[3] = {6, 130, 235};
    // Places on the page at the program's first window size (1280 x 800): the PROFILES tile's
    // "+ New", its first row, the presets list below its first row and that list's second row.
    static constexpr int kNewProfileX = 356, kNewProfileY = 110;
    static constexpr int kFirstProfileX = 195, kFirstProfileY = 142;
    static constexpr int kPresetsListX = 588, kPresetsListY = 560;
    static constexpr int kSecondPresetX = 560, kSecondPresetY = 431;
    // The AutoEQ settings popup's "Apply", and the fill of a popup's chosen button.
    static constexpr int kAutoEqApplyX = 100, kAutoEqApplyY = 702;
    // The settings' "Shelves" chip, on while the popup shows; away from the pointer, so a hovered
    // Apply button is never taken for a closed popup.
    static constexpr int kAutoEqShelvesX = 160, kAutoEqShelvesY = 114;
    static constexpr std::uint8_t kPopupButtonFill[3] = {0, 139, 231};
    // The number chip of the second band's row on the bands tile, which switches the band.
    static constexpr int kSecondBandChipX = 796;
    static constexpr int kSecondBandChipY = 578;
    // The tiles stand in one row at this size, two of them in the strip's view: the point of the
    // strip's horizontal scroll bar that brings the third (CONVOLUTION) into view, and a place on
    // that tile once it is there.
    static constexpr int kStripScrollbarX = 1200, kStripScrollbarY = 767;
    static constexpr int kConvolutionTileX = 900, kConvolutionTileY = 545;
    // The strip's scroll bar left of its grab once the strip is scrolled right; the OTHER EFFECTS
    // tile, and the VIBROLAN switch once the tile is scrolled to its end.
    static constexpr int kStripScrollbarLeftX = 800;
    static constexpr std::uint32_t kOutputRate = 32000;
    static constexpr int kOtherEffectsX = 1150, kOtherEffectsY = 600;
    static constexpr int kVibrolanSwitchX = 1056, kVibrolanSwitchY = 543;

    std::optional<platform::PlatformSandbox> sandbox_;
    std::optional<std::string> savedProgramData_;
    std::optional<std::string> savedToken_;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> fxBefore_;
    platform::ChildProcess* program_ = nullptr;
    platform::AudioStreamEvent playerEvent_;
    std::uint32_t playerRate_ = 48000;  // the output's mix rate the player plays at
    std::unique_ptr<platform::AudioClient> player_;
};

TEST_F(SystemEqApplyProgram, AnAcceptedApplyIsHeardABandChangeFollowsAndARestartKeepsEverything) {
    elevationAnswers({{"decision", "accept"}});
    zemb::test::DesktopUser desktop;
    ASSERT_TRUE(desktop.open());
    const auto window = startOnThePage();
    ASSERT_NE(window, 0u);
    saveScreenshot(window, "fresh.png");

    // A new profile from the PROFILES tile's "+ New", saved and selected at once, its name open
    // for typing: the user names it.
    ASSERT_TRUE(platform::sendDesktopClick(window, kNewProfileX, kNewProfileY));
    ASSERT_TRUE(eventually([&] { return systemEqFolderHolds("Profile 1"); }, 30s)) << readText(logFile());
    // Keys typed while the frame that opens the name field is still running reach no field (a
    // loaded machine makes that frame long), so a name can lose its first letters. The user sees
    // it and names the row again: a double click opens the field with the whole name selected.
    bool named = false;
    for (int attempt = 0; attempt < 4 && !named; ++attempt) {
        if (attempt > 0) desktop.doubleClick(window, kFirstProfileX, kFirstProfileY);
        desktop.type(window, kFirstProfileX, kFirstProfileY, "Headphones\n");
        named = eventually([&] { return systemEqFolderHolds("Headphones"); }, 20s);
    }
    saveScreenshot(window, "named.png");
    ASSERT_TRUE(named) << readText(logFile());
    // The user's measurement dropped from the file manager on the new profile's row.
    ASSERT_EQ(desktop.dropPatiently(window, {downloads() / kMeasurementFile}, kFirstProfileX, kFirstProfileY),
              platform::XdndOutcome::Dropped);
    ASSERT_TRUE(eventually([&] { return systemEqFolderHolds("akg-k701"); }, 30s)) << readText(logFile());
    saveScreenshot(window, "measurement-dropped.png");
    // A target dropped on the presets list: AutoEQ asks for its settings, the user accepts them,
    // and the fit becomes a new preset of the profile, which the user then selects.
    ASSERT_EQ(desktop.dropPatiently(window, {downloads() / kTargetFile}, kPresetsListX, kPresetsListY),
              platform::XdndOutcome::Dropped);
    const bool settingsShown =
        eventually([&] { return drawnIn(window, kAutoEqApplyX, kAutoEqApplyY, kPopupButtonFill); }, 30s);
    saveScreenshot(window, "autoeq-settings.png");
    ASSERT_TRUE(settingsShown) << "no AutoEQ settings popup\n" << readText(logFile());
    ASSERT_TRUE(clickUntil(window, kAutoEqApplyX, kAutoEqApplyY, [&] {
        return !drawnIn(window, kAutoEqApplyX, kAutoEqApplyY, kPopupButtonFill) &&
               !drawnIn(window, kAutoEqShelvesX, kAutoEqShelvesY, kPopupButtonFill);
    }))
        << "the AutoEQ settings stayed open";
    ASSERT_TRUE(logShows("AutoEQ batch finished: 1 preset(s) created", 120s)) << readText(logFile());
    const bool selected = clickUntil(window, kSecondPresetX, kSecondPresetY,
                                     [&] { return activePresetFile().rfind("target-harman", 0) == 0; });
    saveScreenshot(window, "autoeq-preset.png");
    ASSERT_TRUE(selected) << "the fitted preset was not selected: " << activePresetFile();

    // APPLY, the elevation stand-in accepts.
    pressApply(window);
    const std::string outcome = applyOutcome();
    ASSERT_FALSE(outcome.empty()) << readText(logFile());
    EXPECT_EQ(zemb::logging::looksLikeFailure(outcome), false) << outcome;
    EXPECT_NE(outcome.find(" (tried "), std::string::npos) << outcome;  // what was tried, as the page says it
    startPlayer();
    // The page publishes the selected preset once the endpoint is active.
    std::optional<PublishedBlock> block = publishedBlock([](const PublishedBlock& b) { return b.bandCount >= 2; });
    ASSERT_TRUE(block) << readText(logFile());
    const std::uint32_t fittedBands = block->bandCount;
    saveScreenshot(window, "after-apply.png");
    expectHeardAsPublished(*block);

    // The user switches the fit's second band off on the bands tile: once the transition of the
    // block without it is over, the tone is heard through it.
    block = switchTheSecondBandOff(window, *block);
    ASSERT_TRUE(block) << readText(logFile());
    saveScreenshot(window, "after-band-change.png");
    expectHeardAsPublished(*block);

    // A room's response dropped on the CONVOLUTION tile becomes the tile's response and switches
    // the convolution on: the next block asks for it, and once the object has loaded it the tone
    // is heard through the equalizer and the room. The tile is right of the strip's view at this
    // window size: a click on the strip's scroll bar brings it in, and the band chip goes.
    const fs::path room = downloads() / "small room.wav";
    ASSERT_TRUE(writeSmallRoomResponse(room));
    const auto chipShot = platform::captureDesktopWindow(window);
    ASSERT_TRUE(chipShot && kSecondBandChipX < chipShot->width && kSecondBandChipY < chipShot->height);
    const std::uint8_t* chipPixel =
        chipShot->rgba.data() + (static_cast<std::size_t>(kSecondBandChipY) * chipShot->width + kSecondBandChipX) * 4;
    const std::uint8_t chipFill[3] = {chipPixel[0], chipPixel[1], chipPixel[2]};
    ASSERT_TRUE(platform::sendDesktopClick(window, kStripScrollbarX, kStripScrollbarY));
    const bool paged = eventually([&] { return !drawnIn(window, kSecondBandChipX, kSecondBandChipY, chipFill); }, 30s);
    saveScreenshot(window, "strip-paged.png");
    ASSERT_TRUE(paged) << "the tile strip did not move";
    ASSERT_EQ(desktop.dropPatiently(window, {room}, kConvolutionTileX, kConvolutionTileY),
              platform::XdndOutcome::Dropped);
    ASSERT_TRUE(logShows("Convolution import finished: added 1/1")) << readText(logFile());
    block = publishedBlock([&](const PublishedBlock& b) {
        return b.convolutionEnabled == 1 && b.convolutionLoaded && b.bandCount == fittedBands - 1;
    });
    ASSERT_TRUE(block) << readText(logFile());
    saveScreenshot(window, "after-convolution.png");
    expectHeardAsPublished(*block);

    closeProgram(window);

    // Started again, the page finds the profile, the preset as it was last saved (the band was
    // switched off without saving, but the convolution's settings edit wrote the whole profile
    // with it, as the page saves a profile on a settings edit), the convolution and the output,
    // and the endpoint is still active: nothing is attached again.
    const json layoutBefore = json::parse(readText(systemEqFolder() / "General" / "layout.json"), nullptr, false);
    const std::string profileId = layoutBefore.value("selectedProfileId", "");
    EXPECT_NE(profileId, "") << layoutBefore.dump();
    const auto fxAfterApply = fxValues();
    const std::string applyLog = readText(endpointApplyLog());
    ASSERT_FALSE(applyLog.empty());
    // What the object ran before the restart, as a tone through it.
    const auto runtimeFile = tallomir::windows::runtimeControlFilePath(renderId());
    std::vector<float> probe(4800 * 2);
    for (std::size_t i = 0; i < probe.size(); ++i) probe[i] = 0.25f * static_cast<float>(std::sin(0.13 * double(i / 2)));
    const std::vector<float> soundBefore = zemb::test::offlineRunOfPublishedBlock(runtimeFile, probe);
    const std::size_t publishedBefore = occurrences(readText(logFile()), "[SystemEQ] Tallomir ");
    const auto second = startOnThePage();
    ASSERT_NE(second, 0u);
    // The restarted page publishes what it shows: the stored values read back exactly, so the
    // block it sends is the one the object already runs (the file is then left as it is).
    EXPECT_TRUE(eventually([&] { return occurrences(readText(logFile()), "[SystemEQ] Tallomir ") > publishedBefore; },
                           30s))
        << "the restarted page published nothing: " << readText(logFile());
    EXPECT_EQ(zemb::test::largestSampleDifference(zemb::test::offlineRunOfPublishedBlock(runtimeFile, probe), soundBefore),
              0.0)
        << "the sound after the restart differs from the sound before";
    const auto republished = runtimeBlock();
    ASSERT_TRUE(republished);
    EXPECT_EQ(republished->bandCount, fittedBands - 1);
    EXPECT_EQ(republished->enabled, 1u);
    EXPECT_EQ(republished->convolutionEnabled, 1u);
    const json layout = json::parse(readText(systemEqFolder() / "General" / "layout.json"), nullptr, false);
    EXPECT_EQ(layout, layoutBefore);
    EXPECT_EQ(layout.value("selectedDeviceId", ""), renderId()) << layout.dump();
    EXPECT_EQ(readText(endpointApplyLog()), applyLog);
    EXPECT_EQ(fxValues(), fxAfterApply);
    EXPECT_TRUE(fs::exists(tallomir::windows::endpointStateFilePath(renderId())));
    saveScreenshot(second, "after-restart.png");

    // The page as the user finds it after the restart, compared with its picture; the status bar,
    // whose figures change from run to run, is left out.
    movePointerOffTheWindow();
    const auto shot = zemb::test::settledCapture(second);
    ASSERT_TRUE(shot);
    const int bottom = shot->height - kStatusBarHeight;
    ASSERT_GT(bottom, kTabTop);
    const std::vector<std::uint8_t> page(shot->rgba.begin() + static_cast<std::ptrdiff_t>(kTabTop) * shot->width * 4,
                                         shot->rgba.begin() + static_cast<std::ptrdiff_t>(bottom) * shot->width * 4);
    zemb::test::expectMatchesGoldenPicture(page, shot->width, bottom - kTabTop,
                                           fs::path(ZEMB_TEST_DATA_DIR) / "system_eq_program.png");
    closeProgram(second);
}

// VIBROLAN on an output at 32 kHz: switched on after APPLY, the effect is prepared for the
// output's rate, and a band switched off afterwards reaches the object and is heard.
TEST_F(SystemEqApplyProgram, VibrolanOnAnOutputAt32kHzKeepsTheEqHeard) {
    elevationAnswers({{"decision", "accept"}});
    platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "system");
    ASSERT_TRUE(platform::setEndpointProperty(renderId(), platform::PKEY_AudioEngine_DeviceFormat, platform::REG_BINARY,
                                              platform::floatDeviceFormat(kOutputRate, 2)));
    platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
    zemb::test::DesktopUser desktop;
    ASSERT_TRUE(desktop.open());
    const auto window = startAndPressApply();
    ASSERT_NE(window, 0u);
    const std::string outcome = applyOutcome();
    ASSERT_FALSE(zemb::logging::looksLikeFailure(outcome)) << outcome << "\n" << readText(logFile());
    startPlayer();
    std::optional<PublishedBlock> block = publishedBlock([](const PublishedBlock& b) { return b.bandCount == 4; });
    ASSERT_TRUE(block) << readText(logFile());
    expectHeardAsPublished(*block);

    // VIBROLAN switched on in OTHER EFFECTS, the strip's last tile: the strip's scroll bar brings
    // the tile into view and the wheel over it the effect's switch.
    const auto page = platform::captureDesktopWindow(window);
    ASSERT_TRUE(page);
    ASSERT_TRUE(platform::sendDesktopClick(window, kStripScrollbarX, kStripScrollbarY));
    ASSERT_TRUE(eventually(
        [&] {
            const auto now = platform::captureDesktopWindow(window);
            return now && !samePixels(*page, *now, kSecondBandChipX, kSecondBandChipY, 0);
        },
        30s))
        << "the tile strip did not move";
    desktop.wheel(window, kOtherEffectsX, kOtherEffectsY, 10);
    const auto before = platform::captureDesktopWindow(window);
    ASSERT_TRUE(before);
    const bool switched = clickUntil(window, kVibrolanSwitchX, kVibrolanSwitchY, [&] {
        const auto now = platform::captureDesktopWindow(window);
        return now && !samePixels(*before, *now, kVibrolanSwitchX, kVibrolanSwitchY, 12);
    });
    saveScreenshot(window, "vibrolan-on.png");
    ASSERT_TRUE(switched) << "the effect's switch did not change";

    // Back at the bands tile, the user switches the second band off: the block without it is
    // published with the effect prepared for the output's rate, and heard.
    ASSERT_TRUE(clickUntil(window, kStripScrollbarLeftX, kStripScrollbarY, [&] {
        const auto now = platform::captureDesktopWindow(window);
        return now && samePixels(*page, *now, kSecondBandChipX, kSecondBandChipY, 0);
    }))
        << "the bands tile did not come back";
    block = switchTheSecondBandOff(window, *block);
    saveScreenshot(window, "vibrolan-band-off.png");
    ASSERT_TRUE(block) << "the band change never reached the object\n" << readText(logFile());
    const std::string bytes = readText(tallomir::windows::runtimeControlFilePath(renderId()));
    ASSERT_GE(bytes.size(), 13708u);
    std::uint32_t rate = 0, bassEffectKind = 0;
    std::memcpy(&rate, bytes.data() + 16, 4);
    std::memcpy(&bassEffectKind, bytes.data() + 13704, 4);
    EXPECT_EQ(rate, kOutputRate);
    EXPECT_EQ(bassEffectKind, 7u) << "the effect's record is not prepared";
    expectHeardAsPublished(*block);
    closeProgram(window);
}

TEST_F(SystemEqApplyProgram, ADeclinedElevationSaysCancelledAndChangesNothing) {
    elevationAnswers({{"decision", "decline"}});
    const auto window = startAndPressApply();
    ASSERT_NE(window, 0u);
    const std::string outcome = applyOutcome();
    EXPECT_NE(outcome.find("declined"), std::string::npos) << outcome << "\n" << readText(logFile());
    EXPECT_EQ(fxValues(), fxBefore_);
    EXPECT_FALSE(fs::exists(tallomir::windows::endpointStateFilePath(renderId())));
    const auto block = runtimeBlock();
    EXPECT_TRUE(!block || block->bandCount == 0);  // nothing published
    closeProgram(window);
}

TEST_F(SystemEqApplyProgram, AnOutputUnpluggedDuringApplySaysSoAndLeavesNothingHalfChanged) {
    // The prompt stays up for a while; the headphones are pulled out meanwhile.
    elevationAnswers({{"decision", "accept"}, {"delayMs", 4000}});
    const auto window = startAndPressApply();
    ASSERT_NE(window, 0u);
    // The page says it is preparing as soon as APPLY starts; the prompt is still up.
    ASSERT_TRUE(eventually([&] { return readText(logFile()).find("[SystemEQ] Preparing Tallomir") != std::string::npos; },
                           30s))
        << readText(logFile());
    platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "system");
    ASSERT_TRUE(platform::setAudioEndpointState(renderId(), platform::DEVICE_STATE_UNPLUGGED));
    platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
    // The attach lists the outputs on its own task before it asks for elevation: pulled out before
    // that listing, the page says the output is gone and tries nothing; later, the run fails.
    std::string outcome;
    ASSERT_TRUE(eventually(
        [&] {
            const std::string log = readText(logFile());
            if (log.find("is no longer connected; nothing was changed.") != std::string::npos) {
                outcome = "gone";
                return true;
            }
            return endpointTaskEnded();
        },
        120s))
        << readText(logFile());
    if (outcome.empty()) {
        outcome = applyOutcome();
        EXPECT_TRUE(zemb::logging::looksLikeFailure(outcome)) << outcome;
    }
    EXPECT_EQ(fxValues(), fxBefore_);
    EXPECT_FALSE(fs::exists(tallomir::windows::endpointStateFilePath(renderId())));
    closeProgram(window);
}

// APPLY while the user's music plays, on a desktop with PipeWire and its session manager: the
// output is the machine's PipeWire device, an ordinary player plays into the default output
// before, during and after APPLY, and the device's monitor is recorded. The engine is restarted
// by the configurator with the player going; the sound must not stop for longer than the engine's
// period, and it ends through the applied preset.
class SystemEqApplyProgramOnPipeWire : public SystemEqApplyProgram {
protected:
    // The daemon and its session manager first, so that the audio service's engine finds them,
    // as on a desktop; the machine's outputs are then its PipeWire devices.
    void SetUp() override {
        pipewire_->start(true, kQuantum);
        if (IsSkipped() || HasFatalFailure()) return;
        SystemEqApplyProgram::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        auto ids = platform::registerPipeWireEndpoints();
        ASSERT_TRUE(ids) << ids.status().message;
        output_ = endpointOfNode(*ids, "zemb-test-null");
        ASSERT_FALSE(output_.empty());
    }
    void TearDown() override {
        SystemEqApplyProgram::TearDown();
        pipewire_.reset();
    }

    // The output's runtime block once the object has reported twice after it was complete and
    // held `bands` bands: from then on the object plays through it.
    bool heardThroughBlockOf(std::uint32_t bands) {
        const auto runtimeFile = tallomir::windows::runtimeControlFilePath(output_);
        std::optional<PublishedBlock> block;
        if (!eventually(
                [&] {
                    block = zemb::test::readPublishedBlock(runtimeFile);
                    return block && block->sequence % 2 == 0 && block->enabled == 1 && block->bandCount == bands;
                },
                60s))
            return false;
        return eventually(
            [&] {
                const auto now = zemb::test::readPublishedBlock(runtimeFile);
                return now && now->reportCounter >= block->reportCounter + 2;
            },
            30s);
    }

    std::string engineLog() const { return readText(root() / "audio" / "engine.log"); }

    // Bytes the recorder has written so far.
    std::uintmax_t recordedBytes() const {
        std::error_code error;
        const auto size = fs::file_size(pipewire_->recording(), error);
        return error ? 0 : size;
    }
    // Waits until the recorder has taken `seconds` more of sound.
    bool recordedFor(double seconds) {
        const std::uintmax_t from = recordedBytes();
        return eventually([&] { return recordedBytes() >= from + std::uintmax_t(seconds * 48000 * 2 * 4); }, 60s);
    }

    // How many times the program has asked for elevation (each endpoint task asks once).
    std::size_t elevationRequests() const {
        return occurrences(readText(root() / "elevation" / "requests.jsonl"), "\n");
    }
    // The `count`th entry of the endpoint-apply log, once the program has written it (an endpoint
    // task's outcome: "==== <time>  <label>", then its endpoint and result); empty when it never came.
    std::string endpointTaskEntry(std::size_t count) const {
        std::string entry;
        eventually(
            [&] {
                const std::string log = readText(endpointApplyLog());
                std::size_t at = std::string::npos;
                for (std::size_t seen = 0; seen < count; ++seen) {
                    at = log.find("==== ", at == std::string::npos ? 0 : at + 5);
                    if (at == std::string::npos) return false;
                }
                entry = log.substr(at, log.find("==== ", at + 5) - at);
                return entry.find("\nresult=") != std::string::npos;
            },
            180s);
        return entry;
    }
    // Waits (a minute at most) until the recorder has taken, past its frame `since`, half a second
    // in which the player sounds at `level` and nothing else, silences aside.
    bool carriedFrom(float level, std::size_t since) const {
        constexpr std::size_t kHalfSecond = 24000;
        return eventually(
            [&] {
                std::vector<float> last;
                return pipewire_->recordedSoFar(&last, kHalfSecond) >= since + kHalfSecond &&
                       zemb::test::carriedAlone(last, level);
            },
            60s);
    }

    // The graph's cycle: long enough that a player or recorder a loaded machine wakes late still
    // delivers in time, while a silence of the engine's making lasts at least one whole cycle.
    static constexpr std::uint32_t kQuantum = 8192;

    std::unique_ptr<PrivatePipeWire> pipewire_ = std::make_unique<PrivatePipeWire>();
    std::string output_;
};

TEST_F(SystemEqApplyProgramOnPipeWire, MusicPlayingThroughApplyGoesOnWithoutAGapAndEndsEqualized) {
    elevationAnswers({{"decision", "accept"}});
    // 1 kHz cut by 6 dB: the player's sine is heard at half its amplitude once the preset plays.
    writeProfileWithChosenPreset("Filter 1: ON PK Fc 1000 Hz Gain -6.0 dB Q 1.41\n");
    const auto window = startOnThePage();
    ASSERT_NE(window, 0u);
    // The user's music, played until it is ended below, however long APPLY takes.
    pipewire_->playUntilEnded("zemb-test-null", 0.5f);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(recordedFor(1.0)) << "the player is not heard at the device";
    // Where each step and each change of the player's and our nodes' links fell in the
    // recording, for a failure's message.
    const auto where = [&] { return "frame " + std::to_string(recordedBytes() / 8); };
    zemb::test::PipeWireLinkChanges links(
        [](const std::string& from, const std::string& to) {
            return from.rfind("zemb-", 0) == 0 && to != "zemb-test-recorder";
        },
        where);
    std::string steps;
    const auto mark = [&](const char* step) { steps += std::string(step) + " at " + where() + "; "; };
    mark("APPLY");
    pressApply(window);
    const std::string outcome = applyOutcome();
    mark("the outcome");
    ASSERT_FALSE(outcome.empty()) << readText(logFile());
    EXPECT_FALSE(zemb::logging::looksLikeFailure(outcome)) << outcome;
    // The player reaches the device through the virtual sink and the object plays the preset.
    ASSERT_TRUE(eventually(
        [&] {
            return platform::endpointVirtualNodeState(platform::AudioEndpoint::find(output_).value()) ==
                   platform::VirtualNodeState::Linked;
        },
        60s))
        << engineLog() << pipewire_->sessionManagerLog();
    mark("linked");
    ASSERT_TRUE(heardThroughBlockOf(1)) << readText(logFile());
    mark("the preset");
    ASSERT_TRUE(recordedFor(1.0));
    saveScreenshot(window, "applied-while-playing.png");
    std::vector<float> samples;
    pipewire_->recorded(samples);
    if (HasFatalFailure()) return;

    // From the first sound the player made at the device to its last, frame by frame: a 1 kHz
    // sine has no run of quiet frames longer than a few; the engine's period is 480.
    const auto sounding = [](float x) { return std::abs(x) > 1e-3f; };
    const auto first = std::find_if(samples.begin(), samples.end(), sounding);
    const auto last = std::find_if(samples.rbegin(), samples.rend(), sounding).base();
    ASSERT_GT(last - first, 2 * 48000 * 2);
    std::size_t longest = 0, quiet = 0;
    std::string gaps;
    for (auto at = first; at + 1 < last; at += 2) {
        quiet = sounding(at[0]) || sounding(at[1]) ? 0 : quiet + 1;
        longest = std::max(longest, quiet);
        if (quiet == 481) gaps += "at frame " + std::to_string((at - samples.begin()) / 2) + "; ";
    }
    EXPECT_LE(longest, 480u) << "the sound stopped for up to " << longest << " frames: " << gaps << "\n"
                             << steps << "\n"
                             << links.text() << "\n"
                             << engineLog();
    // As played before APPLY, through the preset at the end.
    const auto loudest = [](auto from, auto to) {
        float peak = 0.0f;
        for (auto at = from; at < to; ++at) peak = std::max(peak, std::abs(*at));
        return peak;
    };
    EXPECT_NEAR(loudest(first, first + 24000), 0.5f, 0.01f) << "the start, before APPLY";
    EXPECT_NEAR(loudest(last - 24000, last), 0.25f, 0.015f) << "the end, after APPLY";
    closeProgram(window);
}

// A tone plays into the default output while the user presses APPLY, then Remove APO in the
// Apply button's menu, then Input Correction's Apply (the microphone a null source of the daemon),
// each through the program's real event path, and the device's monitor is recorded throughout.
// Window by window (5 ms), each step's hand-over is never louder than the louder of the two paths
// it goes between (the tone as played, 0.5: never the two heard at once) and never falls silent,
// and the tone is heard at its level before the step (as played, or through the preset's cut at
// 1 kHz, 0.25) until the step begins, and at its level after the step once it is done.
TEST_F(SystemEqApplyProgramOnPipeWire, AToneThroughApplyRemoveApoAndInputCorrectionsApplyIsNeverSummedNorBroken) {
    elevationAnswers({{"decision", "accept"}});
    // 1 kHz cut by 6 dB: the tone is heard at half its amplitude while the preset plays.
    writeProfileWithChosenPreset("Filter 1: ON PK Fc 1000 Hz Gain -6.0 dB Q 1.41\n");
    const std::string input = endpointOfNode(platform::registerPipeWireEndpoints().value(), "zemb-test-mic");
    ASSERT_FALSE(input.empty());
    zemb::test::DesktopUser desktop;
    ASSERT_TRUE(desktop.open());
    const auto window = startOnThePage();
    ASSERT_NE(window, 0u);
    pipewire_->playUntilEnded("zemb-test-null", 0.5f);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(carriedFrom(0.5f, 0)) << "the tone is not heard at the device";
    // Where each change of the player's and our nodes' links fell in the recording, for a
    // failure's message.
    zemb::test::PipeWireLinkChanges links(
        [](const std::string& from, const std::string& to) {
            return from.rfind("zemb-", 0) == 0 && to != "zemb-test-recorder";
        },
        [&] { return "frame " + std::to_string(pipewire_->recordedSoFar()); });

    const auto virtualNode = [](const std::string& id) {
        return platform::endpointVirtualNodeState(platform::AudioEndpoint::find(id).value());
    };
    // Each program task asks for elevation once it has begun.
    const auto begunAfter = [&](std::size_t asked) { return [&, asked] { return elevationRequests() > asked; }; };
    // Each step: what the user does (true once the program has begun the step's task), whom the
    // task's outcome names, what shows the engine has taken the change up, and the tone's level
    // before and after.
    struct Step {
        const char* name;
        std::function<bool()> act;
        std::string endpoint;
        std::function<bool()> takenUp;
        float before, after;
        std::size_t from = 0, to = 0;  // the recording's frames from the user's action to the level after
    };
    // The louder of the two paths, with the margin of a recorded sine's peak.
    constexpr float kLouderPath = 0.52f;
    Step steps[] = {
        {"APPLY",
         [&] {
             pressApply(window);
             return eventually(begunAfter(0), 60s);
         },
         output_,
         [&] {
             return eventually([&] { return virtualNode(output_) == platform::VirtualNodeState::Linked; }, 60s) &&
                    heardThroughBlockOf(1);
         },
         // The first APPLY moves the playing tone off the device onto the new virtual sink: the
         // session manager moves it while the chain behind the sink already runs, so it is heard
         // once, as played (the object runs the neutral block until the page publishes the preset
         // after the proof), then through the preset.
         0.5f, 0.25f},
        {"Remove APO",
         [&] {
             // The Apply button's right-click menu, its one item chosen, again when a loaded
             // machine let a click pass unseen.
             const std::size_t asked = elevationRequests();
             const auto apply = applyButtonCentre(window);
             for (int attempt = 0; apply && attempt < 3; ++attempt) {
                 desktop.rightClick(window, apply->first, apply->second);
                 desktop.click(window, apply->first + zemb::test::kFirstMenuItemDx,
                               apply->second + zemb::test::kFirstMenuItemDy);
                 if (eventually(begunAfter(asked), 10s)) return true;
             }
             return false;
         },
         output_,
         [&] {
             return eventually(
                 [&] {
                     const auto graph = platform::readPipeWireGraph();
                     return graph && !graph->nodeNamed(platform::pipeWireChainNodeName(
                                         platform::AudioEndpoint::find(output_).value()));
                 },
                 60s);
         },
         0.25f, 0.5f},
        {"Input Correction's Apply",
         [&] {
             // The page's tab, the fourth, clicked again when a loaded machine let the click pass
             // unseen; its Apply button ends the first row of the GENERAL CONFIG tile, the second
             // from the left, where the System EQ page has none, and is pressed once the page
             // stands still.
             const std::size_t asked = elevationRequests();
             const auto page = platform::captureDesktopWindow(window);
             if (!page) return false;
             std::optional<std::pair<int, int>> apply;
             const auto found = [&] {
                 const auto before = apply;
                 apply = applyButtonWithin(window, 0.17, 0.15, 0.4, 0.3);
                 return apply && apply == before;
             };
             bool shown = false;
             for (int attempt = 0; !shown && attempt < 3; ++attempt) {
                 desktop.click(window, 7 * page->width / 8, kTabTop - 19);
                 shown = eventually(found, 10s);
             }
             saveScreenshot(window, "input-correction-before-apply.png");
             return shown && clickUntil(window, apply->first, apply->second, begunAfter(asked));
         },
         input,
         [&] { return eventually([&] { return virtualNode(input) == platform::VirtualNodeState::Linked; }, 60s); },
         0.5f, 0.5f},
    };
    for (std::size_t index = 0; index < std::size(steps); ++index) {
        Step& step = steps[index];
        SCOPED_TRACE(step.name);
        step.from = pipewire_->recordedSoFar();
        ASSERT_TRUE(step.act()) << "the program did not begin the step\n" << readText(logFile());
        const std::string entry = endpointTaskEntry(index + 1);
        ASSERT_NE(entry.find("endpoint=" + step.endpoint), std::string::npos) << entry << readText(logFile());
        ASSERT_NE(entry.find("result=succeeded"), std::string::npos) << entry << readText(logFile());
        ASSERT_TRUE(step.takenUp()) << engineLog() << pipewire_->sessionManagerLog();
        ASSERT_TRUE(carriedFrom(step.after, pipewire_->recordedSoFar()))
            << "the tone is not heard at its level after the step\n" << engineLog();
        step.to = pipewire_->recordedSoFar();
    }
    saveScreenshot(window, "input-correction-applied-while-playing.png");
    pipewire_->endPlayer();
    std::vector<float> samples;
    pipewire_->recorded(samples);
    if (HasFatalFailure()) return;

    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_LE(2 * step.to, samples.size());
        const std::vector<float> heard(samples.begin() + static_cast<std::ptrdiff_t>(2 * step.from),
                                       samples.begin() + static_cast<std::ptrdiff_t>(2 * step.to));
        const auto windows = zemb::test::levelsHeard(heard);
        ASSERT_GE(windows.size(), 200u);
        const auto silence = zemb::test::longestSilence(heard);
        const auto above = std::count_if(windows.begin(), windows.end(), zemb::test::aboveTheLouderPath);
        const float loudest = *std::max_element(windows.begin(), windows.end());
        const std::string report =
            std::string(step.name) + ": " + std::to_string(windows.size()) + " windows of 5 ms, " +
            std::to_string(above) + " above the louder path (the longest run " +
            std::to_string(zemb::test::longestRun(windows, zemb::test::aboveTheLouderPath) * 5) +
            " ms, the loudest " + std::to_string(loudest) + "); the longest stretch heard as played " +
            std::to_string(zemb::test::longestRun(windows, zemb::test::heardStraight) * 5) +
            " ms; the longest silence " + std::to_string(silence.frames) + " frames, " +
            std::to_string(silence.endsAt / 48) + " ms in; heard " + zemb::test::levelRuns(windows) +
            " from frame " + std::to_string(step.from);
        std::cout << "[ steps ] " << report << std::endl;
        // No gap: a 1 kHz sine has no run of quiet frames longer than a few; the engine's period is 480.
        EXPECT_LE(silence.frames, 480u) << report << "\n" << links.text() << "\n" << engineLog();
        // The level before: the step's first 100 ms, before anything the user did reached the engine.
        EXPECT_TRUE(std::all_of(windows.begin(), windows.begin() + 20,
                                [&](float peak) { return std::abs(peak - step.before) < 0.01f; }))
            << "not at " << step.before << " before the step; " << report;
        // The level after: its last 100 ms.
        EXPECT_TRUE(std::all_of(windows.end() - 20, windows.end(),
                                [&](float peak) { return std::abs(peak - step.after) < 0.01f; }))
            << "not at " << step.after << " after the step; " << report;
        // Never both paths at once: never louder than the louder of the two.
        EXPECT_LE(loudest, kLouderPath) << report << "\n" << links.text() << "\n" << engineLog();
    }
    closeProgram(window);
}

}  // namespace
