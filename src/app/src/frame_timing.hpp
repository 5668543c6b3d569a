#pragma once
// Optional time points of the frame loop, in seconds of secondsNow().
#include <optional>

namespace zemb {

// A point in time the frame loop must wake for (for instance a tooltip delay).
class Deadline {
public:
    // Engaged at now + max(seconds, 0) when both are finite; cleared otherwise.
    void after(double now, double seconds);
    // Clears it once `now` has reached it.
    void clearIfReached(double now);
    // Remaining time, capped at 0.1 s; nothing when not engaged or `now` is not finite.
    std::optional<double> remainingCapped(double now) const;
    void clear() { at_.reset(); }
    bool engaged() const { return at_.has_value(); }

private:
    std::optional<double> at_;
};

// The time of the last drawn frame, for the pointer-motion frame-rate cap.
class FrameCap {
public:
    void markFrame(double now);
    // Seconds to wait before the next frame may be drawn; nothing when a frame is allowed.
    std::optional<double> timeUntilNextFrame(double now, double period) const;

private:
    std::optional<double> last_;
};

}  // namespace zemb
