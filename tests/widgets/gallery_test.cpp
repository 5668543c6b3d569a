// The widget gallery drawn by the software rasterizer must match the stored pictures (as
// golden_picture.hpp compares them). To regenerate them after an intended change of the look, run
//   ZEMB_UPDATE_GOLDEN=1 ./build/test/tests/widgets/test_widgets --gtest_filter='WidgetGallery*'
// which writes new pictures into tests/widgets/data/ and fails the run, so that a regenerated
// picture is always looked at before it is committed.
#include <gtest/gtest.h>

#include <filesystem>

#include "gallery.hpp"
#include "golden_picture.hpp"

namespace zemb {
namespace {

void expectMatchesGolden(testing::WidgetGallery& gallery, const char* name) {
    test::expectMatchesGoldenPicture(gallery.renderRgba(), gallery.ui.width, gallery.ui.height,
                                     std::filesystem::path(ZEMB_TEST_DATA_DIR) / name);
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
