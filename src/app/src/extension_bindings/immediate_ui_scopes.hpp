#pragma once
// The pushes and begins of the panel being drawn, innermost last. A module's pop or end is
// accepted only when a scope of its kind is open (the UI library aborts on a stray pop); pushes on
// separate stacks may be popped in any order, and ending a window or table first ends what was
// opened inside it. What a panel leaves open is closed after its draw call. A scope the structured UI opens
// (a region, a popup, a tab) is a barrier: commands cannot pop past it, and what they opened
// inside it is closed when it ends.
//
// Thread: the UI thread; one stack per thread.
#include <cstddef>
#include <cstdint>
#include <optional>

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
// Windows and tables: the UI library checks at their end that what was pushed inside was popped.
bool isContainer(Scope scope);
// Forgets the innermost `count` open scopes of `scope`'s kind (Font and FontFace are one kind) when
// a pop can reach them: inside the innermost barrier, with no window or table between, and nothing
// between that shares a UI-library stack with them (those must be popped first). Returns the kind
// of the innermost one forgotten (`scope` for a count of 0), or nothing, forgetting nothing.
std::optional<Scope> takeInnermost(Scope scope, std::size_t count = 1);
// Ends everything opened inside the innermost open `scope` and forgets it (the caller ends it);
// false when none is open inside the innermost barrier.
bool closeInside(Scope scope);
// True when `scope` is open inside the innermost barrier with no window or table opened after it.
bool openHere(Scope scope);
// Closes every open scope with the UI call that ends it, innermost first.
void closeAll();

// The structured UI opened a scope of its own / is about to end it (closing what is open inside).
void openBarrier();
void closeBarrier();

}  // namespace zemb::immediate_ui
