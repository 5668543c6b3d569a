// The frame loop: drain events, draw a frame when one is due, then sleep as long as the
// frame-wake scheduler allows. An idle program therefore draws nothing and wakes only for
// input, timers it asked for and wakes from other threads.
#include "app.hpp"

#include "diagnostics/perf_trace.hpp"
#include "frame_loop_watchdog.hpp"
#include "frame_wake_scheduler.hpp"
#include "native_ui/web_view/web_view_panel.hpp"
#include "native_ui/foreground_activation.hpp"
#include "native_ui/native_window.hpp"
#include "platform/local_time.hpp"
#include "shell_utilities.hpp"
#include "soundboard/global_hotkeys.hpp"
#include "storage/storage_locations.hpp"
#include "ui/imgui_compat.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <utility>

namespace zemb {

namespace {

constexpr float kMaxFrameStep = 0.1f;
// A minimised window wakes at most four times a second.
constexpr std::int32_t kMinimizedWaitMs = 250;
// Idle passes per second above which the idle-wake report is written.
constexpr double kIdleReportRate = 2.0;
constexpr double kIdleWindowSeconds = 5.0;
constexpr std::uintmax_t kIdleReportFileLimit = 524288;
// The code of the user event that wakes the loop for the update poll alone (the scheduler's wake
// event has code 0).
constexpr Sint32 kUpdatePollEventCode = 0x7570;

bool isMinimized(SDL_Window* window) {
    return window != nullptr && (SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) != 0;
}

float stepSince(std::uint64_t lastTicks, std::uint64_t nowTicks) {
    const float dt = static_cast<float>(nowTicks - lastTicks) / 1000.0f;
    return dt > kMaxFrameStep ? kMaxFrameStep : dt;
}

void appendIdleReport(const std::string& text) {
    const std::filesystem::path folder = storage::currentLocations().runtimeRoot / "diagnostics";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::filesystem::path file = folder / "idle-wakes.txt";
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || size > kIdleReportFileLimit) {
        std::filesystem::remove(file, ec);
    }
    std::ofstream out(file, std::ios::app | std::ios::binary);
    if (!out) {
        return;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    platform::toLocalCalendar(now, local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    out << stamp << "  " << text << '\n';
}

}  // namespace

void App::run() {
    FrameWakeScheduler& scheduler = FrameWakeScheduler::instance();
    SDL_Event event;
    // Watches the zones of each pass; waits are outside every zone, since waiting is no hang.
    hangWatchdog = std::make_unique<HangWatchdog>(frameLoopWatchdogOptions(dropInProgress));
    bool pollOnly = false;
    while (running) {
        // A pass for the update poll alone keeps the scheduler's requests of the last drawn
        // frame and draws only when the updates caption would show something new.
        if (pollOnly) {
            hangWatchdog->enterZone("extensions and updates");
            pollUpdates();
            if (!running) break;
            if (!updatesViewChanged()) {
                pollOnly = waitForNextPass(scheduler, std::nullopt);
                continue;
            }
        }
        hangWatchdog->enterZone("events");
        const std::uint64_t nowMs = SDL_GetTicks64();
        const float dt = stepSince(lastPassTicks, nowMs);
        const double now = static_cast<double>(nowMs) / 1000.0;
        scheduler.beginPass(secondsNow());

        // An event kept back by the last frame comes first, before those that followed it.
        if (heldInput) {
            SDL_Event held = *std::exchange(heldInput, std::nullopt);
            takeEvent(held);
        }
        while (!heldInput && SDL_PollEvent(&event) != 0) takeEvent(event);
        // The soundboard's global shortcuts arrive on their own connection; its watch wakes this loop.
        soundboard::dispatchHotkeyMessages();
        // The browser helper's answers arrive on a pipe that wakes no SDL wait: look again soon
        // while a creation is under way.
        const bool webViewWaiting = native_ui::dispatchWebViewMessages();
        if (!running) break;
        if (PerfTrace::autopilotEnabled()) {
            stepPerfAutopilot();
            if (!running) break;
        }

        bool minimized = isMinimized(window);
        interactive.store(firstFrameShown && !minimized);
        const bool inputSeen = interactionSeen;
        interactionSeen = false;

        bool continuous = false;
        bool caretBlink = false;
        if (imguiContextCreated) {
            const ImGuiIO& io = ImGui::GetIO();
            const bool pointerHeld = io.MouseDown[0] || io.MouseDown[1];
            const bool textInput = io.WantTextInput;
            continuous = !minimized && (pointerHeld || (!textInput && ImGui::IsAnyItemActive()));
            caretBlink = !minimized && textInput && !pointerHeld;
        }

        // Pointer motion alone may be held to the theme's frame-rate cap.
        bool drawFrame = true;
        const int cap = themeSettings.baseTheme.pointerMotionFrameCapHz;
        if (cap > 0 && sawPointerMotion && !sawOtherInput && !continuous) {
            const auto wait = frameCap.timeUntilNextFrame(now, 1.0 / cap);
            if (wait && *wait >= 0.004) {
                scheduler.requestFrameAfter(*wait);
                drawFrame = false;
            }
        }
        if (drawFrame) {
            hangWatchdog->enterZone("frame");
            lastPassTicks = nowMs;
            inputThisFrame = sawOtherInput;
            sawPointerMotion = false;
            sawOtherInput = false;
            stepFrame(dt);
            inputSplit.frameDrawn();
            frameCap.markFrame(now);
        }

        // A development package prepared by init is loaded once the window has appeared.
        hangWatchdog->enterZone("extensions and updates");
        if (pendingExtensionHost) loadPendingExtensions();
        pollUpdates();

        hangWatchdog->enterZone("scheduling");
        if (continuous) {
            scheduler.requestFrame();
        } else if (webViewWaiting) {
            scheduler.requestFrameAfter(0.05);
        } else if (caretBlink && foreground) {
            scheduler.requestFrameAfter(0.1);  // the text caret blinks
        }
        {
            const double t = secondsNow();
            loopDeadline.clearIfReached(t);
            if (foreground) {
                if (const auto remaining = loopDeadline.remainingCapped(t)) {
                    scheduler.requestFrameAfter(*remaining);
                }
            }
        }
        if (!running) break;
        pollOnly = waitForNextPass(scheduler, inputSeen || continuous);
    }
    hangWatchdog.reset();  // joins the watch thread
}

bool App::waitForNextPass(FrameWakeScheduler& scheduler, std::optional<bool> inputOrContinuous) {
    const double t = secondsNow();
    WakeWaitDecision decision = scheduler.waitDecision(t);
    const bool shortWake = decision.kind == WakeWaitDecision::kNoWait ||
                           (decision.kind == WakeWaitDecision::kTimed && decision.milliseconds < 100);
    if (inputOrContinuous) {
        // A component that animates asks for continuous frames: like held input, that is no idle
        // wake and starts a new window.
        recordIdleWakes(shortWake, *inputOrContinuous || scheduler.continuousRequested(), t,
                        shortWake ? scheduler.describeWake(t) : std::string(), isMinimized(window));
    }

    if (isMinimized(window)) {
        if (decision.kind == WakeWaitDecision::kNoWait) {
            decision = {WakeWaitDecision::kTimed, kMinimizedWaitMs};
        } else if (decision.kind == WakeWaitDecision::kTimed) {
            decision.milliseconds = std::max(decision.milliseconds, kMinimizedWaitMs);
        }
    }
    // The update poll ends a longer sleep by itself.
    bool forUpdatePoll = false;
    if (decision.kind != WakeWaitDecision::kNoWait && std::isfinite(updatePollDue)) {
        const double untilPoll = std::ceil(std::max(updatePollDue - t, 0.0) * 1000.0);
        const auto pollMs = static_cast<std::int32_t>(std::clamp(untilPoll, 1.0, double(FrameWakeScheduler::kMaxWaitMs)));
        if (decision.kind == WakeWaitDecision::kUntilEvent || pollMs < decision.milliseconds) {
            decision = {WakeWaitDecision::kTimed, pollMs};
            forUpdatePoll = true;
        }
    }
    if (decision.kind != WakeWaitDecision::kNoWait) {
        hangWatchdog->leaveZone();
    }
    SDL_Event event;
    int got = 0;
    if (decision.kind == WakeWaitDecision::kTimed) {
        got = SDL_WaitEventTimeout(&event, decision.milliseconds);
    } else if (decision.kind == WakeWaitDecision::kUntilEvent) {
        got = SDL_WaitEvent(&event);
    }
    if (got == 0) return forUpdatePoll;
    if (event.type == SDL_USEREVENT && event.user.code == kUpdatePollEventCode) return true;
    hangWatchdog->enterZone("events");
    takeEvent(event);
    return false;
}

void App::takeEvent(SDL_Event& event) {
    if (inputSplit.holdsBack(event)) {
        heldInput = event;
        FrameWakeScheduler::instance().requestFrame();
        return;
    }
    handleEvent(event);
    dispatchEvent(event);
}

void App::wakeForUpdatePoll() {
    SDL_Event event{};
    event.type = SDL_USEREVENT;
    event.user.code = kUpdatePollEventCode;
    SDL_PushEvent(&event);
}

void App::stepFrame(float dt) {
    if (inFrame) {
        return;
    }
    inFrame = true;
    if (window != nullptr && pendingWindowAction != 0) {
        switch (pendingWindowAction) {
            case 1: SDL_MaximizeWindow(window); break;
            case 2: SDL_RestoreWindow(window); break;
            case 3: SDL_MinimizeWindow(window); break;
            default: break;
        }
        pendingWindowAction = 0;
    }
    syncWindowFrame();
    if (!firstFrameShown && tabBar) {
        // A warm-up frame lays every page out once, so the first visible frame is complete.
        tabBar->requestWarmUp();
        warmUpFrame = true;
        update(dt);
        render(0.0f);
        warmUpFrame = false;
        PerfTrace::mark("warm-up frame");
        dt = 0.0f;
    }
    if (PerfTrace::enabled()) {
        const double start = PerfTrace::processUptimeMs();
        update(dt);
        const double middle = PerfTrace::processUptimeMs();
        render(dt);
        const double end = PerfTrace::processUptimeMs();
        const UiFrameStats stats = uiRenderer.frameStats();
        PerfTrace::attribute("geom.kvtx", stats.vertices / 1000.0);
        PerfTrace::attribute("geom.kidx", stats.indices / 1000.0);
        PerfTrace::attribute("geom.overflowLists", stats.overflowLists);
        PerfTrace::attribute("geom.drawCalls", stats.drawCalls);
        PerfTrace::recordFrame(middle - start, end - middle, tabBar && tabBar->isSliding(),
                               tabBar ? tabBar->activeTabId() : std::string_view());
    } else {
        update(dt);
        render(dt);
    }
    frameCounter.fetch_add(1);
    inFrame = false;
    if (!firstFrameShown) {
        firstFrameShown = true;
        // Shown only now, so the window is first seen with a finished frame, never blank.
        SDL_ShowWindow(window);
        SDL_RaiseWindow(window);
        native_ui::bringToForeground(native_ui::nativeWindowHandle(window));
        PerfTrace::mark("first frame shown");
    }
}

void App::recordIdleWakes(bool shortWake, bool inputOrContinuous, double now, const std::string& reason,
                          bool minimized) {
    const auto startWindow = [&] {
        idleWindowStart = now;
        idleWakeCount = 0;
        idleWakeReasons.clear();
    };
    if (inputOrContinuous || idleWindowStart < 0.0) {
        startWindow();
        return;
    }
    ++idleWakeCount;
    if (shortWake) {
        ++idleWakeReasons[reason.empty() ? std::string("input/system event") : reason];
    }
    const double elapsed = now - idleWindowStart;
    if (elapsed < kIdleWindowSeconds) {
        return;
    }
    const double rate = static_cast<double>(idleWakeCount) / elapsed;
    if (rate > kIdleReportRate) {
        std::vector<std::pair<std::string, std::int64_t>> entries(idleWakeReasons.begin(), idleWakeReasons.end());
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        char head[128];
        std::snprintf(head, sizeof head, "%.0f passes/s over %.0f s with no input%s", rate, elapsed,
                      minimized ? " (minimized)" : "");
        std::string text = head;
        for (std::size_t i = 0; i < entries.size() && i < 5; ++i) {
            text += "\n  " + std::to_string(entries[i].second) + "x " + entries[i].first;
        }
        idleWakeReport = text;
        appendIdleReport(text);
    }
    startWindow();
}

void App::stepPerfAutopilot() {
    if (!firstFrameShown || !tabBar) {
        return;
    }
    // Tab index of each scripted step; an index without a tab is ignored by the tab bar.
    static constexpr int kSteps[] = {1, 0, 2, 1, 0, 3, 0, 1, 2, 0, 1, 0, 3, 1, 0, 4, 0};
    constexpr int kStepCount = static_cast<int>(std::size(kSteps));
    const double t = PerfTrace::processUptimeMs();
    if (perfAutopilotStart <= 0.0) {
        perfAutopilotStart = t;
    }
    const double e = t - perfAutopilotStart - 2500.0;
    const int step = e < 0.0 ? -1 : static_cast<int>(e / 1200.0);
    if (step >= kStepCount) {
        PerfTrace::mark("quit requested");
        running = false;
        return;
    }
    if (step >= 0 && step != perfAutopilotStep) {
        perfAutopilotStep = step;
        PerfTrace::mark("switch to " + std::to_string(kSteps[step]));
        tabBar->select(kSteps[step]);
    }
    const double next = ((step + 1) * 1200.0 + 2500.0 - (t - perfAutopilotStart)) / 1000.0;
    FrameWakeScheduler::instance().requestFrameAfter(std::max(next, 0.001));
}

}  // namespace zemb
