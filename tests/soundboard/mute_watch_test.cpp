// The mute watch and the capture-endpoint list on a sandbox machine: the state of a newly
// watched microphone is reported at once, later switches on the notification thread; unknown
// ids are skipped; an empty list stops the reports.
#include "soundboard/feed_transport.hpp"
#include "soundboard/mute_watch.hpp"

#include "platform/audio_endpoints.hpp"
#include "platform/audio_pipewire_devices.hpp"
#include "platform/audio_pipewire_graph.hpp"
#include "platform/audio_pipewire_lingering.hpp"
#include "platform/folders.hpp"
#include "platform/sandbox.hpp"
#include "tallomir/windows/machine_data_folder.hpp"
#include "private_pipewire.hpp"
#include "temporary_folder.hpp"

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

namespace {

using namespace soundboard;

class Reports {
public:
    void add(const std::string& id, bool muted) {
        std::lock_guard lock(mutex_);
        seen_.emplace_back(id, muted);
        changed_.notify_all();
    }
    // Waits (two seconds at most) until `count` reports arrived.
    std::vector<std::pair<std::string, bool>> waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(2), [&] { return seen_.size() >= count; });
        return seen_;
    }
    // Waits (twenty seconds at most) until the last report is `report`.
    bool waitForLast(const std::pair<std::string, bool>& report) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20),
                                 [&] { return !seen_.empty() && seen_.back() == report; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, bool>> seen_;
};

class SoundboardOnSandbox : public ::testing::Test {
protected:
    void SetUp() override {
        auto sandbox = platform::PlatformSandbox::create(folder_.path() / "root");
        ASSERT_TRUE(sandbox) << sandbox.status().message;
        sandbox_.emplace(std::move(*sandbox));
        platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
    }
    std::string captureId(int n = 0) const { return sandbox_->endpoints()[2 + n].id; }

    zemb::test::TemporaryFolder folder_{"soundboard"};
    std::optional<platform::PlatformSandbox> sandbox_;
};

TEST_F(SoundboardOnSandbox, MuteWatchReportsTheWatchedMicrophones) {
    Reports reports;
    {
        MuteWatch watch([&](const std::string& id, bool muted) { reports.add(id, muted); });
        ASSERT_TRUE(platform::setEndpointMute(captureId(), true));
        watch.watch({captureId(), captureId(), "{0.0.1.00000000}.{no-such-endpoint}"});
        auto seen = reports.waitFor(1);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0], std::make_pair(captureId(), true));
        watch.watch({captureId()});  // nothing new: nothing reported
        ASSERT_TRUE(platform::setEndpointMute(captureId(), false));
        seen = reports.waitFor(2);
        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(seen[1], std::make_pair(captureId(), false));
        // The first microphone is no longer watched: its switch goes unreported, the second's not.
        watch.watch({captureId(1)});
        ASSERT_TRUE(platform::setEndpointMute(captureId(), true));
        ASSERT_TRUE(platform::setEndpointMute(captureId(1), true));
        seen = reports.waitFor(4);
        ASSERT_EQ(seen.size(), 4u);
        EXPECT_EQ(seen[2], std::make_pair(captureId(1), false));
        EXPECT_EQ(seen[3], std::make_pair(captureId(1), true));
    }
}

// On a desktop the microphone is a PipeWire source: muting it in the desktop's mixer (its node's
// mute switch) is reported as on Windows, and so is muting the virtual source that applications
// record from while the microphone runs the processing object.
TEST_F(SoundboardOnSandbox, AMicrophoneMutedInTheDesktopsMixerIsReported) {
    PrivatePipeWire pipewire;
    pipewire.start();
    if (IsSkipped() || HasFatalFailure()) return;
    auto follower = platform::PipeWireDeviceFollower::start();
    ASSERT_TRUE(follower) << follower.status().message;
    const std::string mic =
        "{0.0.1.00000000}." +
        platform::pipeWireEndpointGuid(platform::PipeWireNode{"zemb-test-mic", "zemb-test-mic", platform::eCapture});
    const auto endpoint = platform::AudioEndpoint::find(mic);
    ASSERT_TRUE(endpoint);

    Reports reports;
    MuteWatch watch([&](const std::string& id, bool muted) { reports.add(id, muted); });
    watch.watch({mic});
    ASSERT_TRUE(reports.waitForLast({mic, false}));

    ASSERT_TRUE(pipewire.setMute("zemb-test-mic", true));
    EXPECT_TRUE(reports.waitForLast({mic, true}));
    EXPECT_TRUE(platform::endpointPolicy(mic).mute);
    ASSERT_TRUE(pipewire.setMute("zemb-test-mic", false));
    EXPECT_TRUE(reports.waitForLast({mic, false}));

    const std::string virtualSource = platform::pipeWireVirtualSinkName(*endpoint);
    ASSERT_TRUE(pipewire.createSource(virtualSource));
    // Recorded as the engine records the node it made.
    std::string serial;
    ASSERT_TRUE(PrivatePipeWire::retry([&] {
        auto graph = platform::readPipeWireGraph();
        const auto* node = graph ? graph->nodeNamed(virtualSource) : nullptr;
        serial = node ? node->serial : std::string();
        return !serial.empty();
    }));
    ASSERT_TRUE(platform::rememberLingeringNode(virtualSource, serial));
    ASSERT_TRUE(PrivatePipeWire::retry([&] { return pipewire.setMute(virtualSource, true); }));
    EXPECT_TRUE(reports.waitForLast({mic, true}));
    // Gone with its engine: the microphone's own switch counts again.
    ASSERT_TRUE(pipewire.destroyNode(virtualSource));
    EXPECT_TRUE(reports.waitForLast({mic, false}));
    EXPECT_FALSE(platform::endpointPolicy(mic).mute);
}

TEST_F(SoundboardOnSandbox, ConfiguredMicrophonesAreThoseWithARuntimeFile) {
    EXPECT_TRUE(system_audio::listConfiguredCaptureEndpoints().empty());
    const auto control = tallomir::windows::runtimeFilePathFor(captureId(1));
    std::filesystem::create_directories(control.parent_path());
    std::ofstream(control) << "x";
    EXPECT_EQ(system_audio::listConfiguredCaptureEndpoints(), std::vector<std::string>{captureId(1)});
}

}  // namespace
