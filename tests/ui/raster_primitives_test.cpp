/*
 * Checks the software rasterizer's fill, blend and sampling functions by drawing on a 40 x 40
 * canvas in memory and reading single pixels back. Source colours and texel samples hold alpha in
 * the top byte and red in the lowest, while the canvas holds 0x00RRGGBB, so expected values on the
 * canvas have red and blue swapped and a zero top byte. The rect and triangle helpers build
 * primitives with a constant white texel, which leaves the vertex colour unchanged, and the tests
 * pass them to fillRect or fillTriangle together with a clip. Coverage is decided at pixel
 * centres, so column x is judged at x + 0.5.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ui/raster_primitives.hpp"

namespace zemb {
namespace {

constexpr uint32_t kWhite = 0xffffffffu;
constexpr uint32_t kBlack = 0;

struct Canvas {
    static constexpr int W = 40, H = 40;
    std::vector<uint32_t> px = std::vector<uint32_t>(W * H, kBlack);
    // Right and bottom are exclusive, so this clip admits the whole canvas.
    UiRasterClip all{0, 0, W, H};
    // There is no bounds check; x and y must lie within W and H.
    uint32_t at(int x, int y) const { return px[size_t(y * W + x)]; }
    int countNot(uint32_t value) const {
        int n = 0;
        for (uint32_t p : px) n += p != value;
        return n;
    }
};

// A rectangle is given by two opposite corners, here top left first; the third vertex stays at its
// default.
UiRasterPrimitive rect(float xa, float ya, float xb, float yb, uint32_t color) {
    UiRasterPrimitive p;
    p.vertices[0] = {xa, ya, 0, 0, color};
    p.vertices[1] = {xb, yb, 0, 0, color};
    p.uniformUv = true;
    p.constantTexel = kWhite;
    return p;
}

UiRasterPrimitive triangle(UiRasterVertex a, UiRasterVertex b, UiRasterVertex c) {
    UiRasterPrimitive p;
    p.isTriangle = true;
    p.vertices[0] = a;
    p.vertices[1] = b;
    p.vertices[2] = c;
    p.uniformUv = true;
    p.constantTexel = kWhite;
    return p;
}

// Which columns of row 0 a rectangle covers: the centre on the left edge is inside, on the right outside.
TEST(PrimitiveRasterization, RectangleCoversPixelCentresHalfOpen) {
    struct Case {
        float xa, xb;
        // Both columns are inclusive, and -1 means that nothing is covered, as for 3.0 to 3.4,
        // which misses the centre at 3.5.
        int first, last;
    } cases[] = {{10.5f, 20.5f, 10, 19}, {10.4f, 20.4f, 10, 19}, {10.6f, 20.6f, 11, 20}, {3.0f, 3.4f, -1, -1}};
    for (const Case& c : cases) {
        Canvas canvas;
        // The rectangle spans y 0 to 1, so row 0, with its centre at 0.5, is the one it covers.
        fillRect(canvas.px.data(), Canvas::W, rect(c.xa, 0, c.xb, 1, kWhite), canvas.all);
        for (int x = 0; x < Canvas::W; ++x) {
            bool inside = c.first >= 0 && x >= c.first && x <= c.last;
            EXPECT_EQ(canvas.at(x, 0), inside ? 0x00ffffffu : kBlack) << "xa " << c.xa << " column " << x;
        }
    }
}

TEST(PrimitiveRasterization, ClipRectangleLimitsEveryFill) {
    Canvas canvas;
    UiRasterClip clip{5, 6, 9, 8};
    fillRect(canvas.px.data(), Canvas::W, rect(0, 0, 40, 40, kWhite), clip);
    fillTriangle(canvas.px.data(), Canvas::W,
                 triangle({0, 0, 0, 0, kWhite}, {40, 0, 0, 0, kWhite}, {0, 40, 0, 0, kWhite}), clip);
    // The clip is 9 - 5 = 4 columns by 8 - 6 = 2 rows. Both shapes cover it completely, so a
    // larger count means that one of them spilled over.
    EXPECT_EQ(canvas.countNot(kBlack), 4 * 2);
    EXPECT_EQ(canvas.at(5, 6), 0x00ffffffu);
    EXPECT_EQ(canvas.at(8, 7), 0x00ffffffu);
    EXPECT_EQ(canvas.at(9, 7), kBlack);
}

// Two halves of a square sharing a diagonal blend every pixel exactly once, whatever the winding.
TEST(PrimitiveRasterization, SharedEdgeIsDrawnOnceByTopLeftRule) {
    const uint32_t half = 0x80ffffffu;  // alpha 128: a pixel drawn twice would come out brighter
    struct Winding {
        bool clockwise;
    } windings[] = {{false}, {true}};
    for (Winding w : windings) {
        // Each winding needs a fresh canvas, because a half-transparent fill over the previous
        // result would come out brighter.
        Canvas canvas;
        UiRasterVertex a{4, 4, 0, 0, half}, b{20, 4, 0, 0, half}, c{20, 20, 0, 0, half}, d{4, 20, 0, 0, half};
        // Swapping the last two vertices reverses the winding and keeps the same area.
        auto t1 = w.clockwise ? triangle(a, b, c) : triangle(a, c, b);
        auto t2 = w.clockwise ? triangle(a, c, d) : triangle(a, d, c);
        fillTriangle(canvas.px.data(), Canvas::W, t1, canvas.all);
        fillTriangle(canvas.px.data(), Canvas::W, t2, canvas.all);
        for (int y = 0; y < Canvas::H; ++y)
            for (int x = 0; x < Canvas::W; ++x) {
                bool inside = x >= 4 && x < 20 && y >= 4 && y < 20;
                ASSERT_EQ(canvas.at(x, y), inside ? 0x00808080u : kBlack) << x << "," << y << " cw " << w.clockwise;
            }
    }
}

// Fixed-point vertices: 1/256 px steps decide coverage; a degenerate triangle draws nothing.
TEST(PrimitiveRasterization, FixedPointEdgesAndDegenerateTriangles) {
    Canvas canvas;
    fillTriangle(canvas.px.data(), Canvas::W,
                 triangle({0, 0, 0, 0, kWhite}, {10, 10, 0, 0, kWhite}, {20, 20, 0, 0, kWhite}), canvas.all);
    // Vertices closer than 1/256 px coincide.
    fillTriangle(canvas.px.data(), Canvas::W,
                 triangle({5, 5, 0, 0, kWhite}, {5.001f, 5, 0, 0, kWhite}, {5, 30, 0, 0, kWhite}), canvas.all);
    // One count checks both triangles: the first has its corners on one line, and in the second
    // 0.001 * 256 = 0.256 is less than one fixed-point step.
    EXPECT_EQ(canvas.countNot(kBlack), 0);
    // An edge exactly through pixel centres at x = 10.5: the left (inclusive) side keeps them.
    fillTriangle(canvas.px.data(), Canvas::W,
                 triangle({10.5f, 0, 0, 0, kWhite}, {10.5f, 40, 0, 0, kWhite}, {30, 20, 0, 0, kWhite}), canvas.all);
    EXPECT_EQ(canvas.at(10, 20), 0x00ffffffu);
    EXPECT_EQ(canvas.at(9, 20), kBlack);
}

TEST(PrimitiveRasterization, ColourArithmeticAndBlending) {
    struct Case {
        const char* name;
        uint32_t target, source, expected;
    } cases[] = {
        {"alpha 0 keeps the target", 0x00123456u, 0x00ffffffu, 0x00123456u},
        {"alpha 255 overwrites", 0x00123456u, 0xff0000ffu, 0x00ff0000u},
        {"alpha 128 white over black", 0x00000000u, 0x80ffffffu, 0x00808080u},
    };
    for (const Case& c : cases) EXPECT_EQ(blendOver(c.target, c.source), c.expected) << c.name;
    // White is the neutral factor: modulating by it must return the colour bit for bit, alpha
    // included.
    for (uint32_t color : {0u, 0x12345678u, 0xffffffffu, 0x80ff0040u})
        EXPECT_EQ(modulateColor(color, 0xffffffffu), color);
    EXPECT_EQ(modulateColor(0xff808080u, 0x80ffffffu), 0x80808080u);
}

TEST(PrimitiveRasterization, TextureSamplingClampsAndFilters) {
    // 2 x 2 texture: red, green / blue, white.
    const uint8_t pixels[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    UiRasterTexture tex{pixels, 2, 2, 1, true};
    // Texel centres lie at 0.25 and 0.75. So u 0.5 mixes red and green equally, 255 / 2 giving
    // 0x80, while v 0.25 sits on the top row's centre and takes nothing from the row below.
    struct Case {
        const char* name;
        float u, v;
        bool bilinear;
        uint32_t expected;
    } cases[] = {
        {"nearest top-left", 0.1f, 0.1f, false, 0xff0000ffu},
        {"nearest clamps beyond 1", 1.7f, 0.2f, false, 0xff00ff00u},
        {"nearest clamps below 0", -3.0f, 0.9f, false, 0xffff0000u},
        {"bilinear at a texel centre is that texel", 0.75f, 0.75f, true, 0xffffffffu},
        {"bilinear outside samples edge texels", -1.0f, -1.0f, true, 0xff0000ffu},
        {"bilinear halfway between red and green", 0.5f, 0.25f, true, 0xff008080u},
    };
    for (const Case& c : cases) {
        uint32_t got = c.bilinear ? sampleBilinear(tex, c.u, c.v) : sampleNearest(tex, c.u, c.v);
        EXPECT_EQ(got, c.expected) << c.name;
    }
    // A textured rectangle modulated by its colour.
    Canvas canvas;
    UiRasterPrimitive p = rect(0, 0, 2, 2, 0xff808080u);
    // rect() marks the texture coordinates as uniform, which would use the constant white texel;
    // this must be off for the texture to be read.
    p.uniformUv = false;
    p.nearestSampling = true;
    p.texture = &tex;
    // The first corner keeps 0, 0, so the 2 x 2 texture is stretched over 2 x 2 pixels and each
    // pixel centre falls on one texel centre.
    p.vertices[1].u = p.vertices[1].v = 1.0f;
    fillRect(canvas.px.data(), Canvas::W, p, canvas.all);
    EXPECT_EQ(canvas.at(0, 0), 0x00800000u);
    EXPECT_EQ(canvas.at(1, 1), 0x00808080u);
}

TEST(PrimitiveRasterization, AnAlphaOnlyTextureSamplesAsWhiteOfItsCoverage) {
    // 3 x 2 coverage bytes and the same texture written out as white RGBA: every sample agrees.
    const uint8_t coverage[] = {0, 37, 255, 128, 1, 200};
    uint8_t rgba[sizeof coverage * 4];
    for (size_t i = 0; i < sizeof coverage; ++i) {
        rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = 255;
        rgba[i * 4 + 3] = coverage[i];
    }
    // The last flag marks one byte per texel, read as alpha with white colour; the RGBA twin below
    // leaves it at its default.
    UiRasterTexture alpha{coverage, 3, 2, 1, true, true};
    UiRasterTexture white{rgba, 3, 2, 1, true};
    // Coordinates below 0 and above 1 are included so that clamping has to agree for both layouts
    // as well.
    for (float u : {-0.5f, 0.0f, 0.1f, 0.33f, 0.5f, 0.77f, 1.0f, 1.4f})
        for (float v : {-0.2f, 0.0f, 0.25f, 0.5f, 0.6f, 1.0f, 2.0f}) {
            EXPECT_EQ(sampleNearest(alpha, u, v), sampleNearest(white, u, v)) << u << ", " << v;
            EXPECT_EQ(sampleBilinear(alpha, u, v), sampleBilinear(white, u, v)) << u << ", " << v;
        }
    // Column 2 of row 1 is byte 1 * 3 + 2 = 5, whose coverage 200 is 0xc8.
    EXPECT_EQ(texelAt(alpha, 2, 1), 0xc8ffffffu);
}

TEST(PrimitiveRasterization, VertexColoursInterpolateAcrossTriangles) {
    Canvas canvas;
    // Alpha fades from opaque on the left edge to transparent at the right corner: the fringe of
    // anti-aliased shapes.
    fillTriangle(canvas.px.data(), Canvas::W,
                 triangle({0, 0, 0, 0, 0xffffffffu}, {0, 40, 0, 0, 0xffffffffu}, {40, 20, 0, 0, 0x00ffffffu}),
                 canvas.all);
    // White over black turns alpha into brightness, so one channel is enough. Alpha falls as 1 - x
    // / 40: the centres at 0.5, 20.5 and 38.5 give about 252, 124 and 10.
    uint32_t left = canvas.at(0, 20) & 0xff, middle = canvas.at(20, 20) & 0xff, right = canvas.at(38, 20) & 0xff;
    EXPECT_GT(left, 245u);
    EXPECT_NEAR(int(middle), 128, 4);
    EXPECT_LT(right, 12u);
}

}  // namespace
}  // namespace zemb
