#include "sources/curve_interpolation.hpp"

#include <algorithm>
#include <cmath>

namespace zemb {

namespace {

// Index of the first frequency above x, for x strictly inside the curve.
std::size_t upperIndex(std::span<const float> frequencies, float x) {
    return static_cast<std::size_t>(std::upper_bound(frequencies.begin(), frequencies.end(), x) - frequencies.begin());
}

}  // namespace

float interpolateLinearClamped(std::span<const float> xs, std::span<const float> ys, float x) {
    if (xs.empty() || xs.size() != ys.size()) return 0.0f;
    if (!(x > xs.front())) return ys.front();
    if (!(x < xs.back())) return ys.back();
    const std::size_t i = upperIndex(xs, x);
    return ys[i - 1] + (ys[i] - ys[i - 1]) * std::log(x / xs[i - 1]) / std::log(xs[i] / xs[i - 1]);
}

float interpolateLinearHzClamped(std::span<const float> xs, std::span<const float> ys, float x) {
    if (xs.empty() || xs.size() != ys.size()) return 0.0f;
    if (!(x > xs.front())) return ys.front();
    if (!(x < xs.back())) return ys.back();
    const std::size_t i = upperIndex(xs, x);
    return ys[i - 1] + (ys[i] - ys[i - 1]) * (x - xs[i - 1]) / (xs[i] - xs[i - 1]);
}

}  // namespace zemb
