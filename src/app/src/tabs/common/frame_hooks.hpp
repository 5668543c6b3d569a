#pragma once
// What a tab reads the time from and asks the frame loop with. The application gives the UI's
// clock and the frame-wake scheduler; tests give their own or nothing. A missing clock reads the
// steady clock; a missing frame request or wake does nothing, so a tab never checks for them.
// Owned by the UI thread; wake() may be called from any thread.
#include <functional>
#include <utility>

namespace zemb {

class TabFrameHooks {
public:
    TabFrameHooks(std::function<double()> clock, std::function<void(double)> requestFrameAfter,
                  std::function<void()> wake);

    // The tab's time in seconds.
    double now() const { return clock_(); }
    // A frame after `seconds` (at once for 0 or less).
    void requestFrameAfter(double seconds) const;
    // Ends the frame loop's wait; any thread.
    void wake() const;

    // A wake given after the tab was made (a test counting wakes).
    void setWake(std::function<void()> wake) { wake_ = std::move(wake); }

    // The hooks themselves, for the parts that keep their own copies (workers, tiles).
    const std::function<double()>& clock() const { return clock_; }
    const std::function<void()>& waker() const { return wake_; }

private:
    std::function<double()> clock_;
    std::function<void(double)> requestFrameAfter_;
    std::function<void()> wake_;
};

// Seconds on the steady clock since its first reading in this process.
double steadyTabSeconds();

}  // namespace zemb
