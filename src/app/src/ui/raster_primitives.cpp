/*
 * Both fills reduce their shape to the pixels whose centres it covers inside the given clip, then
 * combine a texel with the vertex colour and blend the product over the target pixel. Colours stay
 * in source order, red lowest, until blendOver or toTarget swaps red and blue. A primitive with
 * uniform texture coordinates skips sampling and uses its constant texel. Nothing is kept between
 * calls, and rows are addressed straight from the clip, so the clip must lie inside the target.
 */
#include "ui/raster_primitives.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zemb {

namespace {

// x / 255 rounded to nearest, exact for all 8-bit products.
inline uint32_t div255(uint32_t product) {
    // Adding x >> 8 before the shift corrects dividing by 256 to dividing by 255: 255 * 128 =
    // 32640 gives x = 32768, then (32768 + 128) >> 8 = 128. The sums from blendOver stay in range
    // too, as their two weights add up to 255.
    uint32_t x = product + 128;
    return (x + (x >> 8)) >> 8;
}

inline uint32_t toTarget(uint32_t s) { return (s & 0xff) << 16 | (s & 0xff00) | (s >> 16 & 0xff); }

inline uint32_t sample(const UiRasterPrimitive& p, float u, float v) {
    // White is the neutral factor of modulateColor, so a primitive without a texture shows its
    // plain vertex colour.
    if (!p.texture || !p.texture->pixels) return 0xffffffffu;
    return p.nearestSampling ? sampleNearest(*p.texture, u, v) : sampleBilinear(*p.texture, u, v);
}

// A texture coordinate in texels, held just outside the texture so that any value (also one that is
// not a number) converts to an index safely; the edge texels are what such a value samples anyway.
inline float texelSpace(float coordinate, uint32_t size) {
    // fmin and fmax return the other operand when one is not a number; std::clamp would pass it on
    // to the int conversion.
    return std::fmax(std::fmin(coordinate * float(size), float(size) + 1.0f), -1.0f);
}

// Rounds toward minus infinity, where plain division truncates toward zero: -1 / 256 must give -1
// for shapes reaching left of or above the origin.
inline int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

inline int64_t ceilDiv(int64_t a, int64_t b) { return -floorDiv(-a, b); }

}  // namespace

uint32_t modulateColor(uint32_t a, uint32_t b) {
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) out |= div255((a >> shift & 0xff) * (b >> shift & 0xff)) << shift;
    return out;
}

uint32_t blendOver(uint32_t d, uint32_t s) {
    uint32_t alpha = s >> 24;
    if (alpha == 0) return d;
    if (alpha == 255) return toTarget(s);
    uint32_t inv = 255 - alpha;
    uint32_t r = div255((s & 0xff) * alpha + (d >> 16 & 0xff) * inv);
    uint32_t g = div255((s >> 8 & 0xff) * alpha + (d >> 8 & 0xff) * inv);
    uint32_t b = div255((s >> 16 & 0xff) * alpha + (d & 0xff) * inv);
    return r << 16 | g << 8 | b;
}

// Clamping repeats the edge texels, which lets sampleBilinear ask for column -1 or one past the
// last. Width and height must be at least 1.
uint32_t texelAt(const UiRasterTexture& t, int column, int row) {
    column = std::clamp(column, 0, int(t.width) - 1);
    row = std::clamp(row, 0, int(t.height) - 1);
    const size_t index = size_t(row) * t.width + size_t(column);
    if (t.alphaOnly) return 0x00ffffffu | uint32_t(t.pixels[index]) << 24;
    const uint8_t* p = t.pixels + index * 4;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t sampleNearest(const UiRasterTexture& t, float u, float v) {
    return texelAt(t, int(std::floor(texelSpace(u, t.width))), int(std::floor(texelSpace(v, t.height))));
}

uint32_t sampleBilinear(const UiRasterTexture& t, float u, float v) {
    // Texel centres lie at half coordinates, hence the shift: u = 0.5 over width 4 gives 1.5, so
    // columns 1 and 2 weigh 128 of 256 each.
    float fx = texelSpace(u, t.width) - 0.5f;
    float fy = texelSpace(v, t.height) - 0.5f;
    float x0f = std::floor(fx), y0f = std::floor(fy);
    uint32_t wx = uint32_t(std::clamp(int((fx - x0f) * 256.0f), 0, 255));
    uint32_t wy = uint32_t(std::clamp(int((fy - y0f) * 256.0f), 0, 255));
    int x0 = int(x0f), y0 = int(y0f);
    uint32_t t00 = texelAt(t, x0, y0), t01 = texelAt(t, x0 + 1, y0);
    uint32_t t10 = texelAt(t, x0, y0 + 1), t11 = texelAt(t, x0 + 1, y0 + 1);
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        uint32_t top = (t00 >> shift & 0xff) * (256 - wx) + (t01 >> shift & 0xff) * wx;
        uint32_t bottom = (t10 >> shift & 0xff) * (256 - wx) + (t11 >> shift & 0xff) * wx;
        // The four weights add up to 65536, so 0x8000 below is one half and the largest sum still
        // fits 32 bits.
        uint32_t r = top * (256 - wy) + bottom * wy;
        out |= ((r + 0x8000) >> 16) << shift;
    }
    return out;
}

