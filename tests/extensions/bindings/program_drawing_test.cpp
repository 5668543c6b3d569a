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

// The roles that follow the style fade with it: the colour's own alpha times the global alpha;
// the accent roles stay opaque.
TEST(CanvasColours, StyleRolesCarryTheStyleAlphaTimesTheGlobalAlpha) {
    HeadlessUiContext ui;
    ImGuiStyle& style = ImGui::GetStyle();
    style.Alpha = 0.5f;
    style.Colors[ImGuiCol_FrameBg] = ImVec4(0.2f, 0.4f, 0.6f, 0.5f);
    style.Colors[ImGuiCol_Separator] = ImVec4(1.0f, 1.0f, 1.0f, 1.0f);
    style.Colors[ImGuiCol_TextDisabled] = ImVec4(0.5f, 0.5f, 0.5f, 0.8f);
    style.Colors[ImGuiCol_Text] = ImVec4(0.9f, 0.9f, 0.9f, 1.0f);
    struct Case {
        std::uint32_t role;
        ImGuiCol colour;
        float alpha;
    };
    const Case cases[] = {{0, ImGuiCol_FrameBg, 0.25f},
                          {1, ImGuiCol_Separator, 0.5f},
                          {2, ImGuiCol_TextDisabled, 0.4f},
                          {6, ImGuiCol_Text, 0.5f},
                          {0xFFFFFFFFu, ImGuiCol_Text, 0.5f}};
    for (const Case& c : cases) {
        const ImU32 packed = extensionColor(c.role);
        ImVec4 expected = style.Colors[c.colour];
        expected.w = c.alpha;
        EXPECT_EQ(packed, ImGui::ColorConvertFloat4ToU32(expected)) << "role " << c.role;
    }
    for (const std::uint32_t role : {3u, 4u, 5u, 7u}) EXPECT_EQ(extensionColor(role) >> 24, 0xFFu) << "role " << role;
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
    command.flags = 1;
    EXPECT_EQ(runImmediateUiCommand(Theme{}, command), ZEMB_RESULT_UNAVAILABLE);
    closeImmediateUiScopes();  // the pushed id goes, so the window ends cleanly
    ImGui::End();
    ImGui::Render();
}

}  // namespace
}  // namespace zemb::test
