#pragma once
// The linear ramps of the effect's levels and depths: a value moves toward its target by at
// most one step per frame and lands on it exactly.

#include <algorithm>

namespace zemb {

inline double moveToward(double value, double target, double step) {
    return value < target ? std::min(target, value + step) : std::max(target, value - step);
}

}  // namespace zemb
