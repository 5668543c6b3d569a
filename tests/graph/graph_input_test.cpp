#include "graph/graph_input.hpp"

#include <gtest/gtest.h>

#include <imgui.h>

#include "demo_frame.hpp"

namespace zemb {
namespace {

// One UI frame with a window at (100, 50); `read` runs inside it.
template <class Read>
void inWindowFrame(testing::DemoUi& ui, Read read) {
    ImGui::SetCurrentContext(ui.context);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(100, 50));
    ImGui::SetNextWindowSize(ImVec2(500, 400));
    ImGui::Begin("graph input", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    read();
    ImGui::End();
    ImGui::Render();
}

TEST(GraphInput, ReadsThePointerButtonsKeysAndWheelOfTheFrame) {
    testing::DemoUi ui(800, 600);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(300, 250);
    inWindowFrame(ui, [] {});  // the window exists and is hovered from the next frame on

    io.MouseDown[1] = true;
    io.MouseWheel = 1.0f;
    io.MouseWheelH = -0.5f;
    io.KeyCtrl = true;
    io.KeyShift = true;
    GraphPointerFrame frame;
    inWindowFrame(ui, [&] { frame = readGraphPointerFrame(GraphWheelSource{true, false}); });
    EXPECT_TRUE(frame.windowHovered);
    EXPECT_EQ(frame.x, 200.0f);
    EXPECT_EQ(frame.y, 200.0f);
    EXPECT_TRUE(frame.down[int(GraphMouseButton::Right)]);
    EXPECT_TRUE(frame.clicked[int(GraphMouseButton::Right)]);
    EXPECT_FALSE(frame.down[int(GraphMouseButton::Middle)]);
    EXPECT_EQ(frame.modifiers, 3);
    EXPECT_EQ(frame.wheel.vertical, 1.0f);
    EXPECT_EQ(frame.wheel.horizontal, -0.5f);
    EXPECT_TRUE(frame.wheel.ctrl && frame.wheel.shift && frame.wheel.smooth);

    // A pinch reported with the wheel counts as Ctrl even when the key is up; the click is over.
    io.KeyCtrl = io.KeyShift = false;
    io.MouseWheel = io.MouseWheelH = 0;
    inWindowFrame(ui, [&] { frame = readGraphPointerFrame(GraphWheelSource{false, true}); });
    EXPECT_TRUE(frame.wheel.ctrl);
    EXPECT_FALSE(frame.clicked[int(GraphMouseButton::Right)]);
    EXPECT_EQ(frame.modifiers, 0);

    // A plain notch over the middle of the plot zooms the view around the pointer.
    io.MouseDown[1] = false;
    inWindowFrame(ui, [] {});
    io.MouseWheel = 1.0f;
    GraphView view;
    GraphViewNavigator navigator;
    EQGraphLayout layout;
    layout.x = layout.y = 100;
    layout.width = layout.height = 200;
    bool changed = false;
    inWindowFrame(ui, [&] { changed = handleGraphInput(navigator, GraphViewSettings{}, layout, view, {}); });
    EXPECT_TRUE(changed);
    EXPECT_NEAR(view.viewport.minHz, 30.3f, 0.1f);
    EXPECT_NEAR(view.viewport.maxDb, 17.6f, 0.01f);
}

}  // namespace
}  // namespace zemb
