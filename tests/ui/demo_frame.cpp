/*
 * Sets up an ImGui context with no window and draws one fixed demo frame into it for a rasteriser
 * to consume. The constructor prepares the context and calls rebuildFonts, which builds the role
 * fonts through a short-lived renderer and then copies the atlas pixels into a texture source.
 * buildFrame fills the background draw list and returns ImGui's draw data, whose font commands
 * carry the id that the texture source answers to. Building a frame and rebuilding fonts both
 * select their own context first, so several of these objects can take turns on one thread.
 */
#include "demo_frame.hpp"

#include <cmath>
#include <filesystem>
#include <string>

#include "ui/fonts.hpp"
#include "ui/scene2d.hpp"
#include "ui/theme_settings.hpp"
#include "ui/ui_renderer.hpp"

namespace zemb::testing {

namespace {

// The empty list of installed faces passed below keeps the result independent of the fonts on the
// machine.
Theme demoTheme() {
    Theme theme;
    const std::filesystem::path folder = builtInFontsFolder();
    for (int role = 0; role < kFontRoleCount; ++role) {
        FontSpec& fontSpec = theme.fontFor(role);
        fontSpec.family = role == int(FontRole::listMeta) ? "Noto Sans Mono" : "Noto Sans";
        fontSpec.file = role == int(FontRole::listMeta) ? "NotoSansMono-Regular.ttf"
                        : fontSpec.bold                 ? "NotoSans-Bold.ttf"
                                                        : "NotoSans-Regular.ttf";
        // With no path set, resolution has to go by the file name in the shipped folder.
        fontSpec.path.clear();
        resolveFontPath(fontSpec, folder, {});
    }
    return theme;
}

}  // namespace

// GetTexDataAsRGBA32 builds the atlas if that has not been done yet. The texture id is set even
// when the upload is to be refused; only the return value differs.
bool AtlasOnlyBackend::rebuildFontTexture() {
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    // ImGui copies this id into its draw commands, which is how findTexture later recognises the
    // atlas.
    ImGui::GetIO().Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(kSoftwareFontTexture)));
    return uploadSucceeds_ && pixels != nullptr;
}

const UiRasterTexture* AtlasTextureSource::findTexture(uint64_t id) const {
    return id == kSoftwareFontTexture ? &texture : nullptr;
}

// Must run again after each atlas rebuild, because it keeps a copy and not ImGui's own pixels.
void AtlasTextureSource::capture() {
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    bytes.assign(pixels, pixels + size_t(w) * size_t(h) * 4);
    // The pointer is taken after the assign, which may have moved the buffer; the revision grows
    // by one per capture.
    texture = UiRasterTexture{bytes.data(), uint32_t(w), uint32_t(h), texture.revision + 1, true};
}

DemoUi::DemoUi(int w, int h, float scale) : width(w), height(h) {
    context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    // Without a file name ImGui neither reads nor writes saved window settings, so runs cannot
    // influence each other.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(float(w), float(h));
    io.DeltaTime = 1.0f / 60.0f;
    rebuildFonts(scale);
}

// The body runs before the members are destroyed, so the atlas goes while `fonts` still holds the
// font files it reads.
DemoUi::~DemoUi() { ImGui::DestroyContext(context); }

bool DemoUi::rebuildFonts(float scale) {
    ImGui::SetCurrentContext(context);
    // The renderer can end with this call: the backend holds no pixels, they stay in the context's
    // atlas until captured.
    UiRenderer renderer([](UiRendererKind) { return std::make_unique<AtlasOnlyBackend>(); });
    std::string error;
    renderer.selectBackend(UiRendererWindow{}, UiRendererKind::Software, error);
    fonts.appliedScale = scale;
    fonts.fontsFolder = builtInFontsFolder();  // as the program's, for the symbol faces
    Theme base = demoTheme(), scaled;
    bool ok = fonts.rebuildFonts(base, scaled, renderer);
    atlas.capture();
    return ok;
}

