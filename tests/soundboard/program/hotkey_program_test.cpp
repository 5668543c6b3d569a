// Zembroline itself playing a pad by its global shortcut: on a sandbox machine whose microphone
// runs the processing object, a pad with a clip at -6 dB and Ctrl+Shift+F7 is pressed through
// XTest while a window of another application has the focus; the microphone's soundboard feed,
// mapped here as the processing object maps it, then carries the clip at the pad's level.
#include "soundboard/feed_transport.hpp"

#include "platform/hotkeys.hpp"
#include "platform/sandbox.hpp"
#include "platform/shared_file.hpp"
#include "program_under_display.hpp"
#include "soundboard_test_support.hpp"
#include "tallomir/windows/apo-runtime/stages/soundboard_feed.hpp"
#include "tallomir/windows/machine_data_folder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

// After the test framework: Xlib defines None and Bool as macros.
#include "program/other_application.hpp"

namespace hotkey_program_test_cases {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kF7 = 0x76;
constexpr float kPadGainDb = -6.0f;

// Waits on another process's progress, which no event here announces.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit) {
    for (const auto until = Clock::now() + limit; !done();) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

class SoundboardProgram : public zemb::test::ProgramUnderDisplay {
protected:
    SoundboardProgram() : ProgramUnderDisplay("zemb-soundboard-program") {}

    void SetUp() override {
        ProgramUnderDisplay::SetUp();
        if (IsSkipped()) return;
        auto sandbox = platform::PlatformSandbox::create(root());
        ASSERT_TRUE(sandbox) << sandbox.status().message;
        sandbox_.emplace(std::move(*sandbox));
        // The microphone runs the processing object: its runtime control file exists.
        microphone_ = sandbox_->endpoints()[2].id;
        const fs::path control = tallomir::windows::runtimeFilePathFor(microphone_);
        fs::create_directories(control.parent_path());
        std::ofstream(control) << "x";

        fs::create_directories(settingsFolder());
        std::ofstream(settingsFolder() / "app_settings.json")
            << json{{"gpuChecked", true}, {"hardwareAcceleration", false}}.dump();
        const fs::path clip = base_ / "clip.wav";
        ASSERT_TRUE(zemb::test::writeStereoWav(clip, 48000, zemb::test::twoToneStereo(48000, 48000 * 5)));
        json pad{{"clip", clip.string()},
                 {"gainDb", kPadGainDb},
                 {"hotkeyModifiers", platform::MOD_CONTROL | platform::MOD_SHIFT},
                 {"hotkeyKey", kF7},
                 {"playMode", "restart"}};
        // The page keeps the soundboard beside its preferences, in the section's General folder.
        const fs::path general = base_ / "docs" / "Zembroline" / "Input Correction" / "General";
        fs::create_directories(general);
        std::ofstream(general / "soundboard.json")
            << json{{"schema", 1}, {"padCount", 4}, {"outputVolume", 1.0}, {"pads", json::array({pad})}}.dump();
    }
    void TearDown() override {
        // The program ends before the machine it runs on.
        for (auto& child : children_)
            if (!child.exitStatus()) child.kill();
        children_.clear();
        sandbox_.reset();
        ProgramUnderDisplay::TearDown();
    }

    std::optional<platform::PlatformSandbox> sandbox_;
    std::string microphone_;
};

TEST_F(SoundboardProgram, AGlobalShortcutPressedInAnotherApplicationFeedsThePadToTheMicrophone) {
    if (IsSkipped()) return;
    zemb::test::OtherApplication other;
    if (!other.ready()) GTEST_SKIP() << "no XTest on this display";
    // The feed is the processing object's file: this run may write the machine's Tallomir state.
    auto& app = start({{"ZEMBROLINE_TALLOMIR_WRITES", "1"}});
    const platform::DesktopWindow window = waitForWindow(app, 90s);
    ASSERT_NE(window, 0u) << readText(logFile());
    ASSERT_TRUE(other.takeFocus());

    const fs::path feedPath = system_audio::soundboardFeedPathFor(microphone_);
    other.press({XK_Control_L, XK_Shift_L, XK_F7});
    // The program creates the file at its full size and stamps it afterwards: a reader waits for
    // the stamp, as the processing object does.
    std::optional<platform::MappedView> view;
    ASSERT_TRUE(eventually(
        [&] {
            auto file = platform::openSharedFile(feedPath, platform::MapAccess::ReadOnly);
            if (!file) return false;
            auto mapped = file->map(platform::MapAccess::ReadOnly);
            if (!mapped || !tallomir::windows::isValidSoundboardFeed(mapped->data(), mapped->size())) return false;
            view.emplace(std::move(*mapped));
            return true;
        },
        30s))
        << readText(logFile());
    auto* feed = reinterpret_cast<tallomir::windows::SoundboardFeedRecord*>(view->data());
    // A whole ring of the clip: at the pad's level (left 0.5, right 0.25 before it), far below
    // the limiter's ceiling.
    ASSERT_TRUE(eventually(
        [&] {
            return platform::sharedLoad(&feed->active) == 1u &&
                   platform::sharedLoad(&feed->streams[0].writeFrame) > 2 * tallomir::windows::kSoundboardRingFrames;
        },
        30s))
        << readText(logFile());
    EXPECT_EQ(platform::sharedLoad(&feed->streams[0].sampleRate), 48000u);
    float left = 0.0f, right = 0.0f;
    for (std::int64_t f = 0; f < tallomir::windows::kSoundboardRingFrames; ++f) {
        left = std::max(left, std::abs(feed->rings[0][2 * f]));
        right = std::max(right, std::abs(feed->rings[0][2 * f + 1]));
    }
    const float gain = std::pow(10.0f, kPadGainDb / 20.0f);
    EXPECT_NEAR(left, 0.5f * gain, 0.02f);
    EXPECT_NEAR(right, 0.25f * gain, 0.01f);

    ASSERT_TRUE(platform::postDesktopCloseRequest(window));
    const auto waited = app.wait(30s);
    ASSERT_TRUE(waited && *waited == platform::WaitResult::Ended);
    EXPECT_TRUE(app.exitStatus()->exitedNormally());
}

}  // namespace hotkey_program_test_cases
