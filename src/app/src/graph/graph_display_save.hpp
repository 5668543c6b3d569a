#pragma once
// When the live graph display settings are worth saving: their compact JSON text differs from the
// text last saved and has stayed the same for a short while, so that a slider being dragged is
// saved once it rests rather than on every frame.

#include <string>

namespace zemb {

class GraphDisplaySaveTracker {
public:
    static constexpr double kSettleSeconds = 0.45;

    // The text now in the saved document.
    void recordSaved(std::string text);
    // True once when text differs from the saved text and has not changed for the settle time;
    // the caller then saves and calls recordSaved.
    bool shouldSave(const std::string& text, double nowSeconds);
    // Seconds until shouldSave may become true, or a negative value when nothing waits.
    double secondsUntilDue(double nowSeconds) const;

private:
    std::string saved_;
    std::string pending_;
    double pendingSince_ = 0.0;
    bool waiting_ = false;
};

}  // namespace zemb
