#include "extension_bindings/immediate_ui_scopes.hpp"

#include "widgets/widget_style.hpp"

#include <vector>

#include <imgui.h>

namespace zemb::immediate_ui {

namespace {

thread_local std::vector<Scope> openScopes;
thread_local std::vector<std::size_t> barriers;  // sizes of openScopes when each barrier opened

std::size_t floorOfScopes() { return barriers.empty() ? 0 : barriers.back(); }

void endScope(Scope scope) {
    switch (scope) {
        case Scope::Id: ImGui::PopID(); break;
        case Scope::StyleColor: ImGui::PopStyleColor(); break;
        case Scope::StyleVar: ImGui::PopStyleVar(); break;
        case Scope::TextWrap: ImGui::PopTextWrapPos(); break;
        case Scope::Child: ImGui::EndChild(); break;
        case Scope::Disabled: ImGui::EndDisabled(); break;
        case Scope::Combo: ImGui::EndCombo(); break;
        case Scope::Tree: ImGui::TreePop(); break;
        case Scope::Popup: ImGui::EndPopup(); break;
        case Scope::Tooltip: ImGui::EndTooltip(); break;
        case Scope::Table: ImGui::EndTable(); break;
        case Scope::DragSource: ImGui::EndDragDropSource(); break;
        case Scope::DragTarget: ImGui::EndDragDropTarget(); break;
        case Scope::ClipRect: ImGui::GetWindowDrawList()->PopClipRect(); break;
        case Scope::ControlStyle: widgets::popControlStyle(); break;
        case Scope::Font: ImGui::PopStyleColor(); break;
        case Scope::FontFace:
            ImGui::PopStyleColor();
            ImGui::PopFont();
            break;
    }
}

}  // namespace

void openScope(Scope scope) { openScopes.push_back(scope); }

bool innermostAre(Scope scope, std::size_t count) {
    if (count > openScopes.size() - floorOfScopes()) return false;
    for (std::size_t i = openScopes.size() - count; i < openScopes.size(); ++i)
        if (openScopes[i] != scope) return false;
    return true;
}

void forgetInnermost() {
    if (!openScopes.empty()) openScopes.pop_back();
}

Scope innermost() { return openScopes.back(); }

bool anyOpen() { return openScopes.size() > floorOfScopes(); }

namespace {

void closeDownTo(std::size_t size) {
    while (openScopes.size() > size) {
        const Scope scope = openScopes.back();
        openScopes.pop_back();
        endScope(scope);
    }
}

}  // namespace

void closeAll() {
    closeDownTo(0);
    barriers.clear();
}

void openBarrier() { barriers.push_back(openScopes.size()); }

void closeBarrier() {
    if (barriers.empty()) return;
    closeDownTo(barriers.back());
    barriers.pop_back();
}

}  // namespace zemb::immediate_ui
