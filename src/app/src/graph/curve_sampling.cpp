#include "graph/curve_sampling.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace zemb {

namespace {

constexpr std::size_t kPointBudget = 8192;
constexpr std::size_t kRefineLimit = 8190;

// The cubic piece; logOf(i) gives log10 of frequency i (taken once per projection, or on demand).
template <typename LogOf>
HermiteSegment segmentFromLogs(LogOf logs, std::span<const float> frequencies, std::span<const float> levels,
                               std::size_t n, std::size_t k) {
    HermiteSegment s;
    s.x0 = logs(k - 1);
    s.x1 = logs(k);
    s.y0 = levels[k - 1];
    s.y1 = levels[k];
    const float h = s.x1 - s.x0;
    if (!(h > 0.0f)) return s;
    const float d = (s.y1 - s.y0) / h;
    s.slope0 = s.slope1 = d;
    if (k > 1 && isValidCurveSample(frequencies[k - 2], levels[k - 2]) && frequencies[k - 2] < frequencies[k - 1]) {
        const float hp = s.x0 - logs(k - 2);
        if (hp > 0.0f) s.slope0 = pchipSlope(hp, (s.y0 - levels[k - 2]) / hp, h, d);
    }
    if (k + 1 < n && isValidCurveSample(frequencies[k + 1], levels[k + 1]) && frequencies[k + 1] > frequencies[k]) {
        const float hn = logs(k + 1) - s.x1;
        if (hn > 0.0f) s.slope1 = pchipSlope(h, d, hn, (levels[k + 1] - s.y1) / hn);
    }
    return s;
}

std::vector<float>& threadLogTable() {
    thread_local std::vector<float> logs;
    return logs;
}

struct ColumnRecord {
    float x;
    float y;
    std::size_t index;
};

bool near(float a, float b) { return std::fabs(a - b) <= 0.01f; }

void flushColumnPoints(std::array<ColumnRecord, 4> records, std::vector<float>& outX, std::vector<float>& outY) {
    std::sort(records.begin(), records.end(),
              [](const ColumnRecord& a, const ColumnRecord& b) { return a.index < b.index; });
    std::array<ColumnRecord, 4> kept{};
    std::size_t keptCount = 0;
    for (const ColumnRecord& r : records) {
        bool repeat = false;
        for (std::size_t i = 0; i < keptCount; ++i) {
            if (kept[i].index == r.index || (near(kept[i].x, r.x) && near(kept[i].y, r.y))) repeat = true;
        }
        if (repeat) continue;
        kept[keptCount++] = r;
        if (!outX.empty() && near(outX.back(), r.x) && near(outY.back(), r.y)) continue;
        outX.push_back(r.x);
        outY.push_back(r.y);
    }
}

class Projector {
public:
    Projector(const PlotMapping& m, std::vector<float>& xs, std::vector<float>& ys)
        : plot_(m.plot), view_(m.viewport), xs_(xs), ys_(ys) {
        l0_ = std::log10(view_.minHz);
        pxPerDecade_ = plot_.width / (std::log10(view_.maxHz) - l0_);
        margin_ = std::max(2.0f * plot_.height, 64.0f);
    }

    float plotY(const HermiteSegment& seg, float px) const {
        const float v = evaluateHermite(seg, (px - plot_.x) / pxPerDecade_ + l0_);
        const float y = plot_.y + (v - view_.maxDb) / (view_.minDb - view_.maxDb) * plot_.height;
        return std::clamp(y, plot_.y - margin_, plot_.y + plot_.height + margin_);
    }

