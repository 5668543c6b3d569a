#pragma once
// Display smoothing of curves over a fraction of an octave: three passes of a moving mean over
// log frequency of the piecewise-linear curve, continued flat beyond its ends. Graphs smooth the
// same curves frame after frame, so each thread keeps its last eight results.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zemb {

struct GraphSmoothingOption {
    std::string_view label;
    float octaves = 0.0f;
};

// "None", "1/48 oct", ... "1/1 oct"; the index is what settings store.
std::span<const GraphSmoothingOption> graphSmoothingOptions();
std::int32_t clampSmoothingIndex(std::int32_t index);
float smoothingOctaves(std::int32_t index);

// Smoothed levels, one per sample of the shorter input; the levels unchanged (cut to that length)
// for the option "None" or for input that cannot be smoothed (lengths differ, fewer than two
// samples, frequencies not finite, not positive or not strictly rising, levels not finite).
std::vector<float> smoothCurveOctaves(std::span<const float> frequencies, std::span<const float> levels,
                                      std::int32_t option);

// How many smoothings this thread has computed rather than answered from its cache.
std::uint64_t smoothingComputationsOnThisThread();  // read by tests

}  // namespace zemb
