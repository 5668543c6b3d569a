// Graph screenshots through the offscreen path: two measurements, a target with its range, a
// ten-band EQ on the first measurement, highlights and the legend, composed for the image and saved
// as a PNG of the requested size. Regenerate the stored picture after an intended change with
//   ZEMB_UPDATE_GOLDEN=1 ./build/test/tests/widgets/test_graph_screenshot
#include "widgets/graph_screenshot_image.hpp"

#include <gtest/gtest.h>

#include <stb_image.h>

#include <imgui.h>

#include "demo_frame.hpp"
#include "fixture_curves.hpp"
#include "golden_picture.hpp"
#include "temporary_folder.hpp"
#include "ui/font_roles.hpp"
#include "ui/fonts.hpp"
#include "widgets/widget_style.hpp"

namespace zemb::widgets {
namespace {

GraphCaptureCurve captureCurve(const std::string& id, const std::string& name, const test::FixtureCurve& c,
                               std::uint32_t color, bool target) {
    GraphCaptureCurve curve;
    curve.id = id;
    curve.name = name;
    curve.frequencies = c.hz;
    curve.levels = c.db;
    curve.color = color;
    curve.visible = true;
    curve.target = target;
    if (target)
        for (float v : c.db) {
            curve.lowerBound.push_back(v - 1.5f);
            curve.upperBound.push_back(v + 1.5f);
        }
    return curve;
}

class GraphScreenshot : public ::testing::Test {
protected:
    void SetUp() override {
        const auto first = test::readFixtureCurve("akg-k701");
        source.id = "eq-graph";
        source.title = "AKG K701 with EQ";
        source.frequencies = first.hz;
        source.curves = {
            captureCurve("k701", "AKG K701", first, 0xff3cb4f0u, false),
            captureCurve("lcd2", "Audeze LCD-2", test::readFixtureCurve("audeze-lcd-2"), 0xff78d25au, false),
            captureCurve("harman", "Harman over-ear 2018", test::readFixtureCurve("target-harman-over-ear-2018"),
                         0xffffa05au, true)};
        using T = EQFilterType;
        source.bands = {{T::LowShelf, 105, 4.5f, 0.7f},  {T::Peaking, 60, -2.0f, 1.4f},
                        {T::Peaking, 180, -3.5f, 0.9f},  {T::Peaking, 420, 2.0f, 1.2f},
                        {T::Peaking, 1100, -1.5f, 2.0f}, {T::Peaking, 2400, 3.0f, 1.8f},
                        {T::Peaking, 3900, -4.0f, 3.0f}, {T::Peaking, 6200, 2.5f, 4.0f},
                        {T::Peaking, 9000, -3.0f, 2.5f}, {T::HighShelf, 12000, -2.5f, 0.7f}};
        source.frequencyAxis.labels = {{20}, {50}, {100}, {200}, {500}, {1000, 2}, {2000}, {5000}, {10000}, {20000}};
        settings.width = 1280;
        settings.height = 720;
        settings.background = 1;
        settings.bands = true;
        settings.selected = {"k701", "lcd2", "harman"};
        settings.eqParent = "k701";
        settings.legend.corner = 3;
        settings.highlights = {GraphCaptureHighlight{"Presence", 2000, 5000, 0.15f, {55, 155, 245, 255}, true}};
    }

    testing::DemoUi ui{1280, 720};
    GraphCaptureSource source;
    GraphCaptureSettings settings;
    GraphCapturePrepared prepared;
};

TEST_F(GraphScreenshot, SavesThePictureAsAPngOfTheRequestedSize) {
    UiImage image;
    std::string error;
    EQGraphLayout layout;
    ASSERT_TRUE(renderGraphScreenshotImage(Theme{}, source, settings, prepared, image, error, &layout)) << error;
    ASSERT_EQ(image.width, 1280);
    ASSERT_EQ(image.height, 720);
    EXPECT_GT(layout.width, 1000);
    ASSERT_EQ(prepared.curves.size(), 4u);  // the selection and the EQ result on its parent
    EXPECT_EQ(prepared.curves.back().name, "AKG K701 + EQ");

    test::TemporaryFolder folder("graph-screenshot");
    ASSERT_TRUE(saveGraphScreenshotPng(image, folder / "Graph.png", error)) << error;
    int w = 0, h = 0, n = 0;
    unsigned char* saved = stbi_load((folder / "Graph.png").c_str(), &w, &h, &n, 4);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(saved, saved + size_t(w) * size_t(h) * 4), image.pixels);
    stbi_image_free(saved);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    test::expectMatchesGoldenPicture(image.pixels, w, h,
                                     std::filesystem::path(ZEMB_TEST_DATA_DIR) / "graph_screenshot.png");

