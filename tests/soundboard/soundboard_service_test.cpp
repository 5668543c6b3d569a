// The soundboard service on a sandbox machine: a pad pressed with a sound file feeds the
// microphone that runs the processing object, a mute reported before the feed existed holds it
// back, and unmuting lets the clip into the feed file.
#include "soundboard/soundboard_service.hpp"

#include "platform/audio_endpoints.hpp"
#include "platform/folders.hpp"
#include "platform/sandbox.hpp"
#include "soundboard_test_support.hpp"
#include "tallomir/windows/apo-runtime/stages/soundboard_feed.hpp"
#include "tallomir/windows/machine_data_folder.hpp"
#include "temporary_folder.hpp"

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace soundboard;

template <typename Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(SoundboardService, PadFeedsTheMicrophoneOnceItIsUnmuted) {
    zemb::test::TemporaryFolder folder("soundboard");
    auto sandbox = platform::PlatformSandbox::create(folder.path() / "root");
    ASSERT_TRUE(sandbox) << sandbox.status().message;
    platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
    const std::string microphone = sandbox->endpoints()[2].id;
    const auto control = tallomir::windows::runtimeFilePathFor(microphone);
    std::filesystem::create_directories(control.parent_path());
    std::ofstream(control) << "x";
    ASSERT_TRUE(platform::setEndpointMute(microphone, true));
    const auto clip = folder.path() / "clip.wav";
    ASSERT_TRUE(zemb::test::writeStereoWav(clip, 48000, zemb::test::twoToneStereo(48000, 48000 * 5)));

    SoundboardService service;
    EXPECT_FALSE(service.isEndpointMuted("{never-reported}"));
    service.press(9);
    service.press(1);  // no clip: nothing
    service.setPad(0, clip, -6.0f, PlayMode::Restart);
    service.press(0);
    ASSERT_TRUE(eventually([&] { return service.padState(0).playing; }));
    EXPECT_FALSE(service.padState(1).playing);
    EXPECT_TRUE(service.hasTransport(microphone));
    EXPECT_TRUE(eventually([&] { return service.isEndpointMuted(microphone); }));

    auto file = platform::openSharedFile(system_audio::soundboardFeedPathFor(microphone), platform::MapAccess::ReadOnly);
    ASSERT_TRUE(static_cast<bool>(file));
    auto view = file->map(platform::MapAccess::ReadOnly);
    ASSERT_TRUE(static_cast<bool>(view));
    auto* feed = reinterpret_cast<tallomir::windows::SoundboardFeedRecord*>(view->data());
    EXPECT_EQ(platform::sharedLoad(&feed->active), 0u);  // muted: not fed
    ASSERT_TRUE(platform::setEndpointMute(microphone, false));
    EXPECT_TRUE(eventually([&] { return platform::sharedLoad(&feed->active) == 1u; }));
    EXPECT_TRUE(eventually([&] { return platform::sharedLoad(&feed->streams[0].endFrame) > 2880; }));
    EXPECT_EQ(platform::sharedLoad(&feed->streams[0].sampleRate), 48000u);
    service.stop(0);
    EXPECT_TRUE(eventually([&] { return !service.padState(0).playing; }));
}

}  // namespace
