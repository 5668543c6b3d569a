#pragma once
// The Equalizer tab drawn into frames of a UI context without a window: the test moves the mouse
// and keys between frames, and can rasterise the last frame on the CPU.
#include <cstdint>
#include <vector>

#include <imgui.h>

#include "equalizer_test_support.hpp"
#include "native_ui/drag_drop/drag_items.hpp"
#include "ui/ui_rasterizer.hpp"
#include "ui/ui_renderer.hpp"
#include "tabs/equalizer/rows/row_operations.hpp"

namespace zemb::test {

// The default font's atlas as the software backend's font texture.
class FontAtlasSource : public UiRasterTextureSource {
public:
    void capture() {
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        ImGui::GetIO().Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(kSoftwareFontTexture)));
        bytes.assign(pixels, pixels + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
        texture = UiRasterTexture{bytes.data(), static_cast<uint32_t>(w), static_cast<uint32_t>(h), 1, true};
    }
    const UiRasterTexture* findTexture(uint64_t id) const override {
        return id == kSoftwareFontTexture ? &texture : nullptr;
    }

private:
    std::vector<uint8_t> bytes;
    UiRasterTexture texture;
};

class EqualizerFrames : public EqualizerTabTest {
protected:
    static constexpr float kWidth = 1400.0f, kHeight = 800.0f;

    void SetUp() override {
        EqualizerTabTest::SetUp();
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(kWidth, kHeight);
        io.DeltaTime = 1.0f / 60.0f;
        io.Fonts->AddFontDefault();
        atlas_.capture();
        for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;  // named keys by their own index
        tab = makeTab();
    }
    void TearDown() override {
        DragDrop::clearDrag();
        tab.reset();
        ImGui::DestroyContext(context_);
    }

    // One frame of the tab filling the display.
    void frame() {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("##page", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        ImGui::PopStyleVar();
        tab->render(kWidth, kHeight);
        ImGui::End();
        ImGui::Render();
        time_ += 1.0 / 60.0;
        for (bool& down : ImGui::GetIO().KeysDown) down = false;
    }
    void frames(int count) {
        for (int i = 0; i < count; ++i) frame();
    }
    void moveTo(ImVec2 point) {
        ImGui::GetIO().MousePos = point;
        frame();
    }
    // Press and release of a mouse button where the mouse is, one frame each.
    void click(int button) {
        ImGui::GetIO().MouseDown[button] = true;
        frame();
        ImGui::GetIO().MouseDown[button] = false;
        frame();
    }
    void press(int key) {
        ImGui::GetIO().KeysDown[key] = true;
        frame();
    }
    void setCtrl(bool held) { ImGui::GetIO().KeyCtrl = held; }
    // The rasterised last frame, 0x00RRGGBB per pixel.
    std::vector<uint32_t> picture() {
        rasterizer_.render(*ImGui::GetDrawData(), 1, 1, static_cast<int>(kWidth), static_cast<int>(kHeight), atlas_);
        return {rasterizer_.pixels(), rasterizer_.pixels() + static_cast<std::size_t>(kWidth * kHeight)};
    }

    void addRows(std::initializer_list<const char*> names) {
        for (const char* name : names)
            equalizer::addMeasurement(
                *tab, testMeasurement(std::string("id:") + name, name, {20.0f, 20000.0f}, {0.0f, 0.0f}), false);
    }
    // The screen rectangle of a row this frame drew, from the bookmark entries and the row height.
    std::unique_ptr<EqualizerTab> tab;

private:
    ImGuiContext* context_ = nullptr;
    FontAtlasSource atlas_;
    UiRasterizer rasterizer_{0};
};

}  // namespace zemb::test
