#include "graph/graph_display_save.hpp"

namespace zemb {

void GraphDisplaySaveTracker::recordSaved(std::string text) {
    saved_ = std::move(text);
    waiting_ = false;
}

bool GraphDisplaySaveTracker::shouldSave(const std::string& text, double nowSeconds) {
    if (text == saved_) {
        waiting_ = false;
        return false;
    }
    if (!waiting_ || text != pending_) {
        pending_ = text;
        pendingSince_ = nowSeconds;
        waiting_ = true;
        return false;
    }
    return nowSeconds - pendingSince_ >= kSettleSeconds;
}

double GraphDisplaySaveTracker::secondsUntilDue(double nowSeconds) const {
    if (!waiting_) return -1.0;
    const double left = pendingSince_ + kSettleSeconds - nowSeconds;
    return left > 0.0 ? left : 0.0;
}

}  // namespace zemb
