// Tessellation of a thick polyline into an anti-aliased triangle mesh: mitred joins limited to four
// half widths, square ends, a one-pixel fringe on both sides, and an alpha that fades toward both
// ends along a sine profile.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zemb {

struct ThickPathVertex {
    float x = 0, y = 0;
    uint8_t alpha = 0;
};

// Owned by the caller and reused: every list is cleared, not released, at the start of a call.
struct ThickPathMesh {
    std::vector<ThickPathVertex> vertices;  // 4 per kept point
    std::vector<int> indices;               // 18 per segment
    std::vector<float> keptX, keptY, dirX, dirY, normalX, normalY, cumLength;
};

// Replaces mesh.vertices and mesh.indices; empty for fewer than 2 points, thickness <= 0 or alpha 0.
void tessellateThickPolyline(std::span<const float> xs, std::span<const float> ys, float thickness, uint8_t alpha,
                             float fade, ThickPathMesh& mesh);
// The alpha at the fraction s of the curve's length.
int thickPathVertexAlpha(uint8_t alpha, float s, float fade);

}  // namespace zemb
