// A microphone that appears while the Input Correction page is shown, on a desktop whose audio
// service has not started yet (no Apply so far): the page's own device watcher hears the endpoint
// builder register it and the page lists it, without waiting for its timer.
#include "audio_sandbox.hpp"
#include "platform/audio_pipewire.hpp"
#include "platform/audio_pipewire_devices.hpp"
#include "private_pipewire.hpp"
#include "tabs/input_correction/input_correction_tab.hpp"
#include "tabs/input_correction/microphone_list.hpp"
#include "tabs/input_correction/soundboard_tile.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace microphone_arrival_test_cases {

using namespace platform;

class MicrophoneArrival : public AudioSandboxTest {
protected:
    void SetUp() override {
        AudioSandboxTest::SetUp();
        if (HasFatalFailure()) return;
        pipewire_.start();
        if (IsSkipped() || HasFatalFailure()) return;
        // The endpoint builder service of the machine, as `zplat dev follow` runs it.
        auto follower = PipeWireDeviceFollower::start();
        ASSERT_TRUE(follower) << follower.status().message;
        follower_ = std::move(*follower);
        ASSERT_TRUE(failed(audioEngineStatus())) << "no audio service runs before the first Apply";
    }
    void TearDown() override {
        tab_.reset();
        follower_.reset();
        AudioSandboxTest::TearDown();
    }

    // The tab as the program makes it (its own backend and device watcher), on a clock that stands
    // still, so that only the watcher can make the page read the list again.
    zemb::InputCorrectionTab& open() {
        zemb::InputCorrectionTab::Environment environment;
        environment.clock = [] { return 100.0; };
        environment.requestFrameAfter = [](double) {};
        environment.wake = [this] {
            std::lock_guard lock(mutex_);
            ++wakes_;
            woken_.notify_all();
        };
        environment.makeSoundboardTile = [](const std::filesystem::path&) { return nullptr; };
        const auto library = temporary_->path() / "Input Correction";
        tab_ = std::make_unique<zemb::InputCorrectionTab>(library / "Presets" / "presets.json",
                                                          library / "General" / "preferences.json",
                                                          library / "General" / "starting_chain.json",
                                                          std::move(environment));
        tab_->statePass(true, true);  // makes the watcher: the frames follow its wakes from here
        return *tab_;
    }
    bool lists(const std::string& name) const {
        const auto& entries = tab_->microphones().entries();
        return std::any_of(entries.begin(), entries.end(),
                           [&](const zemb::AudioEndpointEntry& e) { return e.name == name; });
    }
    // Runs a frame of the page after each wake of the frame loop until `name` is listed (ten
    // seconds at most); a wake during a frame brings another frame.
    bool framesUntilListed(const std::string& name) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            std::unique_lock lock(mutex_);
            if (!woken_.wait_until(lock, until, [&] { return wakes_ != handled_; })) return false;
            handled_ = wakes_;
            lock.unlock();
            tab_->statePass(true, true);
            if (lists(name)) return true;
        }
    }

    PrivatePipeWire pipewire_;
    std::unique_ptr<PipeWireDeviceFollower> follower_;
    std::unique_ptr<zemb::InputCorrectionTab> tab_;
    std::mutex mutex_;
    std::condition_variable woken_;
    int wakes_ = 0;
    int handled_ = 0;  // the wakes a frame has followed
};

TEST_F(MicrophoneArrival, AVirtualMicrophoneAddedWhileThePageIsOpenIsListed) {
    if (IsSkipped() || HasFatalFailure()) return;
    zemb::InputCorrectionTab& tab = open();
    EXPECT_TRUE(tab.microphones().watcherListening());
    ASSERT_FALSE(tab.microphones().entries().empty());
    ASSERT_FALSE(lists("noise-suppressed-mic"));
    ASSERT_TRUE(pipewire_.createSource("noise-suppressed-mic", "Audio/Source/Virtual"));
    EXPECT_TRUE(framesUntilListed("noise-suppressed-mic"));
}

}  // namespace microphone_arrival_test_cases
