// The colour editor's own undo history, driven by its keyboard shortcuts while the mouse rests on it.
#include "headless_ui_context.hpp"
#include "widgets/colour_editor.hpp"
#include "system_eq_presets/color_text.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

using namespace zemb;
using namespace zemb::widgets;

namespace {

enum Key { KeyC = 1, KeyV, KeyY, KeyZ };

class EditorHarness {
public:
    EditorHarness() {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyMap[ImGuiKey_C] = KeyC;
        io.KeyMap[ImGuiKey_V] = KeyV;
        io.KeyMap[ImGuiKey_Y] = KeyY;
        io.KeyMap[ImGuiKey_Z] = KeyZ;
        io.MousePos = ImVec2(60, 60);  // over the picker
    }

    // One frame with `key` held (0: none); returns whether the editor reported a change.
    bool frame(int key = 0, bool ctrl = false, bool shift = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60.0f;
        for (bool& down : io.KeysDown) down = false;
        if (key != 0) io.KeysDown[key] = true;
        io.KeyCtrl = ctrl;
        io.KeyShift = shift;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 500));
        ImGui::Begin("editor");
        ColorEditorOptions options;
        options.width = 240;
        options.alpha = alpha;
        const bool changed = colorEditor(theme_, "##c", colour, options);
        ImGui::End();
        ImGui::Render();
        return changed;
    }

    // Presses a shortcut and lets the editor apply what it set for the next call.
    bool shortcut(int key, bool shift = false) {
        bool changed = frame(key, true, shift);
        changed = frame() || changed;
        return changed;
    }

    std::size_t steps() {
        ImGui::NewFrame();
        ImGui::Begin("editor");
        EditorState* state = findEditorState("##c");
        const std::size_t n = state != nullptr ? state->history.undoCount() : 0;
        ImGui::End();
        ImGui::EndFrame();
        return n;
    }

    ColorFloats colour{0.0f, 0.0f, 1.0f, 1.0f};
    bool alpha = false;

private:
    HeadlessUiContext context_;
    Theme theme_;
};

std::string hexOf(const ColorFloats& c, bool alpha) { return formatColorHex(packColor(c), alpha); }

}  // namespace

TEST(ColourEditorUndo, PasteUndoRedoTable) {
    EditorHarness ui;
    ui.frame();
    struct Step {
        const char* what;
        const char* clipboard;  // pasted first when set
        int key;
        bool shift;
        const char* expected;
        std::size_t undoSteps;
    };
    const Step steps[] = {
        {"paste red", "#FF0000", KeyV, false, "#FF0000", 1},
        {"paste green", "rgb(0, 255, 0)", KeyV, false, "#00FF00", 2},
        {"paste the same colour: no step", "0, 255, 0", KeyV, false, "#00FF00", 2},
        {"paste no colour", "hello", KeyV, false, "#00FF00", 2},
        {"undo", nullptr, KeyZ, false, "#FF0000", 1},
        {"undo", nullptr, KeyZ, false, "#0000FF", 0},
        {"undo with nothing left", nullptr, KeyZ, false, "#0000FF", 0},
        {"redo with Y", nullptr, KeyY, false, "#FF0000", 1},
        {"redo with Shift+Z", nullptr, KeyZ, true, "#00FF00", 2},
        {"undo then a new paste drops the redo", nullptr, KeyZ, false, "#FF0000", 1},
        {"paste white", "#FFF", KeyV, false, "#FFFFFF", 2},
        {"redo has nothing", nullptr, KeyY, false, "#FFFFFF", 2},
    };
    for (const Step& s : steps) {
        if (s.clipboard != nullptr) ImGui::SetClipboardText(s.clipboard);
        ui.shortcut(s.key, s.shift);
        EXPECT_EQ(hexOf(ui.colour, false), s.expected) << s.what;
        EXPECT_EQ(ui.steps(), s.undoSteps) << s.what;
    }
}

TEST(ColourEditorUndo, PasteWithoutAlphaKeepsAlphaAndCopyWritesHex) {
    EditorHarness ui;
    ui.colour = {0.0f, 0.0f, 0.0f, 0.5f};
    ui.frame();
    ImGui::SetClipboardText("#FF000080");
    EXPECT_TRUE(ui.shortcut(KeyV));
    EXPECT_EQ(packColor(ui.colour), 0x800000FFu);  // alpha stayed 128 (0.5), red came in

    ui.alpha = true;
    ImGui::SetClipboardText("#00FF0040");
    EXPECT_TRUE(ui.shortcut(KeyV));
    EXPECT_EQ(hexOf(ui.colour, true), "#00FF0040");
    ImGui::SetClipboardText("");
    ui.shortcut(KeyC);
    EXPECT_STREQ(ImGui::GetClipboardText(), "#00FF0040");
    EXPECT_GE(colorEditorShortcutFrame, ImGui::GetFrameCount() - 2);
}

TEST(ColourEditorUndo, UndoStepsAreBoundedAndEqualColoursRecordNothing) {
    EditorState state;
    const ColorFloats a{0, 0, 0, 1}, b{1, 0, 0, 1};
    pushStep(state, a, a);
    EXPECT_EQ(state.history.undoCount(), 0u);
    for (int i = 0; i < 70; ++i) pushStep(state, a, b);
    EXPECT_EQ(state.history.undoCount(), 64u);
    state.history.undo();
    ASSERT_TRUE(state.pending);
    EXPECT_TRUE(sameColor(*state.pending, a));
}
