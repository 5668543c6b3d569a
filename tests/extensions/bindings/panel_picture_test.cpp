// The sample extension's panel as the program draws it: the structured widgets, the canvas and the
// immediate-UI strip, rendered by the software rasterizer and compared with the stored picture.
// After an intended change of the look, regenerate it with
//   ZEMB_UPDATE_GOLDEN=1 ./build/test/tests/extensions/test_extension_bindings --gtest_filter='PanelPicture*'
// and look at tests/extensions/data/sample_panel.png before committing it.
#include "demo_frame.hpp"
#include "extension_bindings/extension_ui_drawing.hpp"
#include "extension_bindings/immediate_ui_commands.hpp"
#include "extension_test_support.hpp"
#include "golden_picture.hpp"
#include "raster_rgba.hpp"

#include <gtest/gtest.h>

namespace zemb::test {
namespace {

namespace ext = extensions::v1;
constexpr int kWidth = 640, kHeight = 400;

class PanelPicture : public ext::test::ExtensionHostFixture {};

TEST_F(PanelPicture, MatchesGoldenPicture) {
    static testing::DemoUi ui{kWidth, kHeight};
    ImGui::SetCurrentContext(ui.context);
    Theme theme;
    std::vector<std::uint64_t> panels;
    ext::ExtensionHostV1Config c = config();
    ExtensionUiDrawingContext drawing;
    drawing.theme = [&]() -> const Theme& { return theme; };
    c.uiCallbacks = makeExtensionUiDrawing(drawing);
    c.uiCallbacks.registerPanel = [&](std::uint64_t key, ext::Sv, ext::Sv) { panels.push_back(key); };
    c.immediateUiCommand = [&](ZEMBImmediateUiCommandV1& command) { return runImmediateUiCommand(theme, command); };
    ext::ExtensionHostV1 host(std::move(c));
    ASSERT_EQ(host.loadModule(ext::test::modulePath("ext_sample_module")).status, ext::ExtensionLoadStatus::Loaded);
    ASSERT_EQ(panels.size(), 1u);
    sampleState().level = 3.0f;

    UiRasterizer rasterizer{0};
    std::vector<uint8_t> rgba;
    ImGui::GetIO().MousePos = ImVec2(-1, -1);
    for (int frame = 0; frame < 3; ++frame) {  // child windows settle their sizes
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(float(kWidth), float(kHeight)));
        ImGui::Begin("extension", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        host.ui().drawPanel(panels[0], {float(kWidth), float(kHeight), 1, true, static_cast<std::uint64_t>(frame + 1)});
        closeImmediateUiScopes();
        ImGui::End();
        ImGui::Render();
        rasterizer.render(*ImGui::GetDrawData(), 1, 1, kWidth, kHeight, ui.atlas);
        rgba = rasterizerRgba(rasterizer, kWidth, kHeight);
    }
    EXPECT_EQ(sampleState().lastDrawResult, ZEMB_RESULT_OK);
    expectMatchesGoldenPicture(rgba, kWidth, kHeight, std::filesystem::path(ZEMB_TEST_DATA_DIR) / "sample_panel.png");
}

}  // namespace
}  // namespace zemb::test
