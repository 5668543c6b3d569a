#pragma once

namespace soundboard {

// The soundboard's pads, numbered from 0; a number outside them names no pad.
inline constexpr int kPads = 9;
inline bool isPad(int pad) { return static_cast<unsigned>(pad) < kPads; }

}  // namespace soundboard
