// Colour and layout helpers, and offscreen pictures.
#include <gtest/gtest.h>

#include <imgui.h>

#include <cmath>
#include <stdexcept>

#include "ui/colour_utils.hpp"
#include "ui/layout_utils.hpp"
#include "ui/ui_image.hpp"

namespace zemb {
namespace {

TEST(ColourUtils, DistinctColoursAndDimming) {
    // Zero entries count as no colour in use, so this list gives the same pick as an empty one.
    const uint32_t none[] = {0u, 0u};
    EXPECT_EQ(pickDistinctColor({}), 0xf0605dffu);
    EXPECT_EQ(pickDistinctColor(none), 0xf0605dffu);
    const uint32_t red[] = {0xf0605dffu};
    EXPECT_EQ(pickDistinctColor(red), 0x3fd7d7ffu);
    const uint32_t redCyan[] = {0xf0605dffu, 0x3fd7d7ffu};
    EXPECT_EQ(pickDistinctColor(redCyan), 0x5c64e8ffu);
    auto all = measurementPalette();
    EXPECT_EQ(pickDistinctColor(all), 0xf0605dffu);

    // A palette colour of 0 selects the second argument, whose alpha becomes 0.5 * 255 = 127.5,
    // rounded to 0x80. A nonzero one is reordered from 0xRRGGBBAA to alpha-first, and a NaN alpha
    // counts as opaque.
    EXPECT_EQ(paletteColorWithAlpha(0, 0xff1e64ffu, 0.5f), 0x801e64ffu);
    EXPECT_EQ(paletteColorWithAlpha(0x4fa3f7ffu, 0x12345678u, NAN), 0xfff7a34fu);
    // Pure red drops only to 0xe6 (230) at factor 0.5, while mid grey halves to 0x40. The third
    // argument scales alpha alone.
    EXPECT_EQ(dimColor(0xff0000ffu, 0.5f, 1), 0xff0000e6u);
    EXPECT_EQ(dimColor(0xff808080u, 0.5f, 1), 0xff404040u);
    EXPECT_EQ(dimColor(0xff123456u, 1, 0.5f), 0x80123456u);
    // NaN gives 0 here, not opaque. A base above 255 is capped first: 0.5 * 255 rounds to 128,
    // where 300 would give 150.
    EXPECT_EQ(scaleAlpha(NAN, 200), 0);
    EXPECT_EQ(scaleAlpha(0.5f, 300), 128);
    EXPECT_EQ(sanitizeFadeStart(0), 0.45f);
    EXPECT_EQ(sanitizeFadeStart(NAN), 0.45f);
    EXPECT_EQ(sanitizeFadeStart(0.002f), 0.002f);
    EXPECT_EQ(sanitizeFadeStart(2), 0.95f);
    // Both alphas are forced to 255 and the pair comes back swapped, second argument first.
    EXPECT_EQ(opaqueColorPair(0x10000001u, 0x20000002u), std::make_pair(0xff000002u, 0xff000001u));
}

TEST(LayoutUtils, SplitsAndEdges) {
    SplitSpec layout{1000, 4, 300, 360, 0.5f};
    SplitResult r = computeSplit(0.5f, layout);
    EXPECT_FLOAT_EQ(r.first, 498);
    EXPECT_FLOAT_EQ(r.ratio, 0.5f);
    // The gap leaves 496, less than the two minimums together (660), so they shrink in proportion:
    // 496 * 300 / 660 = 225.45.
    layout.total = 500;
    r = computeSplit(0.5f, layout);
    EXPECT_NEAR(r.first, 225.4545f, 1e-3);
    EXPECT_NEAR(r.second, 270.5454f, 1e-3);
    layout.total = 1000;
    // 0.9 * 996 would leave the second part under its minimum of 360, so the first stops at 996 -
    // 360 = 636.
    r = computeSplit(0.9f, layout);
    EXPECT_FLOAT_EQ(r.first, 636);
    EXPECT_NEAR(r.ratio, 0.6386f, 1e-4);
    EXPECT_FLOAT_EQ(computeSplit(NAN, SplitSpec{1000, 0, 0, 0, 0.99f}).ratio, 0.95f);
    SplitResult none = computeSplit(0.5f, SplitSpec{3, 4, 0, 0, 0.5f});
    EXPECT_EQ(none.first, 0);
    EXPECT_EQ(none.ratio, 0.5f);
    EXPECT_EQ(clampSplitRatio(0.01f, 0.3f), 0.05f);
    EXPECT_EQ(clampSplitRatio(NAN, NAN), 0.5f);
    // An infinite ratio is replaced by the fallback, not clamped to the upper limit.
    EXPECT_EQ(clampSplitRatio(INFINITY, 0.7f), 0.7f);
    // 100 is below the first part's minimum, so the ratio is that of 300.
    EXPECT_NEAR(splitRatioOf(100, SplitSpec{1000, 4, 300, 360, 0.5f}), 300.0f / 996.0f, 1e-6);

    CompactRowRules rules{true, 20, 150, 200};
    // With a first argument of 0, compact rows need more than 20 bands or a width under 200; with
    // 1 neither matters.
    EXPECT_TRUE(useCompactBandRows(0, 21, 400, rules));
    EXPECT_FALSE(useCompactBandRows(0, 20, 400, rules));
    EXPECT_TRUE(useCompactBandRows(0, 20, 199, rules));
    EXPECT_TRUE(useCompactBandRows(1, 1, 1000, rules));
    EXPECT_EQ(minimumBandTableWidth(true, rules), 150);

    const float weights[] = {1, 0, 3};
    // The weights share 100 as 25, 0 and 75. Edges are rounded to whole pixels, and a zero weight
    // repeats an edge.
    EXPECT_EQ(weightedEdges(10.4f, 100, weights), (std::vector<float>{10, 35, 35, 110}));
    const float zeros[] = {0, 0};
    EXPECT_EQ(weightedEdges(0, 100, zeros), (std::vector<float>{0, 50, 100}));
    EXPECT_TRUE(weightedEdges(0, 100, {}).empty());
    // Start and width are rounded separately, to 1 and 3, so the columns stay equally wide;
    // rounding each sum would give 1, 3, 6.
    EXPECT_EQ(equalEdges(0.6f, 2.5f, 2), (std::vector<float>{1, 4, 7}));
}

TEST(UiImage, EncodesAndRendersOffscreen) {
    UiImage image{1, 1, {1, 2, 3, 4}};
    std::vector<uint8_t> png;
    std::string error;
    ASSERT_TRUE(image.encodePng(png, error)) << error;
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png[1], 'P');
    image.pixels.pop_back();
    EXPECT_FALSE(image.encodePng(png, error));
    EXPECT_EQ(error, "Invalid RGBA image.");