// Pixel i is filled when its centre i + 0.5 lies at or after the start edge and before the end
// edge: 2.5 gives 2, 2.6 gives 3. Rectangles sharing an edge thus neither overlap nor leave a gap.
int rectEdgePixel(float x) { return int(std::clamp(std::ceil(x - 0.5f), -1073741824.0f, 1073741824.0f)); }

void fillRect(uint32_t* pixels, int stride, const UiRasterPrimitive& p, const UiRasterClip& clip) {
    const UiRasterVertex& a = p.vertices[0];
    const UiRasterVertex& b = p.vertices[1];
    int i0 = std::max(clip.x0, rectEdgePixel(a.x));
    int i1 = std::min(rectEdgePixel(b.x), clip.x1);
    int j0 = std::max(clip.y0, rectEdgePixel(a.y));
    int j1 = std::min(rectEdgePixel(b.y), clip.y1);
    // Past this return b.x > a.x and b.y > a.y, which the divisions for du and dv rely on.
    if (i0 >= i1 || j0 >= j1) return;
    if (p.uniformUv) {
        uint32_t c = modulateColor(a.color, p.constantTexel);
        uint32_t alpha = c >> 24;
        if (alpha == 0) return;
        for (int j = j0; j < j1; ++j) {
            uint32_t* row = pixels + size_t(j) * size_t(stride);
            if (alpha == 255) {
                std::fill(row + i0, row + i1, toTarget(c));
            } else {
                for (int i = i0; i < i1; ++i) row[i] = blendOver(row[i], c);
            }
        }
        return;
    }
    float du = (b.u - a.u) / (b.x - a.x);
    float dv = (b.v - a.v) / (b.y - a.y);
    for (int j = j0; j < j1; ++j) {
        uint32_t* row = pixels + size_t(j) * size_t(stride);
        float v = dv * (float(j) + 0.5f - a.y) + a.v;
        for (int i = i0; i < i1; ++i) {
            float u = du * (float(i) + 0.5f - a.x) + a.u;
            row[i] = blendOver(row[i], modulateColor(sample(p, u, v), a.color));
        }
    }
}

