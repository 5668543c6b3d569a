#include "graph/curve_coverage.hpp"

#include <algorithm>
#include <cmath>

namespace zemb {

void CurveCoverage::reset(float x, float y, float width, float height) {
    x_ = x;
    y_ = y;
    width_ = width;
    height_ = height;
    rows_.fill(0);
}

void CurveCoverage::markPoint(float x, float y) {
    if (!(width_ > 0.0f) || !(height_ > 0.0f) || !std::isfinite(x) || !std::isfinite(y)) return;
    const float u = (x - x_) / width_, v = (y - y_) / height_;
    if (u < 0.0f || u > 1.0f || v < 0.0f || v > 1.0f) return;
    const int c = std::min(kColumns - 1, static_cast<int>(u * kColumns));
    const int r = std::min(kRows - 1, static_cast<int>(v * kRows));
    rows_[static_cast<std::size_t>(r)] |= std::uint64_t{1} << c;
}

void CurveCoverage::mark(std::span<const float> xs, std::span<const float> ys) {
    const std::size_t n = std::min(xs.size(), ys.size());
    if (n == 0 || !(width_ > 0.0f) || !(height_ > 0.0f)) return;
    // Steps of half a cell along each segment, so a steep segment marks every cell it crosses.
    const float stepX = 0.5f * width_ / kColumns, stepY = 0.5f * height_ / kRows;
    markPoint(xs[0], ys[0]);
    for (std::size_t i = 1; i < n; ++i) {
        const float dx = xs[i] - xs[i - 1], dy = ys[i] - ys[i - 1];
        if (!std::isfinite(dx) || !std::isfinite(dy)) continue;
        const float steps = std::min(4096.0f, std::ceil(std::max(std::fabs(dx) / stepX, std::fabs(dy) / stepY)));
        const int count = std::max(1, static_cast<int>(steps));
        for (int s = 1; s <= count; ++s) {
            const float t = static_cast<float>(s) / static_cast<float>(count);
            markPoint(xs[i - 1] + dx * t, ys[i - 1] + dy * t);
        }
    }
}

int CurveCoverage::covered(float x, float y, float width, float height) const {
    if (!(width_ > 0.0f) || !(height_ > 0.0f) || !(width > 0.0f) || !(height > 0.0f)) return 0;
    const auto column = [&](float at) {
        return std::clamp(static_cast<int>(std::floor((at - x_) / width_ * kColumns)), 0, kColumns - 1);
    };
    const auto row = [&](float at) {
        return std::clamp(static_cast<int>(std::floor((at - y_) / height_ * kRows)), 0, kRows - 1);
    };
    const int c0 = column(x), c1 = column(x + width), r0 = row(y), r1 = row(y + height);
    int count = 0;
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c)
            if (rows_[static_cast<std::size_t>(r)] >> c & 1u) ++count;
    return count;
}

}  // namespace zemb
