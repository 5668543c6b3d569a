#include "frame_wake_scheduler.hpp"

#include <cmath>
#include <limits>
#include <string_view>

namespace zemb {

namespace {
constexpr double kNoTimer = std::numeric_limits<double>::infinity();
}  // namespace

FrameWakeScheduler& FrameWakeScheduler::instance() {
    // Never destroyed: wakes from worker threads may still arrive during static tear-down.
    static FrameWakeScheduler* scheduler = new FrameWakeScheduler();
    return *scheduler;
}

void FrameWakeScheduler::beginPass(double now) {
    std::lock_guard guard(lock_);
    passStart_ = now;
    due_ = kNoTimer;
    continuous_ = false;
    woken_.store(false);
}

void FrameWakeScheduler::requestFrame(RequestSite location) {
    std::lock_guard guard(lock_);
    continuous_ = true;
    continuousRequester_ = location;
    hasContinuousRequester_ = true;
}

void FrameWakeScheduler::requestFrameAfter(double seconds, RequestSite location) {
    // A negative or NaN delay means "at the pass start".
    const double delay = seconds > 0.0 ? seconds : 0.0;
    std::lock_guard guard(lock_);
    if (!(due_ > passStart_ + delay)) {
        return;  // an equal or earlier timer keeps its requester
    }
    due_ = passStart_ + delay;
    timerRequester_ = location;
    hasTimerRequester_ = true;
}

void FrameWakeScheduler::wake(RequestSite location) {
    // Set before the lock so that a wake racing the loop's decision is never lost.
    woken_.store(true);
    std::function<void()> hook;
    {
        std::lock_guard guard(lock_);
        wakeRequester_ = location;
        hasWakeRequester_ = true;
        hook = wakeHook_;
    }
    if (hook) {
        hook();  // outside the lock: the hook may take locks of its own
    }
}

void FrameWakeScheduler::setWakeHook(std::function<void()> hook) {
    std::lock_guard guard(lock_);
    wakeHook_ = std::move(hook);
}

WakeWaitDecision FrameWakeScheduler::waitDecision(double now) {
    std::lock_guard guard(lock_);
    if (continuous_ || woken_.load()) {
        return {WakeWaitDecision::kNoWait, 0};
    }
    if (due_ == kNoTimer) {
        return {WakeWaitDecision::kUntilEvent, 0};
    }
    const double remaining = due_ - now;
    if (!(remaining > 0.0)) {
        return {WakeWaitDecision::kNoWait, 0};
    }
    double ms = std::round(remaining * 1000.0);
    if (ms < 1.0) ms = 1.0;
    if (ms > kMaxWaitMs) ms = kMaxWaitMs;
    return {WakeWaitDecision::kTimed, static_cast<std::int32_t>(ms)};
}

std::string FrameWakeScheduler::describeRequester(const char* fileName, std::uint32_t line, const char* label) {
    std::string_view file = fileName != nullptr ? std::string_view(fileName) : std::string_view();
    const std::size_t cut = file.find_last_of("/\\");
    std::string_view base = cut == std::string_view::npos ? file : file.substr(cut + 1);
    std::string text(base.empty() ? std::string_view("unknown") : base);
    text += ':';
    text += std::to_string(line);
    text += ' ';
    text += label;
    return text;
}

bool FrameWakeScheduler::continuousRequested() {
    std::lock_guard guard(lock_);
    return continuous_;
}

std::string FrameWakeScheduler::describeWake(double now) {
    std::lock_guard guard(lock_);
    auto describe = [](bool known, const RequestSite& where, const char* label) {
        return describeRequester(known ? where.file_name() : nullptr, known ? where.line() : 0, label);
    };
    if (continuous_) {
        return describe(hasContinuousRequester_, continuousRequester_, "continuous");
    }
    if (woken_.load()) {
        return describe(hasWakeRequester_, wakeRequester_, "wake");
    }
    if (due_ != kNoTimer) {
        return describe(hasTimerRequester_, timerRequester_, now >= due_ ? "timer (due)" : "timer");
    }
    return {};
}

}  // namespace zemb
