#pragma once
// A tab on a scripted backend and microphones, a hand-driven UI clock and monitor threads that
// do what the test says, with its library files in a folder of its own.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "fake_input_backend.hpp"
#include "held_wake.hpp"
#include "storage/storage_locations.hpp"
#include "tabs/input_correction/input_correction_tab.hpp"
#include "tabs/input_correction/soundboard_tile.hpp"
#include "temporary_folder.hpp"

namespace zemb::test {

class FakeWatcher : public audioio::DeviceWatcher {
public:
    explicit FakeWatcher(std::shared_ptr<std::atomic<std::uint64_t>> count) : count_(std::move(count)) {}
    std::uint64_t changeCount() const override { return count_->load(); }
    bool isListening() const override { return true; }

private:
    std::shared_ptr<std::atomic<std::uint64_t>> count_;
};

class InputTabTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedLocations = storage::currentLocations();
        storage::currentLocations().runtimeRoot = folder.path() / "runtime";
        microphones = {{"{mic-a}", "Mic A", "", 1, true}, {"{mic-b}", "Mic B", "", 1, false},
                       {"{mic-c}", "Mic C", "", 1, false}};
    }
    void TearDown() override {
        tab.reset();
        storage::currentLocations() = savedLocations;
    }

    InputCorrectionTab::Environment environment() {
        InputCorrectionTab::Environment env;
        env.clock = [this] { return clock; };
        env.requestFrameAfter = [this](double seconds) {
            lastFrameRequest = seconds;
            soonestFrameRequest = std::min(soonestFrameRequest, seconds);
        };
        env.wake = [this, held = heldWake.function()] {
            wakes.fetch_add(1);
            held();
        };
        env.makeBackend = [this] {
            auto made = std::make_unique<FakeInputBackend>();
            made->microphones = microphones;
            backend = made.get();
            return made;
        };
        env.makeWatcher = [this](std::function<void()>) { return std::make_unique<FakeWatcher>(deviceChanges); };
        env.monitors.loopback = [this](const std::string& id, const std::atomic<bool>& stop,
                                       std::atomic<std::uint32_t>& sessions, const std::function<void()>&) {
            {
                std::lock_guard<std::mutex> guard(openedLock);
                loopbackOpened.push_back(id);
            }
            sessions.fetch_add(1);
            while (!stop.load() && !loopbackFailure.load()) std::this_thread::yield();
            return loopbackFailure.load() ? std::string("Loopback failed: reading input audio (0x88890004).")
                                          : std::string();
        };
        env.monitors.probe = [this](const std::string& id, const std::atomic<bool>& stop) {
            probesOpened.fetch_add(1);
            (void)id;
            while (!stop.load()) std::this_thread::yield();
        };
        if (withSoundboard)
            env.makeSoundboardTile = [clock = env.clock, frameAfter = env.requestFrameAfter,
                                      wake = env.wake](const std::filesystem::path& path) {
                return std::make_unique<SoundboardTile>(path, clock, frameAfter, wake);
            };
        return env;
    }

    std::filesystem::path presetsPath() const { return folder / "Input Correction" / "Presets" / "presets.json"; }
    std::filesystem::path preferencesPath() const { return folder / "Input Correction" / "General" / "preferences.json"; }
    std::filesystem::path startingChainPath() const {
        return folder / "Input Correction" / "General" / "starting_chain.json";
    }

    InputCorrectionTab& open() {
        tab.reset();
        tab = std::make_unique<InputCorrectionTab>(presetsPath(), preferencesPath(), startingChainPath(), environment());
        return *tab;
    }

    // Runs a shown page as the frame loop does, each pass at the soonest time the last one asked
    // for, while the clock moves `seconds`; `beforePass` runs first in each pass. Returns the passes.
    int framesAsAsked(double seconds, const std::function<void()>& beforePass = {}) {
        int passes = 0;
        for (const double end = clock + seconds; clock < end; ++passes) {
            if (beforePass) beforePass();
            soonestFrameRequest = 1e9;
            tab->statePass(true, true);
            clock += std::clamp(soonestFrameRequest, 0.001, end - clock + 0.001);
        }
        return passes;
    }

    // Until a wake comes after the `before` ones counted so far (false when none comes in ten seconds).
    bool wokenSince(int before) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (wakes.load() == before) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }

    // State passes of the shown page, the clock standing, until `done` holds (false when it does not
    // within ten seconds): the frames a page asks for while it waits on its workers.
    bool passesUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
            tab->statePass(true, true);
        }
        return true;
    }

    // One frame of the shown page, 1600 x 900 unless told, on the current UI context; the clock
    // moves with it.
    void frame(float width = 1600, float height = 900) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(width, height);
        io.DeltaTime = 1.0f / 30.0f;
        clock += io.DeltaTime;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
        tab->render(width, height, true, true);
        ImGui::End();
        ImGui::Render();
    }
    // Moves the pointer there, then presses and releases a button over two frames.
    void click(ImVec2 at, int button = 0) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(at.x, at.y);
        frame();
        io.MouseDown[button] = true;
        frame();
        io.MouseDown[button] = false;
        frame();
    }
    // Runs state passes while the clock moves, as an idle shown page would.
    void frames(double seconds, double step = 0.05) {
        for (double t = 0; t < seconds; t += step) {
            clock += step;
            tab->statePass(true, true);
        }
    }

    TemporaryFolder folder{"input-correction"};
    storage::StorageLocations savedLocations;
    std::vector<AudioEndpointEntry> microphones;
    std::unique_ptr<InputCorrectionTab> tab;
    FakeInputBackend* backend = nullptr;
    bool withSoundboard = false;  // the real tile opens audio services: only where a case needs it
    double clock = 100.0;
    double lastFrameRequest = -1.0;
    double soonestFrameRequest = 1e9;
    std::atomic<int> wakes{0};
    HeldWake heldWake;  // holds the next wake once armed
    std::shared_ptr<std::atomic<std::uint64_t>> deviceChanges = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::mutex openedLock;
    std::vector<std::string> loopbackOpened;
    std::atomic<bool> loopbackFailure{false};
    std::atomic<int> probesOpened{0};
};

}  // namespace zemb::test
