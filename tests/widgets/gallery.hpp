// The widget gallery: one frame that draws every widget family in a theme at an interface scale,
// on the demo UI context with the build's role fonts. Shared by the picture tests and bench_ui.
#pragma once

#include <memory>

#include <imgui.h>

#include "demo_frame.hpp"
#include "ui/theme.hpp"

namespace zemb::testing {

// The light variant of the default theme the gallery's second picture is drawn in.
Theme lightGalleryTheme();

class WidgetGallery {
public:
    WidgetGallery(int width, int height, float scale, const Theme& theme);
    // Builds the gallery frame (the first call settles the layout with one frame of its own).
    ImDrawData* buildFrame();
    // The frame rasterised by the software rasterizer as RGBA bytes.
    std::vector<uint8_t> renderRgba();

    DemoUi ui;
    Theme theme;  // scaled
    float scale;

private:
    void draw();
    bool settled_ = false;
};

}  // namespace zemb::testing
