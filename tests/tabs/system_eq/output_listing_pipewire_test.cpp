// The page's list of outputs follows the machine's devices: a sink that appears in PipeWire while
// the page shows is listed, and it leaves the list when it goes; also while the object is
// attached to it and the engine's chain node is linked to the device.
#include "audio_backend/backend_factory.hpp"
#include "backend_sandbox.hpp"
#include "platform/audio_engine.hpp"
#include "platform/audio_pipewire_devices.hpp"
#include "platform/audio_pipewire_graph.hpp"
#include "platform/process.hpp"
#include "private_pipewire.hpp"
#include "system_eq_test_support.hpp"
#include "tabs/system_eq/endpoint/output_endpoint.hpp"

#include <fstream>
#include <iterator>
#include <thread>

namespace zemb {
namespace output_listing_pipewire_cases {

class SystemEqOutputsFollowDevices : public test::BackendSandboxTest {
protected:
    // The daemon starts before the sandbox's longer paths, which would not fit its socket's name.
    void SetUp() override {
        pipewire_->start();
        if (IsSkipped() || HasFatalFailure()) return;
        BackendSandboxTest::SetUp();
        fixture = std::make_unique<test::SystemEqTabFixture>(temporary_->path() / "System EQ");
    }
    void TearDown() override {
        engine_.reset();
        follower_.reset();
        pipewire_.reset();
        if (fixture) BackendSandboxTest::TearDown();
    }

    // The audio service's engine in this process; `attachmentScanMs` as audiodg.exe runs it.
    void startEngine(std::uint32_t attachmentScanMs = 0) {
        platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
        auto engine = platform::AudioEngine::start({.attachmentScanMs = attachmentScanMs});
        platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "system");
        ASSERT_TRUE(engine) << engine.status().message;
        engine_ = std::move(*engine);
    }

    // What the engine logged, shown when a step is not reached.
    std::string engineLog() const {
        std::ifstream in(root() / "audio" / "engine.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // A device plugged in: its ports are there at once, as a session manager sets a device up.
    static void plugIn() {
        pwCli({"create-node", "adapter",
               "{ factory.name = support.null-audio-sink node.name = zemb-test-plug node.description = \"USB DAC\" "
               "media.class = Audio/Sink audio.position = [ FL FR ] object.linger = true "
               "adapter.auto-port-config = { mode = dsp monitor = true position = preserve } }"});
    }

    static void pwCli(std::vector<std::string> arguments) {
        auto child = platform::spawnProcess({.program = "/usr/bin/pw-cli", .arguments = std::move(arguments)});
        ASSERT_TRUE(child) << child.status().message;
        auto ended = child->waitForExit();
        ASSERT_TRUE(ended && ended->exitCode == 0);
    }

    static bool lists(const SystemEQTab& tab, const std::string& name) {
        return std::any_of(tab.outputEndpoint().outputEndpoints().begin(), tab.outputEndpoint().outputEndpoints().end(),
                           [&](const AudioEndpointEntry& entry) { return entry.name == name; });
    }

    // Runs the page's frames until its list does or does not hold `name` (the change crosses
    // processes and PipeWire, so it is waited for within a bound).
    static bool framesUntil(SystemEQTab& tab, const std::string& name, bool listed) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            tab.outputEndpoint().updateDeviceDiscovery();
            if (lists(tab, name) == listed) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::unique_ptr<PrivatePipeWire> pipewire_ = std::make_unique<PrivatePipeWire>();
    std::unique_ptr<platform::PipeWireDeviceFollower> follower_;
    std::unique_ptr<platform::AudioEngine> engine_;
    std::unique_ptr<test::SystemEqTabFixture> fixture;
};

TEST_F(SystemEqOutputsFollowDevices, ASinkPluggedInWhileThePageShowsIsListedAndLeavesWhenUnplugged) {
    if (IsSkipped() || HasFatalFailure()) return;
    auto follower = platform::PipeWireDeviceFollower::start();
    ASSERT_TRUE(follower) << follower.status().message;
    follower_ = std::move(*follower);
    // The page hears endpoint changes while the audio service runs.
    startEngine();
    if (HasFatalFailure()) return;
    auto tab = fixture->make(std::shared_ptr<AudioBackend>(createAudioBackend()));
    tab->setActive(true);
    ASSERT_TRUE(framesUntil(*tab, "Test Null", true));
    ASSERT_TRUE(tab->outputEndpoint().deviceWatcher() && tab->outputEndpoint().deviceWatcher()->isListening());

    plugIn();
    EXPECT_TRUE(framesUntil(*tab, "USB DAC", true));
    pwCli({"destroy", "zemb-test-plug"});
    EXPECT_TRUE(framesUntil(*tab, "USB DAC", false));
    EXPECT_TRUE(lists(*tab, "Test Null"));
    tab->setActive(false);
}

#ifdef TALLOMIR_APO_LIBRARY
// With the object attached to the device, the engine keeps the endpoint's virtual sink and links
// its chain node to the device: pulling the device out still takes it off the page, and plugging
// it back in lists it again and links the chain to it again.
TEST_F(SystemEqOutputsFollowDevices, AnAttachedDeviceLeavesAndComesBackWhileItsChainIsLinked) {
    if (IsSkipped() || HasFatalFailure()) return;
    plugIn();
    auto follower = platform::PipeWireDeviceFollower::start();
    ASSERT_TRUE(follower) << follower.status().message;
    follower_ = std::move(*follower);
    const std::string plug =
        "{0.0.0.00000000}." + platform::pipeWireEndpointGuid(platform::PipeWireNode{"zemb-test-plug", "", platform::eRender});
    std::filesystem::copy_file(TALLOMIR_APO_LIBRARY, expectedLibrary(), std::filesystem::copy_options::overwrite_existing);
    attachVerified(plug);
    startEngine(50);
    if (HasFatalFailure()) return;
    const auto linked = [&] {
        return PrivatePipeWire::retry(
            [&] {
                return platform::endpointVirtualNodeState(platform::AudioEndpoint::find(plug).value()) ==
                       platform::VirtualNodeState::Linked;
            },
            std::chrono::seconds(20));
    };
    ASSERT_TRUE(linked()) << engineLog();

    auto tab = fixture->make(std::shared_ptr<AudioBackend>(createAudioBackend()));
    tab->setActive(true);
    ASSERT_TRUE(framesUntil(*tab, "USB DAC", true));
    pwCli({"destroy", "zemb-test-plug"});
    EXPECT_TRUE(framesUntil(*tab, "USB DAC", false));
    EXPECT_TRUE(lists(*tab, "Test Null"));
    plugIn();
    EXPECT_TRUE(framesUntil(*tab, "USB DAC", true));
    EXPECT_TRUE(linked()) << engineLog();
    tab->setActive(false);
}
#endif

}  // namespace output_listing_pipewire_cases
}  // namespace zemb
