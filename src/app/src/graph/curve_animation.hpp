#pragma once
// What every graph's displayed curves share while they move: the easing a curve's display cache
// glides with when its content changes, and the relative view of an AutoEQ fit (the curves shown
// against the run's target, eased in by the run's ramp). UI thread.
#include <cstdint>
#include <span>

#include "graph/autoeq_run.hpp"
#include "graph/curve_display.hpp"
#include "ui/theme.hpp"

namespace zemb {

// The theme's curve easing at `nowSeconds` for a curve whose content is named by `contentKey`
// (and `variantKey`, a second name such as the view it is shown in); on only while both of the
// theme's animation switches are.
CurveAnimationContext curveAnimation(const Theme& theme, double nowSeconds, std::uint64_t contentKey,
                                     std::uint64_t variantKey = 0);

// While the run fits, its compensation curve (on the run's grid) weighted by its ramp; nothing
// otherwise.
struct RunTargetView {
    std::span<const float> curve;
    float weight = 0.0f;
};
RunTargetView showRelativeToRunTarget(const AutoEQRun& run);

// Puts the run's relative view into a curve's display transforms.
void applyRunTargetView(const RunTargetView& view, DisplayTransforms& transforms);

}  // namespace zemb