    UiImage out;
    // This must run before CreateContext below, while there is no context to take fonts from.
    EXPECT_FALSE(renderUiImage(16, 16, 1, {}, out, error));
    EXPECT_EQ(error, "Image rendering requires the application's font context.");
    ImGuiContext* app = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    ImFont* body = io.Fonts->AddFontDefault();
    for (auto [w, h, scale] : {std::tuple{0, 10, 1.0f},
                               {16385, 10, 1.0f},
                               {16384, 4097, 1.0f},
                               {10, 10, 0.0f},
                               {10, 10, -1.0f},
                               {10, 10, NAN},
                               {10, 10, INFINITY}}) {
        EXPECT_FALSE(renderUiImage(w, h, scale, {}, out, error));
        EXPECT_EQ(error, "Invalid image dimensions or font scale.");
    }
    ASSERT_TRUE(renderUiImage(8, 6, 1, {}, out, error)) << error;
    EXPECT_EQ(out.width, 8);
    EXPECT_EQ(out.pixels.size(), 8u * 6 * 4);
    EXPECT_EQ(out.pixels[0], 0);
    EXPECT_EQ(out.pixels[3], 255) << "an empty picture is opaque black";

    float imageFontSize = 0;
    // The image's atlas rasterises with the library's own defaults, whatever the application's
    // atlas was told.
    io.Fonts->FontBuilderFlags = 1u << 5;
    // Starts at a value the callback cannot leave behind, so the check for 0 also proves that the
    // callback ran.
    unsigned int imageBuilderFlags = ~0u;
    ASSERT_TRUE(renderUiImage(
        64, 32, 2.0f,
        [&](const UiImageFonts& fonts) {
            imageFontSize = fonts.find(body)->FontSize;
            // While the callback runs, GetIO must reach the image's own context; the application's
            // would still show the flag set above.
            imageBuilderFlags = ImGui::GetIO().Fonts->FontBuilderFlags;
            ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(32, 32), 0xff0000ff);
        },
        out, error))
        << error;
    EXPECT_EQ(imageFontSize, 26.0f);
    EXPECT_EQ(imageBuilderFlags, 0u);
    EXPECT_EQ(out.pixels[0], 255);
    EXPECT_EQ(out.pixels[(40) * 4], 0);

    // An exception from the callback comes back as the error text, and the application's context
    // must be current again afterwards.
    EXPECT_FALSE(renderUiImage(
        8, 8, 1, [](const UiImageFonts&) { throw std::runtime_error("drawing failed"); }, out, error));
    EXPECT_EQ(error, "drawing failed");
    EXPECT_EQ(ImGui::GetCurrentContext(), app);
    ImGui::DestroyContext(app);
}

}  // namespace
}  // namespace zemb
