#include "tabs/equalizer/model/graph_constraints.hpp"

#include <algorithm>
#include <cmath>

namespace zemb::equalizer {

namespace {
float clampUpperFirst(float value, float low, float high) {
    if (value > high) return high;
    if (value < low) return low;
    return value;
}
}  // namespace

std::array<float, 4> consistentGraphConstraints(std::array<float, 4> c) {
    // A maximum below 2 Hz would leave no positive minimum; the log axis needs one.
    c[0] = std::max(1.0f, std::round(clampUpperFirst(c[0], 1.0f, c[1] - 1.0f)));
    c[1] = std::round(clampUpperFirst(c[1], c[0] + 1.0f, 96000.0f));
    c[2] = std::round(clampUpperFirst(c[2], -200.0f, c[3] - 1.0f));
    c[3] = std::round(clampUpperFirst(c[3], c[2] + 1.0f, 200.0f));
    return c;
}

}  // namespace zemb::equalizer
