#pragma once
// The keyboard chord for undo and redo: Ctrl+Z undoes; Ctrl+Y, Ctrl+Shift+Z and Ctrl+Shift+Y
// redo. Quiet while text is typed, an item is held, or the colour editor has the keys.
namespace zemb {

enum class UndoShortcut { None = 0, Undo = 1, Redo = 2 };

// The pure decision.
UndoShortcut decideUndoShortcut(bool ctrl, bool shift, bool zPressed, bool yPressed, bool blocked);

// Reads the current UI frame (press edges, no key repeat).
UndoShortcut readUndoShortcut();

// The colour editor holds the keys in this frame and the next.
void claimUndoKeys();
bool undoKeysClaimedRecently();

}  // namespace zemb
