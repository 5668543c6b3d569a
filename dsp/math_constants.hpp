#pragma once

namespace zemb {

// One full turn in radians, for the files that design filters and synthesise tones.
inline constexpr double kTwoPi = 6.283185307179586;

}  // namespace zemb
