// Per-pixel work of the CPU rasterizer: exact fills of one rectangle or triangle of UI geometry
// into a clipped region of a 0x00RRGGBB target, with texture sampling, vertex-colour modulation
// and source-over blending in 8-bit integer arithmetic. Allocates nothing.
#pragma once

#include <cstdint>

namespace zemb {

// ---- Records -----------------------------------------------------------------------------------

// One texture as the rasterizer sees it: RGBA8 rows of width * 4 bytes with no gap, or, when
// alphaOnly, rows of width coverage bytes read as white of that alpha (a font atlas, a quarter of
// the memory to build and keep).
struct UiRasterTexture {
    const uint8_t* pixels = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t revision = 0;      // differs after every change of the contents
    bool filterLinear = false;  // may be sampled bilinearly (the font atlas)
    bool alphaOnly = false;
};

struct UiRasterVertex {
    float x = 0, y = 0;  // target pixels
    float u = 0, v = 0;
    uint32_t color = 0;  // source order: red in bits 0-7, alpha in 24-31 (straight alpha)
};

// One rectangle (vertex 0 top-left, vertex 1 bottom-right, vertex 2 zero) or triangle.
struct UiRasterPrimitive {
    UiRasterVertex vertices[3];
    int32_t clipX0 = 0, clipY0 = 0, clipX1 = 0, clipY1 = 0;  // half-open, target pixels
    const UiRasterTexture* texture = nullptr;
    uint32_t constantTexel = 0xffffffffu;  // the one texel of a primitive with uniform texture coordinates
    bool isTriangle = false;
    bool uniformUv = false;
    bool nearestSampling = false;
};

// A half-open pixel rectangle.
struct UiRasterClip {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// ---- Fills -------------------------------------------------------------------------------------

// Triangle vertices stay within this many pixels of the origin so that the fixed-point edge
// products fit in 64 bits; the rasterizer skips triangles reaching further (or not finite).
inline constexpr float kTriangleCoordLimit = 2097152.0f;

// Pixel index ceil(x - 0.5) of a rectangle edge, held to a range every int can take.
int rectEdgePixel(float x);

void fillRect(uint32_t* pixels, int stride, const UiRasterPrimitive& primitive, const UiRasterClip& clip);
void fillTriangle(uint32_t* pixels, int stride, const UiRasterPrimitive& primitive, const UiRasterClip& clip);

// ---- Sampling and colour arithmetic ------------------------------------------------------------

uint32_t texelAt(const UiRasterTexture& texture, int column, int row);
uint32_t sampleNearest(const UiRasterTexture& texture, float u, float v);
uint32_t sampleBilinear(const UiRasterTexture& texture, float u, float v);
uint32_t modulateColor(uint32_t a, uint32_t b);
uint32_t blendOver(uint32_t target, uint32_t source);

}  // namespace zemb
