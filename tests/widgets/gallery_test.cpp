// The widget gallery drawn by the software rasterizer must match the stored pictures pixel for
// pixel. To regenerate them after an intended change of the look, run
//   ZEMB_UPDATE_GOLDEN=1 ./build/test/tests/widgets/test_widgets --gtest_filter='WidgetGallery*'
// which writes new pictures into tests/widgets/data/ and fails the run, so that a regenerated
// picture is always looked at before it is committed.
#include <gtest/gtest.h>

#include <stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "gallery.hpp"
#include "ui/ui_image.hpp"

namespace zemb {
namespace {

void expectMatchesGolden(testing::WidgetGallery& gallery, const char* name) {
    const std::vector<uint8_t> rgba = gallery.renderRgba();
    const std::filesystem::path golden = std::filesystem::path(ZEMB_TEST_DATA_DIR) / name;
    if (std::getenv("ZEMB_UPDATE_GOLDEN")) {
        UiImage image{gallery.ui.width, gallery.ui.height, rgba};
        std::vector<uint8_t> png;
        std::string error;
        ASSERT_TRUE(image.encodePng(png, error)) << error;
        FILE* f = std::fopen(golden.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(png.data(), 1, png.size(), f);
        std::fclose(f);
        FAIL() << "wrote " << golden << "; look at it, then run again without ZEMB_UPDATE_GOLDEN";
    }
    int w = 0, h = 0, n = 0;
    unsigned char* expected = stbi_load(golden.c_str(), &w, &h, &n, 4);
    ASSERT_NE(expected, nullptr) << "missing " << golden;
    ASSERT_EQ(w, gallery.ui.width);
    ASSERT_EQ(h, gallery.ui.height);
    size_t differing = 0;
    for (size_t i = 0; i < rgba.size(); ++i) differing += rgba[i] != expected[i];
    stbi_image_free(expected);
    EXPECT_EQ(differing, 0u) << "the gallery differs from " << golden;
}

TEST(WidgetGallery, DefaultThemeMatchesGoldenPicture) {
    testing::WidgetGallery gallery(1700, 900, 1.0f, Theme{});
    expectMatchesGolden(gallery, "gallery_default.png");
}

TEST(WidgetGallery, LightThemeAtScaleOneAndAHalfMatchesGoldenPicture) {
    testing::WidgetGallery gallery(2550, 1350, 1.5f, testing::lightGalleryTheme());
    expectMatchesGolden(gallery, "gallery_light_150.png");
    setInterfaceScale(1.0f);
}

TEST(WidgetGallery, SteadyFrameIsDeterministic) {
    testing::WidgetGallery gallery(1700, 900, 1.0f, Theme{});
    EXPECT_EQ(gallery.renderRgba(), gallery.renderRgba());
}

}  // namespace
}  // namespace zemb
