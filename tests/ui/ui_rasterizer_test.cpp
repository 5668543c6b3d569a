#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>

#include <imgui_internal.h>

#include "demo_frame.hpp"
#include "golden_picture.hpp"
#include "ui/ui_image.hpp"
#include "ui/ui_rasterizer.hpp"

namespace zemb {
namespace {

using testing::DemoUi;

std::vector<uint32_t> pixelsOf(const UiRasterizer& r) {
    return std::vector<uint32_t>(r.pixels(), r.pixels() + size_t(r.width()) * size_t(r.height()));
}

// One filled rectangle, as ImGui writes it, in its own draw list.
struct RectFrame {
    ImDrawList list{nullptr};
    ImDrawData data;
    ImDrawList* lists[1] = {&list};
    explicit RectFrame(ImDrawListSharedData* shared) : list(shared) {}
    ImDrawData& build(float x0, float y0, float x1, float y1, uint32_t color, ImTextureID texture) {
        list._ResetForNewFrame();
        list.PushClipRect(ImVec2(0, 0), ImVec2(4096, 4096));
        list.PushTextureID(texture);
        list.AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y1), color);
        data = ImDrawData();
        data.Valid = true;
        data.CmdLists = lists;
        data.CmdListsCount = 1;
        data.TotalVtxCount = list.VtxBuffer.Size;
        data.TotalIdxCount = list.IdxBuffer.Size;
        data.DisplaySize = ImVec2(4096, 4096);
        data.FramebufferScale = ImVec2(1, 1);
        return data;
    }
};

// Every texture id finds one opaque white texel.
struct OneWhiteTexel : UiRasterTextureSource {
    uint8_t white[4] = {255, 255, 255, 255};
    UiRasterTexture tex{white, 1, 1, 1, false};
    OneWhiteTexel() = default;
    OneWhiteTexel(const OneWhiteTexel&) = delete;
    const UiRasterTexture* findTexture(uint64_t) const override { return &tex; }
};

class UiRasterizerTest : public ::testing::Test {
protected:
    DemoUi ui{480, 300};
};

TEST_F(UiRasterizerTest, TiledRenderEqualsSingleTileReferenceAndParallelEqualsSerial) {
    ImDrawData* frame = ui.buildFrame();
    UiRasterizer tiled(3), serial(0), reference(0, 4096);
    tiled.render(*frame, 1, 1, ui.width, ui.height, ui.atlas);
    serial.render(*frame, 1, 1, ui.width, ui.height, ui.atlas);
    reference.render(*frame, 1, 1, ui.width, ui.height, ui.atlas);
    EXPECT_GT(tiled.stats().primitiveCount, 500u);
    EXPECT_EQ(pixelsOf(tiled), pixelsOf(reference));
    EXPECT_EQ(pixelsOf(serial), pixelsOf(reference));
}

TEST_F(UiRasterizerTest, RedrawsOnlyTilesWhoseContentChanged) {
    UiRasterizer r(2);
    const auto& first = r.render(*ui.buildFrame(0), 1, 1, ui.width, ui.height, ui.atlas);
    ASSERT_EQ(first.size(), 5u);  // first frame: one rectangle per tile row
    EXPECT_EQ(first[0], (UiRasterRect{0, 0, 480, 64}));
    EXPECT_EQ(first[4], (UiRasterRect{0, 256, 480, 44}));

    EXPECT_TRUE(r.render(*ui.buildFrame(0), 1, 1, ui.width, ui.height, ui.atlas).empty());

    // The widget moves by 30 px: only tiles under its old and new boxes change.
    const auto& moved = r.render(*ui.buildFrame(30), 1, 1, ui.width, ui.height, ui.atlas);
    EXPECT_GT(r.stats().dirtyTileCount, 0u);
    EXPECT_LE(r.stats().dirtyTileCount, 4u);
    for (const UiRasterRect& rect : moved) EXPECT_GE(rect.y, 192) << "only the widget's tile rows change";
    UiRasterizer fresh(0);
    fresh.render(*ui.buildFrame(30), 1, 1, ui.width, ui.height, ui.atlas);
    EXPECT_EQ(pixelsOf(r), pixelsOf(fresh));

    r.invalidate();
    EXPECT_EQ(r.render(*ui.buildFrame(30), 1, 1, ui.width, ui.height, ui.atlas).size(), 5u);
    EXPECT_EQ(r.stats().dirtyTileCount, 40u);
    r.setClearColor(0x202020);
    EXPECT_EQ(r.render(*ui.buildFrame(30), 1, 1, ui.width, ui.height, ui.atlas).size(), 5u);
}

