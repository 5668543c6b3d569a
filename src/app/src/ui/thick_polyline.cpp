#include "ui/thick_polyline.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zemb {

int thickPathVertexAlpha(uint8_t alpha, float s, float fade) {
    s = std::clamp(s, 0.0f, 1.0f);
    fade = std::clamp(fade, 0.0f, 1.0f);
    float w = std::sin(std::numbers::pi_v<float> * s);
    float k = std::clamp(1.0f - (1.0f - w) * fade, 0.0f, 1.0f);
    return int(std::round(float(alpha) * k));
}

void tessellateThickPolyline(std::span<const float> xs, std::span<const float> ys, float thickness, uint8_t alpha,
                             float fade, ThickPathMesh& mesh) {
    mesh.vertices.clear();
    mesh.indices.clear();
    const size_t n = std::min(xs.size(), ys.size());
    if (n < 2 || !(thickness > 0) || alpha == 0) return;
    mesh.keptX.clear();
    mesh.keptY.clear();
    for (size_t i = 0; i < n; ++i) {
        if (!mesh.keptX.empty()) {
            float dx = xs[i] - mesh.keptX.back(), dy = ys[i] - mesh.keptY.back();
            if (dx * dx + dy * dy <= 1e-4f) continue;
        }
        mesh.keptX.push_back(xs[i]);
        mesh.keptY.push_back(ys[i]);
    }
    const size_t m = mesh.keptX.size();
    if (m < 2) return;
    mesh.dirX.assign(m - 1, 0);
    mesh.dirY.assign(m - 1, 0);
    mesh.normalX.assign(m - 1, 0);
    mesh.normalY.assign(m - 1, 0);
    mesh.cumLength.assign(m, 0);
    for (size_t j = 0; j + 1 < m; ++j) {
        float dx = mesh.keptX[j + 1] - mesh.keptX[j], dy = mesh.keptY[j + 1] - mesh.keptY[j];
        float len = std::max(std::sqrt(dx * dx + dy * dy), 0.001f);
        mesh.dirX[j] = dx / len;
        mesh.dirY[j] = dy / len;
        mesh.normalX[j] = -mesh.dirY[j];
        mesh.normalY[j] = mesh.dirX[j];
        mesh.cumLength[j + 1] = mesh.cumLength[j] + len;
    }
    const float total = std::max(mesh.cumLength[m - 1], 0.001f);
    const float half = thickness / 2.0f, outer = half + 1.0f;
    mesh.vertices.reserve(4 * m);
    mesh.indices.reserve(18 * (m - 1));
    for (size_t i = 0; i < m; ++i) {
        float nx, ny, s = 1.0f;
        if (i == 0 || i == m - 1) {
            size_t j = i == 0 ? 0 : m - 2;
            nx = mesh.normalX[j];
            ny = mesh.normalY[j];
        } else {
            nx = mesh.normalX[i - 1] + mesh.normalX[i];
            ny = mesh.normalY[i - 1] + mesh.normalY[i];
            float len = std::sqrt(nx * nx + ny * ny);
            if (len > 1e-6f) {
                nx /= len;
                ny /= len;
            } else {
                nx = ny = 0;
            }
            if (std::sqrt(nx * nx + ny * ny) <= 0.001f) {  // the curve folds back on itself
                nx = mesh.normalX[i];
                ny = mesh.normalY[i];
            }
            float c = nx * mesh.normalX[i] + ny * mesh.normalY[i];
            s = std::fabs(c) > 0.05f ? std::clamp(1.0f / c, -4.0f, 4.0f) : 1.0f;
        }
        auto a = uint8_t(thickPathVertexAlpha(alpha, mesh.cumLength[i] / total, fade));
        const float px = mesh.keptX[i], py = mesh.keptY[i];
        mesh.vertices.push_back({px + nx * s * outer, py + ny * s * outer, 0});
        mesh.vertices.push_back({px + nx * s * half, py + ny * s * half, a});
        mesh.vertices.push_back({px - nx * s * half, py - ny * s * half, a});
        mesh.vertices.push_back({px - nx * s * outer, py - ny * s * outer, 0});
    }
    for (size_t j = 0; j + 1 < m; ++j) {
        const int b = int(4 * j);
        for (int t : {b, b + 4, b + 5, b, b + 5, b + 1, b + 1, b + 5, b + 6, b + 1, b + 6, b + 2, b + 2, b + 6, b + 7,
                      b + 2, b + 7, b + 3})
            mesh.indices.push_back(t);
    }
}

}  // namespace zemb