// Positions are fractions of the frame size, and later shapes cover earlier ones since all go to
// one draw list.
ImDrawData* DemoUi::buildFrame(float widgetOffset) {
    ImGui::SetCurrentContext(context);
    ImGui::NewFrame();
    Scene2D scene(ImGui::GetBackgroundDrawList(), 0.0f, 0.0f);
    const float W = float(width), H = float(height);
    scene.fillRect(0, 0, W, H, 0xff161616);
    scene.fillRectVerticalGradient(W * 0.55f, 8, W * 0.42f, H * 0.45f, 0xff2a2a2a, 0xff101010);
    // Eleven lines each way make ten cells: 0.042 is a tenth of 0.42, so the last vertical line
    // falls on the right edge at 0.97 W.
    for (int i = 0; i <= 10; ++i) {
        scene.line(W * 0.55f + float(i) * W * 0.042f, 8, W * 0.55f + float(i) * W * 0.042f, 8 + H * 0.45f, 0xff262626,
                   1);
        scene.line(W * 0.55f, 8 + float(i) * H * 0.045f, W * 0.97f, 8 + float(i) * H * 0.045f, 0xff1c1c1c, 1);
    }
    scene.strokeRect(W * 0.55f, 8, W * 0.42f, H * 0.45f, 0xc8464646, 1);

    std::vector<float> xs, ys, ys2, ys3;
    std::vector<uint32_t> colors;
    for (int i = 0; i <= 120; ++i) {
        float t = float(i) / 120.0f;
        xs.push_back(W * 0.55f + t * W * 0.42f);
        ys.push_back(8 + H * 0.225f + std::sin(t * 9.0f) * H * 0.12f);
        ys2.push_back(8 + H * 0.30f + std::cos(t * 5.0f) * H * 0.08f);
        ys3.push_back(8 + H * 0.12f + std::sin(t * 3.0f + 1.0f) * H * 0.05f);
        // ImGui's default packing has red in the lowest byte, so the colour runs from 0xffff8000
        // (blue) at t = 0 to 0xff0080ff (orange) at t = 1.
        colors.push_back(0xff000000u | uint32_t(255 * t) | uint32_t(255 * (1 - t)) << 16 | 0x8000u);
    }
    scene.pushClip(W * 0.55f, 8, W * 0.42f, H * 0.45f);
    scene.polyline(xs, ys, 0xffe6e6e6, 2.0f);
    scene.thickPolyline(xs, ys2, 0x99ffa05a, 4.0f, 1.0f);
    scene.dashedPolyline(xs, ys3, 0xff2d2de6, 1.5f, 8.0f, 5.0f);
    scene.coloredPolyline(xs, ys3, colors, 1.0f);
    scene.popClip();
    scene.dot(W * 0.70f, 8 + H * 0.2f, 6, 0x993c3cdc, 0xdb3c3cdc, 2, 0xa00a0a0a);
    scene.fillCircle(W * 0.80f, 8 + H * 0.35f, 9, 0xff64c83c);
    scene.strokeCircle(W * 0.88f, 8 + H * 0.35f, 11, 0xff3cc8dc, 2);

    ImDrawList* dl = ImGui::GetBackgroundDrawList();
    dl->AddBezierCubic(ImVec2(W * 0.56f, H * 0.9f), ImVec2(W * 0.65f, H * 0.5f), ImVec2(W * 0.8f, H * 1.1f),
                       ImVec2(W * 0.96f, H * 0.6f), 0xffd2c83c, 3.0f);
    dl->AddTriangleFilled(ImVec2(W * 0.58f, H * 0.58f), ImVec2(W * 0.68f, H * 0.62f), ImVec2(W * 0.6f, H * 0.75f),
                          0xc0b43c5a);
    dl->AddRectFilled(ImVec2(W * 0.72f, H * 0.55f), ImVec2(W * 0.82f, H * 0.7f), 0x803c50b4, 6.0f);
    scene.fillQuad(ImVec2(W * 0.84f, H * 0.55f), ImVec2(W * 0.95f, H * 0.57f), ImVec2(W * 0.93f, H * 0.7f),
                   ImVec2(W * 0.85f, H * 0.68f), 0xff3ca0b4);

    float y = 6;
    for (int role = 0; role < kFontRoleCount; ++role) {
        ImFont* font = roleFont(role);
        std::string line = std::string(fontRoleName(role)) + ": 20 Hz - 20 kHz +3.5 dB";
        scene.text(8, y, line, role % 3 == 0 ? 0xffdcdcdc : 0xff8c8c8c, font);
        y += (font ? font->FontSize : 13.0f) + 1.0f;
    }

    // The widget that moves.
    const float wx = W * 0.56f + widgetOffset, wy = H * 0.80f;
    // Nothing but this box and its label depends on `widgetOffset`, so two frames of one size and
    // font scale differ just here.
    scene.fillRect(wx, wy, 84, 26, 0xff282828, 3.0f);
    scene.strokeRect(wx, wy, 84, 26, 0xff1e64ff, 1.0f);
    scene.text(wx + 8, wy + 4, "Apply", 0xffdcdcdc, roleFont(FontRole::button));
    // Render closes the frame; the returned data belongs to the context and holds until its next
    // NewFrame.
    ImGui::Render();
    return ImGui::GetDrawData();
}

}  // namespace zemb::testing
