#pragma once

namespace zemb {

// The quality of every shelf the fit places or seeds: a Butterworth slope, 1 / sqrt(2).
inline constexpr float kShelfQ = 0.70710677f;

}  // namespace zemb
