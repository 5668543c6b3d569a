#pragma once
// The pushes and begins of the panel being drawn, innermost last. A module's pop or end is
// accepted only when it matches the innermost open scope (the UI library aborts on a mismatch),
// and what a panel leaves open is closed after its draw call. A scope the structured UI opens
// (a region, a popup, a tab) is a barrier: commands cannot pop past it, and what they opened
// inside it is closed when it ends.
//
// Thread: the UI thread; one stack per thread.
#include <cstddef>
#include <cstdint>

namespace zemb::immediate_ui {

enum class Scope : std::uint8_t {
    Id,
    StyleColor,
    StyleVar,
    TextWrap,
    Child,
    Disabled,
    Combo,
    Tree,
    Popup,
    Tooltip,
    Table,
    DragSource,
    DragTarget,
    ClipRect,
    ControlStyle,
    Font,      // a theme font role's colour only
    FontFace,  // a theme font role's colour and its font
};

// Records an open scope.
void openScope(Scope scope);
// True when the innermost `count` scopes inside the innermost barrier are all `scope` (0 is
// always true).
bool innermostAre(Scope scope, std::size_t count = 1);
// Forgets the innermost scope (the caller performed its pop or end).
void forgetInnermost();
// The innermost scope's kind; only when one is open inside the innermost barrier.
Scope innermost();
bool anyOpen();
// Closes every open scope with the UI call that ends it, innermost first.
void closeAll();

// The structured UI opened a scope of its own / is about to end it (closing what is open inside).
void openBarrier();
void closeBarrier();

}  // namespace zemb::immediate_ui