void fillTriangle(uint32_t* pixels, int stride, const UiRasterPrimitive& prim, const UiRasterClip& clip) {
    UiRasterVertex v[3] = {prim.vertices[0], prim.vertices[1], prim.vertices[2]};
    int64_t X[3], Y[3];
    for (int k = 0; k < 3; ++k) {
        // Vertices snap to 1/256 pixel so that the coverage test is exact integer arithmetic.
        X[k] = std::llround(double(v[k].x) * 256.0);
        Y[k] = std::llround(double(v[k].y) * 256.0);
    }
    int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
    if (area == 0) return;
    // With a positive doubled area, all three edge values are positive inside. The vertices are
    // swapped along with X and Y so that colours and texture coordinates stay with their corners.
    if (area < 0) {
        std::swap(v[1], v[2]);
        std::swap(X[1], X[2]);
        std::swap(Y[1], Y[2]);
        area = -area;
    }
    int64_t minX = std::min({X[0], X[1], X[2]}), maxX = std::max({X[0], X[1], X[2]});
    int64_t minY = std::min({Y[0], Y[1], Y[2]}), maxY = std::max({Y[0], Y[1], Y[2]});
    // Pixel centres sit at 256 * i + 128: minX = 300 gives first column 1 (centre 384), maxX = 700
    // gives end column 3 (last centre 640).
    int firstCol = int(std::max<int64_t>(clip.x0, ceilDiv(minX - 128, 256)));
    int endCol = int(std::min<int64_t>(clip.x1, floorDiv(maxX - 128, 256) + 1));
    int firstRow = int(std::max<int64_t>(clip.y0, ceilDiv(minY - 128, 256)));
    int endRow = int(std::min<int64_t>(clip.y1, floorDiv(maxY - 128, 256) + 1));
    if (firstCol >= endCol || firstRow >= endRow) return;

    // Edges a->b: 1->2, 2->0, 0->1; their values are the weights of vertices 0, 1, 2.
    const int ea[3] = {1, 2, 0}, eb[3] = {2, 0, 1};
    bool inclusive[3];
    int64_t step[3];
    for (int e = 0; e < 3; ++e) {
        int64_t dx = X[eb[e]] - X[ea[e]], dy = Y[eb[e]] - Y[ea[e]];
        // A centre exactly on an edge counts only for left and top edges. Two triangles on either
        // side of a shared edge run along it in opposite directions, so just one of them paints it
        // and translucent fills show no doubled seam.
        inclusive[e] = dy < 0 || (dy == 0 && dx > 0);
        step[e] = (Y[ea[e]] - Y[eb[e]]) * 256;
    }
    auto edgeAt = [&](int e, int64_t px, int64_t py) {
        return (X[eb[e]] - X[ea[e]]) * (py - Y[ea[e]]) - (px - X[ea[e]]) * (Y[eb[e]] - Y[ea[e]]);
    };

    const bool flat = v[0].color == v[1].color && v[1].color == v[2].color;
    const bool uniform = prim.uniformUv;
    uint32_t flatColor = v[0].color;
    if (flat && uniform) flatColor = modulateColor(v[0].color, prim.constantTexel);

    // Attributes: four colour bytes, then u and v.
    const int attrCount = uniform ? 4 : 6;
    float attr[6][3];
    for (int k = 0; k < 3; ++k) {
        for (int c = 0; c < 4; ++c) attr[c][k] = float(v[k].color >> (8 * c) & 0xff);
        attr[4][k] = v[k].u;
        attr[5][k] = v[k].v;
    }
    // The three edge values add up to the area at any point, so value / area is a vertex's weight.
    // An attribute is then linear along a row: base at column 0 plus dAdx per column.
    const float invA = 1.0f / float(area);
    const float D12 = float(step[0]), D20 = float(step[1]), D01 = float(step[2]);
    float dAdx[6];
    for (int a = 0; a < attrCount; ++a)
        dAdx[a] = (D12 * attr[a][0]) * invA + (D20 * attr[a][1]) * invA + (D01 * attr[a][2]) * invA;

    for (int j = firstRow; j < endRow; ++j) {
        int64_t py = 256 * int64_t(j) + 128;
        int64_t e0[3];
        for (int e = 0; e < 3; ++e) e0[e] = edgeAt(e, 128, py);
        double lo = firstCol, hi = endCol;
        // Solves each edge for the columns where it can be positive, with slack for rounding: e0 =
        // -1000 and step 256 cross zero at 3.9, so the scan starts at column 2. The integer test
        // below still decides each pixel.
        for (int e = 0; e < 3; ++e) {
            if (step[e] > 0)
                lo = std::max(lo, -double(e0[e]) / double(step[e]) - 1.0);
            else if (step[e] < 0)
                hi = std::min(hi, 2.0 - double(e0[e]) / double(step[e]));
            else if (e0[e] < 0)
                hi = lo;
        }
        if (hi <= lo) continue;
        int c0 = std::max(firstCol, int(std::floor(lo)));
        int c1 = std::min(int(std::ceil(hi)), endCol);
        float base[6] = {};
        if (!(flat && uniform)) {
            for (int a = 0; a < attrCount; ++a)
                base[a] = (attr[a][0] * float(e0[0])) * invA + (attr[a][1] * float(e0[1])) * invA +
                          (attr[a][2] * float(e0[2])) * invA;
        }
        uint32_t* row = pixels + size_t(j) * size_t(stride);
        for (int i = c0; i < c1; ++i) {
            bool covered = true;
            for (int e = 0; e < 3 && covered; ++e) {
                int64_t value = e0[e] + step[e] * i;
                covered = value > 0 || (value == 0 && inclusive[e]);
            }
            if (!covered) continue;
            uint32_t color = flatColor;
            if (!flat) {
                color = 0;
                for (int c = 0; c < 4; ++c) {
                    // Float rounding can push a value slightly out of range, so it is clamped
                    // before packing; the added 0.5 makes the truncation round to nearest.
                    float value = std::clamp(dAdx[c] * float(i) + base[c] + 0.5f, 0.0f, 255.0f);
                    color |= uint32_t(int(value)) << (8 * c);
                }
            }
            uint32_t out;
            if (uniform) {
                out = flat ? flatColor : modulateColor(prim.constantTexel, color);
            } else {
                float u = dAdx[4] * float(i) + base[4];
                float w = dAdx[5] * float(i) + base[5];
                out = modulateColor(sample(prim, u, w), color);
            }
            row[i] = blendOver(row[i], out);
        }
    }
}

}  // namespace zemb
