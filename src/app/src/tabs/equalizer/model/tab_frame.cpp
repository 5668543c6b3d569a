#include <algorithm>

#include "tabs/equalizer/equalizer_tab.hpp"
#include "widgets/undo_shortcut.hpp"

namespace zemb {

void EqualizerTab::frameStep(float dt, bool uiActiveItem) {
    updateAutoEQRun(dt);
    if (autoEQFlash > 0.0f) {
        autoEQFlash = std::max(0.0f, autoEQFlash - dt / 0.35f);
        if (requestFrameAfter) requestFrameAfter(0.0);
    }
    trackEqUndo(false, uiActiveItem);
    runSaveTimer();
}

void EqualizerTab::handleUndoShortcut() {
    if (isAutoEQRunning()) return;
    const UndoShortcut shortcut = readUndoShortcut();
    if (shortcut != UndoShortcut::None) applyUndoShortcut(shortcut == UndoShortcut::Redo);
}

}  // namespace zemb
