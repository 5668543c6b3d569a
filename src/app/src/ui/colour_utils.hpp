// Colour helpers shared by the views: the measurement palette (0xRRGGBBAA) with a distinct-colour
// choice, dimming of inactive items, and conversions to the packed draw-list form (0xAABBGGRR).
#pragma once

#include <cstdint>
#include <span>
#include <utility>

namespace zemb {

// The 13 palette colours, 0xRRGGBBAA.
std::span<const uint32_t> measurementPalette();
// The palette colour farthest (in OKLab) from every colour in use; 0 entries are ignored.
uint32_t pickDistinctColor(std::span<const uint32_t> used);
// The palette colour's red, green and blue over the fallback (draw-list form), with the alpha fraction.
uint32_t paletteColorWithAlpha(uint32_t palette, uint32_t fallback, float alpha);
// Darkens a draw-list colour keeping its hue: the dominant channel loses far less than the others.
uint32_t dimColor(uint32_t color, float brightness, float alpha);
// An alpha 0..255 scaled by a fraction.
int32_t scaleAlpha(float fraction, int32_t alpha);
// (B, A), both opaque: the two ends of a row gradient.
std::pair<uint32_t, uint32_t> opaqueColorPair(uint32_t a, uint32_t b);
// 0.45 for a fade start that is not finite or at most 0.001, else clamped to 0..0.95.
float sanitizeFadeStart(float fraction);
// Euclidean distance of two palette colours in OKLab (alpha ignored).
float okLabDistance(uint32_t p, uint32_t q);
// round(byte * factor) clamped to 0..255.
uint8_t scaleColorChannel(uint8_t byte, float factor);

// ---- Legibility (draw-list colours, alpha ignored) --------------------------------------------------
// The contrast a reader needs for text they must read: 4.5 to 1.
inline constexpr double kReadableContrast = 4.5;
// Relative luminance, 0 (black) to 1 (white), of the colour's sRGB channels.
double relativeLuminance(uint32_t color);
// (lighter + 0.05) / (darker + 0.05): 1 for equal colours, 21 for black on white.
double contrastRatio(uint32_t a, uint32_t b);
// The text colour itself when it reaches `minRatio` on every background, else the least step of
// it toward white (text lighter than the backgrounds) or black that does; its alpha is kept.
uint32_t readableTextColor(uint32_t text, std::span<const uint32_t> backgrounds,
                           double minRatio = kReadableContrast);

}  // namespace zemb
