// Pictures drawn with the UI's drawing calls but never shown on screen (graph screenshots): a
// temporary UI context with fonts re-rasterised at the picture's scale, drawn on the CPU into a
// memory surface, and PNG encoding of any RGBA picture. UI thread only; independent of the active
// renderer.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

struct ImFont;

namespace zemb {

// An RGBA8 picture, rows top to bottom, exactly width * 4 bytes per row.
struct UiImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;

    // PNG file bytes of the picture; false with a sentence in `error`.
    bool encodePng(std::vector<uint8_t>& out, std::string& error) const;
};

// The image fonts paired with the application fonts they copy; valid during the drawing callback.
struct UiImageFonts {
    std::vector<std::pair<const ImFont*, ImFont*>> fonts;
    // The image font of an application font, or the image context's default font.
    ImFont* find(const ImFont* applicationFont) const;
};

using UiImageDrawCallback = std::function<void(const UiImageFonts&)>;

// Draws a width x height picture (at most 16384 a side and 256 MiB) with the application's fonts
// (all of them when `fonts` is empty) scaled by fontScale; on failure `image` is unchanged.
bool renderUiImage(int32_t width, int32_t height, float fontScale, const UiImageDrawCallback& draw, UiImage& image,
                   std::string& error, std::span<const ImFont* const> fonts = {});

}  // namespace zemb
