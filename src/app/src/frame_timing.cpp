#include "frame_timing.hpp"

#include <algorithm>
#include <cmath>

namespace zemb {

void Deadline::after(double now, double seconds) {
    if (!std::isfinite(now) || !std::isfinite(seconds)) {
        at_.reset();
        return;
    }
    at_ = now + std::max(seconds, 0.0);
}

void Deadline::clearIfReached(double now) {
    if (at_ && std::isfinite(now) && now >= *at_) {
        at_.reset();
    }
}

std::optional<double> Deadline::remainingCapped(double now) const {
    if (!at_ || !std::isfinite(now)) {
        return std::nullopt;
    }
    return std::min(std::max(*at_ - now, 0.0), 0.1);
}

void FrameCap::markFrame(double now) {
    if (std::isfinite(now)) {
        last_ = now;
    }
}

std::optional<double> FrameCap::timeUntilNextFrame(double now, double period) const {
    if (!last_ || !(period > 0.0) || !std::isfinite(period) || !std::isfinite(now)) {
        return std::nullopt;
    }
    const double elapsed = now - *last_;
    if (elapsed >= 0.0 && elapsed < period) {
        return period - elapsed;
    }
    return std::nullopt;
}

}  // namespace zemb
