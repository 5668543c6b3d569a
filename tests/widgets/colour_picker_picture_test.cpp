// The colour pop-out drawn by the software rasterizer: the program's pop-out chrome (header band,
// title, close button) around the editor and its three buttons. To regenerate the picture after an
// intended change of the look, run
//   ZEMB_UPDATE_GOLDEN=1 ./build/test/tests/widgets/test_widgets --gtest_filter='ColourPickerPicture*'
// and look at tests/widgets/data/colour_picker_popup.png before committing it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "demo_frame.hpp"
#include "golden_picture.hpp"
#include "page_window_frame.hpp"
#include "ui/theme.hpp"
#include "widgets/colour_editor.hpp"
#include "widgets/widget_style.hpp"

namespace zemb {
namespace {

TEST(ColourPickerPicture, ThePopOutWearsTheProgramsChrome) {
    constexpr int kWidth = 380, kHeight = 420;
    testing::DemoUi ui(kWidth, kHeight);
    ImGui::SetCurrentContext(ui.context);
    setInterfaceScale(1.0f);
    ImGui::GetIO().MousePos = ImVec2(-1, -1);
    const Theme theme;
    std::uint32_t colour = 0xff3c78c8u;
    bool open = true;
    widgets::ColorPickerPopupOptions options;
    options.width = 340.0f;  // as the Equalizer's measurement colour asks
    UiRasterizer rasterizer(0);
    std::vector<uint8_t> rgba;
    for (int frame = 0; frame < 3; ++frame) {  // the second frame takes the measured height
        test::drawPageWindow({"##host", ImVec2(float(kWidth), float(kHeight)), true}, [&] {
            widgets::colorPickerPopup(theme, "##picker", "MEASUREMENT COLOR", colour, open, options);
            ImGui::SetWindowPos("##picker", ImVec2(10, 10), ImGuiCond_Always);
        });
        rgba = test::rasterizedFrame(ui, rasterizer, kWidth, kHeight);
    }
    EXPECT_TRUE(open);
    test::expectMatchesGoldenPicture(rgba, kWidth, kHeight,
                                     std::filesystem::path(ZEMB_TEST_DATA_DIR) / "colour_picker_popup.png");
}

}  // namespace
}  // namespace zemb
