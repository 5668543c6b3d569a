/*
 * Keeps a per-thread list of the UI-library pushes and begins that are still open, so that a stray
 * pop can be refused and leftovers can be ended. openScope only records and takeInnermost only
 * forgets: their callers make the matching UI calls. closeInside, closeBarrier and closeAll do
 * make the ending calls, through closeDownTo and endScope. Barriers are stored as list sizes, and
 * the searches stop at the newest one.
 */
#include "extension_bindings/immediate_ui_scopes.hpp"

#include "widgets/widget_style.hpp"

#include <cstddef>
#include <vector>

#include <imgui.h>

namespace zemb::immediate_ui {

namespace {

thread_local std::vector<Scope> openScopes;
thread_local std::vector<std::size_t> barriers;  // sizes of openScopes when each barrier opened

std::size_t floorOfScopes() { return barriers.empty() ? 0 : barriers.back(); }

// Must undo exactly what was pushed when the scope was recorded: Font stands for one text colour,
// FontFace for that colour plus a font. A Scope value without a case here would leave the
// library's stack unbalanced on closing.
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

namespace {

// The UI library's stacks a kind of scope pushes onto. Two scopes sharing one must be popped in
// order; scopes on separate stacks may be popped in any order.
enum Stack : unsigned { kIds = 1, kColours = 2, kVars = 4, kWrap = 8, kDisabled = 16, kClip = 32, kFonts = 64 };

// A tree shares the id stack because TreePop also pops the id its node pushed. Windows and tables
// return 0 here and block a pop through isContainer instead.
unsigned stacksOf(Scope scope) {
    switch (scope) {
        case Scope::Id: case Scope::Tree: return kIds;
        case Scope::StyleColor: case Scope::Font: return kColours;
        case Scope::StyleVar: return kVars;
        case Scope::TextWrap: return kWrap;
        case Scope::Disabled: return kDisabled;
        case Scope::ClipRect: return kClip;
        case Scope::ControlStyle: return kColours | kVars;
        case Scope::FontFace: return kColours | kFonts;
        default: return 0;
    }
}

bool sameKind(Scope open, Scope wanted) {
    const auto isFont = [](Scope s) { return s == Scope::Font || s == Scope::FontFace; };
    return open == wanted || (isFont(open) && isFont(wanted));
}

// Indices of the innermost `count` open scopes of `wanted`'s kind that a pop can reach (innermost
// first), or fewer when a window or table, or a scope on a shared stack, stands in the way.
std::vector<std::size_t> reachable(Scope wanted, std::size_t count) {
    std::vector<std::size_t> found;
    // A wanted Font may turn out to be a FontFace, so both stacks count from the start. With
    // StyleVar, Id, StyleColor open in that order, a StyleVar pop passes the other two; with
    // FontFace, then StyleColor, a Font pop stops at the colour and finds nothing.
    const unsigned stacks = wanted == Scope::Font ? (kColours | kFonts) : stacksOf(wanted);
    for (std::size_t i = openScopes.size(); i > floorOfScopes() && found.size() < count; --i) {
        const Scope open = openScopes[i - 1];
        if (sameKind(open, wanted)) found.push_back(i - 1);
        else if (isContainer(open) || (stacksOf(open) & stacks) != 0) break;
    }
    return found;
}

}  // namespace

bool isContainer(Scope scope) {
    switch (scope) {
        case Scope::Child: case Scope::Combo: case Scope::Popup: case Scope::Tooltip: case Scope::DragSource:
        case Scope::Table: return true;
        default: return false;
    }
}

std::optional<Scope> takeInnermost(Scope scope, std::size_t count) {
    if (count == 0) return scope;
    const std::vector<std::size_t> found = reachable(scope, count);
    if (found.size() < count) return std::nullopt;
    const Scope taken = openScopes[found.front()];
    // The indices run from highest to lowest, so each erase leaves the remaining ones valid: for 4
    // and 2, erasing 4 first does not move entry 2.
    for (const std::size_t i : found) openScopes.erase(openScopes.begin() + static_cast<std::ptrdiff_t>(i));
    return taken;
}

bool openHere(Scope scope) {
    for (std::size_t i = openScopes.size(); i > floorOfScopes(); --i) {
        // Tested before the container check, so that an open table or popup can itself be found.
        if (openScopes[i - 1] == scope) return true;
        if (isContainer(openScopes[i - 1])) return false;
    }
    return false;
}

namespace {

void closeDownTo(std::size_t size) {
    while (openScopes.size() > size) {
        const Scope scope = openScopes.back();
        openScopes.pop_back();
        endScope(scope);
    }
}

}  // namespace

bool closeInside(Scope scope) {
    for (std::size_t i = openScopes.size(); i > floorOfScopes(); --i) {
        if (openScopes[i - 1] != scope) continue;
        // i is one past the match, so this ends what lies above it and keeps the match, which is
        // then dropped without a UI call.
        closeDownTo(i);
        openScopes.pop_back();
        return true;
    }
    return false;
}

void closeAll() {
    // Goes down to 0 and not to the barrier floor, so scopes outside the open barriers are ended
    // too.
    closeDownTo(0);
    barriers.clear();
}

void openBarrier() { barriers.push_back(openScopes.size()); }

void closeBarrier() {
    if (barriers.empty()) return;
    // With a saved size of 3 and five open scopes, the last two are ended.
    closeDownTo(barriers.back());
    barriers.pop_back();
}

}  // namespace zemb::immediate_ui
