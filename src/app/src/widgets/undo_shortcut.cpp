#include "widgets/undo_shortcut.hpp"

#include "ui/imgui_compat.hpp"
#include "widgets/colour_editor.hpp"

namespace zemb {

UndoShortcut decideUndoShortcut(bool ctrl, bool shift, bool zPressed, bool yPressed, bool blocked) {
    if (!ctrl || blocked) return UndoShortcut::None;
    if (yPressed) return UndoShortcut::Redo;
    if (!zPressed) return UndoShortcut::None;
    return shift ? UndoShortcut::Redo : UndoShortcut::Undo;
}

void claimUndoKeys() { widgets::colorEditorShortcutFrame = ImGui::GetFrameCount(); }

bool undoKeysClaimedRecently() { return ImGui::GetFrameCount() - widgets::colorEditorShortcutFrame < 2; }

UndoShortcut readUndoShortcut() {
    if (undoKeysClaimedRecently()) return UndoShortcut::None;
    const ImGuiIO& io = ImGui::GetIO();
    const bool blocked = io.WantTextInput || ImGui::IsAnyItemActive();
    return decideUndoShortcut(io.KeyCtrl, io.KeyShift, imgui_compat::namedKeyPressed(ImGuiKey_Z),
                              imgui_compat::namedKeyPressed(ImGuiKey_Y), blocked);
}

}  // namespace zemb