    // Twice the width doubles the scale of everything: the plot keeps its place in proportion.
    settings.width = 2560;
    settings.height = 1440;
    EQGraphLayout large;
    ASSERT_TRUE(renderGraphScreenshotImage(Theme{}, source, settings, prepared, image, error, &large)) << error;
    EXPECT_EQ(image.width, 2560);
    EXPECT_FLOAT_EQ(large.y, 2 * layout.y);    // padding and title height
    EXPECT_NEAR(large.x, 2 * layout.x, 6.0f);  // text widths round to whole pixels
    EXPECT_NEAR(large.width, 2 * layout.width, 10.0f);
}

TEST_F(GraphScreenshot, WithoutTitleAxesAndPaddingThePlotFillsTheImage) {
    settings.title = settings.axes = false;
    settings.padding = 0;
    settings.width = 640;
    settings.height = 360;
    UiImage image;
    std::string error;
    EQGraphLayout layout;
    ASSERT_TRUE(renderGraphScreenshotImage(Theme{}, source, settings, prepared, image, error, &layout)) << error;
    EXPECT_EQ(layout.x, 0.0f);
    EXPECT_EQ(layout.y, 0.0f);
    EXPECT_EQ(layout.width, 640.0f);
    EXPECT_EQ(layout.height, 360.0f);
    EXPECT_FALSE(layout.showFrequencyLines);

    // Nothing selected and no EQ: the hint instead of curves, and no legend.
    settings.selected.clear();
    settings.eq = false;
    ASSERT_TRUE(renderGraphScreenshotImage(Theme{}, source, settings, prepared, image, error)) << error;
    EXPECT_TRUE(prepared.curves.empty());
}

TEST_F(GraphScreenshot, RefusalsLeaveTheImageAndTheInterfaceAsTheyWere) {
    const auto fontsBefore = roleFonts();
    highlightedFontRole() = 3;
    UiImage image{2, 1, std::vector<uint8_t>(8, 7)};
    std::string error;
    struct Case {
        const char* what;
        std::function<void(GraphCaptureSource&, GraphCaptureSettings&)> change;
        const char* message;
    } cases[] = {
        {"too small", [](auto&, auto& s) { s.height = 60; },
         "The image is too small for its title, axes and padding. Increase resolution/height or reduce those "
         "elements."},
        {"duplicate id", [](auto& src, auto&) { src.curves[1].id = "k701"; },
         "Measurements need distinct identities for screenshot selection; duplicate or anonymous rows cannot be "
         "substituted."},
        {"no size", [](auto&, auto& s) { s.width = 0; },
         "Image must fit the 256 MiB RGBA image budget and 16384-pixel renderer extent."},
    };
    for (const Case& c : cases) {
        GraphCaptureSource src = source;
        GraphCaptureSettings set = settings;
        c.change(src, set);
        EXPECT_FALSE(renderGraphScreenshotImage(Theme{}, src, set, prepared, image, error)) << c.what;
        EXPECT_EQ(error, c.message) << c.what;
        EXPECT_EQ(image.width, 2);
        EXPECT_EQ(interfaceScale(), 1.0f);
        EXPECT_EQ(roleFonts(), fontsBefore);
        EXPECT_EQ(highlightedFontRole(), 3);
    }
    highlightedFontRole() = -1;
}

TEST_F(GraphScreenshot, ImageThemeFollowsTheBackgroundChoice) {
    Theme theme;
    settings.width = 2560;
    settings.background = 0;
    Theme kept = graphScreenshotTheme(theme, settings);
    EXPECT_EQ(kept.graphBg, theme.graphBg);
    EXPECT_FLOAT_EQ(kept.measurementLineWidth, 2 * theme.measurementLineWidth);
    settings.background = 1;
    EXPECT_EQ(graphScreenshotTheme(theme, settings).graphBg, 0xFFFFFFFFu);
    EXPECT_EQ(graphScreenshotTheme(theme, settings).textPrimary, 0xFF181818u);
    settings.background = 7;
    EXPECT_EQ(graphScreenshotTheme(theme, settings).graphBg, 0xFF0C0C0Cu);
    EXPECT_EQ(graphScreenshotTheme(theme, settings).graphResult, 0xFFEEEEEEu);
}

}  // namespace
}  // namespace zemb::widgets
