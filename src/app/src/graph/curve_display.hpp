#pragma once
// The display chain of a graph curve (tilt, reference, compensation, smoothing, normalisation,
// offset), a per-curve cache that reruns it only when an input changed, and the transition that
// lets a displayed curve glide to its new shape when its content changes. UI thread.

#include <cstdint>
#include <span>
#include <vector>

namespace zemb {

struct DisplayTransforms {
    std::span<const float> compensation;  // on the display grid; added when the weight is above 0
    float compensationWeight = 0.0f;
    std::span<const float> reference;  // on the display grid; subtracted
    std::int32_t smoothing = 0;
    bool normalize = false;
    float normalizeHz = 1000.0f;
    float offsetDb = 0.0f;
    float tiltDbPerOctave = 0.0f;  // about 1 kHz
};

struct TransformedCurve {
    std::vector<float> levels;
    bool onDisplayGrid = false;  // the levels belong to the display grid, else to the curve's own frequencies
};

TransformedCurve applyDisplayTransforms(std::span<const float> grid, std::span<const float> frequencies,
                                        std::span<const float> levels, const DisplayTransforms& transforms);
TransformedCurve applyReferenceCurve(std::span<const float> grid, std::span<const float> reference,
                                     std::span<const float> frequencies, std::span<const float> levels, float weight);

class CurveTransition {
public:
    std::vector<float> start;
    std::vector<float> target;
    std::vector<float> current;
    float progress = 1.0f;  // 1 or more: idle
    float elapsed = 0.0f;

    void retarget(std::vector<float> curve);
    void replaceWhenIdle(std::vector<float> curve);
    // True while the transition still runs.
    bool advance(float dt, float durationSeconds, std::int32_t easing, bool enabled);
    void evaluate();
    void reset();
};

struct CurveAnimationContext {
    std::uint64_t contentKey = 0;
    std::uint64_t variantKey = 0;
    double nowSeconds = 0.0;
    float durationSeconds = 0.18f;
    std::int32_t easing = 1;
    bool enabled = false;
};

class DisplayCurveCache {
public:
    std::vector<float> grid;
    std::vector<float> frequencies;
    std::vector<float> levels;
    std::vector<float> compensation;
    std::vector<float> reference;
    DisplayTransforms transforms;  // scalars only; the curves live in the vectors above
    TransformedCurve transformed;
    bool transformedValid = false;
    CurveTransition transition;
    TransformedCurve displayed;
    std::vector<float> previousGrid;
    std::uint64_t contentKey = 0;
    std::uint64_t variantKey = 0;
    double lastSeconds = 0.0;
    bool hasPrevious = false;

    const TransformedCurve& transform(std::span<const float> grid, std::span<const float> frequencies,
                                      std::span<const float> levels, const DisplayTransforms& transforms);
    const TransformedCurve& update(std::span<const float> grid, std::span<const float> frequencies,
                                   std::span<const float> levels, const DisplayTransforms& transforms,
                                   const CurveAnimationContext& context);
};

}  // namespace zemb
