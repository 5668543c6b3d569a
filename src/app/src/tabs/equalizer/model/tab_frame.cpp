/*
 * Reads the undo shortcut and applies it as undo or redo, unless an AutoEQ run is active.
 */
#include "tabs/equalizer/equalizer_tab.hpp"
#include "widgets/undo_shortcut.hpp"

namespace zemb {

void EqualizerTab::handleUndoShortcut() {
    if (isAutoEQRunning()) return;
    const UndoShortcut shortcut = readUndoShortcut();
    if (shortcut != UndoShortcut::None) applyUndoShortcut(shortcut == UndoShortcut::Redo);
}

}  // namespace zemb
