#include "graph/over_level_regions.hpp"

#include "graph/headroom.hpp"

#include <algorithm>
#include <cmath>

namespace zemb {

void findOverLevelRegions(std::span<const float> f, std::span<const float> l, std::vector<FrequencyRange>& out,
                          float threshold) {
    out.clear();
    const std::size_t n = std::min(f.size(), l.size());
    if (n == 0) return;
    const float x = threshold + kHeadroomMarginDb;
    bool over = l[0] > x;
    float start = f[0];
    for (std::size_t k = 1; k < n; ++k) {
        const bool now = l[k] > x;
        if (now == over) continue;
        float t = 0.5f;
        if (!(std::fabs(l[k] - l[k - 1]) < 1e-9f)) t = std::clamp((x - l[k - 1]) / (l[k] - l[k - 1]), 0.0f, 1.0f);
        const float a = std::log(std::max(f[k - 1], 1e-6f));
        const float b = std::log(std::max(f[k], 1e-6f));
        const float c = std::exp(a + (b - a) * t);
        if (!now)
            out.push_back({start, c});
        else
            start = c;
        over = now;
    }
    if (over) out.push_back({start, f[n - 1]});
}

void findOverLevelRuns(std::span<const float> f, std::span<const float> v, std::span<const float> c, float threshold,
                       CurvePieces& out) {
    out.clear();
    const std::size_t n = std::min({f.size(), v.size(), c.size()});
    if (n < 2) return;
    const float x = threshold + kHeadroomMarginDb;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const bool s = c[i] > x, e = c[i + 1] > x;
        if (s && out.openPieceEmpty()) out.add({f[i], v[i]});
        if (s != e) {
            float fc = f[i];
            if (!(std::fabs(c[i + 1] - c[i]) < 1e-6f))
                fc = f[i] + (f[i + 1] - f[i]) * std::clamp((x - c[i]) / (c[i + 1] - c[i]), 0.0f, 1.0f);
            float u = 0.0f;
            if (!(std::fabs(f[i + 1] - f[i]) < 1e-6f)) u = std::clamp((fc - f[i]) / (f[i + 1] - f[i]), 0.0f, 1.0f);
            out.add({fc, v[i] + (v[i + 1] - v[i]) * u});
            if (!e) {
                out.endPiece(2);
                continue;
            }
        }
        if (e) out.add({f[i + 1], v[i + 1]});
    }
    out.endPiece(2);
}

float PlotColumns::columnOf(float hz) const { return x + width * std::log10(hz / minHz) / std::log10(maxHz / minHz); }

void buildRangePolylines(std::span<const float> xs, std::span<const float> ys, std::span<const FrequencyRange> ranges,
                         const PlotColumns& plot, CurvePieces& out) {
    out.clear();
    const std::size_t count = std::min(xs.size(), ys.size());
    if (ranges.empty() || count < 2) return;
    // y at a pixel column, read between the projected points.
    const auto yAt = [&](float x) {
        std::size_t i = static_cast<std::size_t>(std::upper_bound(xs.begin(), xs.begin() + count, x) - xs.begin());
        i = std::clamp<std::size_t>(i, 1, count - 1);
        float u = 0.0f;
        if (xs[i - 1] < xs[i]) u = std::clamp((x - xs[i - 1]) / (xs[i] - xs[i - 1]), 0.0f, 1.0f);
        return ys[i - 1] + (ys[i] - ys[i - 1]) * u;
    };
    for (const FrequencyRange& range : ranges) {
        if (range.highHz < plot.minHz || range.lowHz > plot.maxHz) continue;
        float xl = plot.columnOf(std::max(range.lowHz, plot.minHz));
        float xh = plot.columnOf(std::min(range.highHz, plot.maxHz));
        if (xh - xl < 1.0f) {
            const float centre = (xl + xh) / 2.0f;
            xl = centre - 0.5f;
            xh = centre + 0.5f;
        }
        const float left = std::max(xs[0], xl), right = std::min(xs[count - 1], xh);
        if (left >= right) continue;
        out.add({left, yAt(left)});
        for (std::size_t i = 0; i < count; ++i)
            if (xs[i] > left && xs[i] < right) out.add({xs[i], ys[i]});
        out.add({right, yAt(right)});
        out.endPiece(2);
    }
}

}  // namespace zemb
