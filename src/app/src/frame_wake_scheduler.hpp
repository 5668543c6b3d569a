#pragma once
// The process-wide answer to "may the frame loop sleep, and for how long?".
//
// Components that animate ask for a continuous frame, timers ask for a frame after a delay, and
// any thread that learns of news calls wake(). The frame loop starts every pass with beginPass,
// collects the requests of that pass and asks waitDecision before it blocks. An idle program
// therefore draws nothing and wakes only for input, timers and wakes.
//
// Thread ownership: every operation is safe from any thread; the frame loop (UI thread) is the
// caller of beginPass, waitDecision and describeWake.
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <source_location>
#include <string>

namespace zemb {

// The file and line of a request. The standard type where the library provides it; clang 14 with
// libstdc++ 12 lacks the builtin it needs, so there the same two facts come from the older builtins.
#if defined(__cpp_lib_source_location)
using RequestSite = std::source_location;
#else
struct RequestSite {
    static constexpr RequestSite current(const char* file = __builtin_FILE(), std::uint_least32_t line = __builtin_LINE()) {
        RequestSite site;
        site.file_ = file;
        site.line_ = line;
        return site;
    }
    constexpr const char* file_name() const { return file_; }
    constexpr std::uint_least32_t line() const { return line_; }

private:
    const char* file_ = "";
    std::uint_least32_t line_ = 0;
};
#endif

// How the frame loop waits at the end of a pass.
struct WakeWaitDecision {
    static constexpr int kNoWait = 0;      // run the next pass at once
    static constexpr int kTimed = 1;       // wait for an event at most `milliseconds`
    static constexpr int kUntilEvent = 2;  // wait for an event without time-out

    int kind = kUntilEvent;
    std::int32_t milliseconds = 0;  // meaningful for kTimed only
};

class FrameWakeScheduler {
public:
    // The longest timed wait: one day.
    static constexpr std::int32_t kMaxWaitMs = 86'400'000;

    // The process-wide scheduler, created on first use.
    static FrameWakeScheduler& instance();

    // --- frame loop ---
    // Forgets the requests of the previous pass; `now` is the pass start in seconds.
    void beginPass(double now);
    // Whether and how long the loop may wait, at time `now`.
    WakeWaitDecision waitDecision(double now);
    // Names the requester that keeps the loop awake ("file.cpp:120 continuous"), or "".
    std::string describeWake(double now);
    // Whether a component asked for a continuous frame during this pass (an animation runs).
    bool continuousRequested();

    // --- requests ---
    // Draw another frame at once (animations, drags).
    void requestFrame(RequestSite location = RequestSite::current());
    // Draw a frame `seconds` after the start of the current pass (timers, fades).
    void requestFrameAfter(double seconds, RequestSite location = RequestSite::current());
    // Something changed on another thread: end a sleeping wait now.
    void wake(RequestSite location = RequestSite::current());

    // Installs the platform action that ends a blocking wait (the shell pushes a user event).
    void setWakeHook(std::function<void()> hook);

    FrameWakeScheduler() = default;
    FrameWakeScheduler(const FrameWakeScheduler&) = delete;
    FrameWakeScheduler& operator=(const FrameWakeScheduler&) = delete;

private:
    std::mutex lock_;
    double passStart_ = 0.0;
    bool continuous_ = false;
    double due_ = std::numeric_limits<double>::infinity();  // +infinity: no timer
    std::atomic<bool> woken_{false};
    RequestSite continuousRequester_{};
    RequestSite timerRequester_{};
    RequestSite wakeRequester_{};
    bool hasContinuousRequester_ = false;
    bool hasTimerRequester_ = false;
    bool hasWakeRequester_ = false;
    std::function<void()> wakeHook_;

public:
    // Describes one requester the way the idle-wake report shows it.
    static std::string describeRequester(const char* fileName, std::uint32_t line, const char* label);
};

}  // namespace zemb
