#include "graph/curve_animation.hpp"

#include <algorithm>

namespace zemb {

CurveAnimationContext curveAnimation(const Theme& theme, double nowSeconds, std::uint64_t contentKey,
                                     std::uint64_t variantKey) {
    CurveAnimationContext context;
    context.contentKey = contentKey;
    context.variantKey = variantKey;
    context.nowSeconds = nowSeconds;
    context.durationSeconds = std::clamp(theme.autoEQCompensationSeconds, 0.01f, 3.0f);
    context.easing = theme.autoEQCompensationEasing;
    context.enabled = theme.animationsEnabled && theme.autoEQCompensationEnabled;
    return context;
}

RunTargetView showRelativeToRunTarget(const AutoEQRun& run) {
    if (!run.active || run.compensationCurve.empty() || !(run.compensation > 0.0f)) return {};
    return {run.compensationCurve, run.compensation};
}

void applyRunTargetView(const RunTargetView& view, DisplayTransforms& transforms) {
    transforms.compensation = view.curve;
    transforms.compensationWeight = view.weight;
}

}  // namespace zemb
