#include "ui/colour_utils.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace zemb {

namespace {

constexpr std::array<uint32_t, 13> kPalette = {0xf0605dff, 0x4fa3f7ff, 0x5bd27aff, 0xf5c142ff, 0xb57bf2ff,
                                               0x3fd7d7ff, 0xf28c3aff, 0xf270b8ff, 0xa9da45ff, 0x5c64e8ff,
                                               0x22b392ff, 0xffb0a8ff, 0xd0d0d0ff};

struct Lab {
    double L, a, b;
};

double linearise(double x) { return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4); }

Lab toOkLab(uint32_t p) {
    double r = linearise(double(p >> 24 & 0xff) / 255.0);
    double g = linearise(double(p >> 16 & 0xff) / 255.0);
    double b = linearise(double(p >> 8 & 0xff) / 255.0);
    double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
            1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
            0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

uint32_t alphaByte(float fraction) {
    float a = std::isfinite(fraction) ? std::clamp(fraction, 0.0f, 1.0f) : 1.0f;
    return uint32_t(std::round(a * 255.0f));
}

}  // namespace

std::span<const uint32_t> measurementPalette() { return kPalette; }

float okLabDistance(uint32_t p, uint32_t q) {
    Lab x = toOkLab(p), y = toOkLab(q);
    return float(std::sqrt((x.L - y.L) * (x.L - y.L) + (x.a - y.a) * (x.a - y.a) + (x.b - y.b) * (x.b - y.b)));
}

uint32_t pickDistinctColor(std::span<const uint32_t> used) {
    uint32_t best = kPalette[0];
    float bestScore = -1.0f;
    for (uint32_t c : kPalette) {
        float score = std::numeric_limits<float>::max();
        for (uint32_t u : used)
            if (u != 0) score = std::min(score, okLabDistance(c, u));
        if (score > bestScore) {
            best = c;
            bestScore = score;
        }
    }
    return best;
}

uint32_t paletteColorWithAlpha(uint32_t p, uint32_t fallback, float alpha) {
    uint32_t out = fallback & 0x00ffffffu;
    if (p != 0) out = (p >> 24 & 0xff) | (p >> 16 & 0xff) << 8 | (p >> 8 & 0xff) << 16;
    return out | alphaByte(alpha) << 24;
}

uint8_t scaleColorChannel(uint8_t byte, float factor) {
    return uint8_t(std::clamp(std::round(float(byte) * factor), 0.0f, 255.0f));
}

uint32_t dimColor(uint32_t color, float brightness, float alpha) {
    float f = std::isnan(brightness) ? 0.0f : std::clamp(brightness, 0.0f, 1.0f);
    uint32_t a = uint32_t(std::round(std::clamp(std::isnan(alpha) ? 0.0f : alpha, 0.0f, 1.0f) * 255.0f));
    uint8_t ch[3] = {uint8_t(color), uint8_t(color >> 8), uint8_t(color >> 16)};
    if (f < 0.999f) {
        uint8_t m = std::max({ch[0], ch[1], ch[2]}), n = std::min({ch[0], ch[1], ch[2]});
        float strong = std::clamp(f * 1.8f, 0.32f, 1.0f), weak = std::clamp(f * 0.75f, 0.08f, 1.0f);
        for (uint8_t& c : ch) c = scaleColorChannel(c, m == n ? f : (c == m ? strong : weak));
    }
    return uint32_t(ch[0]) | uint32_t(ch[1]) << 8 | uint32_t(ch[2]) << 16 | a << 24;
}

int32_t scaleAlpha(float x, int32_t alpha) {
    float f = std::isfinite(x) ? std::clamp(x, 0.0f, 1.0f) : 0.0f;
    return int32_t(std::round(float(std::clamp(alpha, 0, 255)) * f));
}

std::pair<uint32_t, uint32_t> opaqueColorPair(uint32_t a, uint32_t b) { return {b | 0xff000000u, a | 0xff000000u}; }

float sanitizeFadeStart(float x) {
    if (!std::isfinite(x) || x <= 0.001f) return 0.45f;
    return std::clamp(x, 0.0f, 0.95f);
}

}  // namespace zemb
