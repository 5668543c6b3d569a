#pragma once
// Narrow peaks and dips of a correction curve, ranked by prominence, and a copy
// of the curve with each picked feature bridged by a straight line in log frequency.

#include "autoeq/autoeq_settings.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace zemb {

// One peak or dip: leftIndex < centreIndex < rightIndex.
struct NarrowFeature {
    std::uint64_t leftIndex = 0;
    std::uint64_t centreIndex = 0;
    std::uint64_t rightIndex = 0;
    float prominenceDb = 0.0f;  // smaller drop from the extreme to either end
};

struct NarrowFeatureScan {
    std::vector<float> bridgedCurve;      // input cut to n points, picked features bridged
    std::vector<NarrowFeature> features;  // ascending by centreIndex
    std::int32_t remainingBands = 1;      // band count minus the features picked
};

NarrowFeatureScan findNarrowFeatures(std::span<const float> curve, std::span<const float> grid,
                                     const AutoEQSettings& settings);

}  // namespace zemb
