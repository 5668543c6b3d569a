#pragma once
// The easing curves of the animations (kEasingLinear, kEasingSmoothstep, kEasingEaseOut of the theme).

namespace zemb {

// t clamped to 0..1; easing 0 linear, 1 smoothstep, 2 ease out (other values clamped).
float applyEasing(float t, int easing);

}  // namespace zemb
