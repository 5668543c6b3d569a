#include "graph/gradient_curve.hpp"

#include <algorithm>
#include <cmath>

namespace zemb {

namespace {

float gradientSmoothstep(float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

std::uint8_t mixByte(std::uint8_t a, std::uint8_t b, float t) {
    return static_cast<std::uint8_t>(std::lround(a + (static_cast<float>(b) - a) * t));
}

Color mix(const Color& a, const Color& b, float t, float opacity) {
    t = std::clamp(t, 0.0f, 1.0f);
    // A NaN opacity (a damaged settings value) would make the alpha conversion undefined; it draws opaque.
    const float alpha = std::isnan(opacity) ? 1.0f : std::clamp(opacity, 0.0f, 1.0f);
    return {mixByte(a.r, b.r, t), mixByte(a.g, b.g, t), mixByte(a.b, b.b, t),
            static_cast<std::uint8_t>(255.0f * alpha)};
}

bool sameSettings(const GradientSettings& a, const GradientSettings& b) {
    return a.lowValue == b.lowValue && a.midValue == b.midValue && a.highValue == b.highValue &&
           a.opacity == b.opacity && a.lowHold == b.lowHold && a.highReach == b.highReach && a.lowColor == b.lowColor &&
           a.midColor == b.midColor && a.highColor == b.highColor;
}

std::uint8_t alphaOf(float value) { return static_cast<std::uint8_t>(std::clamp<long>(std::lround(value), 0, 255)); }

}  // namespace

Color gradientColorAt(const GradientSettings& s, float v) {
    const float hold = std::clamp(s.lowHold, 0.0f, 0.49f);
    const float reach = std::clamp(s.highReach, 0.51f, 1.0f);
    float m = s.midValue;
    if (s.highValue - 0.0001f < s.midValue)
        m = s.highValue - 0.0001f;
    else if (s.midValue < s.lowValue + 0.0001f)
        m = s.lowValue + 0.0001f;
    if (v <= m) {
        const float t = (v - s.lowValue) / (m - s.lowValue);
        const float u = t <= hold ? 0.0f : (t - hold) / (1.0f - hold);
        return mix(s.lowColor, s.midColor, gradientSmoothstep(u), s.opacity);
    }
    const float c = (v - m) / (s.highValue - m);
    const float w = c >= reach ? 1.0f : c / reach;
    return mix(s.midColor, s.highColor, gradientSmoothstep(w), s.opacity);
}

bool GradientTable::prepare(const GradientSettings& wanted) {
    if (built && sameSettings(settings, wanted)) return false;
    for (std::size_t i = 0; i < entries.size(); ++i)
        entries[i] = gradientColorAt(
            wanted, wanted.lowValue + (static_cast<float>(i) / 255.0f) * (wanted.highValue - wanted.lowValue));
    settings = wanted;
    built = true;
    return true;
}

std::size_t GradientTable::indexOf(const GradientSettings& s, float value) {
    const float raw = (value - s.lowValue) * 255.0f / (s.highValue - s.lowValue);
    if (std::isnan(raw)) return 0;  // no defined entry; the first keeps the cast defined
    const float scaled = std::clamp(raw, 0.0f, 255.0f);
    return static_cast<std::size_t>(scaled + 0.5f);
}

ResponsePairAlphas responsePairAlphas(float amount) {
    const float u = std::clamp(amount, 0.0f, 1.0f);
    return {alphaOf((1.0f - u) * 42.0f + 10.0f), alphaOf(u * 46.0f + 10.0f), alphaOf((1.0f - u) * 138.0f + 72.0f),
            alphaOf(u * 150.0f + 72.0f)};
}

void gradientPointColors(std::span<const float> pointColumns, std::span<const float> col, std::span<const float> c,
                         const GradientSettings& settings, const GradientTable& table,
                         std::vector<std::uint32_t>& out) {
    out.resize(pointColumns.size());
    const std::size_t n = std::min(col.size(), c.size());
    if (n < 2) {
        std::fill(out.begin(), out.end(), table.entries[0].packed());
        return;
    }
    // The segment index persists from one point to the next, as the points run left to right.
    std::size_t i = 1;
    for (std::size_t j = 0; j < pointColumns.size(); ++j) {
        const float x = pointColumns[j];
        while (i + 1 < n && x > col[i]) ++i;
        while (i > 1 && col[i - 1] > x) --i;
        float u = 0.0f;
        if (col[i - 1] < col[i]) u = std::clamp((x - col[i - 1]) / (col[i] - col[i - 1]), 0.0f, 1.0f);
        const float value = c[i - 1] + (c[i] - c[i - 1]) * u;
        out[j] = table.entries[GradientTable::indexOf(settings, value)].packed();
    }
}

}  // namespace zemb
