// The software rasterizer's picture as RGBA bytes, for comparing and storing pictures.
#pragma once

#include <cstdint>
#include <vector>

#include "ui/ui_rasterizer.hpp"

namespace zemb::test {

// The rasterizer's last frame (0x00RRGGBB pixels) as opaque RGBA bytes.
inline std::vector<uint8_t> rasterizerRgba(const UiRasterizer& rasterizer, int width, int height) {
    std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4);
    for (size_t i = 0; i < size_t(width) * size_t(height); ++i) {
        const uint32_t p = rasterizer.pixels()[i];
        rgba[i * 4 + 0] = uint8_t(p >> 16);
        rgba[i * 4 + 1] = uint8_t(p >> 8);
        rgba[i * 4 + 2] = uint8_t(p);
        rgba[i * 4 + 3] = 255;
    }
    return rgba;
}

}  // namespace zemb::test
