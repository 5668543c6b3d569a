// The 2-D drawing layer and thick polyline tessellation, checked on the draw list they fill.
#include <gtest/gtest.h>

#include <imgui.h>

#include <cmath>

#include "ui/scene2d.hpp"
#include "ui/thick_polyline.hpp"

namespace zemb {
namespace {

// Gives each case a context of its own with a frame already open, so shapes can be added to the
// background list at once. A case notes the vertex count before a call and then looks at the
// vertices behind that mark, which lets several checks share one list.
class Scene2DTest : public ::testing::Test {
protected:
    void SetUp() override {
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;  // cases run side by side in one folder: no shared imgui.ini
        io.DisplaySize = ImVec2(400, 300);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* px;
        int w, h;
        // NewFrame needs a built font atlas; asking for the pixels builds it, and the pixels
        // themselves are not used.
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        ImGui::NewFrame();
        list_ = ImGui::GetBackgroundDrawList();
    }
    void TearDown() override {
        // The frame is closed without rendering, as the cases read the raw vertices only.
        ImGui::EndFrame();
        ImGui::DestroyContext(ctx_);
    }
    ImVec2 vertex(int i) const { return list_->VtxBuffer[i].pos; }
    // Bounds of the vertices added since `first`.
    ImVec4 bounds(int first) const {
        // Starts inside out so that the first vertex replaces all four sides. If nothing was
        // added, the box stays inverted at 1e9 and -1e9.
        ImVec4 b(1e9f, 1e9f, -1e9f, -1e9f);
        for (int i = first; i < list_->VtxBuffer.Size; ++i) {
            b.x = std::min(b.x, vertex(i).x);
            b.y = std::min(b.y, vertex(i).y);
            b.z = std::max(b.z, vertex(i).x);
            b.w = std::max(b.w, vertex(i).y);
        }
        return b;
    }
    ImGuiContext* ctx_ = nullptr;
    ImDrawList* list_ = nullptr;
};

TEST_F(Scene2DTest, LinesAndRectanglesLandOnWholePixels) {
    Scene2D scene(list_, 0, 0);
    struct Case {
        // An odd width is centred on a half pixel and an even one on a whole pixel. At y 10.3,
        // width 1 centres on 10.5 and covers 10 to 11, width 2 centres on 10 and covers 9 to 11,
        // and 1.4 is drawn as 1.
        float y, thickness, top, bottom;
    } cases[] = {{10.3f, 1, 10, 11}, {10.3f, 2, 9, 11}, {10.3f, 1.4f, 10, 11}};
    for (const Case& c : cases) {
        int first = list_->VtxBuffer.Size;
        // The ends differ by 0.0005 px in y, which must still count as a horizontal line.
        scene.line(0, c.y, 50, c.y + 0.0005f, 0xffffffff, c.thickness);
        ImVec4 b = bounds(first);
        EXPECT_EQ(b.y, c.top) << c.thickness;
        EXPECT_EQ(b.w, c.bottom) << c.thickness;
        EXPECT_EQ(list_->VtxBuffer.Size - first, 4) << "a plain rectangle, not an anti-aliased line";
    }
    int first = list_->VtxBuffer.Size;
    // The left edge 0.5 goes up to 1 and the right edge 10.5 to 11, so the width of 10 is kept.
    scene.fillRect(0.5f, 0, 10, 5, 0xffffffff);
    EXPECT_EQ(bounds(first).x, 1);
    EXPECT_EQ(bounds(first).z, 11);

    // The second argument decides by its parity: 9 is odd and gives the half pixel 4.5, 8 is even
    // and gives the whole pixel 5.
    EXPECT_EQ(snapStrokeCenter(4.2f, 9), 4.5f);
    EXPECT_EQ(snapStrokeCenter(4.7f, 8), 5.0f);
    Scene2D offset(list_, 100, 50);
    // The origin is added in: 100 + 0.6 snaps to 101, and below 50 + 2 gives 52.
    EXPECT_EQ(offset.snapPoint(0.6f, -0.5f).x, 101);
    EXPECT_EQ(offset.toScreen(1, 2).y, 52);
}

TEST_F(Scene2DTest, DotsSnapByHaloParity) {
    Scene2D scene(list_, 0, 0);
    int first = list_->VtxBuffer.Size;
    scene.dot(10.3f, 10.3f, 4, 0xffffffff, 0xffffffff, 2, 0xff000000);  // halo 4.5: diameter 9, odd
    ImVec4 b = bounds(first);
    // The shape is symmetric, so the middle of its bounds is the snapped centre: 10.3 becomes 10.5
    // for the odd diameter and 10 for the even one.
    EXPECT_NEAR((b.x + b.z) / 2, 10.5f, 0.01f);
    first = list_->VtxBuffer.Size;
    scene.dot(10.3f, 10.3f, 4, 0xffffffff, 0xffffffff, 1, 0xff000000);  // halo 4: diameter 8, even
    b = bounds(first);
    EXPECT_NEAR((b.x + b.z) / 2, 10.0f, 0.01f);
}

TEST_F(Scene2DTest, PolylinesDropCoincidentPointsAndClip) {
    Scene2D scene(list_, 0, 0);
    // Five x values meet three y values, so the line must end at x 20; the limit of 21 leaves a
    // pixel for the stroke's own width.
    const float xs[] = {0, 10, 20, 30, 40}, ys[] = {0, 5, 0};
    int first = list_->VtxBuffer.Size;
    scene.polyline(xs, ys, 0xffffffff, 1);
    EXPECT_LE(bounds(first).z, 21.0f) << "the shorter array decides";
    // The points lie at most 0.001 px apart and collapse into one, which leaves no segment to
    // draw.
    const float same[] = {5, 5.001f, 5}, sameY[] = {5, 5, 5};
    first = list_->VtxBuffer.Size;
    scene.polyline(same, sameY, 0xffffffff, 1);
    EXPECT_EQ(list_->VtxBuffer.Size, first);

    // Fade 0 is exactly the plain polyline.
    ImDrawList plain(ImGui::GetDrawListSharedData()), thick(ImGui::GetDrawListSharedData());
    // A list made by hand has no draw command or clip rectangle yet; both must be set up before
    // anything is drawn into it.
    plain._ResetForNewFrame();
    thick._ResetForNewFrame();
    plain.PushClipRectFullScreen();
    thick.PushClipRectFullScreen();
    Scene2D(&plain, 0, 0).polyline(xs, xs, 0xffffffff, 2);
    Scene2D(&thick, 0, 0).thickPolyline(xs, xs, 0xffffffff, 2, 0);
    ASSERT_EQ(plain.VtxBuffer.Size, thick.VtxBuffer.Size);
    for (int i = 0; i < plain.VtxBuffer.Size; ++i) EXPECT_EQ(plain.VtxBuffer[i].pos.x, thick.VtxBuffer[i].pos.x);

    // The left side asks for -10 but the enclosing clip starts at 0, so 0 remains.
    scene.pushClip(-10, -10, 500, 20);
    EXPECT_EQ(list_->_ClipRectStack.back().x, 0) << "a clip is intersected with the current one";
    scene.popClip();
}

TEST_F(Scene2DTest, DashedPolylinesKeepTheirPhase) {
    Scene2D scene(list_, 0, 0);
    // Thickness 4 and dash 3: dots every 4 + gap px, the first on the first point.
    const float xs[] = {10, 100}, ys[] = {20, 20};
    int firstCmd = list_->VtxBuffer.Size;
    scene.dashedPolyline(xs, ys, 0xffffffff, 4, 3, 6);
    ImVec4 b = bounds(firstCmd);
    // A dot 4 px wide centred on x 10 begins at 8; the tolerance covers its soft edge.
    EXPECT_NEAR(b.x, 8.0f, 0.6f);
    int dots = (list_->VtxBuffer.Size - firstCmd);
    EXPECT_GT(dots, 0);

    // The segment runs from x -10 to 10 and enters the rectangle at x 0, halfway along, hence a =
    // 0.5. The second segment passes wholly above the rectangle.
    const SegmentClip c = clipSegmentToRect(ImVec2(-10, 5), ImVec2(10, 5), ImVec4(0, 0, 100, 100), 0);
    EXPECT_TRUE(c.visible);
    EXPECT_DOUBLE_EQ(c.a, 0.5);
    EXPECT_FALSE(clipSegmentToRect(ImVec2(-10, -5), ImVec2(10, -5), ImVec4(0, 0, 100, 100), 0).visible);
}

TEST(ThickPolyline, MeshShapeAlphaProfileAndMitres) {
    ThickPathMesh mesh;
    const float x2[] = {0, 10}, y2[] = {0, 0};
    tessellateThickPolyline(x2, y2, 2, 255, 0, mesh);
    // Four vertices stand across the line at each point, giving 8. Three strips between the two
    // rows, two triangles each, make 18 indices.
    ASSERT_EQ(mesh.vertices.size(), 8u);
    EXPECT_EQ(mesh.indices.size(), 18u);
    // Half of thickness 2 puts the core edge at y 1, and the outer edge lies one pixel beyond it
    // at 2.
    EXPECT_FLOAT_EQ(mesh.vertices[0].y, 2.0f);
    EXPECT_FLOAT_EQ(mesh.vertices[1].y, 1.0f);
    EXPECT_FLOAT_EQ(mesh.vertices[4].x, 10.0f) << "square ends at the points";

    const float xc[] = {0, 10, 10}, yc[] = {0, 0, 10};
    tessellateThickPolyline(xc, yc, 4, 255, 0, mesh);
    // Vertex 5 is the core edge at the second point, the corner. A right-angle mitre stretches
    // half the thickness, 2, by the square root of 2.
    ThickPathVertex core = mesh.vertices[5];
    EXPECT_NEAR(std::hypot(core.x - 10, core.y), 2 * std::sqrt(2.0f), 1e-4);

    // With fade 1 the alpha is 0 at position 0 and full at 0.5. At 0.25 it is 141, about 0.707 of
    // 200, where a linear rise would give 100. With fade 0 even the edge keeps 200.
    EXPECT_EQ(thickPathVertexAlpha(200, 0, 1), 0);
    EXPECT_EQ(thickPathVertexAlpha(200, 0.5f, 1), 200);
    EXPECT_EQ(thickPathVertexAlpha(200, 0.25f, 1), 141);
    EXPECT_EQ(thickPathVertexAlpha(200, 0.0f, 0), 200);
    // The mesh still holds the corner from above, so an empty result also shows that the call
    // clears its output. Coincident points, zero thickness and zero alpha all yield nothing to
    // draw.
    const float same[] = {1, 1}, sameY[] = {2, 2};
    tessellateThickPolyline(same, sameY, 2, 255, 1, mesh);
    EXPECT_TRUE(mesh.vertices.empty());
    tessellateThickPolyline(x2, y2, 0, 255, 1, mesh);
    EXPECT_TRUE(mesh.vertices.empty());
    tessellateThickPolyline(x2, y2, 2, 0, 1, mesh);
    EXPECT_TRUE(mesh.indices.empty());
}

}  // namespace
}  // namespace zemb