    void subdivide(const HermiteSegment& seg, float xa, float ya, float xb, float yb, int depth) {
        float w = xb - xa;
        while (w > 0.0001f && depth < 14 && xs_.size() < kRefineLimit) {
            const float m = xa + w / 2.0f;
            const float q1 = xa + w / 4.0f;
            const float q3 = xa + 3.0f * w / 4.0f;
            const float yM = plotY(seg, m);
            const float y1q = plotY(seg, q1);
            const float y3q = plotY(seg, q3);
            if (w <= 32.0f && pointSegmentDistanceSq(q1, y1q, xa, ya, xb, yb) <= 0.0625f &&
                pointSegmentDistanceSq(m, yM, xa, ya, xb, yb) <= 0.0625f &&
                pointSegmentDistanceSq(q3, y3q, xa, ya, xb, yb) <= 0.0625f) {
                break;
            }
            if (!std::isfinite(yM) || !std::isfinite(y1q) || !std::isfinite(y3q)) return;
            ++depth;
            subdivide(seg, xa, ya, m, yM, depth);
            xa = m;
            ya = yM;
            w = xb - m;
        }
        appendPlotPoint(xs_, ys_, xb, yb);
    }

    float l0() const { return l0_; }
    float pxPerDecade() const { return pxPerDecade_; }

private:
    GraphPlotRect plot_;
    GraphViewport view_;
    std::vector<float>& xs_;
    std::vector<float>& ys_;
    float l0_ = 0.0f;
    float pxPerDecade_ = 0.0f;
    float margin_ = 0.0f;
};

}  // namespace

bool isValidCurveSample(float frequencyHz, float level) {
    return frequencyHz > 0.0f && std::isfinite(frequencyHz) && std::isfinite(level);
}

float pchipSlope(float h0, float d0, float h1, float d1) {
    if (d0 * d1 <= 0.0f) return 0.0f;
    return 3.0f * (h0 + h1) / ((2.0f * h1 + h0) / d0 + (2.0f * h0 + h1) / d1);
}

HermiteSegment makeHermiteSegment(std::span<const float> frequencies, std::span<const float> levels, std::size_t k) {
    const std::size_t n = std::min(frequencies.size(), levels.size());
    auto logOf = [&](std::size_t i) { return frequencies[i] > 0.0f ? std::log10(frequencies[i]) : 0.0f; };
    return segmentFromLogs(logOf, frequencies, levels, n, k);
}

float evaluateHermite(const HermiteSegment& s, float x) {
    const float h = s.x1 - s.x0;
    if (h <= 0.0f) return s.y0;
    const float t = std::clamp((x - s.x0) / h, 0.0f, 1.0f);
    const float t2 = t * t;
    const float t3 = t2 * t;
    return (2.0f * t3 - 3.0f * t2 + 1.0f) * s.y0 + (t3 - 2.0f * t2 + t) * h * s.slope0 +
           (3.0f * t2 - 2.0f * t3) * s.y1 + (t3 - t2) * h * s.slope1;
}

float curveValueAt(std::span<const float> frequencies, std::span<const float> values, float frequencyHz) {
    const std::size_t n = std::min(frequencies.size(), values.size());
    if (n == 0 || !std::isfinite(frequencyHz) || frequencyHz <= 0.0f) return 0.0f;
    auto endLevel = [](float v) { return std::isfinite(v) ? v : 0.0f; };
    if (frequencyHz <= frequencies[0]) return endLevel(values[0]);
    if (frequencyHz >= frequencies[n - 1]) return endLevel(values[n - 1]);
    const auto it =
        std::upper_bound(frequencies.begin(), frequencies.begin() + static_cast<std::ptrdiff_t>(n), frequencyHz);
    const std::size_t k = static_cast<std::size_t>(it - frequencies.begin());
    if (k == 0 || k == n) return 0.0f;
    if (!isValidCurveSample(frequencies[k - 1], values[k - 1]) || !isValidCurveSample(frequencies[k], values[k]) ||
        !(frequencies[k - 1] < frequencies[k])) {
        return 0.0f;
    }
    return evaluateHermite(makeHermiteSegment(frequencies.first(n), values.first(n), k), std::log10(frequencyHz));
}

void appendPlotPoint(std::vector<float>& xs, std::vector<float>& ys, float x, float y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    if (!xs.empty() && xs.back() == x && ys.back() == y) return;
    xs.push_back(x);
    ys.push_back(y);
}

