#pragma once
// The colours of a channel pair's left and right rows (0xAABBGGRR), wherever a row or a graph marks
// a channel.
#include <cstdint>

namespace zemb {

constexpr std::uint32_t kLeftChannelColour = 0xFFDC783Cu;   // RGB 60, 120, 220
constexpr std::uint32_t kRightChannelColour = 0xFF3C3CDCu;  // RGB 220, 60, 60

}  // namespace zemb
