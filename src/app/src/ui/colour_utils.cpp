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

namespace {

double linearChannel(uint32_t byte) {
    const double v = double(byte & 0xffu) / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double lowestContrast(uint32_t text, std::span<const uint32_t> backgrounds) {
    double lowest = 21.0;
    for (uint32_t background : backgrounds) lowest = std::min(lowest, contrastRatio(text, background));
    return lowest;
}

uint32_t mixOpaqueChannels(uint32_t from, uint32_t to, double t) {
    uint32_t out = from & 0xff000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const double a = double((from >> shift) & 0xffu), b = double((to >> shift) & 0xffu);
        out |= uint32_t(std::lround(a + (b - a) * t)) << shift;
    }
    return out;
}

}  // namespace

double relativeLuminance(uint32_t color) {
    return 0.2126 * linearChannel(color) + 0.7152 * linearChannel(color >> 8) + 0.0722 * linearChannel(color >> 16);
}

double contrastRatio(uint32_t a, uint32_t b) {
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

uint32_t readableTextColor(uint32_t text, std::span<const uint32_t> backgrounds, double minRatio) {
    if (backgrounds.empty() || lowestContrast(text, backgrounds) >= minRatio) return text;
    // Small steps toward white and toward black, so the colour moves no farther from the theme's
    // own than it must; when neither end reads, the end that reads best.
    constexpr int kSteps = 64;
    for (int step = 1; step <= kSteps; ++step) {
        const double t = double(step) / kSteps;
        const uint32_t lighter = mixOpaqueChannels(text, 0x00ffffffu, t);
        const uint32_t darker = mixOpaqueChannels(text, 0x00000000u, t);
        const double lighterRatio = lowestContrast(lighter, backgrounds);
        const double darkerRatio = lowestContrast(darker, backgrounds);
        if (lighterRatio >= minRatio || darkerRatio >= minRatio || step == kSteps) {
            return lighterRatio >= darkerRatio ? lighter : darker;
        }
    }
    return text;
}

}  // namespace zemb
