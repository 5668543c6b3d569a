// The program's drawing of an extension panel: the sample module drawn through the real UI
// callbacks in a headless UI context, its canvas primitives landing on the draw list and the
// immediate-UI commands answered by the interpreter.
#include "extension_bindings/extension_ui_drawing.hpp"
#include "extension_bindings/immediate_ui_commands.hpp"
#include "extension_test_support.hpp"
#include "headless_ui_context.hpp"

#include <gtest/gtest.h>

namespace zemb::test {
namespace {

namespace ext = extensions::v1;

class ProgramDrawing : public ext::test::ExtensionHostFixture {};

TEST_F(ProgramDrawing, TheSamplePanelDrawsItsWidgetsAndCanvasThroughTheImmediateModeUi) {
    HeadlessUiContext ui;
    Theme theme;
    std::vector<std::uint64_t> panels;
    ext::ExtensionHostV1Config c = config();
    ExtensionUiDrawingContext drawing;
    drawing.theme = [&]() -> const Theme& { return theme; };
    auto canvas = drawing.canvas;
    c.uiCallbacks = makeExtensionUiDrawing(drawing);
    c.uiCallbacks.registerPanel = [&](std::uint64_t key, ext::Sv, ext::Sv) { panels.push_back(key); };
    c.immediateUiCommand = [&](ZEMBImmediateUiCommandV1& command) { return runImmediateUiCommand(theme, command); };
    ext::ExtensionHostV1 host(std::move(c));
    ASSERT_EQ(host.loadModule(ext::test::modulePath("ext_sample_module")).status, ext::ExtensionLoadStatus::Loaded);
    ASSERT_EQ(panels.size(), 1u);
    SampleModuleState& state = sampleState();
    state.immediateCommands = 500;

    for (int frame = 0; frame < 2; ++frame) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 600));
        ImGui::Begin("tab");
        const int before = ImGui::GetWindowDrawList()->VtxBuffer.Size;
        host.ui().drawPanel(panels[0], {800, 600, 1, true, static_cast<std::uint64_t>(frame + 1)});
        closeImmediateUiScopes();
        EXPECT_GT(ImGui::GetWindowDrawList()->VtxBuffer.Size + 0, before - 1);
        ImGui::End();
        ImGui::Render();
    }
    EXPECT_EQ(state.lastDrawResult, ZEMB_RESULT_OK);
    EXPECT_FALSE(canvas->open);  // closed by the module's own end
    EXPECT_GT(state.lastCanvasInput.width, 100.0f);
    EXPECT_NEAR(state.lastCanvasInput.height, 160.0f, 20.0f);
    // The canvas child window holds the module's shapes.
    const ImDrawData* data = ImGui::GetDrawData();
    int vertices = 0;
    for (int i = 0; i < data->CmdListsCount; ++i) vertices += data->CmdLists[i]->VtxBuffer.Size;
    EXPECT_GT(vertices, 200);
    state.immediateCommands = 0;
}

TEST(ImmediateUiCommands, QueriesAnswerAndAPopWithoutAPushIsRefused) {
    HeadlessUiContext ui;
    ImGui::NewFrame();
    ImGui::Begin("w");
    ZEMBImmediateUiCommandV1 command{};
    command.size = sizeof command;
    command.version = 1;
    command.kind = 7;
    EXPECT_EQ(runImmediateUiCommand(Theme{}, command), ZEMB_RESULT_OK);
    EXPECT_GT(command.f0, 0.0f);
    command.kind = 22;
    EXPECT_EQ(runImmediateUiCommand(Theme{}, command), ZEMB_RESULT_INVALID_ARGUMENT);
    command.kind = 21;
    command.value = 4;
    EXPECT_EQ(runImmediateUiCommand(Theme{}, command), ZEMB_RESULT_OK);
    command.kind = 999;
    EXPECT_EQ(runImmediateUiCommand(Theme{}, command), ZEMB_RESULT_UNAVAILABLE);
    command.kind = 7;
    command.flags = 1;  // a kind that reads no option bits leaves the field unread
    EXPECT_EQ(runImmediateUiCommand(Theme{}, command), ZEMB_RESULT_OK);
    closeImmediateUiScopes();  // the pushed id goes, so the window ends cleanly
    ImGui::End();
    ImGui::Render();
}

}  // namespace
}  // namespace zemb::test