float pointSegmentDistanceSq(float px, float py, float ax, float ay, float bx, float by) {
    const float dx = bx - ax;
    const float dy = by - ay;
    float t = ((px - ax) * dx + (py - ay) * dy) / std::max(dx * dx + dy * dy, 1e-20f);
    t = std::clamp(t, 0.0f, 1.0f);
    const float ex = ax + t * dx - px;
    const float ey = ay + t * dy - py;
    return ex * ex + ey * ey;
}

void decimateByPixelColumn(std::vector<float>& xs, std::vector<float>& ys, std::vector<float>& outX,
                           std::vector<float>& outY, float columnWidth) {
    const std::size_t n = std::min(xs.size(), ys.size());
    if (n < 4) return;
    outX.clear();
    outY.clear();
    outX.reserve(std::min(n, kPointBudget));
    outY.reserve(std::min(n, kPointBudget));
    auto columnOf = [&](float x) { return static_cast<long long>(std::floor(x / columnWidth)); };
    std::array<ColumnRecord, 4> group{};
    long long column = columnOf(xs[0]);
    group.fill({xs[0], ys[0], 0});
    for (std::size_t i = 1; i < n; ++i) {
        const long long c = columnOf(xs[i]);
        const ColumnRecord r{xs[i], ys[i], i};
        if (c != column) {
            flushColumnPoints(group, outX, outY);
            column = c;
            group.fill(r);
            continue;
        }
        if (r.y < group[1].y) group[1] = r;
        if (r.y > group[2].y) group[2] = r;
        group[3] = r;
    }
    flushColumnPoints(group, outX, outY);
    if (outX.size() < 2) return;
    std::swap(xs, outX);
    std::swap(ys, outY);
}

void projectCurveToPlot(std::span<const float> frequencies, std::span<const float> levels, const PlotMapping& mapping,
                        std::vector<float>& xs, std::vector<float>& ys, std::vector<float>& scratchX,
                        std::vector<float>& scratchY) {
    xs.clear();
    ys.clear();
    const GraphPlotRect& plot = mapping.plot;
    const GraphViewport& view = mapping.viewport;
    if (!(plot.width > 0.0f) || !(plot.height > 0.0f) || !(view.minHz > 0.0f) || !(view.minHz < view.maxHz) ||
        !(view.minDb < view.maxDb)) {
        return;
    }
    const std::size_t n = std::min(frequencies.size(), levels.size());
    xs.reserve(std::min(n + 2, kPointBudget));
    ys.reserve(std::min(n + 2, kPointBudget));
    const float columnWidth = std::max(plot.width / 2000.0f, 1.0f);
    std::vector<float>& logs = threadLogTable();
    logs.resize(n);
    for (std::size_t i = 0; i < n; ++i) logs[i] = frequencies[i] > 0.0f ? std::log10(frequencies[i]) : 0.0f;

    Projector p(mapping, xs, ys);
    for (std::size_t k = 1; k < n; ++k) {
        if (!isValidCurveSample(frequencies[k - 1], levels[k - 1]) || !isValidCurveSample(frequencies[k], levels[k]) ||
            !(frequencies[k - 1] < frequencies[k])) {
            continue;
        }
        if (frequencies[k] < view.minHz || frequencies[k - 1] > view.maxHz) continue;
        const HermiteSegment seg = segmentFromLogs([&](std::size_t i) { return logs[i]; }, frequencies, levels, n, k);
        const float xL = std::max((seg.x0 - p.l0()) * p.pxPerDecade() + plot.x, plot.x);
        const float xR = std::min((seg.x1 - p.l0()) * p.pxPerDecade() + plot.x, plot.x + plot.width);
        if (xR <= xL) continue;
        const float yL = p.plotY(seg, xL);
        const float yR = p.plotY(seg, xR);
        appendPlotPoint(xs, ys, xL, yL);
        if (xR - xL <= 0.2f && xs.size() < kRefineLimit) {
            appendPlotPoint(xs, ys, xR, yR);
        } else {
            p.subdivide(seg, xL, yL, xR, yR, 0);
        }
        if (xs.size() >= kPointBudget) decimateByPixelColumn(xs, ys, scratchX, scratchY, columnWidth);
    }
}

}  // namespace zemb
