#include "tabs/common/frame_hooks.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

namespace zemb {

double steadyTabSeconds() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TabFrameHooks::TabFrameHooks(std::function<double()> clock, std::function<void(double)> requestFrameAfter,
                             std::function<void()> wake)
    : clock_(std::move(clock)), requestFrameAfter_(std::move(requestFrameAfter)), wake_(std::move(wake)) {
    if (!clock_) clock_ = steadyTabSeconds;
}

void TabFrameHooks::requestFrameAfter(double seconds) const {
    if (requestFrameAfter_) requestFrameAfter_(std::max(seconds, 0.0));
}

void TabFrameHooks::wake() const {
    if (wake_) wake_();
}

}  // namespace zemb
