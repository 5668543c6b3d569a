#pragma once
// The offset-and-tilt adjustment of a row's curve and the ids of measurements the tab makes.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zemb::equalizer {

// levels + offset + tilt × log2(max(f, 1) / 1000) for each point the two lists share; a tilt or
// frequency that is not finite adds no tilt. Levels past the shorter list are copied unchanged.
std::vector<float> applyTiltOffset(std::span<const float> frequencies, std::span<const float> levels,
                                   float tiltDbPerOct, float offsetDb);

// "generated:" + kind + ":" + steady clock in microseconds + ":" + text.
std::string makeGeneratedId(std::string_view kind, std::string_view text);

}  // namespace zemb::equalizer
