#include "native_ui/window_icons.hpp"

#include <algorithm>
#include <cmath>

#include <SDL.h>

namespace native_ui {

namespace {

struct Rgba {
    float r, g, b, a;
};

// Coverage of one sample point by the mark's parts, in icon units 0..1.
float roundedSquare(float x, float y, float radius) {
    const float dx = std::max(std::abs(x - 0.5f) - (0.5f - radius), 0.0f);
    const float dy = std::max(std::abs(y - 0.5f) - (0.5f - radius), 0.0f);
    return dx * dx + dy * dy <= radius * radius ? 1.0f : 0.0f;
}

// An equaliser curve across the tile: a bell over a gentle shelf.
float curveY(float x) { return 0.58f - 0.22f * std::exp(-std::pow((x - 0.42f) / 0.14f, 2.0f)) + 0.08f * (x - 0.5f); }

Rgba sample(float x, float y) {
    const float inset = 0.04f;
    const float u = (x - inset) / (1.0f - 2 * inset), v = (y - inset) / (1.0f - 2 * inset);
    if (u < 0 || u > 1 || v < 0 || v > 1 || roundedSquare(u, v, 0.2f) == 0.0f) return {0, 0, 0, 0};
    // A dark tile, lighter towards the top.
    Rgba c{0.10f + 0.08f * (1 - v), 0.13f + 0.10f * (1 - v), 0.19f + 0.12f * (1 - v), 1};
    // Three level bars behind the curve.
    const float bars[3][2] = {{0.22f, 0.62f}, {0.42f, 0.40f}, {0.62f, 0.54f}};
    for (const auto& bar : bars) {
        if (u >= bar[0] && u <= bar[0] + 0.12f && v >= bar[1] && v <= 0.82f) c = {0.18f, 0.30f, 0.40f, 1};
    }
    // The curve, a band about 7 % of the tile thick.
    if (u >= 0.12f && u <= 0.88f && std::abs(v - curveY(u)) <= 0.035f) c = {0.16f, 0.80f, 0.90f, 1};
    return c;
}

}  // namespace

int iconSizeForDpi(int basePixels, double dpi) {
    const double effective = dpi == 0.0 ? 96.0 : dpi;
    return static_cast<int>(std::lround(static_cast<double>(basePixels) * effective / 96.0));
}

int iconSetSize(int pixels) {
    for (int size : kWindowIconSizes) {
        if (size >= pixels) return size;
    }
    return kWindowIconSizes.back();
}

std::vector<std::uint8_t> drawWindowIcon(int size) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(std::max(size, 0)) * std::max(size, 0) * 4, 0);
    constexpr int kSamples = 4;  // per axis, for smooth edges at small sizes
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            float r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    const Rgba c = sample((px + (sx + 0.5f) / kSamples) / size, (py + (sy + 0.5f) / kSamples) / size);
                    r += c.r * c.a;
                    g += c.g * c.a;
                    b += c.b * c.a;
                    a += c.a;
                }
            }
            std::uint8_t* out = &pixels[(static_cast<std::size_t>(py) * size + px) * 4];
            const auto byte = [](float v) {
                return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
            };
            out[3] = byte(a / (kSamples * kSamples));
            if (a > 0) {
                out[0] = byte(r / a);
                out[1] = byte(g / a);
                out[2] = byte(b / a);
            }
        }
    }
    return pixels;
}

bool WindowIcons::attach(SDL_Window* window, float pixelDensity) {
    window_ = window;
    appliedSize_ = 0;
    return apply(pixelDensity);
}

bool WindowIcons::apply(float pixelDensity) {
    if (window_ == nullptr) return false;
    const double dpi = std::isfinite(pixelDensity) && pixelDensity > 0 ? 96.0 * pixelDensity : 96.0;
    const int size = iconSetSize(iconSizeForDpi(24, dpi));
    if (size == appliedSize_) return true;
    std::vector<std::uint8_t> pixels = drawWindowIcon(size);
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), size, size, 32, size * 4, SDL_PIXELFORMAT_RGBA32);
    if (surface == nullptr) return false;  // the icon set before stays
    SDL_SetWindowIcon(window_, surface);   // SDL copies the picture
    SDL_FreeSurface(surface);
    appliedSize_ = size;
    return true;
}

}  // namespace native_ui
