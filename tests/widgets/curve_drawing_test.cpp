// The drawing halves of the graph computations: what they draw for the edge cases, and that a
// steady frame allocates nothing once their scratch space is warm; the same for the whole widget
// gallery (this program's allocations are counted here).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <imgui.h>

#include "allocation_counter.hpp"
#include "gallery.hpp"
#include "widgets/curve_drawing.hpp"

namespace zemb {
namespace {

class CurveDrawing : public ::testing::Test {
protected:
    CurveDrawing() {
        testing::countUiAllocations();
        context = ImGui::CreateContext();
        ImGui::GetIO().Fonts->Build();
        list = std::make_unique<ImDrawList>(ImGui::GetDrawListSharedData());
        reset();
        for (int i = 0; i < 256; ++i) {
            const float hz = 20.0f * std::pow(1000.0f, float(i) / 255.0f);
            frequencies.push_back(hz);
            levels.push_back(6.0f * std::sin(float(i) * 0.05f));
            check.push_back(levels.back() - 1.0f);
        }
    }
    ~CurveDrawing() override {
        list.reset();
        ImGui::DestroyContext(context);
    }
    void reset() {
        list->_ResetForNewFrame();
        list->PushClipRect(ImVec2(0, 0), ImVec2(4096, 4096));
        list->PushTextureID(ImGui::GetIO().Fonts->TexID);
    }

    ImGuiContext* context = nullptr;
    std::unique_ptr<ImDrawList> list;
    std::vector<float> frequencies, levels, check;
    EQGraphLayout plot = [] {
        EQGraphLayout layout;
        layout.x = layout.y = 10;
        layout.width = 800;
        layout.height = 300;
        return layout;
    }();
    GraphViewport viewport{20, 20000, -12, 12};
};

TEST_F(CurveDrawing, HelpersAllocateNothingOnceWarm) {
    Scene2D scene(list.get(), 0, 0);
    std::vector<FrequencyRange> regions;
    ResponsePairBuffers pair, crossfeed;
    GradientSettings gradient{-6, 0, 6};
    std::vector<float> secondary(levels.size(), -3.0f);
    auto frame = [&] {
        reset();
        findOverLevelRegions(frequencies, check, regions, 0.0f);
        drawCurveInRanges(scene, plot, viewport, frequencies, levels, regions, 0xff2d2de6u, 2.0f);
        drawOverLevelSegments(scene, plot, viewport, frequencies, levels, check, 0xff2d2de6u, 2.0f, 0.0f);
        drawGradientCurve(scene, plot, viewport, frequencies, levels, levels, gradient, 2.0f);
        drawResponsePair(pair, scene, plot, viewport, frequencies, levels, secondary, 0.4f, 0xff28cde6u, 0xffc87904u,
                         false);
        drawCrossfeedResponse(crossfeed, scene, plot, viewport, frequencies, CrossfeedSettings{0.4f, 300, 2000}, 0.4f,
                              Theme{});
    };
    frame();
    frame();
    ASSERT_FALSE(regions.empty()) << "the test curve must have over-level regions";
    const long before = testing::allocationCount.load();
    for (int i = 0; i < 20; ++i) frame();
    EXPECT_EQ(testing::allocationCount.load() - before, 0) << "a steady frame allocated";
}

TEST_F(CurveDrawing, NothingIsDrawnBelowTheLimitOrForEmptyInput) {
    Scene2D scene(list.get(), 0, 0);
    const std::vector<float> quiet(frequencies.size(), -1.0f);
    std::vector<FrequencyRange> regions;
    findOverLevelRegions(frequencies, quiet, regions, 0.0f);
    EXPECT_TRUE(regions.empty());
    drawCurveInRanges(scene, plot, viewport, frequencies, levels, regions, 0xffffffffu, 2.0f);
    drawOverLevelSegments(scene, plot, viewport, frequencies, levels, quiet, 0xffffffffu, 2.0f, 0.0f);
    drawGradientCurve(scene, plot, viewport, frequencies, levels, levels, GradientSettings{6, 6, 6}, 2.0f);
    ResponsePairBuffers pair;
    drawResponsePair(pair, scene, plot, viewport, frequencies, levels, std::vector<float>(3, 0.0f), 1, 1, 1, false);
    drawCrossfeedResponse(pair, scene, plot, viewport, {}, CrossfeedSettings{0.4f, 300, 2000}, 0.4f, Theme{});
    EXPECT_EQ(list->VtxBuffer.Size, 0);
}

TEST_F(CurveDrawing, ARegionOutsideTheViewportIsSkippedAndANarrowOneIsOnePixel) {
    Scene2D scene(list.get(), 0, 0);
    const FrequencyRange outside[] = {{25000, 30000}};
    drawCurveInRanges(scene, plot, viewport, frequencies, levels, outside, 0xffffffffu, 2.0f);
    EXPECT_EQ(list->VtxBuffer.Size, 0);
    const FrequencyRange narrow[] = {{1000, 1000.5f}};
    drawCurveInRanges(scene, plot, viewport, frequencies, levels, narrow, 0xffffffffu, 2.0f);
    ASSERT_GT(list->VtxBuffer.Size, 0);
    float minX = 1e9f, maxX = -1e9f;
    for (const ImDrawVert& v : list->VtxBuffer) minX = std::min(minX, v.pos.x), maxX = std::max(maxX, v.pos.x);
    EXPECT_LT(maxX - minX, 6.0f) << "a piece about one pixel wide, plus the line's caps";
}

TEST(HeadroomColour, FollowsTheStatus) {
    Theme theme;
    EXPECT_EQ(headroomStatusColor(theme, HeadroomStatus{0, 0, 0, 2}), theme.graphClip);
    EXPECT_EQ(headroomStatusColor(theme, HeadroomStatus{0, 0, 0, 1}), theme.graphHeadroom);
    EXPECT_EQ(headroomStatusColor(theme, HeadroomStatus{0, 0, 0, 0}), theme.bgInput);
    EXPECT_EQ(headroomStatusColor(theme, HeadroomStatus{0, 0, 0, 7}), theme.bgInput);
}

TEST(MorphMotion, TakesTheThemesAnimationSettings) {
    Theme theme;
    theme.autoEQCompensationSeconds = 0.5f;
    theme.bandSplitMerge = true;
    const MorphMotion m = makeMorphMotion(theme, 12.5);
    EXPECT_EQ(m.now, 12.5);
    EXPECT_EQ(m.duration, 0.5f);
    EXPECT_TRUE(m.animate);
    EXPECT_TRUE(m.splitMerge);
    theme.reducedAnimations = true;
    EXPECT_FALSE(makeMorphMotion(theme, 0).allowMoves);
    theme.animationsEnabled = false;
    EXPECT_FALSE(makeMorphMotion(theme, 0).animate);
}

TEST(WidgetGalleryFrame, ASteadyFrameAllocatesNothing) {
    testing::countUiAllocations();
    testing::WidgetGallery gallery(1700, 900, 1.0f, Theme{});
    gallery.buildFrame();
    gallery.buildFrame();
    const long before = testing::allocationCount.load();
    gallery.buildFrame();
    EXPECT_EQ(testing::allocationCount.load() - before, 0) << "every widget family, drawn once more";
}

}  // namespace
}  // namespace zemb
