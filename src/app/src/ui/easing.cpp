#include "ui/easing.hpp"

#include <algorithm>

namespace zemb {

float applyEasing(float t, int easing) {
    t = std::clamp(t, 0.0f, 1.0f);
    switch (std::clamp(easing, 0, 2)) {
        case 1: return t * t * (3.0f - 2.0f * t);
        case 2: return 1.0f - (1.0f - t) * (1.0f - t);
        default: return t;
    }
}

}  // namespace zemb
