#include "graph/curve_display.hpp"

#include "autoeq/curve_math.hpp"
#include "graph/curve_sampling.hpp"
#include "graph/graph_smoothing.hpp"
#include "ui/easing.hpp"

#include <algorithm>
#include <cmath>

namespace zemb {

namespace {

bool sameValues(std::span<const float> a, std::span<const float> b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

bool exactlySame(std::span<const float> a, std::span<const float> b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

std::vector<float> onGrid(std::span<const float> grid, std::span<const float> frequencies,
                          std::span<const float> levels) {
    if (exactlySame(grid, frequencies)) return {levels.begin(), levels.end()};
    return resampleCurve(frequencies, levels, grid);
}

}  // namespace

TransformedCurve applyReferenceCurve(std::span<const float> grid, std::span<const float> reference,
                                     std::span<const float> frequencies, std::span<const float> levels, float weight) {
    TransformedCurve r;
    if (reference.empty() || grid.empty()) {
        r.levels.assign(levels.begin(), levels.end());
        return r;
    }
    const std::vector<float> resampled = onGrid(grid, frequencies, levels);
    const std::size_t n = std::min(resampled.size(), reference.size());
    const float w = std::clamp(weight, 0.0f, 1.0f);
    r.levels.resize(n);
    for (std::size_t i = 0; i < n; ++i) r.levels[i] = resampled[i] - w * reference[i];
    r.onDisplayGrid = true;
    return r;
}

TransformedCurve applyDisplayTransforms(std::span<const float> grid, std::span<const float> frequencies,
                                        std::span<const float> levels, const DisplayTransforms& t) {
    std::vector<float> tilted;
    std::span<const float> input = levels;
    if (t.tiltDbPerOctave != 0.0f) {
        tilted.assign(levels.begin(), levels.end());
        const std::size_t n = std::min(levels.size(), frequencies.size());
        for (std::size_t i = 0; i < n; ++i) {
            if (std::isfinite(frequencies[i]) && std::isfinite(t.tiltDbPerOctave)) {
                tilted[i] += t.tiltDbPerOctave * std::log2(std::max(frequencies[i], 1.0f) / 1000.0f);
            }
        }
        input = tilted;
    }
    TransformedCurve r = applyReferenceCurve(grid, t.reference, frequencies, input, 1.0f);
    if (!t.compensation.empty() && t.compensationWeight > 0.0f && !grid.empty()) {
        if (!r.onDisplayGrid) {
            r.levels = onGrid(grid, frequencies, input);
            r.onDisplayGrid = true;
        }
        const std::size_t n = std::min(r.levels.size(), t.compensation.size());
        for (std::size_t i = 0; i < n; ++i) r.levels[i] += t.compensation[i] * t.compensationWeight;
    }
    const std::span<const float> at = r.onDisplayGrid ? grid : frequencies;
    if (t.smoothing != 0) r.levels = smoothCurveOctaves(at, r.levels, t.smoothing);
    if (t.normalize && std::isfinite(t.normalizeHz) && t.normalizeHz > 0.0f) {
        const float v = curveValueAt(at, r.levels, t.normalizeHz);
        for (float& level : r.levels) level -= v;
    }
    for (float& level : r.levels) level += t.offsetDb;
    return r;
}

void CurveTransition::evaluate() {
    if (target.empty() && progress >= 1.0f) {
        current.clear();
        start.clear();
        return;
    }
    if (target.empty() && start.empty()) {
        current.clear();
        return;
    }
    const std::size_t n = std::max(start.size(), target.size());
    current.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float s = i < start.size() ? start[i] : 0.0f;
        const float e = i < target.size() ? target[i] : 0.0f;
        current[i] = s + (e - s) * progress;
    }
}

void CurveTransition::retarget(std::vector<float> curve) {
    if (sameValues(curve, target)) return;
    start = current;
    target = std::move(curve);
    progress = 0.0f;
    elapsed = 0.0f;
    evaluate();
}

void CurveTransition::replaceWhenIdle(std::vector<float> curve) {
    if (!(progress >= 1.0f) || sameValues(curve, target)) return;
    target = std::move(curve);
    start = target;
    evaluate();
}

bool CurveTransition::advance(float dt, float durationSeconds, std::int32_t easing, bool enabled) {
    if (progress >= 1.0f || std::isnan(progress)) return false;
    if (!enabled || durationSeconds <= 0.0f) {
        progress = 1.0f;
    } else {
        elapsed += std::isnan(dt) ? 0.0f : std::max(dt, 0.0f);
        progress = applyEasing(std::clamp(elapsed / durationSeconds, 0.0f, 1.0f), std::clamp(easing, 0, 2));
        if (elapsed >= durationSeconds) progress = 1.0f;
    }
    evaluate();
    return progress < 1.0f;
}

void CurveTransition::reset() {
    start.clear();
    target.clear();
    current.clear();
    progress = 1.0f;
    elapsed = 0.0f;
}

const TransformedCurve& DisplayCurveCache::transform(std::span<const float> g, std::span<const float> f,
                                                     std::span<const float> l, const DisplayTransforms& t) {
    const DisplayTransforms& s = transforms;
    if (transformedValid && t.compensationWeight == s.compensationWeight && t.smoothing == s.smoothing &&
        t.normalize == s.normalize && t.normalizeHz == s.normalizeHz && t.offsetDb == s.offsetDb &&
        t.tiltDbPerOctave == s.tiltDbPerOctave && sameValues(g, grid) && sameValues(f, frequencies) &&
        sameValues(l, levels) && sameValues(t.compensation, compensation) && sameValues(t.reference, reference)) {
        return transformed;
    }
    grid.assign(g.begin(), g.end());
    frequencies.assign(f.begin(), f.end());
    levels.assign(l.begin(), l.end());
    compensation.assign(t.compensation.begin(), t.compensation.end());
    reference.assign(t.reference.begin(), t.reference.end());
    transforms = t;
    transforms.compensation = {};
    transforms.reference = {};
    transformed = applyDisplayTransforms(g, f, l, t);
    transformedValid = true;
    return transformed;
}

const TransformedCurve& DisplayCurveCache::update(std::span<const float> g, std::span<const float> f,
                                                  std::span<const float> l, const DisplayTransforms& t,
                                                  const CurveAnimationContext& context) {
    const TransformedCurve& r = transform(g, f, l, t);
    const std::span<const float> now = r.onDisplayGrid ? g : f;
    const bool keyChanged = context.contentKey != contentKey || context.variantKey != variantKey;
    const bool gridSame = exactlySame(now, previousGrid);
    if (!hasPrevious || !context.enabled || r.levels.empty()) {
        transition.reset();
    } else if (gridSame && !keyChanged) {
        // a transition in progress goes on
    } else if (!gridSame && !keyChanged) {
        transition.reset();
    } else {
        std::vector<float> old = gridSame ? displayed.levels : resampleCurve(previousGrid, displayed.levels, now);
        transition.reset();
        if (old.size() == r.levels.size()) {
            bool differs = false;
            for (std::size_t i = 0; i < old.size(); ++i) {
                old[i] -= r.levels[i];
                differs = differs || !(old[i] == 0.0f);
            }
            if (differs) {
                transition.replaceWhenIdle(std::move(old));
                transition.retarget({});
            }
        }
    }
    const float dt =
        hasPrevious && !keyChanged ? static_cast<float>(std::max(context.nowSeconds - lastSeconds, 0.0)) : 0.0f;
    transition.advance(dt, context.durationSeconds, context.easing, context.enabled);
    displayed.levels = r.levels;
    displayed.onDisplayGrid = r.onDisplayGrid;
    if (!transition.current.empty() && transition.current.size() == displayed.levels.size()) {
        for (std::size_t i = 0; i < displayed.levels.size(); ++i) displayed.levels[i] += transition.current[i];
    }
    if (!gridSame) previousGrid.assign(now.begin(), now.end());
    contentKey = context.contentKey;
    variantKey = context.variantKey;
    lastSeconds = context.nowSeconds;
    hasPrevious = true;
    return displayed;
}

}  // namespace zemb