// Drawn into the caller's pixels (a window's image with a longer row): the same picture as into
// its own, row by row, nothing outside the rows' width touched; the next frame redraws only the
// changed tiles there, and other pixels are drawn whole.
TEST_F(UiRasterizerTest, DrawsIntoTheCallersPixelsAndKeepsRedrawingOnlyChangedTiles) {
    constexpr int kStride = 500;
    constexpr uint32_t kUntouched = 0xabcdefu;
    UiRasterizer own(2), into(2);
    std::vector<uint32_t> image(size_t(kStride) * size_t(ui.height), kUntouched);
    const auto sameAsOwn = [&](const std::vector<uint32_t>& pixels) {
        const std::vector<uint32_t> expected = pixelsOf(own);
        for (int y = 0; y < ui.height; ++y) {
            const uint32_t* row = pixels.data() + size_t(y) * kStride;
            ASSERT_TRUE(std::equal(row, row + ui.width, expected.data() + size_t(y) * ui.width)) << "row " << y;
            ASSERT_TRUE(std::all_of(row + ui.width, row + kStride, [&](uint32_t p) { return p == kUntouched; }))
                << "row " << y << " is written past its width";
        }
    };
    own.render(*ui.buildFrame(0), 1, 1, ui.width, ui.height, ui.atlas);
    EXPECT_EQ(into.render(*ui.buildFrame(0), 1, 1, ui.width, ui.height, ui.atlas, image.data(), kStride).size(), 5u);
    EXPECT_EQ(into.pixels(), image.data());
    sameAsOwn(image);

    own.render(*ui.buildFrame(30), 1, 1, ui.width, ui.height, ui.atlas);
    into.render(*ui.buildFrame(30), 1, 1, ui.width, ui.height, ui.atlas, image.data(), kStride);
    EXPECT_GT(into.stats().dirtyTileCount, 0u);
    EXPECT_LE(into.stats().dirtyTileCount, 4u);
    sameAsOwn(image);

    std::vector<uint32_t> other(image.size(), kUntouched);
    into.render(*ui.buildFrame(30), 1, 1, ui.width, ui.height, ui.atlas, other.data(), kStride);
    EXPECT_EQ(into.stats().dirtyTileCount, 40u);
    sameAsOwn(other);
    EXPECT_TRUE(into.render(*ui.buildFrame(30), 1, 1, ui.width, ui.height, ui.atlas, other.data(), ui.width - 1).empty())
        << "rows shorter than the width are refused";
}

TEST(UiRasterizerRects, ChangedTilesBecomeRowRuns) {
    ImGuiContext* ctx = ImGui::CreateContext();
    ImDrawListSharedData shared;
    uint8_t white[4] = {255, 255, 255, 255};
    struct Source : UiRasterTextureSource {
        UiRasterTexture tex;
        const UiRasterTexture* findTexture(uint64_t id) const override { return id == 7 ? &tex : nullptr; }
    } source;
    source.tex = UiRasterTexture{white, 1, 1, 1, false};
    auto textureId = reinterpret_cast<ImTextureID>(uintptr_t(7));
    RectFrame frame(&shared);
    UiRasterizer r(0);
    const auto& full = r.render(frame.build(70, 66, 80, 69, 0xff0000ff, textureId), 1, 1, 100, 70, source);
    ASSERT_EQ(full.size(), 2u);
    EXPECT_EQ(full[0], (UiRasterRect{0, 0, 100, 64}));
    EXPECT_EQ(full[1], (UiRasterRect{0, 64, 100, 6}));
    const auto& corner = r.render(frame.build(71, 66, 80, 69, 0xff0000ff, textureId), 1, 1, 100, 70, source);
    ASSERT_EQ(corner.size(), 1u);
    EXPECT_EQ(corner[0], (UiRasterRect{64, 64, 36, 6}));

    // New contents for the texture redraw the tiles that use it, with the same geometry.
    source.tex.revision = 2;
    EXPECT_EQ(r.render(frame.build(71, 66, 80, 69, 0xff0000ff, textureId), 1, 1, 100, 70, source).size(), 1u);
    // An unknown texture draws nothing; a zero size keeps everything.
    const auto& gone = r.render(frame.build(71, 66, 80, 69, 0xff0000ff, reinterpret_cast<ImTextureID>(uintptr_t(9))), 1,
                                1, 100, 70, source);
    EXPECT_EQ(gone.size(), 1u);
    EXPECT_EQ(r.pixels()[size_t(67 * 100 + 75)], 0x121212u);
    EXPECT_TRUE(r.render(frame.build(0, 0, 1, 1, 0xff0000ff, textureId), 1, 1, 0, 70, source).empty());
    EXPECT_EQ(r.width(), 100);
    ImGui::DestroyContext(ctx);
}

