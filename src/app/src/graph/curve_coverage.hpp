#pragma once
// Which parts of a plot the curves of the current frame pass through, on a coarse grid, so the
// legend can take a corner where it hides no curve. Fixed size: marking allocates nothing.
#include <array>
#include <cstdint>
#include <span>

namespace zemb {

class CurveCoverage {
public:
    static constexpr int kColumns = 64;
    static constexpr int kRows = 32;

    // Forgets every mark; the grid spans the plot rectangle given.
    void reset(float x, float y, float width, float height);
    // Marks the cells a polyline through the points passes.
    void mark(std::span<const float> xs, std::span<const float> ys);
    // The number of marked cells the rectangle touches.
    int covered(float x, float y, float width, float height) const;

private:
    void markPoint(float x, float y);

    float x_ = 0, y_ = 0, width_ = 0, height_ = 0;
    std::array<std::uint64_t, kRows> rows_{};  // bit c of row r: cell (c, r) is crossed
};

}  // namespace zemb
