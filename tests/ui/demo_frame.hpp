// A small UI context with the fourteen role fonts (the build's Noto fonts) and a demo frame: text
// in every role, grid lines, curves, dashes, markers and filled shapes, plus one "widget" that a
// variant moves. Shared by the rendering tests and benchmarks.
#pragma once

#include <cstdint>
#include <vector>

#include <imgui.h>

#include "ui/fonts.hpp"
#include "ui/ui_rasterizer.hpp"
#include "ui/ui_renderer.hpp"

namespace zemb::testing {

// The CPU font atlas as texture -2, the way the software backend stores it.
class AtlasTextureSource : public UiRasterTextureSource {
public:
    const UiRasterTexture* findTexture(uint64_t id) const override;
    void capture();  // takes the current context's atlas
    std::vector<uint8_t> bytes;
    UiRasterTexture texture;
};

// A backend that only rasterises the atlas for the CPU (as the software backend does), or, when
// told so, refuses the font upload.
class AtlasOnlyBackend final : public IUiRendererBackend {
public:
    explicit AtlasOnlyBackend(bool uploadSucceeds = true) : uploadSucceeds_(uploadSucceeds) {}
    bool initialize(const UiRendererWindow&, std::string&) override { return true; }
    void newFrame(float) override {}
    void render() override {}
    void resize(uint32_t, uint32_t) override {}
    bool rebuildFontTexture() override;
    uint64_t uploadTexture(uint64_t, uint32_t, uint32_t, const uint8_t*, uint64_t) override { return kNoTexture; }
    void releaseTexture(uint64_t) override {}
    void shutdown() override {}

private:
    bool uploadSucceeds_;
};

class DemoUi {
public:
    DemoUi(int width, int height, float scale = 1.0f);
    ~DemoUi();
    DemoUi(const DemoUi&) = delete;
    DemoUi& operator=(const DemoUi&) = delete;

    // Builds one frame; `widgetOffset` moves the small widget (0 = its home position).
    ImDrawData* buildFrame(float widgetOffset = 0.0f);
    // Rebuilds the atlas at another interface scale (the fonts' rasterisation).
    bool rebuildFonts(float scale);

    int width, height;
    ImGuiContext* context = nullptr;
    AtlasTextureSource atlas;
    // Holds the font files the atlas reads while the context lives (a renderer may build it again).
    UiFonts fonts;
};

}  // namespace zemb::testing