// Draw data from outside (an extension's geometry) may hold indices past its vertices: such
// triangles are skipped instead of reading beyond the list.
TEST(UiRasterizerRects, IndicesPastTheVerticesAreSkipped) {
    ImGuiContext* ctx = ImGui::CreateContext();
    ImDrawListSharedData shared;
    OneWhiteTexel source;
    RectFrame frame(&shared);
    ImDrawData& data = frame.build(2, 2, 10, 10, 0xff0000ff, nullptr);
    frame.list.IdxBuffer[1] = ImDrawIdx(60000);  // the first triangle points nowhere
    UiRasterizer r(0);
    r.render(data, 1, 1, 16, 16, source);
    EXPECT_EQ(r.stats().primitiveCount, 1u) << "the second triangle of the rectangle still draws";
    ImGui::DestroyContext(ctx);
}

// Extension geometry may reach far off screen or hold values that are not numbers: what lies on
// screen still draws, and what cannot be rasterized exactly is skipped without reading past anything.
TEST(UiRasterizerRects, FarAndBrokenGeometry) {
    ImGuiContext* ctx = ImGui::CreateContext();
    ImDrawListSharedData shared;
    OneWhiteTexel source;
    RectFrame frame(&shared);
    UiRasterizer r(0);
    r.render(frame.build(10, 2, 1e10f, 6, 0xff0000ff, nullptr), 1, 1, 100, 16, source);
    EXPECT_EQ(r.stats().primitiveCount, 1u);
    EXPECT_EQ(r.pixels()[size_t(3 * 100 + 99)], 0xff0000u) << "a band running far to the right fills to the edge";
    EXPECT_EQ(r.pixels()[size_t(3 * 100 + 9)], 0x121212u);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    frame.build(0, 0, 0, 0, 0, nullptr);
    frame.list.AddTriangleFilled(ImVec2(0, 0), ImVec2(1e9f, 5), ImVec2(5, 1e9f), 0xff00ff00);
    frame.list.AddTriangleFilled(ImVec2(0, 0), ImVec2(nan, 5), ImVec2(5, 9), 0xff00ff00);
    frame.list.PrimReserve(6, 4);
    frame.list.PrimRectUV(ImVec2(20, 8), ImVec2(30, 12), ImVec2(nan, 0), ImVec2(1, nan), 0xffffffff);
    frame.data.TotalVtxCount = frame.list.VtxBuffer.Size;
    frame.data.TotalIdxCount = frame.list.IdxBuffer.Size;
    r.render(frame.data, 1, 1, 100, 16, source);
    EXPECT_EQ(r.stats().primitiveCount, 2u) << "only the picture with broken texture coordinates is kept";
    EXPECT_EQ(r.pixels()[size_t(10 * 100 + 25)], 0xffffffu) << "it samples the texture's edge";
    EXPECT_EQ(r.pixels()[size_t(3 * 100 + 3)], 0x121212u);
    ImGui::DestroyContext(ctx);
}

TEST_F(UiRasterizerTest, DemoFrameMatchesGoldenPicture) {
    UiRasterizer r(-1);
    r.render(*ui.buildFrame(), 1, 1, ui.width, ui.height, ui.atlas);
    UiImage image{ui.width, ui.height, std::vector<uint8_t>(size_t(ui.width) * ui.height * 4)};
    for (size_t i = 0; i < size_t(ui.width) * ui.height; ++i) {
        uint32_t p = r.pixels()[i];
        image.pixels[i * 4 + 0] = uint8_t(p >> 16);
        image.pixels[i * 4 + 1] = uint8_t(p >> 8);
        image.pixels[i * 4 + 2] = uint8_t(p);
        image.pixels[i * 4 + 3] = 255;
    }
    test::expectMatchesGoldenPicture(image.pixels, ui.width, ui.height,
                                     std::filesystem::path(ZEMB_TEST_DATA_DIR) / "demo_frame.png");
}

}  // namespace
}  // namespace zemb
